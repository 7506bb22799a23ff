// The canvas's layout: fitting, the output and picture rectangles, the
// mapping of view points to picture pixels and back (checked against the
// pixels a paint puts on the device), zooming, panning and the region bar.
#include "canvas_fixtures.h"

#include <cmath>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

// One controller wired to a fake host whose view is 500 by 500 unless a test changes it. The host
// is declared before the controller, so it is destroyed after it and the pointer given to setHost
// stays good for the controller's whole life.
struct Canvas {
    FakeHost host;
    CanvasController c;
    Canvas() { c.setHost(&host); }
};

TEST(CanvasLayout, FitsASmallPictureWithInsetAndCapAndPinsItsPan) {
    Canvas k;
    k.c.setBaseImage(placePicture(200, 100));
    k.c.setCanvasInset(28);
    k.c.setFitCap(0.5);
    EXPECT_DOUBLE_EQ(k.c.fitScale(), 0.5);
    ASSERT_TRUE(k.c.fittedOutputRect());
    EXPECT_EQ(*k.c.fittedOutputRect(), Rect(200, 225, 100, 50));
    EXPECT_EQ(*k.c.fittedImageRect(), Rect(200, 225, 100, 50));
    // No slack: an output smaller than the view stays centred.
    k.c.setPan(Point(40, -30));
    k.c.clampPan();
    EXPECT_EQ(k.c.pan(), Point(0, 0));
}

// Callers must be ready for empty rectangles while the scale still reads 1, which keeps divisions
// by it harmless. A view only 2 points wide counts as no room, even with a picture set.
TEST(CanvasLayout, WithoutAPictureOrRoomNothingIsPlaced) {
    Canvas k;
    EXPECT_FALSE(k.c.visibleImageBounds());
    EXPECT_FALSE(k.c.fittedOutputRect());
    EXPECT_EQ(k.c.outputPixelSize(), Size(0, 0));
    EXPECT_DOUBLE_EQ(k.c.fitScale(), 1);
    EXPECT_EQ(k.c.toImagePoint(Point(100, 100), true), Point(0, 0));
    k.c.setBaseImage(placePicture(40, 30));
    k.host.size = Size(2, 300);
    EXPECT_FALSE(k.c.fittedOutputRect());
    EXPECT_DOUBLE_EQ(k.c.fitScale(), 1);
}

// The percentage is zoom times point scale: 0.5 * 2 reads as 100. Actual pixels is therefore 1 / 2
// = 0.5 here, but at a point scale of 0.5 it gives 1 and not 2, so it does not enlarge past one
// point per pixel.
TEST(CanvasLayout, ZoomPercentAndActualPixelsFollowThePointScale) {
    Canvas k;
    k.c.setBaseImage(placePicture(200, 100));
    k.c.setPointScale(2);
    k.c.setZoomScale(0.5);
    EXPECT_EQ(k.c.zoomPercent(), 100);
    // Going back to fit first means the 0.5 read below has to come from actualPixels, not from the
    // zoom set above.
    k.c.fit();
    k.c.actualPixels();
    EXPECT_DOUBLE_EQ(*k.c.zoomScale(), 0.5);
    k.c.setPointScale(0.5);
    k.c.actualPixels();
    EXPECT_DOUBLE_EQ(*k.c.zoomScale(), 1);
}

TEST(CanvasLayout, ZoomIsHeldWithinItsLimitsAndIgnoredWhileFitIsHeld) {
    Canvas k;
    k.c.setBaseImage(placePicture(200, 100));
    k.c.setZoom(100);
    EXPECT_DOUBLE_EQ(*k.c.zoomScale(), 32);
    k.c.setZoom(0.001);
    EXPECT_DOUBLE_EQ(*k.c.zoomScale(), 0.02);
    // An empty zoomScale means the canvas is at fit. The earlier zoom has to be dropped before fit
    // is held, or the last check could not tell an ignored zoom from a kept one.
    k.c.fit();
    k.c.setHoldsFit(true);
    k.c.setZoom(3);
    k.c.zoomToImageRect(Rect(0, 0, 10, 10));
    EXPECT_FALSE(k.c.zoomScale());
}

