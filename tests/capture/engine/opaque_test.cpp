// Every road by which an X grab becomes a picture gives opaque pixels, also
// where the drawing client left the fourth byte of its pixels at 0 (core X
// drawing: window backgrounds, filled rectangles, root pixmaps), and a
// frozen overlay shows such a screen dimmed around the selection and
// unchanged inside it, read back from the screen itself.
#include "capture/capture_engine.h"
#include "capture/capture_x11_util.h"
#include "capture/frozen_grab.h"
#include "capture/overlay_controller.h"
#include "capture/overlay_view.h"
#include "capture/window_capture_look.h"
#include "platform/capture.h"
#include "platform/screens.h"
#include "platform/screens/test_windows.h"
#include "platform/windows.h"
#include "platform/x11.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <unistd.h>

using namespace tw;
using test::HelperWindows;
using test::HelperWindowSpec;
using test::listed;
using test::targetOf;
using test::waitFor;

namespace {

constexpr uint32_t kGround = 0x3c5a78, kSwatch = 0xc86432, kOurs = 0xff00ff;

void settle(int ms = 150) { waitFor([] { return false; }, ms); }

// Pixels inside `area` (all when null) whose stored fourth byte is not 0xFF.
// QImage::pixel() hides that byte for Format_RGB32, so the words are read raw.
int seeThrough(const QImage& img, QRect area = {}) {
    if (img.depth() != 32) return -1;
    if (area.isNull()) area = img.rect();
    area = area.intersected(img.rect());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) n += (row[x] >> 24) != 0xFF;
    }
    return n;
}

// The root window's pixels as a screenshot program reads them.
QImage rootNow(xcb_connection_t* c, const QRect& r) {
    auto* x = x11::Connection::shared();
    xcb_get_image_reply_t* rep = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()),
                         uint16_t(r.height()), ~0u),
        nullptr);
    if (!rep) return {};
    QImage out(r.size(), QImage::Format_RGB32);
    const uint8_t* src = xcb_get_image_data(rep);
    for (int y = 0; y < r.height(); ++y) std::memcpy(out.scanLine(y), src + y * r.width() * 4, size_t(r.width()) * 4);
    std::free(rep);
    return out;
}

struct Opaque : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(h.ok());
        Defaults::setStandard(Defaults::inMemory());
        screens::refreshPixelMap();
        // A window of another program painted with core X requests only.
        HelperWindowSpec s;
        s.geometry = QRect(100, 100, 700, 500);
        s.color = kGround;
        s.overrideRedirect = true;
        s.pid = uint32_t(getppid());
        other = h.make(s);
        ASSERT_TRUE(listed(other));
        settle();
        h.fillRect(other, QRect(50, 50, 200, 150), kSwatch);
        h.fillRect(other, QRect(400, 250, 200, 150), kSwatch);
        settle();
    }
    void TearDown() override { Defaults::setStandard(nullptr); }

    HelperWindows h;
    xcb_window_t other = 0;
    CaptureEngine engine;
};

} // namespace

TEST_F(Opaque, TheServerLeavesTheFourthByteAsDrawn) {
    // The fault this file guards against: without our pass the bytes are 0.
    const QImage raw = rootNow(h.connection(), QRect(150, 150, 100, 100));
    ASSERT_FALSE(raw.isNull());
    EXPECT_EQ(seeThrough(raw), 100 * 100);
    EXPECT_EQ(raw.pixel(10, 10) & 0xffffff, kSwatch);
}

