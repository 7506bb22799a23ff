// Reshaping marks by their grips and the crop tool's region through the
// controller's pointer: drawn free, at the remembered ratio or square,
// moved, resized, an edge pulled in to the content by a click on its grip,
// a flat area picked with Ctrl-click, the region made the crop; a region
// never leaves the picture, whatever the pointer does. Also the Z zoom drag
// and Space panning of the pointer spine.
#include "canvas_fixtures.h"

#include <QUndoStack>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

namespace tw::test {
namespace {

// A 100 x 100 picture at one view point per pixel with the crop tool.
struct Cropping : ScriptedCanvas {
    // The ratio goes into the tool memory, which is where the crop tool takes it from; nullopt
    // leaves drawing free. A ratio is width over height, so 1.5 makes a region 30 wide 20 high.
    explicit Cropping(const QImage& picture = placePicture(100, 100), std::optional<double> ratio = std::nullopt)
        : ScriptedCanvas(picture) {
        c.memory().setCropRatio(ratio);
        c.setTool(AnnotationTool::crop);
    }
};

// White with a dark 20 x 30 block at (30, 30).
QImage blockPicture() { return whiteWithBlock(100, 100, Rect(30, 30, 20, 30), QColor(20, 40, 90)); }

// The hair of tolerance absorbs rounding: a region fitted to a ratio and pushed against an edge
// can end a few bits past it in doubles without having left the picture.
bool inside(const Rect& r, const Rect& bounds) {
    constexpr double e = 1e-9;
    return r.minX() >= bounds.minX() - e && r.minY() >= bounds.minY() - e && r.maxX() <= bounds.maxX() + e &&
           r.maxY() <= bounds.maxY() + e;
}

// --- Grips of the selected mark --------------------------------------------------

TEST(CanvasResize, AGripReshapesTheMarkAsOneStepAndBringsItUpBelowTheCrop) {
    ScriptedCanvas k(placePicture(100, 100));
    const Annotation a = box(AnnotationTool::rect, Rect(20, 20, 40, 30), 1);
    const Annotation b = arrow(Point(70, 70), Point(90, 90), 2);
    const Annotation crop = box(AnnotationTool::crop, Rect(0, 0, 100, 100), 3);
    // The crop lies last in the list, on top. The resize below must raise the first mark over the
    // arrow but leave it under the crop, so a, b, crop becomes b, a, crop.
    k.c.setAnnotations({a, b, crop});
    k.c.previewSetSelected(a.id);
    k.c.press(k.v(60, 50));  // grip 4, the top-right corner
    k.c.drag(k.v(70, 60));
    EXPECT_EQ(*k.c.annotations()[0].rect, Rect(20, 20, 50, 40)) << "reshaped in place while dragging";
    // Grip 4 moves the right and top edges while the corner (20, 20) stays, so the size becomes 81
    // - 20 = 61 by 71 - 20 = 51. The pointer is one pixel off the arrow's middle (80) and its
    // start (70); a pull onto either would show as 60 or 50.
    k.c.drag(k.v(81, 71));
    k.c.release(k.v(81, 71));
    ASSERT_EQ(k.undo().count(), 1);
    EXPECT_EQ(k.lastStep(), QStringLiteral("resize"));
    const std::vector<Annotation>& marks = k.c.annotations();
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].id, b.id);
    EXPECT_EQ(marks[1].id, a.id);
    EXPECT_EQ(marks[2].id, crop.id);
    EXPECT_EQ(*marks[1].rect, Rect(20, 20, 61, 51)) << "no alignment snapping while resizing";
    EXPECT_TRUE(k.c.snapLines().empty());
    EXPECT_EQ(k.c.selectedID(), a.id);
    // Comparing the whole list shows that the one step takes back the new order as well as the new
    // shape.
    k.c.performUndo();
    EXPECT_EQ(k.c.annotations(), (std::vector<Annotation>{a, b, crop}));
}