TEST(CanvasLayout, ZoomKeepsThePictureCornerUnderTheAnchor) {
    Canvas k;
    k.c.setBaseImage(placePicture(200, 150));
    k.host.size = Size(400, 300);
    // Read before the zoom, because the fitted rectangle changes with it. At zoom 4 the picture is
    // 800 by 600 in a 400 by 300 view, so the corner stays put only if the pan makes up for the
    // growth.
    const Rect R = *k.c.fittedImageRect();
    const Point corner(R.maxX(), R.maxY());
    k.c.setZoom(4, corner);
    const Rect after = *k.c.fittedImageRect();
    EXPECT_NEAR(after.maxX(), corner.x, 1e-9);
    EXPECT_NEAR(after.maxY(), corner.y, 1e-9);
    // The picture point under the anchor is the same before and after.
    EXPECT_NEAR(k.c.toImagePoint(corner, false).x, 200, 1e-9);
    EXPECT_NEAR(k.c.toImagePoint(corner, false).y, 150, 1e-9);
}

TEST(CanvasLayout, WheelZoomsAroundThePointerAndMeasureWheelStepsTheTolerance) {
    Canvas k;
    k.c.setBaseImage(placePicture(200, 100));
    const double fit = k.c.fitScale();
    const Point at(300, 260);
    const Point before = k.c.toImagePoint(at, false);
    // The third argument tells a wheel (false, zooms) from a trackpad (true, pans). A lift of 120
    // multiplies the zoom by 1.1, and the opposite one divides by it, so the pair ends at the fit
    // scale again.
    k.c.scrollWheel(0, 120, false, at);
    EXPECT_NEAR(*k.c.zoomScale(), fit * 1.1, 1e-9);
    EXPECT_NEAR(k.c.toImagePoint(at, false).x, before.x, 1e-6);
    k.c.scrollWheel(0, -120, false, at);
    EXPECT_NEAR(*k.c.zoomScale(), fit, 1e-9);

    k.c.setTool(AnnotationTool::measure);
    const double zoom = *k.c.zoomScale();
    // With the measure tool the wheel changes the tolerance and leaves the zoom alone. Fifty steps
    // are more than the range needs, so the value runs into its upper limit of 80. One step down
    // then gives 78, and fifty more stop at 0.
    for (int i = 0; i < 50; ++i) k.c.scrollWheel(0, 1, false, at);
    EXPECT_EQ(k.c.measureTolerance(), 80);
    k.c.scrollWheel(0, 0, false, at);  // no lift counts as down
    EXPECT_EQ(k.c.measureTolerance(), 78);
    for (int i = 0; i < 50; ++i) k.c.scrollWheel(0, -1, false, at);
    EXPECT_EQ(k.c.measureTolerance(), 0);
    EXPECT_DOUBLE_EQ(*k.c.zoomScale(), zoom);
}

TEST(CanvasLayout, TrackpadScrollPansOnlyWhenZoomedAndWithinTheSlack) {
    Canvas k;
    k.c.setBaseImage(placePicture(200, 100));
    // At fit a trackpad scroll must neither move the picture nor turn fit into an explicit zoom.
    k.c.scrollWheel(10, 10, true, Point(250, 250));
    EXPECT_EQ(k.c.pan(), Point(0, 0));
    EXPECT_FALSE(k.c.zoomScale());
    k.c.setZoom(5);  // output 1000 x 500 in a 500 x 500 view
    const Point start = k.c.pan();
    k.c.scrollWheel(10, 20, true, Point(250, 250));
    EXPECT_NEAR(k.c.pan().x, start.x + 10, 1e-9);
    EXPECT_NEAR(k.c.pan().y, 0, 1e-9);  // no vertical slack: the output fits
    k.c.scrollWheel(1e6, 0, true, Point(250, 250));
    EXPECT_NEAR(k.c.pan().x, 250, 1e-9);  // (1000 - 500) / 2
}

