// Two RandR monitors on Xorg's dummy driver: display identifiers, targets on
// the right monitor, a display taken over by another program's full-screen
// window, and a monitor switched off while we run.
#include "core/screen_geometry.h"
#include "platform/screens.h"
#include "platform/screens/test_windows.h"
#include "platform/windows.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tw;
using tw::test::waitFor;

namespace {
// Waits until the window list contains w. The list may lag behind the window's creation, and a
// failed read counts as an empty list and is tried again. Tests need this before they assert that
// a window has no effect, since an unlisted window has none either.
bool listedOverride(uint32_t w) {
    return waitFor([&] {
        for (const WindowRecord& r : windows::read().value_or(WindowList{}))
            if (r.is(w)) return true;
        return false;
    });
}
} // namespace

TEST(MonitorsTest, TwoMonitorsWithTheirOwnIdentifiers) {
    ASSERT_TRUE(waitFor([] { return screens::list().size() == 2; }));
    const auto list = screens::list();
    ASSERT_TRUE(list[0].displayID && list[1].displayID);
    EXPECT_NE(*list[0].displayID, *list[1].displayID);
    EXPECT_EQ(list[0].name, QStringLiteral("DUMMY0")) << "the primary monitor comes first";
    EXPECT_EQ(list[0].frame, Rect(0, 0, 1920, 1080));
    EXPECT_EQ(list[1].frame, Rect(1920, 0, 1920, 1080));
    EXPECT_EQ(list[1].nativeGeometry, QRect(1920, 0, 1920, 1080));

    const auto infos = ScreenGeometry::currentScreens(DisplayIDSet{});
    ASSERT_EQ(infos.size(), 2u);
    // Mostly on the right monitor: its identifier, and a local rectangle from its corner.
    const auto t = ScreenGeometry::target(Rect(1900, 980, 200, 50), infos);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->displayID, *list[1].displayID);
    // The rectangle spans x 1900 to 2100, with 20 pixels on the first monitor and 180 on the
    // second, and is cut to the second.
    EXPECT_EQ(t->globalRect, Rect(1920, 980, 180, 50));
    // Local y is measured from the bottom edge: 1080 - 980 - 50 = 50.
    EXPECT_EQ(t->localRect, Rect(0, 50, 180, 50));
    EXPECT_EQ(ScreenGeometry::label(*t), QStringLiteral("display%1 1920x1080").arg(*list[1].displayID));
    EXPECT_EQ(ScreenGeometry::displayID(list[1].screen), list[1].displayID);
}

TEST(MonitorsTest, AnotherProgramsFullScreenWindowTakesADisplayOver) {
    ASSERT_TRUE(waitFor([] { return screens::list().size() == 2; }));
    const auto displays = ScreenGeometry::displaySnapshot();
    ASSERT_EQ(displays.size(), 2u);
    test::HelperWindows h;
    test::HelperWindowSpec s;
    s.geometry = QRect(1920, 0, 1920, 1080);
    s.overrideRedirect = true;
    // The parent process plays the other program: its identifier belongs to a real process and
    // differs from this one's.
    s.pid = static_cast<uint32_t>(getppid());
    // An opacity of 0.99 still counts as covering the display, while 0.98 further down does not,
    // so the two values enclose the limit.
    s.opacity = 0.99;
    const xcb_window_t w = h.make(s);
    ASSERT_TRUE(listedOverride(w));
    EXPECT_EQ(ScreenGeometry::readTakenOverDisplayIDs(displays), DisplayIDSet{displays[1].id});
    const DisplayIDSet taken{displays[1].id};
    EXPECT_EQ(ScreenGeometry::usableScreens(taken).size(), 1);
    ASSERT_EQ(ScreenGeometry::currentScreens(taken).size(), 1u);
    EXPECT_EQ(ScreenGeometry::currentScreens(taken)[0].displayID, displays[0].id);

    // The new opacity may reach the reader with a delay, so the result is polled.
    h.setOpacity(w, 0.98);
    ASSERT_TRUE(waitFor([&] { return ScreenGeometry::readTakenOverDisplayIDs(displays).empty(); }));

    // A window of this process never takes a display over.
    h.setOpacity(w, 1.0);
    ASSERT_TRUE(waitFor([&] { return !ScreenGeometry::readTakenOverDisplayIDs(displays).empty(); }));
    test::HelperWindows h2;
    s.geometry = QRect(0, 0, 1920, 1080);
    s.pid = static_cast<uint32_t>(getpid());
    s.opacity.reset();
    const xcb_window_t mine = h2.make(s);
    ASSERT_TRUE(listedOverride(mine));
    EXPECT_EQ(ScreenGeometry::readTakenOverDisplayIDs(displays), DisplayIDSet{displays[1].id});
}

// A browser, video or terminal in the window manager's full-screen state is
// an ordinary window: its monitor stays usable for the overlay and grabs.
TEST(MonitorsTest, AFullScreenApplicationWindowTakesNothingOver) {
    ASSERT_TRUE(waitFor([] { return screens::list().size() == 2; }));
    const auto displays = ScreenGeometry::displaySnapshot();
    ASSERT_EQ(displays.size(), 2u);
    test::HelperWindows h;
    test::HelperWindowSpec s;
    s.geometry = QRect(1920, 0, 1920, 1080);
    s.states = {"_NET_WM_STATE_FULLSCREEN"};
    s.pid = static_cast<uint32_t>(getppid());
    const xcb_window_t w = h.make(s);
    // The window has to be listed with its full width at the normal level before the check below;
    // until then an empty result would prove nothing.
    ASSERT_TRUE(waitFor([&] {
        auto l = windows::read();
        if (!l) return false;
        for (const WindowRecord& r : *l)
            if (r.is(w)) return r.layer == WindowLevel::Normal && r.bounds && r.bounds->width() >= 1920;
        return false;
    }));
    EXPECT_TRUE(ScreenGeometry::readTakenOverDisplayIDs(displays).empty());
}

// Runs last: it switches the second monitor off and back on.
TEST(MonitorsTest, ZMonitorSwitchedOffIsDropped) {
    ASSERT_TRUE(waitFor([] { return screens::list().size() == 2; }));
    int changes = 0;
    QObject::connect(screens::Watcher::instance(), &screens::Watcher::changed, [&] { ++changes; });
    ASSERT_EQ(test::run(QStringLiteral("xrandr"), {QStringLiteral("--output"), QStringLiteral("DUMMY1"),
                                                   QStringLiteral("--off")}),
              0);
    // Both the shorter list and a change signal are awaited, since neither has to be there as soon
    // as xrandr returns.
    ASSERT_TRUE(waitFor([&] { return screens::list().size() == 1 && changes > 0; }));
    EXPECT_EQ(screens::list()[0].name, QStringLiteral("DUMMY0"));
    // The other views of the screens must drop the monitor too, not just the list.
    EXPECT_EQ(screens::pixelMap().size(), 1u);
    EXPECT_EQ(ScreenGeometry::displaySnapshot().size(), 1u);
    // Mode and position are given explicitly to restore the layout that the other tests expect,
    // with the second monitor starting at x 1920.
    ASSERT_EQ(test::run(QStringLiteral("xrandr"), {QStringLiteral("--output"), QStringLiteral("DUMMY1"),
                                                   QStringLiteral("--mode"), QStringLiteral("1920x1080"),
                                                   QStringLiteral("--pos"), QStringLiteral("1920x0")}),
              0);
    ASSERT_TRUE(waitFor([] { return screens::list().size() == 2; }));
}
