// The scroll-capture bar: where it goes, what it says, and what its keys do.
#include "scroll/ui/scroll_capture_bar.h"
#include "platform/appearance.h"
#include "platform/panels.h"
#include "support/test_env.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

using tw::Rect;
using tw::ScrollCaptureBar;

TEST(ScrollCaptureBar, BarFrame) {
    const Rect visible(0, 0, 1440, 875);
    struct Case {
        const char* name;
        Rect area, visible;
        Rect bar;
    };
    const Case cases[] = {
        // Room below: the bar's top edge 8 pt below the outline, 11 below the area.
        {"below", Rect(400, 300, 600, 400), visible, Rect(525, 300 - 11 - 40, 350, 40)},
        // Touching the bottom of the visible frame, room above.
        {"above", Rect(400, 0, 600, 400), visible, Rect(525, 411, 350, 40)},
        // Filling the visible frame: inside, 8 above the lower bottom.
        {"inside", Rect(0, 0, 1440, 875), visible, Rect(545, 8, 350, 40)},
        // Near the left and right edges.
        {"left", Rect(0, 300, 100, 300), visible, Rect(8, 249, 350, 40)},
        {"right", Rect(1400, 300, 40, 300), visible, Rect(1440 - 358, 249, 350, 40)},
        // A visible frame narrower than 366 pt keeps the right margin.
        {"narrow", Rect(10, 300, 100, 300), Rect(0, 0, 300, 875), Rect(300 - 358, 249, 350, 40)},
    };
    for (const Case& c : cases) EXPECT_EQ(ScrollCaptureBar::barFrame(c.area, c.visible), c.bar) << c.name;
}

TEST(ScrollCaptureBar, StatusText) {
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(ScrollCaptureBar::statusText(2469, 2, false, en), QStringLiteral("1,235 pt captured"));
    EXPECT_EQ(ScrollCaptureBar::statusText(1234, 1, false, en), QStringLiteral("1,234 pt captured"));
    EXPECT_EQ(ScrollCaptureBar::statusText(999, 0.5, false, en), QStringLiteral("999 pt captured"));
    EXPECT_EQ(ScrollCaptureBar::statusText(5000, 2, true, en), QStringLiteral("Lost the page. Scroll back up"));
    EXPECT_EQ(ScrollCaptureBar::statusText(0, 2, false, en), QStringLiteral("Scroll the area"));
}

namespace {
// The keys held for a bar: gone when the bar gives them back.
struct FakeHold : tw::InputWatch {
    explicit FakeHold(int& holds) : holds(holds) { ++holds; }
    ~FakeHold() override { --holds; }
    int& holds;
};
} // namespace

TEST(ScrollCaptureBar, ShowsUpdatesAndAnswersItsKeys) {
    std::function<void()> ret, escape;
    int routeCalls = 0, holds = 0;
    ScrollCaptureBar bar([&](std::function<void()> onReturn, std::function<void()> onEscape) {
        ++routeCalls;
        ret = std::move(onReturn);
        escape = std::move(onEscape);
        return std::make_unique<FakeHold>(holds);
    });
    int done = 0, cancelled = 0;
    bar.onDone = [&] { ++done; };
    bar.onCancel = [&] { ++cancelled; };
    EXPECT_TRUE(bar.windowIDs().empty());
    bar.update(100, 1, false); // nothing shows yet: nothing happens

    bar.show(Rect(400, 300, 600, 400), Rect(0, 0, 1440, 875));
    ASSERT_TRUE(bar.barPanel());
    ASSERT_TRUE(bar.framePanel());
    EXPECT_EQ(bar.windowIDs().size(), 2u);
    // Both panels are ours: grabs leave them out.
    tw::test::spin(50);
    const auto own = tw::OwnPanels::visibleWindows();
    for (uint32_t id : bar.windowIDs()) EXPECT_NE(std::find(own.begin(), own.end(), id), own.end());
    ASSERT_TRUE(bar.statusLabel());
    EXPECT_EQ(bar.statusLabel()->text(), QStringLiteral("Scroll the area"));

    const QColor label = tw::Appearance::color(tw::ColorRole::Label, tw::Appearance::effectiveLook(bar.statusLabel()));
    const QColor red = tw::Appearance::color(tw::ColorRole::SystemRed, tw::Appearance::effectiveLook(bar.statusLabel()));
    bar.update(2469, 2, true);
    EXPECT_EQ(bar.statusLabel()->text(), QStringLiteral("Lost the page. Scroll back up"));
    EXPECT_EQ(bar.statusLabel()->palette().color(QPalette::WindowText), red);
    bar.update(0, 2, false);
    EXPECT_EQ(bar.statusLabel()->text(), QStringLiteral("Scroll the area"));
    EXPECT_EQ(bar.statusLabel()->palette().color(QPalette::WindowText), label);

    // Return on the bar is Done; the buttons; Return and Escape anywhere
    // are Done and Cancel.
    QKeyEvent retKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(bar.barPanel(), &retKey);
    EXPECT_EQ(done, 1);
    bar.barPanel()->findChild<QPushButton*>(QStringLiteral("scroll-bar-done"))->click();
    EXPECT_EQ(done, 2);
    bar.barPanel()->findChild<QPushButton*>(QStringLiteral("scroll-bar-cancel"))->click();
    EXPECT_EQ(cancelled, 1);
    ASSERT_TRUE(escape);
    ASSERT_TRUE(ret);
    escape();
    EXPECT_EQ(cancelled, 2);
    ret();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(holds, 1);

    // A second show replaces the first: one outline, one bar, one hold.
    QPointer<tw::FloatingPanel> oldBar = bar.barPanel();
    bar.show(Rect(0, 0, 1440, 875), Rect(0, 0, 1440, 875));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(oldBar.isNull());
    EXPECT_NE(bar.barPanel(), nullptr);
    EXPECT_EQ(routeCalls, 2);
    EXPECT_EQ(holds, 1);

    // Dismissed: the keys go back, a late press does nothing, updates do
    // nothing, callbacks stay.
    bar.dismiss();
    EXPECT_EQ(holds, 0);
    escape();
    ret();
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(done, 3);
    EXPECT_TRUE(bar.windowIDs().empty());
    bar.update(500, 1, false);
    bar.doneAction();
    EXPECT_EQ(done, 4);

    // The bar as a user sees it, for a look.
    ScrollCaptureBar look;
    QWidget* content = look.buildBar(QSize(350, 40));
    look.update(2469, 2, false);
    content->grab().save(tw::test::freshDir(QStringLiteral("bar")) + QStringLiteral("/scroll-bar.png"));
    delete content;
}

