// The window list read from a real X server with openbox: order, owner,
// bounds with the frame, opacity and the levels mapped from EWMH.
#include "core/screen_geometry.h"
#include "core/window_under_point.h"
#include "platform/screens.h"
#include "platform/screens/test_windows.h"
#include "platform/windows.h"
#include "platform/x11.h"

#include <QFile>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tw;
using tw::test::HelperWindows;
using tw::test::HelperWindowSpec;
using tw::test::waitFor;

namespace {

// The pointer leads into the list passed in, so it is good only as long as that list lives. Null
// means the client is not listed.
const WindowRecord* find(const WindowList& l, uint32_t client) {
    for (const WindowRecord& w : l)
        if (w.is(client)) return &w;
    return nullptr;
}

// The list runs front to back, so a smaller index is nearer the front; -1 means not listed.
int indexOf(const WindowList& l, uint32_t client) {
    for (size_t i = 0; i < l.size(); ++i)
        if (l[i].is(client)) return static_cast<int>(i);
    return -1;
}

// Waits until the window manager framed the client and the list shows it.
bool listed(uint32_t client, WindowListOptions o = {}) {
    return waitFor([&] {
        auto l = windows::read(o);
        const WindowRecord* w = l ? find(*l, client) : nullptr;
        // A managed client is put inside a window of the manager's own, so number and client
        // differ once that is done. An override-redirect window is never framed, and being listed
        // is enough.
        return w && (w->overrideRedirect || w->number != w->client);
    });
}

QRect clientRectOnRoot(xcb_window_t w) {
    auto* x = x11::Connection::shared();
    auto g = xcb_get_geometry_reply(x->c(), xcb_get_geometry(x->c(), w), nullptr);
    // The geometry reply gives a position relative to the parent, which is the frame for a managed
    // window. The client's own corner (0, 0) is therefore translated to the root, and only the
    // size is taken from the geometry.
    auto t = xcb_translate_coordinates_reply(x->c(), xcb_translate_coordinates(x->c(), w, x->root(), 0, 0), nullptr);
    QRect r(t->dst_x, t->dst_y, g->width, g->height);
    std::free(g);
    std::free(t);
    return r;
}

} // namespace

