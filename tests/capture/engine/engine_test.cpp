// The capture engine against a real X server: pixel-exact area grabs at the
// screen's scale, windows of ours left out by every tier, window grabs with
// and without the shadow look, the wallpaper, the self-test and the fallback.
#include "capture/capture_engine.h"
#include "capture/capture_x11_util.h"
#include "capture/window_capture_look.h"
#include "platform/capture.h"
#include "platform/screens.h"
#include "platform/screens/test_windows.h"
#include "platform/windows.h"
#include "platform/x11.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <unistd.h>

using namespace tw;
using test::HelperWindows;
using test::HelperWindowSpec;
using test::waitFor;

namespace {

constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kMagenta = 0xff00ff, kGrey = 0x808080;

double scale() { return screens::list().front().scale; }

using test::globalOf;
using test::targetOf;

const WindowRecord* findIn(const WindowList& l, uint32_t id) {
    for (const WindowRecord& w : l)
        if (w.is(id)) return &w;
    return nullptr;
}

bool shown(uint32_t id) {
    const bool ok = waitFor([&] {
        WindowListOptions o;
        o.excludeDesktopElements = false;
        auto l = windows::read(o);
        return l && findIn(*l, id);
    });
    return ok;
}

// An override-redirect window: exactly where asked, without a frame.
HelperWindowSpec plain(QRect g, uint32_t color, uint32_t pid = uint32_t(getppid())) {
    HelperWindowSpec s;
    s.geometry = g;
    s.color = color;
    s.overrideRedirect = true;
    s.pid = pid;
    return s;
}

// Waits until the screen shows `colour` at root pixel `p`: the server (or
// a compositing manager) has painted what was just mapped or uncovered.
bool shows(QPoint p, uint32_t colour) {
    return waitFor([&] { return (test::screenPixel(p.x(), p.y()) & 0xffffff) == colour; }, 10000);
}

uint32_t rgbAt(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xffffff; }

struct EngineTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(x11::Connection::shared());
        Defaults::setStandard(Defaults::inMemory());
    }
    void TearDown() override { Defaults::setStandard(nullptr); }
    HelperWindows h;
    CaptureEngine engine;
};

} // namespace

TEST_F(EngineTest, AreaGrabIsPixelExactAtTheScreensScale) {
    HelperWindowSpec s = plain(QRect(200, 150, 400, 300), kRed);
    s.patches = {{QRect(0, 0, 100, 100), kGreen}, {QRect(300, 200, 100, 100), kBlue}};
    ASSERT_TRUE(shown(h.make(s)));
    ASSERT_TRUE(shows({200, 150}, kGreen) && shows({599, 449}, kBlue) && shows({400, 300}, kRed));
    const CaptureTarget t = targetOf(QRect(200, 150, 400, 300));
    EXPECT_EQ(t.pixelWidth, 400);
    EXPECT_EQ(t.pixelHeight, 300);
    EXPECT_EQ(t.scale, scale());
    const auto r = engine.captureSCK(t, {});
    ASSERT_TRUE(r) << r.error().description().toStdString();
    ASSERT_EQ(r->size(), QSize(400, 300));
    EXPECT_EQ(CaptureEngine::lastTier(), QStringLiteral("direct"));
    EXPECT_EQ(rgbAt(*r, 0, 0), kGreen);
    EXPECT_EQ(rgbAt(*r, 99, 99), kGreen);
    EXPECT_EQ(rgbAt(*r, 100, 99), kRed);
    EXPECT_EQ(rgbAt(*r, 299, 199), kRed);
    EXPECT_EQ(rgbAt(*r, 300, 200), kBlue);
    EXPECT_EQ(rgbAt(*r, 399, 299), kBlue);

    // The frozen road keeps the picture in shared memory; a copy is not one.
    const auto buf = engine.captureBuffer(t, {});
    ASSERT_TRUE(buf);
    const auto frozen = FrozenPicture::make(*buf);
    ASSERT_TRUE(frozen);
    EXPECT_EQ(rgbAt(frozen->image, 399, 299), kBlue);
    EXPECT_FALSE(FrozenPicture::make(xcapture::PixelBuffer{buf->image.copy(), nullptr}));
}