TEST(CanvasResize, ShiftHoldsAnArrowEndOnA45DegreeLineAroundTheOtherEnd) {
    ScriptedCanvas k(placePicture(100, 100));
    const Annotation a = arrow(Point(10, 10), Point(50, 20), 1);
    k.c.setAnnotations({a});
    k.c.previewSetSelected(a.id);
    // From the fixed end (10, 10) the pointer is at (50, 48), about 43.8 degrees. That turns to 45
    // while the length, about 69.3, is kept, so the end lands near (59, 59) and not under the
    // pointer.
    k.drag(Point(50, 20), Point(60, 58), Modifiers::shift);
    const std::vector<Point>& p = k.c.annotations()[0].points;
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], Point(10, 10));
    EXPECT_NEAR(std::atan2(p[1].y - 10, p[1].x - 10), std::numbers::pi / 4, 1e-12);
    EXPECT_NEAR(std::hypot(p[1].x - 10, p[1].y - 10), std::hypot(50, 48), 1e-9);
    // The start grip turns around the end: level with it here.
    k.drag(Point(10, 10), Point(12, 50), Modifiers::shift);
    // Seen from the end near (59, 59) the pointer is at about (-47, -9), some 11 degrees off
    // level. The nearest multiple of 45 is level, to the left, hence equal y and a smaller x.
    EXPECT_NEAR(k.c.annotations()[0].points[0].y, k.c.annotations()[0].points[1].y, 1e-9);
    EXPECT_LT(k.c.annotations()[0].points[0].x, k.c.annotations()[0].points[1].x);
}

TEST(CanvasResize, AClickOnAGripChangesNothingAndLeavesNoStep) {
    ScriptedCanvas k(placePicture(100, 100));
    const Annotation a = box(AnnotationTool::ellipse, Rect(20, 20, 40, 30), 1);
    k.c.setAnnotations({a});
    k.c.previewSetSelected(a.id);
    // The press lands exactly on the middle of the left edge (35 = 20 + 30 / 2), so it takes the
    // grip. With no movement before the release, the gesture must close without recording a step.
    k.click(Point(20, 35));  // grip 7
    EXPECT_EQ(k.undo().count(), 0);
    EXPECT_EQ(k.c.annotations(), std::vector<Annotation>{a});
    EXPECT_FALSE(k.c.inGesture());
}

TEST(CanvasResize, ACancelledResizePutsTheMarkBack) {
    ScriptedCanvas k(placePicture(100, 100));
    const Annotation a = box(AnnotationTool::rect, Rect(20, 20, 40, 30), 1);
    k.c.setAnnotations({a});
    k.c.previewSetSelected(a.id);
    k.c.press(k.v(20, 20));
    k.c.drag(k.v(5, 5));
    EXPECT_TRUE(k.c.cancelActiveGesture());
    // The button is still down after a cancel, so a release arrives later. It must not bring the
    // resize back or record a step.
    k.c.release(k.v(5, 5));
    EXPECT_EQ(k.c.annotations(), std::vector<Annotation>{a});
    EXPECT_EQ(k.undo().count(), 0);
}

TEST(CanvasResize, AResizedTextOnlyAreaReadsTheTextUnderItsNewPlace) {
    ScriptedCanvas k(placePicture(100, 100));
    Annotation blur = box(AnnotationTool::blur, Rect(20, 20, 40, 30), 1);
    blur.textOnly = true;
    // This stale box differs from what the reader below returns, so the last check can tell a
    // fresh reading from a kept one.
    blur.regions = std::vector<Rect>{Rect(22, 22, 5, 5)};
    k.c.setAnnotations({blur});
    k.c.previewSetSelected(blur.id);
    std::vector<Rect> asked;
    // The fake reader answers with a 3 x 3 box at the lower left corner of the area it was given,
    // which ties the stored regions to the area asked about.
    k.c.setTextBoxReader([&](const Rect& r, const QImage&) {
        asked.push_back(r);
        return std::vector<Rect>{Rect(r.minX(), r.minY(), 3, 3)};
    });
    k.drag(Point(60, 35), Point(80, 35));  // grip 3
    // Equality with a one-element list also fixes the number of readings: the text is read once,
    // for the final area 80 - 20 = 60 wide, not once per movement.
    ASSERT_EQ(asked, std::vector<Rect>{Rect(20, 20, 60, 30)});
    EXPECT_EQ(k.c.annotations()[0].regions, std::vector<Rect>{Rect(20, 20, 3, 3)});
}