TEST(WindowListTest, HelperWindowsFrontToBackWithOwnerBoundsAndAlpha) {
    ASSERT_TRUE(x11::Connection::shared());
    ASSERT_TRUE(x11::Connection::shared()->ewmhWindowManager());
    HelperWindows h;
    HelperWindowSpec a;
    a.geometry = QRect(100, 120, 300, 200);
    // The parent process stands in as the owner: it is alive, it is not this program, and its name
    // can be read from /proc for comparison.
    a.pid = static_cast<uint32_t>(getppid());
    a.opacity = 0.5;
    const xcb_window_t wa = h.make(a);
    ASSERT_TRUE(listed(wa));
    HelperWindowSpec b;
    b.geometry = QRect(200, 220, 320, 240);
    b.wmClass = QByteArray();  // no class: the owner comes from /proc
    b.pid = static_cast<uint32_t>(getppid());
    const xcb_window_t wb = h.make(b);
    ASSERT_TRUE(listed(wb));

    // Ask for the newer window on top (a busy window manager may place it
    // without raising it) and wait until the list shows it in front.
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(h.connection(), wb, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // The request to restack a managed window is passed to the window manager, so this round trip
    // proves only that the server has it. The wait below covers the manager's part.
    h.flush();
    EXPECT_TRUE(waitFor([&] {
        const auto l = windows::read();
        return l && indexOf(*l, wb) < indexOf(*l, wa);
    })) << "the raised window is in front";
    // Both ra and rb point into this list, so it has to stay in scope to the end of their checks.
    const auto list = windows::read();
    ASSERT_TRUE(list);
    const WindowRecord* ra = find(*list, wa);
    ASSERT_TRUE(ra);
    EXPECT_EQ(ra->client, wa);
    EXPECT_NE(*ra->number, wa) << "the number is openbox's frame";
    EXPECT_EQ(windows::topLevelOf(wa), *ra->number);
    EXPECT_EQ(ra->pid, static_cast<int32_t>(getppid()));
    // The second string of the class is the owner's name, not the first, which is "tw-helper".
    EXPECT_EQ(ra->ownerName, QStringLiteral("TwHelper"));
    // Not compared exactly, because 0.5 is stored as 2147483647 of 4294967295, a hair under one
    // half.
    EXPECT_NEAR(*ra->alpha, 0.5, 1e-6);
    EXPECT_EQ(ra->layer, WindowLevel::Normal);
    EXPECT_EQ(ra->title, QStringLiteral("helper"));
    // The bounds hold the client and the frame around it.
    const QRect client = clientRectOnRoot(wa);
    EXPECT_EQ(client.size(), QSize(300, 200));
    EXPECT_TRUE(ra->bounds->contains(Rect(client.x(), client.y(), client.width(), client.height())));
    EXPECT_GT(ra->bounds->height(), 200) << "the title bar is part of the window";

    const WindowRecord* rb = find(*list, wb);
    ASSERT_TRUE(rb);
    QFile comm(QStringLiteral("/proc/%1/comm").arg(getppid()));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    // The kernel ends comm with a newline, which the trim takes off.
    EXPECT_EQ(rb->ownerName, QString::fromUtf8(comm.readAll()).trimmed());
    // Window b never had an opacity set, and a window without one counts as fully opaque.
    EXPECT_EQ(rb->alpha, 1.0);

    // A destroyed window leaves the list.
    h.destroy(wb);
    ASSERT_TRUE(waitFor([&] { return !find(*windows::read(), wb); }));
}

TEST(WindowListTest, LevelsFollowTypeAndState) {
    HelperWindows h;
    // Each row sets at most one hint. The last has none and gets its level from override-redirect
    // alone, while the full-screen row must end at the level of an ordinary window.
    struct Case {
        const char* what;
        QList<QByteArray> types, states;
        bool overrideRedirect;
        int level;
    } cases[] = {
        {"dock", {"_NET_WM_WINDOW_TYPE_DOCK"}, {}, false, WindowLevel::Dock},
        {"keep above", {}, {"_NET_WM_STATE_ABOVE"}, false, WindowLevel::Floating},
        {"notification", {"_NET_WM_WINDOW_TYPE_NOTIFICATION"}, {}, false, WindowLevel::PopUpMenu},
        {"full screen (an ordinary window)", {}, {"_NET_WM_STATE_FULLSCREEN"}, false, WindowLevel::Normal},
        {"override-redirect", {}, {}, true, WindowLevel::ScreenSaver},
    };
    for (const Case& c : cases) {
        HelperWindowSpec s;
        s.geometry = QRect(300, 300, 200, 150);
        s.types = c.types;
        s.states = c.states;
        s.overrideRedirect = c.overrideRedirect;
        const xcb_window_t w = h.make(s);
        // Polled until the level fits, which covers both the window's arrival in the list and the
        // window manager's handling of its hints.
        ASSERT_TRUE(waitFor([&] {
            auto l = windows::read();
            const WindowRecord* r = l ? find(*l, w) : nullptr;
            return r && r->layer == c.level;
        })) << c.what;
        h.destroy(w);
    }

    // Desktop windows are desktop elements: left out unless asked for.
    HelperWindowSpec d;
    d.geometry = QRect(0, 0, 1920, 1080);
    d.types = {"_NET_WM_WINDOW_TYPE_DESKTOP"};
    const xcb_window_t wd = h.make(d);
    WindowListOptions all;
    all.excludeDesktopElements = false;
    ASSERT_TRUE(waitFor([&] {
        auto l = windows::read(all);
        return l && find(*l, wd);
    }));
    const auto withDesktop = windows::read(all);
    EXPECT_EQ(find(*withDesktop, wd)->layer, WindowLevel::Desktop);
    EXPECT_TRUE(find(*withDesktop, wd)->desktopElement);
    // The window was just seen with the option set, so its absence from a default read comes from
    // the filter and not from a window that is late.
    EXPECT_FALSE(find(*windows::read(), wd));
}

TEST(WindowListTest, WindowAtPassesOverPalettesAndOurOwnWindows) {
    HelperWindows h;
    HelperWindowSpec back;
    back.geometry = QRect(400, 300, 500, 400);
    // Helper windows of this test must not carry its own pid, or the search under a point would
    // skip them as our own.
    back.pid = static_cast<uint32_t>(getppid());
    // The explicit length keeps the zero bytes inside: 4 + 1 + 8 + 1 = 14. Without it the array
    // would end after "back".
    back.wmClass = QByteArray("back\0Backdrop\0", 14);
    const xcb_window_t wBack = h.make(back);
    ASSERT_TRUE(listed(wBack));
    HelperWindowSpec palette;
    // Lies wholly inside the backdrop, which spans 400 to 900 across and 300 to 700 down, so a
    // search that passes over the palette must land on the backdrop.
    palette.geometry = QRect(600, 450, 39, 200);
    palette.pid = static_cast<uint32_t>(getppid());
    palette.wmClass = QByteArray("pal\0Palette\0", 12);
    // A frame with borders would widen the window, and the narrow width is what the size rule is
    // tested with; the check on 39 below confirms it.
    palette.undecorated = true;
    const xcb_window_t wPal = h.make(palette);
    ASSERT_TRUE(listed(wPal));
    // Copied out, because the list it is found in is gone at the end of this statement.
    const WindowRecord pal = *find(*windows::read(), wPal);
    ASSERT_EQ(pal.bounds->width(), 39);

    const double H = screens::mainHeight();
    // The list counts y down from the top, global space up from the bottom of the main screen.
    // With a height of 1080, a middle at 550 becomes 530.
    const Point onPalette(pal.bounds->midX(), H - pal.bounds->midY());
    auto hit = WindowUnderPoint::window(onPalette);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->windowID, windows::topLevelOf(wBack));
    EXPECT_EQ(hit->ownerName, QStringLiteral("Backdrop"));
    // appName has no size rule: the palette answers.
    EXPECT_EQ(WindowUnderPoint::appName(onPalette), QStringLiteral("Palette"));

    // A window of this process over both is skipped.
    QWidget mine;
    // Covers 550 to 850 across and 400 to 700 down, and so the palette's middle as well.
    mine.setGeometry(550, 400, 300, 300);
    mine.show();
    const uint32_t myId = static_cast<uint32_t>(mine.winId());
    ASSERT_TRUE(listed(myId));
    const WindowRecord me = *find(*windows::read(), myId);
    EXPECT_EQ(me.pid, windows::ownPid());
    // The point is turned back into list space first. Were the widget placed elsewhere, the next
    // search would find the backdrop without having skipped anything.
    ASSERT_TRUE(me.bounds->contains(Point(onPalette.x, H - onPalette.y)));
    hit = WindowUnderPoint::window(onPalette);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->windowID, windows::topLevelOf(wBack));
    // Its frame in global space matches the list's bounds.
    const WindowRecord b = *find(*windows::read(), wBack);
    EXPECT_EQ(hit->frame, screens::listToGlobal(*b.bounds, H));
}

