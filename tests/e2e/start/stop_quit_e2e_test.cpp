// Stopping the real program (SIGSTOP) as it is asked to quit (SIGTERM),
// starting it again and letting the stopped copy go on (SIGCONT), with
// every core busy: the start runs, and only the start.
#include "support/process_state.h"
#include "support/test_env.h"
#include "app_process.h"
#include "busy_cores.h"
#include "system/instance.h"

#include <QDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using tw::test::App;
using tw::test::BusyCores;
using tw::test::waitFor;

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
