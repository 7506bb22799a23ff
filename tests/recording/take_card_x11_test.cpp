// The take card under a real window manager: the X server has it at its
// corner of the screen, the window the user works in keeps the focus, and
// Escape closes the card without reaching that window; trim mode gives the
// Escape key back.
#include "cards/global_space.h"
#include "cards/thumbnail_controller.h"
#include "cards/cards_test_util.h"
#include "movie_check.h"
#include "platform/input.h"
#include "platform/screens.h"
#include "recording/ui/take_card.h"
#include "recording/ui/take_trim_views.h"
#include "support/test_env.h"
#include "support/work_window.h"
#include "system/defaults.h"

#include <QGuiApplication>
#include <QUrl>
#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;

namespace {

void pressEscape() { output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}); }

class TakeCardX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        pinFont();
        store_ = Defaults::inMemory();
        store_->set(QStringLiteral("thumbnailSeconds"), PlistValue(int64_t(0)));  // no fade during the checks
        TakeCardEnv env;
        env.defaults = store_.get();
        env.writeClipboard = [this](const QString& path) { copied_ << path; };
        env.play = [](const QUrl&) { return true; };
        env.reveal = [](const QString&) {};
        card_ = std::make_unique<TakeCardController>(std::move(env));

        work_ = std::make_unique<WorkWindow>();
        work_->setWindowTitle(QStringLiteral("the user's work"));
        work_->setGeometry(200, 300, 400, 120);
        work_->show();
        work_->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == work_->windowHandle(); }));
        ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(work_.get()); }));
    }
    void TearDown() override {
        card_.reset();
        work_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    SavedTake showTake() {
        const SystemScreen screen = screens::list().front();
        SavedTake t;
        t.url = QUrl::fromLocalFile(counterMovie(freshDir() + QStringLiteral("/take.mp4"), 30, 30));
        t.seconds = 1;
        t.pixelSize = Size(W, H);
        t.fps = 30;
        t.target.displayID = screen.displayID.value_or(1);
        t.target.pixelWidth = W;
        t.target.pixelHeight = H;
        t.target.screenFrame = screen.frame;
        t.target.visibleFrame = screen.visibleFrame;
        card_->show(t);
        EXPECT_TRUE(waitFor([&] { return card_->panel() && card_->panel()->isVisible() && !card_->panel()->isAnimating(); }));
        // On the screen, and whatever the window manager does with it done.
        if (card_->panel()) {
            EXPECT_TRUE(waitShown(*card_->panel()));
        }
        EXPECT_TRUE(windowManagerSynced());
        return t;
    }

    void expectFocusStays() {
        // Whatever the window manager was to do with the focus, it has done.
        ASSERT_TRUE(windowManagerSynced());
        EXPECT_EQ(QGuiApplication::focusWindow(), work_->windowHandle());
        EXPECT_EQ(activeWindowId(), hexWindowId(work_.get()));
    }

    std::shared_ptr<Defaults> store_;
    std::unique_ptr<TakeCardController> card_;
    std::unique_ptr<WorkWindow> work_;
    QStringList copied_;
};

} // namespace

TEST_F(TakeCardX11Test, TheCardSitsAtItsCornerAndEscapeClosesItWhileTheWorkKeepsTheFocus) {
    const SavedTake t = showTake();
    const Rect visible = t.target.visibleFrame;
    const Size size = TakeCardController::cardSize(t, QStringLiteral("Recording saved and copied"));
    const Rect frame(visible.maxX() - 16 - size.width, visible.minY() + 16, size.width, size.height);
    ASSERT_TRUE(waitFor([&] { return xGeometry(hexWindowId(card_->panel())) == GlobalSpace::toQt(frame); }, 10000))
        << "the X server has it at " << xGeometry(hexWindowId(card_->panel())).x() << ","
        << xGeometry(hexWindowId(card_->panel())).y();
    expectFocusStays();

    ASSERT_TRUE(GlobalInput::shared().escapeGrabbed());
    pressEscape();
    ASSERT_TRUE(waitFor([&] { return !card_->panel(); }, 10000)) << "Escape did not close the card";
    EXPECT_EQ(work_->escapes, 0);  // the key went to the card, not the work
    expectFocusStays();
    // The hold is over: Escape reaches the window in front again.
    EXPECT_FALSE(GlobalInput::shared().escapeGrabbed());
    pressEscape();
    EXPECT_TRUE(waitFor([&] { return work_->escapes == 1; }, 10000));
}

TEST_F(TakeCardX11Test, TrimModeGivesEscapeBackAndCancelBringsTheCardBack) {
    showTake();
    ASSERT_TRUE(GlobalInput::shared().escapeGrabbed());
    card_->enterTrim();
    ASSERT_TRUE(waitFor([&] { return card_->strip() && card_->strip()->isTrimming(); }, 10000));
    EXPECT_FALSE(GlobalInput::shared().escapeGrabbed());
    // The strip has the keyboard: the trim panel has the input focus.
    EXPECT_TRUE(waitFor([&] { return tw::test::focusWindowId() == hexWindowId(card_->panel()); }, 10000));
    card_->strip()->cancelButton()->click();
    ASSERT_TRUE(card_->panel());
    EXPECT_FALSE(card_->inTrimMode());
    EXPECT_FALSE(GlobalInput::shared().escapeGrabbed());  // not taken again
    EXPECT_TRUE(copied_.isEmpty());
}
