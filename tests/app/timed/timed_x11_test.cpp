// The timed flows of the delegate on a real X server: the tray rows and
// their delays, the busy flag held through the countdown, the screen
// grabbed once the square has gone, the area chosen on displays frozen
// before the overlay came up, and nothing at all after a quit or once
// screen access is gone.
#include "app/app_delegate.h"
#include "app/status_menu.h"
#include "capture/overlay_controller.h"
#include "platform/access.h"
#include "support/test_env.h"
#include "system/defaults.h"

#include <QAction>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::output;
using tw::test::spin;
using tw::test::waitFor;

namespace {

// A window of one colour over the whole screen.
class Flat : public QWidget {
public:
    QColor colour{200, 30, 160};

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

class TimedFlows : public ::testing::Test {
protected:
    void SetUp() override {
        access::setScreenCaptureOverride(std::nullopt);
        flat.setGeometry(QGuiApplication::primaryScreen()->geometry());
        flat.show();
        ASSERT_TRUE(tw::test::waitShown(flat));
    }
    void TearDown() override {
        if (OverlayController::shared().sessionID()) OverlayController::shared().finish(std::nullopt);
        access::setScreenCaptureOverride(std::nullopt);
    }
    static QImage clipboardPicture() {
        const QByteArray png = output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                                QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-o")});
        return QImage::fromData(png, "PNG");
    }

    Flat flat;
};

} // namespace

TEST_F(TimedFlows, TheTrayRowsCarryTheirDelays) {
    AppDelegate delegate;
    delegate.installStatusItem({});
    const StatusMenu::Items& items = delegate.statusMenu()->items();
    for (auto [row, title, delays] : {std::tuple{items.areaAfter, "Copy Area After", items.areaAfterDelays},
                                      std::tuple{items.screenAfter, "Copy Screen After", items.screenAfterDelays}}) {
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->isVisible());
        EXPECT_EQ(row->text(), QString::fromLatin1(title));
        ASSERT_EQ(delays.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(delays[i]->data().toInt(), (QList<int>{3, 5, 10})[i]);
            EXPECT_EQ(delays[i]->text(), QStringLiteral("%1 Seconds").arg(delays[i]->data().toInt()));
        }
    }
    EXPECT_TRUE(items.about->isVisible());
    EXPECT_TRUE(items.checkForUpdates->isVisible());
    EXPECT_EQ(items.about->text(), QStringLiteral("About Tarnwick"));
    EXPECT_EQ(items.checkForUpdates->text(), QStringLiteral("Check for Updates\u2026"));
}

TEST_F(TimedFlows, TimedScreenHoldsBusyThroughTheCountdownAndGrabsAfterIt) {
    AppDelegate delegate;
    QList<bool> changes;
    QObject::connect(&delegate, &AppDelegate::busyChanged, [&](bool b) { changes << b; });
    delegate.timedScreenAction(1);
    EXPECT_TRUE(delegate.busy());
    QPointer<Countdown> countdown = delegate.countdown();
    ASSERT_TRUE(countdown);
    ASSERT_TRUE(waitFor([&] { return countdown && countdown->isShown(); }, 10000));

    // Every other grab is refused meanwhile.
    delegate.copyScreenAction();
    delegate.timedAreaAction(3);
    delegate.copyAreaAction();
    EXPECT_EQ(delegate.countdown(), countdown.data());
    EXPECT_FALSE(OverlayController::shared().sessionID().has_value());

    // While the square is up the screen changes; the grab must see the change.
    flat.colour = QColor(20, 180, 90);
    ASSERT_TRUE(tw::test::waitShown(flat));
    ASSERT_TRUE(waitFor([&] { return changes.size() >= 4; }, 10000)) << changes.size();
    EXPECT_EQ(changes, (QList<bool>{true, false, true, false}));

    // The grab is kept first and offered on the clipboard just after.
    QImage picture;
    ASSERT_TRUE(waitFor([&] { return !(picture = clipboardPicture()).isNull(); }, 10000));
    EXPECT_EQ(picture.size(), QGuiApplication::primaryScreen()->geometry().size());
    // The middle, where the square stood, shows the window.
    const QPoint mid(picture.width() / 2, picture.height() / 2);
    EXPECT_EQ(QColor(picture.pixel(mid)).rgb() & 0xFFFFFF, QColor(20, 180, 90).rgb() & 0xFFFFFF);
}

TEST_F(TimedFlows, TimedAreaOpensTheOverlayOnDisplaysFrozenAfterTheCountdown) {
    AppDelegate delegate;
    delegate.timedAreaAction(1);
    EXPECT_TRUE(delegate.busy());
    OverlayController& overlay = OverlayController::shared();
    EXPECT_FALSE(overlay.sessionID().has_value());
    ASSERT_TRUE(waitFor([&] { return overlay.sessionID().has_value() && !overlay.windows().empty(); }, 10000));
    // The area is being chosen: no grab is in flight.
    EXPECT_FALSE(delegate.busy());
    EXPECT_FALSE(delegate.countdown());
    overlay.finish(std::nullopt);
    tw::test::drainPostedEvents();
    EXPECT_FALSE(delegate.busy());
}

TEST_F(TimedFlows, AQuitDuringTheCountdownGrabsNothing) {
    auto delegate = std::make_unique<AppDelegate>();
    delegate->timedAreaAction(1);
    QPointer<Countdown> countdown = delegate->countdown();
    ASSERT_TRUE(countdown);
    ASSERT_TRUE(waitFor([&] { return countdown && countdown->isShown(); }, 10000));
    delegate.reset();
    EXPECT_TRUE(!countdown || !countdown->panel()) << "the square stayed on the screen";
    // Past the time the countdown would have ended (a second from its
    // start), no overlay came: nothing marks a timer that never fires, so
    // this waits it out.
    spin(2000);
    EXPECT_FALSE(OverlayController::shared().sessionID().has_value());
}

TEST_F(TimedFlows, AccessWithdrawnDuringTheCountdownEndsIt) {
    Defaults::standard().remove(QStringLiteral("screenRecordingSystemPromptShown"));
    AppDelegate delegate;
    delegate.timedAreaAction(1);
    ASSERT_TRUE(delegate.busy());
    access::forgetScreenCaptureGrant();
    access::setScreenCaptureOverride(false);
    ASSERT_TRUE(waitFor([&] { return !delegate.busy(); }, 10000));
    tw::test::drainPostedEvents();
    EXPECT_FALSE(OverlayController::shared().sessionID().has_value());
    // The first refusal leaves it to the system's own request.
    EXPECT_TRUE(Defaults::standard().boolean(QStringLiteral("screenRecordingSystemPromptShown")));
}
