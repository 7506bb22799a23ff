// Large and slow pictures from the clipboard in the real program: a long
// page (a scroll capture's size) pasted into an open editor shows on the
// canvas and Copy Area's hot key brings its overlay up while the editor
// redraws; a picture past what the open editors may hold together is
// refused with their banner and never comes in; Edit Clipboard Image waits
// for a slow owner while the hot keys act.
#include "e2e/open/large_png.h"
#include "e2e/open/open_session.h"
#include "support/held_clipboard.h"

#include <QBuffer>
#include <QFileInfo>

namespace {

using tw::test::screenNow;
using tw::test::spin;
using tw::test::waitFor;
using tw::test::xdotool;

class PasteLargeE2E : public tw::test::OpenSession {
protected:
    // Opens a picture file in an editor of its own and waits for its window.
    static QString openEditorOn(const QString& path, int timeoutMs = 60000) {
        const QStringList before = editorWindows();
        EXPECT_EQ(secondStart({path}), 0);
        QString id;
        waitFor([&] {
            for (const QString& w : editorWindows())
                if (!before.contains(w)) id = w;
            return !id.isEmpty();
        }, timeoutMs);
        return id;
    }
    // How many pixels of `colour` (give or take 3 a channel, as scaling
    // leaves it) the screen shows, one in 16 looked at.
    static int shown(const QImage& screen, QColor colour) {
        int n = 0;
        for (int y = 0; y < screen.height(); y += 4)
            for (int x = 0; x < screen.width(); x += 4) {
                const QColor c = screen.pixelColor(x, y);
                n += std::abs(c.red() - colour.red()) <= 3 && std::abs(c.green() - colour.green()) <= 3 &&
                     std::abs(c.blue() - colour.blue()) <= 3;
            }
        return n;
    }
    // The mean brightness of a block of the tiles under everything, left of
    // the editors (the overlay darkens the whole screen).
    static double tiles(const QImage& screen) {
        double sum = 0;
        int n = 0;
        for (int y = 700; y < 900; y += 3)
            for (int x = 20; x < 220; x += 3, ++n) sum += qGray(screen.pixel(x, y));
        return sum / n;
    }
};

} // namespace

TEST_F(PasteLargeE2E, APastedLongPageShowsAndCopyAreasHotKeyActsWhileTheEditorRedraws) {
    closeEditors();
    const QString dir = tw::test::freshDir(QStringLiteral("page"));
    const QColor paper(250, 244, 226), base(230, 90, 20);
    const QString page = dir + QStringLiteral("/page.png");
    ASSERT_TRUE(tw::test::writePagePng(page, 3840, 21600, paper));
    QImage little(600, 400, QImage::Format_RGB32);
    little.fill(base);
    ASSERT_TRUE(little.save(dir + QStringLiteral("/small.png")));

    const QString editor = openEditorOn(dir + QStringLiteral("/small.png"));
    ASSERT_FALSE(editor.isEmpty()) << logText().toStdString();
    xdotool({QStringLiteral("windowmove"), editor, QStringLiteral("500"), QStringLiteral("100")});
    xdotool({QStringLiteral("windowsize"), editor, QStringLiteral("1000"), QStringLiteral("800")});
    ASSERT_TRUE(waitFor([&] { return shown(screenNow(), base) > 1000; })) << "the editor shows its picture";

    // Ctrl+V in the editor: the page comes in on top, read and scaled in
    // the background, and shows on the canvas.
    clipboardFile(page);
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), editor});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
    ASSERT_TRUE(waitFor([&] { return shown(screenNow(), paper) > 1000; }, 120000))
        << "the page never showed\n" << logText().toStdString();

    // The editor redraws (its window changes size, the pointer moves over
    // the page) while the hot key is pressed: each press brings the overlay
    // up, the screen darkened under it.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const double bare = tiles(screenNow());
        for (int k = 0; k < 4; ++k) {
            xdotool({QStringLiteral("windowsize"), editor, QString::number(1000 - 40 * ((i + k) % 2)),
                     QStringLiteral("800")});
            xdotool({QStringLiteral("mousemove"), QString::number(900 + 20 * k), QStringLiteral("500")});
        }
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
        ASSERT_TRUE(waitFor([&] { return tiles(screenNow()) < 0.85 * bare; }, 5000))
            << "no overlay within 5 s of the press\n" << logText().toStdString();
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(waitFor([&] { return tiles(screenNow()) > 0.95 * bare; }, 5000)) << "the overlay stayed";
    }
    EXPECT_EQ(editorWindows().size(), 1) << "an Escape reached the editor";
    closeEditors();
    EXPECT_TRUE(editorWindows().isEmpty()) << "the editor took long to close";
}

