#include "recording/recording_output.h"

#include "recording/queue_future.h"
#include "recording/take_movie.h"
#include "system/log.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>
#include <unistd.h>

namespace tw {

namespace {

using media::Nanos;

// How long the frames handed to the encoder and not yet encoded may last
// before the video input counts as busy: a busy moment passes without
// losing frames, and the take never falls far behind. (The encoder's own
// start-up, 150 ms and more at 1920 x 1080, is paid before the capture
// starts: see create.)
constexpr Nanos kVideoBacklogTime = media::kSecond / 5;
constexpr int kMaxVideoBacklog = 12;
// Sound waiting for the encoder is counted by its length, not its pieces: a
// source that delivers in bursts hands over seconds at once, in pieces of a
// few milliseconds, and none of it may be dropped. Bursts come no longer than
// the mix waits for; twice that bounds the memory if the encoder stalls.
constexpr Nanos kSoundBacklogTime = 2 * media::MovieWriter::kMixWait;
constexpr int kFinalFrameAttempts = 200;
// How much of a take may be on its way to the file at any time: the movie
// is written in fragments this long, each on disk once it is whole, so a
// kill loses at most this much (and the frame the encoder holds).
constexpr Nanos kFragmentTime = media::kSecond / 10;
// The first fragment carries the movie's header, which waits for a packet
// of every track; past this far into the take a sound still without one is
// given its first from silence before the take's start, and what it sends
// later still goes at its times. Each source has sent sound before the
// take's first picture, so a sound late here is one a busy machine reads
// late (by a few hundred milliseconds at worst), one that sends in bursts,
// or one that went quiet; and a kill in the take's first second still
// leaves a movie.
constexpr Nanos kFirstFragmentWait = media::kSecond / 2;
// The computer's sound and the microphone's in one track: the format of a
// movie's mixed sound.
constexpr media::SoundEncoding kMixedSound{48000, 2, 192000};
// A screen that has not changed for this long gives its last picture to the
// file (it would otherwise wait in the encoder for the next change); while
// it stays still the writer carries the picture on to each flush's moment.
constexpr Nanos kStillTime = 2 * kFragmentTime;

Nanos uptime() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How many frames may wait for the encoder: kVideoBacklogTime's worth.
int videoBacklog(Nanos interval) {
    interval = std::max<Nanos>(1, interval);
    return int(std::clamp<Nanos>((kVideoBacklogTime + interval - 1) / interval, 2, kMaxVideoBacklog));
}

int nominalRate(Nanos interval) {
    if (interval <= 0) return 1000;
    return int(std::clamp<Nanos>((media::kSecond + interval / 2) / interval, 1, 1000));
}

} // namespace

tl::expected<std::shared_ptr<RecordingOutput>, RecordingError> RecordingOutput::create(Settings settings) {
    std::shared_ptr<RecordingOutput> out(new RecordingOutput(std::move(settings)));
    const Settings& s = out->settings_;
    auto writer = media::MovieWriter::create(s.path);
    if (!writer) {
        if (writer.error().is(Error::Code::exists)) return tl::unexpected(RecordingError::outputExists());
        return tl::unexpected(RecordingError::writingFailed(writer.error().text));
    }
    out->writer_ = std::move(*writer);
    media::MovieWriter& w = *out->writer_;
    // The file is ours from here: a writer that cannot start takes it away.
    auto giveUp = [&](const RecordingError& e) {
        w.cancel();
        ::unlink(QFile::encodeName(s.path).constData());
        return tl::unexpected(e);
    };
    out->videoTrack_ =
        w.addVideo({s.width, s.height, nominalRate(s.frameInterval), videoBacklog(s.frameInterval), /*realTime=*/true});
    const media::SoundEncoding sound{48000, 2, 128000};
    if (s.capturesAudio && s.capturesMicrophone) {
        // Both sounds mixed into one track as they come, so that Stop has no
        // mix to make: a mix afterwards wrote the whole movie again.
        out->audioTrack_ = out->microphoneTrack_ = w.addSound(kMixedSound, 2);
    } else {
        if (s.capturesAudio) out->audioTrack_ = w.addSound(sound);
        if (s.capturesMicrophone) out->microphoneTrack_ = w.addSound(sound);
    }
    if (out->videoTrack_ < 0 || (s.capturesAudio && out->audioTrack_ < 0) || (s.capturesMicrophone && out->microphoneTrack_ < 0)) {
        twLog.error("recording tracks: %{public}s", w.error().text);
        return giveUp(RecordingError::writingFailed(QStringLiteral("The movie encoder could not create its tracks.")));
    }
    w.writeInFragments(kFragmentTime, kFirstFragmentWait);
    if (!w.start()) return giveUp(RecordingError::writingFailed(out->writerErrorOr(QStringLiteral("The movie encoder could not start."))));
    // Before the capture starts, so that its first frames find the encoder
    // ready instead of piling up behind its start-up and being dropped.
    if (!w.warmUp(out->videoTrack_))
        return giveUp(RecordingError::writingFailed(out->writerErrorOr(QStringLiteral("The movie encoder could not start."))));
    out->keepFlushing();
    return out;
}

void RecordingOutput::keepFlushing() {
    flusher_ = std::thread([this] {
        std::unique_lock lock(flusherMu_);
        while (!flusherWake_.wait_for(lock, std::chrono::nanoseconds(kFragmentTime), [this] { return flusherStop_; })) {
            // Decided here, done on the encoder's queue after every frame
            // already handed to it.
            std::optional<Nanos> stillUntil;
            const Nanos last = lastFrameAt_.load(), start = sessionStartTime_.load();
            const bool ended = endFixed_.load();
            if (last >= 0 && start >= 0) {
                const Nanos now = settings_.clock();
                // In the take's first second a still picture goes sooner:
                // until it does, nothing of the take is on disk.
                const Nanos still = now - start < media::kSecond ? kFragmentTime : kStillTime;
                // Once the take has ended (Stop waits for its last sound),
                // its last picture is the finishing's to carry to the end.
                if (now - last >= still && !ended) stillUntil = now - start;
            }
            encoder_.async([this, stillUntil] { writer_->flushFragment(stillUntil); });
        }
    });
}

void RecordingOutput::stopFlushing() {
    {
        std::lock_guard lock(flusherMu_);
        flusherStop_ = true;
    }
    flusherWake_.notify_all();
    if (flusher_.joinable()) flusher_.join();
}

RecordingOutput::RecordingOutput(Settings settings) : settings_(std::move(settings)) {
    if (!settings_.clock) settings_.clock = uptime;
}

RecordingOutput::~RecordingOutput() { stopFlushing(); }

void RecordingOutput::setOnStreamEnded(std::function<void()> fn) {
    std::lock_guard lock(callbackMu_);
    onStreamEnded_ = std::move(fn);
}

std::function<void()> RecordingOutput::onStreamEnded() const {
    std::lock_guard lock(callbackMu_);
    return onStreamEnded_;
}

Nanos RecordingOutput::elapsedNanos() const {
    const Nanos frozen = frozenElapsed_.load();
    if (frozen >= 0) return frozen;
    const Nanos began = beganAt_.load();
    if (began < 0) return 0;
    return std::max<Nanos>(0, settings_.clock() - began);
}

double RecordingOutput::elapsed() const { return double(elapsedNanos()) / double(media::kSecond); }

void RecordingOutput::freezeElapsed() {
    if (frozenElapsed_.load() < 0) frozenElapsed_ = elapsedNanos();
}

QString RecordingOutput::writerErrorOr(const QString& fallback) const {
    const QString text = writer_->error().text;
    return text.isEmpty() ? fallback : text;
}

int RecordingOutput::trackOf(Input input) const {
    switch (input) {
    case Input::video: return videoTrack_;
    case Input::audio: return audioTrack_;
    case Input::microphone: return microphoneTrack_;
    }
    return -1;
}

bool RecordingOutput::isReady(Input input) const {
    if (input != Input::video) return pendingSound_[int(input)].load() < kSoundBacklogTime;
    return pending_[int(input)].load() < videoBacklog(settings_.frameInterval);
}

bool RecordingOutput::isReadyForMoreMediaData(StreamOutputType type) const {
    return isReady(type == StreamOutputType::screen  ? Input::video
                   : type == StreamOutputType::audio ? Input::audio
                                                     : Input::microphone);
}

// Hands a sample to the encoder. False when the writer has stopped writing;
// a failure of the encoder itself shows up at the next append.
bool RecordingOutput::append(Input input, const CaptureSample& sample, Nanos time) {
    if (writer_->status() != media::MovieWriter::Status::Writing) return false;
    const int track = trackOf(input);
    const Nanos at = time - *sessionStart_;
    std::atomic<int>& pending = pending_[int(input)];
    ++pending;
    if (input == Input::video) {
        // Converted here, encoded there: the two halves of a frame's cost
        // run side by side.
        auto picture = std::make_shared<media::VideoPicture>(writer_->convert(track, sample.image));
        encoder_.async([this, track, picture, at, &pending] {
            writer_->writeVideo(track, std::move(*picture), at);
            --pending;
        });
    } else {
        // The sources of a mixed track: the computer's sound first.
        const int source = audioTrack_ == microphoneTrack_ && input == Input::microphone ? 1 : 0;
        std::atomic<Nanos>& waiting = pendingSound_[int(input)];
        const Nanos length = sample.sound.duration();
        waiting += length;
        encoder_.async([this, track, source, sound = sample.sound, at, &pending, &waiting, length] {
            writer_->writeSound(track, sound, at, source);
            waiting -= length;
            --pending;
        });
    }
    return true;
}

void RecordingOutput::consume(const CaptureSample& sample, StreamOutputType type) {
    Q_ASSERT(queue_.isCurrent());
    if (!acceptsSamples_.load() || failure_ || !sample.dataReady) return;
    Input input = Input::video;
    switch (type) {
    case StreamOutputType::audio:
        if (audioTrack_ < 0) return;
        input = Input::audio;
        break;
    case StreamOutputType::microphone:
        if (microphoneTrack_ < 0) return;
        input = Input::microphone;
        break;
    case StreamOutputType::screen:
        if (sample.frameStatus != int(FrameStatus::complete) || sample.image.isNull()) return;
        input = Input::video;
        break;
    }
    if (!sample.time) return;
    Nanos time = *sample.time;
    if (input != Input::video) {
        // How far the source has got, whatever becomes of the piece.
        const Nanos length = sample.duration && *sample.duration > 0 ? *sample.duration : sample.sound.duration();
        std::optional<Nanos>& sent = soundSent_[int(input)];
        if (!sent || time + length > *sent) sent = time + length;
        soundSentAt_[int(input)] = settings_.clock();
    }
    // After Stop only the sound up to the end is still taken.
    if (ended_ && (input == Input::video || !endAt_ || time >= *endAt_)) return;
    CaptureSample patched;
    const CaptureSample* toWrite = &sample;
    if (sessionStart_ && time < *sessionStart_) {
        // Sound begun before the take keeps what it holds after the start:
        // a piece can be long (a source that delivers in bursts).
        const media::Sound& sound = sample.sound;
        if (input == Input::video || sound.channels < 1 || sound.sampleRate < 1) return;
        const qsizetype skip =
            qsizetype(((*sessionStart_ - time) * sound.sampleRate + media::kSecond - 1) / media::kSecond);
        if (skip >= sound.frames()) return;
        patched = sample;
        patched.sound.samples = sound.samples.mid(skip * sound.channels);
        time += Nanos(skip) * media::kSecond / sound.sampleRate;
        patched.time = time;
        patched.duration = patched.sound.duration();
        toWrite = &patched;
    }
    if (endAt_ && input != Input::video && time + toWrite->sound.duration() > *endAt_) {
        // Sound of the moments after Stop is not the take's.
        const media::Sound& sound = toWrite->sound;
        const qsizetype keep = qsizetype((*endAt_ - time) * sound.sampleRate / media::kSecond);
        if (keep <= 0) return;
        CaptureSample cut = *toWrite;
        cut.sound.samples = sound.samples.first(keep * sound.channels);
        cut.duration = cut.sound.duration();
        patched = std::move(cut);
        toWrite = &patched;
    }
    std::optional<Nanos>& last =
        input == Input::video ? lastVideoTime_ : input == Input::audio ? lastAudioTime_ : lastMicrophoneTime_;
    if (last && time <= *last) return;
    if (!isReady(input)) return;

    if (input == Input::video && !barRows_.isNull()) {
        patched = sample;
        if (settings_.patchTopRows && settings_.patchTopRows(patched.image, barRows_)) {
            toWrite = &patched;
        } else {
            barRows_ = QImage();
            twLog.error("recording: the menu bar strip did not fit the frame; the take keeps what the stream saw");
        }
    }

    if (!sessionStart_) {
        sessionStart_ = time;
        beganAt_ = settings_.clock();
        sessionStartTime_ = time;
    }
    if (!append(input, *toWrite, time)) {
        failure_ = RecordingError::writingFailed(writerErrorOr(QStringLiteral("A movie sample could not be written.")));
        failed_ = true;
        return;
    }
    Nanos duration = 0;
    if (input == Input::video) {
        ++frameCount_;
        lastFrameAt_ = settings_.clock();
        lastVideoTime_ = time;
        lastVideoSample_ = toWrite->image;
        if (sample.duration) duration = *sample.duration;
    } else {
        last = time;
        duration = toWrite->duration ? *toWrite->duration : toWrite->sound.duration();
    }
    const Nanos end = duration > 0 ? time + duration : time;
    if (!lastEnd_ || end > *lastEnd_) lastEnd_ = end;
}

void RecordingOutput::keepBarRows(const CaptureSample& strip) {
    Q_ASSERT(queue_.isCurrent());
    if (!acceptsSamples_.load()) return;
    if (strip.frameStatus != int(FrameStatus::complete) || strip.image.isNull()) return;
    barRows_ = strip.image;
}

void RecordingOutput::streamStopped(const QString& error) {
    queue_.async([this, error] {
        twLog.error("recording stream stopped: %s", error);
        const bool hadFailure = streamFailure_.has_value();
        streamFailure_ = RecordingError::captureFailed(error);
        streamStoppedFlag_ = true;
        acceptsSamples_ = false;
        freezeElapsed();
        if (!hadFailure)
            if (std::function<void()> fn = onStreamEnded()) fn();
    });
}

std::optional<Nanos> RecordingOutput::fixEnd() {
    if (ended_) return endAt_;
    ended_ = true;
    freezeElapsed();
    if (frameCount_.load() >= 1 && sessionStart_) {
        const Nanos d = std::max(frozenElapsed_.load(), settings_.frameInterval);
        const Nanos candidate = *sessionStart_ + d;
        endAt_ = lastEnd_ && *lastEnd_ >= candidate ? *lastEnd_ : candidate;
    }
    endFixed_ = true;
    return endAt_;
}

bool RecordingOutput::soundAtEnd() const {
    if (!endAt_ || !acceptsSamples_.load() || failure_) return true;
    for (const Input input : {Input::audio, Input::microphone}) {
        if (trackOf(input) < 0) continue;
        const std::optional<Nanos>& sent = soundSent_[int(input)];
        // A source that never sent, or went quiet, is silence to the mix too.
        if (!sent || *sent >= *endAt_) continue;
        if (settings_.clock() - soundSentAt_[int(input)] > media::MovieWriter::kMixWait) continue;
        return false;
    }
    return true;
}

QCoro::Task<std::optional<Nanos>> RecordingOutput::endNow() {
    const std::shared_ptr<RecordingOutput> self = shared_from_this();
    QFuture<std::optional<Nanos>> ending = onQueue(queue_, [this] { return fixEnd(); });
    const std::optional<Nanos> end = co_await ending;
    co_return end;
}

QCoro::Task<bool> RecordingOutput::awaitSound(Nanos bound) {
    const std::shared_ptr<RecordingOutput> self = shared_from_this();
    // Measured on the machine's own clock: a test's clock may stand still.
    const Nanos until = uptime() + bound;
    bool told = false;
    while (true) {
        QFuture<bool> looking = onQueue(queue_, [this] { return soundAtEnd(); });
        const bool there = co_await looking;
        if (there) co_return true;
        if (!told) {
            told = true;
            twLog.info("recording: waiting for the take's last sound");
        }
        if (uptime() >= until) break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    twLog.info("recording: a sound source had not sent the take's last sound %{public}s s after Stop",
               QString::number(double(bound) / double(media::kSecond), 'f', 1));
    co_return false;
}

tl::expected<Nanos, RecordingError> RecordingOutput::endTime() {
    acceptsSamples_ = false;
    stopFlushing();
    freezeElapsed();
    if (failure_) return tl::unexpected(*failure_);
    if (endAt_) return *endAt_;
    if (frameCount_.load() >= 1 && sessionStart_) {
        const Nanos d = std::max(frozenElapsed_.load(), settings_.frameInterval);
        const Nanos candidate = *sessionStart_ + d;
        return lastEnd_ && *lastEnd_ >= candidate ? *lastEnd_ : candidate;
    }
    if (streamFailure_) return tl::unexpected(*streamFailure_);
    return tl::unexpected(RecordingError::noFrames());
}

// One try at showing the last frame until the end: it is appended again one
// frame interval before the end unless it already lasts that long.
RecordingOutput::Attempt RecordingOutput::extendOnce(Nanos end) {
    if (failure_) return {false, failure_};
    if (writer_->status() != media::MovieWriter::Status::Writing)
        return {false, RecordingError::writingFailed(writerErrorOr(QStringLiteral("The encoder stopped writing.")))};
    const Nanos t = end - settings_.frameInterval;
    if (!lastVideoTime_ || lastVideoSample_.isNull() || t <= *lastVideoTime_) return {true, {}};
    if (!isReady(Input::video)) return {false, {}};
    CaptureSample again;
    again.image = lastVideoSample_;
    if (!append(Input::video, again, t))
        return {false, RecordingError::writingFailed(writerErrorOr(QStringLiteral("The final movie frame could not be written.")))};
    return {true, {}};
}

QCoro::Task<tl::expected<QString, RecordingError>> RecordingOutput::finish() {
    const std::shared_ptr<RecordingOutput> self = shared_from_this();
    QFuture<tl::expected<Nanos, RecordingError>> endStep = onQueue(queue_, [this] { return endTime(); });
    const tl::expected<Nanos, RecordingError> end = co_await endStep;
    if (!end) co_return tl::unexpected(end.error());

    for (int attempt = 1;; ++attempt) {
        const Nanos at = *end;
        QFuture<Attempt> step = onQueue(queue_, [this, at] { return extendOnce(at); });
        const Attempt tried = co_await step;
        if (tried.error) co_return tl::unexpected(*tried.error);
        if (tried.done) break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (attempt == kFinalFrameAttempts)
            co_return tl::unexpected(RecordingError::writingFailed(QStringLiteral("The encoder did not accept the final frame.")));
    }

    // The encoder finishes after every frame handed to it, then the answer
    // comes back through the queue.
    auto promise = std::make_shared<QPromise<tl::expected<QString, RecordingError>>>();
    QFuture<tl::expected<QString, RecordingError>> done = promise->future();
    promise->start();
    const Nanos endTimeAt = *end;
    queue_.async([this, promise, endTimeAt] {
        const Nanos endAt = endTimeAt - *sessionStart_;
        encoder_.async([this, promise, endAt] {
            const bool ok = writer_->finish(endAt);
            // Recorded in fragments (so that a kill leaves it playable), the
            // finished take is kept as one plain movie; when that copy cannot
            // be made it stays in fragments, which players still play.
            if (ok)
                if (auto plain = TakeMovie::makePlain(settings_.path, false); !plain)
                    twLog.error("recording: the movie stays in fragments: %s", plain.error());
            queue_.async([this, promise, ok] {
                lastVideoSample_ = QImage();
                barRows_ = QImage();
                if (ok)
                    promise->addResult(settings_.path);
                else
                    promise->addResult(tl::unexpected(
                        RecordingError::writingFailed(writerErrorOr(QStringLiteral("The movie could not be finalized.")))));
                promise->finish();
            });
        });
    });
    const tl::expected<QString, RecordingError> result = co_await done;
    co_return result;
}

QCoro::Task<> RecordingOutput::discard() {
    QCoro::Task<> stopping = stopWriting(true);
    co_await stopping;
}

QCoro::Task<> RecordingOutput::abandon() {
    QCoro::Task<> stopping = stopWriting(false);
    co_await stopping;
}

QCoro::Task<> RecordingOutput::stopWriting(bool removeFile) {
    const std::shared_ptr<RecordingOutput> self = shared_from_this();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    queue_.async([this, promise, removeFile] {
        acceptsSamples_ = false;
        stopFlushing();
        lastVideoSample_ = QImage();
        barRows_ = QImage();
        freezeElapsed();
        // After every sample already handed over, so nothing writes again.
        encoder_.async([this, promise, removeFile] {
            writer_->cancel();
            if (removeFile && ::unlink(QFile::encodeName(settings_.path).constData()) != 0 && errno != ENOENT)
                twLog.error("recording cleanup: %s", QString::fromLocal8Bit(strerror(errno)));
            promise->finish();
        });
    });
    co_await done;
}

} // namespace tw
