// The previews written by the real program: the History window, the bars
// and icons, the settings tabs, banners, cards, pins, the editor's results
// and the stamp matrix, with their sizes and what their pixels show; the
// scratch folder goes, also when the first write fails.
#include "render_checks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

namespace tw {
namespace {

using test::redPixels;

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
