// "Fit to Marks": a crop round the marks with an even margin, then each edge
// nudged outward until it lies on a flat row or column of the picture.
#include "editor/model/annotation.h"
#include "editor/model/luma_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tw {

namespace {

bool finiteRect(const Rect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

// Neighbouring grey values differing by more than this mark an edge in the picture.
constexpr int kFlatStep = 16;

} // namespace

std::optional<Rect> Annotation::fitCrop(const std::vector<Annotation>& marks, Size imageSize,
                                        std::optional<double> padding, const LumaGrid* content) {
    const double w = imageSize.width, h = imageSize.height;
    if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0)) return std::nullopt;
    Rect u = Rect::null();
    for (const Annotation& a : marks) {
        if (a.tool == AnnotationTool::select || a.tool == AnnotationTool::crop) continue;
        const Rect b = bounds(a).standardized();
        if (b.isNull() || b.isEmpty() || b.isInfinite() || !finiteRect(b)) continue;
        u = u.united(b);
    }
    if (u.isNull()) return std::nullopt;
    const double d = padding ? *padding : std::max(16.0, std::round(std::min(w, h) * 0.04));
    if (!std::isfinite(d)) return std::nullopt;
    const Rect picture(0, 0, w, h);
    const Rect padded = u.insetBy(-d, -d).intersection(picture);
    if (padded.isNull() || padded.isEmpty()) return std::nullopt;
    Rect crop = padded.integral().intersection(picture);
    if (crop.isNull()) return std::nullopt;

    if (content && content->width() == int64_t(std::trunc(w)) && content->height() == int64_t(std::trunc(h))) {
        const int reach = int(std::max(24.0, std::round(std::min(w, h) * 0.06)));
        crop = snapCropToContent(crop, *content, reach);
    }
    return crop;
}

Rect Annotation::snapCropToContent(const Rect& r, const LumaGrid& g, int reach) {
    const int64_t W = g.width(), H = g.height();
    const Rect ir = r.integral();
    if (ir.isNull() || !finiteRect(ir)) return r;
    // Clamp in doubles first: a rectangle far outside the grid must not overflow.
    const double fx0 = std::max(ir.minX(), 0.0), fx1 = std::min(ir.maxX(), double(W));
    const double fy0 = std::max(ir.minY(), 0.0), fy1 = std::min(ir.maxY(), double(H));
    if (fx0 >= fx1 || fy0 >= fy1) return r;
    int64_t x0 = int64_t(fx0), x1 = int64_t(fx1), y0 = int64_t(fy0), y1 = int64_t(fy1);
    const int64_t k = std::max(reach, 0);

    auto rowFlat = [&](int64_t y, int64_t a, int64_t b) {
        for (int64_t x = a; x + 1 < b; ++x)
            if (std::abs(int(g.at(x, y)) - int(g.at(x + 1, y))) > kFlatStep) return false;
        return true;
    };
    auto colFlat = [&](int64_t x, int64_t a, int64_t b) {
        for (int64_t y = a; y + 1 < b; ++y)
            if (std::abs(int(g.at(x, y)) - int(g.at(x, y + 1))) > kFlatStep) return false;
        return true;
    };
    // Moves one edge outward (step +1 or -1) until the line just inside it is
    // flat; stops at the grid's border, and gives up after k moves.
    auto settle = [&](int64_t edge, int step, int64_t limit, auto&& insideFlat) {
        const int64_t start = edge;
        int64_t moved = 0;
        while (!insideFlat(edge)) {
            if (edge == limit) break;
            if (moved >= k) return start;
            edge += step;
            ++moved;
        }
        return edge;
    };

    if (x1 - x0 >= 2) {
        y1 = settle(y1, +1, H, [&](int64_t e) { return rowFlat(e - 1, x0, x1); });
        y0 = settle(y0, -1, 0, [&](int64_t e) { return rowFlat(e, x0, x1); });
    }
    if (y1 - y0 >= 2) {
        x1 = settle(x1, +1, W, [&](int64_t e) { return colFlat(e - 1, y0, y1); });
        x0 = settle(x0, -1, 0, [&](int64_t e) { return colFlat(e, y0, y1); });
    }
    return Rect(double(x0), double(y0), double(x1 - x0), double(y1 - y0));
}

} // namespace tw