TEST(CanvasResize, TheLensGripMovesTheMagnifiersLens) {
    ScriptedCanvas k(placePicture(100, 100));
    Annotation m = box(AnnotationTool::magnifier, Rect(10, 10, 10, 10), 1);
    m.zoom = 2;
    // The magnifier keeps its source area in rect and the lens position in its single point. The
    // lens grip lies on that point, so dragging it rewrites the point.
    m.points = {Point(40, 40)};
    k.c.setAnnotations({m});
    k.c.previewSetSelected(m.id);
    k.drag(Point(40, 40), Point(70, 60));
    EXPECT_EQ(k.c.annotations()[0].points, std::vector<Point>{Point(70, 60)});
    EXPECT_EQ(k.lastStep(), QStringLiteral("resize"));
}

// --- The crop tool's region ---------------------------------------------------------

TEST(CanvasRegion, DrawingARegionFollowsTheRatioOrShiftAndStaysInThePicture) {
    // The region is checked twice because the minimum size counts at the release: a region too
    // thin to keep is still shown while the pointer is down.
    struct Case {
        const char* name;
        std::optional<double> ratio;
        Modifiers flags;
        Point from, to;              // `to` may lie past the picture: the pointer is held inside
        Rect dragged;                // while the pointer is down
        std::optional<Rect> kept;    // after the release
    };
    // At a ratio the width can lead: 30 wide at 1.5 gives 30 / 1.5 = 20 high although the pointer
    // rose by 5. The room then limits both sides together: from (50, 10) down-left at 2, 30 wide
    // would need 15 below, but there are 10, so it becomes 20 x 10. Shift takes the longer side,
    // 30 of 30 and 15. A pointer that has not moved vertically gives no direction to grow in, so
    // the height stays 0.
    const std::vector<Case> cases = {
        {"free", std::nullopt, {}, {10, 10}, {40, 15}, Rect(10, 10, 30, 5), Rect(10, 10, 30, 5)},
        {"free, dragged down-left", std::nullopt, {}, {40, 40}, {10, 20}, Rect(10, 20, 30, 20), Rect(10, 20, 30, 20)},
        {"at 1.5", 1.5, {}, {10, 10}, {40, 15}, Rect(10, 10, 30, 20), Rect(10, 10, 30, 20)},
        {"at 1.5 with no height is flat and dropped", 1.5, {}, {10, 10}, {40, 10}, Rect(10, 10, 30, 0), std::nullopt},
        {"at 2 past the top-right corner", 2.0, {}, {90, 10}, {150, 180}, Rect(90, 10, 10, 5), Rect(90, 10, 10, 5)},
        {"at 2 down-left runs out of room below", 2.0, {}, {50, 10}, {20, 0}, Rect(30, 0, 20, 10), Rect(30, 0, 20, 10)},
        {"Shift squares it whatever the ratio", 1.5, Modifiers::shift, {10, 10}, {40, 25}, Rect(10, 10, 30, 30),
         Rect(10, 10, 30, 30)},
        {"Shift toward a corner", std::nullopt, Modifiers::shift, {90, 90}, {95, 80}, Rect(90, 80, 10, 10),
         Rect(90, 80, 10, 10)},
        {"under 2 pixels wide is dropped", std::nullopt, {}, {10, 10}, {11.5, 40}, Rect(10, 10, 1.5, 30),
         std::nullopt},
        {"free, past the picture, held inside", std::nullopt, {}, {50, 50}, {-80, 300}, Rect(0, 50, 50, 50),
         Rect(0, 50, 50, 50)},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Cropping k(placePicture(100, 100), t.ratio);
        // The modifiers are handed over separately from the position, so they are given before the
        // press, the drag and the release to keep Shift down for the whole gesture.
        k.c.setGestureEvent(t.flags);
        k.c.press(k.v(t.from));
        k.c.setGestureEvent(t.flags);
        k.c.drag(k.v(t.to));
        ASSERT_TRUE(k.c.regionSelection());
        EXPECT_EQ(*k.c.regionSelection(), t.dragged);
        EXPECT_TRUE(k.c.inGesture());
        k.c.setGestureEvent(t.flags);
        k.c.release(k.v(t.to));
        // Both sides are optionals: a dropped region must leave no selection at all, not an empty
        // rectangle.
        EXPECT_EQ(k.c.regionSelection(), t.kept);
        EXPECT_TRUE(k.c.annotations().empty());
        EXPECT_EQ(k.undo().count(), 0) << "a region is no mark";
        // The hint counts the drag itself, so it goes up even in the cases where the region is
        // dropped.
        EXPECT_EQ(k.c.memory().hintUses(QStringLiteral("drag-region")), 1);
        // Shift was reported three times in the gesture but counts as one use.
        EXPECT_EQ(k.c.memory().hintUses(QStringLiteral("shift")), t.flags.has(Modifiers::shift) ? 1 : 0);
    }
}

