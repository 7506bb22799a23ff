// A picture of 16000 x 16000 pixels handed to the real program: while it
// decodes, a second start's hand-over is taken and a hot key shows its
// overlay; then both pictures open, each on screen.
#include "e2e/open/large_png.h"
#include "e2e/open/open_session.h"

#include <QFileInfo>

namespace {

using tw::test::screenNow;
using tw::test::waitFor;
using tw::test::xdotool;

class LargeOpenE2E : public tw::test::OpenSession {};

TEST_F(LargeOpenE2E, WhileALargePictureDecodesASecondStartIsTakenAndAHotKeyShowsItsOverlay) {
    closeEditors();
    const QString dir = tw::test::freshDir(QStringLiteral("large"));
    const QColor large(40, 120, 200), small(230, 90, 20);
    const QString big = dir + QStringLiteral("/big.png");
    ASSERT_TRUE(tw::test::writeLargePng(big, 16000, 16000, large));
    ASSERT_LT(QFileInfo(big).size(), 2 * 1024 * 1024) << "it compresses small";
    QImage little(300, 200, QImage::Format_RGB32);
    little.fill(small);
    ASSERT_TRUE(little.save(dir + QStringLiteral("/small.png")));

    const int presented = logText().count(QStringLiteral("overlay presented in"));
    EXPECT_EQ(secondStart({big}), 0);
    // While it decodes: another start hands over its picture, and Copy
    // Area's hot key shows the overlay (Escape ends it).
    EXPECT_EQ(secondStart({dir + QStringLiteral("/small.png")}), 0) << logText().toStdString();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
    ASSERT_TRUE(waitFor([&] { return logText().count(QStringLiteral("overlay presented in")) > presented; }, 10000))
        << logText().toStdString();
    EXPECT_TRUE(editorWindows().isEmpty()) << "the picture was read before the program was asked anything";
    // The overlay takes the keyboard with the pointer: Escape is then its.
    ASSERT_TRUE(waitFor([] { return tw::test::pointerGrabbed(); })) << "the overlay never took the pointer";
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});

    // Both open in the order handed over, each showing its picture.
    ASSERT_TRUE(waitFor([] { return editorWindows().size() == 2; }, 240000)) << logText().toStdString();
    int bigSeen = 0, smallSeen = 0;
    const auto bothShown = [&] {
        const QImage screen = screenNow();
        bigSeen = smallSeen = 0;
        for (int y = 0; y < screen.height(); y += 4)
            for (int x = 0; x < screen.width(); x += 4) {
                const QColor c = screen.pixelColor(x, y);
                bigSeen += c == large;
                smallSeen += c == small;
            }
        return bigSeen > 1000 && smallSeen > 1000;
    };
    // Once the editors have drawn them.
    waitFor(bothShown, 10000);
    EXPECT_GT(bigSeen, 1000) << "the large picture is on screen";
    EXPECT_GT(smallSeen, 1000) << "the small picture is on screen";
    closeEditors();
}

} // namespace
