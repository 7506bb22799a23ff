#pragma once
// The sink of one take: appends the capture stream's usable screen frames
// and sound to an MP4 file (H.264 at the area's even pixel size, one AAC
// track: the computer's sound, the microphone's, or both mixed as they come),
// keeps the counters the recorder reports, and on
// request finishes the file up to the moment of finishing or throws the take
// away. The file is written in fragments that reach the disk as they are
// made, so a take whose program is killed plays up to the kill. Samples
// arrive on its own serial queue; the encoder works on a second thread. A
// screen frame that finds it busy is dropped, never queued; sound waits for
// it, up to seconds of it (a source that delivers in bursts).
#include "media/media.h"
#include "recording/recording_options.h"
#include "system/async.h"

#include <QImage>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <qcoro/qcorotask.h>
#include <thread>
#include <tl/expected.hpp>

namespace tw {

// What a capture stream delivers a sample as.
enum class StreamOutputType { screen, audio, microphone };

// A stream's verdict on a screen frame; only complete frames are written.
enum class FrameStatus : int { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

// One sample of a capture stream: a screen picture or a piece of sound.
struct CaptureSample {
    std::optional<media::Nanos> time;  // on the monotonic clock; absent when the stream gave none
    std::optional<media::Nanos> duration;
    bool dataReady = true;
    std::optional<int> frameStatus;  // a FrameStatus value; absent when the frame carries none
    QImage image;                    // screen frames
    media::Sound sound;              // audio and microphone
};

class RecordingOutput : public std::enable_shared_from_this<RecordingOutput> {
public:
    struct Settings {
        QString path;  // created exclusively; must not exist
        int width = 0;
        int height = 0;  // even, as the recorder passes them
        bool capturesAudio = false;
        bool capturesMicrophone = false;
        media::Nanos frameInterval = media::kSecond / 30;
        // Copies a strip's rows over a frame's top rows, false when it does
        // not fit; handed down by the capture layer. Without it no strip fits.
        std::function<bool(QImage& frame, const QImage& strip)> patchTopRows;
        // The system's uptime, which the take's length is measured on; the
        // monotonic clock when absent.
        std::function<media::Nanos()> clock;
    };

    static tl::expected<std::shared_ptr<RecordingOutput>, RecordingError> create(Settings settings);
    ~RecordingOutput();
    RecordingOutput(const RecordingOutput&) = delete;
    RecordingOutput& operator=(const RecordingOutput&) = delete;

    // The queue every sample must arrive on.
    SerialQueue& queue() { return queue_; }
    QString path() const { return settings_.path; }
    // Called once, on queue(), when the capture stream stops by itself.
    void setOnStreamEnded(std::function<void()> fn);
    std::function<void()> onStreamEnded() const;

    // Readable from any thread.
    double elapsed() const;
    qint64 framesWritten() const { return frameCount_.load(); }
    bool endedEarly() const { return streamStoppedFlag_.load() && frameCount_.load() > 0; }
    bool isRecording() const { return acceptsSamples_.load() && !failed_.load(); }

    // Whether a sample of the type would find its input free now; one that
    // does not is dropped. Sound finds it free unless seconds of it wait.
    bool isReadyForMoreMediaData(StreamOutputType type) const;

    // On queue() only.
    void consume(const CaptureSample& sample, StreamOutputType type);
    void keepBarRows(const CaptureSample& strip);

    // The capture stream stopped by itself; returns at once.
    void streamStopped(const QString& error);

    // Stop, first step: the take ends at this moment. Pictures after it
    // are dropped; sound still comes up to the end, and is cut there: a
    // source that delivers late or in bursts sends the take's last sound
    // after Stop. The end on the samples' clock; none before a picture.
    QCoro::Task<std::optional<media::Nanos>> endNow();
    // Stop, second step: waits until each sound source has sent its sound
    // up to the end, for at most `bound`. A source that has sent nothing,
    // or nothing for as long as the live mix waits for one, is not waited
    // for. Whether every source got there.
    QCoro::Task<bool> awaitSound(media::Nanos bound);
    // Finishes the movie so that it lasts until now (or until the end
    // endNow() fixed); its path.
    QCoro::Task<tl::expected<QString, RecordingError>> finish();
    // Stops taking samples, cancels writing and removes the file.
    QCoro::Task<> discard();
    // The same for a movie that could not be finished, whose file keeps
    // what it holds for the take to be recovered from.
    QCoro::Task<> abandon();

private:
    QCoro::Task<> stopWriting(bool removeFile);
    explicit RecordingOutput(Settings settings);

