#pragma once
// The program's one set of symbols: small line drawings of our own, named as
// the desktop's symbol names are ("pin", "crop", "text.viewfinder", ...), so
// every window, card, bar and menu draws a symbol the same way on every
// desktop, whatever its icon theme holds. Each is drawn in any ink, so it
// follows the look. GUI thread (the SVG renderer is not shared across
// threads).
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace tw::Symbols {

// Whether the set has a symbol of that name.
bool exists(const QString& name);
// Every name of the set, sorted.
QStringList names();
// The symbol in a square of `side` points, in `ink`, at `devicePixelRatio`
// (the image carries that ratio); its strokes `weight` times their regular
// width (below 1 reads lighter). A null image for an unknown name.
QImage render(const QString& name, double side, const QColor& ink, double devicePixelRatio = 1, double weight = 1);
// The same on a pixmap.
QPixmap pixmap(const QString& name, double side, const QColor& ink, double devicePixelRatio = 1, double weight = 1);
// An icon of the symbol for menus and buttons, drawn at whatever size they
// ask in the text colour of their palette (dimmed when disabled); a null
// icon for an unknown name.
QIcon icon(const QString& name);

} // namespace tw::Symbols
