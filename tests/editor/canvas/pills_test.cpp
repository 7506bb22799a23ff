// The canvas's small services for gestures: where a text pill goes, what
// the region readout says, which grip a press takes, and the live ruler.
#include "canvas_fixtures.h"

#include "editor/canvas/canvas_pills.h"

#include <QPainter>
#include <QUndoStack>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

TEST(CanvasPills, APillStaysEightPointsInsideTheSidesAndTheTop) {
    const Size view(500, 300), text(100, 14);
    struct Case {
        const char* name;
        Point near;
        bool centered;
        Rect frame;
    };
    for (const Case& t : {Case{"centred in the open", {200, 100}, true, Rect(142, 90, 116, 20)},
                          Case{"at the right edge", {480, 100}, true, Rect(376, 90, 116, 20)},
                          Case{"at the left edge, not centred", {0, 100}, false, Rect(8, 90, 116, 20)},
                          Case{"at the top", {200, 295}, false, Rect(192, 272, 116, 20)},
                          Case{"below the bottom stays there", {200, 0}, false, Rect(192, -10, 116, 20)}}) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(CanvasPills::frame(text, t.near, t.centered, view), t.frame);
    }
}

TEST(CanvasPills, TheContrastIsFlooredAndGradedFromTheUnroundedRatio) {
    struct Case {
        double ratio;
        const char* text;
    };
    for (const Case& t : {Case{4.546, "Contrast 4.54:1 AA"}, Case{4.499, "Contrast 4.49:1 AA large"},
                          Case{7, "Contrast 7.00:1 AAA"}, Case{6.999, "Contrast 6.99:1 AA"},
                          Case{3, "Contrast 3.00:1 AA large"}, Case{2.999, "Contrast 2.99:1 Fail"},
                          Case{21, "Contrast 21.00:1 AAA"}})
        EXPECT_EQ(CanvasPills::contrastText(t.ratio), QString::fromUtf8(t.text)) << t.ratio;
}

TEST(CanvasPills, TheRegionReadoutAddsContrastOnlyForSmallRegionsOutsideAGesture) {
    // Black lines on white.
    QImage img(400, 400, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    for (int y = 20; y < 380; y += 20) p.fillRect(QRect(20, y, 300, 6), Qt::black);
    p.end();
    const std::optional<PixelGrid> grid = PixelGrid::make(img);
    int asked = 0;
    auto source = [&]() -> const PixelGrid* {
        ++asked;
        return &*grid;
    };
    const QString x = QStringLiteral(" \u00d7 ");
    EXPECT_EQ(CanvasPills::regionReadout(Rect(10, 10, 200, 150), false, source),
              QStringLiteral("200") + x + QStringLiteral("150   Contrast 21.00:1 AAA"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(CanvasPills::regionReadout(Rect(10, 10, 200, 170), false, source), QStringLiteral("200") + x + QStringLiteral("170"));
    EXPECT_EQ(CanvasPills::regionReadout(Rect(10, 10, 200, 150), true, source), QStringLiteral("200") + x + QStringLiteral("150"));
    EXPECT_EQ(asked, 1) << "the grid is not built for big regions or during a gesture";
    EXPECT_EQ(CanvasPills::regionReadout(Rect(330, 10, 50, 50), false, source), QStringLiteral("50") + x + QStringLiteral("50"))
        << "one colour: no pair";
    EXPECT_EQ(CanvasPills::regionReadout(Rect(10, 10, 640.4, -479.5), false, nullptr),
              QStringLiteral("640") + x + QStringLiteral("480"));
}

TEST(CanvasGrips, APressTakesAGripWithinNinePointsAtAnyZoomTheLaterOneFirst) {
    for (double zoom : {1.0, 4.0}) {
        SCOPED_TRACE(zoom);
        ScriptedCanvas k(placePicture(100, 100), zoom);
        const Annotation a = box(AnnotationTool::rect, Rect(10, 10, 40, 30), 1);
        k.c.setAnnotations({a});
        k.c.previewSetSelected(a.id);
        // 9 points right of grip 3 (50, 25) still takes it; the grip goes
        // where the pointer goes.
        k.c.press(k.v(50, 25) + Point(9, 0));
        k.c.drag(k.v(60, 25));
        k.c.release(k.v(60, 25));
        EXPECT_NEAR(k.c.annotations()[0].rect->maxX(), 60, 1e-9);
        EXPECT_EQ(k.lastStep(), QStringLiteral("resize"));
        // 9.5 points away it is a press beside the mark: nothing to resize.
        const int steps = k.undo().count();
        k.c.press(k.v(60, 25) + Point(9.5, 0));
        k.c.release(k.v(60, 25) + Point(30, 0));
        EXPECT_EQ(k.undo().count(), steps);
    }
    // Grips 4 (30, 30) and 5 (20, 30) both lie within reach of (25, 33):
    // the later one, the top edge, is taken.
    ScriptedCanvas k(placePicture(100, 100));
    const Annotation small = box(AnnotationTool::rect, Rect(10, 10, 20, 20), 1);
    k.c.setAnnotations({small});
    k.c.previewSetSelected(small.id);
    k.drag(Point(25, 33), Point(40, 50));
    EXPECT_EQ(*k.c.annotations()[0].rect, Rect(10, 10, 20, 40));
}

TEST(CanvasRuler, TheLiveRulerDrawsItsGuidesAlongTheRunUnderThePointer) {
    // White with a grey 40 x 20 block at (20, 30).
    ScriptedCanvas k(whiteWithBlock(100, 100, Rect(20, 30, 40, 20), QColor(128, 128, 128)), 4);
    k.c.setTool(AnnotationTool::measure);
    k.c.mouseMoved(k.v(30.5, 40.5), {});
    auto red = [](const QColor& c) { return c.red() > 200 && c.green() < 120 && c.blue() < 120; };
    // The horizontal guide lies along y = 41 from x = 20 to 60, the
    // vertical one along x = 30 from y = 30 to 50.
    const double above = 0.05;  // a hair above the line, inside its device row
    QImage shot = render(k.c, k.host.size, 2);
    EXPECT_TRUE(red(deviceAt(shot, k.v(40, 41) + Point(0, above), 500)));
    EXPECT_FALSE(red(deviceAt(shot, k.v(70, 41) + Point(0, above), 500))) << "past the run";
    EXPECT_TRUE(red(deviceAt(shot, k.v(30, 45) + Point(above, 0), 500)));
    k.c.keyDown(typed(u'd', Modifiers::option));  // the horizontal guide
    shot = render(k.c, k.host.size, 2);
    ASSERT_TRUE(shot.save(shotPath(QStringLiteral("ruler-horizontal.png"))));
    EXPECT_TRUE(red(deviceAt(shot, k.v(40, 41) + Point(0, above), 500)));
    EXPECT_FALSE(red(deviceAt(shot, k.v(30, 45) + Point(above, 0), 500))) << "the vertical guide is off";
}

} // namespace
} // namespace tw::test
