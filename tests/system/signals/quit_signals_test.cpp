// The quit signals in a program of their own: SIGTERM, SIGINT and SIGHUP
// each reach the program once, as a quit; a second one of any kind while the
// quit is under way ends the program at once. A SIGHUP the program was
// started to ignore stays ignored. A quit is asked from the moment its
// signal is sent, before any thread has taken it.
#include "support/test_env.h"

#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using tw::test::waitFor;

struct Child {
    explicit Child(const QStringList& args = {}) {
        proc.start(qEnvironmentVariable("TW_QUIT_SIGNALS_CHILD"), args);
        proc.waitForStarted();
    }
    ~Child() {
        if (proc.state() != QProcess::NotRunning) {
            tw::test::signalProcess(proc, SIGKILL);
            proc.waitForFinished(10000);
        }
    }
    bool said(const QByteArray& line) {
        return waitFor([&] {
            out += proc.readAllStandardOutput();
            return out.split('\n').contains(line) || proc.state() == QProcess::NotRunning;
        }, 20000) && out.split('\n').contains(line);
    }
    QProcess proc;
    QByteArray out;
};

const char* name(int sig) { return sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP"; }

} // namespace

TEST(QuitSignals, EachKindQuitsOnceAndASecondOfAnyKindEndsTheProgram) {
    for (const int first : {SIGTERM, SIGINT, SIGHUP})
        for (const int second : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(name(first)) + " then " + name(second));
            Child child;
            ASSERT_TRUE(child.said("ready")) << child.out.constData();
            tw::test::signalProcess(child.proc, first);
            ASSERT_TRUE(child.said("caught " + QByteArray::number(first))) << child.out.constData();
            EXPECT_EQ(child.proc.state(), QProcess::Running);
            tw::test::signalProcess(child.proc, second);
            ASSERT_TRUE(child.proc.waitForFinished(20000)) << "the second signal was caught again";
            EXPECT_EQ(child.proc.exitStatus(), QProcess::CrashExit);
            EXPECT_EQ(child.proc.exitCode(), second);
            child.out += child.proc.readAllStandardOutput();
            EXPECT_EQ(child.out.count("caught"), 1) << child.out.constData();
        }
}

TEST(QuitSignals, AHangUpTheProgramWasStartedToIgnoreStaysIgnored) {
    Child child({QStringLiteral("ignore-hup")});
    ASSERT_TRUE(child.said("ready")) << child.out.constData();
    tw::test::signalProcess(child.proc, SIGHUP);
    tw::test::signalProcess(child.proc, SIGTERM);
    ASSERT_TRUE(child.said("caught " + QByteArray::number(SIGTERM))) << child.out.constData();
    EXPECT_EQ(child.proc.state(), QProcess::Running);
    EXPECT_FALSE(child.out.split('\n').contains("caught " + QByteArray::number(SIGHUP))) << child.out.constData();
}

TEST(QuitSignals, AQuitIsAskedFromTheMomentItsSignalIsSent) {
    Child child({QStringLiteral("pending")});
    ASSERT_TRUE(child.said("ready")) << child.out.constData();
    ASSERT_TRUE(child.said("caught " + QByteArray::number(SIGTERM))) << child.out.constData();
    const QList<QByteArray> lines = child.out.split('\n');
    EXPECT_EQ(lines.indexOf("asked 0"), lines.indexOf("ready") + 1) << child.out.constData();
    EXPECT_EQ(lines.indexOf("asked 1"), lines.indexOf("ready") + 2) << "a signal sent and held back was not seen";
    EXPECT_EQ(child.proc.state(), QProcess::Running);
}
