// Scroll Capture on the real program: its hot key, a drag over a window
// showing a tall synthetic page, wheel clicks that scroll it, and the long
// picture on the clipboard, in the history as a "stitch" row, equal to the
// page byte for byte (header, every row scrolled past, footer; the overlay
// scroll bar's strip cut off). Done delivers at once; Escape discards;
// Return is Done and neither key reaches the page being captured, also when
// pressed the moment the bar appears.
#include "scroll_e2e.h"

using namespace tw::test::scroll_e2e;

// Scrolled by hand and left to settle: the session ends by itself and the
// page, as far as it was scrolled, is on the clipboard and in the history.
TEST_F(ScrollE2E, ScrolledPageSettlesIntoTheLongPicture) {
    startOverThePage();
    scroll(18);
    ASSERT_GT(window.furthest, 500);
    const QImage img = delivered(20000);
    ASSERT_FALSE(img.isNull()) << "nothing was delivered\n" << logText().toStdString();
    EXPECT_EQ(differingRows(img), 0);
    EXPECT_TRUE(waitFor([&] { return lastRow(QStringLiteral("kind")) == "stitch"; }));
    EXPECT_FALSE(bar().has_value());
}

// Done delivers the picture stitched so far at once: the page from its top
// down to where the frames read so far reached, header and footer round it.
TEST_F(ScrollE2E, DoneDeliversAtOnce) {
    const QByteArray firstRow = lastRow(QStringLiteral("id"));
    startOverThePage();
    scroll(8);
    const QRect b = *bar();
    const int finished = finishedByDone();
    // Done is the bar's last button, at its right end.
    xdotool({QStringLiteral("mousemove"), QString::number(b.right() - 28), QString::number(b.center().y()),
             QStringLiteral("click"), QStringLiteral("1")});
    const QImage img = delivered(20000);
    ASSERT_FALSE(img.isNull()) << logText().toStdString();
    EXPECT_GT(finishedByDone(), finished) << "the page settled: Done did not finish the capture";
    const tw::test::TallPageSpec& spec = window.page.spec();
    const int pageEnd = img.height() - spec.headerRows - spec.footerRows;
    EXPECT_GE(pageEnd, window.page.bodyRows()) << "less than the first frame";
    EXPECT_LE(pageEnd, window.furthest + window.page.bodyRows()) << "more than the page showed";
    EXPECT_EQ(differingRows(img, window.page.truth(pageEnd, {}, window.page.contentWidth())), 0);
    // Its row too, before the next test counts rows.
    EXPECT_TRUE(waitFor([&] { return lastRow(QStringLiteral("id")) != firstRow; }));
}

// Escape discards the session: nothing on the clipboard, no history row,
// and the next Scroll Capture starts.
TEST_F(ScrollE2E, EscapeDiscards) {
    const QByteArray rowBefore = lastRow(QStringLiteral("id"));
    startOverThePage();
    scroll(5);
    const int before = discarded();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([&] { return !bar().has_value(); }));
    ASSERT_TRUE(waitFor([&] { return discarded() > before; })) << logText().toStdString();
    EXPECT_EQ(clipboardText(), "marker");
    EXPECT_EQ(lastRow(QStringLiteral("id")), rowBefore);
    window.offset = 0;
    window.furthest = 0;
    window.update();
    startOverThePage();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([&] { return !bar().has_value(); }));
}

