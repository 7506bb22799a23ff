// The first grab that leaves a panel of ours out, in a program that never
// grabbed before: a window below it that paints only once (no background,
// its owner answers no exposure) shows its own pixels in the grab, not the
// panel's. Each test program is one process: this is its first grab.
#include "capture/capture_engine.h"
#include "capture/capture_x11_util.h"
#include "platform/panels.h"
#include "platform/screens.h"
#include "platform/windows.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace tw;
using test::targetOf;
using test::waitFor;

namespace {

constexpr QRgb kPanel = qRgb(255, 0, 255);
constexpr uint32_t kBelow = 0x30a050;

class Solid : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(kPanel)); }
};

// A window of another client that paints itself once and never again.
class PaintsOnce {
public:
    explicit PaintsOnce(const QRect& g) {
        c_ = xcb_connect(nullptr, nullptr);
        xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        w_ = xcb_generate_id(c_);
        const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 1u};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w_, s->root, int16_t(g.x()), int16_t(g.y()), uint16_t(g.width()),
                          uint16_t(g.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, w_);
        // Below the window manager's windows, where our panel can cover it.
        const uint32_t below = XCB_STACK_MODE_BELOW;
        xcb_configure_window(c_, w_, XCB_CONFIG_WINDOW_STACK_MODE, &below);
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, w_, XCB_GC_FOREGROUND, &kBelow);
        const xcb_rectangle_t all{0, 0, uint16_t(g.width()), uint16_t(g.height())};
        xcb_poly_fill_rectangle(c_, w_, gc, 1, &all);
        xcb_free_gc(c_, gc);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~PaintsOnce() {
        xcb_destroy_window(c_, w_);
        xcb_flush(c_);
        xcb_disconnect(c_);
    }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t w_ = 0;
};

int pixelsOf(const QImage& img, QRgb colour) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    return n;
}

QImage screenNow() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

} // namespace

TEST(FirstCompose, AWindowThatPaintsOnceShowsItselfWhereOurPanelWas) {
    screens::refreshPixelMap();
    const QRect area(150, 150, 500, 300);
    PaintsOnce below(QRect(100, 100, 600, 400));
    ASSERT_TRUE(waitFor([&] { return (screenNow().pixel(400, 300) & 0xffffff) == kBelow; }));

    FloatingPanel panel;
    panel.setContentView(new Solid);
    panel.setGeometry(300, 250, 200, 100);
    panel.orderFront();
    ASSERT_TRUE(waitFor([&] { return (screenNow().pixel(400, 300) & 0xffffff) == (kPanel & 0xffffff); }))
        << "the panel is on screen";

    CaptureEngine engine;
    const auto grab = engine.capture(targetOf(area), {});
    ASSERT_TRUE(grab) << grab.error().description().toStdString();
    EXPECT_EQ(pixelsOf(*grab, kPanel), 0)
        << "the panel is in the grab (tier " << CaptureEngine::lastTier().toStdString() << ")";
    EXPECT_EQ(pixelsOf(*grab, kBelow), area.width() * area.height()) << "the window below shows whole";
}
