// A Done that no frame ever comes for, on a display whose pictures the
// program cannot read (16 bits a pixel: every grab of the area fails):
// Return pressed with the mouse-up that chooses the area waits for a first
// frame, then the bar goes and a banner says that no picture came; nothing
// reaches the clipboard or the history, and the page never gets the key.
#include "scroll_e2e.h"

#include <QScreen>
#include <set>

using namespace tw::test::scroll_e2e;

namespace {
int distinctColours(const QImage& img) {
    std::set<QRgb> seen;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) seen.insert(img.pixel(x, y));
    return int(seen.size());
}
} // namespace

TEST_F(ScrollE2E, ADoneThatNoFrameCameForSaysSo) {
    focusThePage();
    const QByteArray rowBefore = lastRow(QStringLiteral("id"));
    dragOverThePage({QStringLiteral("key"), QStringLiteral("Return")});
    QElapsedTimer sinceMouseUp;
    sinceMouseUp.start();
    ASSERT_TRUE(waitFor([&] { return bar().has_value(); }, 10000)) << "the bar never showed\n"
                                                                 << logText().toStdString();
    ASSERT_TRUE(waitFor([&] { return !bar().has_value(); }, 10000)) << "the bar stayed\n" << logText().toStdString();
    // It waited two seconds for a frame before giving up (the clock starts
    // a little after the mouse-up).
    EXPECT_GE(sinceMouseUp.elapsed(), 1900);

    // A banner of the program is on screen, and it is the one saying so.
    EXPECT_TRUE(waitFor([&] { return logText().contains(QStringLiteral("banner shown: No picture came")); }))
        << logText().toStdString();
    const auto banner = programWindow([](const QRect& r) { return r.width() > 100 && r.width() < 800 && r.height() < 200; });
    ASSERT_TRUE(banner.has_value()) << "no banner on screen";
    // Read back from the screen: text on a ground, not an empty panel.
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_FALSE(screen.isNull());
    EXPECT_GT(distinctColours(screen.copy(*banner)), 8) << "the banner shows nothing";
    EXPECT_TRUE(logText().contains(QStringLiteral("no frame came within")));

    EXPECT_EQ(clipboardText(), "marker");
    EXPECT_EQ(lastRow(QStringLiteral("id")), rowBefore);
    EXPECT_EQ(keysBeforeAMarker(), QStringList()) << "keys the page got";
}
