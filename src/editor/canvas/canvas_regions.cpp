// Reshaping the selected mark by a grip, and the crop tool's region: drawn
// (free, at the remembered ratio, or square with Shift), moved, resized by
// its eight grips, one edge snapped to the content by a click on its grip,
// and a flat area picked with Ctrl-click.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/canvas_gesture_steps.h"

#include "editor/model/content_selection.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// The region at ratio `rho` grown from `from` toward `to`, as wide as
// `width` asks but no wider than the room the visible area `b` leaves on
// that side, its height following.
Rect fittedFrom(Point from, Point to, double width, double rho, const Rect& b) {
    const double roomX = std::max(0.0, to.x >= from.x ? b.maxX() - from.x : from.x - b.minX());
    const double roomY = std::max(0.0, to.y >= from.y ? b.maxY() - from.y : from.y - b.minY());
    double w = std::min(width, roomX);
    w = std::min(w, rho * roomY);
    const double h = w / rho;
    return Rect(to.x >= from.x ? from.x : from.x - w, to.y >= from.y ? from.y : from.y - h, w, h);
}

// An edge grip dragged at a ratio widens the region around its middle;
// it stops growing where that would pass the visible area `b`, keeping
// the edge that did not move.
Rect heldInside(const Rect& region, const Rect& original, int grip, double rho, const Rect& b) {
    if (grip == 1 || grip == 5) {
        const double cx = original.midX();
        const double most = std::max(0.0, 2 * std::min(cx - b.minX(), b.maxX() - cx));
        if (region.width() <= most) return region;
        const double h = most / rho;
        const double fixed = grip == 1 ? original.maxY() : original.minY();
        const double y = region.midY() >= fixed ? fixed : fixed - h;
        return Rect(cx - most / 2, y, most, h);
    }
    if (grip == 3 || grip == 7) {
        const double cy = original.midY();
        const double most = std::max(0.0, 2 * std::min(cy - b.minY(), b.maxY() - cy));
        if (region.height() <= most) return region;
        const double w = most * rho;
        const double fixed = grip == 7 ? original.maxX() : original.minX();
        const double x = region.midX() >= fixed ? fixed : fixed - w;
        return Rect(x, cy - most / 2, w, most);
    }
    return region;
}

} // namespace

// --- A grip of the selected mark -------------------------------------------------

void CanvasGestureSteps::resizeDrag(CanvasController& c, Point u) {
    const Annotation::Handle g = *c.activeHandle_;
    const Annotation& m = *c.moveOriginal_;
    if (c.gestureFlags_.has(Modifiers::shift) && m.points.size() >= 2) {
        if (g == Annotation::Handle::start()) u = snapped45(u, m.points[1]);
        else if (g == Annotation::Handle::end()) u = snapped45(u, m.points[0]);
    }
    const Annotation reshaped = Annotation::applying(g, m, u);
    std::vector<Annotation> marks = c.moveSnapshot_;
    for (Annotation& a : marks)
        if (a.id == m.id) a = reshaped;
    c.annotations_ = std::move(marks);
    c.previewCache_.reset();
    c.moveStarted_ = true;
    ++c.liveGeneration_;
    c.scheduleLivePreview();
    c.needsDisplay();
}

void CanvasGestureSteps::resizeFinish(CanvasController& c) {
    const Annotation original = *c.moveOriginal_;
    c.activeHandle_.reset();
    c.moveOriginal_.reset();
    const auto it = std::find_if(c.annotations_.begin(), c.annotations_.end(),
                                 [&](const Annotation& a) { return a.id == original.id; });
    if (it != c.annotations_.end() && !(*it == original)) {
        Annotation now = *it;
        // A reshaped text-only area lost its text boxes: read the ones under its new place.
        refreshTextOnlyRegions(c, now, true);
        std::vector<Annotation> next = c.annotations_;
        for (Annotation& a : next)
            if (a.id == now.id) a = now;
        c.annotations_ = c.moveSnapshot_;
        c.previewCache_.reset();
        c.commitChange(c.moveSnapshot_, CanvasController::broughtToTop(now, next), QStringLiteral("resize"));
    }
    c.moveSnapshot_.clear();
    c.needsDisplay();
}

