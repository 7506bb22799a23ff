// The loupe, its reading and the pixel ruler of a frozen overlay, laid out
// and drawn offscreen over known pictures.
#include "capture/overlay_controller.h"
#include "capture/overlay_probe.h"
#include "capture/overlay_loupe.h"
#include "capture/overlay_ruler.h"
#include "capture/overlay_view.h"
#include "support/test_env.h"
#include "system/defaults.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace tw;

namespace {

// 20 x 20 pixels, each with its own colour: (10x + 5, 10y + 5, 200).
QImage coloured(int w = 20, int h = 20) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(10 * x + 5, 10 * y + 5, 200));
    return img;
}

QImage paintLoupe(const QImage& picture, const Point& pixel, double scale) {
    QImage out(int(200 * scale), int(200 * scale), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(scale);
    out.fill(Qt::transparent);
    QPainter p(&out);
    OverlayLoupe::paint(p, picture, Rect(30, 30, 120, 120), pixel, scale);
    return out;
}

OverlayController::Hooks deskHooks() {
    OverlayController::Hooks h;
    h.usableScreens = [] { return std::vector<OverlayScreen>{}; };
    h.pointer = [] { return Point(50, 50); };
    h.warp = [](const Point&) { return true; };
    h.frontmost = [] { return std::nullopt; };
    h.windowAlive = [](uint32_t) { return true; };
    h.reactivate = [](uint32_t) {};
    h.takeInput = [](QWidget*) { return true; };
    h.releaseInput = [] {};
    h.compositing = [] { return true; };
    h.backdrop = [](const OverlayScreen&) { return std::nullopt; };
    h.mainHeight = [] { return 300.0; };
    return h;
}

struct ViewTest : ::testing::Test {
    void SetUp() override { Defaults::setStandard(Defaults::inMemory()); }
    void TearDown() override { Defaults::setStandard(nullptr); }
};

} // namespace

TEST(OverlayLoupeTest, ReadingTexts) {
    const RGB8 c{51, 102, 153};
    const Point p(10.9, 20.2);
    EXPECT_EQ(OverlayLoupe::readingText(p, c, std::nullopt, LoupeColorFormat::hex, std::nullopt),
              QStringLiteral("10, 20  #336699"));
    EXPECT_EQ(OverlayLoupe::readingText(p, c, std::nullopt, LoupeColorFormat::rgb, std::nullopt),
              QStringLiteral("10, 20  rgb(51, 102, 153)"));
    EXPECT_EQ(OverlayLoupe::readingText(p, RGB8{0, 0, 0}, RGB8{255, 255, 255}, LoupeColorFormat::hex, std::nullopt),
              QStringLiteral("#FFFFFF on #000000  21.00:1 AAA  Lc -108"));
    const QString copied = QStringLiteral("Copied #336699");
    EXPECT_EQ(OverlayLoupe::readingText(p, c, std::nullopt, LoupeColorFormat::hex, copied), copied);
    EXPECT_EQ(OverlayLoupe::readingText(p, c, RGB8{0, 0, 0}, LoupeColorFormat::hex, copied), copied);
}

TEST(OverlayLoupeTest, LoupeAndPillPlacement) {
    const Size view(1440, 900);
    auto l = OverlayLoupe::layout({10, 10}, view, std::nullopt);
    EXPECT_EQ(l.loupe, Rect(30, 30, 120, 120));
    EXPECT_FALSE(l.pill);
    EXPECT_EQ(l.area, Rect(12, 12, 156, 156));

    // A reading 100.2 x 13.5 points: pill 137 x 22, centred under the loupe.
    l = OverlayLoupe::layout({10, 10}, view, Size(100.2, 13.5));
    EXPECT_EQ(*l.pill, Rect(21.5, 158, 137, 22));
    EXPECT_EQ(l.area, Rect(11.5, 12, 157, 178));

    // Near the far corner the loupe flips; the pill keeps 8 points to the
    // bottom edge and the piece is cut to the view.
    l = OverlayLoupe::layout({1430, 890}, view, Size(100.2, 13.5));
    EXPECT_EQ(l.loupe, Rect(1290, 750, 120, 120));
    EXPECT_EQ(*l.pill, Rect(1281.5, 870, 137, 22));
    EXPECT_EQ(l.area, Rect(1271.5, 732, 157, 168));

    // Near the left edge the pill stops 8 points from it.
    l = OverlayLoupe::layout({0, 400}, Size(100, 900), Size(300, 13.5));
    EXPECT_EQ(l.pill->minX(), 8);
}

