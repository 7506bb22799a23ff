// Copy Area: the selection overlay's result turned into one grab. An area
// is remembered as the last area and grabbed; a window picked on the
// overlay is grabbed again with its look when a shadow look is chosen, and
// otherwise taken like an area. A selection cut from a frozen picture is
// used as it is, with no second grab; one without a picture (a display that
// was live) is grabbed once the overlay has left the screen.
#include "app/app_delegate.h"
#include "app/user_msg.h"
#include "capture/overlay_controller.h"
#include "capture/window_capture_look.h"
#include "core/app_settings.h"
#include "diagnostics/journey_receipt.h"
#include "system/async.h"
#include "system/defaults.h"

#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotimer.h>

namespace tw {

void AppDelegate::startCopyArea(std::map<uint32_t, FrozenPicture> prepared) {
    QPointer<AppDelegate> self(this);
    OverlayController::shared().beginFrozen(OverlayController::Kind::area, std::move(prepared),
                                            [self](const OverlaySelection& s) {
                                                if (self) self->copyAreaCompletion(s);
                                            });
}

void AppDelegate::copyAreaCompletion(const OverlaySelection& selection) {
    QPointer<AppDelegate> self(this);
    const bool isWindow = selection.isWindow;
    const std::optional<QString> owner = selection.windowOwnerName;
    // The owner's name is held as a plain string and a flag: g++ 12 takes a
    // std::optional<QString> captured by a lambda for uninitialised.
    const bool named = isWindow && owner.has_value();
    const QString ownerName = owner.value_or(QString());
    auto deliver = [self, isWindow, named, ownerName](const QImage& picture, const CaptureTarget& target) {
        if (!self) return;
        const bool ok = self->deliverImage(picture, target, QStringLiteral("image"),
                                           isWindow ? CaptureMethod::Window : CaptureMethod::Area,
                                           named ? std::optional<QString>(ownerName) : std::nullopt);
        if (ok) JourneyReceipt::copied();
    };
    if (!isWindow) {
        Defaults::standard().set(QString(settings_key::lastArea), PlistValue(AppSettings::rectString(selection.rect)));
        useSelection(selection, deliver);
        return;
    }
    const WindowCaptureMode mode = windowCaptureMode(Defaults::standard());
    if (selection.windowID && mode != WindowCaptureMode::noShadow) {
        grabWindow(*selection.windowID, selection.rect, owner, [] { JourneyReceipt::copied(); });
        return;
    }
    useSelection(selection, deliver);
}

void AppDelegate::useSelection(const OverlaySelection& selection, Then then) {
    if (!selection.image) {
        setBusy(true);
        runCapture(selection.rect, kSettleNs, std::move(then));
        return;
    }
    const auto target = ScreenGeometry::target(selection.rect, ScreenGeometry::currentScreens());
    if (!target) {
        UserMsg::show(QStringLiteral("Capture failed"), QStringLiteral("No display matches the selected area."));
        return;
    }
    setBusy(true);
    useSelectionTask(*selection.image, *target, std::move(then));
}

QCoro::Task<> AppDelegate::useSelectionTask(QImage picture, CaptureTarget target, Then then) {
    // The flow started busy; it ends idle however it ends.
    const OwnedScopeExit idle(this, [this] { setBusy(false); });
    const AwaitGuard alive(this);
    // Hands over on a later turn of the main loop, as a task started here would.
    auto nextTurn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await nextTurn;
    if (!alive) co_return;
    then(picture, target);
}

} // namespace tw