TEST(CanvasRegion, WithCropsOnReleaseTheRegionBecomesTheOnlyCropAndTheViewFits) {
    Cropping k;
    k.c.setCropsOnRelease(true);
    // The old crop starts below the arrow. Afterwards the arrow comes first and the new crop last,
    // so the old one is removed and the new one is put on top rather than changed in place.
    k.c.setAnnotations({box(AnnotationTool::crop, Rect(0, 0, 90, 90), 1), arrow(Point(5, 5), Point(30, 30), 2)});
    k.drag(Point(10, 20), Point(60, 50));
    EXPECT_FALSE(k.c.regionSelection());
    ASSERT_EQ(k.c.annotations().size(), 2u);
    const Annotation& crop = k.c.annotations()[1];
    EXPECT_EQ(k.c.annotations()[0].tool, AnnotationTool::arrow);
    EXPECT_EQ(crop.tool, AnnotationTool::crop);
    EXPECT_EQ(*crop.rect, Rect(10, 20, 50, 30));
    EXPECT_EQ(crop.strokeColor, (AnnotationRGBA{0.93, 0.21, 0.21, 1}));
    EXPECT_EQ(crop.strokeWidth, 3);
    EXPECT_EQ(crop.fontSize, 28);
    EXPECT_TRUE(crop.points.empty());
    EXPECT_EQ(k.lastStep(), QStringLiteral("crop"));
    EXPECT_EQ(k.undo().count(), 1);
    // An empty zoom scale stands for fitting the view, as opposed to a fixed number. Together with
    // the zero pan it shows that the view no longer keeps the place it had before the crop.
    EXPECT_FALSE(k.c.zoomScale()) << "back to fit";
    EXPECT_EQ(k.c.pan(), Point());
    EXPECT_EQ(*k.c.visibleImageBounds(), Rect(10, 20, 50, 30));

    // A region too small to keep never becomes a crop.
    k.drag(Point(20, 30), Point(21, 45));
    // At 21 - 20 = 1 pixel wide the region falls under the 2-pixel minimum at the release, before
    // it can become a crop, so the count stays at the first crop's step.
    EXPECT_EQ(k.undo().count(), 1);
}

TEST(CanvasRegion, ARegionUnderOnePixelIsNoCrop) {
    Cropping k;
    // Setting the region directly skips the 2-pixel minimum of a drawn one, which leaves the
    // crop's own lower limit of one pixel to be tested.
    k.c.setRegionSelection(Rect(10, 10, 0.5, 40));
    k.c.commitSelectionAsCrop();
    EXPECT_TRUE(k.c.annotations().empty());
    // A refused crop leaves the region standing, so it can still be adjusted.
    EXPECT_TRUE(k.c.regionSelection());
    // Exactly one pixel each way is accepted: the limit is inclusive.
    k.c.setRegionSelection(Rect(10, 10, 1, 1));
    k.c.commitSelectionAsCrop();
    ASSERT_EQ(k.c.annotations().size(), 1u);
    EXPECT_EQ(*k.c.annotations()[0].rect, Rect(10, 10, 1, 1));
}

