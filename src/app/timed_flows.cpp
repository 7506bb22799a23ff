// Copy Screen and Copy Area after a countdown. The busy flag holds through
// the countdown, so no other grab starts meanwhile; when it runs out the
// screen under the pointer at that moment is grabbed, or the displays are
// frozen before the overlay comes up and the area is chosen on them.
#include "app/app_delegate.h"
#include "capture/frozen_grab.h"
#include "diagnostics/journey_receipt.h"
#include "system/async.h"

#include <QDateTime>

namespace tw {

void AppDelegate::timedScreenAction(int seconds) {
    startTimed(seconds, &AppDelegate::startTimedScreen);
}

void AppDelegate::timedAreaAction(int seconds) {
    startTimed(seconds, &AppDelegate::startTimedArea);
}

void AppDelegate::startTimed(int seconds, void (AppDelegate::*flow)(int)) {
    if (captureRefused()) return;
    if (!grantedOrAsked()) return;
    clearCards();
    setBusy(true);
    (this->*flow)(seconds);
}

void AppDelegate::startTimedScreen(int seconds) {
    QPointer<AppDelegate> self(this);
    countdown_ = Countdown::run(seconds, [self] {
        if (!self) return;
        self->setBusy(false);
        self->clearCards();
        self->startCopyScreen();
    });
}

void AppDelegate::startTimedArea(int seconds) {
    QPointer<AppDelegate> self(this);
    countdown_ = Countdown::run(seconds, [self] {
        if (self) self->timedAreaTask();
    });
}

QCoro::Task<> AppDelegate::timedAreaTask() {
    const AwaitGuard alive(this);
    QCoro::Task<PictureMap> freezing = FrozenGrab::pictureBeforeActivation();
    PictureMap prepared = co_await freezing;
    if (!alive) co_return;
    setBusy(false);
    if (!grantedOrAsked()) co_return;
    clearCards();
    JourneyReceipt::begin(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    startCopyArea(std::move(prepared));
}

} // namespace tw
