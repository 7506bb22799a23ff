#pragma once
// The erase tool's fill: paints each rectangle over with a smooth blend of
// the colours just outside its edges.
#include "system/geometry.h"

#include <vector>

class QImage;

namespace tw::EraseFill {

// Rectangles are in picture pixels with the origin at the bottom-left, y up;
// fractions are dropped. Per column the median of the three nearest pixels
// below and above, per row of the three nearest left and right, blended
// inside by inverse distance to the edges that have something beyond them;
// alpha becomes 255. Rectangles run in list order, each reading what the
// earlier ones left. A rectangle over the whole picture, or outside it,
// changes nothing. Works on 32-bit pictures with alpha in the top byte
// (ARGB32, its premultiplied form, RGB32); others are left alone.
void apply(const std::vector<Rect>& rects, QImage& image);

} // namespace tw::EraseFill
