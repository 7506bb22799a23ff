// The real program's editor: a grab, then the card's Edit turns the card
// into quick edit, which takes the keyboard; its All Tools opens the editor
// window in front, showing the grab fitted in its canvas (read back from the
// screen); the window manager's close closes it.
#include "e2e/cards/card_session.h"

#include <algorithm>
#include <utility>

namespace {

using tw::test::activeWindowId;
using tw::test::screenNow;
using tw::test::waitFor;
using tw::test::xdotool;
using tw::test::xGeometry;

class EditorE2E : public tw::test::CardSession {
protected:
    // The X ids of the windows named "Tarnwick Editor".
    static QStringList editorWindows() { return windowsNamed(QStringLiteral("^Tarnwick Editor$")); }
    static QString hex(const QString& decimal) { return tw::test::hexWindowId(decimal.toULongLong()); }
};

// Where the picture lies in an editor window of client size W x H: the
// canvas is the content less 92 points above and 30 below, and the whole
// picture is fitted in it with 28 points free on each side, never enlarged.
QRectF fittedPicture(const QRect& client, QSize picture) {
    const QRectF canvas(client.x(), client.y() + 92, client.width(), client.height() - 122);
    const double s = std::min({(canvas.width() - 56) / picture.width(), (canvas.height() - 56) / picture.height(), 1.0});
    const QSizeF shown(picture.width() * s, picture.height() * s);
    return QRectF(canvas.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
}

TEST_F(EditorE2E, TheCardsEditOpensTheGrabInTheEditorInFront) {
    const QImage bare = grabWith(QStringLiteral("ctrl+shift+1"));
    ASSERT_EQ(bare.size(), QSize(1920, 1080)) << logText().toStdString();
    const QRect card = cardOver(bare);
    ASSERT_FALSE(card.isEmpty()) << "no card appeared";
    ASSERT_TRUE(editorWindows().isEmpty());

    // Edit is the fourth of the card's four buttons: quick edit opens in
    // the middle of the screen with the keyboard.
    const QPoint edit = button(card, 3, 4);
    tw::test::clickAt(edit.x(), edit.y());
    QString quick;
    ASSERT_TRUE(waitFor([&] {
        quick = QString::fromUtf8(xdotool({QStringLiteral("getwindowfocus")})).trimmed();
        return !quick.isEmpty() && xGeometry(hex(quick)).width() >= 460;
    }, 10000)) << "quick edit did not take the keyboard\n" << logText().toStdString();
    // Its arrival over: the same place on two readings in a row.
    QRect panel, last;
    waitFor([&] {
        last = std::exchange(panel, xGeometry(hex(quick)));
        return panel == last;
    });
    EXPECT_NEAR(panel.center().x(), 960, 2);
    EXPECT_TRUE(editorWindows().isEmpty());

    // All Tools, the seventh of its eight buttons along the bottom.
    const double bw = (panel.width() - 20) / 8.0;
    tw::test::clickAt(int(panel.x() + 10 + 6.5 * bw), panel.bottom() - 6 - 23);
    QStringList editors;
    ASSERT_TRUE(waitFor([&] {
        editors = editorWindows();
        return editors.size() == 1;
    }, 10000)) << "no editor window\n" << logText().toStdString();
    const QString id = hex(editors.front());
    ASSERT_TRUE(waitFor([&] { return activeWindowId() == id; }, 10000)) << "the editor is not in front";
    // The grab is on the screen inside the editor: sample the pattern's
    // tiles across the fitted picture and compare with the grab itself.
    const QRect client = xGeometry(id);
    ASSERT_TRUE(QRect(0, 0, 1920, 1080).contains(client)) << client.x() << "," << client.y();
    const QRectF shown = fittedPicture(client, bare.size());
    int matching = 0, sampled = 0;
    const auto tilesShown = [&] {
        const QImage screen = screenNow();
        matching = sampled = 0;
        for (int gy = 1; gy < 8; ++gy) {
            for (int gx = 1; gx < 8; ++gx) {
                // The middle of the tile of the grab at this fraction of the picture.
                const int x = (bare.width() * gx / 8) / 24 * 24 + 12, y = (bare.height() * gy / 8) / 24 * 24 + 12;
                const QPointF on(shown.x() + x * shown.width() / bare.width(), shown.y() + y * shown.height() / bare.height());
                const QColor want = bare.pixelColor(x, y), seen = screen.pixelColor(on.toPoint());
                ++sampled;
                if (std::abs(want.red() - seen.red()) < 24 && std::abs(want.green() - seen.green()) < 24 &&
                    std::abs(want.blue() - seen.blue()) < 24)
                    ++matching;
            }
        }
        return matching >= sampled * 9 / 10;
    };
    // Once the editor has drawn it.
    EXPECT_TRUE(waitFor(tilesShown, 10000)) << matching << " of " << sampled << " tiles match";

    xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
    ASSERT_TRUE(waitFor([&] { return editorWindows().isEmpty(); }, 10000)) << "the editor did not close";
}

} // namespace