TEST(OverlayLoupeTest, LoupeAtTheCornerPixelShowsBlackBeyondThePicture) {
    const QImage out = paintLoupe(coloured(), {0, 0}, 1);
    // The centre cell (86..94) is pixel (0, 0), the next one pixel (1, 1).
    EXPECT_EQ(out.pixel(90, 90), qRgb(5, 5, 200));
    EXPECT_EQ(out.pixel(98, 98), qRgb(15, 15, 200));
    EXPECT_EQ(out.pixel(98, 130), qRgb(15, 55, 200));
    // Left of and above pixel (0, 0) there is no picture: black.
    EXPECT_EQ(out.pixel(66, 90), qRgb(0, 0, 0));
    EXPECT_EQ(out.pixel(90, 66), qRgb(0, 0, 0));
    // The centre square's white frame, the white rim, and nothing (but a
    // trace of shadow) outside the circle.
    EXPECT_EQ(out.pixel(86, 90), qRgb(255, 255, 255));
    const QRgb rim = out.pixel(90, 30);
    EXPECT_GT(qRed(rim), 200);
    EXPECT_GT(qBlue(rim), 200);
    EXPECT_LT(qAlpha(out.pixel(31, 31)), 8);
}

TEST(OverlayLoupeTest, GridLinesAreOneDevicePixelWide) {
    for (double scale : {1.0, 2.0}) {
        const QImage out = paintLoupe(coloured(), {10, 10}, scale);
        // Along the middle of a row of cells, across the line at 30 + 8 * 8.
        const int y = int((30 + 8 * 4 + 4) * scale);
        const int line = int((30 + 8 * 8) * scale);
        int darkened = 0;
        for (int x = line - 3; x <= line + 3; ++x) {
            const QRgb expected = coloured().pixel(int((x / scale - 30) / 8) + 3, 7);
            if (out.pixel(x, y) != expected) ++darkened;
        }
        EXPECT_EQ(darkened, 1) << "scale " << scale;
    }
}

TEST(OverlayRulerTest, ReadingAndPill) {
    // A red bar in row 4, columns 2 to 7, on white; the view shows the
    // 10 x 10 picture at 2 points per pixel on a display of scale 2.
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (int x = 2; x <= 7; ++x) img.setPixel(x, 4, qRgb(250, 0, 0));
    img.setPixel(5, 4, qRgb(244, 6, 8));  // within the tolerance of 8
    const auto grid = PixelGrid::make(img);
    ASSERT_TRUE(grid);
    const auto r = OverlayRuler::reading(*grid, {3, 4}, Size(20, 20), 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->lines, (RulerLines{4, 16, 8, 10, 7, 9}));
    EXPECT_EQ(r->label, QStringLiteral("6 \u00d7 1 px  3 \u00d7 0.5 pt"));
    EXPECT_FALSE(OverlayRuler::reading(*grid, {10, 4}, Size(20, 20), 2));

    // 12 right of and 34 above the pointer, 8 inside the view.
    EXPECT_EQ(OverlayRuler::pillRect(Size(80.5, 14), {100, 100}, Size(1000, 600)), Rect(112, 66, 101, 22));
    EXPECT_EQ(OverlayRuler::pillRect(Size(80.5, 14), {990, 10}, Size(1000, 600)), Rect(891, 8, 101, 22));
}

TEST_F(ViewTest, RulerShowsOnlyWhenOnInsideUnpressedAndFrozen) {
    OverlayController c(deskHooks());
    OverlayView v(Rect(0, 0, 400, 300), &c, 0, 1);
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::white);
    v.setFrozen(FrozenPicture{img, {}});
    v.pointer = Point(50, 100);
    v.pointerInside = true;
    auto shown = [&] {
        v.refresh();
        const bool piece = !v.rulerPiece()->isHidden();
        EXPECT_EQ(piece, v.base()->spec()->ruler.has_value());
        return piece;
    };
    EXPECT_FALSE(shown());  // ruler off
    c.setRulerEnabled(true);
    EXPECT_TRUE(shown());
    EXPECT_EQ(*v.base()->spec()->ruler, (RulerLines{0, 400, 0, 300, 50.5, 100.5}));
    v.pointerInside = false;
    EXPECT_FALSE(shown());
    v.pointerInside = true;
    v.pressAt(Point(50, 100));
    EXPECT_FALSE(shown());
    v.releaseAt(Point(50, 100));
    v.pointerInside = true;
    EXPECT_TRUE(shown());
    v.setFrozen(std::nullopt);
    EXPECT_FALSE(shown());
}

