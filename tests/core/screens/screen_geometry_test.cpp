// The pure rules of screen geometry: capture targets, the taken-over test,
// the window under a point and the texts of history rows.
#include "core/screen_geometry.h"
#include "core/window_under_point.h"

#include <gtest/gtest.h>

using namespace tw;
using ScreenGeometry::ScreenInfo;

namespace {

// The two screens meet at x = 1000 and differ in scale, 2 against 1, so a result shows which
// screen it was computed from. The left visible frame is 25 points shorter than its frame, so
// swapping the two would show as well.
const ScreenInfo kLeft{1, Rect(0, 0, 1000, 800), Rect(0, 0, 1000, 775), 2};
const ScreenInfo kRight{2, Rect(1000, 0, 1000, 800), Rect(1000, 0, 1000, 800), 1};

// The defaults give an opaque window at layer 0 that belongs to pid 4242. The id goes into both
// number and client, so a test built on this helper cannot tell which of the two a result was
// taken from.
WindowRecord win(uint32_t id, Rect bounds, int layer = 0, int32_t pid = 4242, std::optional<double> alpha = 1.0,
                 std::optional<QString> owner = QStringLiteral("app")) {
    WindowRecord w;
    w.number = id;
    w.client = id;
    w.bounds = bounds;
    w.layer = layer;
    w.pid = pid;
    w.alpha = alpha;
    w.ownerName = owner;
    return w;
}

} // namespace

TEST(CaptureTargetTest, PicksTheScreenHoldingTheLargerPart) {
    struct Case {
        const char* what;
        Rect rect;
        std::optional<uint32_t> display;
    } cases[] = {
        {"mostly left", Rect(900, 100, 150, 50), 1},
        {"mostly right", Rect(950, 100, 150, 50), 2},
        {"equal parts keep the first", Rect(900, 100, 200, 50), 1},
        {"half a point on the right is not there", Rect(500, 100, 500.5, 50), 1},
        {"half a point only gives nothing", Rect(999.5, 100, 0.5, 50), std::nullopt},
        {"outside every screen", Rect(-500, -500, 100, 100), std::nullopt},
        {"touching the edge only", Rect(2000, 0, 100, 100), std::nullopt},
    };
    // The first case spans x 900 to 1050, which puts 100 points on the left screen and 50 on the
    // right. The half-point cases reach 1000.5 and start at 999.5: an overlap of 0.5 does not
    // count as being on a screen, even when it is the whole rectangle.
    for (const Case& c : cases) {
        // The order of the list matters: with 100 points on each side the tie goes to the screen
        // listed first.
        const auto t = ScreenGeometry::target(c.rect, {kLeft, kRight});
        // Comparing presence first, and stopping on a mismatch, is what makes it valid to
        // dereference c.display inside the next check.
        ASSERT_EQ(t.has_value(), c.display.has_value()) << c.what;
        if (t) { EXPECT_EQ(t->displayID, *c.display) << c.what; }
    }
    // A straddling rectangle is clipped to the chosen display.
    const auto t = ScreenGeometry::target(Rect(900, 100, 150, 50), {kLeft, kRight});
    // Of the 150 points in width only the 100 up to x = 1000 stay, and at scale 2 they become 200
    // pixels.
    EXPECT_EQ(t->globalRect, Rect(900, 100, 100, 50));
    EXPECT_EQ(t->pixelWidth, 200);
    EXPECT_EQ(t->screenFrame, kLeft.frame);
    EXPECT_EQ(t->visibleFrame, kLeft.visibleFrame);
}

TEST(CaptureTargetTest, PixelSizeRoundsHalvesAwayAndScaleZeroIsOne) {
    struct Case {
        double width, scale;
        int pixels;
        double usedScale;
    } cases[] = {
        {100.25, 2, 201, 2}, {100.4, 1, 100, 1}, {100.5, 1, 101, 1}, {10, 0, 10, 1}, {1, 0.4, 1, 0.4},
    };
    // Traced: 100.25 at scale 2 is 200.5 and gives 201, and 100.5 at scale 1 gives 101, where
    // rounding halves to even would give 200 and 100. Scale 0 is replaced by 1, so 10 points stay
    // 10 pixels. One point at 0.4 would round to 0 but is held at a minimum of 1 pixel.
    for (const Case& c : cases) {
        const ScreenInfo s{7, Rect(0, 0, 1512, 982), Rect(0, 0, 1512, 950), c.scale};
        const auto t = ScreenGeometry::target(Rect(10, 10, c.width, 20), {s});
        ASSERT_TRUE(t);
        EXPECT_EQ(t->pixelWidth, c.pixels) << c.width << " at " << c.scale;
        EXPECT_EQ(t->scale, c.usedScale);
        EXPECT_GE(t->pixelHeight, 1);
    }
}

