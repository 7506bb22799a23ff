#include "recording/take_sound.h"

#include "media/audio.h"
#include "platform/capture_stream.h"
#include "recording/recording_output.h"
#include "system/async.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace tw {

namespace {

using media::Nanos;

// Sound that came before the first picture is kept this far back from a
// source's newest: the movie starts with its picture, so older sound never
// reaches it, and an area chosen slowly would otherwise pile it up.
constexpr Nanos kHeldBack = media::kSecond;
// How often a wait looks again.
constexpr std::chrono::milliseconds kLook(5);

} // namespace

std::shared_ptr<TakeSound> TakeSound::open(const RecordingOptions& options) {
    if (!options.capturesSystemAudio && !options.capturesMicrophone) return nullptr;
    std::shared_ptr<TakeSound> sound(new TakeSound);
    sound->options_ = options;
    // Connecting to the sound server blocks for as long as it takes to answer.
    const std::shared_ptr<TakeSound> self = sound;
    sound->opening_ = runOn(Priority::UserInitiated, [self, options] { self->openAll(options); });
    return sound;
}

TakeSound::~TakeSound() { stop(); }

void TakeSound::openAll(const RecordingOptions& options) {
    const auto handlers = [this](int source) {
        audio::SoundCapture::Handlers h;
        h.sound = [this, source](audio::SoundPiece piece) { arrived(source, std::move(piece)); };
        h.failed = [this](const QString& why) { ended(why); };
        return h;
    };
    std::array<Opened, kSources> made;
    // Each source on its own: one that cannot start is named, so that the
    // take can go on with the other.
    const auto openOne = [&](int source, audio::SourceKind kind, const std::optional<QString>& device, SoundSource named,
                             const QString& sentence) {
        auto sound = audio::SoundCapture::start(kind, device, handlers(source));
        if (sound)
            made[size_t(source)].capture = std::move(*sound);
        else
            made[size_t(source)].failure = StreamFailure(named, sentence.arg(sound.error().text), sound.error().text);
    };
    if (options.capturesSystemAudio)
        openOne(kComputer, audio::SourceKind::systemSound, std::nullopt, SoundSource::computer,
                QStringLiteral("The computer's sound cannot be recorded: %1"));
    if (options.capturesMicrophone)
        openOne(kMicrophone, audio::SourceKind::microphone, options.microphoneDeviceID, SoundSource::microphone,
                QStringLiteral("The microphone cannot be recorded: %1"));
    std::array<std::shared_ptr<audio::SoundCapture>, kSources> late;
    {
        std::lock_guard lock(mu_);
        if (stopped_) {
            // Stopped while it opened: what it opened goes at once.
            for (int s = 0; s < kSources; ++s) late[size_t(s)] = std::move(made[size_t(s)].capture);
        } else {
            sources_ = std::move(made);
        }
    }
    for (const auto& capture : late)
        if (capture) capture->stop();
}

bool TakeSound::serves(const RecordingOptions& options) const {
    if (options.capturesSystemAudio && !options_.capturesSystemAudio) return false;
    if (options.capturesMicrophone && (!options_.capturesMicrophone || options.microphoneDeviceID != options_.microphoneDeviceID))
        return false;
    if (!options.capturesSystemAudio && !options.capturesMicrophone) return false;
    std::lock_guard lock(mu_);
    if (stopped_ || output_) return false;
    if (!opening_.isFinished()) return true;
    // A source asked for that could not start is not served: the take
    // starts without it or not at all.
    if (options.capturesSystemAudio && !sources_[kComputer].capture) return false;
    if (options.capturesMicrophone && !sources_[kMicrophone].capture) return false;
    return true;
}

QCoro::Task<tl::expected<void, StreamFailure>> TakeSound::opened(RecordingOptions options) {
    QFuture<void> opening = opening_;
    co_await opening;
    co_return failureFor(options);
}