TEST_F(Opaque, EveryRoadGivesOpaquePixels) {
    const QRect area(120, 120, 600, 400);
    // Ours over the other window, for the roads that leave it out.
    HelperWindowSpec m;
    m.geometry = QRect(300, 250, 150, 100);
    m.color = kOurs;
    m.overrideRedirect = true;
    m.pid = uint32_t(getpid());
    const xcb_window_t mine = h.make(m);
    ASSERT_TRUE(listed(mine));
    settle();
    h.setRootPixmap(0x205030);

    struct Road {
        const char* name;
        std::function<Result<QImage>()> grab;
    };
    const CaptureTarget t = targetOf(area);
    auto engineRoad = [&](std::vector<uint32_t> leaveOut) {
        return [&, leaveOut]() -> Result<QImage> {
            auto r = engine.capture(t, leaveOut);
            if (!r) return fail(r.error().description());
            return *r;
        };
    };
    const std::vector<Road> roads = {
        {"shared memory", [&]() -> Result<QImage> {
             auto r = xcapture::grabRootShm(area);
             if (!r) return fail(r.error());
             return r->image;
         }},
        {"GetImage", [&] { return xcapture::grabRootPlain(area); }},
        {"window pixmap", [&] { return xcapture::grabWindow(windows::topLevelOf(other)); }},
        {"composed", [&] {
             WindowListOptions o;
             o.excludeDesktopElements = false;
             return xcapture::composeWithout(area, windows::read(o).value_or(WindowList{}), {windows::topLevelOf(mine)});
         }},
        {"hidden for the grab", [&] { return xcapture::hideGrabRestore(area, {windows::topLevelOf(mine)}); }},
        {"root pixmap", [&]() -> Result<QImage> {
             auto r = xcapture::rootPixmapPicture(area);
             if (!r) return fail(QStringLiteral("no root pixmap"));
             return *r;
         }},
        {"engine, direct", engineRoad({})},
        {"engine, leaving ours out", engineRoad({mine})},
        {"engine, window", [&]() -> Result<QImage> {
             auto r = engine.captureWindow(other, 1, false);
             if (!r) return fail(r.error().description());
             return *r;
         }},
        {"engine, wallpaper", [&]() -> Result<QImage> {
             auto r = engine.wallpaperPicture(t.displayID, 1);
             if (!r) return fail(QStringLiteral("no wallpaper"));
             return *r;
         }},
        {"frozen picture", [&]() -> Result<QImage> {
             auto r = FrozenGrab::capturePicture(t, {});
             if (!r) return fail(r.error().description());
             return r->image;
         }},
    };
    std::vector<Road> every = roads;
    // The root's own background is read without a compositing manager only.
    if (!x11::Connection::shared()->compositingManagerRunning())
        every.push_back({"root background", [&]() -> Result<QImage> {
                             auto r = xcapture::rootBackground(area);
                             if (!r) return fail(QStringLiteral("no root background"));
                             return *r;
                         }});
    for (const Road& road : every) {
        SCOPED_TRACE(road.name);
        auto img = road.grab();
        ASSERT_TRUE(img) << img.error().text.toStdString();
        ASSERT_FALSE(img->isNull());
        EXPECT_EQ(seeThrough(*img), 0);
        settle(50);
    }

    // The shadow look keeps its see-through shadow; the window body is opaque.
    auto shadowed = engine.captureWindow(other, 1, true);
    ASSERT_TRUE(shadowed);
    const auto margins = WindowCaptureLook::opaqueMargins(*shadowed, 250);
    ASSERT_TRUE(margins);
    const QRect body(margins->left, margins->top, shadowed->width() - margins->left - margins->right,
                     shadowed->height() - margins->top - margins->bottom);
    EXPECT_NEAR(body.width(), 700, 1);
    EXPECT_NEAR(body.height(), 500, 1);
    // (The shadow search fits the body within a pixel; its edge may blend.)
    EXPECT_EQ(seeThrough(*shadowed, body.adjusted(1, 1, -1, -1)), 0);
    EXPECT_GT(seeThrough(*shadowed), 0) << "the shadow margins stay see-through";
}

// The frozen overlay over such a screen, read back from the screen: dimmed
// to 0.68 around the selection, the selection itself unchanged. (With a
// compositing manager a see-through grab would brighten it to 1.36 instead.)
TEST_F(Opaque, FrozenOverlayDimsOutsideTheSelectionOnly) {
    // The drag below is made by hand, not with the pointer's button: the
    // overlay is not to look at the button.
    OverlayController::Hooks hooks;
    hooks.buttonDown = [] { return std::optional<bool>(); };
    OverlayController controller(hooks);
    std::optional<OverlaySelection> selection;
    controller.beginFrozen(OverlayController::Kind::area, {}, [&](const OverlaySelection& s) { selection = s; });
    ASSERT_TRUE(waitFor([&] {
        for (OverlayView* v : controller.views())
            if (v->frozenImage && v->window()->isVisible()) return true;
        return false;
    })) << "no frozen overlay came up";
    OverlayView* v = controller.views().front();
    EXPECT_EQ(seeThrough(*v->frozenImage), 0);
    // A drag over the second swatch (view points equal X pixels at scale 1).
    v->pressAt(Point(480, 330));
    v->dragTo(Point(720, 520));
    settle(400);
    const QImage shown = rootNow(h.connection(), QRect(0, 0, 900, 700));
    ASSERT_FALSE(shown.isNull());
    auto channels = [](QRgb c) { return std::array<int, 3>{qRed(c), qGreen(c), qBlue(c)}; };
    const auto swatch = channels(kSwatch);
    const auto outside = channels(shown.pixel(250, 250));  // the first swatch, not selected
    const auto inside = channels(shown.pixel(600, 450));   // the second swatch, selected
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(outside[size_t(i)], swatch[size_t(i)] * 0.68, 2.5) << "channel " << i;
        EXPECT_NEAR(inside[size_t(i)], swatch[size_t(i)], 1.5) << "channel " << i;
    }
    controller.finish(std::nullopt);
}
