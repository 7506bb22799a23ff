// The one symbol set: every symbol the cards, the editor, the History window,
// the region bar and the tray menu name draws, in any ink, at any scale; a
// menu icon follows the palette and dims when disabled.
#include "platform/symbols.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPalette>
#include <gtest/gtest.h>

namespace tw {
namespace {

// Pixels with any coverage, and the coverage summed.
struct Ink {
    int pixels = 0;
    double coverage = 0;
    // Judges only nearly opaque pixels, so the soft edges of a stroke don't count against it. A
    // picture without such pixels passes, which is why the tests also check how much was drawn.
    bool onlyIn(const QColor& c, const QImage& img) const {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor p = img.pixelColor(x, y);
                if (p.alpha() > 200 && (std::abs(p.red() - c.red()) > 8 || std::abs(p.green() - c.green()) > 8 ||
                                        std::abs(p.blue() - c.blue()) > 8))
                    return false;
            }
        return true;
    }
};

// Relies on a transparent background, as alpha alone is counted. Coverage is in whole pixels: two
// pixels of alpha 51 give pixels 2 and coverage 0.4.
Ink inkOf(const QImage& img) {
    Ink out;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (const int a = img.pixelColor(x, y).alpha(); a > 0) {
                ++out.pixels;
                out.coverage += a / 255.0;
            }
    return out;
}

TEST(Symbols, EveryNameTheProgramUsesDrawsInItsInk) {
    const QStringList used = {
        // cards and the take card
        QStringLiteral("square.and.arrow.down"), QStringLiteral("folder"), QStringLiteral("pin"),
        QStringLiteral("text.viewfinder"), QStringLiteral("pencil"), QStringLiteral("xmark.circle.fill"),
        QStringLiteral("gearshape.fill"), QStringLiteral("play.fill"), QStringLiteral("scissors"),
        // editor
        QStringLiteral("crop"), QStringLiteral("arrow.up.right"), QStringLiteral("eraser"),
        QStringLiteral("square.grid.3x3"), QStringLiteral("textformat"), QStringLiteral("1.circle"),
        // History window
        QStringLiteral("photo"), QStringLiteral("photo.stack"), QStringLiteral("record.circle"),
        QStringLiteral("arrow.up.and.down.square"), QStringLiteral("magnifyingglass"),
        QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("rectangle.dashed"),
        // the region bar
        QStringLiteral("drop"), QStringLiteral("doc.on.doc"),
        // the tray menu's rows that had none
        QStringLiteral("pin.square"), QStringLiteral("arrow.uturn.backward"), QStringLiteral("rectangle.stack"),
        QStringLiteral("pin.slash"),
        // and the rest of its rows, for a theme without their icons
        QStringLiteral("display"), QStringLiteral("macwindow"), QStringLiteral("arrow.counterclockwise"),
        QStringLiteral("timer"), QStringLiteral("clock.arrow.circlepath"), QStringLiteral("gearshape"),
        QStringLiteral("info.circle"), QStringLiteral("xmark.square"), QStringLiteral("exclamationmark.shield"),
        QStringLiteral("doc.on.clipboard"), QStringLiteral("arrow.down.circle"), QStringLiteral("stop.circle")};
    const QColor ink(30, 120, 200);
    for (const QString& name : used) {
        // Names the symbol in any failure below, since the loop runs the same checks for each.
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(Symbols::exists(name));
        EXPECT_TRUE(Symbols::names().contains(name));
        for (double dpr : {1.0, 2.0}) {
            const QImage img = Symbols::render(name, 18, ink, dpr);
            // The size asked for is logical: 18 gives 18x18 pixels at a ratio of 1 and 36x36 at 2.
            ASSERT_EQ(img.size(), QSize(int(18 * dpr), int(18 * dpr)));
            EXPECT_EQ(img.devicePixelRatio(), dpr);
            const Ink drawn = inkOf(img);
            // Both limits grow with the area, so they mean the same at either scale: more than 12
            // pixels touched at 1 and 48 at 2, and coverage under 80% of the square, about 259 of
            // 324 pixels at 1.
            EXPECT_GT(drawn.pixels, int(12 * dpr * dpr)) << "nothing drawn";
            EXPECT_LT(drawn.coverage, 18 * 18 * dpr * dpr * 0.8) << "a blot, not a symbol";
            EXPECT_TRUE(drawn.onlyIn(ink, img)) << "drawn in another colour";
        }
    }
    EXPECT_FALSE(Symbols::exists(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(Symbols::render(QStringLiteral("no.such.symbol"), 18, ink).isNull());
    EXPECT_TRUE(Symbols::icon(QStringLiteral("no.such.symbol")).isNull());
}

TEST(Symbols, ALighterWeightDrawsThinnerStrokes) {
    for (const QString& name : {QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("pin.slash")}) {
        // Compares coverage rather than the pixel count, because a thinner antialiased stroke can
        // touch nearly as many pixels while filling them less. The large size of 64 makes the
        // difference in stroke width plain.
        const double regular = inkOf(Symbols::render(name, 64, Qt::black)).coverage;
        const double light = inkOf(Symbols::render(name, 64, Qt::black, 1, 0.5)).coverage;
        EXPECT_LT(light, regular * 0.8) << name.toStdString();
    }
}

TEST(Symbols, MenuIconsFollowThePaletteAndDimWhenDisabled) {
    QPalette pal = QApplication::palette();
    // The two inks share one RGB value and differ in alpha alone, 255 against 90, so dimming shows
    // up purely as lower coverage.
    pal.setColor(QPalette::Active, QPalette::WindowText, QColor(20, 20, 20));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(20, 20, 20, 90));
    QApplication::setPalette(pal);
    const QIcon icon = Symbols::icon(QStringLiteral("pin.slash"));
    ASSERT_FALSE(icon.isNull());
    const QImage normal = icon.pixmap(QSize(16, 16), QIcon::Normal).toImage();
    const QImage disabled = icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage();
    ASSERT_FALSE(normal.isNull());
    // Makes sure there is ink to judge, as the colour check after it would pass on an empty
    // picture.
    EXPECT_GT(inkOf(normal).pixels, 10);
    EXPECT_TRUE(inkOf(normal).onlyIn(QColor(20, 20, 20), normal));
    // Alpha 90 of 255 is about 0.35 of the full ink, so a limit of 0.6 leaves room for rounding
    // and edges yet fails an icon that isn't dimmed.
    EXPECT_LT(inkOf(disabled).coverage, inkOf(normal).coverage * 0.6) << "a disabled row's icon is dimmed";
}

// Not a check of pixels: the whole set on one sheet, for a person to look at.
TEST(Symbols, SheetOfTheSet) {
    const QStringList all = Symbols::names();
    const int cols = 8, cell = 40;
    // Rounds the number of rows up, so a last row that is partly filled still fits: 40 symbols
    // take 5 rows, 41 take 6.
    QImage sheet(cols * cell, int((all.size() + cols - 1) / cols) * cell, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    // Fills row by row, each 32 pixel symbol with a margin of 4 in its 40 pixel cell: number 10
    // lands in column 2 of row 1, at (84, 44).
    for (int i = 0; i < all.size(); ++i)
        p.drawImage(QPointF((i % cols) * cell + 4, (i / cols) * cell + 4), Symbols::render(all[i], 32, Qt::black));
    // Finishes painting before the sheet is saved.
    p.end();
    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/symbols-look");
    // Saving doesn't create missing directories, so the folder has to be there first.
    QDir().mkpath(out);
    // The one thing checked here is that the file could be written.
    EXPECT_TRUE(sheet.save(out + QStringLiteral("/set.png")));
}

} // namespace
} // namespace tw
