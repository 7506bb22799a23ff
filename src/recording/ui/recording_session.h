#pragma once
// Everything that belongs to one take, from the chosen area until the take
// is saved or thrown away: its recorder, its control bar and outline, its
// extras (camera bubble, keystroke display, Do Not Disturb hold), the
// temporary movie, the use receipt being filled and the notes the take card
// shows when something was left out. The record action makes one per take
// and keeps it while the take's bar is up; the finish holds it while the
// take is saved. GUI thread only.
#include "core/screen_geometry.h"
#include "diagnostics/use_receipts.h"
#include "recording/recording_options.h"

#include <QDateTime>
#include <QFuture>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

template <typename T> class QPromise;

namespace tw {

class CameraBubble;
class KeystrokeOverlay;
class RecordingControlBar;
class ScreenRecorder;
class TakeSource;
namespace DoNotDisturb {
class Hold;
}

class RecordingSession {
public:
    // A take of the given kind on `target` recording into `moviePath`
    // (which must not exist yet), captured through `source`. The clock of
    // its bar reads the recorder's length, 0 once the recorder is gone.
    RecordingSession(bool gif, CaptureTarget target, std::optional<QString> appName,
                     std::shared_ptr<TakeSource> source, const QString& moviePath);
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    ScreenRecorder& recorder() { return *recorder_; }
    RecordingControlBar& bar() { return *bar_; }

    const bool gif;
    const CaptureTarget target;
    const QUrl movieURL;                     // the temporary movie
    const QDateTime startedAt;               // names the file, stamps the history row
    const std::optional<QString> appName;    // the owner of the window under the area's centre
    const double areaChosenAt;               // monotonic seconds; the start latency counts from here

    bool ending = false;      // set once, when the take starts to end
    bool discarding = false;  // it ends by Cancel: a recorder not started yet is not started
    RecordingUseRecord use;   // the take's use receipt

    std::optional<QString> microphoneNote;
    std::optional<QString> soundNote;
    std::optional<QString> keysNote;
    std::optional<QString> cameraNote;
    std::optional<QString> quietNote;

    // The extras while the take's on-screen parts are up; each is stopped
    // when it is taken down (and by its own destructor).
    std::unique_ptr<CameraBubble> camera;
    std::unique_ptr<KeystrokeOverlay> keys;
    // The hold outlives the on-screen parts: its end runs after them.
    std::shared_ptr<DoNotDisturb::Hold> quiet;

    // The start: finished once the start has ended, either way.
    QFuture<void> startDone() const;
    // Why the start failed; nothing when it succeeded or has not ended.
    const std::optional<RecordingError>& startError() const { return startError_; }
    void startEnded(std::optional<RecordingError> error);

    // Monotonic seconds, the clock of `areaChosenAt`.
    static double now();

private:
    std::unique_ptr<ScreenRecorder> recorder_;
    std::unique_ptr<RecordingControlBar> bar_;
    std::shared_ptr<QPromise<void>> startPromise_;
    std::optional<RecordingError> startError_;
    bool startOver_ = false;
};

} // namespace tw
