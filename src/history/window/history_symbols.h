#pragma once
// The small line symbols of the History window (kinds, the missing-picture
// stand-in, the empty states), drawn here so they look the same on every
// desktop whatever its icon theme holds.
#include <QColor>
#include <QPixmap>
#include <QString>

namespace tw::HistorySymbols {

// The symbol on a transparent square pixmap of `side` points, in `color`,
// its strokes `weight` times the side wide (0.08 reads as regular, 0.045 as
// light). An unknown name draws "rectangle.dashed".
QPixmap pixmap(const QString& name, int side, const QColor& color, qreal dpr, double weight = 0.08);

} // namespace tw::HistorySymbols
