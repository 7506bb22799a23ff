#pragma once
// The words and places of the canvas's text pills: where a pill of a given
// text size goes near a point while staying inside the view, and what the
// readout under a region selection says (its size, and for small regions
// the contrast of its two main colours with its WCAG grade).
#include "media/raster_pixels.h"
#include "system/geometry.h"

#include <QString>
#include <functional>

namespace tw::CanvasPills {

// The capsule for text of size `text` near `near` (view points, y up),
// centred on it horizontally or starting at it; kept 8 points inside the
// view's left, right and top edges (the bottom is not held).
Rect frame(Size text, Point near, bool centered, Size view);

// "Contrast 4.54:1 AA": the ratio floored to two decimals; the grade from
// the unrounded ratio (AAA from 7, AA from 4.5, AA large from 3, else Fail).
QString contrastText(double ratio);

// "640 × 480", and for a region whose shorter side is at most 160 pixels,
// outside a gesture, "   Contrast ..." of its dominant colour pair. The
// grid is asked for only then; none, or no pair, leaves the size alone.
QString regionReadout(const Rect& region, bool inGesture, const std::function<const PixelGrid*()>& grid);

} // namespace tw::CanvasPills
