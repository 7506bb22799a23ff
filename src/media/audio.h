#pragma once
// Sound capture through the sound server (PulseAudio, or PipeWire serving
// its protocol): the computer's sound from the monitor of the default
// output, or a microphone, as 48 kHz stereo 32-bit float, each piece stamped
// on the monotonic clock with the moment its first sample was heard. Nothing
// here starts a sound server; without one every call says so.
#include "media/media.h"
#include "system/result.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tw::audio {

// One capture device as the settings offer it.
struct Device {
    QString id;     // the server's source name
    QString title;  // its description
};

// The microphones (every source that is not the monitor of an output), in
// the server's order. Blocks for at most `timeoutMs`; an error sentence when
// no sound server answers.
[[nodiscard]] Result<std::vector<Device>> microphones(int timeoutMs = 2000);

// A piece of captured sound and when its first sample was heard (monotonic
// nanoseconds).
struct SoundPiece {
    media::Sound sound;
    media::Nanos time = 0;
};

enum class SourceKind { systemSound, microphone };

// Stamps the pieces of one capture. The server hands the samples over
// without gaps, and the moment a piece is read comes late by tens of
// milliseconds when the machine is busy, by a second when the server held
// its sound up, so a piece is stamped by counting the samples from the
// first piece on: sound sent late is placed where it was heard, never
// after a silence. The count is kept on the clock in small steps when the
// two drift apart (the clock's earliest word over the last seconds, as a
// piece is never read early), never so fast that a piece lies over the one
// before it, and starts afresh when the server says the source paused or
// samples were lost. A source that delivers in bursts (seconds at once, in
// pieces of any size) runs far ahead of the clock for a while: that is no
// drift, and its count goes on untouched.
class PieceStamps {
public:
    // The stamp of a piece `length` long whose first sample the clock puts
    // at `measured`; `afterLoss` when samples were lost before it.
    media::Nanos next(media::Nanos measured, media::Nanos length, bool afterLoss = false);

private:
    std::optional<media::Nanos> next_;  // where the sound goes on
    media::Nanos floor_ = 0;            // how far the clock says the count is off, at the least
    media::Nanos credit_ = 0;           // how much the count may be moved now
    media::Nanos lastLength_ = 0;
};

class SoundCapture {
public:
    struct Handlers {
        // Each piece, on the sound thread, in order.
        std::function<void(SoundPiece)> sound;
        // At most once, on the sound thread, when the server ends the capture
        // (the server went away, the device was removed, the stream failed).
        std::function<void(const QString&)> failed;
    };

    // Connects and starts the stream. `device` names a microphone's source;
    // absent, the server's default input (refused when that is a monitor:
    // that would record the computer's sound as the microphone). Blocks for
    // at most `timeoutMs`; call it off the GUI thread.
    [[nodiscard]] static Result<std::unique_ptr<SoundCapture>> start(SourceKind kind, const std::optional<QString>& device,
                                                                      Handlers handlers, int timeoutMs = 3000);
    ~SoundCapture();  // stops
    SoundCapture(const SoundCapture&) = delete;
    SoundCapture& operator=(const SoundCapture&) = delete;

    // Ends the stream; no handler runs after it returns. Idempotent.
    void stop();
    // The source being recorded.
    QString sourceName() const;

    struct Impl;

private:
    explicit SoundCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace tw::audio
