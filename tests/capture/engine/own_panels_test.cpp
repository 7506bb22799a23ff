// Our own floating panels never appear in a grab: every panel joins the
// registry by being made, and every grab road (area, screen, repeat, the
// frozen displays, a window) leaves the ones on screen out.
#include "capture/capture_engine.h"
#include "capture/capture_x11_util.h"
#include "capture/frozen_grab.h"
#include "platform/capture.h"
#include "platform/panels.h"
#include "platform/screens.h"
#include "platform/screens/test_windows.h"
#include "platform/windows.h"
#include "support/test_env.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <unistd.h>
#include <xcb/shape.h>

using namespace tw;
using test::HelperWindows;
using test::HelperWindowSpec;
using test::targetOf;
using test::waitFor;

namespace {

constexpr QRgb kPanel = qRgb(255, 0, 255);
constexpr uint32_t kGround = 0x2060a0;

class Solid : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(kPanel)); }
};

bool has(const std::vector<uint32_t>& ids, uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

int panelPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xffffff) == (kPanel & 0xffffff);
    return n;
}

// Shows a solid panel of ours at `at`; its window once the window list has
// it and its colour is on screen, else 0.
uint32_t showSolid(FloatingPanel& panel, const QRect& at) {
    panel.setContentView(new Solid);
    panel.setGeometry(at);
    panel.orderFront();
    const auto client = uint32_t(panel.winId());
    if (!test::listed(client)) return 0;
    // Painted: its colour is on screen (however busy the machine).
    if (!waitFor([&] { return panelPixels(xcapture::grabRootPlain(at).value_or(QImage())) > 0; }, 10000)) return 0;
    return client;
}

} // namespace

TEST(OwnPanels, EveryPanelJoinsTheRegistryWhileShown) {
    auto* panel = new FloatingPanel();
    panel->setGeometry(50, 50, 120, 60);
    const auto id = uint32_t(panel->winId());
    EXPECT_FALSE(has(OwnPanels::visibleWindows(), id)) << "not shown yet";
    panel->orderFront();
    EXPECT_TRUE(has(OwnPanels::visibleWindows(), id));
    panel->orderOut();
    EXPECT_FALSE(has(OwnPanels::visibleWindows(), id));
    panel->orderFront();
    delete panel;
    EXPECT_FALSE(has(OwnPanels::visibleWindows(), id)) << "gone with the panel";

    // Another window of ours joins by hand.
    QWidget other;
    other.setGeometry(50, 50, 80, 40);
    OwnPanels::add(&other);
    other.show();
    EXPECT_TRUE(has(OwnPanels::visibleWindows(), uint32_t(other.winId())));
    OwnPanels::remove(&other);
    EXPECT_FALSE(has(OwnPanels::visibleWindows(), uint32_t(other.winId())));

    int withdrawn = 0;
    const int token = OwnPanels::addWithdrawal([&] {
        ++withdrawn;
        return QRegion();
    });
    OwnPanels::prepareForGrab();
    EXPECT_EQ(withdrawn, 1);
    OwnPanels::removeWithdrawal(token);
    OwnPanels::prepareForGrab();
    EXPECT_EQ(withdrawn, 1);
}

TEST(OwnPanels, EveryGrabRoadLeavesAShownPanelOut) {
    HelperWindows h;
    ASSERT_TRUE(h.ok());
    screens::refreshPixelMap();
    HelperWindowSpec s;
    s.geometry = QRect(100, 100, 600, 400);
    s.color = kGround;
    s.pid = uint32_t(getppid());
    const xcb_window_t other = h.make(s);

    FloatingPanel panel;
    auto* content = new Solid;
    panel.setContentView(content);
    panel.setGeometry(300, 250, 200, 100);
    panel.orderFront();
    ASSERT_TRUE(waitFor([&] {
        auto l = windows::read();
        bool seenPanel = false, seenOther = false;
        for (const WindowRecord& w : l.value_or(WindowList{})) {
            seenPanel = seenPanel || w.is(uint32_t(panel.winId()));
            seenOther = seenOther || w.is(other);
        }
        return seenPanel && seenOther;
    }));
    const CaptureTarget t = targetOf(QRect(150, 150, 500, 300));
    ASSERT_TRUE(waitFor([] { return panelPixels(QGuiApplication::primaryScreen()->grabWindow(0).toImage()) > 0; }, 10000))
        << "the panel is on screen";

    CaptureEngine engine;
    auto area = engine.capture(t, {});
    ASSERT_TRUE(area) << area.error().description().toStdString();
    EXPECT_EQ(panelPixels(*area), 0) << "area, screen and repeat grabs (tier " << CaptureEngine::lastTier().toStdString()
                                     << ")";
    EXPECT_EQ(area->pixel(250, 150) & 0xffffff, kGround) << "the window under the panel shows";

    auto frozen = QCoro::waitFor(FrozenGrab::captureDisplays(FrozenGrab::wholeDisplayTargets(DisplayIDSet{}), {}));
    ASSERT_TRUE(frozen) << frozen.error().description().toStdString();
    for (const auto& [id, picture] : *frozen) EXPECT_EQ(panelPixels(picture.image), 0) << "frozen display " << id;

    auto window = engine.captureWindow(other, 1, false);
    ASSERT_TRUE(window) << window.error().description().toStdString();
    EXPECT_EQ(panelPixels(*window), 0) << "window";
}

