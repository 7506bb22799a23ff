/*
 * Turns a press, drag and release into a selection, maps it to picture pixels and places the loupe
 * and size pill near it. The functions keep no state, so results depend on the arguments alone.
 * `release` builds its area with `spanned`, and `pixelCropRect` turns a view rectangle into a crop
 * of the picture. Those work in view points with y down, while `arrowStep` answers in global
 * points with y up.
 */
#include "capture/selection_geometry.h"

#include <algorithm>
#include <cmath>

namespace tw::OverlayGeometry {

Point clamp(const Point& p, const Rect& b) {
    return {std::min(std::max(p.x, b.minX()), b.maxX()), std::min(std::max(p.y, b.minY()), b.maxY())};
}

Rect spanned(const Point& a, const Point& b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
}

double distance(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

Release release(const Point& start, const Point& pointer, double dist,
                const std::optional<OverlayWindowCandidate>& picked, const Rect& W) {
    // `dist` is the longest distance of the press, so a drag that wandered off and came back is no
    // click. The frame is cut to this display first; if nothing of it lies here, the area test
    // decides.
    if (dist < 4 && picked) {
        const Rect part = picked->rect.intersection(W);
        if (!part.isNull() && !part.isEmpty()) return {Release::window, globalToView(part, W)};
    }
    const Rect area = spanned(start, pointer);
    // Both sides must reach 4 points: a drag of 100 by 3 is a cancel.
    if (area.width() >= 4 && area.height() >= 4) return {Release::area, area};
    return {};
}

Rect pixelCropRect(const Rect& r, const Size& v, const Size& i) {
    if (v.width <= 0 || v.height <= 0 || i.width <= 0 || i.height <= 0) return {0, 0, 0, 0};
    if (r.isNull() || r.isInfinite() || r.isEmpty()) return {0, 0, 0, 0};
    const double sx = i.width / v.width, sy = i.height / v.height;
    auto cx = [&](double x) { return std::min(std::max(x, 0.0), i.width); };
    auto cy = [&](double y) { return std::min(std::max(y, 0.0), i.height); };
    // Rounding outward keeps partly covered pixels. With a 100 point view and a 150 pixel picture,
    // x from 1 to 3 becomes 1.5 to 4.5, then 1 to 5.
    const double x0 = cx(std::floor(sx * r.minX())), y0 = cy(std::floor(sy * r.minY()));
    const double x1 = cx(std::ceil(sx * r.maxX())), y1 = cy(std::ceil(sy * r.maxY()));
    return {x0, y0, std::max(x1 - x0, 0.0), std::max(y1 - y0, 0.0)};
}

Rect loupeFrame(const Point& p, const Size& v, double n) {
    const double side = std::max(0.0, std::min({n, v.width, v.height}));
    auto axis = [side](double pos, double extent) {
        const double margin = std::min(std::max((extent - side) / 2, 0.0), 8.0);
        double at = pos + 20;
        // The loupe flips to the other side of the pointer when it would cross the far margin. For
        // extent 200, side 100 and pos 90, 110 is too far, -30 is too near, and it ends at 8.
        if (at + side > extent - margin) at = pos - 20 - side;
        at = std::max(at, margin);
        return std::min(at, std::max(extent - side - margin, margin));
    };
    return {axis(p.x, v.width), axis(p.y, v.height), side, side};
}

Rect sizeLabelRect(const Size& pill, const Rect& r, const Size& v) {
    const double w = pill.width, h = pill.height;
    double y = r.maxY() + 8;
    // Below the rectangle first, then inside its bottom edge, then above it; the last lines clamp
    // the pill into the view.
    if (y + h > v.height - 8) y = r.maxY() - h - 8;
    if (y < 8) y = r.minY() - h - 8;
    double x = r.maxX() - w;
    x = std::min(std::max(v.width - w - 8, 8.0), std::max(x, 8.0));
    y = std::min(std::max(v.height - h - 8, 8.0), std::max(y, 8.0));
    return {x, y, w, h};
}

QString sizeText(const Rect& r, double scale) {
    return QStringLiteral("%1 \u00d7 %2")
        .arg(static_cast<long long>(std::round(scale * r.width())))
        .arg(static_cast<long long>(std::round(scale * r.height())));
}

std::optional<Point> arrowStep(uint32_t code, bool shift) {
    const double d = shift ? 10 : 1;
    switch (code) {
    case OverlayKeyCode::left: return Point(-d, 0);
    case OverlayKeyCode::right: return Point(d, 0);
    case OverlayKeyCode::down: return Point(0, -d);
    case OverlayKeyCode::up: return Point(0, d);
    default: return std::nullopt;
    }
}

std::optional<uint32_t> nextPrewarm(const std::vector<ScreenDesc>& screens, const std::map<uint32_t, KeptDesc>& kept,
                                    const std::set<uint32_t>& tried) {
    for (const ScreenDesc& s : screens) {
        if (tried.count(s.id)) continue;
        const auto it = kept.find(s.id);
        if (it == kept.end() || !(it->second.frame == s.frame) || it->second.scale != s.scale) return s.id;
    }
    return std::nullopt;
}

// At scale 2 with a far edge of 1440, 1439.5 becomes 1440. Points beyond the edge stay as they
// are, so clamp before calling.
Point reachingEdges(const Point& p, const Rect& bounds, double scale) {
    const double pixel = 1.0 / (scale > 0 ? scale : 1);
    Point out = p;
    if (p.x >= bounds.maxX() - pixel - 1e-6 && p.x <= bounds.maxX()) out.x = bounds.maxX();
    if (p.y >= bounds.maxY() - pixel - 1e-6 && p.y <= bounds.maxY()) out.y = bounds.maxY();
    return out;
}

} // namespace tw::OverlayGeometry
