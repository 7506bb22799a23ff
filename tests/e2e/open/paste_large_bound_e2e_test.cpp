// A picture pasted past what the open editors may hold together is refused
// with their banner and never comes in.
#include "e2e/open/paste_large_e2e.h"

using tw::test::PasteLargeE2E;
using tw::test::screenNow;
using tw::test::spin;
using tw::test::waitFor;
using tw::test::xdotool;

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