// Over a full-screen window that has the keyboard (a window manager stacks
// it above every window it manages) a panel of ours is on screen, and a
// grab leaves it out: the full-screen window shows where it stands.
TEST(OwnPanels, OverAFocusedFullScreenWindowThePanelShowsAndGrabsLeaveItOut) {
    HelperWindows h;
    ASSERT_TRUE(h.ok());
    screens::refreshPixelMap();
    HelperWindowSpec s;
    s.geometry = QGuiApplication::primaryScreen()->geometry();
    s.color = kGround;
    s.pid = uint32_t(getppid());
    s.states = {QByteArray("_NET_WM_STATE_FULLSCREEN")};
    const xcb_window_t full = h.make(s);
    test::output(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), test::hexWindowId(full)});
    ASSERT_TRUE(waitFor([&] { return test::activeWindowId() == test::hexWindowId(full); }));

    FloatingPanel panel;
    panel.setContentView(new Solid);
    panel.setGeometry(300, 250, 200, 100);
    panel.orderFront();
    EXPECT_TRUE(waitFor([] { return panelPixels(QGuiApplication::primaryScreen()->grabWindow(0).toImage()) > 0; }, 10000))
        << "the panel is not on screen";
    EXPECT_EQ(test::activeWindowId(), test::hexWindowId(full)) << "the full-screen window lost the keyboard";

    CaptureEngine engine;
    auto area = engine.capture(targetOf(QRect(150, 150, 500, 300)), {});
    ASSERT_TRUE(area) << area.error().description().toStdString();
    EXPECT_EQ(panelPixels(*area), 0) << "tier " << CaptureEngine::lastTier().toStdString();
    EXPECT_EQ(area->pixel(250, 150) & 0xffffff, kGround) << "the full-screen window under the panel shows";
}

namespace {

// Everything that would take a panel off the screen for a moment: an unmap,
// a change of its shape or of its opacity. Watched on a connection of its
// own on the panel's client window and on the frame that holds it.
class HidingWatch {
public:
    HidingWatch(xcb_connection_t* c, std::vector<xcb_window_t> windows) : c_(c), windows_(std::move(windows)) {
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        const auto* shape = xcb_get_extension_data(c_, &xcb_shape_id);
        shapeEvent_ = shape && shape->present ? shape->first_event + XCB_SHAPE_NOTIFY : 0;
        for (xcb_window_t w : windows_) {
            xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &mask);
            if (shapeEvent_) xcb_shape_select_input(c_, w, 1);
        }
        opacity_ = atom("_NET_WM_WINDOW_OPACITY");
        sync();
        drain();
    }
    ~HidingWatch() {
        const uint32_t none = 0;
        for (xcb_window_t w : windows_) {
            xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &none);
            if (shapeEvent_) xcb_shape_select_input(c_, w, 0);
        }
        xcb_flush(c_);
    }
    // What was seen since the watch began, as words; empty when nothing.
    std::string seen() {
        sync();
        drain();
        return seen_;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    }
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    void drain() {
        // Only the watched windows count: a panel of an earlier test may
        // still be going.
        auto watched = [this](xcb_window_t w) { return std::find(windows_.begin(), windows_.end(), w) != windows_.end(); };
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_UNMAP_NOTIFY && watched(reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window))
                seen_ += "unmap ";
            if (shapeEvent_ && type == shapeEvent_ &&
                watched(reinterpret_cast<xcb_shape_notify_event_t*>(e)->affected_window))
                seen_ += "shape ";
            if (type == XCB_PROPERTY_NOTIFY) {
                const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                if (p->atom == opacity_ && watched(p->window)) seen_ += "opacity ";
            }
            free(e);
        }
    }
    xcb_connection_t* c_;
    std::vector<xcb_window_t> windows_;
    uint8_t shapeEvent_ = 0;
    xcb_atom_t opacity_ = 0;
    std::string seen_;
};

