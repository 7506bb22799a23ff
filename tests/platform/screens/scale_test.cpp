// At a device pixel ratio of 2 (QT_SCALE_FACTOR=2) the screen is half as
// many points as pixels, and the window list is in points.
#include "core/screen_geometry.h"
#include "platform/screens.h"
#include "platform/screens/test_windows.h"
#include "platform/windows.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tw;

TEST(ScaleTest, ScreensAndWindowsInPoints) {
    const auto list = screens::list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].scale, 2.0);
    EXPECT_EQ(list[0].frame, Rect(0, 0, 960, 540));
    EXPECT_EQ(list[0].nativeGeometry, QRect(0, 0, 1920, 1080));

    test::HelperWindows h;
    test::HelperWindowSpec s;
    s.geometry = QRect(200, 300, 400, 240);
    s.overrideRedirect = true;  // exactly where asked, no frame
    s.pid = static_cast<uint32_t>(getppid());
    const xcb_window_t w = h.make(s);
    std::optional<WindowRecord> rec;
    ASSERT_TRUE(test::waitFor([&] {
        for (const WindowRecord& r : windows::read().value_or(WindowList{}))
            if (r.is(w)) rec = r;
        return rec.has_value();
    }));
    EXPECT_EQ(*rec->bounds, Rect(100, 150, 200, 120));
    EXPECT_EQ(rec->native, QRect(200, 300, 400, 240));
    // And back to pixels.
    EXPECT_EQ(screens::listToNative(*rec->bounds), QRect(200, 300, 400, 240));

    // A target on this screen counts pixels at scale 2.
    const auto t = ScreenGeometry::target(Rect(10, 10, 100.25, 50), ScreenGeometry::currentScreens());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixelWidth, 201);
    EXPECT_EQ(t->pixelHeight, 100);
}
