// The busy flag: a second grab while one is in flight is refused, and the
// flag clears once the grab has been handed to its delivery (which shows it
// once it is kept).
#include "app/app_delegate.h"
#include "app/menu_bar_confirmation.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(BusyGate, ASecondGrabWhileOneRunsIsRefused) {
    AppDelegate delegate;
    int delivered = 0;
    delegate.delivery().onShown = [&](const CapturedShot&) { ++delivered; };
    delegate.copyScreenAction();
    ASSERT_TRUE(delegate.busy());
    delegate.copyScreenAction();  // refused
    delegate.captureWindowAction();
    delegate.repeatAreaAction();
    EXPECT_TRUE(tw::test::waitFor([&] { return !delegate.busy(); }, 10000));
    EXPECT_TRUE(tw::test::waitFor([&] { return delivered == 1; }, 10000));
    // Free again: the next grab goes through.
    delegate.copyScreenAction();
    EXPECT_TRUE(delegate.busy());
    EXPECT_TRUE(tw::test::waitFor([&] { return !delegate.busy(); }, 10000));
    EXPECT_TRUE(tw::test::waitFor([&] { return delivered == 2; }, 10000));
}

} // namespace
} // namespace tw
