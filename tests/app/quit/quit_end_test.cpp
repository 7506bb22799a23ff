// The program's end while work it does not wait for is held: a text
// reading on its thread of the lowest class and a preview, both held for
// good, a picture of a gigabyte in memory, every core busy. The process is
// gone, with the status of a quit. (The kernel gives a process's memory
// back in the last of its threads to end: the held reading's thread, which
// the busy machine gave a core a hundredth of the time, kept the process
// alive tens of seconds after its end.)
#include "e2e/start/busy_cores.h"
#include "support/test_env.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

using tw::test::waitFor;

TEST(QuitEnd, TheProcessIsGoneWhileATextReadingAndAPreviewAreHeld) {
    const tw::test::BusyCores busy;
    ASSERT_GT(busy.count(), 0u);
    QProcess worker;
    worker.start(qEnvironmentVariable("TW_QUIT_WORKER"), {QStringLiteral("1024")});
    ASSERT_TRUE(worker.waitForStarted());
    // Held: the reading on its thread of the lowest class, the preview, and
    // the picture written (seconds on a busy machine).
    QByteArray said;
    ASSERT_TRUE(waitFor([&] {
        said += worker.readAllStandardOutput();
        return said.contains("held") || worker.state() == QProcess::NotRunning;
    }, 120000));
    ASSERT_TRUE(said.contains("held low")) << said.toStdString() << worker.readAllStandardError().toStdString();
    // The quit follows at once: the process is gone, the holds still held.
    // (It may be gone already: waitForFinished says false for a process
    // that has ended.)
    EXPECT_TRUE(worker.state() == QProcess::NotRunning || worker.waitForFinished(10000))
        << "the process outlived its quit";
    const QByteArray log = worker.readAllStandardError();
    EXPECT_EQ(worker.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(worker.exitCode(), 0) << log.toStdString();
    EXPECT_TRUE(log.contains("quit without waiting for a preview under way")) << log.toStdString();
    if (worker.state() != QProcess::NotRunning) {
        worker.kill();
        worker.waitForFinished();
    }
}

} // namespace
