/*
 * Builds and tears down the state of one take. The constructor fills what is already known of the
 * use receipt, makes the recorder and then the bar that reads its length, and opens the promise
 * behind startDone. startEnded settles that promise, with an error or without, and the destructor
 * calls it too, so code waiting for the start is released even when the take goes first.
 */
#include "recording/ui/recording_session.h"

#include "recording/do_not_disturb.h"
#include "recording/screen_recorder.h"
#include "recording/take_source.h"
#include "recording/ui/camera_bubble.h"
#include "recording/ui/keystroke_overlay.h"
#include "recording/ui/recording_control_bar.h"

#include <QPointer>
#include <QPromise>
#include <chrono>

namespace tw {

double RecordingSession::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

RecordingSession::RecordingSession(bool gif_, CaptureTarget target_, std::optional<QString> appName_,
                                   std::shared_ptr<TakeSource> source, const QString& moviePath)
    : gif(gif_),
      target(std::move(target_)),
      movieURL(QUrl::fromLocalFile(moviePath)),
      startedAt(QDateTime::currentDateTime()),
      appName(std::move(appName_)),
      areaChosenAt(now()),
      recorder_(std::make_unique<ScreenRecorder>(std::move(source))),
      startPromise_(std::make_shared<QPromise<void>>()) {
    use.at = UseReceipts::nowSince1970();
    use.build = UseReceipts::build();
    use.gif = gif;
    use.fps = gif ? 15 : 30;
    // The writer's counters are atomics: asking never waits for its queue.
    const QPointer<ScreenRecorder> recorder(recorder_.get());
    bar_ = std::make_unique<RecordingControlBar>([recorder] { return recorder ? recorder->elapsed() : 0.0; });
    startPromise_->start();
}

RecordingSession::~RecordingSession() {
    // The bar and the extras go first, then the recorder (which stops a
    // capture still running).
    keys.reset();
    camera.reset();
    bar_.reset();
    startEnded(std::nullopt);
}

QFuture<void> RecordingSession::startDone() const { return startPromise_->future(); }

void RecordingSession::startEnded(std::optional<RecordingError> error) {
    // The first outcome stands: a later call, such as the destructor's, changes neither the error
    // nor the promise.
    if (startOver_) return;
    startOver_ = true;
    // Stored before finish, since a waiter released by it may read startError at once.
    startError_ = std::move(error);
    startPromise_->finish();
}

} // namespace tw
