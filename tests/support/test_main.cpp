// The main of every test program: a private environment first, then a Qt
// application object (offscreen or on the test session's X server), whose
// GUI thread the hold meter watches, then the tests.
#include "platform/metered_application.h"

#include <gtest/gtest.h>

#include <csignal>
#include <execinfo.h>
#include <unistd.h>

namespace tw::test {
void setUpPrivateEnvironment();
void tearDownPrivateEnvironment();
} // namespace tw::test

namespace {

// A test program that crashes says where, on the test's own output: a crash
// seen once on a build machine is otherwise a line saying only
// "Segmentation fault". Only async-signal-safe calls; then the usual end.
void sayCrash(int sig) {
    static constexpr char kHead[] = "\ntest program crashed; the stack of the crashed thread:\n";
    [[maybe_unused]] auto said = ::write(STDERR_FILENO, kHead, sizeof kHead - 1);
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void sayCrashes() {
    // backtrace() loads libgcc on its first call, which is not safe in a handler.
    void* warm[1];
    ::backtrace(warm, 1);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::signal(sig, sayCrash);
}

} // namespace

int main(int argc, char** argv) {
    sayCrashes();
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
