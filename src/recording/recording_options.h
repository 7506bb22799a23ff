#pragma once
// The options of one take, and the errors of recording, movie writing,
// sound mixing, GIF export and trimming with the sentence each shows.
#include <QString>

#include <optional>

namespace tw {

// The two sounds a take may record; each starts on its own.
enum class SoundSource { computer, microphone };

struct RecordingOptions {
    int framesPerSecond = 30;
    bool showsCursor = true;
    bool showsClicks = false;
    bool capturesSystemAudio = false;
    bool capturesMicrophone = false;
    // The microphone's unique device id; absent means the default source.
    std::optional<QString> microphoneDeviceID;

    RecordingOptions() = default;
    RecordingOptions(int framesPerSecond, bool showsCursor, bool showsClicks, bool capturesSystemAudio)
        : framesPerSecond(framesPerSecond), showsCursor(showsCursor), showsClicks(showsClicks),
          capturesSystemAudio(capturesSystemAudio) {}

    // Device ids compare as text, letter case included.
    friend bool operator==(const RecordingOptions&, const RecordingOptions&) = default;
};

class RecordingError {
public:
    enum class Kind {
        invalidOptions,
        captureFailed,
        writingFailed,
        exportFailed,
        alreadyRecording,
        notRecording,
        noDisplay,
        noFrames,
        cancelled,
        outputExists,
    };

    static RecordingError invalidOptions(const QString& text) { return {Kind::invalidOptions, text}; }
    static RecordingError captureFailed(const QString& text) { return {Kind::captureFailed, text}; }
    // The capture could not start because one sound source could not: the
    // text names the source, `reason` says why in the sound server's words.
    static RecordingError soundFailed(SoundSource source, const QString& text, const QString& reason) {
        RecordingError e{Kind::captureFailed, text};
        e.sound_ = source;
        e.soundReason_ = reason;
        return e;
    }
    static RecordingError writingFailed(const QString& text) { return {Kind::writingFailed, text}; }
    static RecordingError exportFailed(const QString& text) { return {Kind::exportFailed, text}; }
    static RecordingError alreadyRecording() { return {Kind::alreadyRecording, {}}; }
    static RecordingError notRecording() { return {Kind::notRecording, {}}; }
    static RecordingError noDisplay() { return {Kind::noDisplay, {}}; }
    static RecordingError noFrames() { return {Kind::noFrames, {}}; }
    static RecordingError cancelled() { return {Kind::cancelled, {}}; }
    static RecordingError outputExists() { return {Kind::outputExists, {}}; }

    Kind kind() const { return kind_; }
    // The text a carrying case was made with (empty for the others).
    QString payload() const { return payload_; }
    // What a take card, alert or log line shows.
    QString description() const;
    // The sound source whose failure alone stopped the start, and why.
    std::optional<SoundSource> soundSource() const { return sound_; }
    QString soundReason() const { return soundReason_; }

    friend bool operator==(const RecordingError&, const RecordingError&) = default;

private:
    RecordingError(Kind k, QString p) : kind_(k), payload_(std::move(p)) {}
    Kind kind_;
    QString payload_;
    std::optional<SoundSource> sound_;
    QString soundReason_;
};

} // namespace tw
