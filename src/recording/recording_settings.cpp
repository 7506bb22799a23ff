/*
 * Keeps the user's recording choices in the defaults store and turns them into the options a take
 * starts with. The constructor reads the stored values and puts a fallback in place of those it
 * can't use; save() writes the same keys back. options() makes its own reading of the store, so a
 * change reaches it only once saved, and it takes the microphone's state as a parameter rather
 * than asking for it.
 */
#include "recording/recording_settings.h"

#include "media/audio.h"
#include "system/defaults.h"

#include <algorithm>

namespace tw {

namespace {

// The constructor and save() share these keys. Under a renamed key, a choice stored earlier is no
// longer found and its fallback applies.
const QString kFps = QStringLiteral("recordingFramesPerSecond");
const QString kPointer = QStringLiteral("recordingShowsPointer");
const QString kClicks = QStringLiteral("recordingShowsClicks");
const QString kKeystrokes = QStringLiteral("recordingKeystrokes");
const QString kKeystrokePlace = QStringLiteral("recordingKeystrokePlace");
const QString kKeystrokeSize = QStringLiteral("recordingKeystrokeSize");
const QString kComputerAudio = QStringLiteral("recordingComputerAudio");
const QString kMicrophone = QStringLiteral("recordingMicrophone");
const QString kCamera = QStringLiteral("recordingCamera");
const QString kCameraSize = QStringLiteral("recordingCameraSize");
const QString kCameraShape = QStringLiteral("recordingCameraShape");
const QString kDoNotDisturb = QStringLiteral("recordingDoNotDisturb");

// Falls back both when nothing is stored and when the stored text names no value of E, so a
// renamed raw value turns old choices into the fallback.
template <typename E> E choice(const Defaults& d, const QString& key, E fallback) {
    const std::optional<QString> text = d.stringValue(key);
    if (!text) return fallback;
    return fromRawValue<E>(*text).value_or(fallback);
}

// No value is stored as a missing key, since an empty string would read back as a value that is
// present.
void setOrRemove(Defaults& d, const QString& key, const std::optional<QString>& value) {
    if (value) d.set(key, *value);
    else d.remove(key);
}

} // namespace

RecordingSettings::RecordingSettings(const Defaults& d) {
    const int64_t fps = d.integer(kFps);
    // A rate outside frameRates becomes 30, whatever integer() gives for a missing key.
    framesPerSecond = std::find(frameRates.begin(), frameRates.end(), fps) != frameRates.end() ? int(fps) : 30;
    // The pointer is shown unless turned off, so a missing key must be told apart from a stored
    // false.
    showsPointer = d.contains(kPointer) ? d.boolean(kPointer) : true;
    showsClicks = d.boolean(kClicks);
    keystrokes = choice(d, kKeystrokes, KeystrokeMode::off);
    keystrokePlace = choice(d, kKeystrokePlace, KeystrokePlace::bottom);
    keystrokeSize = choice(d, kKeystrokeSize, KeystrokeSize::medium);
    computerAudio = d.boolean(kComputerAudio);
    microphone = d.stringValue(kMicrophone);
    camera = d.stringValue(kCamera);
    cameraSize = choice(d, kCameraSize, CameraBubbleSize::medium);
    cameraShape = choice(d, kCameraShape, CameraBubbleShape::circle);
    doNotDisturb = d.boolean(kDoNotDisturb);
}

void RecordingSettings::save(Defaults& d) const {
    d.set(kFps, framesPerSecond);
    d.set(kPointer, showsPointer);
    d.set(kClicks, showsClicks);
    d.set(kKeystrokes, rawValue(keystrokes));
    d.set(kKeystrokePlace, rawValue(keystrokePlace));
    d.set(kKeystrokeSize, rawValue(keystrokeSize));
    d.set(kComputerAudio, computerAudio);
    setOrRemove(d, kMicrophone, microphone);
    setOrRemove(d, kCamera, camera);
    d.set(kCameraSize, rawValue(cameraSize));
    d.set(kCameraShape, rawValue(cameraShape));
    d.set(kDoNotDisturb, doNotDisturb);
}

RecordingSettings::System RecordingSettings::System::current() {
    System s;
    s.microphoneExists = [](const QString& id) {
        const auto list = audio::microphones();
        // When the devices can't be listed, the microphone counts as not there.
        return list && std::any_of(list->begin(), list->end(), [&id](const audio::Device& m) { return m.id == id; });
    };
    return s;
}

RecordingOptions RecordingSettings::options(bool gif, const Defaults& defaults, const System& system) {
    const RecordingSettings s(defaults);
    RecordingOptions o;
    o.showsCursor = s.showsPointer;
    // Click rings are drawn by the capture itself on every system here.
    o.showsClicks = s.showsClicks;
    // A GIF takes the pointer and click choices but ignores the stored rate and leaves both sound
    // options untouched.
    if (gif) {
        o.framesPerSecond = 15;
        return o;
    }
    o.framesPerSecond = s.framesPerSecond;
    o.capturesSystemAudio = s.computerAudio;
    // An absent microphone means none is wanted; an empty one passes here and records without a
    // named device.
    if (!s.microphone || !system.microphoneAuthorized) return o;
    o.capturesMicrophone = true;
    // A microphone that is not there now leaves the choice to the system.
    if (!s.microphone->isEmpty() && system.microphoneExists && system.microphoneExists(*s.microphone))
        o.microphoneDeviceID = s.microphone;
    return o;
}

std::vector<std::pair<QString, QString>> RecordingSettings::systemMicrophones() {
    std::vector<std::pair<QString, QString>> out;
    if (const auto list = audio::microphones())
        for (const audio::Device& m : *list) out.emplace_back(m.id, m.title);
    return out;
}

} // namespace tw
