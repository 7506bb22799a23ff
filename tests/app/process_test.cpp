// The real program: it stays up as a tray application until asked to quit,
// a second start hands over and exits, and tool flags exit with their status.
#include "support/program_holds.h"
#include "support/test_env.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {
QString app() { return qEnvironmentVariable("TW_APP"); }
} // namespace

TEST(Process, StaysUpUntilAskedToQuit) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(app(), {});
    ASSERT_TRUE(p.waitForStarted());
    QString log;
    const auto said = [&](const QString& line) {
        log += QString::fromUtf8(p.readAll());
        return log.contains(line);
    };
    // Launched, and still running past its launch: a tray application
    // stays until asked to go.
    ASSERT_TRUE(tw::test::waitFor([&] { return said(QStringLiteral("tarnwick launched")) || p.state() != QProcess::Running; }))
        << log.toStdString();
    EXPECT_EQ(p.state(), QProcess::Running) << "the tray application must keep running\n" << log.toStdString();

    // A second start finds the first, hands over and exits quietly; the
    // first has taken the hand-over (its log says so) and runs on.
    EXPECT_EQ(tw::test::run(app(), {QStringLiteral("tarnwick://area")}, nullptr, 10000), 0);
    EXPECT_TRUE(tw::test::waitFor([&] { return said(QStringLiteral("arguments handed over count=1")) || p.state() != QProcess::Running; }))
        << log.toStdString();
    EXPECT_EQ(p.state(), QProcess::Running);

    tw::test::signalProcess(p, SIGTERM);
    EXPECT_TRUE(tw::test::waitFor([&] { return p.state() == QProcess::NotRunning; }, 10000));
    said({});
    // Its holds from the launch to the quit, said for the run's log.
    tw::test::sayHolds(log, "the program");
}

TEST(Process, ToolFlagsExitWithTheirStatus) {
    QByteArray out;
    EXPECT_EQ(tw::test::run(app(), {QStringLiteral("--prefs-import-plan")}, &out), 0);
    EXPECT_FALSE(out.isEmpty());
    EXPECT_TRUE(out.endsWith('\n'));
}

// Without a display a tool says so in one line and fails, instead of Qt
// aborting; so does the program itself.
TEST(Process, WithoutADisplayToolsSayItAndExitOne) {
    struct Case {
        const char* display;  // nullptr: DISPLAY not set
        QStringList args;
        const char* says;
    };
    const Case cases[] = {
        {nullptr, {QStringLiteral("--move-bench")}, "--move-bench: needs a display (DISPLAY is not set)"},
        {nullptr, {QStringLiteral("--ink-probe")}, "--ink-probe: needs a display (DISPLAY is not set)"},
        {nullptr, {QStringLiteral("--freeze-bench")}, "--freeze-bench: needs a display (DISPLAY is not set)"},
        {":9871", {QStringLiteral("--move-bench")}, "--move-bench: needs a display (cannot open the X display \":9871\")"},
        {nullptr, {QStringLiteral("--render-previews"), QStringLiteral("/tmp")},
         "--render-previews: needs a display (DISPLAY is not set)"},
        {nullptr, {}, "tarnwick: no X display (DISPLAY is not set)."},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (c.display)
            env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        else
            env.remove(QStringLiteral("DISPLAY"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(app(), c.args);
        ASSERT_TRUE(p.waitForFinished(20000)) << c.says;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.says;
        EXPECT_EQ(p.exitCode(), 1) << c.says;
        const QList<QByteArray> lines = p.readAllStandardError().trimmed().split('\n');
        EXPECT_EQ(lines.first(), QByteArray(c.says));
        if (!c.args.isEmpty()) {
            EXPECT_EQ(lines.size(), 1) << c.says;
        }
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty()) << c.says;
    }
}
