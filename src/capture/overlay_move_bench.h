#pragma once
// The pointer-move benchmark behind "--move-bench": a frozen 6400 x 3600
// pixel picture in a 3200 x 1800 point overlay view at scale 2, the
// pointer moved across it, each move's redraw description and floating
// pieces timed. Prints two lines; needs a QApplication.
#include <QImage>
#include <QSize>
#include <optional>

namespace tw::OverlayMoveBench {

// A picture of 48 horizontal colour bands.
std::optional<QImage> benchPicture(const QSize& pixels);
// n moves (at least 2); false when no picture could be made or n < 2.
bool moveBench(int moves);
inline bool run() { return moveBench(90); }

} // namespace tw::OverlayMoveBench
