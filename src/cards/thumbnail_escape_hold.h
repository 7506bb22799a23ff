#pragma once
// A short-lived hold on the Escape key for a card that was just shown: while
// the hold is in force Escape closes the card although another application
// keeps the keyboard focus. The hold ends by itself after four seconds, at
// the next left or right button press outside this program, or when an
// application other than the expected ones becomes active; its owner ends it
// when the card closes.
//
// Several owners hold in turn (the card stack, a card on its own, the take
// card of a recording). The Escape key belongs to the newest hold through
// its claim: a hold that was taken over and is released later leaves the
// newer owner's Escape in place. GUI thread only.
#include "platform/input.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class QTimer;

namespace tw {

// What a hold listens to; the system's input by default, fakes in tests.
struct EscapeInput {
    std::function<std::unique_ptr<EscapeClaim>(std::function<void()> onEscape)> claimEscape;
    std::function<std::unique_ptr<InputWatch>(std::function<void()> onPress)> monitorPresses;
    std::function<std::unique_ptr<InputWatch>(std::function<void(int32_t pid)> onActivate)> watchActivation;
    // The process of the application in front now.
    std::function<std::optional<int32_t>()> activePid;

    static EscapeInput system();
};

class ThumbnailEscapeHold {
public:
    static constexpr double kSeconds = 4.0;

    explicit ThumbnailEscapeHold(EscapeInput input = EscapeInput::system(), double seconds = kSeconds);
    ~ThumbnailEscapeHold();
    ThumbnailEscapeHold(const ThumbnailEscapeHold&) = delete;
    ThumbnailEscapeHold& operator=(const ThumbnailEscapeHold&) = delete;

    // Puts the hold in force: Escape runs `onEscape` until the hold ends.
    // A hold already in force ends completely first. This process is always
    // a home process.
    void hold(std::set<int32_t> homePIDs, std::function<void()> onEscape);
    // Ends the hold; harmless when none is in force.
    void release();
    // An application became active: ends the hold unless it is a home process.
    void appActivated(int32_t pid);

    bool isHeld() const { return claim_ != nullptr; }
    // Whether this hold's Escape is the one in force (a newer hold may own it).
    bool ownsEscape() const { return claim_ && claim_->owns(); }
    const std::set<int32_t>& homePIDs() const { return homePIDs_; }
    const EscapeInput& input() const { return input_; }

private:
    EscapeInput input_;
    double seconds_;
    std::set<int32_t> homePIDs_;
    std::unique_ptr<EscapeClaim> claim_;
    std::unique_ptr<QTimer> timer_;
    std::unique_ptr<InputWatch> activationWatch_;
    std::unique_ptr<InputWatch> pressWatch_;
};

} // namespace tw
