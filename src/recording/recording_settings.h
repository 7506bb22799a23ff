#pragma once
// The user's recording preferences in the settings store (keys that begin
// with "recording"), read and written as one value, and turned into the
// options of one take with what the system allows at that moment.
#include "recording/recording_options.h"
#include "recording/take_choices.h"

#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tw {

class Defaults;

struct RecordingSettings {
    int framesPerSecond = 30;
    bool showsPointer = true;
    bool showsClicks = false;
    KeystrokeMode keystrokes = KeystrokeMode::off;
    KeystrokePlace keystrokePlace = KeystrokePlace::bottom;
    KeystrokeSize keystrokeSize = KeystrokeSize::medium;
    bool computerAudio = false;
    std::optional<QString> microphone;  // the chosen microphone's id; empty counts as chosen
    std::optional<QString> camera;
    CameraBubbleSize cameraSize = CameraBubbleSize::medium;
    CameraBubbleShape cameraShape = CameraBubbleShape::circle;
    bool doNotDisturb = false;

    // The frame rates a movie take may use.
    static constexpr std::array<int, 2> frameRates{30, 60};

    RecordingSettings() = default;
    // Every key read from the store; absent or unknown values read as the defaults above.
    explicit RecordingSettings(const Defaults& defaults);
    // Every key written; an absent microphone or camera removes its key.
    void save(Defaults& defaults) const;

    // What the system allows a take: whether the microphone may be used and
    // whether a device id names a microphone that is there now.
    struct System {
        bool microphoneAuthorized = true;
        std::function<bool(const QString& id)> microphoneExists;
        // The sound server's answers (no permission to ask on this system).
        static System current();
    };
    // The options of one take of the given kind.
    static RecordingOptions options(bool gif, const Defaults& defaults, const System& system = System::current());
    // The microphones the settings offer: (id, title) pairs in the server's order.
    static std::vector<std::pair<QString, QString>> systemMicrophones();

    friend bool operator==(const RecordingSettings&, const RecordingSettings&) = default;
};

} // namespace tw