// Gives the root window a background of its own, a tiled pattern of two
// colours that no property names (as a plain desktop has), and takes it back.
class RootPattern {
public:
    explicit RootPattern(xcb_connection_t* c) : c_(c) {
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = s->root;
        tile_ = xcb_generate_id(c_);
        xcb_create_pixmap(c_, s->root_depth, tile_, root_, 16, 16);
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        uint32_t colour = 0x3a7d44;
        xcb_create_gc(c_, gc, tile_, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all{0, 0, 16, 16};
        xcb_poly_fill_rectangle(c_, tile_, gc, 1, &all);
        colour = 0xe8c547;
        xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t corner{0, 0, 8, 8};
        xcb_poly_fill_rectangle(c_, tile_, gc, 1, &corner);
        xcb_free_gc(c_, gc);
        xcb_change_window_attributes(c_, root_, XCB_CW_BACK_PIXMAP, &tile_);
        xcb_clear_area(c_, 0, root_, 0, 0, 0, 0);
        xcb_flush(c_);
    }
    // Whether `shot`, read from the root at `origin`, shows the pattern.
    static bool shownIn(const QImage& shot, QPoint origin) {
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const bool corner = (origin.x() + x) % 16 < 8 && (origin.y() + y) % 16 < 8;
                if ((shot.pixel(x, y) & 0xffffff) != (corner ? 0xe8c547u : 0x3a7d44u)) return false;
            }
        return true;
    }
    ~RootPattern() {
        const uint32_t black = 0;
        xcb_change_window_attributes(c_, root_, XCB_CW_BACK_PIXEL, &black);
        xcb_clear_area(c_, 0, root_, 0, 0, 0, 0);
        xcb_free_pixmap(c_, tile_);
        xcb_flush(c_);
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_pixmap_t tile_ = 0;
};

// Pixels of `got` that differ from `want` (alpha included), by the first of them.
std::string differences(const QImage& got, const QImage& want) {
    if (got.size() != want.size()) return "sizes differ";
    const QImage a = got.convertToFormat(QImage::Format_ARGB32);
    const QImage b = want.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    std::string first;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (!n++)
                    first = " first at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                            QString::number(a.pixel(x, y), 16).toStdString() + " for " +
                            QString::number(b.pixel(x, y), 16).toStdString();
            }
    return n ? std::to_string(n) + " pixels differ;" + first : std::string();
}

// Draws straight on the root, as a compositing manager's leftovers stay
// there until it repaints, and waits until the server has done it.
void fillRoot(xcb_connection_t* c, const QRect& r, uint32_t colour) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, root, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t rect{int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())};
    xcb_poly_fill_rectangle(c, root, gc, 1, &rect);
    xcb_free_gc(c, gc);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The whole screen grabbed with our panel `client` up: composed, the panel
// left on screen all the while and out of the picture.
void expectComposedOut(xcb_connection_t* c, uint32_t client, const QRect& screen, QImage& grabbedOut) {
    HidingWatch watch(c, {client, windows::topLevelOf(client)});
    CaptureEngine engine;
    auto grabbed = engine.captureSCK(targetOf(screen), {});
    ASSERT_TRUE(grabbed) << grabbed.error().description().toStdString();
    EXPECT_EQ(CaptureEngine::lastTier().toStdString(), "compose");
    EXPECT_EQ(watch.seen(), "") << "the panel stayed on screen";
    EXPECT_EQ(panelPixels(*grabbed), 0);
    grabbedOut = *grabbed;
}

} // namespace