TEST(CanvasLayout, RightButtonDragPans) {
    Canvas k;
    k.c.setBaseImage(placePicture(200, 100));
    k.c.setZoom(5);
    k.c.rightMouseDown(Point(100, 100));
    k.c.rightMouseDragged(Point(130, 100));
    EXPECT_NEAR(k.c.pan().x, 30, 1e-9);
    // Releasing the button ends the pan. If the drag were still followed, the move to x = 200
    // would bring the pan to 100 instead of leaving it at 30.
    k.c.rightMouseUp();
    k.c.rightMouseDragged(Point(200, 100));
    EXPECT_NEAR(k.c.pan().x, 30, 1e-9);
}

TEST(CanvasLayout, MarksStickingOutGrowTheVisibleAreaAndShiftThePicture) {
    Canvas k;
    k.c.setBaseImage(placePicture(200, 100));
    // The rectangle starts 50 pixels left of the picture, so the visible area begins at a negative
    // x. The output grows to that area's width, and the picture sits -V.minX pixels, times the
    // scale, in from the output's left edge.
    k.c.setAnnotations({box(AnnotationTool::rect, Rect(-50, 20, 80, 40), 1, 2)});
    const Rect V = *k.c.visibleImageBounds();
    EXPECT_LT(V.minX(), -49);
    const double s = k.c.scale();
    EXPECT_NEAR(k.c.fittedImageRect()->minX() - k.c.fittedOutputRect()->minX(), -V.minX() * s, 1e-9);
    EXPECT_NEAR(k.c.outputPixelSize().width, V.width(), 1e-9);
}

TEST(CanvasLayout, ACaptionBelowRaisesThePictureByItsBand) {
    Canvas k;
    k.c.setBaseImage(placePicture(200, 100));
    StampSpec stamp;
    stamp.text = QStringLiteral("caption");
    stamp.position = StampPosition::CaptionBelow;
    k.c.setStamp(stamp);
    // The bands are in picture pixels: they add to the output's height as they are, and need the
    // scale to become view points. View y grows upwards, so a band below shows as a gap between
    // the two lower edges.
    const StampRows bands = k.c.stampInsets();
    ASSERT_GT(bands.bottom, 0);
    EXPECT_EQ(bands.top, 0);
    EXPECT_DOUBLE_EQ(k.c.outputPixelSize().height, 100 + bands.bottom);
    const double s = k.c.scale();
    EXPECT_NEAR(k.c.fittedImageRect()->minY() - k.c.fittedOutputRect()->minY(), bands.bottom * s, 1e-9);
}

TEST(CanvasLayout, ABackdropAddsItsMarginsToTheOutput) {
    Canvas k;
    k.c.setBaseImage(placePicture(200, 100));
    Backdrop b;
    b.enabled = true;
    k.c.setBackdrop(b);
    // The inset is for one side, so the output grows by twice its width and height while the
    // picture moves in by it once.
    const Size g = k.c.groundInsets();
    EXPECT_GT(g.width, 0);
    EXPECT_EQ(k.c.outputPixelSize(), Size(200 + 2 * g.width, 100 + 2 * g.height));
    const double s = k.c.scale();
    EXPECT_NEAR(k.c.fittedImageRect()->minX() - k.c.fittedOutputRect()->minX(), g.width * s, 1e-9);
}

