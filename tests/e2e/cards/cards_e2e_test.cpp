// The real program's after-grab card: after a grab it appears at the
// bottom-right corner; Escape closes it while the window the user works in
// keeps the focus and never sees the key; a second grab taken while it
// shows (Copy Screen, and Copy Area over the frozen screen) does not
// contain it. Whose a click was is told by the click, not by where the
// pointer is when the program reads it: a click on the card keeps Escape
// for the card, a click in the user's work gives it back, however late
// the program reads either.
#include "card_session.h"

#include <QScopeGuard>

#include <csignal>

namespace {

using tw::test::activeWindowId;
using tw::test::differenceBox;
using tw::test::differing;
using tw::test::hexWindowId;
using tw::test::screenNow;
using tw::test::waitFor;
using tw::test::xdotool;

class CardsE2E : public tw::test::CardSession {
protected:
    bool clickReadLate(bool onCard);
};

} // namespace

TEST_F(CardsE2E, EscapeClosesTheCardAndTheWorkKeepsTheFocus) {
    const QImage bare = grabWith(QStringLiteral("ctrl+shift+1"));
    ASSERT_EQ(bare.size(), QSize(1920, 1080)) << logText().toStdString();
    // Escape belongs to a card for its first seconds, from before it is
    // drawn: pressed as soon as the card shows.
    ASSERT_TRUE(waitFor([&] { return !differenceBox(bare, screenNow()).isEmpty(); })) << "no card appeared";
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([&] { return differenceBox(bare, screenNow()).isEmpty(); })) << "Escape left the card";
    EXPECT_EQ(escapesBeforeAMarker(), 0);
    if (HasFailure()) FAIL() << logText().toStdString();
    EXPECT_EQ(activeWindowId(), hexWindowId(work));
    EXPECT_TRUE(work->hasFocus());

    // Where a card comes to rest: bottom-right, 16 points in from the
    // screen's edges, 260 wide.
    const QImage again = grabWith(QStringLiteral("ctrl+shift+1"));
    const QRect card = cardOver(again);
    ASSERT_FALSE(card.isEmpty()) << "no card appeared";
    EXPECT_EQ(card.right(), 1920 - 16 - 1);
    EXPECT_EQ(card.bottom(), 1080 - 16 - 1);
    EXPECT_EQ(card.width(), 260);
    EXPECT_EQ(activeWindowId(), hexWindowId(work));
}

TEST_F(CardsE2E, AScreenGrabWhileACardShowsLeavesItOut) {
    const QImage bare = grabWith(QStringLiteral("ctrl+shift+1"));
    const QRect card = cardOver(bare);
    ASSERT_FALSE(card.isEmpty()) << "no card appeared";
    const QImage second = grabWith(QStringLiteral("ctrl+shift+1"));
    ASSERT_EQ(second.size(), bare.size()) << "no second grab on the clipboard\n" << logText().toStdString();
    EXPECT_EQ(differing(bare, second, card), 0) << "the card is in the grab";
    // The new grab's card took the old one's place.
    EXPECT_FALSE(cardOver(second).isEmpty());
}

TEST_F(CardsE2E, CopyAreaOverTheFrozenScreenLeavesTheCardOut) {
    const QImage bare = grabWith(QStringLiteral("ctrl+shift+1"));
    const QRect card = cardOver(bare);
    ASSERT_FALSE(card.isEmpty()) << "no card appeared";
    // Drag over the card and a margin of the pattern around it.
    const QRect area = card.adjusted(-40, -30, 0, 0);
    const int before = presented();
    const QImage copied = grabWith(QStringLiteral("ctrl+shift+2"), [&] {
        waitFor([&] { return presented() > before; });
        waitFor([] { return tw::test::pointerGrabbed(); });  // the drag is the overlay's
        dragAcross(area);
    });
    ASSERT_EQ(copied.size(), area.size()) << logText().toStdString();
    EXPECT_EQ(differing(copied, bare, area, area.left(), area.top()), 0) << "the card is in the copied area";
}

