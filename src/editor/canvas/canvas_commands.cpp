// Commands on the crop and on the region selection: the region made the
// crop, Reset Crop, Fit to Marks, the region turned into a blur, mosaic or
// erase mark, trimmed to its content or cut out as a picture, and the text
// boxes of a selected text-only mark read again. Each change of the marks is
// one undo step.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/canvas_new_mark.h"

#include "editor/compositor/editor_compositor.h"
#include "editor/model/content_selection.h"
#include "editor/model/luma_grid.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

bool isCrop(const Annotation& m) {
    return m.tool == AnnotationTool::crop;
}

} // namespace

bool CanvasController::canResetCrop() const {
    return std::any_of(annotations_.begin(), annotations_.end(), isCrop);
}

void CanvasController::resetCrop() {
    if (!canResetCrop()) return;
    std::vector<Annotation> next;
    std::copy_if(annotations_.begin(), annotations_.end(), std::back_inserter(next),
                 [](const Annotation& m) { return !isCrop(m); });
    commitChange(annotations_, next, QStringLiteral("reset crop"));
    zoomScale_.reset();
    pan_ = Point();
    viewRefresh();
}

bool CanvasController::fitCropToMarks() {
    if (!hasPicture()) return false;
    commitTextEditor(true);
    cancelActiveGesture();
    const Size size(baseImage_.width(), baseImage_.height());
    // A grey copy made on every call: the crop's edges settle on flat rows
    // and columns of the picture (only when the copy has the picture's size).
    const std::optional<LumaGrid> content = LumaGrid::fromImage(baseImage_);
    const std::optional<Rect> crop =
        Annotation::fitCrop(annotations_, size, std::nullopt, content ? &*content : nullptr);
    if (!crop) return false;
    commitChange(annotations_, Annotation::adding(newCommandMark(AnnotationTool::crop, *crop), annotations_),
                 QStringLiteral("Fit to Marks"));
    zoomScale_.reset();
    pan_ = Point();
    viewRefresh();
    return true;
}

void CanvasController::applyToSelection(AnnotationTool tool) {
    if (!regionSelection_) return;
    if (tool != AnnotationTool::blur && tool != AnnotationTool::mosaic && tool != AnnotationTool::erase) return;
    const ToolStyle style = memory_->style(tool);
    Annotation mark = newCommandMark(tool, *regionSelection_);
    mark.strokeWidth = style.width;
    if (style.textOnly) {
        mark.textOnly = true;
        if (hasPicture()) mark.regions = textBoxes(*regionSelection_);
    }
    regionSelection_.reset();
    std::vector<Annotation> next = annotations_;
    next.push_back(mark);
    commitChange(annotations_, next, rawValue(tool));
    refreshRegionBar();
    stateChanged();
}

void CanvasController::fitSelectionToContent() {
    if (!regionSelection_) return;
    const PixelGrid* pixels = grid();
    if (!pixels) return;
    regionSelection_ = ContentSelection::fitted(*regionSelection_, *pixels, 10);
    viewRefresh();
    memory_->noteKeyUsed(QStringLiteral("a"));
}

std::optional<QImage> CanvasController::imageOfSelection() const {
    if (!hasPicture() || !regionSelection_) return std::nullopt;
    std::vector<Annotation> marks;
    std::copy_if(annotations_.begin(), annotations_.end(), std::back_inserter(marks),
                 [](const Annotation& m) { return !isCrop(m); });
    const QImage flat = EditorCompositor::flatten(baseImage_, marks);
    if (flat.isNull()) return std::nullopt;
    // A mark sticking out past the picture grows the flattened canvas; the
    // region is in picture pixels, so the cut starts from the grown canvas's
    // own origin. (When the canvas could not be grown, the picture came back.)
    const Size size(baseImage_.width(), baseImage_.height());
    Rect area = EditorCompositor::canvasArea(marks, size);
    if (flat.width() != int(std::trunc(area.width())) || flat.height() != int(std::trunc(area.height())))
        area = Rect(0, 0, size.width, size.height);
    const Rect sel = regionSelection_->standardized();
    const double top = area.minY() + flat.height(); // rows count down from the canvas's top edge
    const QRect cut =
        QRectF(sel.minX() - area.minX(), top - sel.maxY(), sel.width(), sel.height()).toAlignedRect() & flat.rect();
    if (cut.isEmpty()) return std::nullopt;
    QImage piece = flat.copy(cut);
    if (piece.isNull()) return std::nullopt;
    return piece;
}

void CanvasController::refreshSelectedTextRegions() {
    const std::optional<Annotation> mark = selectedMark();
    if (!mark) return;
    if (mark->tool == AnnotationTool::highlighter) {
        // A reading that is not done within the wait leaves the stroke plain.
        std::optional<std::vector<Rect>> spans;
        if (memory_->style(AnnotationTool::highlighter).snapToText) spans = markerSpansFor(mark->points, true);
        editSelected(true, [&spans](Annotation& m) { m.regions = spans; });
        return;
    }
    if (mark->tool != AnnotationTool::blur && mark->tool != AnnotationTool::mosaic &&
        mark->tool != AnnotationTool::erase)
        return;
    std::optional<std::vector<Rect>> regions;
    if (mark->textOnly.value_or(false))
        regions = hasPicture() && mark->rect ? std::optional<std::vector<Rect>>(textBoxes(*mark->rect)) : mark->regions;
    editSelected(true, [&regions](Annotation& m) { m.regions = regions; });
}

} // namespace tw