TEST_F(EngineTest, OurWindowIsLeftOutByEveryTier) {
    ASSERT_TRUE(shown(h.make(plain(QRect(100, 100, 600, 400), kGrey))));
    const xcb_window_t mine = h.make(plain(QRect(300, 200, 200, 150), kMagenta, uint32_t(getpid())));
    ASSERT_TRUE(shown(mine));
    ASSERT_TRUE(shows({400, 275}, kMagenta) && shows({160, 160}, kGrey));
    const QRect area(150, 150, 500, 300);
    const CaptureTarget t = targetOf(area);
    const QPoint underMine = QPoint(400, 275) - area.topLeft();  // in grab pixels at any scale (1 px = 1 px)

    // Seen as it is without leaving anything out.
    auto seen = engine.captureSCK(t, {});
    ASSERT_TRUE(seen);
    EXPECT_EQ(rgbAt(*seen, underMine.x(), underMine.y()), kMagenta);

    // Composed from the window pixmaps.
    auto composed = engine.captureSCK(t, {mine});
    ASSERT_TRUE(composed) << composed.error().description().toStdString();
    EXPECT_EQ(CaptureEngine::lastTier(), QStringLiteral("compose"));
    EXPECT_EQ(rgbAt(*composed, underMine.x(), underMine.y()), kGrey);
    for (int y = 0; y < composed->height(); y += 7)
        for (int x = 0; x < composed->width(); x += 7) ASSERT_NE(rgbAt(*composed, x, y), kMagenta) << x << "," << y;

    // Not in the way: a direct grab.
    auto elsewhere = engine.captureSCK(targetOf(QRect(110, 110, 100, 50)), {mine});
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(CaptureEngine::lastTier(), QStringLiteral("direct"));
    // Identifiers not on screen are ignored.
    EXPECT_TRUE(engine.captureSCK(t, {0x7fffff01u}));

    // Hidden for the grab, then shown again.
    const uint32_t top = windows::topLevelOf(mine);
    auto hidden = xcapture::hideGrabRestore(area, {top});
    ASSERT_TRUE(hidden);
    EXPECT_EQ(rgbAt(*hidden, underMine.x(), underMine.y()), kGrey);
    EXPECT_TRUE(shows({400, 275}, kMagenta)) << "not shown again";
    auto after = engine.captureSCK(t, {});
    ASSERT_TRUE(after);
    EXPECT_EQ(rgbAt(*after, underMine.x(), underMine.y()), kMagenta);
}

TEST_F(EngineTest, WithNothingBelowOurWindowTheDesktopIsComposedIn) {
    // Nothing of anyone else under our window and no root pixmap: the
    // desktop there is the root's own (or what a compositing manager fills
    // it with), the same as beside the window, composed without hiding it.
    const xcb_window_t mine = h.make(plain(QRect(1300, 600, 200, 150), kMagenta, uint32_t(getpid())));
    ASSERT_TRUE(shown(mine));
    ASSERT_TRUE(shows({1400, 675}, kMagenta));
    const QRect area(1250, 550, 300, 250);
    auto r = engine.captureSCK(targetOf(area), {mine});
    ASSERT_TRUE(r) << r.error().description().toStdString();
    EXPECT_EQ(CaptureEngine::lastTier(), QStringLiteral("compose"));
    EXPECT_NE(rgbAt(*r, 150, 125), kMagenta);
    EXPECT_EQ(r->pixel(150, 125), r->pixel(10, 10)) << "the desktop beside the window";
    EXPECT_TRUE(shows({1400, 675}, kMagenta)) << "not shown again";
    auto after = engine.captureSCK(targetOf(area), {});
    EXPECT_EQ(rgbAt(*after, 150, 125), kMagenta) << "shown again";
}

