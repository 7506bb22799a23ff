// What a redraw of the canvas puts on the screen: marks drawn by the
// compositor's own drawing, the ground, the picture's sampling at high
// zoom, held outputs while a fresh one is made, and the region dimming.
#include "canvas_fixtures.h"

#include "editor/compositor/editor_compositor.h"
#include "media/raster.h"
#include "support/hold_watch.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <utility>

namespace tw::test {
namespace {

bool isGreen(const QColor& c) { return c.green() > 150 && c.red() < 100 && c.blue() < 100; }

std::vector<Annotation> sampleMarks() {
    Annotation step = mark(AnnotationTool::step, 7);
    step.points = {Point(130, 30)};
    step.text = QStringLiteral("3");
    Annotation text = box(AnnotationTool::text, Rect(10, 60, 90, 30), 8);
    text.text = QStringLiteral("Hello");
    text.fontSize = 20;
    Annotation pen = mark(AnnotationTool::pen, 9);
    pen.points = {Point(20, 10), Point(40, 30), Point(60, 15), Point(90, 40)};
    return {box(AnnotationTool::blur, Rect(100, 50, 50, 40), 1), arrow(Point(10, 10), Point(120, 80), 2),
            box(AnnotationTool::rect, Rect(30, 20, 60, 40), 3), box(AnnotationTool::ellipse, Rect(70, 5, 50, 30), 4),
            step, text, pen};
}

// The canvas at one view point per pixel shows exactly what the flatten
// makes: the same drawing, not a second one.
TEST(CanvasDrawing, PlainModeShowsTheFlattensPixels) {
    FakeHost host;
    host.size = Size(160, 100);
    CanvasController c;
    c.setHost(&host);
    c.setBaseImage(desk(160, 100));
    c.setAnnotations(sampleMarks());
    c.setZoomScale(1);
    const QImage shot = render(c, host.size, 1);
    const Difference d = compare(shot, EditorCompositor::flatten(c.baseImage(), c.annotations()), 3);
    ASSERT_TRUE(d.sameSize);
    EXPECT_LT(d.share, 0.002) << "largest difference " << d.largest;
}

TEST(CanvasDrawing, GroundFollowsTheLookAndCanBeLeftOut) {
    FakeHost host;
    CanvasController c;
    c.setHost(&host);
    const QImage light = render(c, host.size, 1, false);
    EXPECT_EQ(light.pixelColor(3, 3).rgb(), CanvasController::canvasGround(false).rgb());
    EXPECT_EQ(render(c, host.size, 1, true).pixelColor(3, 3).rgb(), CanvasController::canvasGround(true).rgb());
    EXPECT_EQ(CanvasController::canvasGround(true).rgb(), QColor::fromRgbF(0.09f, 0.09f, 0.10f).rgb());
    c.setDrawsGround(false);
    const QImage none = render(c, host.size, 2);
    EXPECT_EQ(none.pixelColor(3, 3).alpha(), 0);
    EXPECT_EQ(none.pixelColor(500, 500).alpha(), 0);
}

// Zoomed in far (more than two device pixels a picture pixel) the picture
// shows hard pixels; at two or less it is smoothed.
TEST(CanvasDrawing, HighZoomShowsWholePixels) {
    QImage checker(40, 40, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) checker.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    auto greys = [&](double zoom, double dpr) {
        FakeHost host;
        host.size = Size(100, 100);
        host.backing = dpr;
        CanvasController c;
        c.setHost(&host);
        c.setBaseImage(checker);
        c.setZoomScale(zoom);
        const QImage shot = render(c, host.size, dpr);
        const Rect R = c.fittedImageRect()->intersection(Rect(0, 0, 100, 100));
        int between = 0;
        for (int y = int((100 - R.maxY()) * dpr) + 4; y < int((100 - R.minY()) * dpr) - 4; ++y)
            for (int x = int(R.minX() * dpr) + 4; x < int(R.maxX() * dpr) - 4; ++x) {
                const int v = qRed(shot.pixel(x, y));
                if (v > 8 && v < 247) ++between;
            }
        return between;
    };
    EXPECT_EQ(greys(3, 1), 0);
    EXPECT_EQ(greys(1.5, 2), 0);
    EXPECT_GT(greys(1.25, 1), 100);
    EXPECT_GT(greys(2, 1), 100);
}

TEST(CanvasDrawing, RegionSelectionDimsOnlyTheVisiblePicture) {
    FakeHost host;
    host.size = Size(300, 200);
    CanvasController c;
    c.setHost(&host);
    c.setBaseImage(QImage(desk(160, 100)));
    c.setZoomScale(1);
    c.setTool(AnnotationTool::crop);
    c.setRegionSelection(Rect(20, 20, 60, 40));
    const QImage shot = render(c, host.size, 1);
    const QColor picture = c.baseImage().pixelColor(120, 100 - 1 - 80);  // y-up (120, 80)
    const QColor dimmed = deviceAt(shot, c.toViewPoint(Point(120.5, 80.5)), 200);
    EXPECT_LT(dimmed.red(), picture.red() * 0.6);
    const QColor inside = deviceAt(shot, c.toViewPoint(Point(50.5, 40.5)), 200);
    EXPECT_EQ(inside, c.baseImage().pixelColor(50, 100 - 1 - 40));
    EXPECT_EQ(deviceAt(shot, Point(5, 5), 200).rgb(), CanvasController::canvasGround(false).rgb());
}

struct FramedCanvas {
    FakeHost host;
    CanvasController c;
    HeldJobs jobs{c};
    FramedCanvas() {
        host.size = Size(400, 300);
        c.setHost(&host);
        c.setBaseImage(desk(160, 100));
        Backdrop b;
        b.enabled = true;
        b.shadow = false;
        b.style = BackdropStyle::black;
        c.setBackdrop(b);
    }
    // The first framed redraw, then its output made in the background and shown.
    QImage firstRender() {
        render(c, host.size, 1);
        jobs.finishOne();
        return render(c, host.size, 1);
    }
};

// A held output made for another output size keeps its own proportions,
// centred, instead of being stretched over the new output.
TEST(CanvasDrawing, AHeldOutputOfAnotherSizeIsCentredNotStretched) {
    FramedCanvas k;
    k.firstRender();
    ASSERT_TRUE(k.c.lastFlatten());
    StampSpec caption;
    caption.text = QStringLiteral("Caption");
    caption.position = StampPosition::CaptionBelow;
    k.c.setStamp(caption);
    const QImage shot = render(k.c, k.host.size, 1);
    EXPECT_EQ(k.jobs.started(), 2u) << "a settle makes the new output meanwhile";
    const Rect O = *k.c.fittedOutputRect();
    const Size held = k.c.lastFlatten()->pixels;
    ASSERT_LT(held.height, k.c.outputPixelSize().height);
    // Drawn at the current points per output pixel, centred on the output.
    const double per = O.width() / k.c.outputPixelSize().width;
    const Rect shown(O.midX() - held.width * per / 2, O.midY() - held.height * per / 2, held.width * per,
                     held.height * per);
    ASSERT_GT(O.maxY() - shown.maxY(), 3);
    // Inside the output rectangle but above the centred held picture: ground.
    EXPECT_EQ(deviceAt(shot, Point(O.midX(), (O.maxY() + shown.maxY()) / 2), 300).rgb(),
              CanvasController::canvasGround(false).rgb());
    // Just inside the held picture: its black backdrop.
    EXPECT_LT(deviceAt(shot, Point(shown.minX() + 2, shown.maxY() - 2), 300).red(), 30);
    EXPECT_LT(deviceAt(shot, Point(shown.maxX() - 2, shown.minY() + 2), 300).red(), 30);
}

// Before the rest of the picture comes back flattened, a moving arrow is
// not drawn at its new place: the held output shows it where it was.
TEST(CanvasDrawing, AMoveBeforeItsUnderlayShowsTheHeldOutput) {
    FramedCanvas k;
    Annotation a = arrow(Point(20, 80), Point(140, 80), 1, 6);
    a.strokeColor = {0, 0.8, 0, 1};
    k.c.setAnnotations({a});
    k.firstRender();
    k.c.press(k.c.toViewPoint(Point(60, 80)));
    k.c.drag(k.c.toViewPoint(Point(60, 30)));
    const QImage during = render(k.c, k.host.size, 1);
    EXPECT_TRUE(isGreen(deviceAt(during, k.c.toViewPoint(Point(60, 80.2)), 300)));
    EXPECT_FALSE(isGreen(deviceAt(during, k.c.toViewPoint(Point(60, 30.2)), 300)));

    k.jobs.finishOne();  // the underlay
    ASSERT_TRUE(k.c.gestureUnderlay());
    const QImage after = render(k.c, k.host.size, 1);
    EXPECT_TRUE(isGreen(deviceAt(after, k.c.toViewPoint(Point(60, 30.2)), 300)));
    EXPECT_FALSE(isGreen(deviceAt(after, k.c.toViewPoint(Point(60, 80.2)), 300)));
    k.c.release(k.c.toViewPoint(Point(60, 30)));
}

// The shadow round the picture, laid from a few pieces of its bands, is
// the whole shadow worked out at once, on every pixel of the margin, at
// every pixel density and for pictures long enough to have their bands'
// middles repeated and too short for it.
TEST(CanvasDrawing, ThePictureCastsASoftShadowDownward) {
    const QColor ground = CanvasController::canvasGround(false);
    for (const QSize picture : {QSize(160, 100), QSize(520, 330), QSize(30, 20)})
        for (double dpr : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << picture.width() << " x " << picture.height() << " at " << dpr);
            FakeHost host;
            host.size = Size(picture.width() + 200, picture.height() + 200);
            CanvasController c;
            c.setHost(&host);
            c.setBaseImage(desk(picture.width(), picture.height()));
            c.setZoomScale(1);
            c.setShowsPictureShadow(true);
            const QImage shot = render(c, host.size, dpr);
            const double H = host.size.height;
            const Rect O = *c.fittedOutputRect();
            const QColor below = deviceAt(shot, Point(O.midX(), O.minY() - 8), H);
            const QColor above = deviceAt(shot, Point(O.midX(), O.maxY() + 8), H);
            const QColor far = deviceAt(shot, Point(O.midX(), O.minY() - 48), H);
            // (A picture smaller than the blur casts a fainter shadow.)
            if (picture.height() >= 100) {
                EXPECT_LT(below.red(), ground.red() - 20);
            }
            EXPECT_LT(below.red(), above.red());
            EXPECT_GE(far.red(), ground.red() - 3);
            // The picture itself is untouched.
            EXPECT_EQ(deviceAt(shot, c.toViewPoint(Point(3.5, 3.5)), H).rgb(),
                      c.baseImage().pixel(3, picture.height() - 4));
            // Every device pixel of the margin: the ground under black at
            // the shadow's strength there (34 points of blur, 10 down).
            const QRect out(int(std::lround(O.minX() * dpr)), int(std::lround((H - O.maxY()) * dpr)),
                            int(std::lround(O.width() * dpr)), int(std::lround(O.height() * dpr)));
            const QImage whole =
                raster::rectShadow(out.width(), out.height(),
                                   QRect(-70 * dpr, -80 * dpr, out.width() + 140 * dpr, out.height() + 140 * dpr),
                                   34 * dpr, QColor::fromRgbF(0, 0, 0, 0.28f));
            int largest = 0;
            for (int y = int(out.top() - 60 * dpr); y < int(out.bottom() + 60 * dpr); ++y)
                for (int x = int(out.left() - 60 * dpr); x < int(out.right() + 60 * dpr); ++x) {
                    if (out.adjusted(-1, -1, 1, 1).contains(x, y)) continue;
                    const int a = qAlpha(
                        whole.pixel(x - out.left() + int(70 * dpr), y - out.top() - int(10 * dpr) + int(80 * dpr)));
                    const int want = int(std::lround(ground.red() * (255 - a) / 255.0));
                    largest = std::max(largest, std::abs(shot.pixelColor(x, y).red() - want));
                }
            EXPECT_LE(largest, 2);
        }
}

// A large picture's shadow is a small one's: the same corners, and along
// each side the same fall-off as across the middle of a small picture's.
TEST(CanvasDrawing, ALargePicturesShadowIsASmallOnesStretched) {
    for (double dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        const auto shadowOf = [dpr](Size picture) {
            FakeHost host;
            host.size = Size(picture.width + 300, picture.height + 300);
            CanvasController c;
            c.setHost(&host);
            c.setBaseImage(desk(int(picture.width), int(picture.height)));
            c.setZoomScale(1);
            c.setShowsPictureShadow(true);
            return std::make_pair(render(c, host.size, dpr), *c.fittedOutputRect());
        };
        const auto [small, s] = shadowOf(Size(180, 150));
        const auto [large, l] = shadowOf(Size(1500, 900));
        const auto red = [dpr](const std::pair<QImage, Rect>& shot, double x, double y) {
            return deviceAt(shot.first, Point(x, y), shot.first.height() / dpr).red();
        };
        int worst = 0;
        for (double out = 0.5; out < 90; out += 3) {
            for (double along = 0.5; along < 90; along += 7) {
                // Each corner, from either side of it.
                for (const auto& [sx, sy, lx, ly] :
                     {std::array{s.minX() - out, s.minY() + along, l.minX() - out, l.minY() + along},
                      std::array{s.maxX() + out, s.maxY() - along, l.maxX() + out, l.maxY() - along},
                      std::array{s.minX() + along, s.minY() - out, l.minX() + along, l.minY() - out},
                      std::array{s.maxX() - along, s.maxY() + out, l.maxX() - along, l.maxY() + out}})
                    worst = std::max(worst, std::abs(red({small, s}, sx, sy) - red({large, l}, lx, ly)));
            }
            // Along the sides, far from the corners.
            for (double along : {0.3, 0.5, 0.7}) {
                worst = std::max(worst, std::abs(red({small, s}, s.midX(), s.minY() - out) -
                                                 red({large, l}, l.minX() + along * l.width(), l.minY() - out)));
                worst = std::max(worst, std::abs(red({small, s}, s.maxX() + out, s.midY()) -
                                                 red({large, l}, l.maxX() + out, l.minY() + along * l.height())));
            }
        }
        EXPECT_LE(worst, 1);
        // And it is there: darker just below the picture than far from it.
        EXPECT_LT(red({large, l}, l.midX(), l.minY() - 8), red({large, l}, l.midX(), l.minY() - 80) - 20);
    }
}

// The first paint of a picture shown huge (zoomed far in: its output is
// 9000 x 6000 points) makes a shadow no larger than a small picture's: it
// holds the GUI thread no longer.
TEST(CanvasDrawing, AHugeOutputsShadowDoesNotHoldTheGuiThread) {
    FakeHost host;
    host.size = Size(300, 200);
    CanvasController c;
    c.setHost(&host);
    c.setBaseImage(desk(300, 200));
    c.setZoomScale(30);
    c.setShowsPictureShadow(true);
    drainPostedEvents();  // the setting up ends before the watch begins
    HoldWatch watch;
    QImage shot;
    ASSERT_TRUE(runAsEvent([&] { shot = render(c, host.size, 1); }));
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
    EXPECT_FALSE(shot.isNull());
}

// The first redraw of a 14000 x 10000 picture opened with its frame and
// its shadow on, the framed drawing not yet made: the placeholder with the
// picture on it, drawn without holding the GUI thread and with nothing made
// from the whole picture here.
TEST(CanvasDrawing, AHugeFramedPicturesFirstRedrawDoesNotHoldTheGuiThread) {
    FakeHost host;
    host.size = Size(1280, 760);
    CanvasController c;
    c.setHost(&host);
    HeldJobs jobs(c);
    {
        QImage picture(14000, 10000, QImage::Format_RGB32);
        ASSERT_FALSE(picture.isNull());
        picture.fill(QColor(200, 40, 160));
        c.setBaseImage(picture);
    }
    Backdrop b;
    b.enabled = true;
    c.setBackdrop(b);
    c.setShowsPictureShadow(true);
    ASSERT_TRUE(c.isFramed());
    drainPostedEvents();  // the setting up ends before the watch begins
    HoldWatch watch;
    QImage shot;
    ASSERT_TRUE(runAsEvent([&] { shot = render(c, host.size, 1); }));
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
    EXPECT_EQ(c.mainThreadFlattens(), 0);
    EXPECT_TRUE(c.settleInFlight());
    EXPECT_EQ(deviceAt(shot, c.toViewPoint(Point(7000, 5000)), host.size.height).rgb(), qRgb(200, 40, 160));
}

TEST(CanvasDrawing, SlowestRedrawIsRecorded) {
    FakeHost host;
    CanvasController c;
    c.setHost(&host);
    c.setBaseImage(desk(160, 100));
    render(c, host.size, 1);
    EXPECT_GT(c.longestDrawMs(), 0);
    c.resetCheckTimes();
    EXPECT_EQ(c.longestDrawMs(), 0);
}

} // namespace
} // namespace tw::test