// --- The crop tool's region ------------------------------------------------------

void CanvasGestureSteps::regionDrag(CanvasController& c, Point q) {
    RegionGesture& g = *c.regionGesture_;
    const bool shift = c.gestureFlags_.has(Modifiers::shift);
    const std::optional<double> rho = shift ? std::optional<double>(1) : c.memory_->cropRatio();
    const bool ratio = rho && *rho > 0;
    const std::optional<Rect> b = c.visibleImageBounds();
    switch (g.kind) {
    case RegionGesture::Kind::draw: {
        const Point a = g.anchor;
        const Rect R(std::min(a.x, q.x), std::min(a.y, q.y), std::abs(q.x - a.x), std::abs(q.y - a.y));
        if (ratio && R.height() > 0 && b)
            c.regionSelection_ = fittedFrom(a, q, std::max(R.width(), R.height() * *rho), *rho, *b);
        else
            c.regionSelection_ = R;
        break;
    }
    case RegionGesture::Kind::move:
        c.regionSelection_ = c.clamped(g.original.offsetBy(q.x - g.anchor.x, q.y - g.anchor.y));
        break;
    case RegionGesture::Kind::resize: {
        const Rect& r0 = g.original;
        const int n = g.grip;
        if (n % 2 == 0 && ratio && b) {
            const Point o = Annotation::rectHandlePoint(r0, (n + 4) % 8);
            const double first = std::max(std::abs(q.x - o.x), *rho * std::abs(q.y - o.y));
            c.regionSelection_ = fittedFrom(o, q, first, *rho, *b);
        } else {
            Rect r = Annotation::resized(r0, n, q, ratio ? rho : std::nullopt);
            if (ratio && b) r = heldInside(r, r0, n, *rho, *b);
            c.regionSelection_ = r;
        }
        g.moved = true;
        break;
    }
    }
    c.needsDisplay();
}

void CanvasGestureSteps::regionFinish(CanvasController& c, const RegionGesture& g) {
    switch (g.kind) {
    case RegionGesture::Kind::draw:
        c.memory_->noteKeyUsed(QStringLiteral("drag-region"));
        if (c.gestureFlags_.has(Modifiers::shift)) c.memory_->noteKeyUsed(QStringLiteral("shift"));
        if (c.regionSelection_ && (c.regionSelection_->width() < 2 || c.regionSelection_->height() < 2))
            c.regionSelection_.reset();
        if (c.cropsOnRelease_) c.commitSelectionAsCrop();
        break;
    case RegionGesture::Kind::resize: {
        if (g.moved || g.grip % 2 == 0) break;
        const PixelGrid* grid = c.grid();
        if (!grid) break;
        // A click on an edge's grip pulls that edge in to the content.
        const Rect& r0 = g.original;
        const Rect f = ContentSelection::fitted(r0, *grid, 10);
        double x0 = r0.minX(), x1 = r0.maxX(), y0 = r0.minY(), y1 = r0.maxY();
        switch (g.grip) {
        case 1: y0 = f.minY(); break;
        case 3: x1 = f.maxX(); break;
        case 5: y1 = f.maxY(); break;
        default: x0 = f.minX(); break;
        }
        c.regionSelection_ = Rect(x0, y0, x1 - x0, y1 - y0);
        break;
    }
    case RegionGesture::Kind::move: break;
    }
}

void CanvasGestureSteps::selectUniformArea(CanvasController& c, Point at) {
    const PixelGrid* grid = c.grid();
    if (!grid) return;
    const std::optional<Rect> area =
        ContentSelection::floodBounds(*grid, int(std::trunc(at.x)), int(std::trunc(at.y)), 8, 4'000'000);
    if (!area) return;
    c.regionSelection_ = *area;
    c.viewRefresh();
    c.memory_->noteKeyUsed(QStringLiteral("cmd-click"));
}

} // namespace tw