// View point -> picture pixel -> view point, at zooms and pans, and the
// same mapping read back from the device pixels of a paint at several
// device pixel ratios.
TEST(CanvasLayout, ViewAndPictureRoundTripAtZoomsAndDevicePixelRatios) {
    // Each pixel carries its own place: red holds the column and green the row counted from the
    // bottom. Both sizes stay under 256, so each fits a colour channel and a paint can be checked
    // by reading colours back.
    const QImage picture = placePicture(120, 90);
    for (double dpr : {1.0, 1.5, 2.0}) {
        for (double zoom : {0.0, 0.75, 3.0, 7.5}) {  // 0: fit
            SCOPED_TRACE(testing::Message() << "dpr " << dpr << " zoom " << zoom);
            Canvas k;
            k.host.size = Size(420, 310);
            k.host.backing = dpr;
            k.c.setBaseImage(picture);
            k.c.setPointScale(dpr);
            if (zoom > 0) k.c.setZoom(zoom, Point(200, 150));
            // At 7.5 the picture is 900 by 675 in a 420 by 310 view, which leaves a slack of 240
            // and 182.5 each way. At 3 it is 360 by 270, smaller than the view, and has none to
            // pan in.
            if (zoom > 4) k.c.setPan(Point(-37.25, 18.5));  // within the slack of a zoomed picture
            for (Point p : {Point(0, 0), Point(0.5, 0.5), Point(61.25, 33.75), Point(119.5, 89.5)}) {
                const Point v = k.c.toViewPoint(p);
                const Point back = k.c.toImagePoint(v, false);
                EXPECT_NEAR(back.x, p.x, 1e-9);
                EXPECT_NEAR(back.y, p.y, 1e-9);
            }
            // A view point off the picture clamps to its edge.
            const Rect R = *k.c.fittedImageRect();
            // The point lies left of and above the picture. As y grows upwards, it clamps to x = 0
            // and to y = 90, the full height.
            EXPECT_DOUBLE_EQ(k.c.toImagePoint(Point(R.minX() - 40, R.maxY() + 40), true).x, 0);
            EXPECT_DOUBLE_EQ(k.c.toImagePoint(Point(R.minX() - 40, R.maxY() + 40), true).y, 90);

            // Where the scale shows each pixel as a block of whole device
            // pixels, the centre of picture pixel (i, j) shows that pixel.
            if (k.c.scale() * dpr <= 2) continue;
            const QImage shot = render(k.c, k.host.size, dpr);
            int checked = 0;
            for (int i = 0; i < 120; i += 7) {
                for (int j = 0; j < 90; j += 5) {
                    const Point v = k.c.toViewPoint(Point(i + 0.5, j + 0.5));
                    // A zoomed picture reaches past the view, so many sampled pixels have no
                    // device pixel to read. Those within a point of the edge are left out too.
                    if (v.x < 1 || v.y < 1 || v.x > k.host.size.width - 1 || v.y > k.host.size.height - 1) continue;
                    const QColor c = deviceAt(shot, v, k.host.size.height);
                    ASSERT_EQ(c.red(), i) << "pixel " << i << "," << j;
                    ASSERT_EQ(c.green(), j) << "pixel " << i << "," << j;
                    ++checked;
                }
            }
            // Keeps the loop from passing with nearly every sample skipped.
            EXPECT_GT(checked, 20);
        }
    }
}

TEST(CanvasLayout, DrawingPointClampsForRegionToolsAndUnderACrop) {
    Canvas k;
    k.c.setBaseImage(placePicture(200, 100));
    const Rect R = *k.c.fittedImageRect();
    // An ordinary tool may draw past the picture, so this maps beyond x = 200, while blur is held
    // at the edge. Once a crop mark exists, the arrow is held to the crop instead, whose left edge
    // is 10.
    const Point outside(R.maxX() + 30, R.midY());
    EXPECT_GT(k.c.drawingPoint(outside).x, 200);
    k.c.setTool(AnnotationTool::blur);
    EXPECT_DOUBLE_EQ(k.c.drawingPoint(outside).x, 200);
    k.c.setTool(AnnotationTool::arrow);
    k.c.setAnnotations({box(AnnotationTool::crop, Rect(10, 10, 100, 60), 9)});
    EXPECT_DOUBLE_EQ(k.c.drawingPoint(Point(0, 0)).x, 10);
}