// Return while the page being captured has the keyboard finishes the
// capture at once (a page left alone would end it only 2.5 s after its last
// move) with the page on the clipboard, and the page never sees it; nor
// does it see the Escape that discards the next session.
TEST_F(ScrollE2E, ReturnAndEscapeAreTheBarsNotThePages) {
    const QByteArray firstRow = lastRow(QStringLiteral("id"));
    startOverThePage();
    scroll(8);
    focusThePage();
    const int finished = finishedByDone();
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    const QImage img = delivered(20000);
    ASSERT_FALSE(img.isNull()) << "Return did not finish the capture\n" << logText().toStdString();
    EXPECT_GT(finishedByDone(), finished) << "the page settled: Return did not finish the capture";
    EXPECT_EQ(differingRows(img), 0);
    // The row comes after the clipboard; the earlier tests' rows are stitches too.
    ASSERT_TRUE(waitFor([&] { return lastRow(QStringLiteral("id")) != firstRow; }));
    EXPECT_EQ(lastRow(QStringLiteral("kind")), "stitch");
    EXPECT_TRUE(waitFor([&] { return !bar().has_value(); }));
    EXPECT_EQ(keysBeforeAMarker(), QStringList());

    // With the bar gone, Return is the page's again.
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(waitFor([&] { return window.keys.contains(QStringLiteral("Return")); }));

    const QByteArray rowBefore = lastRow(QStringLiteral("id"));
    window.offset = 0;
    window.furthest = 0;
    window.update();
    startOverThePage();
    focusThePage();
    const int before = discarded();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([&] { return !bar().has_value(); }));
    ASSERT_TRUE(waitFor([&] { return discarded() > before; })) << logText().toStdString();
    EXPECT_EQ(keysBeforeAMarker(), QStringList());
    EXPECT_EQ(lastRow(QStringLiteral("id")), rowBefore);
}

// Return pressed the moment the bar appears is Done all the same: the
// capture ends at once with the page as it stands (not 2.5 s after the page
// settles), and the page never sees the key. Escape pressed as early
// discards: no row, the clipboard as it was, no failure message.
TEST_F(ScrollE2E, KeysPressedAsTheBarAppearsAreHonoured) {
    const QByteArray firstRow = lastRow(QStringLiteral("id"));
    focusThePage();  // the page has the keyboard, as the program the user works in
    const int finished = finishedByDone();
    {
        BarWatch watch;
        dragOverThePage();
        ASSERT_TRUE(watch.pressWhenShown(36, 20000)) << "the bar never showed\n" << logText().toStdString();
    }
    const QImage img = delivered(20000);
    ASSERT_FALSE(img.isNull()) << "Return as the bar appeared did not finish the capture\n" << logText().toStdString();
    EXPECT_GT(finishedByDone(), finished) << "the page settled: Return as the bar appeared did not finish the capture";
    // One frame: the area as it stood, its scroll bar strip too (telling the
    // strip from the page takes a page that moved).
    EXPECT_EQ(differingRows(img, window.page.window(tw::test::WindowState{})), 0);
    // The row comes after the clipboard; the earlier tests' rows are stitches too.
    ASSERT_TRUE(waitFor([&] { return lastRow(QStringLiteral("id")) != firstRow; }));
    EXPECT_EQ(lastRow(QStringLiteral("kind")), "stitch");
    EXPECT_TRUE(waitFor([&] { return !bar().has_value(); }));
    EXPECT_EQ(keysBeforeAMarker(), QStringList());

    const QByteArray rowBefore = lastRow(QStringLiteral("id"));
    // The picture just delivered (asked again while a busy owner lets a request time out).
    QByteArray clipBefore;
    ASSERT_TRUE(waitFor([&] { return (clipBefore = clipboardPng()).startsWith("\x89PNG"); }));
    focusThePage();
    const int before = discarded();
    {
        BarWatch watch;
        dragOverThePage();
        ASSERT_TRUE(watch.pressWhenShown(53, 20000)) << "the bar never showed\n" << logText().toStdString();
    }
    ASSERT_TRUE(waitFor([&] { return !bar().has_value(); })) << "Escape as the bar appeared was lost\n"
                                                                 << logText().toStdString();
    ASSERT_TRUE(waitFor([&] { return discarded() > before; })) << logText().toStdString();
    EXPECT_EQ(lastRow(QStringLiteral("id")), rowBefore);
    EXPECT_EQ(clipboardPng(), clipBefore);
    // No "Scroll capture failed" message box (titled with the program's name).
    EXPECT_TRUE(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         QStringLiteral("^Tarnwick$")})
                    .trimmed()
                    .isEmpty())
        << "a message came up";
    EXPECT_EQ(keysBeforeAMarker(), QStringList());
}