TEST(CanvasRegion, AMovedRegionIsHeldInsideAndACancelPutsItBack) {
    Cropping k;
    k.c.setRegionSelection(Rect(20, 20, 30, 20));
    // The press point is at least 10 pixels from the region's grips, the nearest being (20, 30),
    // so it takes hold of the region and not of a grip.
    k.c.press(k.v(30, 30));
    k.c.drag(k.v(60, 40));
    EXPECT_EQ(*k.c.regionSelection(), Rect(50, 30, 30, 20));
    // Unheld, the region would go to (290, -210). It stops at x = 100 - 30 = 70 and y = 0 with its
    // size unchanged: a move is held by position and never trims the region.
    k.c.drag(k.v(300, -200));
    EXPECT_EQ(*k.c.regionSelection(), Rect(70, 0, 30, 20));
    EXPECT_TRUE(k.c.cancelActiveGesture());
    EXPECT_EQ(*k.c.regionSelection(), Rect(20, 20, 30, 20));
    k.c.release(k.v(300, -200));
    EXPECT_EQ(*k.c.regionSelection(), Rect(20, 20, 30, 20));

    // A second move after the cancel starts from the restored place: (20, 20) plus the pointer's
    // (5, 2). It would be off if the cancelled drag had left an offset behind.
    k.drag(Point(30, 30), Point(35, 32));
    EXPECT_EQ(*k.c.regionSelection(), Rect(25, 22, 30, 20));
    EXPECT_EQ(k.undo().count(), 0);
}

TEST(CanvasRegion, ACancelledDrawingRemovesTheRegion) {
    Cropping k;
    k.c.press(k.v(10, 10));
    k.c.drag(k.v(50, 50));
    EXPECT_TRUE(k.c.cancelActiveGesture());
    // There was no region before this press, so putting things back means having none, unlike a
    // cancelled move.
    EXPECT_FALSE(k.c.regionSelection());
    EXPECT_FALSE(k.c.inGesture());
}

TEST(CanvasRegion, GripsResizeTheRegionFreeOrAtTheRatio) {
    struct Case {
        const char* name;
        std::optional<double> ratio;
        Modifiers flags;
        Rect region;
        Point grip, to;
        Rect result;
    };
    // A corner grip holds the opposite corner; an edge grip at a ratio holds the opposite edge and
    // grows evenly about the middle of the other side. Pulling the top edge at 2 to a height of 20
    // needs a width of 40, which is x = 30 to 70 around 50. With the middle at x = 80 there are 20
    // pixels to the right, so the width stops at 40 and the height at 20. With Shift the square
    // from (60, 40) would be 60, but there are 40 pixels below, so it is 40.
    const std::vector<Case> cases = {
        {"an edge, free", std::nullopt, {}, Rect(20, 20, 40, 20), {60, 30}, {75, 50}, Rect(20, 20, 55, 20)},
        {"a corner past the opposite one flips", std::nullopt, {}, Rect(20, 20, 40, 20), {60, 40}, {10, 10},
         Rect(10, 10, 10, 10)},
        {"a corner at 2 grows from the opposite corner", 2.0, {}, Rect(20, 20, 40, 20), {60, 40}, {90, 50},
         Rect(20, 20, 70, 35)},
        {"a corner at 2 runs out of room", 2.0, {}, Rect(20, 20, 40, 20), {60, 40}, {150, 150},
         Rect(20, 20, 80, 40)},
        {"a corner with Shift is square", 2.0, Modifiers::shift, Rect(20, 20, 40, 20), {20, 20}, {0, 10},
         Rect(20, 0, 40, 40)},
        {"an edge at 2 widens around its middle", 2.0, {}, Rect(40, 20, 20, 10), {50, 30}, {50, 40},
         Rect(30, 20, 40, 20)},
        {"an edge at 2 stops where the width would pass the picture", 2.0, {}, Rect(70, 20, 20, 10), {80, 30},
         {80, 60}, Rect(60, 20, 40, 20)},
        {"a side edge at 1 stops at the bottom", 1.0, {}, Rect(20, 5, 10, 30), {30, 20}, {70, 20},
         Rect(20, 0, 40, 40)},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Cropping k(placePicture(100, 100), t.ratio);
        // The region is set directly, so its starting shape need not match the ratio, as in the
        // last case: 10 x 30 at a ratio of 1.
        k.c.setRegionSelection(t.region);
        k.drag(t.grip, t.to, t.flags);
        ASSERT_TRUE(k.c.regionSelection());
        EXPECT_EQ(*k.c.regionSelection(), t.result);
    }
}

