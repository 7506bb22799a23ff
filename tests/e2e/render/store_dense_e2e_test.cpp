// The store frames at density 3, and a run that cannot write failing with
// its reason. A program of its own, so each renderer run stays well inside
// its limit.
#include "render_checks.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(StoreFrames, DensityThreeAndAFailedWrite) {
    const QString dir = test::freshDir(QStringLiteral("dense-frames"));
    QByteArray out;
    ASSERT_EQ(test::run(qEnvironmentVariable("TW_APP"),
                        {QStringLiteral("--render-store-frames"), dir, QStringLiteral("--store-density"), QStringLiteral("3")},
                        &out, 240000),
              0)
        << out.constData();
    EXPECT_EQ(QImage(dir + QStringLiteral("/store-05-stamp.png")).size(), QSize(4320, 2700));

    const QString blocker = test::freshDir(QStringLiteral("frames-blocked")) + QStringLiteral("/file");
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(test::run(qEnvironmentVariable("TW_APP"), {QStringLiteral("--render-store-frames"), blocker}, &out, 180000), 1);
    EXPECT_TRUE(out.contains("store frames: ")) << out.constData();
}

} // namespace
} // namespace tw
