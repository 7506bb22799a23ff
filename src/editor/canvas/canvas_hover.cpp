// The pointer over the canvas with no button held: where it is (for the
// hover drawings), the cursor that tells what a press would do there, and
// the colour of the picture's pixel under it, reported to the owner.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/canvas_gesture_steps.h"

#include "editor/model/color_format.h"

#include <algorithm>
#include <cmath>

namespace tw {

CanvasCursor CanvasController::mouseMoved(Point view, Modifiers flags) {
    hoverView_ = view;
    if (regionBarFrame_ && regionBarFrame_->contains(view)) return CanvasCursor::arrow;
    const CanvasCursor cursor = cursorAt(view, flags);
    const Point q = toImagePoint(view, false);
    const int height = baseImage_.height();
    const std::optional<RGB8> colour =
        q.x >= 0 && q.y >= 0 && q.x < baseImage_.width() && q.y < height ? pixelAt(int(q.x), height - 1 - int(q.y))
                                                                          : std::nullopt;
    if (onHover) onHover(colour, colour ? std::optional<Point>(q) : std::nullopt);
    if (currentTool_ == AnnotationTool::measure) needsDisplay();
    return cursor;
}

void CanvasController::mouseExited() {
    hoverView_.reset();
    if (onHover) onHover(std::nullopt, std::nullopt);
    // The measure readout follows the pointer: a redraw takes it away.
    if (currentTool_ == AnnotationTool::measure) needsDisplay();
}

CanvasCursor CanvasController::cursorAt(Point p, Modifiers flags) const {
    if (spaceHeld_) return CanvasCursor::openHand;
    if (zHeld_) return CanvasCursor::crosshair;
    if (currentTool_ == AnnotationTool::crop && regionSelection_) {
        const Rect r = *regionSelection_;
        std::vector<std::pair<Annotation::Handle, Point>> grips;
        for (int i = 0; i < 8; ++i) grips.emplace_back(Annotation::Handle::rect(i), Annotation::rectHandlePoint(r, i));
        if (const std::optional<Annotation::Handle> g = CanvasGestureSteps::handleHit(*this, p, grips)) {
            if (g->grip == 1 || g->grip == 5) return CanvasCursor::resizeUpDown;
            if (g->grip == 3 || g->grip == 7) return CanvasCursor::resizeLeftRight;
            return CanvasCursor::crosshair;
        }
        return r.standardized().contains(toImagePoint(p, true)) ? CanvasCursor::openHand : CanvasCursor::crosshair;
    }
    if (const std::optional<Annotation> m = selectedMark()) {
        if (CanvasGestureSteps::handleHit(*this, p, Annotation::handles(*m))) return CanvasCursor::pointingHand;
        if (Annotation::hitTest(*m, toImagePoint(p, false), hitTolerance()) &&
            !CanvasGestureSteps::strokeContinues(*this, *m, drawnSelectionID_, flags))
            return CanvasCursor::openHand;
    }
    switch (currentTool_) {
    case AnnotationTool::crop:
        // Over a mark the crop tool picks it up; in the hollow of an
        // unfilled box or oval it draws a region.
        return markHitForSelect(toImagePoint(p, false)) ? CanvasCursor::openHand : CanvasCursor::crosshair;
    case AnnotationTool::text: return CanvasCursor::iBeam;
    case AnnotationTool::select: return CanvasCursor::arrow;
    default: return CanvasCursor::crosshair;
    }
}

std::optional<QString> CanvasController::colorTextUnderPointer() {
    if (!hoverView_) return std::nullopt;
    const int width = baseImage_.width(), height = baseImage_.height();
    if (width < 1 || height < 1) return std::nullopt;
    const Point q = toImagePoint(*hoverView_, true);
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return std::nullopt;
    // A point of the visible area outside the picture reads the nearest edge pixel.
    const int x = int(std::clamp(q.x, 0.0, double(width - 1)));
    const int row = int(std::clamp(double(height) - 1 - std::trunc(q.y), 0.0, double(height - 1)));
    const std::optional<RGB8> colour = pixelAt(x, row);
    if (!colour) return std::nullopt;
    return ColorFormats::text(memory_->colorFormat(), *colour);
}

} // namespace tw