TEST(CanvasRegion, AClickOnAnEdgeGripPullsOnlyThatEdgeInToTheContent) {
    struct Case {
        Point grip;
        Rect result;
    };
    // The block spans x = 30 to 50 and y = 30 to 60. The right edge therefore moves from 90 to 50
    // (width 40), the left to 30 (width 60), the bottom to 30 (height 60) and the top to 60
    // (height 50). A corner grip belongs to two edges, and a click on it changes nothing.
    const Rect around(10, 10, 80, 80);
    for (const Case& t : {Case{{90, 50}, Rect(10, 10, 40, 80)}, Case{{10, 50}, Rect(30, 10, 60, 80)},
                          Case{{50, 10}, Rect(10, 30, 80, 60)}, Case{{50, 90}, Rect(10, 10, 80, 50)},
                          Case{{90, 90}, around}}) {
        SCOPED_TRACE(::testing::PrintToString(t.grip));
        Cropping k(blockPicture());
        k.c.setRegionSelection(around);
        k.click(t.grip);
        EXPECT_EQ(*k.c.regionSelection(), t.result);
    }
    // Over nothing but ground the edge stays.
    Cropping k(blockPicture());
    // The region starts at x = 60, past the block's right side at 50, so there is no content for
    // the edge to stop at. It must not collapse to nothing.
    k.c.setRegionSelection(Rect(60, 10, 30, 30));
    k.click(Point(90, 25));
    EXPECT_EQ(*k.c.regionSelection(), Rect(60, 10, 30, 30));
}

TEST(CanvasRegion, CtrlClickPicksTheFlatAreaUnderThePointer) {
    Cropping k(blockPicture());
    // The fractional point lies inside the block, yet the result has whole-pixel edges: the area
    // comes from the pixels, not from the pointer position.
    k.click(Point(35.5, 40.2), Modifiers::command);
    ASSERT_TRUE(k.c.regionSelection());
    EXPECT_EQ(*k.c.regionSelection(), Rect(30, 30, 20, 30));
    EXPECT_EQ(k.c.memory().hintUses(QStringLiteral("cmd-click")), 1);
    EXPECT_EQ(k.undo().count(), 0);
    EXPECT_FALSE(k.c.inGesture());
    ASSERT_TRUE(k.c.regionBarFrame()) << "the region's actions are offered";

    // On the ground it takes the whole picture round the block.
    k.click(Point(5, 5), Modifiers::command);
    // The region is the bounding rectangle of the matching ground, so it includes the block
    // although the block has another colour. The click also replaces the region picked before.
    EXPECT_EQ(*k.c.regionSelection(), Rect(0, 0, 100, 100));

    // With another modifier too it is an ordinary press: a new region.
    Cropping other(blockPicture());
    // The drag is 10 by 10, so Shift squaring does not alter it and the result shows simply that a
    // region was drawn instead of picked.
    other.drag(Point(35, 40), Point(45, 50), Modifiers(Modifiers::command | Modifiers::shift));
    EXPECT_EQ(*other.c.regionSelection(), Rect(35, 40, 10, 10));

    // The select tool has no uniform area.
    Cropping select(blockPicture());
    select.c.setTool(AnnotationTool::select);
    select.click(Point(35, 40), Modifiers::command);
    EXPECT_FALSE(select.c.regionSelection());
}

