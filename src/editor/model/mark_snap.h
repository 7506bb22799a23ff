#pragma once
// Snapping a dragged mark into line with other rectangles: when an edge or
// the centre of the moved mark comes within the tolerance of an edge or
// centre of a target, the offset is adjusted so that they coincide, and a
// guide line marks the place. A pure function.
#include "system/geometry.h"

#include <vector>

namespace tw::MarkSnap {

struct Result {
    std::vector<double> v;  // x of the vertical guide, when one snapped
    std::vector<double> h;  // y of the horizontal guide, when one snapped
    Point delta;            // the offset to apply
    friend bool operator==(const Result&, const Result&) = default;
};

// Each axis alone: of every pair (moved min, mid, max) x (target min, mid,
// max), target by target in list order, the closest pair within
// `tolerance` wins, the earlier pair on a tie. Distances are measured from
// the rectangle moved by the raw offset.
Result snap(const Rect& moving, Point delta, const std::vector<Rect>& targets, double tolerance);

} // namespace tw::MarkSnap