tl::expected<void, StreamFailure> TakeSound::failureFor(const RecordingOptions& options) const {
    std::lock_guard lock(mu_);
    if (options.capturesSystemAudio && sources_[kComputer].failure) return tl::unexpected(*sources_[kComputer].failure);
    if (options.capturesMicrophone && sources_[kMicrophone].failure) return tl::unexpected(*sources_[kMicrophone].failure);
    if (stopped_) return tl::unexpected(StreamFailure(QStringLiteral("The sound was stopped before the take.")));
    return {};
}

void TakeSound::keepOnly(const RecordingOptions& options) {
    std::array<std::shared_ptr<audio::SoundCapture>, kSources> going;
    {
        std::lock_guard lock(mu_);
        if (!options.capturesSystemAudio) going[kComputer] = std::move(sources_[kComputer].capture);
        if (!options.capturesMicrophone) going[kMicrophone] = std::move(sources_[kMicrophone].capture);
        std::erase_if(held_, [&](const Held& h) { return !sources_[size_t(h.source)].capture; });
    }
    // Not under the lock: a source's thread may be waiting for it.
    for (const auto& capture : going)
        if (capture) capture->stop();
}

void TakeSound::attach(std::shared_ptr<RecordingOutput> output) {
    std::optional<QString> endedWhy;
    {
        std::lock_guard lock(mu_);
        output_ = std::move(output);
        endedWhy = endedWhy_;
    }
    if (endedWhy) output_->streamStopped(*endedWhy);
}

void TakeSound::send(RecordingOutput* out, const Held& piece) const {
    const StreamOutputType type = piece.source == kComputer ? StreamOutputType::audio : StreamOutputType::microphone;
    CaptureSample sample;
    sample.time = piece.time;
    sample.duration = piece.end - piece.time;
    sample.sound = piece.sound;
    // The writer outlives every job on its own queue, and the take's
    // stream stops the sound before it lets the writer go.
    out->queue().async([out, type, sample = std::move(sample)] { out->consume(sample, type); });
}

void TakeSound::passOn() {
    if (passing_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mu_);
    if (passedOn_ || !output_) return;
    passedOn_ = true;
    for (const Held& h : held_) send(output_.get(), h);
    held_.clear();
    passing_.store(true, std::memory_order_release);
}

void TakeSound::arrived(int source, audio::SoundPiece piece) {
    heard_[size_t(source)].store(true);
    Held h;
    h.source = source;
    h.time = piece.time;
    h.end = piece.time + piece.sound.duration();
    h.sound = std::move(piece.sound);
    std::lock_guard lock(mu_);
    if (stopped_) return;
    if (passedOn_) {
        send(output_.get(), h);
        return;
    }
    // Each source's own sound is kept back that far: one source's stamps
    // may run ahead of another's (a source that delivers in bursts).
    const Nanos oldest = h.end - kHeldBack;
    held_.push_back(std::move(h));
    std::erase_if(held_, [source, oldest](const Held& k) { return k.source == source && k.end < oldest; });
}

void TakeSound::ended(const QString& why) {
    std::shared_ptr<RecordingOutput> out;
    {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        out = output_;
        if (!out && !endedWhy_) endedWhy_ = why;
    }
    if (out) out->streamStopped(why);
}

QCoro::Task<> TakeSound::flowing(Nanos bound) {
    const Nanos until = monotonicNow() + bound;
    while (monotonicNow() < until) {
        bool all = true;
        {
            std::lock_guard lock(mu_);
            for (int s = 0; s < kSources; ++s)
                if (sources_[size_t(s)].capture && !heard_[size_t(s)].load()) all = false;
        }
        if (all) co_return;
        co_await QCoro::sleepFor(kLook);
    }
}

void TakeSound::stop() {
    std::array<std::shared_ptr<audio::SoundCapture>, kSources> going;
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
        for (int s = 0; s < kSources; ++s) going[size_t(s)] = std::move(sources_[size_t(s)].capture);
        held_.clear();
    }
    // Not under the lock: a source's thread may be waiting for it. No
    // handler runs once a capture has stopped.
    for (const auto& capture : going)
        if (capture) capture->stop();
}

} // namespace tw
