// A long page (a scroll capture's size) pasted into an open editor shows on
// the canvas, and Copy Area's hot key brings its overlay up while the
// editor redraws.
#include "e2e/open/paste_large_e2e.h"

using tw::test::PasteLargeE2E;
using tw::test::screenNow;
using tw::test::waitFor;
using tw::test::xdotool;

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
        ASSERT_TRUE(waitFor([&] { return tiles(screenNow()) < 0.85 * bare; }, 10000))
            << "no overlay within 5 s of the press\n" << logText().toStdString();
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(waitFor([&] { return tiles(screenNow()) > 0.95 * bare; }, 10000)) << "the overlay stayed";
    }
    EXPECT_EQ(editorWindows().size(), 1) << "an Escape reached the editor";
    closeEditors();
    EXPECT_TRUE(editorWindows().isEmpty()) << "the editor took long to close";
}