TEST(CanvasLayout, ZoomToARectangleFillsMostOfTheView) {
    Canvas k;
    k.c.setBaseImage(placePicture(200, 100));
    k.c.zoomToImageRect(Rect(50, 20, 40, 20));
    // The tighter side decides: 500 / 20 = 25 and 500 / 40 = 12.5, so the zoom is 12.5 * 0.86 =
    // 10.75. The rectangle's centre (70, 30) lands in the middle of the view, and a rectangle
    // without width changes nothing.
    EXPECT_NEAR(*k.c.zoomScale(), std::min(500 / 20.0, 500 / 40.0) * 0.86, 1e-9);
    const Point centre = k.c.toViewPoint(Point(70, 30));
    EXPECT_NEAR(centre.x, 250, 1e-6);
    EXPECT_NEAR(centre.y, 250, 1e-6);
    const double z = *k.c.zoomScale();
    k.c.zoomToImageRect(Rect(0, 0, 0, 10));
    EXPECT_DOUBLE_EQ(*k.c.zoomScale(), z);
}

// The region bar sits 12 points under the region, moves above it when
// there is no room, inside it when neither fits, and never nearer than 8
// points to an edge.
TEST(CanvasLayout, RegionBarPlacement) {
    // The bar is centred on the region: one from x = 100 to 300 has its centre at 200, so a bar
    // 300 wide starts at 50. Near the left edge the centre 20 would give -130, held at 8; near the
    // right, 330 is held at 500 - 8 - 300 = 192.
    struct Case {
        const char* name;
        Rect region;  // picture pixels = view points at scale 1 in a 500 x 500 view
        Rect bar;     // expected frame
    };
    // Picture 500 x 500 at scale 1 fills the view exactly.
    const Case cases[] = {
        {"under", Rect(100, 200, 200, 100), Rect(50, 200 - 34 - 12, 300, 34)},
        {"above when the bottom is near", Rect(100, 20, 200, 100), Rect(50, 120 + 12 + 22, 300, 34)},
        {"inside when the region fills the height", Rect(100, 0, 200, 500), Rect(50, 12, 300, 34)},
        {"kept 8 from the left", Rect(0, 200, 40, 100), Rect(8, 154, 300, 34)},
        {"kept 8 from the right", Rect(460, 200, 40, 100), Rect(192, 154, 300, 34)},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Canvas k;
        k.c.setBaseImage(placePicture(500, 500));
        k.c.setZoomScale(1);
        // The tool comes before the region, since a region set under another tool places no bar.
        k.c.setTool(AnnotationTool::crop);
        k.c.setRegionSelection(t.region);
        ASSERT_TRUE(k.host.placed);
        EXPECT_EQ(*k.host.placed, t.bar);
    }
    Canvas k;
    k.c.setBaseImage(placePicture(500, 500));
    k.c.setRegionSelection(Rect(100, 200, 200, 100));
    EXPECT_FALSE(k.host.placed) << "only the crop tool shows the bar";
    k.c.setTool(AnnotationTool::crop);
    k.c.setRegionSelection(Rect(100, 200, 200, 100));
    EXPECT_TRUE(k.host.placed);
    // Leaving the crop tool must also take down a bar already placed.
    k.c.setTool(AnnotationTool::select);
    EXPECT_FALSE(k.host.placed);
}

TEST(CanvasLayout, OwnerSettersRefreshAndNotify) {
    Canvas k;
    int changes = 0;
    k.c.onStateChange = [&] { ++changes; };
    k.c.setBaseImage(placePicture(50, 50));
    // A new picture does not report a state change; the three setters below bring the count to 3
    // between them.
    EXPECT_EQ(changes, 0);
    k.c.setFitCap(1);
    k.c.setCanvasInset(10);
    Backdrop b;
    b.enabled = true;
    k.c.setBackdrop(b);
    EXPECT_EQ(changes, 3);
    // Code that replaces the marks this way has to ask for the redraw itself.
    const int redraws = k.host.redraws;
    k.c.setAnnotations({mark(AnnotationTool::arrow, 1)});
    EXPECT_EQ(k.host.redraws, redraws) << "replacing marks directly does not redraw by itself";
}

} // namespace
} // namespace tw::test
