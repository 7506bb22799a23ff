// The pointer spine through the controller's own hooks (view points, y up):
// selecting and moving marks with their snapping, Alt copies, Shift axis
// locks, cancelling, and what every press and release does.
#include "canvas_fixtures.h"

#include <QUndoStack>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

using Canvas = ScriptedCanvas;

TEST(CanvasGestures, MoveOfAMarkIsOneStepAndBringsItToTheTopBelowTheCrop) {
    Canvas k;
    const Annotation a = box(AnnotationTool::rect, Rect(20, 20, 40, 30), 1);
    const Annotation b = arrow(Point(120, 10), Point(180, 20), 2);
    const Annotation crop = box(AnnotationTool::crop, Rect(0, 0, 200, 100), 3);
    // The fill makes the interior part of the mark, so a press at (40, 35) takes hold of it.
    // Inside an unfilled box the same press would go through.
    Annotation filled = a;
    filled.fill = true;
    k.c.setAnnotations({filled, b, crop});
    // The pointer travels (7, 22), so the origin goes from (20, 20) to (27, 42) with the size
    // unchanged.
    k.drag(Point(40, 35), Point(47, 57));  // nothing within snapping reach
    ASSERT_EQ(k.undo().count(), 1);
    EXPECT_EQ(k.undo().text(0), QStringLiteral("move"));
    const std::vector<Annotation>& marks = k.c.annotations();
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].id, b.id);
    EXPECT_EQ(marks[1].id, a.id);
    EXPECT_EQ(marks[2].id, crop.id);
    EXPECT_EQ(*marks[1].rect, Rect(27, 42, 40, 30));
    EXPECT_EQ(k.c.selectedID(), a.id);
    EXPECT_FALSE(k.c.inGesture());
    // Undo has to restore the stacking order as well as the position, which is why the box is
    // looked up at index 0 again.
    k.c.performUndo();
    EXPECT_EQ(*k.c.annotations()[0].rect, Rect(20, 20, 40, 30));
}

TEST(CanvasGestures, AMoveOfHalfAPixelOrLessLeavesNoStep) {
    Canvas k;
    Annotation a = box(AnnotationTool::rect, Rect(20, 20, 40, 30), 1);
    a.fill = true;
    k.c.setAnnotations({a});
    // Each axis moves 0.4, though the straight-line distance is about 0.57. A check of that
    // distance against half a pixel would wrongly record a step here.
    k.drag(Point(40, 35), Point(40.4, 35.4));
    EXPECT_EQ(k.undo().count(), 0);
    EXPECT_EQ(k.c.annotations(), std::vector<Annotation>{a});
    // 0.6 on one axis is enough, even with the other axis still.
    k.drag(Point(40, 35), Point(40.6, 35));
    EXPECT_EQ(k.undo().count(), 1);
}

TEST(CanvasGestures, AltDragMovesACopyAndAnAltClickStillAddsIt) {
    Canvas k;
    Annotation a = box(AnnotationTool::ellipse, Rect(20, 20, 40, 30), 1);
    a.fill = true;
    k.c.setAnnotations({a});
    // The modifier is set before the press, because the gesture has to know from its start that it
    // makes a copy.
    k.c.setGestureEvent(Modifiers::option);
    k.c.press(k.v(40, 35));
    k.c.release(k.v(40, 35));
    ASSERT_EQ(k.c.annotations().size(), 2u);
    EXPECT_EQ(k.undo().count(), 1);
    // The original keeps its id and its place in the list. The copy comes after it with a new id
    // and takes the selection.
    EXPECT_EQ(k.c.annotations()[0], a);
    EXPECT_NE(k.c.annotations()[1].id, a.id);
    EXPECT_EQ(*k.c.annotations()[1].rect, *a.rect);
    EXPECT_EQ(k.c.selectedID(), k.c.annotations()[1].id);
    EXPECT_EQ(k.c.memory().hintUses(QStringLiteral("opt-drag")), 1);
}

TEST(CanvasGestures, CancellingAMoveOrAnAltCopyPutsTheListBack) {
    Canvas k;
    Annotation a = box(AnnotationTool::rect, Rect(20, 20, 40, 30), 1);
    a.fill = true;
    k.c.setAnnotations({a});
    k.c.setGestureEvent(Modifiers::option);
    k.c.press(k.v(40, 35));
    k.c.drag(k.v(70, 60));
    // The copy is already in the list while the button is down, so cancelling has to take it out
    // again and not merely drop a pending change.
    ASSERT_EQ(k.c.annotations().size(), 2u);
    EXPECT_TRUE(k.c.cancelActiveGesture());
    EXPECT_EQ(k.c.annotations(), std::vector<Annotation>{a});
    EXPECT_FALSE(k.c.inGesture());
    EXPECT_FALSE(k.c.cancelActiveGesture()) << "nothing left to cancel";
    EXPECT_EQ(k.undo().count(), 0);
}