TEST(CaptureTargetTest, LocalRectangleIsMeasuredFromTheTopLeft) {
    const ScreenInfo s{1, Rect(0, 0, 1512, 982), Rect(0, 0, 1512, 950), 2};
    const auto t = ScreenGeometry::target(Rect(100, 700, 200, 100), {s});
    ASSERT_TRUE(t);
    // Global y grows upwards and local y grows downwards from the top of the screen: 982 - (700 +
    // 100) = 182.
    EXPECT_EQ(t->localRect, Rect(100, 182, 200, 100));
    EXPECT_EQ(t->pixelWidth, 400);
    EXPECT_EQ(t->pixelHeight, 200);
    // On a second screen the local origin is that screen's top-left corner.
    const ScreenInfo above{2, Rect(200, 982, 1000, 500), Rect(200, 982, 1000, 500), 1};
    const auto u = ScreenGeometry::target(Rect(300, 1000, 50, 40), {s, above});
    ASSERT_TRUE(u);
    EXPECT_EQ(u->displayID, 2u);
    // The top edge of the upper screen is at 982 + 500 = 1482, so local y is 1482 - (1000 + 40) =
    // 442. Local x is 300 - 200 = 100.
    EXPECT_EQ(u->localRect, Rect(100, 442, 50, 40));
}

TEST(ScreenGeometryTextTest, RectStringAndLabel) {
    // 20.6 goes up to 21, yet 300.5 gives 300, so this text does not follow the halves-away rule
    // of the pixel sizes.
    EXPECT_EQ(ScreenGeometry::rectString(Rect(10.4, 20.6, 300.5, 99.49)), QStringLiteral("10,21 300x99"));
    EXPECT_EQ(ScreenGeometry::rectString(Rect(-5, 0, 0, 0)), QStringLiteral("-5,0 0x0"));
    CaptureTarget t;
    t.displayID = 1;
    t.screenFrame = Rect(0, 0, 1512, 982);
    EXPECT_EQ(ScreenGeometry::label(t), QStringLiteral("display1 1512x982"));
    t.displayID = 4127;
    // Label sizes drop the fraction instead of rounding: 1439.9 reads 1439 and 899.99 reads 899.
    t.screenFrame = Rect(0, 0, 1439.9, 899.99);
    EXPECT_EQ(ScreenGeometry::label(t), QStringLiteral("display4127 1439x899"));
}

TEST(TakenOverTest, FullScreenWindowOfAnotherProgramTakesADisplayOver) {
    using ScreenGeometry::DisplayBounds;
    // The displays share the edge x = 1920, so a window that covers the second one spans x 1920 to
    // 3840.
    const std::vector<DisplayBounds> two{{1, Rect(0, 0, 1920, 1080)}, {2, Rect(1920, 0, 1920, 1080)}};
    const int32_t me = 100;
    const int ss = WindowLevel::ScreenSaver;
    struct Case {
        const char* what;
        WindowList list;
        DisplayIDSet want;
    } cases[] = {
        {"covering at 0.99", {win(5, Rect(1920, 0, 1920, 1080), ss, 7, 0.99)}, {2}},
        {"covering at 0.98", {win(5, Rect(1920, 0, 1920, 1080), ss, 7, 0.98)}, {}},
        {"missing alpha counts as opaque", {win(5, Rect(1920, 0, 1920, 1080), ss, 7, std::nullopt)}, {2}},
        {"one point short on each side still covers", {win(5, Rect(1921, 1, 1918, 1078), ss, 7)}, {2}},
        {"two points short does not", {win(5, Rect(1922, 0, 1918, 1080), ss, 7)}, {}},
        {"our own window never counts", {win(5, Rect(0, 0, 1920, 1080), ss, me)}, {}},
        {"a normal-level window does not", {win(5, Rect(0, 0, 1920, 1080), 0, 7)}, {}},
        {"both displays covered gives none",
         {win(5, Rect(0, 0, 1920, 1080), ss, 7), win(6, Rect(1920, 0, 1920, 1080), ss, 7)},
         {}},
        {"one window over both gives none", {win(5, Rect(0, 0, 3840, 1080), ss + 500, 7)}, {}},
    };
    // The cases sit on both sides of each limit. For opacity, 0.99 covers and 0.98 does not. For
    // the edges, x 1921 to 3839 is one point short on each side and still covers, while a start at
    // 1922 is two points short and fails. When both displays are covered the answer is empty, not
    // both ids.
    for (const Case& c : cases)
        EXPECT_EQ(ScreenGeometry::takenOverIDs(two, c.list, me), c.want) << c.what;

    // With a single display nothing is ever taken over.
    EXPECT_TRUE(ScreenGeometry::takenOverIDs({two[0]}, {win(5, Rect(0, 0, 1920, 1080), ss, 7)}, me).empty());
    // A window without a pid or without bounds is dropped, not guessed.
    WindowRecord noPid = win(5, Rect(1920, 0, 1920, 1080), ss, 7);
    noPid.pid.reset();
    EXPECT_TRUE(ScreenGeometry::takenOverIDs(two, {noPid}, me).empty());
}

