// The grabs behind the capture actions: the screen under the pointer, the
// last area again and the window under the pointer. Each runs as a task on
// the GUI thread that suspends only for the settle pause and the grab, and
// clears the busy flag on every path.
#include "app/app_delegate.h"
#include "app/pikora_takeover.h"
#include "app/user_msg.h"
#include "cards/thumbnail_stack.h"
#include "capture/window_capture_look.h"
#include "core/app_settings.h"
#include "core/window_under_point.h"
#include "platform/access.h"
#include "platform/screens.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QCursor>
#include <chrono>
#include <cmath>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace tw {

namespace {
const QString kCaptureFailed = QStringLiteral("Capture failed");
const QString kNoDisplay = QStringLiteral("No display matches the selected area.");

// The pointer in the global space (points, y up).
Point pointerLocation() {
    const QPoint p = QCursor::pos();
    return screens::globalToList(Point{double(p.x()), double(p.y())}, screens::mainHeight());
}
} // namespace

void AppDelegate::startCopyScreen() {
    const auto frame = ScreenGeometry::screenUnderPointer();
    if (!frame) {
        UserMsg::show(kCaptureFailed, QStringLiteral("Tarnwick could not find a display under the pointer."));
        return;
    }
    setBusy(true);
    QPointer<AppDelegate> self(this);
    runCapture(*frame, kSettleNs, [self](const QImage& picture, const CaptureTarget& target) {
        if (self) self->deliverImage(picture, target, QStringLiteral("image"), CaptureMethod::Screen, std::nullopt);
    });
}

void AppDelegate::startRepeatArea() {
    const auto area = AppSettings::lastArea();
    if (!area) return;
    setBusy(true);
    QPointer<AppDelegate> self(this);
    runCapture(*area, 0, [self](const QImage& picture, const CaptureTarget& target) {
        if (self) self->deliverImage(picture, target, QStringLiteral("image"), CaptureMethod::Area, std::nullopt);
    });
}

void AppDelegate::runCapture(const Rect& rect, uint64_t settleNs, Then then) {
    runCaptureTask(rect, settleNs, std::move(then));
}

QCoro::Task<> AppDelegate::runCaptureTask(Rect rect, uint64_t settleNs, Then then) {
    // The flow started busy; it ends idle however it ends.
    const OwnedScopeExit idle(this, [this] { setBusy(false); });
    const AwaitGuard alive(this);
    if (settleNs != 0) {
        auto settling = QCoro::sleepFor(std::chrono::milliseconds(settleNs / 1'000'000));
        co_await settling;
        if (!alive) co_return;
    }
    if (!access::screenCaptureGranted()) {
        access::requestScreenCapture();
        twLog.error("capture aborted: screen recording permission missing");
        showPermissionMessage();
        co_return;
    }
    const auto target = ScreenGeometry::target(rect, ScreenGeometry::currentScreens());
    if (!target) {
        UserMsg::show(kCaptureFailed, kNoDisplay);
        co_return;
    }
    auto grabbing = captureLeavingCardsOut(*target);
    const CaptureResult picture = co_await grabbing;
    if (!alive) co_return;
    if (!picture) {
        twLog.error("capture failed: %{public}s", picture.error().description());
        UserMsg::show(kCaptureFailed, picture.error().description());
        co_return;
    }
    then(*picture, *target);
}

QCoro::Task<CaptureResult> AppDelegate::captureLeavingCardsOut(CaptureTarget target) {
    // The after-grab cards are named to the grab, which leaves them out.
    const std::vector<uint32_t> cards = ThumbnailStack::shared().cardWindowNumbers();
    CaptureEngine* engine = &engine_;
    auto leavingOut = [engine, target, cards] { return engine->captureSCK(target, cards); };
    QFuture<CaptureResult> firstGrab = runOn(Priority::UserInitiated, leavingOut);
    const AwaitGuard alive(this);
    CaptureResult first = co_await firstGrab;
    // The second grab needs the delegate's engine.
    if (first || !alive) co_return first;
    twLog.error("X11 capture failed: %s; trying GetImage fallback with the cards hidden", first.error().description());
    // The plain grab cannot leave windows out: the cards leave the screen
    // for it and come back after, whatever it gives.
    ThumbnailStack::Hidden hidden = ThumbnailStack::shared().hideForGrab();
    if (hidden.count > 0) {
        auto settle = QCoro::sleepFor(std::chrono::milliseconds(60));
        co_await settle;
    }
    if (!alive) {
        hidden.restore();
        co_return first;
    }
    auto plainGrab = [engine, target] { return engine->capture(target, {}); };
    QFuture<CaptureResult> secondGrab = runOn(Priority::UserInitiated, plainGrab);
    CaptureResult plain = co_await secondGrab;
    hidden.restore();
    co_return plain;
}

