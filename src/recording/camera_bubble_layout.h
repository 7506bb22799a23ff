#pragma once
// The camera bubble's geometry, as plain values: its diameter for the
// recorded area, where it first sits, where a drag may take it (never out
// of the area), the corner radius of its shape, and the measure of how well
// a recorded frame shows that shape (the camera probe's check). Rectangles
// are in the y-up global space, in points.
#include "recording/take_choices.h"
#include "system/geometry.h"

#include <optional>
#include <utility>

class QImage;

namespace tw::CameraBubbleLayout {

inline constexpr double kInset = 20;      // from the area's corner
inline constexpr double kRingWidth = 2;   // the light ring at its edge

// The size's share of the area's shorter side, held to the size's range and
// to that side less 40 points; none when under 72 points (no room).
std::optional<double> diameter(const Rect& area, CameraBubbleSize size);
// Where the bubble first sits: 20 points in from the area's bottom-left
// corner, above the bottom of the visible frame when the area reaches below
// it (unless that does not fit), kept within the area.
Point place(const Rect& area, const Rect& visibleFrame, double diameter);
// A wanted origin kept within the area and rounded to whole points.
Point clamp(const Rect& area, double diameter, Point wanted);
// Half the diameter for a circle; a fifth, rounded, for a rounded square.
double cornerRadius(CameraBubbleShape shape, double diameter);

// Shares of magenta pixels (red > 200, green < 60, blue > 200) in a frame of
// the whole area, sampled every 2 points over the bubble's square `rect`:
// inside the shape (more than 6 points in) and outside it (more than 2
// points out), each 0 without samples. (0, 1) for a picture that cannot be
// read.
std::pair<double, double> magentaShare(const QImage& frame, const Rect& rect, const Rect& area, double corner);

} // namespace tw::CameraBubbleLayout
