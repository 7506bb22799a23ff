// The main of every test program: a private environment first, then a Qt
// application object (offscreen or on the test session's X server), whose
// GUI thread the hold meter watches, then the tests.
#include "platform/metered_application.h"

#include <gtest/gtest.h>

namespace tw::test {
void setUpPrivateEnvironment();
void tearDownPrivateEnvironment();
} // namespace tw::test

int main(int argc, char** argv) {
    tw::test::setUpPrivateEnvironment();
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // The test program's own holds are its tests' to read (hold_watch.h),
    // not lines among the program's.
    tw::MeteredApplication app(argc, argv, tw::HoldMeter::Logging::kept);
    app.setQuitOnLastWindowClosed(false);
    const int rc = RUN_ALL_TESTS();
    tw::test::tearDownPrivateEnvironment();
    return rc;
}
