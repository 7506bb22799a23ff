// Keyboard changes of a stroke: the digit widths (or a spotlight's dimming),
// growing and shrinking, the marker's flat ends, the pen's varied width and
// its smoothing. Each lands on the selected mark as one "style" step, or,
// with nothing selected, on the remembered style of the tool so the next
// mark is drawn with it.
#include "editor/canvas/canvas_controller.h"

#include <algorithm>

namespace tw {

namespace {

// A smoothing level moved by a step and kept within 0...5 (a stored level
// far out of range cannot overflow on the way).
int64_t stepped(int64_t level, int delta) {
    return int64_t(std::clamp(double(level) + delta, 0.0, 5.0));
}

// Turns a stroke option of `tool` over: on the selected mark of that tool
// (true or absent there) and in the remembered style, or, with the tool
// active and no such mark selected, in the style alone. False when neither.
bool toggleStrokeOption(CanvasController& c, AnnotationTool tool, bool ToolStyle::*styleField,
                        std::optional<bool> Annotation::*markField, const QString& hint) {
    ToolStyle style = c.memory().style(tool);
    const std::optional<Annotation> mark = c.selectedMark();
    if (mark && mark->tool == tool) {
        const bool on = !((*mark).*markField).value_or(false);
        style.*styleField = on;
        c.memory().setStyle(style, tool);
        c.editSelected(
            true, [on, markField](Annotation& m) { m.*markField = on ? std::optional<bool>(true) : std::nullopt; });
    } else if (c.currentTool() == tool) {
        style.*styleField = !(style.*styleField);
        c.memory().setStyle(style, tool);
    } else {
        return false;
    }
    c.memory().noteKeyUsed(hint);
    c.refreshRegionBar();
    if (c.onStateChange) c.onStateChange();
    return true;
}

} // namespace

void CanvasController::setQuickValue(int n) {
    const std::optional<Annotation> mark = selectedMark();
    const AnnotationTool target = mark ? mark->tool : currentTool_;
    ToolStyle style = memory_->style(target);
    if (target == AnnotationTool::spotlight) {
        if (mark) editSelected(true, [n](Annotation& m) { m.dim = n / 10.0; });
        style.dim = n / 10.0;
        memory_->setStyle(style, target);
        needsDisplay();
    } else {
        if (mark) editSelected(true, [n](Annotation& m) { m.strokeWidth = 2.0 * n; });
        style.width = 2.0 * n;
        memory_->setStyle(style, target);
    }
    refreshRegionBar();
    stateChanged();
}

void CanvasController::growOrShrink(double delta) {
    if (regionSelection_) {
        Rect grown = regionSelection_->standardized().insetBy(-delta, -delta);
        if (grown.isNull() || grown.width() < 1 || grown.height() < 1) return;
        if (const std::optional<Rect> visible = visibleImageBounds()) {
            const Rect inside = grown.intersection(*visible);
            // A region wholly outside the picture has nothing left to keep.
            if (inside.isNull()) return;
            grown = inside;
        }
        regionSelection_ = grown;
        viewRefresh();
        return;
    }
    if (selectedMark()) {
        editSelected(true, [delta](Annotation& m) { growOrShrinkStep(m, delta); });
        return;
    }
    ToolStyle style = memory_->style(currentTool_);
    style.width = std::max(style.width + delta, 1.0);
    memory_->setStyle(style, currentTool_);
    refreshRegionBar();
    stateChanged();
}

bool CanvasController::toggleMarkerEnds() {
    return toggleStrokeOption(*this, AnnotationTool::highlighter, &ToolStyle::flatCap, &Annotation::flatCap,
                              QStringLiteral("cmd-return"));
}

bool CanvasController::togglePenWidth() {
    return toggleStrokeOption(*this, AnnotationTool::pen, &ToolStyle::variableWidth, &Annotation::variableWidth,
                              QStringLiteral("cmd-return-pen"));
}

bool CanvasController::changePenSmoothing(int delta) {
    ToolStyle style = memory_->style(AnnotationTool::pen);
    const std::optional<Annotation> mark = selectedMark();
    if (mark && mark->tool == AnnotationTool::pen) {
        const int64_t s = stepped(mark->smoothing.value_or(0), delta);
        style.smoothing = s;
        memory_->setStyle(style, AnnotationTool::pen);
        editSelected(true, [s](Annotation& m) { m.smoothing = s > 0 ? std::optional<int64_t>(s) : std::nullopt; });
    } else if (currentTool_ == AnnotationTool::pen) {
        style.smoothing = stepped(style.smoothing, delta);
        memory_->setStyle(style, AnnotationTool::pen);
    } else {
        return false;
    }
    memory_->noteKeyUsed(QStringLiteral("opt-up-down"));
    refreshRegionBar();
    stateChanged();
    return true;
}

} // namespace tw