TEST_F(EngineTest, AWindowThatGoesDuringTheGrabLeavesTheDesktopNotOurs) {
    // The list read for the grab names another window where ours is; it has
    // gone by the time its pixels are read: the desktop shows there, never
    // our window.
    const xcb_window_t mine = h.make(plain(QRect(1300, 600, 200, 150), kMagenta, uint32_t(getpid())));
    const xcb_window_t gone = h.make(plain(QRect(1250, 550, 300, 250), kGreen));
    ASSERT_TRUE(shown(mine));
    WindowListOptions o;
    o.excludeDesktopElements = false;
    const WindowList listed = windows::read(o).value_or(WindowList{});
    ASSERT_TRUE(findIn(listed, gone));
    h.destroy(gone);
    // Its place beside ours is the desktop's again.
    ASSERT_TRUE(waitFor([] { return (test::screenPixel(1260, 560) & 0xffffff) != kGreen; }, 10000));
    const QRect area(1250, 550, 300, 250);
    auto r = xcapture::composeWithout(area, listed, {windows::topLevelOf(mine)});
    ASSERT_TRUE(r) << r.error().text.toStdString();
    EXPECT_NE(rgbAt(*r, 150, 125), kMagenta);
    EXPECT_EQ(r->pixel(150, 125), r->pixel(10, 10)) << "the desktop, as where the window was";
}

TEST_F(EngineTest, DesktopIconsAreLeftOutOverTheRootPixmap) {
    // A root pixmap of one colour, a file manager's desktop window over it.
    xcb_connection_t* c = h.connection();
    auto* x = x11::Connection::shared();
    const xcb_pixmap_t pix = xcb_generate_id(c);
    xcb_create_pixmap(c, x->screen()->root_depth, pix, x->root(), x->screen()->width_in_pixels,
                      x->screen()->height_in_pixels);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t fg = 0x00ffff;
    xcb_create_gc(c, gc, pix, XCB_GC_FOREGROUND, &fg);
    const xcb_rectangle_t all{0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels};
    xcb_poly_fill_rectangle(c, pix, gc, 1, &all);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, x->root(), x->atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 32, 1, &pix);
    HelperWindowSpec d;
    d.geometry = QRect(0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels);
    d.color = 0xffff00;
    d.types = {"_NET_WM_WINDOW_TYPE_DESKTOP"};
    d.wmClass = QByteArray("pcmanfm\0Pcmanfm\0", 16);
    d.pid = uint32_t(getppid());
    const xcb_window_t desk = h.make(d);
    ASSERT_TRUE(shown(desk));
    ASSERT_TRUE(shows({750, 550}, 0xffff00));
    const CaptureTarget t = targetOf(QRect(700, 500, 100, 100));
    auto with = engine.captureSCK(t, {});
    ASSERT_TRUE(with);
    EXPECT_EQ(rgbAt(*with, 50, 50), 0xffff00u);
    Defaults::standard().set(QStringLiteral("hideDesktopIcons"), true);
    auto without = engine.captureSCK(t, {});
    ASSERT_TRUE(without) << without.error().description().toStdString();
    EXPECT_EQ(rgbAt(*without, 50, 50), 0x00ffffu);

    // The wallpaper of the display: the desktop window covering it.
    const uint32_t id = ScreenGeometry::currentScreens(DisplayIDSet{}).front().displayID;
    auto wall = engine.wallpaperPicture(id, scale());
    ASSERT_TRUE(wall);
    EXPECT_EQ(wall->size(), QSize(x->screen()->width_in_pixels, x->screen()->height_in_pixels));
    EXPECT_EQ(rgbAt(*wall, 10, 10), 0xffff00u);
    // Without one, the root pixmap.
    h.destroy(desk);
    ASSERT_TRUE(waitFor([&] {
        WindowListOptions o;
        o.excludeDesktopElements = false;
        o.onScreenOnly = false;
        return !findIn(windows::read(o).value_or(WindowList{}), desk);
    }));
    wall = engine.wallpaperPicture(id, 1);
    ASSERT_TRUE(wall);
    EXPECT_EQ(rgbAt(*wall, 10, 10), 0x00ffffu);
    xcb_delete_property(c, x->root(), x->atom("_XROOTPMAP_ID"));
    xcb_free_pixmap(c, pix);
    h.flush();
}

