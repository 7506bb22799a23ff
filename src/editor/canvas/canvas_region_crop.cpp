// The two region steps the keys share with the region gestures: holding a
// rectangle inside the visible picture, and making the region the crop.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/canvas_new_mark.h"

#include <algorithm>

namespace tw {

Rect CanvasController::clamped(const Rect& r) const {
    const std::optional<Rect> visible = visibleImageBounds();
    if (!visible || !hasPicture()) return r;
    const Rect& b = *visible;
    const double x = std::min(std::max(r.minX(), b.minX()), b.maxX() - r.width());
    const double y = std::min(std::max(r.minY(), b.minY()), b.maxY() - r.height());
    return Rect(x, y, r.width(), r.height());
}

void CanvasController::commitSelectionAsCrop() {
    if (!regionSelection_ || !(regionSelection_->width() >= 1) || !(regionSelection_->height() >= 1)) return;
    const Rect r = *regionSelection_;
    regionSelection_.reset();
    commitChange(annotations_, Annotation::adding(newCommandMark(AnnotationTool::crop, r), annotations_),
                 QStringLiteral("crop"));
    zoomScale_.reset();
    pan_ = Point();
    viewRefresh();
}

} // namespace tw
