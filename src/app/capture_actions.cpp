// The capture actions of the tray menu and the hot keys, and the busy flag
// that refuses a second grab while one is in flight.
#include "app/app_delegate.h"
#include "app/user_msg.h"
#include "core/app_settings.h"
#include "diagnostics/journey_receipt.h"
#include "platform/panels.h"

#include <QDateTime>

namespace tw {

void AppDelegate::clearCards() {
    // The after-grab cards, the take card and the Escape hold are cleared
    // here once they exist; this build shows banners only. Our panels stay
    // out of the grab by themselves; what cannot be left out withdraws now.
    OwnPanels::prepareForGrab();
}

void AppDelegate::copyAreaAction() {
    if (busy_) return;
    if (!grantedOrAsked()) return;
    clearCards();
    JourneyReceipt::begin(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    startCopyArea();
}

void AppDelegate::copyScreenAction() {
    if (busy_) return;
    clearCards();
    startCopyScreen();
}

void AppDelegate::captureWindowAction() {
    if (busy_) return;
    // startCaptureWindow() clears the cards itself: once per grab is enough.
    startCaptureWindow();
}

void AppDelegate::repeatAreaAction() {
    if (busy_) return;
    if (!AppSettings::lastArea()) {
        UserMsg::notice(QStringLiteral("No area yet"),
                        QStringLiteral("Copy an area first; Repeat Last Area grabs the same place again."));
        return;
    }
    clearCards();
    startRepeatArea();
}

} // namespace tw