TEST_F(EngineTest, WindowGrabWithAndWithoutTheShadowLook) {
    HelperWindowSpec s;
    s.geometry = QRect(300, 300, 320, 200);
    s.color = kBlue;
    s.pid = uint32_t(getppid());
    const xcb_window_t w = h.make(s);
    ASSERT_TRUE(waitFor([&] {
        auto l = windows::read();
        const WindowRecord* r = l ? findIn(*l, w) : nullptr;
        return r && r->number != r->client;  // framed by openbox
    }));
    const WindowRecord rec = *findIn(*windows::read(), w);
    ASSERT_TRUE(shows(rec.native.center(), kBlue));
    const QSize wanted(int(std::lround(rec.bounds->width() * scale())), int(std::lround(rec.bounds->height() * scale())));

    auto bare = engine.captureWindow(*rec.number, scale(), false);
    ASSERT_TRUE(bare) << bare.error().description().toStdString();
    EXPECT_EQ(bare->size(), wanted);
    EXPECT_EQ(rgbAt(*bare, bare->width() / 2, bare->height() - 20), kBlue);
    // By its client id too.
    EXPECT_TRUE(engine.captureWindow(w, scale(), false));

    auto shadowed = engine.captureWindow(*rec.number, scale(), true);
    ASSERT_TRUE(shadowed);
    const auto m = WindowCaptureLook::opaqueMargins(*shadowed, 250);
    ASSERT_TRUE(m);
    EXPECT_GT(m->bottom, 0);
    EXPECT_NEAR(shadowed->width() - m->left - m->right, wanted.width(), 1);
    EXPECT_NEAR(shadowed->height() - m->top - m->bottom, wanted.height(), 1);

    // Closed between the pick and the grab.
    h.destroy(w);
    ASSERT_TRUE(waitFor([&] { return !findIn(windows::read().value_or(WindowList{}), w); }));
    auto gone = engine.captureWindow(*rec.number, scale(), false);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().description(), QStringLiteral("The window is no longer on screen."));
}

TEST_F(EngineTest, SelfTestOfAFlatScreenIsAWorkingGrab) {
    // A plain desktop shows one colour in the top strip; on X11 that is what
    // the screen shows, not a withheld grab.
    auto* x = x11::Connection::shared();
    const xcb_window_t flat = h.make(plain(QRect(0, 0, x->screen()->width_in_pixels, 200), kGrey));
    ASSERT_TRUE(shown(flat));
    ASSERT_TRUE(shows({450, 100}, kGrey));
    auto r = QCoro::waitFor(engine.selfTestGrab());
    EXPECT_TRUE(r.ok) << r.detail.toStdString();
    const int s = int(scale());
    EXPECT_EQ(r.detail, QStringLiteral("sck %1x%2 colors=1").arg(900 * s).arg(30 * s));

    // Many colours in the strip: ok too, and counted.
    HelperWindowSpec many = plain(QRect(0, 0, 1000, 200), 0x000000);
    for (int i = 0; i < 10; ++i) many.patches.push_back({QRect(i * 90, 0, 90, 200), uint32_t(0x1f * i) << 8 | 0x40});
    ASSERT_TRUE(shown(h.make(many)));
    ASSERT_TRUE(shows({45, 100}, 0x40) && shows({9 * 90 + 45, 100}, uint32_t(0x1f * 9) << 8 | 0x40));
    r = QCoro::waitFor(engine.selfTestGrab());
    EXPECT_TRUE(r.ok) << r.detail.toStdString();
    EXPECT_FALSE(r.detail.endsWith(QStringLiteral(" colors=1"))) << r.detail.toStdString();
}

TEST_F(EngineTest, AGoneDisplayFailsAndTheFallbackSaysSo) {
    CaptureTarget t = targetOf(QRect(10, 10, 50, 50));
    t.displayID = 0x7ffffff0u;
    auto r = engine.captureSCK(t, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description(), QStringLiteral("No display matches the selected area."));
    auto f = engine.capture(t, {});
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind(), CaptureError::Kind::cgFallbackFailed);
    EXPECT_EQ(f.error().description(), QStringLiteral("GetImage returned nothing (check the X server connection)"));
    // The rectangle form resolves on the GUI thread and grabs in the background.
    auto g = QCoro::waitFor(engine.capture(globalOf(QRect(10, 10, 50, 50)), {}));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->size(), QSize(50, 50));
    auto none = QCoro::waitFor(engine.capture(Rect(-5000, -5000, 10, 10), {}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), CaptureError::Kind::noDisplay);
}
