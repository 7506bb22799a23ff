// The real program: it stays up as a tray application until asked to quit,
// a second start hands over and exits, and tool flags exit with their status.
#include "support/test_env.h"

#include <QProcess>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {
QString app() { return qEnvironmentVariable("TW_APP"); }
} // namespace

TEST(Process, StaysUpUntilAskedToQuit) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(app(), {});
    ASSERT_TRUE(p.waitForStarted());
    EXPECT_FALSE(p.waitForFinished(2500)) << "the tray application must keep running";

    // A second start finds the first, hands over and exits quietly.
    EXPECT_EQ(tw::test::run(app(), {QStringLiteral("tarnwick://area")}, nullptr, 10000), 0);
    EXPECT_EQ(p.state(), QProcess::Running);

    tw::test::signalProcess(p, SIGTERM);
    EXPECT_TRUE(p.waitForFinished(5000));
}

TEST(Process, ToolFlagsExitWithTheirStatus) {
    QByteArray out;
    EXPECT_EQ(tw::test::run(app(), {QStringLiteral("--prefs-import-plan")}, &out), 0);
    EXPECT_FALSE(out.isEmpty());
    EXPECT_TRUE(out.endsWith('\n'));
}
