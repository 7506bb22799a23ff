/*
 * Pairs a claim on the Escape key with up to three ways for it to end: a one-shot timer, a button
 * press watch and an activation watch. Each leads to release(), which drops them all together, so
 * the claim pointer alone tells whether a hold is in force. The input functions are injected; the
 * default set forwards to the shared GlobalInput.
 */
#include "cards/thumbnail_escape_hold.h"

#include "system/log.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cmath>

namespace tw {

EscapeInput EscapeInput::system() {
    EscapeInput in;
    in.claimEscape = [](std::function<void()> onEscape) {
        return GlobalInput::shared().claimEscape(std::move(onEscape));
    };
    in.monitorPresses = [](std::function<void()> onPress) {
        return GlobalInput::shared().monitorPresses(std::move(onPress));
    };
    in.watchActivation = [](std::function<void(int32_t)> onActivate) {
        return GlobalInput::shared().watchActivation(std::move(onActivate));
    };
    in.activePid = [] { return GlobalInput::shared().activePid(); };
    return in;
}

ThumbnailEscapeHold::ThumbnailEscapeHold(EscapeInput input, double seconds)
    : input_(std::move(input)), seconds_(seconds) {}

ThumbnailEscapeHold::~ThumbnailEscapeHold() {
    release();
}

void ThumbnailEscapeHold::hold(std::set<int32_t> homePIDs, std::function<void()> onEscape) {
    release();
    homePIDs.insert(int32_t(QCoreApplication::applicationPid()));
    homePIDs_ = std::move(homePIDs);
    claim_ = input_.claimEscape ? input_.claimEscape(std::move(onEscape)) : nullptr;
    // An empty claim function and a null claim end alike: no timer, no watches, and isHeld() stays
    // false.
    if (!claim_)
        return;

    // Everything below belongs to this object and goes with it, so the
    // callbacks may use `this`.
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
        twLog.info("card: the Escape hold ran out");
        release();
    });
    // Rounded to whole milliseconds: the default 4.0 seconds gives 4000.
    timer_->start(std::chrono::milliseconds(std::llround(seconds_ * 1000)));

    if (input_.watchActivation)
        activationWatch_ = input_.watchActivation([this](int32_t pid) { appActivated(pid); });
    if (input_.monitorPresses)
        pressWatch_ = input_.monitorPresses([this] { release(); });
}

void ThumbnailEscapeHold::release() {
    if (timer_) {
        // Deletion is deferred, so a timer left running could still fire and end a hold begun
        // right after this one.
        timer_->stop();
        // The timer may be the one firing now: let it finish first.
        timer_.release()->deleteLater();
    }
    activationWatch_.reset();
    pressWatch_.reset();
    // Dropping the claim gives Escape back only while it still owns it.
    claim_.reset();
}

void ThumbnailEscapeHold::appActivated(int32_t pid) {
    // With home processes {own, 812}, activating 812 keeps the hold and 977 ends it.
    if (!isHeld() || homePIDs_.count(pid))
        return;
    release();
}

} // namespace tw