void AppDelegate::startCaptureWindow() {
    clearCards();
    const auto hit = WindowUnderPoint::window(pointerLocation());
    if (!hit) {
        UserMsg::notice(QStringLiteral("No window here"), QStringLiteral("Point at a window and press the key again."));
        return;
    }
    grabWindow(hit->windowID, hit->frame, hit->ownerName, {});
}

void AppDelegate::grabWindow(uint32_t windowID, const Rect& frame, const std::optional<QString>& ownerName,
                             std::function<void()> copied) {
    const auto target = ScreenGeometry::target(frame, ScreenGeometry::currentScreens());
    if (!target) {
        UserMsg::show(kCaptureFailed, kNoDisplay);
        return;
    }
    // Pikora's window-grab look comes over once, before the mode is read.
    WindowCaptureLook::importFromPikoraOnce(PikoraHost().domain(), Defaults::standard());
    setBusy(true);
    grabWindowTask(windowID, *target, ownerName, std::move(copied));
}

QCoro::Task<> AppDelegate::grabWindowTask(uint32_t windowID, CaptureTarget target, std::optional<QString> ownerName,
                                          std::function<void()> copied) {
    // The flow started busy; it ends idle however it ends.
    const OwnedScopeExit idle(this, [this] { setBusy(false); });
    const AwaitGuard alive(this);
    const Defaults& d = Defaults::standard();
    const WindowCaptureMode mode = windowCaptureMode(d);
    const QColor ground = WindowCaptureLook::groundColor(d);

    if (!access::screenCaptureGranted()) {
        access::requestScreenCapture();
        showPermissionMessage();
        co_return;
    }
    CaptureEngine* engine = &engine_;
    const double scale = target.scale;
    const bool keepShadow = mode != WindowCaptureMode::noShadow;
    // Every lambda and future below is named before it is awaited: g++ 12
    // destroys a lambda written inside a co_await expression twice.
    auto grab = [engine, windowID, scale, keepShadow] { return engine->captureWindow(windowID, scale, keepShadow); };
    QFuture<CaptureResult> grabbing = runOn(Priority::UserInitiated, std::move(grab));
    const CaptureResult window = co_await grabbing;
    if (!alive) co_return;
    if (!window) {
        twLog.error("window capture failed: %{public}s", window.error().description());
        UserMsg::show(kCaptureFailed, window.error().description());
        co_return;
    }
    const int margin = int(std::lround(scale * 16));
    QImage picture = *window;
    if (mode == WindowCaptureMode::shadowColor) {
        auto compose = [p = *window, ground, margin] { return WindowCaptureLook::compose(p, ground, margin); };
        QFuture<QImage> composing = runOn(Priority::UserInitiated, std::move(compose));
        picture = co_await composing;
        if (!alive) co_return;
    } else if (mode == WindowCaptureMode::shadowWallpaper) {
        const uint32_t display = target.displayID;
        auto readWallpaper = [engine, display, scale] { return engine->wallpaperPicture(display, scale); };
        QFuture<std::optional<QImage>> reading = runOn(Priority::UserInitiated, std::move(readWallpaper));
        std::optional<QImage> wallpaper = co_await reading;
        if (!alive) co_return;
        if (!wallpaper) wallpaper = WindowCaptureLook::wallpaperFile(display);
        const WindowCaptureGround g =
            wallpaper ? WindowCaptureGround(*wallpaper) : WindowCaptureGround(WindowCaptureLook::graphite());
        auto compose = [p = *window, g, margin] { return WindowCaptureLook::compose(p, g, margin); };
        QFuture<QImage> composing = runOn(Priority::UserInitiated, std::move(compose));
        picture = co_await composing;
        if (!alive) co_return;
    }
    if (deliverImage(picture, target, QStringLiteral("image"), CaptureMethod::Window, ownerName) && copied) copied();
}

} // namespace tw
