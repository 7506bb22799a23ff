// The real program's pins: the card's Pin puts the grab in a pin over the
// place it came from, floating above the window the user works in, which
// keeps the focus (and its Escape); a click gives the pin the keys, and
// Escape then closes it.
#include "card_session.h"

namespace {

using tw::test::activeWindowId;
using tw::test::differing;
using tw::test::hexWindowId;
using tw::test::output;
using tw::test::screenNow;
using tw::test::waitFor;
using tw::test::xdotool;

class PinsE2E : public tw::test::CardSession {
protected:
    // The visible pin windows of the program ("Pinned grab").
    static QStringList pinWindows() { return windowsNamed(QStringLiteral("^Pinned grab$"), true); }
};

} // namespace

TEST_F(PinsE2E, TheCardsPinFloatsTheGrabAboveTheWorkUntilItIsClickedAndClosed) {
    ASSERT_TRUE(pinWindows().isEmpty());
    const QImage bare = grabWith(QStringLiteral("ctrl+shift+1"));
    ASSERT_EQ(bare.size(), QSize(1920, 1080)) << logText().toStdString();
    const QRect card = cardOver(bare);
    ASSERT_FALSE(card.isEmpty()) << "no card appeared";

    // The card's second button of four, Pin.
    const QPoint pinButton = button(card, 1, 4);
    tw::test::clickAt(pinButton.x(), pinButton.y());
    QStringList pins;
    ASSERT_TRUE(waitFor([&] {
        pins = pinWindows();
        return pins.size() == 1;
    }, 10000)) << "no pin appeared\n" << logText().toStdString();
    const QString pin = pins.first();
    // The card closed.
    EXPECT_TRUE(waitFor([&] { return differing(bare, screenNow(), card) == 0; }, 10000)) << "the card stayed";

    // The whole screen, 1920 x 1080 points, as a 480 x 270 pin with its
    // 11-point strip, put over the screen's top-left corner and kept on it
    // (once the window manager has placed it).
    QRect g;
    waitFor([&] {
        g = tw::test::xGeometry(pin);
        return g.size() == QSize(491, 281) && g.left() == 0 && g.top() < 60;
    }, 5000);
    EXPECT_EQ(g.size(), QSize(491, 281));
    EXPECT_EQ(g.left(), 0);
    EXPECT_LT(g.top(), 60);
    // It shows the grab: the pattern's tiles, scaled down.
    const QRect content(g.left() + 11, g.top() + 11, 480, 270);
    // Read twice, apart: under load the pin's window can stand a moment
    // before its picture is drawn into it (and each read of the screen is
    // slow then too).
    QColor tile;
    EXPECT_TRUE(waitFor([&] {
        tile = screenNow().pixelColor(content.center());
        tw::test::spin(300);
        return tile != bare.pixelColor(content.center()) && screenNow().pixelColor(content.center()) == tile;
    }, 15000)) << "the pin shows nothing new";

    // It took no focus; the work keeps its keys and Escape.
    EXPECT_EQ(activeWindowId(), hexWindowId(work));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([&] { return work->escapes == 1; }, 10000));
    EXPECT_EQ(pinWindows().size(), 1);

    // The work brought over the pin's place stays under it.
    work->move(100, 100);
    work->raise();
    work->activateWindow();
    ASSERT_TRUE(waitFor([&] {
        return activeWindowId() == hexWindowId(work) && work->pos() == QPoint(100, 100);
    }, 10000)) << "the work did not come over the pin's place";
    ASSERT_TRUE(tw::test::waitShown(*work));
    EXPECT_EQ(screenNow().pixelColor(content.center()), tile) << "the work covers the pin";
    const QString state = QString::fromUtf8(output(QStringLiteral("xprop"), {QStringLiteral("-id"), pin,
                                                                            QStringLiteral("_NET_WM_STATE")}));
    EXPECT_TRUE(state.contains(QLatin1String("_NET_WM_STATE_ABOVE"))) << state.toStdString();

    // A click gives it the keys; Escape closes it.
    tw::test::clickAt(content.right() - 20, content.bottom() - 20);
    ASSERT_TRUE(waitFor([&] { return tw::test::focusWindowId() == hexWindowId(pin.toULongLong()); }, 10000)) << "the click gave the pin no focus";
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([&] { return pinWindows().isEmpty(); }, 10000)) << "Escape left the pin";
    EXPECT_EQ(work->escapes, 1);
}

// Pin Clipboard Image puts the pin at the next cascade place, below the
// screen's top-right corner: a tall picture or a wide one is kept on the
// screen, off the tray's strip at the top, and the tray stays in sight.
TEST_F(PinsE2E, PinClipboardImageKeepsATallOrWidePinOnTheScreen) {
    keepLastArea();
    // The work area: the screen below the tray host's 28-pixel strip.
    const QRect workArea(0, 28, 1920, 1080 - 28), trayStrip(1920 - 200, 0, 200, 28);
    struct Case {
        const char* what;
        QSize pixels;
        QColor colour;
    };
    const Case cases[] = {{"tall", QSize(480, 960), QColor(200, 40, 160)}, {"wide", QSize(1200, 200), QColor(30, 160, 90)}};
    for (const Case& c : cases) {
        QImage picture(c.pixels, QImage::Format_RGB32);
        picture.fill(c.colour);
        const QString file = tw::test::freshDir(QStringLiteral("pin")) + QStringLiteral("/picture.png");
        ASSERT_TRUE(picture.save(file));
        clipboardFile(file);
        ASSERT_TRUE(pinWindows().isEmpty());
        pickTrayRow(kPinClipboardRow);
        QStringList pins;
        ASSERT_TRUE(waitFor([&] { return (pins = pinWindows()).size() == 1; }, 10000))
            << c.what << ": no pin\n" << logText().toStdString();
        const QRect g = tw::test::xGeometry(pins.first());
        EXPECT_TRUE(workArea.contains(g)) << c.what << ": the pin lies at " << g.x() << "," << g.y() << " " << g.width()
                                          << "x" << g.height();
        // Read back once its fade-in has brought the picture up.
        const QPoint centre(g.left() + 11 + (g.width() - 11) / 2, g.top() + 11 + (g.height() - 11) / 2);
        QImage now;
        EXPECT_TRUE(waitFor([&] {
            now = screenNow();
            return now.pixelColor(centre) == c.colour;
        }, 10000)) << c.what << ": the pin does not show the picture";
        // The pin's X window, which clips all it draws, leaves the tray strip
        // alone. (Its pixels are no witness here: the launch banner beside
        // the strip may still be fading on a quick machine.)
        EXPECT_FALSE(g.intersects(trayStrip)) << c.what << ": the pin covers the tray";
        xdotool({QStringLiteral("windowclose"), pins.first()});
        ASSERT_TRUE(waitFor([&] { return pinWindows().isEmpty(); }, 10000));
    }
}