// A panel with nothing but the desktop under it, on a desktop that is the
// root window itself (no wallpaper property, nothing drawn over it): the
// grab composes the desktop's own pixels under the panel, and the panel
// stays on screen all the while, with and without a compositing manager.
TEST(OwnPanels, APanelOverThePlainDesktopIsComposedWithoutHidingIt) {
    HelperWindows h;
    ASSERT_TRUE(h.ok());
    screens::refreshPixelMap();
    const RootPattern pattern(h.connection());

    FloatingPanel panel;
    const QRect at(1301, 603, 200, 100);  // off the pattern's tiles, so a shifted copy shows
    const uint32_t client = showSolid(panel, at);
    ASSERT_NE(client, 0u);
    const uint32_t frame = windows::topLevelOf(client);
    const QRect area = at.adjusted(-30, -20, 30, 20);
    const CaptureTarget t = targetOf(area);
    ASSERT_GT(panelPixels(xcapture::grabRootPlain(area).value_or(QImage())), 0) << "the panel is on screen";

    HidingWatch watch(h.connection(), {client, frame});
    CaptureEngine engine;
    auto grabbed = engine.captureSCK(t, {});
    ASSERT_TRUE(grabbed) << grabbed.error().description().toStdString();
    EXPECT_EQ(CaptureEngine::lastTier(), QStringLiteral("compose"));
    auto frozen = QCoro::waitFor(FrozenGrab::captureDisplays(FrozenGrab::wholeDisplayTargets(DisplayIDSet{}), {}));
    ASSERT_TRUE(frozen) << frozen.error().description().toStdString();
    EXPECT_EQ(watch.seen(), "") << "the panel stayed on screen through both grabs";

    // What the desktop shows there once the panel has gone.
    panel.orderOut();
    // Its place is repainted a moment later, however busy the machine.
    std::optional<QImage> desktop;
    EXPECT_TRUE(waitFor([&] {
        auto read = xcapture::grabRootPlain(area);
        desktop = read ? std::optional<QImage>(*read) : std::nullopt;
        return desktop && differences(*grabbed, *desktop).empty();
    }, 10000)) << "area grab: " << (desktop ? differences(*grabbed, *desktop) : "no desktop");
    ASSERT_TRUE(desktop);
    ASSERT_EQ(frozen->size(), 1u);
    const QImage& display = frozen->begin()->second.image;
    EXPECT_EQ(differences(display.copy(area), *desktop), "") << "frozen display";
}

// A panel in a screen corner, as banners stand, with other pixels on screen
// in the thin strip beside it: a compositing manager leaves there what a
// panel showed while it slid in, and paints windows' shadows there. The
// desktop is still read (away from the windows) and composed under the
// panel, which stays on screen.
TEST(OwnPanels, SomethingRightBesideAPanelInACornerDoesNotStopTheComposedGrab) {
    HelperWindows h;
    ASSERT_TRUE(h.ok());
    screens::refreshPixelMap();
    const RootPattern pattern(h.connection());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect at(screen.right() - 12 - 300, 12, 300, 100);

    FloatingPanel panel;
    const uint32_t client = showSolid(panel, at);
    ASSERT_NE(client, 0u);
    const auto before = xcapture::grabRootPlain(at);
    ASSERT_TRUE(before);
    ASSERT_GT(panelPixels(*before), 0) << "the panel is on screen";
    // The strip between the panel and the screen's edge, drawn straight on
    // the root as a trail stays there.
    xcb_connection_t* c = h.connection();
    fillRoot(c, QRect(at.right() + 1, at.top(), screen.right() - at.right(), at.height()), 0xf4f4f4);

    QImage grabbed;
    ASSERT_NO_FATAL_FAILURE(expectComposedOut(c, client, screen, grabbed));

    // Under the panel: what the desktop shows there once it has gone.
    panel.orderOut();
    // Its place is repainted a moment later, however busy the machine.
    std::optional<QImage> desktop;
    EXPECT_TRUE(waitFor([&] {
        auto read = xcapture::grabRootPlain(at);
        desktop = read ? std::optional<QImage>(*read) : std::nullopt;
        return desktop && differences(grabbed.copy(at), *desktop).empty();
    }, 10000)) << (desktop ? differences(grabbed.copy(at), *desktop) : "no desktop");
}

