#pragma once
// The editor's symbols: a bundled set of SVG drawings of our own, one per
// symbol name the editor's strips and controls use ("crop", "pin",
// "arrow.uturn.backward", ...), drawn in any ink so they follow the look.
// Each is a 24-unit line drawing in black; `render` tints it. GUI thread
// (the SVG renderer is not shared across threads).
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

namespace tw::EditorSymbols {

// Whether the set has a drawing of that name.
bool exists(const QString& name);
// Every name of the set.
QStringList names();
// The symbol in a square of `side` points, in `ink`, at `devicePixelRatio`
// (the image carries that ratio); a null image for an unknown name.
QImage render(const QString& name, double side, const QColor& ink, double devicePixelRatio = 1);

} // namespace tw::EditorSymbols
