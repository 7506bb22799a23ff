/*
 * Turns the run of like pixels around the pointer into guide lines in view points, and places its
 * label.
 */
#include "capture/overlay_ruler.h"

#include <algorithm>
#include <cmath>

namespace tw::OverlayRuler {

std::optional<Reading> reading(const PixelGrid& grid, const Point& pixel, const Size& v, double scale) {
    if (grid.width <= 0 || grid.height <= 0) return std::nullopt;
    const int px = int(pixel.x), py = int(pixel.y);
    const auto span = PixelRuler::measure(grid, px, py, kTolerance);
    if (!span) return std::nullopt;
    const double sx = v.width / grid.width, sy = v.height / grid.height;
    Reading r;
    r.lines.left = span->minX * sx;
    // maxX is the last pixel inside the run, so its far edge is one further: pixels 10 to 19 at sx
    // 0.5 give 5 and 10.
    r.lines.right = (span->maxX + 1) * sx;
    r.lines.top = span->minY * sy;
    r.lines.bottom = (span->maxY + 1) * sy;
    r.lines.cx = (px + 0.5) * sx;
    r.lines.cy = (py + 0.5) * sy;
    r.label = PixelRuler::label(*span, scale);
    return r;
}

Rect pillRect(const Size& t, const Point& p, const Size& v) {
    const double w = std::ceil(t.width) + 20, h = std::ceil(t.height) + 8;
    // With x 990, w 100 and a 1000-point view this gives min(892, 1002) = 892.
    const double x = std::min(std::max(v.width - w - 8, 8.0), std::max(p.x + 12, 8.0));
    const double y = std::min(std::max(v.height - h - 8, 8.0), std::max(p.y - 34, 8.0));
    return {x, y, w, h};
}

} // namespace tw::OverlayRuler
