// The banner's one-at-a-time rule, its queue, timing, clicks and placement,
// with short display times on the offscreen platform.
#include "cards/banner.h"
#include "cards/banner_views.h"
#include "cards_test_util.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::spin;
using tw::test::waitFor;

namespace {

// Drives banners through the static Banner calls and reads the results back from the returned
// handles: panel, view, timer, content and slot. One banner is current at a time and others wait,
// so the fixture installs shared defaults and an announcer before a test, then drains whatever is
// current or waiting afterwards. Pointer input is sent straight to the view as Qt events and takes
// effect before the helper returns, while timed closing and sliding need the event loop, which
// waitFor and spin run. A display time of 0 keeps a banner up until it is closed, which holds the
// state steady for tests that are not about time.
Banner::Content content(const QString& title, const QString& body = {}) {
    Banner::Content c;
    c.title = title;
    c.body = body;
    return c;
}

// With no current banner this gives a marker string instead of dereferencing null, so a failed
// title comparison prints something readable.
QString currentTitle() {
    auto c = Banner::current();
    return c ? c->content().title : QStringLiteral("<none>");
}

// A visible frame that lies on the offscreen screen, in global (y-up) space.
Rect someFrame() {
    return Rect(0, 0, 800, 560);
}

class BannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::pinFont();
        // The store is kept in a member as well as installed as the standard one, because the slot
        // test changes the placement through it while banners are up.
        store_ = Defaults::inMemory();
        Defaults::setStandard(store_);
        announced_.clear();
        // The callback captures the fixture, so it must be removed before the fixture is
        // destroyed; TearDown does that.
        Banner::setAnnouncer([this](const QString& t) { announced_ << t; });
    }
    void TearDown() override {
        // Closing the current banner brings up the next waiting one; drain them all.
        while (auto c = Banner::current())
            c->close(false);
        // Reset only after the drain: a waiting banner that comes up while others close may still
        // announce, and the list it writes to is then still alive.
        Banner::setAnnouncer(nullptr);
        // The logging test installs a sink that captures a local list by reference, so it must not
        // stay in place for the next test.
        Log::setSink(nullptr);
        Defaults::setStandard(nullptr);
        // Lets the event loop finish work left over from closing before the next test starts.
        spin(20);
    }
    std::shared_ptr<Defaults> store_;
    QStringList announced_;
};

