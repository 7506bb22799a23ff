// The store frames written by the real program: twelve frames at the
// density asked for (the camera picture and density 3 have programs of
// their own).
#include "render_checks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

namespace tw {
namespace {

const QStringList kFrames = {
    QStringLiteral("store-00-demo-scene"),      QStringLiteral("store-01-capture"),
    QStringLiteral("store-01b-capture-beside"), QStringLiteral("store-02-quick-edit"),
    QStringLiteral("store-03-annotate"),        QStringLiteral("store-03b-annotate-beside"),
    QStringLiteral("store-05-stamp"),           QStringLiteral("store-05b-stamp-beside"),
    QStringLiteral("store-04-copy-text"),       QStringLiteral("store-04b-copy-text-beside"),
    QStringLiteral("store-04h-copied-banner-hero"), QStringLiteral("store-06-shortcuts"),
};

TEST(StoreFrames, WritesTwelveFramesAtTheDensity) {
    const QString dir = test::freshDir(QStringLiteral("frames"));
    QByteArray out;
    ASSERT_EQ(test::run(qEnvironmentVariable("TW_APP"), {QStringLiteral("--render-store-frames"), dir}, &out, 180000), 0)
        << out.constData();
    EXPECT_TRUE(out.contains("store frames: no --camera-picture, so the recording frame is left out\n")) << out.constData();
    EXPECT_TRUE(out.contains(QStringLiteral("store frames written to %1: 12 of 12\n").arg(dir).toUtf8())) << out.constData();
    QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name);
    QStringList wanted;
    for (const QString& f : kFrames) wanted << f + QStringLiteral(".png");
    wanted.sort();
    EXPECT_EQ(files, wanted);
    for (const QString& f : kFrames) {
        if (f.contains(QLatin1String("04h"))) continue;
        EXPECT_EQ(QImage(dir + QLatin1Char('/') + f + QStringLiteral(".png")).size(), QSize(2880, 1800)) << f.toStdString();
    }
    // The hero banner: 6 pixels per point at density 2, transparent round its corners.
    const QImage hero(dir + QStringLiteral("/store-04h-copied-banner-hero.png"));
    ASSERT_FALSE(hero.isNull());
    EXPECT_EQ(hero.width() % 6, 0);
    EXPECT_EQ(hero.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(hero.pixelColor(hero.width() / 2, hero.height() / 2).alpha(), 255);
    // The demo scene's peak bar; the marked-up form carries red marks; the
    // capture frame dims the desktop round the selection.
    const QImage scene(dir + QStringLiteral("/store-00-demo-scene.png"));
    EXPECT_NEAR(scene.pixelColor(671 * 2, 480 * 2).blue(), 237, 6);
    const QImage annotate(dir + QStringLiteral("/store-03-annotate.png"));
    int red = 0;
    for (int y = 0; y < annotate.height(); y += 3)
        for (int x = 0; x < annotate.width(); x += 3) {
            const QColor c = annotate.pixelColor(x, y);
            if (c.red() > 215 && c.green() < 80 && c.blue() < 80) ++red;
        }
    EXPECT_GT(red, 300);
    const QImage capture(dir + QStringLiteral("/store-01-capture.png"));
    EXPECT_LT(capture.pixelColor(300 * 2, 700 * 2).value(), scene.pixelColor(300 * 2, 700 * 2).value());
    EXPECT_NEAR(capture.pixelColor(671 * 2, 480 * 2).blue(), 237, 6);
}

} // namespace
} // namespace tw
