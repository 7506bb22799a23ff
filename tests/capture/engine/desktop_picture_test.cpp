// The editor's wallpaper ground stands on the desktop picture the capture
// engine reads: the desktop window when there is one, else the root pixmap;
// the flat fall-back colour only when the desktop shows neither. Read back
// from finished pictures under a private X server.
#include "capture/capture_engine.h"
#include "capture/desktop_picture.h"
#include "editor/compositor/editor_compositor.h"
#include "platform/screens/test_windows.h"
#include "platform/windows.h"
#include "platform/x11.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tw;
using test::HelperWindows;
using test::HelperWindowSpec;
using test::waitFor;

namespace {

// A picture on the wallpaper ground, no shadow, grain or round corners: the
// ground's colour at the left edge, half way down.
uint32_t groundColour() {
    QImage picture(200, 100, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(250, 250, 250));
    Backdrop b;
    b.enabled = true;
    b.style = BackdropStyle::wallpaper;
    b.padding = 0.2;
    b.shadow = false;
    b.noise = 0;
    b.outerRadius = 0;
    b.groundBlur = 4;
    const QImage framed = EditorCompositor::flatten(picture, {}, b, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(framed.width(), 200 + 2 * int(b.groundInsets(Size(200, 100)).width));
    const QColor c = framed.pixelColor(2, framed.height() / 2);
    EXPECT_EQ(c.alpha(), 255);
    return c.rgb() & 0xffffff;
}

struct DesktopPictureTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(x11::Connection::shared());
        screens::refreshPixelMap();
    }
    void TearDown() override { EditorCompositor::setDesktopPictureSource({}); }

    // A root pixmap of one colour, as a wallpaper setter leaves it.
    xcb_pixmap_t rootPixmap(uint32_t colour) {
        xcb_connection_t* c = h.connection();
        auto* x = x11::Connection::shared();
        const xcb_pixmap_t pix = xcb_generate_id(c);
        xcb_create_pixmap(c, x->screen()->root_depth, pix, x->root(), x->screen()->width_in_pixels,
                          x->screen()->height_in_pixels);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, pix, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all{0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels};
        xcb_poly_fill_rectangle(c, pix, gc, 1, &all);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, x->root(), x->atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 32, 1,
                            &pix);
        h.flush();
        return pix;
    }
    void dropRootPixmap(xcb_pixmap_t pix) {
        auto* x = x11::Connection::shared();
        xcb_delete_property(h.connection(), x->root(), x->atom("_XROOTPMAP_ID"));
        xcb_free_pixmap(h.connection(), pix);
        h.flush();
    }

    HelperWindows h;
    CaptureEngine engine;
};

} // namespace

TEST_F(DesktopPictureTest, TheWallpaperGroundIsTheDesktopsPicture) {
    // Nothing on the desktop: the flat colour.
    DesktopPicture::install(engine);
    EXPECT_EQ(groundColour(), Backdrop::kDefaultCustomColor);

    // A wallpaper setter's root pixmap.
    const xcb_pixmap_t pix = rootPixmap(0x3366cc);
    DesktopPicture::install(engine);
    EXPECT_EQ(groundColour(), 0x3366ccu);

    // A desktop window over it is what shows, so it is the picture.
    HelperWindowSpec d;
    auto* x = x11::Connection::shared();
    d.geometry = QRect(0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels);
    d.color = 0xcc8833;
    d.types = {"_NET_WM_WINDOW_TYPE_DESKTOP"};
    d.pid = uint32_t(getppid());
    const xcb_window_t desk = h.make(d);
    ASSERT_TRUE(waitFor([&] {
        WindowListOptions o;
        o.excludeDesktopElements = false;
        o.onScreenOnly = false;
        const auto list = windows::read(o);
        if (!list) return false;
        for (const WindowRecord& w : *list)
            if (w.is(desk)) return true;
        return false;
    }));
    waitFor([] { return false; }, 200);
    DesktopPicture::install(engine);
    EXPECT_EQ(groundColour(), 0xcc8833u);
    h.destroy(desk);
    dropRootPixmap(pix);
}

TEST(DesktopPicture, IsReadAtMostOnceWhileFreshAndKeptAsTheSameImageWhenUnchanged) {
    int reads = 0;
    QColor colour(10, 20, 30);
    DesktopPicture p(
        [&]() -> std::optional<QImage> {
            ++reads;
            QImage img(8, 8, QImage::Format_RGB32);
            img.fill(colour);
            return img;
        },
        std::chrono::milliseconds(0));
    const qint64 first = p.current()->cacheKey();
    EXPECT_EQ(p.current()->cacheKey(), first) << "the same pixels stay the same image";
    EXPECT_EQ(reads, 2);
    colour = QColor(40, 50, 60);
    EXPECT_NE(p.current()->cacheKey(), first);

    DesktopPicture fresh([&]() -> std::optional<QImage> {
        ++reads;
        return std::nullopt;
    });
    reads = 0;
    EXPECT_FALSE(fresh.current());
    EXPECT_FALSE(fresh.current());
    EXPECT_EQ(reads, 1) << "read once within the freshness";
}