// Sends only the button-down half of a click, which is the part the view acts on. sendEvent
// delivers directly to the widget and returns once it is handled, so callers can check the outcome
// on the next line.
void press(QWidget* w, QPointF at = {30, 30}) {
    QMouseEvent down(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
}

// Entering needs a QEnterEvent with local, window and global positions, while leaving is a plain
// QEvent carrying only its type. Nothing moves the real pointer, so a test has to send both halves
// itself.
void hover(QWidget* w, bool inside) {
    if (inside) {
        QEnterEvent ev(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(w, &ev);
    } else {
        QEvent ev(QEvent::Leave);
        QCoreApplication::sendEvent(w, &ev);
    }
}

} // namespace

TEST_F(BannerTest, ShowReplacesTheCurrentBannerAtOnceAndLeavesTheQueue) {
    auto a = Banner::show(content(QStringLiteral("A")), 0, someFrame());
    int aClosed = 0;
    // Counts the notifications, so the test can tell one close from a repeated one.
    a->onClosed = [&] { ++aClosed; };
    // A is current, so Q has to wait and the count becomes 1; the current banner itself is not
    // counted.
    Banner::showWhenFree(content(QStringLiteral("Q")), 0);
    EXPECT_EQ(Banner::waitingCount(), 1);

    // show() does not join the queue: it closes A on the spot and takes its place. Q must stay
    // behind B, otherwise two banners would compete for the same turn.
    auto b = Banner::show(content(QStringLiteral("B")), 0, someFrame());
    EXPECT_EQ(aClosed, 1);
    EXPECT_EQ(a->panel(), nullptr) << "the old panel goes without fading";
    EXPECT_EQ(currentTitle(), QStringLiteral("B"));
    EXPECT_EQ(Banner::waitingCount(), 1) << "a replacement starts nothing waiting";

    b->close(true);
    EXPECT_EQ(currentTitle(), QStringLiteral("Q")) << "the waiting one comes up while B fades";
    EXPECT_EQ(Banner::waitingCount(), 0);

    // A is long gone and Q is current now. Closing A again must neither repeat its notification
    // nor take Q down, so a stale handle can do no harm to its successor.
    a->close(true);  // a second close finds nothing to do
    EXPECT_EQ(aClosed, 1);
    EXPECT_EQ(currentTitle(), QStringLiteral("Q"));
}

TEST_F(BannerTest, WaitingBannersComeUpInOrderAsEachCloses) {
    EXPECT_FALSE(Banner::current());
    Banner::showWhenFree(content(QStringLiteral("first")), 0);  // nothing current: at once
    EXPECT_EQ(currentTitle(), QStringLiteral("first"));
    Banner::showWhenFree(content(QStringLiteral("second")), 0);
    Banner::showWhenFree(content(QStringLiteral("third")), 0);
    EXPECT_EQ(Banner::waitingCount(), 2);

    QStringList seen;
    // Closing with a fade still moves the queue on before close() returns, so the loop reads
    // first, second, third without running the event loop, and ends when nothing is current.
    while (auto c = Banner::current()) {
        seen << c->content().title;
        c->close(true);
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
}

TEST_F(BannerTest, TimedBannersCloseByThemselvesAndAdvanceTheQueue) {
    auto a = Banner::show(content(QStringLiteral("short")), 0.05, someFrame());
    EXPECT_TRUE(a->hasTimer());
    // isVisibleTo asks whether the bar would show if the view did, so the answer does not depend
    // on the state of the panel around it.
    EXPECT_TRUE(a->view()->countdownBar()->isVisibleTo(a->view()));
    Banner::showWhenFree(content(QStringLiteral("next")), 0.05);
    // The null check comes first because the condition is polled and may run at a moment with no
    // current banner. Nobody closes A here; only its 50 ms timer can bring up the next one.
    ASSERT_TRUE(waitFor([] { return Banner::current() && Banner::current()->content().title == "next"; }));
    EXPECT_EQ(a->panel(), nullptr);
    // The waiting banner kept its own 0.05 seconds, so it also leaves by itself and the queue runs
    // dry.
    ASSERT_TRUE(waitFor([] { return !Banner::current(); }));
}

TEST_F(BannerTest, ZeroOrNegativeSecondsStayUntilClosedEvenAfterHovering) {
    // The second round's show() replaces the banner left by the first, so both values run without
    // a close in between.
    for (double s : {0.0, -1.0}) {
        auto b = Banner::show(content(QStringLiteral("stays")), s, someFrame());
        EXPECT_FALSE(b->hasTimer());
        EXPECT_FALSE(b->view()->countdownBar()->isVisibleTo(b->view()));
        // Leaving normally starts a timer of min(seconds, 2.5). Here that gives 0 and -1, and a
        // time that is not positive must start none, or a lasting banner would vanish after a
        // passing pointer.
        hover(b->view(), true);
        hover(b->view(), false);
        EXPECT_FALSE(b->hasTimer()) << "min(seconds, 2.5) is not positive";
        // Waits long enough for a wrongly started short timer to fire, then checks that the very
        // same banner is still current.
        spin(150);
        EXPECT_EQ(Banner::current(), b);
        EXPECT_NE(b->panel(), nullptr);
    }
}

TEST_F(BannerTest, HoverHoldsTheTimeAndLeavingResumesWithTheShorterTime) {
    auto b = Banner::show(content(QStringLiteral("hover")), 10, someFrame());
    // Entering stops the timer and clears the bar's deadline together, so the bar does not run on
    // while the banner is held. The close mark shows only while the pointer is inside.
    hover(b->view(), true);
    EXPECT_FALSE(b->hasTimer());
    EXPECT_FALSE(b->view()->countdownBar()->deadline().has_value()) << "the bar is paused";
    EXPECT_TRUE(b->view()->closeButton()->isVisibleTo(b->view()));
    hover(b->view(), false);
    EXPECT_TRUE(b->hasTimer());
    // After a hover the time is not the 10 seconds asked for but min(10, 2.5) = 2.5.
    EXPECT_DOUBLE_EQ(b->view()->countdownBar()->duration(), 2.5);
    EXPECT_FALSE(b->view()->closeButton()->isVisibleTo(b->view()));

    // A time below the cap is kept: min(1, 2.5) = 1, so hovering never lengthens a short banner
    // beyond its own time.
    auto s = Banner::show(content(QStringLiteral("one second")), 1, someFrame());
    hover(s->view(), true);
    hover(s->view(), false);
    EXPECT_DOUBLE_EQ(s->view()->countdownBar()->duration(), 1.0);
}

TEST_F(BannerTest, ClickClosesFirstThenRunsTheCallbackOnce) {
    int clicks = 0;
    bool closedBeforeCallback = false;
    // The callback is built before show() returns the handle, so it captures this variable by
    // reference and the handle is filled in afterwards.
    std::weak_ptr<Banner> weak;
    auto b = Banner::show(content(QStringLiteral("click me")), 0, someFrame(), std::nullopt, {}, [&] {
        ++clicks;
        auto self = weak.lock();
        // The callback may open another banner, so the clicked one must already be out of the way.
        // A banner that no longer exists counts as closed too.
        closedBeforeCallback = !Banner::current() && (!self || !self->panel());
    });
    weak = b;
    EXPECT_EQ(b->view()->toolTip(), QStringLiteral("Click for more"));
    press(b->view());
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(closedBeforeCallback);
    // The handle still reaches the view although panel() is already null, so this press really
    // arrives; the callback must not run again.
    press(b->view());  // the fading view takes a second click: nothing more
    EXPECT_EQ(clicks, 1);

    // Without a click callback a click only closes.
    auto plain = Banner::show(content(QStringLiteral("plain")), 0, someFrame());
    EXPECT_TRUE(plain->view()->toolTip().isEmpty());
    // With no callback there is no hint in the tooltip either, and the press goes straight to
    // closing.
    press(plain->view());
    EXPECT_FALSE(Banner::current());
    EXPECT_EQ(plain->panel(), nullptr);
}

TEST_F(BannerTest, ButtonRestartsTheFullTimeAndMayUpdateTheContent) {
    Banner::Content c = content(QStringLiteral("Copied 3 lines"));
    c.buttonTitle = QStringLiteral("Cut Breaks");
    int presses = 0;
    auto b = Banner::show(c, 5, someFrame(), std::nullopt, [&](Banner& self) {
        ++presses;
        // update() takes a whole content, so the callback starts from a copy of the current one
        // and changes just the title; the button title is carried along.
        Banner::Content next = self.content();
        next.title = QStringLiteral("Copied 1 line");
        self.update(next);
    });
    // Hovering first stops the timer, so a timer seen after the press can only come from the
    // press.
    hover(b->view(), true);  // the pointer is on it
    EXPECT_FALSE(b->hasTimer());
    b->view()->button()->click();
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(b->hasTimer()) << "the time runs from the press";
    // The press gives back the full 5 seconds, not the min(5, 2.5) = 2.5 that leaving would give,
    // even though the pointer has not left.
    EXPECT_DOUBLE_EQ(b->view()->countdownBar()->duration(), 5.0);
    EXPECT_EQ(b->view()->titleField()->text(), QStringLiteral("Copied 1 line"));
    EXPECT_EQ(announced_.last(), QStringLiteral("Copied 1 line"));
}

TEST_F(BannerTest, UpdateAfterCloseIsHarmless) {
    auto b = Banner::show(content(QStringLiteral("old")), 0, someFrame());
    b->close(false);
    // The content and the announcement do not need a panel, so both still happen, but the update
    // must not bring the banner back on screen or make it current.
    b->update(content(QStringLiteral("new"), QStringLiteral("words")));
    EXPECT_EQ(b->panel(), nullptr);
    EXPECT_EQ(announced_.last(), QStringLiteral("new. words")) << "it still announces";
    EXPECT_FALSE(Banner::current());

    auto c = Banner::show(content(QStringLiteral("timed")), 0.03, someFrame());
    c->close(true);
    c->update(content(QStringLiteral("timed again")));
    // Updating starts the time again even on a closed banner. When the 0.03 seconds run out, the
    // timer clears itself and its close has no effect.
    EXPECT_TRUE(c->hasTimer());
    ASSERT_TRUE(waitFor([&] { return !c->hasTimer(); }));  // its closing finds nothing to do
    EXPECT_FALSE(Banner::current());
}

TEST_F(BannerTest, AnnouncesTitleAndBodyAndLogsTheTitle) {
    // Title and body are joined by a full stop and a space; if either is empty, the separator goes
    // with it, so no lone punctuation is spoken.
    struct Case {
        QString title, body, said;
    } cases[] = {
        {QStringLiteral("Saved"), QString(), QStringLiteral("Saved")},
        {QStringLiteral("Saved to Desktop"), QStringLiteral("a.png"), QStringLiteral("Saved to Desktop. a.png")},
        {QString(), QStringLiteral("only body"), QStringLiteral("only body")},
    };
    for (const Case& k : cases)
        EXPECT_EQ(Banner::announcementText(content(k.title, k.body)), k.said);

    QStringList lines;
    // Installed before the banner is shown so its line is caught, and limited to Info so other
    // levels do not get in.
    Log::setSink([&](LogLevel level, const QString& line) {
        if (level == LogLevel::Info)
            lines << line;
    });
    Banner::show(content(QStringLiteral("Area copied"), QStringLiteral("800 x 600")), 0, someFrame());
    // Other Info lines may be logged as well, so this looks for the one line; the announcements
    // are compared whole, since just one banner is shown here.
    EXPECT_TRUE(lines.contains(QStringLiteral("banner shown: Area copied"))) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(announced_, QStringList{QStringLiteral("Area copied. 800 x 600")});
}

// Screen readers find the banner as a notification named by its title with
// the body as description: the role and words the AT-SPI bridge passes on
// when the panel is shown (it drops alert events).
TEST_F(BannerTest, ScreenReadersSeeANotificationWithItsWords) {
    auto b = Banner::show(content(QStringLiteral("Screen copied to the clipboard"), QStringLiteral("1920 \u00D7 1080")),
                          0, someFrame());
    ASSERT_TRUE(b->panel());
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(b->panel());
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->role(), QAccessible::Notification);
    EXPECT_EQ(panel->text(QAccessible::Name), QStringLiteral("Screen copied to the clipboard"));
    EXPECT_EQ(panel->text(QAccessible::Description), QStringLiteral("1920 \u00D7 1080"));
    EXPECT_FALSE(panel->state().invisible);

    b->update(content(QStringLiteral("Copied 3 lines"), QStringLiteral("one two three")));
    // The interface is asked for again after the update, so the checks follow what a reader would
    // get at that moment. The role must survive a change of words.
    panel = QAccessible::queryAccessibleInterface(b->panel());
    EXPECT_EQ(panel->role(), QAccessible::Notification);
    EXPECT_EQ(panel->text(QAccessible::Name), QStringLiteral("Copied 3 lines"));
    EXPECT_EQ(panel->text(QAccessible::Description), QStringLiteral("one two three"));

    // Other windows keep their own roles.
    QWidget plain;
    EXPECT_NE(QAccessible::queryAccessibleInterface(&plain)->role(), QAccessible::Notification);
}

TEST_F(BannerTest, NoteShowsTheNameAndTwoBodyLinesWithoutAButton) {
    // note() fills in the content itself: two body lines, the app name, no button and no slot. The
    // banner becomes current just as with show().
    auto b = Banner::note(QStringLiteral("No grab to show"), QStringLiteral("Take a grab first."), 5, someFrame());
    EXPECT_EQ(b->content().maxBodyLines, 2);
    EXPECT_TRUE(b->content().showsAppName);
    EXPECT_FALSE(b->content().buttonTitle.has_value());
    EXPECT_FALSE(b->slot().has_value());
    EXPECT_EQ(Banner::current(), b);
    EXPECT_TRUE(b->view()->nameField()->isVisibleTo(b->view()));
    EXPECT_FALSE(b->view()->button()->isVisibleTo(b->view()));
}

TEST_F(BannerTest, SlotFramesFollowTheSideWhereCardsStack) {
    const Size size(380, 64);
    const Rect slot(1500, 100, 300, 200);
    // The slot spans x 1500 to 1800. Right puts the right edges together, 1800 - 380 = 1420;
    // centre gives 1500 + (300 - 380) / 2 = 1460; left keeps 1500. The height is centred in each
    // case, 100 + (200 - 64) / 2 = 168, so top or bottom in the name makes no difference.
    EXPECT_EQ(Banner::frame(size, slot, Banner::slotAlign(QStringLiteral("bottomRight"))), Rect(1420, 168, 380, 64));
    EXPECT_EQ(Banner::frame(size, slot, Banner::slotAlign(QStringLiteral("topCenter"))), Rect(1460, 168, 380, 64));
    EXPECT_EQ(Banner::frame(size, slot, Banner::slotAlign(QStringLiteral("bottomLeft"))), Rect(1500, 168, 380, 64));
    // Halves round away from zero.
    EXPECT_EQ(Banner::frame(size, Rect(10, 0, 101, 33), BannerSlotAlign::Center), Rect(-130, -16, 380, 64));
    // Unknown names stack like the default corner.
    EXPECT_EQ(Banner::slotAlign(QStringLiteral("middle")), BannerSlotAlign::Right);
    EXPECT_EQ(Banner::slotAlign(QStringLiteral("topLeft")), BannerSlotAlign::Left);
}

TEST_F(BannerTest, CornerPlacementSlidesInFromTheRightToTwelvePointsInside) {
    const Rect vf(40, 30, 700, 500);
    auto b = Banner::show(content(QStringLiteral("corner")), 0, vf);
    ASSERT_TRUE(b->panelFrame());
    // Y grows upwards, so subtracting from maxY means the top edge. The numbers are 740 - 380 - 12
    // = 348 and 530 - 64 - 12 = 454.
    const Rect target(vf.maxX() - 380 - 12, vf.maxY() - 64 - 12, 380, 64);
    // Read before the event loop runs, while the slide is still at its start: x is 348 + 24 = 372.
    // A spin before this line would let the panel move on.
    EXPECT_EQ(*b->panelFrame(), target.offsetBy(24, 0)) << "starts 24 pt to the right";
    ASSERT_TRUE(waitFor([&] { return b->panelFrame() && *b->panelFrame() == target; }));
    EXPECT_TRUE(waitFor([&] { return b->panel()->windowOpacity() == 1.0; }));
}

TEST_F(BannerTest, SlotBannerTakesTheSlotAndMovesWithIt) {
    // Set before show(), because the alignment within the slot comes from this stored placement.
    store_->set(QStringLiteral("thumbnailPlacement"), PlistValue(QStringLiteral("topCenter")));
    Banner::Content c = content(QStringLiteral("Saved to Desktop"), QStringLiteral("grab.png"));
    c.buttonTitle = QStringLiteral("Show in Files");
    c.maxBodyLines = 1;
    const Rect slot(300, 200, 240, 150);
    auto b = Banner::show(c, 0, someFrame(), slot);
    // The height depends on the text, so it is taken from the view; the width is the usual 380, as
    // the title fits beside the button.
    const Size size(380, b->view()->height());
    const Rect want = Banner::frame(size, slot, BannerSlotAlign::Center);
    ASSERT_TRUE(waitFor([&] { return b->panelFrame() && *b->panelFrame() == want; }));

    store_->set(QStringLiteral("thumbnailPlacement"), PlistValue(QStringLiteral("bottomRight")));
    // The move uses the placement stored by now, not the one at showing. Right alignment gives x =
    // 100 + 240 - 380 = -40, where the old centring would give 100 + (240 - 380) / 2 = 30.
    const Rect moved(100, 50, 240, 150);
    b->move(moved);
    EXPECT_EQ(b->slot(), std::optional<Rect>(moved));
    const Rect target = Banner::frame(size, moved, BannerSlotAlign::Right);
    ASSERT_TRUE(waitFor([&] { return *b->panelFrame() == target; })) << "keeps its size and slides there";
}

TEST_F(BannerTest, VisibleFrameUnderThePointerIsAScreenInGlobalSpace) {
    const QScreen* s = QGuiApplication::primaryScreen();
    ASSERT_TRUE(s);
    const Rect vf = Banner::visibleFrameUnderPointer();
    const QRect avail = s->availableGeometry();
    // Qt counts y downwards from the top, so the lower edge is turned round. On a screen 800 high
    // with an available area from y = 20 and 740 high, the result is 800 - 20 - 740 = 40. The
    // check expects the pointer to be on the primary screen.
    EXPECT_EQ(vf, Rect(avail.x(), s->geometry().height() - avail.y() - avail.height(), avail.width(),
                       avail.height()));
}