TEST_F(ViewTest, ColourCommandsShowInTheLoupeReading) {
    OverlayController c(deskHooks());
    OverlayView v(Rect(0, 0, 400, 300), &c, 0, 1);
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(qRgb(51, 102, 153));
    img.setPixel(301, 200, qRgb(255, 255, 255));
    v.setFrozen(FrozenPicture{img, {}});
    v.pointer = Point(300.7, 200.2);
    v.pointerInside = true;
    v.refresh();
    EXPECT_FALSE(v.loupePiece()->isHidden());
    EXPECT_EQ(v.loupeReadingShown, QStringLiteral("300, 200  #336699"));

    v.copyPixelHex();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("#336699"));
    EXPECT_EQ(v.loupeReadingShown, QStringLiteral("Copied #336699"));
    v.showColorFormat(LoupeColorFormat::hsl);
    EXPECT_EQ(v.loupeReadingShown, QStringLiteral("HSL  hsl(210, 50%, 40%)"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("#336699"));

    // Once the confirmation has gone the loupe reads contrast lines with
    // the copied colour as text colour.
    ASSERT_TRUE(tw::test::waitFor([&] { return !v.copiedText; }, 10000));
    v.pointer = Point(301.5, 200);
    v.refresh();
    EXPECT_EQ(v.loupeReadingShown, QStringLiteral("#336699 on #FFFFFF  5.99:1 AA  Lc 80"));

    // During a press the loupe stays but the reading goes.
    v.pressAt(Point(10, 10));
    EXPECT_FALSE(v.loupePiece()->isHidden());
    EXPECT_FALSE(v.loupeReadingShown);
    v.releaseAt(Point(10, 10));
    // The loupe needs the picture and the pointer.
    v.pointerInside = false;
    v.refresh();
    EXPECT_TRUE(v.loupePiece()->isHidden());

}

// The overlay at scale 2 over a tiled picture with a red bar: at the
// picture's corner the loupe shows the picture and black beyond it; over the
// bar it magnifies the bar and the ruler measures along it.
TEST_F(ViewTest, LoupeAndRulerShowWhatLiesUnderThePointer) {
    OverlayController c(deskHooks());
    c.setRulerEnabled(true);
    OverlayView v(Rect(0, 0, 400, 300), &c, 0, 2);
    QImage img(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) img.setPixel(x, y, qRgb((x * 20) % 256, (y * 20) % 256, 180));
    QPainter(&img).fillRect(200, 300, 400, 20, QColor(230, 40, 40));
    v.setFrozen(FrozenPicture{img, {}});
    v.pointerInside = true;

    // Counts the loupe's pixels of each kind, read from its drawn piece.
    struct Kinds {
        int black = 0, tiled = 0, red = 0, all = 0;
    };
    const auto loupeKinds = [&] {
        Kinds k;
        const QImage shot = v.loupePiece()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor p = shot.pixelColor(x, y);
                if (p.alpha() < 255) continue;
                ++k.all;
                k.black += p.red() < 8 && p.green() < 8 && p.blue() < 8;
                k.tiled += std::abs(p.blue() - 180) <= 2 && p.red() != p.green();
                k.red += std::abs(p.red() - 230) <= 4 && std::abs(p.green() - 40) <= 4 && std::abs(p.blue() - 40) <= 4;
            }
        return k;
    };

    v.pointer = Point(1, 1);
    v.refresh();
    ASSERT_FALSE(v.loupePiece()->isHidden());
    const Kinds corner = loupeKinds();
    ASSERT_GT(corner.all, 0);
    EXPECT_GT(corner.black, corner.all / 10) << "black beyond the picture";
    EXPECT_GT(corner.tiled, corner.all / 20) << "the picture's own corner";
    EXPECT_EQ(corner.red, 0);

    v.pointer = Point(200, 155);
    v.refresh();
    const Kinds bar = loupeKinds();
    EXPECT_GT(bar.red, bar.all / 10) << "the bar, magnified";
    // Only the loupe's fine outline is black here: nothing lies beyond the picture.
    EXPECT_LT(bar.black * 10, corner.black) << bar.black << " " << corner.black;
    ASSERT_FALSE(v.rulerPiece()->isHidden());
    const auto reading = v.rulerReading();
    ASSERT_TRUE(reading);
    EXPECT_FALSE(reading->label.isEmpty());
}

TEST_F(ViewTest, CandidatesLoadOncePerSessionAndOnlyWhilePicking) {
    int loads = 0;
    OverlayController::Hooks hooks = deskHooks();
    hooks.loadCandidates = [&](double) {
        ++loads;
        return std::vector<OverlayWindowCandidate>{{Rect(0, 0, 100, 100), QStringLiteral("A"), 5u}};
    };
    OverlayController c(hooks);
    OverlayControllerProbe probe(c);
    ASSERT_TRUE(c.start([](const OverlaySelection&) {}));
    EXPECT_FALSE(c.candidate({10, 10}));
    EXPECT_EQ(loads, 0);
    probe.setWindowPickingEnabled(true);
    EXPECT_EQ(c.candidate({10, 10})->windowID, 5u);
    EXPECT_FALSE(c.candidate({100, 50}));  // the maximum edge is outside
    // Picking off and on again in the same session reuses the list.
    probe.setWindowPickingEnabled(false);
    probe.setWindowPickingEnabled(true);
    EXPECT_TRUE(c.candidate({0, 0}));
    EXPECT_EQ(loads, 1);
    c.finish(std::nullopt);
    // A new session reads the list again.
    ASSERT_TRUE(c.start([](const OverlaySelection&) {}));
    EXPECT_FALSE(c.windowPickingEnabled());
    probe.setWindowPickingEnabled(true);
    EXPECT_TRUE(c.candidate({1, 1}));
    EXPECT_EQ(loads, 2);
    c.finish(std::nullopt);
}
