// The editor-state renders written by the real program.
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

namespace tw {
namespace {

const QStringList kStates = {
    QStringLiteral("1-first-open-crop.png"), QStringLiteral("2-region-action-bar.png"),
    QStringLiteral("3-marks-grips.png"),     QStringLiteral("4-text-box.png"),
    QStringLiteral("5-inspector.png"),       QStringLiteral("6-small-grab.png"),
    QStringLiteral("7-arrow-tool.png"),
};

int render(const QStringList& args, QByteArray* out) {
    return test::run(qEnvironmentVariable("TW_APP"), args, out, 120000);
}

// Pixels near the editor's red mark colour.
int redPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 215 && c.green() < 80 && c.blue() < 80) ++n;
        }
    return n;
}

bool opaque(const QImage& img) {
    for (int y = 0; y < img.height(); y += 7)
        for (int x = 0; x < img.width(); x += 7)
            if (img.pixelColor(x, y).alpha() != 255) return false;
    return true;
}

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

namespace tw {
namespace {

TEST(PreviewRenders, WritesHistoryBarsAndIconsAndRemovesItsScratch) {
    const QString tmp = test::freshDir(QStringLiteral("tmp"));
    qputenv("TMPDIR", tmp.toUtf8());
    const QString dir = test::freshDir(QStringLiteral("previews"));
    QByteArray out;
    ASSERT_EQ(test::run(qEnvironmentVariable("TW_APP"), {QStringLiteral("--render-previews"), dir}, &out, 120000), 0)
        << out.constData();
    EXPECT_EQ(out, QStringLiteral("previews written to %1\n").arg(dir).toUtf8());
    const struct { const char* name; QSize size; } files[] = {
        {"recording-bar.png", {680, 160}}, {"scroll-bar-start.png", {780, 160}},
        {"scroll-bar-running.png", {780, 160}}, {"status-icon.png", {144, 144}},
        {"status-icon-menubar.png", {512, 96}},
    };
    for (const auto& f : files)
        EXPECT_EQ(QImage(dir + QLatin1Char('/') + QLatin1String(f.name)).size(), f.size) << f.name;
    const QImage all(dir + QStringLiteral("/history-all.png"));
    const QImage search(dir + QStringLiteral("/history-search-banpo.png"));
    const QImage empty(dir + QStringLiteral("/history-empty.png"));
    ASSERT_FALSE(all.isNull());
    EXPECT_EQ(all.size(), search.size());
    EXPECT_NE(all, search);
    EXPECT_NE(all, empty);
    // Opaque at two pixels per point.
    EXPECT_EQ(all.pixelColor(3, all.height() - 3).alpha(), 255);
    EXPECT_EQ(all.width() % 2, 0);
    // The settings tabs at two pixels per point of the 560-point window, the
    // window itself, the banners on their grey margin and the result panel.
    for (const char* tab : {"general", "shortcuts", "saving", "stamp", "text", "recording", "upload"})
        EXPECT_EQ(QImage(dir + QStringLiteral("/settings-%1.png").arg(QLatin1String(tab))).width(), 1120) << tab;
    EXPECT_FALSE(QImage(dir + QStringLiteral("/settings-window-saving.png")).isNull());
    for (const char* banner : {"banner-ocr-copied", "banner-ocr-cut", "banner-ocr-no-text", "banner-ocr-qr",
                               "banner-screen-recording", "banner-grab-no-thumbnail", "banner-saved",
                               "banner-ocr-copied-countdown", "popover-ocr"}) {
        const QImage img(dir + QLatin1Char('/') + QLatin1String(banner) + QStringLiteral(".png"));
        ASSERT_FALSE(img.isNull()) << banner;
        EXPECT_NEAR(img.pixelColor(10, 10).red(), 77, 3) << banner;  // the grey margin, 24 points wide
    }
    EXPECT_NE(QImage(dir + QStringLiteral("/banner-ocr-copied.png")), QImage(dir + QStringLiteral("/banner-ocr-copied-countdown.png")));
    // Over the demo desktop: the overlay covers the whole desktop at density
    // 2; the card shapes follow their crops; a pin's close button is the
    // only change hovering makes, and the readout adds to it.
    EXPECT_EQ(QImage(dir + QStringLiteral("/overlay-drag.png")).size(), QSize(2880, 1800));
    EXPECT_NE(QImage(dir + QStringLiteral("/overlay-drag.png")), QImage(dir + QStringLiteral("/overlay-idle.png")));
    const QImage strip(dir + QStringLiteral("/thumbnail-strip.png"));
    const QImage tall(dir + QStringLiteral("/thumbnail-tall.png"));
    ASSERT_FALSE(strip.isNull());
    ASSERT_FALSE(tall.isNull());
    EXPECT_LT(strip.height(), tall.height());
    for (const char* name : {"thumbnail-outcome-window", "thumbnail-outcome-scroll", "thumbnail-outcome-saved",
                             "take-card-movie", "take-card-gif", "take-card-note", "take-card-trimmed",
                             "thumbnail-quick-edit-empty", "thumbnail-quick-edit-arrow", "thumbnail-quick-edit-crop-tool",
                             "thumbnail-quick-edit-cropped", "thumbnail-quick-edit-done", "thumbnail-card",
                             "thumbnail-card-hover", "thumbnail-strip-hover", "thumbnail-tall-hover", "pin-text"}) {
        const QImage img(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
        ASSERT_FALSE(img.isNull()) << name;
        EXPECT_NEAR(img.pixelColor(10, 10).red(), 77, 3) << name;
    }
    // The take card with a note is taller than the plain one.
    EXPECT_GT(QImage(dir + QStringLiteral("/take-card-note.png")).height(),
              QImage(dir + QStringLiteral("/take-card-movie.png")).height());
    // Quick edit's arrow is drawn in red; the empty edit has none; the done
    // card shows the edited picture, arrow burnt in.
    EXPECT_GT(redPixels(QImage(dir + QStringLiteral("/thumbnail-quick-edit-arrow.png"))), 50);
    EXPECT_LT(redPixels(QImage(dir + QStringLiteral("/thumbnail-quick-edit-empty.png"))), 5);
    EXPECT_GT(redPixels(QImage(dir + QStringLiteral("/thumbnail-quick-edit-done.png"))), 20);
    EXPECT_LT(redPixels(QImage(dir + QStringLiteral("/thumbnail-card.png"))), 5);
    const QImage pin(dir + QStringLiteral("/pin-image.png"));
    const QImage hover(dir + QStringLiteral("/pin-image-hover.png"));
    const QImage opacity(dir + QStringLiteral("/pin-image-opacity.png"));
    ASSERT_EQ(pin.size(), hover.size());
    ASSERT_EQ(pin.size(), opacity.size());
    // 2 px per point: the 24-point margin, then the close button at the
    // content's top-left corner; the lower right is the same picture.
    const QRect corner(48, 48, 44, 44);
    EXPECT_NE(pin.copy(corner), hover.copy(corner));
    EXPECT_EQ(pin.copy(pin.width() / 2, pin.height() / 2, pin.width() / 2, pin.height() / 2),
              hover.copy(pin.width() / 2, pin.height() / 2, pin.width() / 2, pin.height() / 2));
    EXPECT_NE(hover, opacity);
    EXPECT_EQ(hover.copy(corner), opacity.copy(corner));
    // The editor's results over the Shortcuts tab: the third step is blue;
    // the crop cuts the picture down and every backdrop frames it larger,
    // each style its own ground.
    const QImage callouts(dir + QStringLiteral("/editor-callouts-after.png"));
    int blue = 0;
    for (int y = 0; y < callouts.height(); y += 2)
        for (int x = 0; x < callouts.width(); x += 2)
            if (const QColor c = callouts.pixelColor(x, y); c.blue() > 220 && c.red() < 90 && c.green() < 140) ++blue;
    EXPECT_GT(blue, 20);
    EXPECT_GT(redPixels(callouts), 20);
    const QImage uncut(dir + QStringLiteral("/editor-crop-backdrop-before.png"));
    const QImage cut(dir + QStringLiteral("/editor-crop-only-after.png"));
    ASSERT_FALSE(uncut.isNull());
    ASSERT_FALSE(cut.isNull());
    EXPECT_LT(cut.height(), uncut.height());
    EXPECT_LT(cut.width(), uncut.width());
    QSet<QRgb> grounds;
    for (const char* style : {"graphite", "ocean", "sunset", "white", "black", "forest", "sky", "ember", "wallpaper",
                              "image", "custom"}) {
        const QImage framedCut(dir + QStringLiteral("/editor-crop-backdrop-after-%1.png").arg(QLatin1String(style)));
        ASSERT_FALSE(framedCut.isNull()) << style;
        EXPECT_GT(framedCut.width(), cut.width()) << style;
        grounds.insert(framedCut.pixel(framedCut.width() / 2, 4));
    }
    EXPECT_GE(grounds.size(), 6);
    for (const char* name : {"editor-callouts-before", "editor-fit-to-marks-after", "editor-fit-to-marks-after-graphite",
                             "editor-stamp-before", "editor-stamp-after-bottomRight",
                             "editor-stamp-after-captionBelow-ocean", "editor-stamp-middleLeft-normal",
                             "editor-stamp-middleRight-normal", "editor-stamp-bottomRight-tight",
                             "editor-stamp-bottomRight-roomy", "picker-ruler-after"})
        EXPECT_FALSE(QImage(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")).isNull()) << name;
    EXPECT_NE(QImage(dir + QStringLiteral("/editor-stamp-before.png")),
              QImage(dir + QStringLiteral("/editor-stamp-after-bottomRight.png")));
    // The picker over the Saving tab, drawn at 2 pixels per point; the
    // contrast reading changes the loupe's pill.
    const QImage loupe(dir + QStringLiteral("/picker-loupe-before.png"));
    EXPECT_EQ(loupe.width(), 1120);
    EXPECT_NE(loupe, QImage(dir + QStringLiteral("/picker-contrast-after.png")));
    // The stamp matrix: 49 burns of one 900 x 300 base; captions add a strip.
    const QStringList stamps = QDir(dir).entryList({QStringLiteral("stamp-*.png")}, QDir::Files);
    EXPECT_EQ(stamps.size(), 49);
    for (const QString& name : stamps) {
        const QImage img(dir + QLatin1Char('/') + name);
        EXPECT_EQ(img.width(), 900) << name.toStdString();
        if (name.startsWith(QLatin1String("stamp-caption"))) EXPECT_GT(img.height(), 300) << name.toStdString();
        else EXPECT_EQ(img.height(), 300) << name.toStdString();
    }
    EXPECT_NE(QImage(dir + QStringLiteral("/stamp-look-small-red.png")), QImage(dir + QStringLiteral("/stamp-look-large-red.png")));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 125);
    // The scroll bar tells its two states apart.
    EXPECT_NE(QImage(dir + QStringLiteral("/scroll-bar-start.png")), QImage(dir + QStringLiteral("/scroll-bar-running.png")));
    EXPECT_TRUE(QDir(tmp).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(QStringLiteral("tarnwick-previews-")).isEmpty());

    // An output folder that cannot be made: the first write fails, and the
    // scratch folder still goes.
    const QString blocker = test::freshDir(QStringLiteral("previews-blocked")) + QStringLiteral("/file");
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(test::run(qEnvironmentVariable("TW_APP"), {QStringLiteral("--render-previews"), blocker + QStringLiteral("/x")},
                        &out, 120000),
              1);
    EXPECT_TRUE(out.startsWith("previews failed: ")) << out.constData();
    EXPECT_TRUE(QDir(tmp).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(QStringLiteral("tarnwick-previews-")).isEmpty());
    qunsetenv("TMPDIR");
}

} // namespace
} // namespace tw
