// The frozen grab against a real X server with two monitors: one picture per
// display read in place from shared memory, our own windows left out, and
// the grab before activation.
#include "capture/capture_x11_util.h"
#include "capture/frozen_grab.h"
#include "platform/screens.h"
#include "platform/screens/test_windows.h"
#include "platform/windows.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <unistd.h>

using namespace tw;
using test::HelperWindows;
using test::HelperWindowSpec;
using test::listed;
using test::waitFor;

namespace {

// The pid put in the spec decides whose window it looks like: tests pass getppid() for another
// program's and getpid() for our own. Override-redirect keeps the window manager out, so the
// window stays exactly at g with no frame, which the pixel probes rely on.
HelperWindowSpec plain(QRect g, uint32_t color, uint32_t pid) {
    HelperWindowSpec s;
    s.geometry = g;
    s.color = color;
    s.overrideRedirect = true;
    s.pid = pid;
    return s;
}

// Takes a point in the same native coordinates as the area and subtracts the area's corner to get
// the pixel inside the picture. The mask drops the alpha byte so results compare with plain
// 0xRRGGBB. The point must lie on that display, since QImage has no valid pixel outside its
// bounds.
QRgb at(const FrozenPicture& p, const screens::PixelArea& area, QPoint native) {
    return p.image.pixel(native - area.native.topLeft()) & 0xffffff;
}

} // namespace

class FrozenGrabX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(helpers.ok());
        screens::refreshPixelMap();
        map = screens::pixelMap();
        ASSERT_EQ(map.size(), 2u) << "the session has two monitors";
        // An empty set leaves no display out, so there must be one target for each of the two
        // monitors.
        targets = FrozenGrab::wholeDisplayTargets(DisplayIDSet{});
        ASSERT_EQ(targets.size(), 2u);
    }
    HelperWindows helpers;
    std::vector<screens::PixelArea> map;
    std::vector<CaptureTarget> targets;
};

TEST_F(FrozenGrabX11, EveryDisplayFrozenInPlaceAtItsPixelSize) {
    const QRect a = map[0].native, b = map[1].native;
    // The red window covers offsets 100 to 299 across and 100 to 249 down, so the probe at (200,
    // 170) is well inside it. The green one covers 300 to 499 by 200 to 349, around the probe at
    // (400, 270).
    const auto red = helpers.make(plain(QRect(a.x() + 100, a.y() + 100, 200, 150), 0xff0000, uint32_t(getppid())));
    const auto green = helpers.make(plain(QRect(b.x() + 300, b.y() + 200, 200, 150), 0x00ff00, uint32_t(getppid())));
    helpers.flush();
    ASSERT_TRUE(listed(red) && listed(green));

    auto r = QCoro::waitFor(FrozenGrab::captureDisplays(targets, {}));
    ASSERT_TRUE(r) << r.error().description().toStdString();
    ASSERT_EQ(r->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const CaptureTarget& t = targets[i];
        const FrozenPicture& p = r->at(t.displayID);
        EXPECT_EQ(p.image.size(), QSize(t.pixelWidth, t.pixelHeight));
        EXPECT_NE(p.surface, nullptr) << "read in place from shared memory";
    }
    const screens::PixelArea& first = map[0].displayID == targets[0].displayID ? map[0] : map[1];
    const screens::PixelArea& second = &first == &map[0] ? map[1] : map[0];
    EXPECT_EQ(at(r->at(first.displayID), first, first.native.topLeft() + QPoint(200, 170)), 0xff0000u);
    EXPECT_EQ(at(r->at(second.displayID), second, second.native.topLeft() + QPoint(400, 270)), 0x00ff00u);
}

TEST_F(FrozenGrabX11, OwnWindowsAreNamedExactlyAndLeftOut) {
    const QRect a = map[0].native;
    const auto under = helpers.make(plain(QRect(a.x() + 40, a.y() + 40, 400, 300), 0x0000ff, uint32_t(getppid())));
    // Lies wholly inside the blue window, so the probe at (200, 170) is over both: magenta if our
    // window was grabbed, blue if it was left out.
    const auto mine = helpers.make(plain(QRect(a.x() + 100, a.y() + 100, 200, 150), 0xff00ff, uint32_t(getpid())));
    helpers.flush();
    ASSERT_TRUE(listed(under) && listed(mine));

    auto own = QCoro::waitFor(FrozenGrab::ownWindows({mine}));
    ASSERT_TRUE(own);
    ASSERT_EQ(own->size(), 1u);
    // X resource ids keep their top three bits clear, so 0x7ffffff0 cannot name a window.
    EXPECT_FALSE(QCoro::waitFor(FrozenGrab::ownWindows({mine, 0x7ffffff0u})))
        << "one id of two missing gives none, not one window";
    EXPECT_FALSE(QCoro::waitFor(FrozenGrab::ownWindows({under}))) << "another program's window is not ours";
    // Asking for nothing succeeds with an empty list, which callers can tell apart from the
    // failure above.
    const auto none = QCoro::waitFor(FrozenGrab::ownWindows({}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    const auto exclusions = QCoro::waitFor(FrozenGrab::frozenExclusions(*own));
    ASSERT_EQ(exclusions.size(), 1u) << "no cards, icons not hidden";
    auto r = QCoro::waitFor(FrozenGrab::captureDisplays(targets, exclusions));
    ASSERT_TRUE(r) << r.error().description().toStdString();
    const screens::PixelArea& first = map[0];
    EXPECT_EQ(at(r->at(first.displayID), first, a.topLeft() + QPoint(200, 170)), 0x0000ffu)
        << "the window below shows through where ours was";
}

TEST_F(FrozenGrabX11, PictureBeforeActivationGrabsEveryDisplay) {
    const auto pictures = QCoro::waitFor(FrozenGrab::pictureBeforeActivation());
    ASSERT_EQ(pictures.size(), 2u);
    for (const CaptureTarget& t : targets) {
        ASSERT_TRUE(pictures.count(t.displayID));
        EXPECT_TRUE(FrozenGrab::preparedPicture(pictures, t)) << "usable in place of a fresh grab";
    }
}
