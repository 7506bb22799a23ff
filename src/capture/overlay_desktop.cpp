/*
 * Connects the overlay's desktop hooks to the real platform calls. A copy of the caller's hooks is
 * filled in one pass, and an entry already set is kept. The defaults for the pointer and the warp
 * are built on the main height hook, so replacing that one hook changes them too.
 */
#include "capture/overlay_desktop.h"

#include "capture/frozen_grab.h"
#include "capture/taken_over_cache.h"
#include "capture/window_candidates.h"
#include "capture/window_list_snapshot.h"
#include "platform/access.h"
#include "platform/capture.h"
#include "platform/screens.h"
#include "platform/x11.h"
#include "system/async.h"

#include <QCursor>
#include <QScreen>

namespace tw {

std::vector<OverlayScreen> systemOverlayScreens() {
    std::vector<OverlayScreen> out;
    for (QScreen* s : ScreenGeometry::usableScreens()) {
        const auto info = screens::info(s);
        // A screen that yields no info is skipped, so the result can be shorter than the list of
        // usable screens, or empty.
        if (!info) continue;
        out.push_back({s, info->displayID.value_or(0), info->frame, s->geometry(), info->scale});
    }
    return out;
}

OverlayDesktop OverlayDesktop::withSystemDefaults() const {
    OverlayDesktop d = *this;
    if (!d.usableScreens) d.usableScreens = &systemOverlayScreens;
    // Must be filled before the pointer and warp entries: both capture a copy of it, and calling
    // an empty std::function throws.
    if (!d.mainHeight) d.mainHeight = [] { return screens::mainHeight(); };
    if (!d.pointer)
        d.pointer = [height = d.mainHeight] {
            const QPoint p = QCursor::pos();
            // Qt's y grows downwards and global y upwards: with a main height of 1080, a cursor at
            // y 100 becomes 980. The height is asked for on each call, so a changed main screen is
            // followed.
            return Point(p.x(), height() - p.y());
        };
    if (!d.warp)
        d.warp = [height = d.mainHeight](const Point& g) {
            return OverlayX::warpPointer(screens::globalToList(g, height()));
        };
    if (!d.frontmost) d.frontmost = &OverlayX::activeWindow;
    if (!d.windowAlive) d.windowAlive = &OverlayX::windowExists;
    if (!d.reactivate) d.reactivate = &OverlayX::requestActivation;
    if (!d.takeInput) d.takeInput = &OverlayX::grabInput;
    if (!d.releaseInput) d.releaseInput = &OverlayX::releaseInput;
    if (!d.buttonDown) d.buttonDown = &OverlayX::primaryButtonDown;
    if (!d.claimKeys) d.claimKeys = &TakenKeyboard::claim;
    if (!d.holdKeys) d.holdKeys = &TakenKeyboard::hold;
    if (!d.drainKeys) d.drainKeys = &TakenKeyboard::drain;
    if (!d.releaseKeys) d.releaseKeys = &TakenKeyboard::release;
    if (!d.keysShown) d.keysShown = &TakenKeyboard::shown;
    if (!d.inertKey) d.inertKey = &HotkeyBackend::inertInSessions;
    if (!d.compositing)
        d.compositing = [] {
            auto* x = x11::Connection::shared();
            // Without an X connection the answer is false, as if no compositing manager ran.
            return x && x->compositingManagerRunning();
        };
    if (!d.backdrop)
        d.backdrop = [](const OverlayScreen& s) -> std::optional<QImage> {
            const auto area = s.displayID ? screens::area(s.displayID) : std::nullopt;
            // With no native area, the list frame is scaled, origin included: 1920x1080 at (1920,
            // 0) with scale 1.5 gives 2880x1620 at (2880, 0).
            const QRect native =
                area ? area->native : QRect(s.listFrame.topLeft() * s.scale, s.listFrame.size() * s.scale);
            auto grabbed = xcapture::grabRootShm(native);
            if (!grabbed) return std::nullopt;
            return grabbed->image;
        };
    if (!d.learnDesktop) d.learnDesktop = [] { runOn(Priority::Utility, [] { xcapture::learnDesktopFill(); }); };
    if (!d.loadCandidates)
        d.loadCandidates = [](double primaryHeight) { return WindowCandidates::load(primaryHeight); };
    if (!d.captureAccess) d.captureAccess = &access::screenCaptureGranted;
    if (!d.takenOver) d.takenOver = [] { return TakenOverCache::shared().current(); };
    if (!d.refreshTakenOver)
        d.refreshTakenOver = [](std::function<void(DisplayIDSet)> done) {
            TakenOverCache::shared().refresh(std::move(done));
        };
    if (!d.frozenTargets)
        d.frozenTargets = [](const DisplayIDSet& taken) { return FrozenGrab::wholeDisplayTargets(taken); };
    if (!d.beginWindowList) d.beginWindowList = [] { WindowListSnapshot::shared().begin(); };
    return d;
}

} // namespace tw
