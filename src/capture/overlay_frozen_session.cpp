#include "capture/overlay_frozen_session.h"

#include "capture/overlay_controller.h"
#include "capture/overlay_view.h"
#include "diagnostics/journey_receipt.h"
#include "system/async.h"
#include "system/log.h"

#include <QElapsedTimer>
#include <QPointer>

namespace tw {

OverlayFrozenSession::OverlayFrozenSession(OverlayController& controller, const OverlayDesktop& desktop)
    : controller_(controller),
      desktop_(desktop) {}

void OverlayFrozenSession::cancel() {
    if (captureTask_) captureTask_->store(true);
    captureTask_.reset();
}

bool OverlayFrozenSession::stillRunning(const QUuid& id, const FrozenGrab::CancelFlag& flag) const {
    return controller_.isActive() && controller_.sessionID() == id && !(flag && flag->load());
}

void OverlayFrozenSession::startLive(const std::vector<OverlayScreen>& usable) {
    controller_.prepareWindows(usable, false);
    if (!controller_.windows().empty())
        controller_.presentWindows(controller_.windows(), nullptr);
    else
        controller_.finish(std::nullopt);
}

void OverlayFrozenSession::begin(PictureMap prepared, std::function<void(const OverlaySelection&)> completion,
                                 std::function<void()> onCancel) {
    if (!controller_.start(std::move(completion), std::move(onCancel))) return;
    otherWindowsBuilt_ = false;
    // Activation on X11 is taking the keyboard and the pointer, which the
    // presentation of the key window does.
    const DisplayIDSet taken = desktop_.takenOver();
    std::vector<OverlayScreen> usable;
    for (const OverlayScreen& s : desktop_.usableScreens())
        if (!taken.count(s.displayID)) usable.push_back(s);
    const std::vector<CaptureTarget> targets = desktop_.frozenTargets(taken);
    if (!controller_.frozenAccess() || targets.empty()) {
        twLog.error("Frozen overlay: Screen Recording access missing; using live selection");
        startLive(usable);
        return;
    }
    // The display under the pointer is frozen first, the others after it.
    std::vector<Rect> frames;
    for (const CaptureTarget& t : targets) frames.push_back(t.screenFrame);
    const std::vector<int> order = FrozenGrab::freezeOrder(frames, controller_.pointerLocation());
    const CaptureTarget first = targets[size_t(order.front())];
    std::vector<CaptureTarget> rest;
    for (size_t i = 1; i < order.size(); ++i) rest.push_back(targets[size_t(order[i])]);
    std::optional<size_t> firstIndex;
    for (size_t i = 0; i < usable.size() && !firstIndex; ++i)
        if (usable[i].displayID != 0 && usable[i].displayID == first.displayID) firstIndex = i;
    if (!firstIndex) {
        startLive(usable);
        return;
    }
    std::vector<OverlayScreen> others;
    for (size_t i = 0; i < usable.size(); ++i)
        if (i != *firstIndex) others.push_back(usable[i]);
    controller_.prepareWindows(std::vector<OverlayScreen>(1, usable[*firstIndex]), true);
    const std::vector<OverlayWindow*> windows = controller_.windows();
    if (windows.empty()) {
        controller_.finish(std::nullopt);
        return;
    }
    // Without a compositing manager the window cannot show the screen
    // through itself: it comes on screen with its picture, never black.
    if (windows.front()->isSeeThrough()) controller_.presentWindows(windows, nullptr);
    desktop_.beginWindowList();
    const QUuid id = *controller_.sessionID();
    QPointer<OverlayFrozenSession> self(this);
    desktop_.refreshTakenOver([self, id, taken](DisplayIDSet fresh) {
        if (self && self->controller_.isActive() && self->controller_.sessionID() == id)
            self->reconcileTakenOver(taken, fresh);
    });
    captureTask_ = FrozenGrab::makeCancelFlag();
    session(id, captureTask_, std::move(prepared), first, std::move(rest), std::move(others));
}

QCoro::Task<> OverlayFrozenSession::session(QUuid id, FrozenGrab::CancelFlag flag, PictureMap prepared,
                                            CaptureTarget first, std::vector<CaptureTarget> rest,
                                            std::vector<OverlayScreen> others) {
    // The task ends silently once the session it serves has ended.
    const AwaitGuard alive(this, [this, id, flag] { return stillRunning(id, flag); });
    // Nothing of the overlay on screen yet (no compositing manager): there
    // is nothing of ours to leave out, and every display is grabbed at once.
    bool onScreen = false;
    std::set<uint32_t> ids;
    for (OverlayWindow* w : controller_.windows()) {
        onScreen = onScreen || w->isVisible();
        const auto n = static_cast<int64_t>(w->winId());
        if (FrozenGrab::usableWindowNumber(n)) ids.insert(uint32_t(n));
    }
    std::optional<WindowList> own = WindowList();
    if (onScreen) {
        auto naming = FrozenGrab::ownWindows(ids);
        own = co_await naming;
        if (!alive) co_return;
    }
    JourneyReceipt::overlayExcluded(own.has_value());
    if (!own) {
        twLog.error(
            "Frozen overlay: could not name the overlay windows to the grab; hiding them until the "
            "picture is in");
        controller_.hideWindows();
        own = WindowList();
    }
    auto excluding = FrozenGrab::frozenExclusions(*own);
    WindowList exclusions = co_await excluding;
    if (!alive) co_return;

    std::optional<PictureMap> firstPictures = FrozenGrab::preparedPicture(prepared, first);
    std::optional<QCoro::Task<FrozenGrab::MapResult>> firstGrab;
    // Its own flag: a failed first grab must not read as an ended session.
    if (!firstPictures) {
        std::vector<CaptureTarget> one(1, first);
        firstGrab.emplace(FrozenGrab::captureDisplays(std::move(one), exclusions, FrozenGrab::makeCancelFlag()));
    }
    // With nothing of ours on screen the other displays are grabbed now too,
    // while their windows are built.
    std::map<uint32_t, QCoro::Task<FrozenGrab::MapResult>> early;
    if (!onScreen)
        for (const CaptureTarget& t : rest)
            if (!FrozenGrab::preparedPicture(prepared, t)) {
                std::vector<CaptureTarget> one(1, t);
                early.emplace(t.displayID,
                              FrozenGrab::captureDisplays(std::move(one), exclusions, FrozenGrab::makeCancelFlag()));
            }

    // The other displays' windows are built while the first grab runs;
    // they stay off screen until their pictures come.
    QElapsedTimer building;
    building.start();
    const int made = controller_.prepareWindows(others, true);
    JourneyReceipt::otherWindowsPrepared(building.elapsed(), made);
    otherWindowsBuilt_ = true;
    if (controller_.windows().empty()) {
        controller_.finish(std::nullopt);
        co_return;
    }

    if (!firstPictures) {
        FrozenGrab::MapResult grabbed = co_await *firstGrab;
        if (!alive) co_return;
        if (!grabbed) {
            liveFallback(grabbed.error().description());
            co_return;
        }
        firstPictures = std::move(*grabbed);
    }
    if (!alive) co_return;
    JourneyReceipt::frozen();
    JourneyReceipt::frozenDisplay();
    controller_.stopWindowPicking();
    if (!early.empty()) {
        // Nothing of ours is on screen yet and every grab is under way: the
        // displays come on screen together, in one presentation, rather
        // than each a repaint and an input grab after the one before.
        PictureMap together = std::move(*firstPictures);
        std::vector<uint32_t> failed;
        for (const CaptureTarget& t : rest) {
            if (auto picture = FrozenGrab::preparedPicture(prepared, t)) {
                together.insert(picture->begin(), picture->end());
            } else if (auto it = early.find(t.displayID); it != early.end()) {
                FrozenGrab::MapResult grabbed = co_await it->second;
                if (!alive) co_return;
                if (grabbed) together.insert(grabbed->begin(), grabbed->end());
                else failed.push_back(t.displayID);
            }
        }
        for (size_t i = 1; i < together.size(); ++i) JourneyReceipt::frozenDisplay();
        controller_.showFrozen(together);
        for (uint32_t display : failed) {
            if (!alive) co_return;
            twLog.error("Frozen overlay: display %u grab failed; that display is live", display);
            controller_.showLive(display);
        }
        if (alive) captureTask_.reset();
        co_return;
    }
    controller_.showFrozen(*firstPictures);
    if (!alive) co_return;

    // Prepared pictures of the right size stand in for the other grabs.
    std::vector<CaptureTarget> missing;
    for (const CaptureTarget& t : rest) {
        if (auto picture = FrozenGrab::preparedPicture(prepared, t)) {
            JourneyReceipt::frozenDisplay();
            controller_.showFrozen(*picture);
            if (!alive) co_return;
        } else {
            missing.push_back(t);
        }
    }
    if (missing.empty()) {
        captureTask_.reset();
        co_return;
    }
    // The rest are grabbed at once and each is shown as it arrives.
    auto remaining = std::make_shared<int>(int(missing.size()));
    for (const CaptureTarget& t : missing) {
        auto it = early.find(t.displayID);
        if (it != early.end()) {
            other(id, flag, t, std::move(it->second), remaining);
        } else {
            // Its own flag: one display's failure leaves the others' grabs running.
            std::vector<CaptureTarget> one(1, t);
            other(id, flag, t, FrozenGrab::captureDisplays(std::move(one), exclusions, FrozenGrab::makeCancelFlag()),
                  remaining);
        }
    }
}

QCoro::Task<> OverlayFrozenSession::other(QUuid id, FrozenGrab::CancelFlag flag, CaptureTarget target,
                                          QCoro::Task<FrozenGrab::MapResult> grabbing, std::shared_ptr<int> remaining) {
    const AwaitGuard alive(this, [this, id, flag] { return stillRunning(id, flag); });
    FrozenGrab::MapResult grabbed = co_await grabbing;
    --*remaining;
    if (!alive) co_return;
    if (grabbed) {
        JourneyReceipt::frozenDisplay();
        controller_.showFrozen(*grabbed);
    } else {
        twLog.error("Frozen overlay: display %u grab failed; that display is live", target.displayID);
        controller_.showLive(target.displayID);
    }
    if (*remaining == 0 && controller_.sessionID() == id) captureTask_.reset();
}

void OverlayFrozenSession::liveFallback(const QString& why) {
    twLog.error("Frozen overlay capture failed: %{public}s; using live selection", why);
    controller_.stopWindowPicking();
    captureTask_.reset();
    // A selection finished while the picture was awaited completes here,
    // live, and ends the session.
    if (controller_.windows().empty())
        controller_.finish(std::nullopt);
    else
        controller_.showAllLive();
}

void OverlayFrozenSession::reconcileTakenOver(const DisplayIDSet& used, const DisplayIDSet& fresh) {
    DisplayIDSet newly;
    for (uint32_t id : fresh)
        if (!used.count(id)) newly.insert(id);
    if (newly.empty()) {
        if (fresh != used)
            twLog.info(
                "overlay: a taken-over display was freed during the grab; its overlay starts with the next "
                "grab");
        return;
    }
    controller_.dropDisplays(newly);
    twLog.info("overlay: %ld display(s) taken over since the last reading; their overlay was dropped",
               long(newly.size()));
    if (controller_.windows().empty() && otherWindowsBuilt_) {
        controller_.finish(std::nullopt);
        return;
    }
    // The server let the grab go with its unmapped window.
    controller_.keepInputOnScreen();
}

} // namespace tw