namespace {
// A bar shown the way the session driver shows it: the keys are held at
// once, the callbacks are set only once the frame stream has started.
struct EarlySession {
    std::function<void()> ret, escape;
    int holds = 0, done = 0, cancelled = 0, noFrame = 0;
    ScrollCaptureBar bar{[this](std::function<void()> onReturn, std::function<void()> onEscape) {
        ret = std::move(onReturn);
        escape = std::move(onEscape);
        return std::make_unique<FakeHold>(holds);
    }};
    EarlySession() { bar.show(Rect(400, 300, 600, 400), Rect(0, 0, 1440, 875)); }
    void wire() {
        bar.onDone = [this] { ++done; };
        bar.onCancel = [this] { ++cancelled; };
    }
    // As the session driver wires it: a Done with nothing to finish is told apart.
    void wireWithNoFrame() {
        wire();
        bar.onNoFrame = [this] { ++noFrame; };
    }
    void frame() { bar.update(300, 1, false); }
    void clickDone() { bar.barPanel()->findChild<QPushButton*>(QStringLiteral("scroll-bar-done"))->click(); }
};
} // namespace

// Return or Escape pressed as the bar appears, before the session is wired
// to it or has read a frame, is not lost: Done finishes with the first
// frame, Escape discards, and Done with nothing ever read discards too.
TEST(ScrollCaptureBar, KeysPressedBeforeTheSessionCanTakeThemCount) {
    struct Case {
        const char* name;
        std::function<void(EarlySession&)> steps;
        int done, cancelled;
    };
    const std::vector<Case> cases = {
        {"Return, then wired: Done waits for the first frame and finishes with it",
         [](EarlySession& s) {
             s.ret();
             tw::test::spin(60);
             s.wire();
             tw::test::spin(100);
             EXPECT_EQ(s.done, 0) << "Done before anything was read";
             s.frame();
             EXPECT_EQ(s.done, 1) << "not at once with the first frame";
         },
         1, 0},
        {"Escape, then wired: discards as soon as the session can take it",
         [](EarlySession& s) {
             s.escape();
             tw::test::spin(60);
             EXPECT_EQ(s.cancelled, 0);
             s.wire();
             EXPECT_TRUE(tw::test::waitFor([&] { return s.cancelled == 1; }, 10000));
             s.frame();
         },
         0, 1},
        {"Return, then Escape: discarding wins",
         [](EarlySession& s) {
             s.ret();
             s.escape();
             s.wire();
             s.frame();
             EXPECT_TRUE(tw::test::waitFor([&] { return s.cancelled == 1; }, 10000));
         },
         0, 1},
        {"Done clicked once wired, before any frame: waits for it",
         [](EarlySession& s) {
             s.wire();
             s.clickDone();
             EXPECT_EQ(s.done, 0);
             s.frame();
         },
         1, 0},
        {"Return and no frame ever: discards after the wait",
         [](EarlySession& s) {
             s.ret();
             s.wire();
             EXPECT_TRUE(tw::test::waitFor([&] { return s.cancelled == 1; },
                                           ScrollCaptureBar::kFirstFrameWaitMs + 2000));
             EXPECT_EQ(s.done, 0);
         },
         0, 1},
        {"Return and no frame ever, the session told: it hears that no frame came, once",
         [](EarlySession& s) {
             s.ret();
             s.wireWithNoFrame();
             tw::test::spin(ScrollCaptureBar::kFirstFrameWaitMs - 300);
             EXPECT_EQ(s.noFrame, 0) << "gave up before the wait was over";
             EXPECT_TRUE(tw::test::waitFor([&] { return s.noFrame == 1; }, 10000));
             s.frame();  // too late: the Done is over
             tw::test::spin(100);
             EXPECT_EQ(s.noFrame, 1);
         },
         0, 0},
        {"Return, then the bar goes: nothing is run later",
         [](EarlySession& s) {
             s.ret();
             s.bar.dismiss();
             s.wire();
             tw::test::spin(100);
         },
         0, 0},
        {"After a frame, Return is Done at once",
         [](EarlySession& s) {
             s.wire();
             s.frame();
             s.ret();
             EXPECT_EQ(s.done, 1);
         },
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EarlySession s;
        ASSERT_TRUE(s.ret);
        c.steps(s);
        tw::test::spin(100);
        EXPECT_EQ(s.done, c.done);
        EXPECT_EQ(s.cancelled, c.cancelled);
        EXPECT_LE(s.noFrame, 1);
    }
}
