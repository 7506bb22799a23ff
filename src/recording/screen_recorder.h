#pragma once
// The engine under one take: records a capture target into an MP4 file
// through the take's stream and the movie writer, and owns the life of that
// capture: starting, stopping, cancelling and noticing that the system ended
// it. GUI thread only. Its own work is never cancelled: a stop or a cancel
// waits for the work in flight, and a fresh generation per take makes the
// completions and reports of an earlier take change nothing.
#include "core/screen_geometry.h"
#include "recording/recording_options.h"

#include <QFuture>
#include <QObject>
#include <QUrl>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>
#include <vector>

namespace tw {

class RecordingOutput;
class TakeSound;
class TakeSource;
class TakeStream;

class ScreenRecorder : public QObject {
public:
    enum class Phase { idle, starting, recording, stopping, cancelling };

    // An idle recorder capturing through `source`.
    explicit ScreenRecorder(std::shared_ptr<TakeSource> source);
    ~ScreenRecorder() override;

    // The take's sound, opened ahead (while its area was chosen) by the
    // source's openSound; used by the next start when it serves that
    // take's options, else a start opens its own.
    void useSound(std::shared_ptr<TakeSound> sound);

    // Returns once the capture runs. `outputURL` names the movie to create
    // (a local file that must not exist).
    QCoro::Task<tl::expected<void, RecordingError>> start(CaptureTarget target, std::vector<uint32_t> excludingWindowIDs,
                                                          RecordingOptions options, QUrl outputURL);
    // Finishes the movie; its URL.
    QCoro::Task<tl::expected<QUrl, RecordingError>> stop();
    // Ends any take and throws its movie away.
    QCoro::Task<> cancel();

    double elapsed() const;
    int64_t framesWritten() const;
    bool isRecording() const;
    bool finishedEndedEarly() const { return finishedEndedEarly_; }
    Phase phase() const { return phase_; }

    // Called on the GUI thread when the system ends the current take's capture.
    std::function<void()> onStreamEnded;

    // The hook the movie writer calls (through the GUI thread) when the
    // capture stopped on its own; not for other callers.
    void streamEnded(const QUuid& generation);

    // Each value becomes the largest even number not above it; 0 below 0.
    static std::pair<int, int> evenPixelSize(int width, int height);
    // 1/framesPerSecond seconds in nanoseconds, the rate clamped to 1 ... 2^31 - 1.
    static int64_t frameInterval(int64_t framesPerSecond);

    // The running capture of one take.
    struct Session {
        std::shared_ptr<TakeStream> stream;
        std::shared_ptr<RecordingOutput> output;
        std::shared_ptr<TakeStream> bar;  // the strip stream, when one started
    };

private:
    void reset();
    // Lets the sound opened ahead go (stopped off the GUI thread).
    void releaseSound();

    std::shared_ptr<TakeSource> source_;
    // The sound for the next start: opened ahead, and kept through a start
    // that failed for one source so that the next keeps the other running.
    std::shared_ptr<TakeSound> sound_;
    Phase phase_ = Phase::idle;
    std::optional<QUuid> generation_;
    std::optional<Session> session_;
    std::optional<QFuture<tl::expected<Session, RecordingError>>> startTask_;
    std::optional<QFuture<tl::expected<QUrl, RecordingError>>> finishTask_;
    double finishedElapsed_ = 0;
    int64_t finishedFrames_ = 0;
    bool finishedEndedEarly_ = false;
    bool endedWhileStarting_ = false;
};

} // namespace tw