TEST(CanvasRegion, APressOutsideTheRegionClearsItAndActsAsAnyCropPress) {
    Cropping k;
    Annotation a = box(AnnotationTool::rect, Rect(70, 70, 20, 20), 1);
    // The fill makes the inside of the rectangle part of the mark, so the press at its middle (80,
    // 80) hits it.
    a.fill = true;
    k.c.setAnnotations({a});
    k.c.setRegionSelection(Rect(10, 10, 30, 30));
    k.drag(Point(80, 80), Point(85, 80));
    EXPECT_FALSE(k.c.regionSelection());
    EXPECT_EQ(k.c.selectedID(), a.id);
    EXPECT_EQ(k.lastStep(), QStringLiteral("move"));

    k.c.setRegionSelection(Rect(10, 10, 30, 30));
    // This press meets neither the region nor the mark, so it clears both the old region and the
    // selection before a new region is drawn.
    k.drag(Point(50, 50), Point(60, 65));
    EXPECT_EQ(*k.c.regionSelection(), Rect(50, 50, 10, 15));
    EXPECT_FALSE(k.c.selectedID());
}

TEST(CanvasRegion, NoDragEverLeavesTheRegionOrTheCropOutsideThePicture) {
    // The fixed seed repeats the same sequence on a given standard library, so the index i in a
    // failure message leads back to the same drag.
    std::mt19937 rng(26);
    std::uniform_real_distribution<double> anywhere(-150, 650);  // view points, well past the 500-point view
    std::uniform_int_distribution<int> pick(0, 99);
    const std::optional<double> ratios[] = {std::nullopt, 0.5, 1.5, 2.0, 16.0 / 9, 1.0};
    const Rect picture(0, 0, 100, 100);
    Cropping k;
    for (int i = 0; i < 600; ++i) {
        k.c.memory().setCropRatio(ratios[pick(rng) % 6]);
        // About one drag in ten turns into a crop; the others leave a region that a later round
        // can grab.
        k.c.setCropsOnRelease(pick(rng) < 10);
        const Modifiers flags = pick(rng) < 30 ? Modifiers(Modifiers::shift) : Modifiers();
        Point from(anywhere(rng), anywhere(rng));
        // Random points seldom land on a grip, so about 60 in 100 rounds with a region start on it
        // deliberately: 0 to 7 are its grips and 8 its middle.
        if (const std::optional<Rect> r = k.c.regionSelection(); r && pick(rng) < 60) {
            // Grab the region's middle or one of its grips.
            const int g = pick(rng) % 9;
            from = k.v(g == 8 ? r->center() : Annotation::rectHandlePoint(*r, g));
        }
        const Point to(anywhere(rng), anywhere(rng));
        k.c.setGestureEvent(flags);
        k.c.press(from);
        for (int step = 1; step <= 3; ++step) {
            k.c.setGestureEvent(flags);
            // The path is walked in thirds, so the region is checked at positions along the way
            // and not just at the end.
            k.c.drag(from + (to - from) * (step / 3.0));
            // Not each press leads to a region, so its absence here is no failure.
            if (const std::optional<Rect> r = k.c.regionSelection()) {
                ASSERT_TRUE(inside(*r, picture)) << i << ": " << ::testing::PrintToString(*r);
            }
        }
        k.c.setGestureEvent(flags);
        k.c.release(to);
        for (const Annotation& m : k.c.annotations())
            ASSERT_TRUE(m.tool != AnnotationTool::crop || inside(*m.rect, picture))
                << i << ": " << ::testing::PrintToString(*m.rect);
        // Dropping the marks in about 5 of 100 rounds also drops the crop, so the run covers
        // cropped and uncropped pictures.
        if (pick(rng) < 5) k.c.setAnnotations({});
    }
    // The checks above would also pass if no crop were ever made, so this makes sure the sequence
    // did produce steps.
    EXPECT_GT(k.undo().count(), 5) << "some drags made crops";
}

