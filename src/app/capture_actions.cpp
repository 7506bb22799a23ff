// The capture actions of the tray menu and the hot keys, and the busy flag
// that refuses a second grab while one is in flight (or a selection is up).
#include "app/app_delegate.h"
#include "app/user_msg.h"
#include "capture/overlay_controller.h"
#include "cards/thumbnail_stack.h"
#include "core/app_settings.h"
#include "diagnostics/journey_receipt.h"
#include "platform/panels.h"

#include <QDateTime>

namespace tw {

void AppDelegate::clearCards() {
    // The take card and the Escape hold go; the cards stay on screen and
    // every grab leaves them out.
    ThumbnailStack::shared().prepareForGrab();
    // Our panels stay out of the grab by themselves; what no exclusion can
    // reach (the tray's checkmark) withdraws now.
    OwnPanels::prepareForGrab();
}

bool AppDelegate::captureRefused() const { return busy_ || OverlayController::shared().isActive(); }

void AppDelegate::showLastGrabAction() {
    if (ThumbnailStack::shared().showLastClosed()) return;
    UserMsg::notice(QStringLiteral("No grab to show"), QStringLiteral("Grab something first."));
}

void AppDelegate::copyAreaAction() {
    if (captureRefused()) return;
    if (!grantedOrAsked()) return;
    clearCards();
    JourneyReceipt::begin(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    startCopyArea();
}

void AppDelegate::copyScreenAction() {
    if (captureRefused()) return;
    if (refusedBySession()) return;
    clearCards();
    startCopyScreen();
}

void AppDelegate::captureWindowAction() {
    if (captureRefused()) return;
    if (refusedBySession()) return;
    // startCaptureWindow() clears the cards itself: once per grab is enough.
    startCaptureWindow();
}

void AppDelegate::repeatAreaAction() {
    if (captureRefused()) return;
    if (refusedBySession()) return;
    if (!AppSettings::lastArea()) {
        UserMsg::notice(QStringLiteral("No area yet"),
                        QStringLiteral("Copy an area first; Repeat Last Area grabs the same place again."));
        return;
    }
    clearCards();
    startRepeatArea();
}

} // namespace tw
