// Cards under a real window manager on two monitors: each corner of each
// monitor as the X server places the window; Escape closes the newest card
// while the window the user works in keeps the focus (and does not see the
// key); a click in another application or another application coming
// forward ends the hold, a click on the card does not; the card never takes
// the focus.
#include "cards/global_space.h"
#include "cards/thumbnail_stack.h"
#include "cards_test_util.h"
#include "platform/appearance.h"
#include "platform/input.h"
#include "platform/screens.h"
#include "support/test_env.h"
#include "support/work_window.h"
#include "system/defaults.h"
#include "system/log.h"
#include "thumbnail_test_util.h"

#include <QDir>
#include <QPointer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

using namespace tw;
using tw::test::activeWindowId;
using tw::test::hexWindowId;
using tw::test::output;
using tw::test::shotOf;
using tw::test::waitFor;

namespace {

// Whether a card's Escape hold ran out by its own time while it lives (the
// program logs it): a hold ended by what a test did must not have.
class HoldRunOut {
public:
    HoldRunOut() {
        Log::setSink([seen = seen_](LogLevel, const QString& line) {
            if (line.contains(QLatin1String("the Escape hold ran out"))) *seen = true;
        });
    }
    ~HoldRunOut() { Log::setSink(nullptr); }
    bool happened() const { return *seen_; }

private:
    std::shared_ptr<bool> seen_ = std::make_shared<bool>(false);
};

void xdotool(const QStringList& args) {
    output(QStringLiteral("xdotool"), args);
}

void clickAt(const QPoint& global) {
    tw::test::clickAt(global.x(), global.y());
}

void pressEscape() {
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
}

// Counts the presses a window gets.
class PressCount : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
};

// Where the X server has a window: its root position and size.
QRect xGeometry(const QWidget* w) {
    return tw::test::xGeometry(hexWindowId(w));
}


class CardX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::pinFont();
        store_ = Defaults::inMemory();
        store_->set(QStringLiteral("thumbnailSeconds"), PlistValue(int64_t(0)));  // no fade during the checks
        CardEnv env;
        env.defaults = store_.get();
        stack_ = std::make_unique<ThumbnailStack>(env);

        work_ = std::make_unique<tw::test::WorkWindow>();
        work_->setWindowTitle(QStringLiteral("the user's work"));
        work_->setGeometry(200, 300, 400, 120);
        work_->show();
        work_->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == work_->windowHandle(); }));
        ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(work_.get()); }));
    }
    void TearDown() override {
        stack_.reset();
        work_.reset();
        if (logo_.state() != QProcess::NotRunning) {
            logo_.kill();
            logo_.waitForFinished(3000);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ThumbnailController* card() { return stack_->cards().empty() ? nullptr : stack_->cards().back(); }

    void showCard(const Rect& visible, uint32_t display = 1) {
        stack_->show(shotOf(800, 500, visible, QColor(40, 120, 200), CaptureMethod::Area, display), false);
        ASSERT_TRUE(waitFor([&] { return card() && card()->panel()->isVisible() && !card()->panel()->isAnimating(); }));
        // On the screen, and whatever the window manager does with it done.
        ASSERT_TRUE(tw::test::waitShown(*card()->panel()));
        ASSERT_TRUE(tw::test::windowManagerSynced());
    }

    void expectFocusStays() {
        // Whatever the window manager was to do with the focus, it has done.
        ASSERT_TRUE(tw::test::windowManagerSynced());
        EXPECT_EQ(QGuiApplication::focusWindow(), work_->windowHandle());
        EXPECT_EQ(activeWindowId(), hexWindowId(work_.get()));
        EXPECT_TRUE(work_->hasFocus());
    }

    Rect mainVisible() { return screens::list().front().visibleFrame; }

    std::shared_ptr<Defaults> store_;
    std::unique_ptr<ThumbnailStack> stack_;
    std::unique_ptr<tw::test::WorkWindow> work_;
    QProcess logo_;
};

} // namespace

