// The pointer over the canvas without a button: the colour and picture point
// reported to the owner, the cursor chosen for each state, and the colour
// under the pointer as text in the user's format.
#include "canvas_fixtures.h"

#include "editor/model/editor_memory.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace tw::test {
namespace {

// A 200 x 100 picture at one view point per pixel in a 500 x 500 view.
struct Canvas {
    FakeHost host;
    CanvasController c;
    // One entry per call of onHover, in order. A pair of empty values means there is no picture
    // pixel under the pointer.
    std::vector<std::pair<std::optional<RGB8>, std::optional<Point>>> reports;
    Canvas() {
        c.setHost(&host);
        c.setBaseImage(placePicture(200, 100));
        c.setZoomScale(1);
        // The callback holds the address of this object, so a Canvas must not be copied or moved.
        // It is installed last, which keeps reports from the setup above out of the list.
        c.onHover = [this](std::optional<RGB8> colour, std::optional<Point> at) { reports.emplace_back(colour, at); };
    }
    Point v(double x, double y) const { return c.toViewPoint(Point(x, y)); }
    void region(const Rect& r) {
        c.setTool(AnnotationTool::crop);
        c.setRegionSelection(r);
    }
};

TEST(CanvasHover, ThePixelUnderThePointerIsReportedWithItsPicturePoint) {
    Canvas k;
    k.c.mouseMoved(k.v(0.5, 0.5), {});
    ASSERT_EQ(k.reports.size(), 1u);
    EXPECT_EQ(k.reports[0].first, (RGB8{0, 0, 77})); // the grid's last row, first column
    EXPECT_EQ(k.reports[0].second, Point(0.5, 0.5));

    // In this picture red is the column, green is the row counted from the bottom, and blue is
    // constant. Fractions are cut off and not rounded, so x = 30.9 reads column 30.
    k.c.mouseMoved(k.v(30.9, 60.2), {});
    EXPECT_EQ(k.reports[1].first, (RGB8{30, 60, 77}));

    // On the right edge (x = width) and beside the picture: nothing.
    k.c.mouseMoved(k.v(200, 50), {});
    // The columns run from 0 to 199, so x = 200 is already outside. Both values are empty, the
    // point as well as the colour.
    EXPECT_EQ(k.reports[2], std::make_pair(std::optional<RGB8>(), std::optional<Point>()));
    k.c.mouseMoved(k.v(-3, 50), {});
    EXPECT_FALSE(k.reports[3].first);
    // The view position is kept beside the picture, although nothing is reported there. Leaving
    // the view is what clears it.
    EXPECT_EQ(k.c.hoverView(), k.v(-3, 50));

    k.c.mouseExited();
    EXPECT_FALSE(k.reports[4].first);
    EXPECT_FALSE(k.c.hoverView());
}

TEST(CanvasHover, TheMeasureReadoutFollowsThePointer) {
    Canvas k;
    const int before = k.host.redraws;
    k.c.mouseMoved(k.v(10, 10), {});
    EXPECT_EQ(k.host.redraws, before);
    k.c.setTool(AnnotationTool::measure);
    // Counted again after the tool change, so any redraw made by that change is left out. The move
    // and the exit then add one each.
    const int measuring = k.host.redraws;
    k.c.mouseMoved(k.v(10, 10), {});
    k.c.mouseExited();
    EXPECT_EQ(k.host.redraws, measuring + 2);
}

TEST(CanvasHover, OverTheRegionBarThePointerIsTheArrowAndNothingIsReported) {
    Canvas k;
    k.region(Rect(40, 20, 60, 40));
    ASSERT_TRUE(k.c.regionBarFrame());
    // The bar's frame is already in view points, so its centre goes to mouseMoved without
    // conversion through v().
    const Point inBar = k.c.regionBarFrame()->center();
    EXPECT_EQ(k.c.mouseMoved(inBar, {}), CanvasCursor::arrow);
    // No report at all is expected, which differs from the empty report made beside the picture.
    EXPECT_TRUE(k.reports.empty());
}

struct CursorCase {
    const char* name;
    std::function<void(Canvas&)> setup;
    Point at; // picture pixels
    CanvasCursor cursor;
};

TEST(CanvasHover, TheCursorTellsWhatAPressWouldDo) {
    // Spans x 40 to 100 and y 20 to 60, which gives the edge midpoints and the corner used in the
    // cases below.
    const Rect region(40, 20, 60, 40);
    // The shaft runs along y = 80. So (120, 80) is its end grip, (40, 81) is one pixel off the
    // shaft and counts as the body, and (70, 40) is well clear of it.
    const Annotation arrowMark = arrow(Point(20, 80), Point(120, 80), 1);
    // Its left border is at x = 120 and its centre at (150, 40). The filled copy is tested at the
    // same centre, so the fill alone accounts for the different cursor.
    const Annotation hollow = box(AnnotationTool::rect, Rect(120, 10, 60, 60), 2);
    Annotation filled = hollow;
    filled.fill = true;
    auto inCrop = [region](Canvas& k) { k.region(region); };
    auto selected = [arrowMark](Canvas& k) {
        k.c.setTool(AnnotationTool::arrow);
        k.c.setAnnotations({arrowMark});
        k.c.previewSetSelected(arrowMark.id);
    };
    const std::vector<CursorCase> cases = {
        {"Space held: the open hand anywhere",
         [](Canvas& k) {
             // The text tool would show the I-beam at this point, so the hand proves that the held
             // key outranks the tool.
             k.c.setTool(AnnotationTool::text);
             k.c.keyDown(KeyEvent{Qt::Key_Space, QStringLiteral(" "), {}, 0, false});
         },
         Point(10, 10), CanvasCursor::openHand},
        {"z held: the crosshair",
         [](Canvas& k) {
             // The select tool would show the arrow here, so the crosshair can be put down to the
             // key.
             k.c.setTool(AnnotationTool::select);
             k.c.keyDown(KeyEvent{Qt::Key_Z, QStringLiteral("z"), {}, 0, false});
         },
         Point(10, 10), CanvasCursor::crosshair},
        {"the middle of the region's top edge", inCrop, Point(70, 60), CanvasCursor::resizeUpDown},
        {"the middle of the region's bottom edge", inCrop, Point(70, 20), CanvasCursor::resizeUpDown},
        {"the middle of the region's right edge", inCrop, Point(100, 40), CanvasCursor::resizeLeftRight},
        {"the region's top-right corner", inCrop, Point(100, 60), CanvasCursor::crosshair},
        {"inside the region", inCrop, Point(70, 40), CanvasCursor::openHand},
        {"outside the region", inCrop, Point(150, 90), CanvasCursor::crosshair},
        {"a grip of the selected mark", selected, Point(120, 80), CanvasCursor::pointingHand},
        {"the body of the selected mark", selected, Point(40, 81), CanvasCursor::openHand},
        {"beside the selected mark", selected, Point(70, 40), CanvasCursor::crosshair},
        {"the crop tool over a hollow box's border",
         [hollow](Canvas& k) {
             k.c.setTool(AnnotationTool::crop);
             k.c.setAnnotations({hollow});
         },
         Point(120, 40), CanvasCursor::openHand},
        {"the crop tool in a hollow box",
         [hollow](Canvas& k) {
             k.c.setTool(AnnotationTool::crop);
             k.c.setAnnotations({hollow});
         },
         Point(150, 40), CanvasCursor::crosshair},
        {"the crop tool over a filled box",
         [filled](Canvas& k) {
             k.c.setTool(AnnotationTool::crop);
             k.c.setAnnotations({filled});
         },
         Point(150, 40), CanvasCursor::openHand},
        {"the text tool", [](Canvas& k) { k.c.setTool(AnnotationTool::text); }, Point(10, 10), CanvasCursor::iBeam},
        {"the select tool", [](Canvas& k) { k.c.setTool(AnnotationTool::select); }, Point(10, 10), CanvasCursor::arrow},
        {"a drawing tool", [](Canvas& k) { k.c.setTool(AnnotationTool::pen); }, Point(10, 10), CanvasCursor::crosshair},
    };
    for (const CursorCase& t : cases) {
        SCOPED_TRACE(t.name);
        // A fresh canvas for each case, so that held keys, tools and marks do not carry over to
        // the next.
        Canvas k;
        t.setup(k);
        // Asking for the cursor and moving the pointer there must agree, so both are checked
        // against the same expectation.
        EXPECT_EQ(k.c.cursorAt(k.v(t.at.x, t.at.y), {}), t.cursor);
        EXPECT_EQ(k.c.mouseMoved(k.v(t.at.x, t.at.y), {}), t.cursor);
    }
}

TEST(CanvasHover, ColourTextIsInTheRememberedFormatAndReadsTheNearestEdgePixel) {
    Canvas k;
    EXPECT_FALSE(k.c.colorTextUnderPointer());
    k.c.mouseMoved(k.v(10.5, 20.5), {});
    // Column 10 is 0A, row 20 is 14 and 77 is 4D in hexadecimal.
    EXPECT_EQ(k.c.colorTextUnderPointer(), QStringLiteral("#0A144D"));
    // The format is looked up when the text is asked for, so the change shows without another
    // pointer move.
    k.c.memory().setColorFormat(ColorFormat::rgb);
    EXPECT_EQ(k.c.colorTextUnderPointer(), QStringLiteral("rgb(10, 20, 77)"));
    // Left of the picture: held to the visible area, the first column.
    k.c.mouseMoved(k.v(-40, 20.5), {});
    // The x of -40 is held to column 0 while row 20 is kept. The hover report gives no colour
    // beside the picture, but this text still does.
    EXPECT_EQ(k.c.colorTextUnderPointer(), QStringLiteral("rgb(0, 20, 77)"));
    // Past the top: the top row.
    k.c.mouseMoved(k.v(10.5, 400), {});
    // The rows run from 0 to 99, so y = 400 is held to 99.
    EXPECT_EQ(k.c.colorTextUnderPointer(), QStringLiteral("rgb(10, 99, 77)"));
}

} // namespace
} // namespace tw::test