TEST(CanvasGestures, ShiftLocksTheMoveToOneAxisATieGoingVertical) {
    Canvas k;
    k.c.setZoomScale(4);  // snapping reaches only 1.25 pixels
    Annotation a = box(AnnotationTool::rect, Rect(40, 40, 30, 30), 1);
    a.fill = true;
    k.c.setAnnotations({a});
    // The offset is (7, -7), a tie, so x is dropped and the box goes from y 40 to 33.
    k.drag(Point(55, 55), Point(62, 48), Modifiers::shift);
    EXPECT_EQ(*k.c.annotations()[0].rect, Rect(40, 33, 30, 30));
    // The offset is (-12, 3). The larger part is horizontal, so x goes from 40 to 28 and y stays
    // at 33. The press starts at y 48, the middle of the box after the first move.
    k.drag(Point(55, 48), Point(43, 51), Modifiers::shift);
    EXPECT_EQ(*k.c.annotations()[0].rect, Rect(28, 33, 30, 30));
}

TEST(CanvasGestures, MovesSnapToOtherMarksAndThePictureWithGuides) {
    Canvas k;
    Annotation moving = box(AnnotationTool::rect, Rect(10, 60, 20, 20), 1, 0);
    moving.fill = true;
    const Annotation other = box(AnnotationTool::rect, Rect(100, 10, 30, 30), 2, 0);
    k.c.setAnnotations({moving, other});
    k.c.press(k.v(20, 70));
    // Left edge to 98: 2 from the other's left edge, the closest of the pairs.
    k.c.drag(k.v(108, 70));
    // The unsnapped edge would be at 10 + 88 = 98. Snapping adds the missing 2, and the guide
    // stands at the edge it snapped to.
    EXPECT_EQ(k.c.annotations()[0].rect->minX(), 100);
    ASSERT_EQ(k.c.snapLines().v.size(), 1u);
    EXPECT_DOUBLE_EQ(k.c.snapLines().v[0], 100);
    // Guides belong to the running gesture, so the release has to clear them.
    k.c.release(k.v(108, 70));
    EXPECT_TRUE(k.c.snapLines().empty());
}

TEST(CanvasGestures, ThePictureStaysPutWhileAMarkIsDraggedPastIt) {
    Canvas k;
    Annotation a = box(AnnotationTool::rect, Rect(150, 40, 30, 20), 1);
    a.fill = true;
    k.c.setAnnotations({a});
    // Copied before the press as the reference. If the picture were refitted during the drag, the
    // same view point would mean another picture point and the mark would slip from under the
    // pointer.
    const Rect before = *k.c.fittedImageRect();
    k.c.press(k.v(160, 50));
    k.c.drag(k.v(260, 50));
    EXPECT_EQ(*k.c.fittedImageRect(), before) << "the visible area is held during the gesture";
    k.c.release(k.v(260, 50));
    // With the gesture over, the visible area may grow to take in the mark, which now lies past x
    // = 200.
    EXPECT_GT(k.c.visibleImageBounds()->width(), 200);
}

TEST(CanvasGestures, APressInsideAHollowBoxGoesThroughToTheMarkBelow) {
    Canvas k;
    Annotation under = box(AnnotationTool::rect, Rect(40, 40, 20, 20), 1);
    under.fill = true;
    const Annotation hollow = box(AnnotationTool::rect, Rect(10, 10, 100, 80), 2);
    k.c.setAnnotations({under, hollow});
    // (50, 50) lies within both boxes, and the hollow one is later in the list and so on top. The
    // filled box below still has to win.
    k.c.press(k.v(50, 50));
    EXPECT_EQ(k.c.selectedID(), under.id);
    k.c.release(k.v(50, 50));
    k.c.press(k.v(30, 80));
    EXPECT_FALSE(k.c.selectedID()) << "inside the hollow with nothing under it";
    k.c.release(k.v(30, 80));
    k.c.press(k.v(10, 50));
    EXPECT_EQ(k.c.selectedID(), hollow.id) << "on its outline";
    k.c.release(k.v(10, 50));
}

TEST(CanvasGestures, EveryReleaseEndsTheGestureAndResetsItsFlags) {
    Canvas k;
    k.c.setGestureEvent(Modifiers::shift, 2);
    k.c.press(k.v(5, 5));
    k.c.release(k.v(5, 5));
    EXPECT_FALSE(k.c.inGesture());
    // Read after the first gesture has ended, so that the next press accounts for exactly one
    // increment.
    const int64_t serial = k.c.gestureSerial();
    Annotation a = box(AnnotationTool::rect, Rect(20, 20, 40, 30), 1);
    a.fill = true;
    k.c.setAnnotations({a});
    k.c.press(k.v(30, 30));
    EXPECT_EQ(k.c.gestureSerial(), serial + 1);
    // Taken between press and release, so the increase by one comes from the release alone, even
    // though the pointer did not move and no mark changed.
    const int64_t generation = k.c.liveGeneration();
    k.c.release(k.v(30, 30));
    EXPECT_EQ(k.c.liveGeneration(), generation + 1);
    EXPECT_EQ(k.c.pressesSeen(), 2);
}

} // namespace
} // namespace tw::test