// A screen nearly filled by one window (as a maximised one fills it) and a
// panel of ours partly over the bare strip left above it: the desktop is read
// in that strip, beside the window, and composed under the panel, which stays
// on screen.
TEST(OwnPanels, OnAScreenNearlyFilledByAWindowThePanelIsStillComposedOut) {
    HelperWindows h;
    ASSERT_TRUE(h.ok());
    screens::refreshPixelMap();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    xcb_connection_t* c = h.connection();
    // Two colours where the desktop shows: no colour read before is kept.
    fillRoot(c, QRect(0, 0, screen.width() / 2, screen.height()), 0x102030);
    fillRoot(c, QRect(screen.width() / 2, 0, screen.width() / 2, screen.height()), 0x405060);
    xcapture::learnDesktopFill();
    // Then one colour in the strip that stays bare.
    fillRoot(c, QRect(0, 0, screen.width(), 30), 0x405060);

    HelperWindowSpec s;
    s.geometry = QRect(0, 30, screen.width(), screen.height() - 30);
    s.color = kGround;
    s.pid = uint32_t(getppid());
    s.overrideRedirect = true;
    ASSERT_TRUE(test::listed(h.make(s)));
    h.flush();
    const QRect at(800, 10, 300, 100);
    FloatingPanel panel;
    const uint32_t client = showSolid(panel, at);
    ASSERT_NE(client, 0u);

    QImage grabbed;
    ASSERT_NO_FATAL_FAILURE(expectComposedOut(c, client, screen, grabbed));
    EXPECT_EQ(grabbed.pixel(at.center().x(), at.bottom() - 5) & 0xffffff, kGround) << "the window under the panel";
}

namespace {

// A see-through window of ours over the whole screen, dimming what lies
// below, as the frozen session's overlay is with a compositing manager.
class Veil : public QWidget {
public:
    Veil() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), QColor(0, 0, 0, 90));
    }
};

} // namespace

// Our see-through window over all of the screen and a panel under it, both
// left out of a grab of the whole display: the desktop read while it could
// be seen goes under them, and neither is hidden for the grab.
TEST(OwnPanels, UnderAVeilOfOursOverAllTheDesktopThePanelIsComposedOut) {
    HelperWindows h;
    ASSERT_TRUE(h.ok());
    screens::refreshPixelMap();
    const RootPattern pattern(h.connection());
    const QRect at(1301, 603, 200, 100);
    const QRect area = at.adjusted(-30, -20, 30, 20);
    // The pattern painted (however busy the machine) is the desktop there; a
    // compositing manager paints the desktop itself, in a fill of its own,
    // which is the desktop once two reads agree.
    const bool composited = FloatingPanel::compositingManagerRunning();
    std::optional<QImage> desktop;
    ASSERT_TRUE(waitFor([&] {
        auto read = xcapture::grabRootPlain(area);
        if (!read) return false;
        const bool shown = composited ? desktop && *desktop == *read : RootPattern::shownIn(*read, area.topLeft());
        desktop = *read;
        return shown;
    }, 10000)) << "the desktop never showed";
    xcapture::learnDesktopFill();

    FloatingPanel panel;
    const uint32_t client = showSolid(panel, at);
    ASSERT_NE(client, 0u);
    ASSERT_GT(panelPixels(xcapture::grabRootPlain(area).value_or(QImage())), 0) << "the panel is on screen";
    Veil veil;
    veil.setGeometry(QGuiApplication::primaryScreen()->geometry());
    OwnPanels::add(&veil);
    veil.show();
    ASSERT_TRUE(test::listed(uint32_t(veil.winId())));
    // On screen, dimming the desktop, before the grab.
    ASSERT_TRUE(test::waitShown(veil));

    HidingWatch watch(h.connection(), {client, windows::topLevelOf(client), uint32_t(veil.winId())});
    auto frozen = QCoro::waitFor(FrozenGrab::captureDisplays(FrozenGrab::wholeDisplayTargets(DisplayIDSet{}), {}));
    ASSERT_TRUE(frozen) << frozen.error().description().toStdString();
    EXPECT_EQ(watch.seen(), "") << "the panel and the veil stayed on screen";
    ASSERT_EQ(frozen->size(), 1u);
    EXPECT_EQ(differences(frozen->begin()->second.image.copy(area), *desktop), "");
    OwnPanels::remove(&veil);
}
