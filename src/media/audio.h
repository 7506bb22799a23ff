#pragma once
// Sound capture through the sound server (PulseAudio, or PipeWire serving
// its protocol): the computer's sound from the monitor of the default
// output, or a microphone, as 48 kHz stereo 32-bit float, each piece stamped
// on the monotonic clock with the moment its first sample was heard. Nothing
// here starts a sound server; without one every call says so.
#include "media/media.h"
#include "system/result.h"

#include <QString>
#include <deque>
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

// Places the pieces of one capture on the monotonic clock. The server hands
// the samples over without gaps, so each piece goes exactly where the one
// before it ended: the sound is never cut or padded to fit the clock. The
// clock only keeps that count honest. A reading of it says when a piece was
// heard at the latest: a piece is read late on a busy machine, a second late
// when the server held its sound up, but never early. So the count begins
// at the earliest reading of its first moments, once they no longer move it
// (a source that sends its first sound in a burst moves it back until the
// burst is read), and no piece is placed before. Later, the earliest
// readings of the last ten seconds tell how far the count is off, and it
// follows them by stretching the sound a little (a fraction of a percent,
// which nobody hears), never by leaving a gap: so it keeps up with a sound
// card whose clock runs apart from the machine's. Only what no drift
// explains moves the count at once: the server saying samples were lost or
// the source paused, sound that comes seconds after the count says (a
// source that paused without saying so), or readings that put the count
// far late.
class PieceStamps {
public:
    explicit PieceStamps(int sampleRate = 48000);

    struct Step {
        // How much longer the sound that goes out is to be than the sound
        // read, from this piece on: frames added for each frame read (taken
        // away when negative), by resampling it.
        double stretch = 0;
        bool restart = false;  // the count starts afresh: the sound before does not join on
    };
    // A piece of `frames` frames just read, whose first sample the clock puts
    // at `measured`; `afterLoss` when the server said samples were lost
    // before it or the source paused.
    Step arrived(media::Nanos measured, qsizetype frames, bool afterLoss = false);
    // Whether such a piece would start the count afresh.
    bool startsAfresh(media::Nanos measured, bool afterLoss) const;
    // Whether the count's beginning is settled: until it is, the pieces
    // read are held, not placed.
    bool settled() const;
    // Where the first of the next `frames` frames that go out (the pieces as
    // stretched) goes.
    media::Nanos place(qsizetype frames);

private:
    media::Nanos rawAt(qint64 frames) const;
    media::Nanos correction() const;
    void restart(media::Nanos measured);

    int rate_;
    bool started_ = false;
    media::Nanos rawAnchor_ = 0;  // where the count began, by the clock
    media::Nanos anchor_ = 0;     // where the sound that goes out began (moved by jumps)
    qint64 inFrames_ = 0;         // frames read since the count began
    qint64 placed_ = 0;           // frames gone out
    // The earliest readings (each less where the count without corrections
    // puts it) of the last buckets of sound, newest last.
    std::vector<media::Nanos> earliest_;
    qint64 bucketFrames_ = 0;     // frames in the newest bucket
    // While the count's beginning settles: the lowest reading as each piece
    // came (frames read before it, the lowest then).
    std::deque<std::pair<qint64, media::Nanos>> settling_;
    bool settled_ = false;
    bool following_ = false;      // stretching towards the clock
    double stretch_ = 0;          // frames added for each frame read
};

// Stretches a capture's sound (48 kHz stereo floats, interleaved) by a
// fraction of a percent, as PieceStamps asks. It always resamples (one rate
// to the same), so that a stretch that begins or ends leaves no seam, and it
// stretches evenly, never a piece at a time; it holds back a few frames,
// which come out with the next piece.
class SoundStretcher {
public:
    SoundStretcher();
    ~SoundStretcher();
    SoundStretcher(const SoundStretcher&) = delete;
    SoundStretcher& operator=(const SoundStretcher&) = delete;

    // Whether it could be made.
    bool ok() const;
    // Forgets what it holds back: the sound before does not join on.
    void reset();
    // `frames` frames, `stretch` frames added for each (taken away when
    // negative).
    QList<float> run(const float* in, int frames, double stretch);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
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
