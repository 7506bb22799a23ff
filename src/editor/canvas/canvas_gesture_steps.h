#pragma once
// The steps inside the canvas's gestures that depend on the tool: drafting a
// new mark, reshaping a mark by a grip, the crop tool's region, the step and
// ruler clicks, opening a text mark for editing, and finding grips under the
// pointer. The press, drag and release of CanvasController call these; they
// reach the controller's state as its friend. Not for use elsewhere.
#include "editor/canvas/canvas_controller.h"

#include <optional>
#include <utility>
#include <vector>

namespace tw {

struct CanvasGestureSteps {
    // The grip of `grips` within 9 view points of `view` (later ones win).
    static std::optional<Annotation::Handle> handleHit(const CanvasController& c, Point view,
                                                       const std::vector<std::pair<Annotation::Handle, Point>>& grips);
    // A press on the stroke just drawn, with the same tool and no Alt, starts
    // another stroke instead of moving it.
    static bool strokeContinues(const CanvasController& c, const Annotation& mark, std::optional<QUuid> drawn,
                                Modifiers flags);
    // `e` turned around `centre` onto the nearest multiple of 45 degrees,
    // keeping its distance.
    static Point snapped45(Point e, Point centre);
    // Counts a hint's use once per gesture, however many drag events use it.
    static void noteHintOnce(CanvasController& c, const QString& key);

    // Drafting new marks (canvas_drafting.cpp).
    // The new mark of the current tool at a picture point; none for tools
    // that make their mark otherwise.
    static std::optional<Annotation> startDraft(CanvasController& c, Point at);
    static void draftDrag(CanvasController& c, Point at);
    static void draftFinish(CanvasController& c, Point view);
    static void addStepMark(CanvasController& c, Point at);
    static void imprintRuler(CanvasController& c, Point view);

    // Grip resizes and the crop tool's region (canvas_regions.cpp).
    static void resizeDrag(CanvasController& c, Point at);
    static void resizeFinish(CanvasController& c);
    static void regionDrag(CanvasController& c, Point at);
    static void regionFinish(CanvasController& c, const RegionGesture& gesture);
    static void selectUniformArea(CanvasController& c, Point at);

    // In-place text editing: opening an existing text mark, and a new text
    // at a picture point with an optional wrap width.
    static void editText(CanvasController& c, const Annotation& mark);
    static void openTextEditor(CanvasController& c, Point at, std::optional<double> wrapWidth);

    // The marker's snapping to text lines: starting the picture's word
    // reader when a snapping stroke begins, and the spans of a stroke over
    // the lines read so far (`wait`: up to 3 s for the reader to finish).
    // None when there is no word reader or no line under the stroke.
    static void startWordReader(CanvasController& c);
    static std::optional<std::vector<Rect>> markerSpans(CanvasController& c, const std::vector<Point>& points,
                                                        bool wait);

    // A text-only region mark takes the boxes of the text under its
    // rectangle; with `onlyWhenMissing`, only when it has none.
    static void refreshTextOnlyRegions(CanvasController& c, Annotation& mark, bool onlyWhenMissing);
};

} // namespace tw
