// Stopping the real program (SIGSTOP) as it is asked to quit (SIGTERM),
// starting it again and letting the stopped copy go on (SIGCONT), with
// every core busy: the start runs, and only the start. The same for Quit
// from its tray menu, the copy held as its quit is marked.
#include "support/process_state.h"
#include "support/test_env.h"
#include "app_process.h"
#include "busy_cores.h"
#include "system/instance.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRect>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>

namespace {

using tw::test::App;
using tw::test::BusyCores;
using tw::test::waitFor;

// What the lock file of the running copy holds: its quit mark, or nothing.
QByteArray lockFile() {
    QFile f(tw::Instance::folder() + QStringLiteral("/instance.lock"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Stopped (SIGSTOP), asked to quit (SIGTERM), a start, then continued
// (SIGCONT), with every core busy: the copy took the start's hand-over as it
// went on and then quit, and nothing ran; a start that met it still stopped
// gave up as "not answering", and again nothing ran once it quit. Now a
// start waits for a stopped copy, and a copy asked to quit takes nothing:
// held while the start's hand-over waits for its answer, and while the
// start waits for the copy, it ends with the start running in its place.
TEST(StopQuitE2E, TheStartRunsInTheStoppedCopysPlace) {
    const BusyCores busy;
    ASSERT_GT(busy.count(), 0u);
    for (const bool answerWaiting : {true, false}) {
        SCOPED_TRACE(answerWaiting ? "continued while the hand-over waits for its answer"
                                   : "continued once the start waits for the copy");
        QDir(tw::Instance::folder()).removeRecursively();
        App first;
        ASSERT_TRUE(waitFor([&] { return first.launched() || !first.running(); }, 90000) && first.launched())
            << first.log().toStdString();
        ::kill(pid_t(first.pid()), SIGSTOP);
        ASSERT_TRUE(waitFor([&] { return tw::test::processStopped(first.pid()); }, 10000));
        ::kill(pid_t(first.pid()), SIGTERM);
        App second;
        if (answerWaiting) {
            ASSERT_TRUE(waitFor([] { return tw::test::connectionsWaiting(tw::Instance::folder()) >= 1; }, 90000))
                << second.log().toStdString();
        } else {
            ASSERT_TRUE(waitFor([&] { return second.log().contains(QStringLiteral("; waiting")) || !second.running(); }, 90000));
            ASSERT_TRUE(second.running()) << second.log().toStdString();
            EXPECT_TRUE(tw::test::processStopped(first.pid()));
        }
        ::kill(pid_t(first.pid()), SIGCONT);
        EXPECT_TRUE(first.waitEnded(60000)) << first.log().toStdString();
        ASSERT_TRUE(waitFor([&] { return second.launched() || !second.running(); }, 90000) && second.launched())
            << "the start did not run\n"
            << second.log().toStdString() << "\n--- the copy that quit:\n"
            << first.log().toStdString();
        EXPECT_FALSE(first.log().contains(QStringLiteral("arguments handed over count"))) << first.log().toStdString();
        EXPECT_TRUE(second.running());
    }
}

// Quit from the tray menu, a start of the program with a picture moments
// after, the copy held (SIGSTOP) the moment its quit is marked, every core
// busy: the start waits for the copy that quits, or finds its place given
// up already, and runs in its place with the picture open; the copy takes
// nothing. (The menu's Quit marked nothing: a start meeting the copy busy
// in its quit was told it was not answering, and its picture was lost.)
TEST(StopQuitE2E, AStartAfterQuitFromTheMenuRunsInTheCopysPlace) {
    const BusyCores busy;
    ASSERT_GT(busy.count(), 0u);
    QDir(tw::Instance::folder()).removeRecursively();
    const QString picture = tw::test::freshDir(QStringLiteral("menu-quit")) + QStringLiteral("/handed.png");
    QImage handed(40, 30, QImage::Format_RGB32);
    handed.fill(Qt::darkCyan);
    ASSERT_TRUE(handed.save(picture));

    App first;
    ASSERT_TRUE(waitFor([&] { return first.launched() || !first.running(); }, 90000) && first.launched())
        << first.log().toStdString();
    // Its own number, taken while it runs: it may be gone by the time it is
    // held, and 0 would signal the test's own group.
    const pid_t pid = pid_t(first.pid());
    ASSERT_GT(pid, 0);
    std::optional<QRect> icon;
    ASSERT_TRUE(waitFor([&] { return (icon = tw::test::trayIconPlace()).has_value(); }, 60000)) << first.log().toStdString();
    bool open = false;
    for (int tries = 0; tries < 5 && !open; ++tries) {
        tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(icon->center().x()),
                                                  QString::number(icon->center().y()), QStringLiteral("click"),
                                                  QStringLiteral("1")});
        open = waitFor([] { return tw::test::menuShown() && tw::test::keyboardGrabbed(); }, 10000);
    }
    ASSERT_TRUE(open) << "the tray menu did not open";
    EXPECT_EQ(lockFile(), QByteArray());
    // The last row, Quit.
    ASSERT_TRUE(tw::test::typeIntoMenu({QStringLiteral("Up"), QStringLiteral("Return")})) << "the tray menu took no keys";
    ASSERT_TRUE(waitFor([] { return lockFile().startsWith('q'); }, 60000))
        << "the quit was never marked\n" << first.log().toStdString();
    ::kill(pid, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return tw::test::processStopped(pid) || !first.running(); }, 20000));

    App second({picture});
    ASSERT_TRUE(waitFor([&] {
        return second.log().contains(QStringLiteral("; waiting")) || second.launched() || !second.running();
    }, 90000)) << second.log().toStdString();
    ASSERT_TRUE(second.running()) << second.log().toStdString();
    std::printf("%s\n", second.launched() ? "the copy had given its place up" : "the start waited for the copy");
    ::kill(pid, SIGCONT);
    EXPECT_TRUE(first.waitEnded(60000)) << first.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return second.launched() || !second.running(); }, 90000) && second.launched())
        << "the start did not run\n"
        << second.log().toStdString() << "\n--- the copy that quit:\n"
        << first.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return second.log().contains(QStringLiteral("picture read: 40x30")); }, 90000))
        << second.log().toStdString();
    EXPECT_FALSE(second.log().contains(QStringLiteral("not answering"))) << second.log().toStdString();
    EXPECT_FALSE(first.log().contains(QStringLiteral("arguments handed over count"))) << first.log().toStdString();
    EXPECT_EQ(first.exitCode(), 0);
}

