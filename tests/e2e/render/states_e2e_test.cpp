// The editor-state renders written by the real program: the grab and seven
// states of the editor window, opaque, at two pixels a point whatever the
// density.
#include "render_checks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

namespace tw {
namespace {

using test::opaque;
using test::redPixels;
using test::render;

const QStringList kStates = {
    QStringLiteral("1-first-open-crop.png"), QStringLiteral("2-region-action-bar.png"),
    QStringLiteral("3-marks-grips.png"),     QStringLiteral("4-text-box.png"),
    QStringLiteral("5-inspector.png"),       QStringLiteral("6-small-grab.png"),
    QStringLiteral("7-arrow-tool.png"),
};

TEST(EditorStateRenders, WritesTheGrabAndSevenOpaqueStates) {
    const QString dir = test::freshDir(QStringLiteral("states")) + QStringLiteral("/out/nested");
    QByteArray out;
    ASSERT_EQ(render({QStringLiteral("--render-editor-states"), dir}, &out), 0);
    EXPECT_TRUE(out.isEmpty()) << out.constData();

    // The grab is the demo window at density 2: its peak bar is solid blue
    // at ((657.92 + 14.08) - 170, (486 - 4) - 96) points.
    const QImage grab(dir + QStringLiteral("/grab-big.png"));
    ASSERT_EQ(grab.size(), QSize(2200, 1400));
    const QColor bar = grab.pixelColor(int(502 * 2), int(386 * 2));
    EXPECT_NEAR(bar.red(), 51, 6);
    EXPECT_NEAR(bar.blue(), 237, 6);

    for (const QString& name : kStates) {
        const QImage img(dir + QLatin1Char('/') + name);
        ASSERT_FALSE(img.isNull()) << name.toStdString();
        EXPECT_TRUE(opaque(img)) << name.toStdString();
        // Two pixels per point of a window at least 980 x 620 points.
        if (img.width() < 1960 || img.height() < 1240) ADD_FAILURE() << name.toStdString() << " " << img.width();
    }
    // The small grab opens at the smallest window.
    EXPECT_EQ(QImage(dir + QStringLiteral("/6-small-grab.png")).size(), QSize(1960, 1240));
    // Marks show only where the state puts them: none on first open, the
    // seven (more red) in the grips state, two in the arrow state.
    const int none = redPixels(QImage(dir + QLatin1Char('/') + kStates[0]));
    const int seven = redPixels(QImage(dir + QLatin1Char('/') + kStates[2]));
    const int two = redPixels(QImage(dir + QLatin1Char('/') + kStates[6]));
    EXPECT_LT(none, 20);
    EXPECT_GT(two, 500);
    EXPECT_GT(seven, two);

    // A second run replaces the files and leaves nothing else behind.
    ASSERT_TRUE(QFile::resize(dir + QStringLiteral("/4-text-box.png"), 10));
    ASSERT_EQ(render({QStringLiteral("--render-editor-states"), dir}, &out), 0);
    EXPECT_FALSE(QImage(dir + QStringLiteral("/4-text-box.png")).isNull());
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 8);
}

TEST(EditorStateRenders, DensityCutsTheGrabsFinerButNotTheStates) {
    const QString dir = test::freshDir(QStringLiteral("dense"));
    QByteArray out;
    ASSERT_EQ(render({QStringLiteral("--render-editor-states"), dir, QStringLiteral("--store-density"), QStringLiteral("3")}, &out), 0);
    EXPECT_EQ(QImage(dir + QStringLiteral("/grab-big.png")).size(), QSize(3300, 2100));
    // The window holds the same points, drawn at 2 pixels each.
    const QSize state = QImage(dir + QStringLiteral("/1-first-open-crop.png")).size();
    const QString plain = test::freshDir(QStringLiteral("plain"));
    ASSERT_EQ(render({QStringLiteral("--render-editor-states"), plain}, &out), 0);
    EXPECT_EQ(state, QImage(plain + QStringLiteral("/1-first-open-crop.png")).size());
}

TEST(EditorStateRenders, UnwritableFolderFails) {
    const QString blocker = test::freshDir(QStringLiteral("blocked")) + QStringLiteral("/file");
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QByteArray out;
    EXPECT_EQ(render({QStringLiteral("--render-editor-states"), blocker + QStringLiteral("/sub")}, &out), 1);
}

} // namespace
} // namespace tw
