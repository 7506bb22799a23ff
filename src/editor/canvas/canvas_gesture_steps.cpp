#include "editor/canvas/canvas_gesture_steps.h"

#include <cmath>

namespace tw {

std::optional<Annotation::Handle> CanvasGestureSteps::handleHit(
    const CanvasController& c, Point view, const std::vector<std::pair<Annotation::Handle, Point>>& grips) {
    for (auto it = grips.rbegin(); it != grips.rend(); ++it) {
        const Point v = c.hasPicture() ? c.toViewPoint(it->second) : Point();
        if (std::hypot(v.x - view.x, v.y - view.y) <= 9) return it->first;
    }
    return std::nullopt;
}

bool CanvasGestureSteps::strokeContinues(const CanvasController& c, const Annotation& mark,
                                         std::optional<QUuid> drawn, Modifiers flags) {
    const bool stroke = mark.tool == AnnotationTool::pen || mark.tool == AnnotationTool::highlighter;
    return stroke && mark.tool == c.currentTool_ && drawn && mark.id == *drawn && !flags.has(Modifiers::option);
}

void CanvasGestureSteps::refreshTextOnlyRegions(CanvasController& c, Annotation& mark, bool onlyWhenMissing) {
    if (!mark.textOnly.value_or(false) || !mark.rect || !c.hasPicture()) return;
    if (onlyWhenMissing && mark.regions) return;
    mark.regions = c.textBoxes(*mark.rect);
}

// The tools' own steps come with the drawing tools, the crop region, the
// ruler and in-place text; until then these presses start nothing of their
// own and their drags and releases change nothing.

std::optional<Annotation> CanvasGestureSteps::startDraft(CanvasController&, Point) { return std::nullopt; }

void CanvasGestureSteps::draftDrag(CanvasController&, Point) {}

void CanvasGestureSteps::draftFinish(CanvasController& c, Point) {
    c.setDraft(std::nullopt);
    c.dragAnchor_.reset();
}

void CanvasGestureSteps::addStepMark(CanvasController&, Point) {}

void CanvasGestureSteps::imprintRuler(CanvasController&, Point) {}

void CanvasGestureSteps::resizeDrag(CanvasController&, Point) {}

void CanvasGestureSteps::resizeFinish(CanvasController& c) {
    c.activeHandle_.reset();
    c.moveOriginal_.reset();
    c.moveSnapshot_.clear();
}

void CanvasGestureSteps::regionDrag(CanvasController&, Point) {}

void CanvasGestureSteps::regionFinish(CanvasController&, const RegionGesture&) {}

void CanvasGestureSteps::selectUniformArea(CanvasController&, Point) {}

void CanvasGestureSteps::editText(CanvasController&, const Annotation&) {}

} // namespace tw
