#pragma once
// The small symbols of the card buttons, drawn by the program itself so they
// look the same on every desktop and take any ink: each is a few strokes
// and fills on an 18-unit grid, cut out where a filled symbol has a mark.
// Unknown names draw nothing (the caller then shows only its title).
#include <QColor>
#include <QImage>
#include <QString>

namespace tw::ThumbnailSymbols {

// Whether a symbol of that name is known.
bool exists(const QString& name);
// The symbol in a square of `side` points, in `ink`, at `devicePixelRatio`;
// a null image for an unknown name.
QImage render(const QString& name, double side, const QColor& ink, double devicePixelRatio = 1);

} // namespace tw::ThumbnailSymbols