// One try of a click read late: the card made, the program stopped, the
// click made and the pointer moved on, the program let go, and Escape
// pressed once the program has told whose the click was. False when the
// try judged nothing: the card gave Escape back by itself (its first
// seconds ran out) before the Escape was read, which a busy machine can
// make happen.
bool CardsE2E::clickReadLate(bool onCard) {
    const pid_t pid = pid_t(app->processId());
    const QPoint inWork = work->geometry().center();
    // The work's Escapes so far, counted before the card's seconds start.
    const int escapes = escapesBeforeAMarker();
    const qsizetype atGrab = logText().size();
    const auto ranOut = [&] { return logText().mid(atGrab).contains(QStringLiteral("card: the Escape hold ran out")); };
    const QImage bare = grabWith(QStringLiteral("ctrl+shift+1"));
    EXPECT_EQ(bare.size(), QSize(1920, 1080)) << logText().toStdString();
    const QRect card = newestCard(bare);
    EXPECT_FALSE(card.isEmpty()) << "no card appeared";
    if (card.isEmpty()) return true;
    const int cards = cardsLike(card);  // earlier tests' cards stay too
    // The card's title: a click there does nothing but be a click.
    const QPoint onTitle(card.left() + 120, card.top() + 22);
    const QPoint clicked = onCard ? onTitle : inWork, then = onCard ? inWork : onTitle;
    // Whatever fails, the program goes on after the try.
    const auto goOn = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
    const qsizetype atStop = logText().size();
    const auto settled = [&] { return logText().mid(atStop).contains(QStringLiteral("input: a press settled")); };
    EXPECT_EQ(::kill(pid, SIGSTOP), 0);
    xdotool({QStringLiteral("mousemove"), QString::number(clicked.x()), QString::number(clicked.y()),
             QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.2"),
             QStringLiteral("mousemove"), QString::number(then.x()), QString::number(then.y())});
    EXPECT_EQ(::kill(pid, SIGCONT), 0);
    // The program has read the click (late) and told whose it was, before
    // the Escape. A card whose seconds ran out first watches no clicks.
    const bool read = waitFor([&] { return settled() || ranOut(); }, 10000);
    if (ranOut()) return false;
    EXPECT_TRUE(read) << "the click was never read";
    EXPECT_TRUE(logText().mid(atStop).contains(onCard ? QStringLiteral("input: a press settled on our windows")
                                                      : QStringLiteral("input: a press settled elsewhere")))
        << "the click was taken for the other's";
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    if (onCard) {
        const bool closed = waitFor([&] { return cardsLike(card) == cards - 1; }, 10000);
        const int workEscapes = escapesBeforeAMarker();
        if (!closed && ranOut()) return false;
        EXPECT_TRUE(closed) << "Escape left the card; the card " << card.width() << "x" << card.height() << "+"
                            << card.x() << "+" << card.y() << " of " << cards << " alike; shown: " << shownWindows();
        EXPECT_EQ(workEscapes, escapes) << "the work got the card's Escape";
    } else {
        const int workEscapes = escapesBeforeAMarker();
        // The click gave Escape back only if the card still held it then.
        if (ranOut()) return false;
        EXPECT_EQ(workEscapes, escapes + 1) << "the card kept Escape from the work";
        EXPECT_EQ(cardsLike(card), cards) << "Escape closed the card";
    }
    return true;
}

TEST_F(CardsE2E, AClickReadLateIsTheWindowsItWasMadeIn) {
    const struct {
        const char* name;
        bool onCard;  // else in the work window
    } rows[] = {
        // Escape stays the card's: it closes, and the work never sees it.
        {"a click on the card, read with the pointer over the work", true},
        // Escape is the work's again, and the card stays.
        {"a click in the work, read with the pointer over the card", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bool judged = false;
        for (int tries = 0; tries < 5 && !judged && !HasFailure(); ++tries) judged = clickReadLate(row.onCard);
        if (HasFailure()) FAIL() << logText().toStdString();
        // Only a machine too busy to press Escape within a card's first
        // seconds five times over leaves a row unjudged: said, not failed.
        if (!judged) GTEST_SKIP() << row.name << ": each try outlasted the card's hold on Escape";
    }
}
