// Edit Clipboard Image waits for a slow clipboard owner while the hot keys act.
#include "e2e/open/paste_large_e2e.h"

using tw::test::PasteLargeE2E;
using tw::test::screenNow;
using tw::test::waitFor;
using tw::test::xdotool;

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
    ASSERT_TRUE(waitFor([&] { return logText().count(QStringLiteral("overlay presented in")) > presented; }, 10000))
        << "the hot key waited for the clipboard\n" << logText().toStdString();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(editorWindows().isEmpty());

    // Handed over, the picture opens in an editor.
    owner.release();
    ASSERT_TRUE(waitFor([&] { return editorWindows().size() == 1; }, 20000)) << logText().toStdString();
    EXPECT_TRUE(waitFor([&] { return shown(screenNow(), colour) > 1000; }));
    closeEditors();
}