TEST_F(CardX11Test, EachCornerOfEachMonitor) {
    const auto screens = screens::list();
    ASSERT_EQ(screens.size(), 2u) << "the session should have two monitors";
    for (const SystemScreen& screen : screens) {
        for (ThumbnailPlacement where : kAllThumbnailPlacements) {
            store_->set(QStringLiteral("thumbnailPlacement"), PlistValue(rawValue(where)));
            showCard(screen.visibleFrame, screen.displayID.value_or(0));
            // The newest card sits at the corner, whatever stands above it.
            const Rect frame = *card()->restingFrame();
            EXPECT_EQ(frame, ThumbnailController::cornerFrame(frame.size, screen.visibleFrame, where));
            // The X server has the window there, on that monitor.
            const QRect x = xGeometry(card()->panel());
            EXPECT_EQ(x, GlobalSpace::toQt(frame)) << rawValue(where).toStdString() << " on " << screen.name.toStdString();
            EXPECT_TRUE(screen.nativeGeometry.contains(x)) << rawValue(where).toStdString();
            EXPECT_EQ(QGuiApplication::focusWindow(), work_->windowHandle());
        }
    }
    expectFocusStays();
}

TEST_F(CardX11Test, AtMostThreeCardsOverBothMonitorsNewestAtEachCorner) {
    const auto screens = screens::list();
    ASSERT_EQ(screens.size(), 2u) << "the session should have two monitors";
    const SystemScreen &left = screens[0], &right = screens[1];
    auto show = [&](const SystemScreen& on) {
        showCard(on.visibleFrame, on.displayID.value_or(0));
        return card();
    };
    auto expectOn = [&](ThumbnailController* k, const SystemScreen& on, const Rect& frame) {
        ASSERT_TRUE(k && k->panel());
        EXPECT_EQ(*k->restingFrame(), frame);
        ASSERT_TRUE(waitFor([&] { return xGeometry(k->panel()) == GlobalSpace::toQt(frame); }, 10000))
            << "the X server has it at " << xGeometry(k->panel()).y();
        EXPECT_TRUE(on.nativeGeometry.contains(xGeometry(k->panel()))) << on.name.toStdString();
    };
    const double h = ThumbnailController::cardSize(QStringLiteral("Area copied to the clipboard"), 800, 500).height;
    auto corner = [&](const SystemScreen& on, int below) {
        return Rect(on.visibleFrame.maxX() - 260 - 16, on.visibleFrame.minY() + 16 + below * (h + 8), 260, h);
    };

    ThumbnailController* a = show(left);
    ThumbnailController* b = show(left);
    ThumbnailController* c = show(right);
    ASSERT_EQ(stack_->cards().size(), 3u);
    expectOn(b, left, corner(left, 0));
    expectOn(a, left, corner(left, 1));
    expectOn(c, right, corner(right, 0));

    // A fourth grab closes the oldest, on the other monitor.
    QPointer<ThumbnailController> oldest(a);
    ThumbnailController* d = show(right);
    ASSERT_EQ(stack_->cards().size(), 3u);
    EXPECT_TRUE(!oldest || !oldest->panel());
    expectOn(b, left, corner(left, 0));
    expectOn(d, right, corner(right, 0));
    expectOn(c, right, corner(right, 1));

    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/card-look");
    QDir().mkpath(out);
    const QRect column = GlobalSpace::toQt(corner(right, 0).united(corner(right, 1))).adjusted(-10, -10, 10, 10);
    QGuiApplication::primaryScreen()->grabWindow(0, column.x(), column.y(), column.width(), column.height())
        .save(out + QStringLiteral("/x11-column.png"));
    expectFocusStays();
}

TEST_F(CardX11Test, EscapeClosesTheCardWhileTheWorkKeepsTheFocus) {
    showCard(mainVisible());
    expectFocusStays();
    ASSERT_TRUE(GlobalInput::shared().escapeGrabbed());
    pressEscape();
    ASSERT_TRUE(waitFor([&] { return stack_->cards().empty(); }, 10000)) << "Escape did not close the card";
    EXPECT_EQ(work_->escapes, 0);  // the key went to the card, not the work
    expectFocusStays();

    // The hold is over: Escape reaches the window in front again.
    EXPECT_FALSE(GlobalInput::shared().escapeGrabbed());
    pressEscape();
    EXPECT_TRUE(waitFor([&] { return work_->escapes == 1; }, 10000));
}

