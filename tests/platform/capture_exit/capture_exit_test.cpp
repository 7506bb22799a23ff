// A program that grabs and quits at once ends cleanly: the work the grab
// left on a worker does not meet the statics the exit tears down.
#include "support/test_env.h"

#include <QProcess>
#include <gtest/gtest.h>

TEST(CaptureExit, AProgramThatGrabsAndQuitsAtOnceEndsCleanly) {
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QProcess p;
        p.start(qEnvironmentVariable("TW_GRAB_THEN_EXIT"), {});
        ASSERT_TRUE(p.waitForFinished(30000 * tw::test::timeScale()));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAllStandardError().toStdString();
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
}