TEST(WindowListTest, OneDisplayIsNeverTakenOver) {
    HelperWindows h;
    HelperWindowSpec s;
    // A window of another process covers the whole screen, above ordinary windows. Even so the
    // only display must not be reported as taken over, and one usable screen must remain.
    s.geometry = QRect(0, 0, 1920, 1080);
    s.overrideRedirect = true;
    s.pid = static_cast<uint32_t>(getppid());
    const xcb_window_t w = h.make(s);
    ASSERT_TRUE(listed(w));
    const auto displays = ScreenGeometry::displaySnapshot();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_NE(displays[0].id, 0u);
    EXPECT_TRUE(ScreenGeometry::readTakenOverDisplayIDs(displays).empty());
    EXPECT_EQ(ScreenGeometry::usableScreens().size(), 1);
}

TEST(ScreenListTest, TheXvfbScreenInGlobalSpace) {
    const auto list = screens::list();
    ASSERT_EQ(list.size(), 1u);
    // One screen fills the whole height, so turning y over leaves it where it is: 1080 - 1080 = 0.
    // Frame and bounds therefore agree here.
    EXPECT_EQ(list[0].frame, Rect(0, 0, 1920, 1080));
    EXPECT_EQ(list[0].bounds, Rect(0, 0, 1920, 1080));
    EXPECT_EQ(list[0].scale, 1.0);
    EXPECT_TRUE(list[0].displayID);
    const auto info = ScreenGeometry::currentScreens();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].displayID, *list[0].displayID);
    EXPECT_TRUE(ScreenGeometry::screenUnderPointer());
}
