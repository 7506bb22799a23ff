#pragma once
// The pixel ruler of a frozen overlay: the run of like-coloured pixels
// through the pixel under the pointer, as guide lines in view points and
// a label of its size, and where the label's pill goes.
#include "capture/loupe_readout.h"
#include "capture/overlay_layers.h"
#include "system/geometry.h"

#include <QString>
#include <optional>

namespace tw::OverlayRuler {

// Channels may differ this much and still count as the same colour.
inline constexpr int kTolerance = 8;

struct Reading {
    RulerLines lines;
    QString label;
};
// The run through `pixel` of a picture of the grid's size shown over a
// view of `viewSize` points; `scale` is the display's pixels per point.
// None when the pixel lies outside the grid.
std::optional<Reading> reading(const PixelGrid& grid, const Point& pixel, const Size& viewSize, double scale);

// The label's pill for text of `textSize` (12-point medium style): 12
// points right of and 34 points above the pointer, at least 8 points
// inside the view.
Rect pillRect(const Size& textSize, const Point& pointer, const Size& viewSize);

} // namespace tw::OverlayRuler