    enum class Input { video, audio, microphone };
    struct Attempt {
        bool done = false;
        std::optional<RecordingError> error;
    };

    int trackOf(Input input) const;
    // Every fragment's time, the file gets what the writer holds, so a
    // still screen keeps nothing back from a kill. Stopped once the take
    // stops taking samples.
    void keepFlushing();
    void stopFlushing();
    bool isReady(Input input) const;
    std::optional<media::Nanos> fixEnd();
    bool soundAtEnd() const;
    // Cuts sound that runs past the fixed end; false when none is left.
    bool cutAtEnd(Input input, CaptureSample& sample, media::Nanos& time) const;
    bool append(Input input, const CaptureSample& sample, media::Nanos time);
    void freezeElapsed();
    media::Nanos elapsedNanos() const;
    QString writerErrorOr(const QString& fallback) const;
    tl::expected<media::Nanos, RecordingError> endTime();
    Attempt extendOnce(media::Nanos t);

    Settings settings_;  // fixed after creation
    std::unique_ptr<media::MovieWriter> writer_;
    int videoTrack_ = -1;
    int audioTrack_ = -1;
    int microphoneTrack_ = -1;

    // Read and written on queue_ only.
    std::optional<media::Nanos> sessionStart_;
    std::optional<media::Nanos> lastVideoTime_;
    QImage lastVideoSample_;
    QImage barRows_;
    std::optional<media::Nanos> lastAudioTime_;
    std::optional<media::Nanos> lastMicrophoneTime_;
    std::optional<media::Nanos> lastEnd_;
    std::optional<RecordingError> failure_;
    std::optional<RecordingError> streamFailure_;
    // Set by endNow(): the take has ended, and where (none without a picture).
    bool ended_ = false;
    std::optional<media::Nanos> endAt_;
    // How far each sound source has sent (the end of its latest piece) and
    // when that came (settings_.clock), for the wait at Stop.
    std::optional<media::Nanos> soundSent_[3];
    media::Nanos soundSentAt_[3] = {0, 0, 0};

    // Written on queue_, read from anywhere.
    std::atomic<media::Nanos> beganAt_{-1};
    std::atomic<media::Nanos> frozenElapsed_{-1};
    std::atomic<qint64> frameCount_{0};
    std::atomic<bool> acceptsSamples_{true};
    std::atomic<bool> failed_{false};
    std::atomic<bool> streamStoppedFlag_{false};
    // Samples handed to the encoder and not yet encoded, per input, and
    // how long the sound among them lasts.
    std::atomic<int> pending_[3] = {0, 0, 0};
    std::atomic<media::Nanos> pendingSound_[3] = {0, 0, 0};
    // When the last screen frame was handed over (settings_.clock), and its
    // time on the movie's timeline; -1 before the first.
    std::atomic<media::Nanos> lastFrameAt_{-1};
    std::atomic<media::Nanos> sessionStartTime_{-1};
    // endNow() has fixed the take's end.
    std::atomic<bool> endFixed_{false};

    std::mutex flusherMu_;
    std::condition_variable flusherWake_;
    bool flusherStop_ = false;
    std::thread flusher_;

    mutable std::mutex callbackMu_;
    std::function<void()> onStreamEnded_;

    // Declared last so they stop first: the queue's leftover jobs may still
    // hand work to the encoder, whose jobs use the writer above.
    SerialQueue encoder_{"tw.rec.encoder"};
    SerialQueue queue_{"com.brassfinches.tarnwick.recording"};
};

} // namespace tw
