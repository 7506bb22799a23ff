/*
 * Supplies the small decisions that gestures share: which grip is hit, whether a press carries on
 * drawing, and how an end point is snapped. It keeps no state of its own; hint counts and text
 * boxes go into the controller or the mark passed in. Opening the text editor is simply passed on
 * to the controller.
 */
#include "editor/canvas/canvas_gesture_steps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

Point CanvasGestureSteps::snapped45(Point e, Point centre) {
    constexpr double eighth = std::numbers::pi / 4;
    const double d = std::hypot(e.x - centre.x, e.y - centre.y);
    // Rounds the angle to whole eighths of a turn. Around (0, 0), the point (10, 3) lies at about
    // 17 degrees, so k is 0 and the result is about (10.44, 0).
    const double k = std::round(std::atan2(e.y - centre.y, e.x - centre.x) / eighth);
    return Point(centre.x + d * std::cos(k * eighth), centre.y + d * std::sin(k * eighth));
}

void CanvasGestureSteps::noteHintOnce(CanvasController& c, const QString& key) {
    // The hints stop showing after a few uses: one drag is one use, not one
    // use per pointer event.
    if (std::find(c.gestureHints_.begin(), c.gestureHints_.end(), key) != c.gestureHints_.end()) return;
    // The list has to be emptied between gestures, or the hint would not be counted again.
    c.gestureHints_.push_back(key);
    c.memory_->noteKeyUsed(key);
}

void CanvasGestureSteps::editText(CanvasController& c, const Annotation& mark) { c.editText(mark); }

void CanvasGestureSteps::openTextEditor(CanvasController& c, Point at, std::optional<double> wrapWidth) {
    c.openTextEditor(at, wrapWidth, std::nullopt);
}

void CanvasGestureSteps::refreshTextOnlyRegions(CanvasController& c, Annotation& mark, bool onlyWhenMissing) {
    if (!mark.textOnly.value_or(false) || !mark.rect || !c.hasPicture()) return;
    // An empty list of boxes counts as present here, so text is not searched for again.
    if (onlyWhenMissing && mark.regions) return;
    mark.regions = c.textBoxes(*mark.rect);
}

} // namespace tw
