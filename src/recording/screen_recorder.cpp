#include "recording/screen_recorder.h"

#include "recording/menu_bar_strip.h"
#include "recording/movie_audio_mix.h"
#include "recording/recording_output.h"
#include "recording/take_sound.h"
#include "recording/take_source.h"
#include "system/async.h"
#include "system/log.h"

#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <cmath>
#include <limits>
#include <qcoro/qcorofuture.h>

namespace tw {

namespace {

using SetUpResult = tl::expected<ScreenRecorder::Session, RecordingError>;
using StopResult = tl::expected<QUrl, RecordingError>;

const QString kInvalid = QStringLiteral("Choose a valid area, frame rate and output file.");

// Everything the capture set-up is given: values only.
struct SetUpArgs {
    std::shared_ptr<TakeSource> source;
    QPointer<ScreenRecorder> recorder;
    QUuid generation;
    CaptureTarget target;
    std::vector<uint32_t> excluding;
    int width = 0;
    int height = 0;
    RecordingOptions options;
    QString path;
    std::shared_ptr<TakeSound> sound;
};

// Stops a capture's streams and throws its movie away.
QCoro::Task<> tearDown(ScreenRecorder::Session capture, const char* logLine) {
    if (capture.stream) {
        QCoro::Task<tl::expected<void, QString>> stopping = capture.stream->stop();
        const tl::expected<void, QString> stopped = co_await stopping;
        if (!stopped) twLog.error(logLine, stopped.error());
    }
    if (capture.bar) {
        QCoro::Task<tl::expected<void, QString>> stopping = capture.bar->stop();
        co_await stopping;
    }
    QCoro::Task<> discarding = capture.output->discard();
    co_await discarding;
}

// The capture set-up: plans the take, makes the writer and the stream (and
// the strip's, when the platform has one), and starts them.
QCoro::Task<SetUpResult> captureSetUp(SetUpArgs a) {
    QCoro::Task<tl::expected<TakePlan, RecordingError>> planning = a.source->prepare(a.target, a.excluding);
    const tl::expected<TakePlan, RecordingError> plan = co_await planning;
    if (!plan) co_return tl::unexpected(plan.error());

    TakeStreamSetup setup;
    setup.target = a.target;
    setup.plan = *plan;
    setup.width = a.width;
    setup.height = a.height;
    setup.options = a.options;
    setup.frameInterval = ScreenRecorder::frameInterval(a.options.framesPerSecond);
    setup.sound = a.sound;
    std::optional<MenuBarStrip::Plan> strip;
    if (plan->strip) strip = MenuBarStrip::plan(a.target.localRect, *plan->strip, a.width, a.height);

    RecordingOutput::Settings settings;
    settings.path = a.path;
    settings.width = a.width;
    settings.height = a.height;
    settings.capturesAudio = a.options.capturesSystemAudio;
    settings.capturesMicrophone = a.options.capturesMicrophone;
    settings.frameInterval = setup.frameInterval;
    settings.patchTopRows = a.source->patchTopRows();
    // Opening and warming up the encoder and making the pictures it will
    // take costs 100 ms and more, far more on a busy machine: not on the
    // GUI thread.
    QFuture<tl::expected<std::shared_ptr<RecordingOutput>, RecordingError>> making =
        runOn(Priority::UserInitiated, [settings] { return RecordingOutput::create(settings); });
    const tl::expected<std::shared_ptr<RecordingOutput>, RecordingError> made = co_await making;
    if (!made) co_return tl::unexpected(made.error());
    const std::shared_ptr<RecordingOutput> output = *made;

    // Called on the writer's queue; only hops to the GUI thread, where the
    // recorder (if it still exists) checks the generation itself.
    const QPointer<ScreenRecorder> recorder = a.recorder;
    const QUuid generation = a.generation;
    output->setOnStreamEnded([recorder, generation] {
        onMain([recorder, generation] {
            if (recorder) recorder->streamEnded(generation);
        });
    });

    std::shared_ptr<TakeStream> stream = a.source->takeStream(setup, output);
    std::shared_ptr<TakeStream> bar;
    if (strip) {
        bar = a.source->stripStream(setup, *strip, output);
        if (bar) {
            QCoro::Task<tl::expected<void, StreamFailure>> starting = bar->start();
            const tl::expected<void, StreamFailure> started = co_await starting;
            if (!started) {
                twLog.error("recording menu bar strip: %s", started.error().text);
                bar.reset();
            }
        }
    }

    tl::expected<void, StreamFailure> running =
        tl::unexpected(StreamFailure(QStringLiteral("The capture could not be made.")));
    if (stream) {
        QCoro::Task<tl::expected<void, StreamFailure>> starting = stream->start();
        running = co_await starting;
    }
    ScreenRecorder::Session session;
    session.stream = stream;
    session.output = output;
    session.bar = bar;
    if (!running) {
        // Whatever part of the capture started is stopped before the file goes.
        QCoro::Task<> tearing = tearDown(session, "recording start: %s");
        co_await tearing;
        const StreamFailure& why = running.error();
        if (why.sound) co_return tl::unexpected(RecordingError::soundFailed(*why.sound, why.text, why.reason));
        co_return tl::unexpected(RecordingError::captureFailed(why.text));
    }
    co_return session;
}

// Runs the set-up on its own and hands its answer to every waiter.
QCoro::Task<> runSetUp(std::shared_ptr<QPromise<SetUpResult>> promise, SetUpArgs args) {
    QCoro::Task<SetUpResult> work = captureSetUp(std::move(args));
    SetUpResult result = co_await work;
    promise->addResult(std::move(result));
    promise->finish();
}

// The stop work: ends the take at Stop, waits for the sound that is still
// on its way, ends the capture, finishes the movie, mixes its sound.
QCoro::Task<StopResult> stopWork(ScreenRecorder::Session session) {
    // The take ends now. A sound source that delivers late or in bursts
    // still has the take's last sound to send: it is waited for (as long as
    // the live mix waits for one), and the last mix takes what arrives.
    QCoro::Task<std::optional<media::Nanos>> ending = session.output->endNow();
    co_await ending;
    if (session.stream) {
        QCoro::Task<> stoppingPictures = session.stream->stopPictures();
        co_await stoppingPictures;
    }
    QCoro::Task<bool> waiting = session.output->awaitSound(media::MovieWriter::kMixWait);
    co_await waiting;
    if (session.stream) {
        QCoro::Task<tl::expected<void, QString>> stopping = session.stream->stop();
        const tl::expected<void, QString> stopped = co_await stopping;
        if (!stopped) twLog.error("recording stop: %s", stopped.error());
    }
    if (session.bar) {
        QCoro::Task<tl::expected<void, QString>> stopping = session.bar->stop();
        co_await stopping;
    }
    QCoro::Task<tl::expected<QString, RecordingError>> finishing = session.output->finish();
    const tl::expected<QString, RecordingError> finished = co_await finishing;
    if (!finished) {
        // What the movie's fragments hold is the take's: kept for its
        // recovery. A movie without a picture is nothing to keep.
        QCoro::Task<> stopping =
            session.output->framesWritten() > 0 ? session.output->abandon() : session.output->discard();
        co_await stopping;
        co_return tl::unexpected(finished.error());
    }
    // A take's sounds are mixed as it records, so this finds one sound
    // track and writes nothing; a movie of two is mixed here.
    QCoro::Task<tl::expected<void, RecordingError>> mixing = MovieAudioMix::mergeAudioTracks(*finished);
    const tl::expected<void, RecordingError> mixed = co_await mixing;
    if (!mixed) twLog.error("recording mix: %s", mixed.error().description());
    co_return QUrl::fromLocalFile(*finished);
}

QCoro::Task<> runStopWork(std::shared_ptr<QPromise<StopResult>> promise, ScreenRecorder::Session session) {
    QCoro::Task<StopResult> work = stopWork(std::move(session));
    StopResult result = co_await work;
    promise->addResult(std::move(result));
    promise->finish();
}

template <typename T> std::shared_ptr<QPromise<T>> startedPromise() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

bool usableRect(const Rect& r) {
    if (r.isNull() || r == Rect::infinite()) return false;
    if (!std::isfinite(r.minX()) || !std::isfinite(r.minY())) return false;
    return r.width() > 0 && r.height() > 0;
}

} // namespace

ScreenRecorder::ScreenRecorder(std::shared_ptr<TakeSource> source) : source_(std::move(source)) {}

// A recorder that goes while its capture runs does not leave it running.
ScreenRecorder::~ScreenRecorder() {
    if (session_ && phase_ == Phase::recording) tearDown(*session_, "recording cancel: %s");
    releaseSound();
}

void ScreenRecorder::useSound(std::shared_ptr<TakeSound> sound) {
    if (sound == sound_) return;
    releaseSound();
    sound_ = std::move(sound);
}

void ScreenRecorder::releaseSound() {
    if (!sound_) return;
    // Stopping joins the sound server's threads: not on the GUI thread.
    std::shared_ptr<TakeSound> going = std::move(sound_);
    runOn(Priority::UserInitiated, [going] { going->stop(); });
}

std::pair<int, int> ScreenRecorder::evenPixelSize(int width, int height) {
    const auto even = [](int v) { return v < 0 ? 0 : v - v % 2; };
    return {even(width), even(height)};
}

int64_t ScreenRecorder::frameInterval(int64_t framesPerSecond) {
    const int64_t rate = std::clamp<int64_t>(framesPerSecond, 1, std::numeric_limits<int32_t>::max());
    return media::kSecond / rate;
}

void ScreenRecorder::reset() {
    session_.reset();
    startTask_.reset();
    finishTask_.reset();
    phase_ = Phase::idle;
    generation_.reset();
}

double ScreenRecorder::elapsed() const { return session_ ? session_->output->elapsed() : finishedElapsed_; }

int64_t ScreenRecorder::framesWritten() const {
    return session_ ? session_->output->framesWritten() : finishedFrames_;
}

bool ScreenRecorder::isRecording() const {
    return phase_ == Phase::recording && session_ && session_->output->isRecording();
}

QCoro::Task<tl::expected<void, RecordingError>> ScreenRecorder::start(CaptureTarget target,
                                                                      std::vector<uint32_t> excludingWindowIDs,
                                                                      RecordingOptions options, QUrl outputURL) {
    if (phase_ != Phase::idle) co_return tl::unexpected(RecordingError::alreadyRecording());
    const auto [width, height] = evenPixelSize(target.pixelWidth, target.pixelHeight);
    const bool usable = width >= 2 && height >= 2 && usableRect(target.localRect) && options.framesPerSecond >= 1 &&
                        options.framesPerSecond <= std::numeric_limits<int32_t>::max() && outputURL.isLocalFile() &&
                        !outputURL.toLocalFile().isEmpty();
    if (!usable) co_return tl::unexpected(RecordingError::invalidOptions(kInvalid));
    // Click rings and the microphone need nothing of the system here, so
    // there is no refusal for them.
    const QString path = outputURL.toLocalFile();
    const QFileInfo existing(path);
    if (existing.exists() || existing.isSymLink()) co_return tl::unexpected(RecordingError::outputExists());

    phase_ = Phase::starting;
    const QUuid generation = QUuid::createUuid();
    generation_ = generation;
    finishedElapsed_ = 0;
    finishedFrames_ = 0;
    endedWhileStarting_ = false;

    // The sound runs before the first picture is asked for: opened ahead,
    // or now, beside the rest of the set-up.
    if (sound_ && !sound_->serves(options)) releaseSound();
    if (!sound_) sound_ = source_->openSound(options);

    SetUpArgs args;
    args.sound = sound_;
    args.source = source_;
    args.recorder = this;
    args.generation = generation;
    args.target = target;
    args.excluding = std::move(excludingWindowIDs);
    args.width = width;
    args.height = height;
    args.options = options;
    args.path = path;
    auto promise = startedPromise<SetUpResult>();
    QFuture<SetUpResult> task = promise->future();
    startTask_ = task;
    runSetUp(promise, std::move(args));

    const AwaitGuard alive(this);
    const SetUpResult result = co_await task;
    if (!alive) {
        // Nobody is left to stop what the set-up made.
        if (result) tearDown(*result, "recording cancel: %s");
        co_return tl::unexpected(RecordingError::cancelled());
    }
    const bool current = generation_ == generation && phase_ == Phase::starting;
    // A take that runs holds its sound in its stream; one that failed for
    // a sound source keeps the other for the next start.
    if (result) sound_.reset();
    if (result && current) {
        session_ = *result;
        startTask_.reset();
        phase_ = Phase::recording;
        if (endedWhileStarting_ && onStreamEnded) onStreamEnded();
        co_return {};
    }
    if (current) reset();
    if (!result) co_return tl::unexpected(result.error());
    // The cancel that moved the phase tears down what the set-up made.
    co_return tl::unexpected(RecordingError::cancelled());
}

QCoro::Task<tl::expected<QUrl, RecordingError>> ScreenRecorder::stop() {
    if (phase_ != Phase::recording || !session_) co_return tl::unexpected(RecordingError::notRecording());
    const std::optional<QUuid> generation = generation_;
    phase_ = Phase::stopping;
    const Session session = *session_;
    auto promise = startedPromise<StopResult>();
    QFuture<StopResult> task = promise->future();
    finishTask_ = task;
    runStopWork(promise, session);

    const AwaitGuard alive(this);
    const StopResult result = co_await task;
    if (!alive) co_return tl::unexpected(RecordingError::cancelled());
    const bool current = generation_ == generation && phase_ == Phase::stopping;
    if (current) {
        finishedElapsed_ = session.output->elapsed();
        finishedFrames_ = session.output->framesWritten();
        if (result) finishedEndedEarly_ = session.output->endedEarly();
        reset();
    }
    if (!result) co_return tl::unexpected(result.error());
    if (!current) co_return tl::unexpected(RecordingError::cancelled());
    co_return *result;
}

QCoro::Task<> ScreenRecorder::cancel() {
    if (phase_ == Phase::idle || phase_ == Phase::cancelling) co_return;
    phase_ = Phase::cancelling;
    std::optional<Session> capture = session_;
    const std::optional<QFuture<SetUpResult>> starting = startTask_;
    const std::optional<QFuture<StopResult>> finishing = finishTask_;
    const AwaitGuard alive(this);

    if (starting) {
        QFuture<SetUpResult> task = *starting;
        const SetUpResult made = co_await task;
        capture = made ? std::optional<Session>(*made) : std::nullopt;
    }
    // The capture is torn down even when the recorder went meanwhile.
    if (finishing) {
        QFuture<StopResult> task = *finishing;
        co_await task;
        if (capture) {
            // The stop work ended the streams; only its movie is left to go.
            QCoro::Task<> discarding = capture->output->discard();
            co_await discarding;
        }
    } else if (capture) {
        QCoro::Task<> tearing = tearDown(*capture, "recording cancel: %s");
        co_await tearing;
    }
    if (!alive) co_return;
    finishedElapsed_ = 0;
    finishedFrames_ = 0;
    reset();
}

void ScreenRecorder::streamEnded(const QUuid& generation) {
    if (!generation_ || *generation_ != generation) return;
    if (phase_ == Phase::starting) endedWhileStarting_ = true;
    else if (phase_ == Phase::recording && onStreamEnded) onStreamEnded();
}

} // namespace tw