TEST_F(CardX11Test, AClickOnTheCardKeepsTheHoldAndAClickElsewhereEndsIt) {
    showCard(mainVisible());
    ThumbnailController* k = card();
    // A click on the card's picture: the hold stays, the focus too.
    const QWidget* preview = k->previewImage();
    PressCount clicks;
    k->panel()->windowHandle()->installEventFilter(&clicks);
    clickAt(preview->mapToGlobal(preview->rect().center()));
    ASSERT_TRUE(waitFor([&] { return clicks.presses == 1; }, 10000)) << "the click never reached the card";
    EXPECT_TRUE(stack_->escapeHold().isHeld());
    expectFocusStays();

    // A click outside this program (on the bare desktop) ends the hold,
    // not its four seconds running out; the card stays.
    const HoldRunOut runOut;
    clickAt(QPoint(900, 900));
    ASSERT_TRUE(waitFor([&] { return !stack_->escapeHold().isHeld(); }, 10000)) << "the click did not end the hold";
    EXPECT_FALSE(runOut.happened()) << "the hold ran out; the click did not end it";
    EXPECT_FALSE(GlobalInput::shared().escapeGrabbed());
    EXPECT_EQ(card(), k);
}

TEST_F(CardX11Test, AnotherApplicationComingForwardEndsTheHold) {
    logo_.start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("200x150+900+300")});
    ASSERT_TRUE(logo_.waitForStarted());
    QString logoId;
    ASSERT_TRUE(waitFor([&] {
        logoId = QString::fromUtf8(output(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"),
                                                                     QStringLiteral("xlogo")}))
                     .trimmed()
                     .section(QLatin1Char('\n'), 0, 0);
        return !logoId.isEmpty();
    }));
    work_->activateWindow();
    ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(work_.get()); }));

    showCard(mainVisible());
    // Our own windows coming forward are home.
    work_->activateWindow();
    ASSERT_TRUE(tw::test::windowManagerSynced());
    EXPECT_TRUE(stack_->escapeHold().isHeld());

    const HoldRunOut runOut;
    xdotool({QStringLiteral("windowactivate"), logoId});
    ASSERT_TRUE(waitFor([&] { return !stack_->escapeHold().isHeld(); }, 10000)) << "the hold outlived the switch";
    EXPECT_FALSE(runOut.happened()) << "the hold ran out; the switch did not end it";
    EXPECT_TRUE(card() && card()->panel()->isVisible());
}

TEST_F(CardX11Test, ThePointerOverTheCardShowsItsCloseMarkWhichClosesIt) {
    showCard(mainVisible());
    ThumbnailController* k = card();
    EXPECT_EQ(k->closeButton()->alpha(), 0);
    const QWidget* preview = k->previewImage();
    xdotool({QStringLiteral("mousemove"), QString::number(preview->mapToGlobal(preview->rect().center()).x()),
             QString::number(preview->mapToGlobal(preview->rect().center()).y())});
    ASSERT_TRUE(waitFor([&] { return k->closeButton()->alpha() == 1; }, 10000)) << "no hover";
    EXPECT_EQ(k->sizeLabel()->alpha(), 0);
    const ThumbnailCloseButton* close = k->closeButton();
    clickAt(close->mapToGlobal(close->rect().center()));
    ASSERT_TRUE(waitFor([&] { return stack_->cards().empty(); }, 10000)) << "the close mark did not close the card";
    expectFocusStays();
}

// The card as the X server shows it (opaque and cut to shape without a
// compositing manager), in both looks, for a person to look at.
TEST_F(CardX11Test, RendersOnScreenInBothLooks) {
    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/card-look");
    QDir().mkpath(out);
    for (Look look : {Look::Light, Look::Dark}) {
        Appearance::setOverride(look);
        showCard(mainVisible());
        const QRect g = card()->panel()->geometry().adjusted(-10, -10, 10, 10);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height());
        EXPECT_TRUE(shot.save(out + QStringLiteral("/x11-") + Appearance::name(look) + QStringLiteral(".png")));
        stack_->dismiss();
    }
    Appearance::setOverride(std::nullopt);
}
