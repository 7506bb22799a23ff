// The watch over the keyboard taken: given back when no session claims it
// in time, or while the GUI thread leaves a question unanswered, and taken
// again once it answers.
#include "platform/hotkeys_internal.h"

#include "system/log.h"

namespace tw::hotkeys::detail {

// One look of the watch, between the reading thread's polls: how long the
// thread may sleep before the next (-1: until woken), or nothing when it
// acted and looks again at once.
std::optional<int> GrabReader::watchTake() {
    int timeout = -1;
    const auto now = std::chrono::steady_clock::now();
    auto millis = [](std::chrono::steady_clock::duration d) {
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + 1;
    };
    if (holding_ && !claimed_) {
        const auto left = takenAt_ + kUnclaimedHold - now;
        if (left.count() <= 0) {
            giveBack();
            twLog.info("hotkeys: the keyboard taken at a press is given back: the program did not take it over in time");
            return std::nullopt;
        }
        timeout = millis(left);
    } else if (holding_ && claimed_) {
        if (!answeredSinceAsked()) {
            const auto left = askedAt_ + kUnansweredHold - now;
            if (left.count() <= 0) {
                // The session's keyboard goes back while its GUI thread
                // does not turn.
                giveBack();
                twLog.info("hotkeys: the program has not answered for a second; the keyboard is given back");
                return std::nullopt;
            }
            timeout = millis(left);
        } else if (now - askedAt_ >= kAskEvery) {
            askedAt_ = now;
            news_.ask();
            timeout = millis(kUnansweredHold);
        } else {
            timeout = millis(askedAt_ + kAskEvery - now);
        }
    } else if (letGo_ && claimed_ && answeredSinceAsked()) {
        // The GUI thread turns again: its session has the keyboard back.
        if (grabRoot()) {
            twLog.info("hotkeys: the program answers again; its session has the keyboard again");
            holding_ = true;
            letGo_ = false;
            startAsking();
        } else {
            endTake();
        }
        return std::nullopt;
    }
    return timeout;
}

// Any thread (the GUI thread): the event loop turned since the last question.
void GrabReader::answered() {
    answeredAt_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    wakeUp();
}

// The keyboard goes back, the take stays: a session may still claim it,
// or have it again once its GUI thread answers.
void GrabReader::giveBack() {
    xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    holding_ = false;
    letGo_ = true;
}

void GrabReader::startAsking() {
    askedAt_ = std::chrono::steady_clock::now();
    answeredAt_.store(askedAt_.time_since_epoch().count());
    wakeUp();
}

} // namespace tw::hotkeys::detail
