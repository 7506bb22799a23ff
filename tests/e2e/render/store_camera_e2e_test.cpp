// The store frames with a camera picture: the recording frame added, and a
// camera file that is no picture stopping the run with its reason. A
// program of its own, so each renderer run stays well inside its limit.
#include "render_checks.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(StoreFrames, CameraPictureAddsTheRecordingFrameOrStopsTheRun) {
    const QString dir = test::freshDir(QStringLiteral("camera"));
    const QString camera = dir + QStringLiteral("/camera.png");
    QImage face(320, 240, QImage::Format_RGB32);
    face.fill(QColor(250, 120, 20));
    ASSERT_TRUE(face.save(camera));
    const QString out1 = dir + QStringLiteral("/frames");
    QByteArray out;
    ASSERT_EQ(test::run(qEnvironmentVariable("TW_APP"),
                        {QStringLiteral("--render-store-frames"), out1, QStringLiteral("--camera-picture"), camera}, &out, 180000),
              0)
        << out.constData();
    EXPECT_TRUE(out.contains(": 13 of 13\n")) << out.constData();
    const QImage record(out1 + QStringLiteral("/store-07-record.png"));
    ASSERT_EQ(record.size(), QSize(2880, 1800));
    // The camera bubble, top-right inside the area: (1151, 178) + 77 points.
    const QColor bubble = record.pixelColor((1151 + 38) * 2, (178 + 38) * 2);
    EXPECT_NEAR(bubble.red(), 250, 8);
    EXPECT_NEAR(bubble.green(), 120, 8);

    // A camera file that is no picture: a message, failure and nothing written.
    const QString broken = dir + QStringLiteral("/broken.png");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    const QString out2 = dir + QStringLiteral("/none");
    EXPECT_EQ(test::run(qEnvironmentVariable("TW_APP"),
                        {QStringLiteral("--render-store-frames"), out2, QStringLiteral("--camera-picture"), broken}, &out, 180000),
              1);
    EXPECT_TRUE(out.contains(QStringLiteral("store frames: the recording frame failed (camera picture %1)").arg(broken).toUtf8()))
        << out.constData();
    EXPECT_TRUE(QDir(out2).entryList(QDir::Files).isEmpty());
}

} // namespace
} // namespace tw