TEST(WindowUnderPointTest, WindowAtSkipsWhatTheRulesSkip) {
    const double H = 1000;
    // Global point (150, 850) is window-list (150, 150).
    const Point at(150, 850);
    // This window contains the point and passes the rules, so it is the expected hit whenever the
    // one in front of it is skipped.
    const WindowRecord back = win(10, Rect(100, 100, 400, 300), 0, 7, 1.0, QStringLiteral("Back"));
    struct Case {
        const char* what;
        WindowRecord front;
    } skipped[] = {
        {"a 39-point palette", win(11, Rect(130, 120, 39, 200), 0, 7)},
        {"a 39-point-high strip", win(11, Rect(130, 120, 200, 39), 0, 7)},
        {"our own window", win(11, Rect(100, 100, 400, 300), 0, 100)},
        {"a fully transparent window", win(11, Rect(100, 100, 400, 300), 0, 7, 0.0)},
        {"a floating window", win(11, Rect(100, 100, 400, 300), WindowLevel::Floating, 7)},
        {"a window elsewhere", win(11, Rect(600, 100, 400, 300), 0, 7)},
    };
    // The list runs from front to back. The palette spans x 130 to 169 and the strip y 120 to 159,
    // so both do contain (150, 150); it is their 39-point side that rules them out, not their
    // place.
    for (const Case& c : skipped) {
        const auto hit = WindowUnderPoint::window(at, {c.front, back}, H, 100);
        ASSERT_TRUE(hit) << c.what;
        EXPECT_EQ(hit->windowID, 10u) << c.what;
        // The reported frame is turned back to upward y: 1000 - (100 + 300) = 600.
        EXPECT_EQ(hit->frame, Rect(100, 600, 400, 300)) << c.what;
        EXPECT_EQ(hit->ownerName, QStringLiteral("Back"));
    }
    // A 40-point window is taken.
    const auto hit = WindowUnderPoint::window(at, {win(12, Rect(130, 120, 40, 40), 0, 7), back}, H, 100);
    // Both sides are exactly 40 and span 130 to 170 and 120 to 160 around the point, which fixes
    // 40 as an accepted size where 39 was refused.
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->windowID, 12u);
    EXPECT_FALSE(WindowUnderPoint::window(Point(5, 5), {back}, H, 100));
}

TEST(WindowUnderPointTest, AppNameAsksOnlyTheTopmostWindow) {
    const double H = 1000;
    const WindowRecord named = win(10, Rect(0, 0, 500, 500), 0, 7, 1.0, QStringLiteral("Editor"));
    // At 300 points wide it covers list point (100, 100) but not (400, 100), so moving the point
    // decides whether it is the topmost window there.
    const WindowRecord anonymous = win(11, Rect(0, 0, 300, 300), 0, 8, 1.0, std::nullopt);
    // Topmost has no owner name: nothing, even though the one behind has one.
    EXPECT_FALSE(WindowUnderPoint::appName(Point(100, 900), {anonymous, named}, H, 100));
    EXPECT_EQ(WindowUnderPoint::appName(Point(400, 900), {anonymous, named}, H, 100), QStringLiteral("Editor"));
    // Small windows count here, other layers and our own do not.
    const WindowRecord tiny = win(12, Rect(90, 90, 20, 20), 0, 9, 1.0, QStringLiteral("Tiny"));
    EXPECT_EQ(WindowUnderPoint::appName(Point(100, 900), {tiny, anonymous}, H, 100), QStringLiteral("Tiny"));
    const WindowRecord mine = win(13, Rect(0, 0, 500, 500), 0, 100, 1.0, QStringLiteral("Me"));
    const WindowRecord dock = win(14, Rect(0, 0, 500, 500), WindowLevel::Dock, 9, 1.0, QStringLiteral("Dock"));
    // Both windows in front contain the point and carry names, so the answer shows that the search
    // passes over them and goes on to the next window. That differs from a topmost window without
    // a name, which ends the search.
    EXPECT_EQ(WindowUnderPoint::appName(Point(400, 900), {mine, dock, named}, H, 100), QStringLiteral("Editor"));
    EXPECT_FALSE(WindowUnderPoint::appName(Point(900, 900), {named}, H, 100));
}