TEST(CanvasRegion, ARegionDrawnAtARatioShowsDimmedRoundItWithItsSize) {
    ScriptedCanvas k(desk(320, 200));
    // At zoom 2 the 320 x 200 picture covers exactly 640 x 400 points, so both sample points below
    // fall on picture and not on empty canvas.
    k.host.size = Size(640, 400);
    k.c.setZoomScale(2);
    k.c.memory().setCropRatio(16.0 / 9);
    k.c.setTool(AnnotationTool::crop);
    k.c.press(k.v(40, 20));
    k.c.drag(k.v(200, 60));
    const QImage during = render(k.c, k.host.size, 2);
    k.c.release(k.v(200, 60));
    // The width of 160 sets the height, 160 * 9 / 16 = 90, although the pointer rose by only 40.
    EXPECT_EQ(*k.c.regionSelection(), Rect(40, 20, 160, 90));
    const QImage after = render(k.c, k.host.size, 2);
    ASSERT_TRUE(during.save(shotPath(QStringLiteral("region-dragging.png"))));
    ASSERT_TRUE(after.save(shotPath(QStringLiteral("region-drawn.png"))));
    // Another tool gives the same view without the dimming, which serves as the reference for both
    // samples.
    k.c.setTool(AnnotationTool::select);
    const QImage plain = render(k.c, k.host.size, 2);
    // Dimmed outside, untouched inside.
    const Point out = k.v(250, 150), in = k.v(100, 50);
    EXPECT_LT(deviceAt(after, out, 400).lightness(), deviceAt(plain, out, 400).lightness() - 40);
    // Exact equality is intended: inside the region not even a faint veil may be painted.
    EXPECT_EQ(deviceAt(after, in, 400), deviceAt(plain, in, 400));
}

// --- Z zoom drag and Space pan --------------------------------------------------------

TEST(CanvasPointer, AZDragZoomsToTheRectangleUnlessItIsTooSmall) {
    ScriptedCanvas k(placePicture(100, 100));
    k.c.keyDown(typed(u'z'));
    k.drag(Point(10, 10), Point(14, 30));  // 4 pixels wide
    EXPECT_EQ(k.c.zoomScale(), 1.0);
    // Z is not pressed again: the failed drag before this one must leave the zoom mode on.
    k.c.press(k.v(10, 10));
    k.c.drag(k.v(30, 30));
    ASSERT_TRUE(k.c.zoomDrag());
    k.c.release(k.v(30, 30));
    EXPECT_FALSE(k.c.zoomDrag());
    // The 20-pixel side would fill the 500-point view at a scale of 25; the factor 0.86 leaves a
    // margin and gives 21.5.
    EXPECT_NEAR(*k.c.zoomScale(), 500.0 / 20 * 0.86, 1e-9);
    EXPECT_TRUE(k.c.annotations().empty());
    EXPECT_FALSE(k.c.regionSelection());
}

TEST(CanvasPointer, SpacePansEvenOverAMark) {
    ScriptedCanvas k(placePicture(100, 100), 10);  // 1000 points: room to pan
    Annotation a = box(AnnotationTool::rect, Rect(40, 40, 20, 20), 1);
    // Filled, the mark would be hit by a press at its middle, so the test shows that Space takes
    // the press first.
    a.fill = true;
    k.c.setAnnotations({a});
    k.c.keyDown(code(Qt::Key_Space));
    const Point start = k.c.pan();
    // The view point is worked out once, before the press, because panning changes where a picture
    // point lies in the view.
    const Point at = k.v(50, 50);
    k.c.press(at);
    k.c.drag(at + Point(-30, 20));
    k.c.release(at + Point(-30, 20));
    // The pan follows the pointer one to one in view points; the zoom of 10 does not scale it.
    EXPECT_EQ(k.c.pan(), start + Point(-30, 20));
    EXPECT_EQ(k.c.annotations(), std::vector<Annotation>{a});
    EXPECT_FALSE(k.c.selectedID());
    EXPECT_EQ(k.undo().count(), 0);
}

} // namespace
} // namespace tw::test