TEST_F(PasteLargeE2E, APicturePastWhatTheOpenEditorsMayHoldIsRefusedWithTheirBanner) {
    closeEditors();
    // Two editors hold 977 MB and 732 MB of the 2 GB: 339 MB are left,
    // and a pasted picture of 10000 x 10000 needs 381 MB.
    const QString dir = tw::test::freshDir(QStringLiteral("bound"));
    const QColor a(40, 120, 200), b(120, 200, 40), top(200, 40, 160);
    ASSERT_TRUE(tw::test::writeLargePng(dir + QStringLiteral("/a.png"), 16000, 16000, a));
    ASSERT_TRUE(tw::test::writeLargePng(dir + QStringLiteral("/b.png"), 16000, 12000, b));
    ASSERT_TRUE(tw::test::writeLargePng(dir + QStringLiteral("/top.png"), 10000, 10000, top));
    ASSERT_FALSE(openEditorOn(dir + QStringLiteral("/a.png"), 240000).isEmpty()) << logText().toStdString();
    const QString editor = openEditorOn(dir + QStringLiteral("/b.png"), 240000);
    ASSERT_FALSE(editor.isEmpty()) << logText().toStdString();
    ASSERT_TRUE(waitFor([&] { return shown(screenNow(), b) > 1000; })) << "the second editor shows its picture";

    const int banners = logText().count(QStringLiteral("banner shown: Close an editor to open that picture"));
    clipboardFile(dir + QStringLiteral("/top.png"));
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), editor});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
    ASSERT_TRUE(waitFor([&] {
        return logText().count(QStringLiteral("banner shown: Close an editor to open that picture")) > banners;
    }, 30000)) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("picture on top refused: 10000 \u00D7 10000 pixels over the open "
                                                  "editors' memory bound")))
        << logText().toStdString();
    // Refused from its header: nothing of it ever shows.
    spin(3000);
    EXPECT_EQ(shown(screenNow(), top), 0) << "the picture came in";
    closeEditors();
}

TEST_F(PasteLargeE2E, EditClipboardImageWaitsForASlowOwnerWhileTheHotKeysAct) {
    closeEditors();
    // Another program holds a picture it hands over only when told: the
    // program waits for it while Copy Area's hot key brings the overlay up.
    const QColor colour(30, 170, 160);
    QImage picture(500, 300, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    tw::test::HeldClipboard owner("image/png", png);

    const int presented = logText().count(QStringLiteral("overlay presented in"));
    EXPECT_EQ(secondStart({QStringLiteral("tarnwick://clipboard")}), 0);
    ASSERT_TRUE(waitFor([&] { return owner.asked() > 0; }, 10000)) << logText().toStdString();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
    ASSERT_TRUE(waitFor([&] { return logText().count(QStringLiteral("overlay presented in")) > presented; }, 3500))
        << "the hot key waited for the clipboard\n" << logText().toStdString();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(editorWindows().isEmpty());

    // Handed over, the picture opens in an editor.
    owner.release();
    ASSERT_TRUE(waitFor([&] { return editorWindows().size() == 1; }, 20000)) << logText().toStdString();
    EXPECT_TRUE(waitFor([&] { return shown(screenNow(), colour) > 1000; }));
    closeEditors();
}
