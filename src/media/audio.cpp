#include "media/audio.h"

#include "media/clock.h"
#include "system/log.h"

#include <pulse/pulseaudio.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tw::audio {

using media::Nanos;

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr size_t kFrameBytes = sizeof(float) * kChannels;
// Pieces arrive about this often; small enough for a tight sync, large
// enough not to wake the sound thread needlessly.
constexpr pa_usec_t kFragment = 20 * PA_USEC_PER_MSEC;

// Placing pieces (see PieceStamps). The count begins at the earliest
// reading of its first moments: once kSettle of sound has moved it back by
// less than kSettleMove, or at the latest after kMostSettle of sound (as
// long as a take waits for its first sound). Then the earliest readings are
// kept for kBuckets buckets of kBucket of sound each. A count more than
// kDeadband off them is stretched towards them until it is within
// kCaughtUp: at a rate of its distance over kFollow, at most kMaxStretch,
// changed by at most kStretchStep a second, so that the pitch never moves
// audibly nor at once. A count kJumpBack late by a reading, or kJumpAhead
// early by every reading of the last buckets, is moved at once; one a
// reading puts kPause early starts afresh there (as long as a take's mix
// waits for one).
constexpr Nanos kSettle = 250'000'000;
constexpr Nanos kSettleMove = 20'000'000;
constexpr Nanos kMostSettle = 3'000'000'000;
constexpr Nanos kBucket = 500'000'000;
constexpr size_t kBuckets = 20;
constexpr Nanos kDeadband = 15'000'000;
constexpr Nanos kCaughtUp = 2'000'000;
constexpr double kFollow = 5.0;
constexpr double kMaxStretch = 0.005;
constexpr double kStretchStep = 0.005;
constexpr Nanos kJumpBack = 100'000'000;
constexpr Nanos kJumpAhead = 250'000'000;
constexpr Nanos kPause = 3'000'000'000;

const QString kNoServer = QStringLiteral("No sound server is running.");

// One connection to the sound server on a thread of its own. Every call
// below but connect() and the destructor runs with the loop locked.
class Server {
public:
    Server() = default;
    ~Server() { close(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Connects within `timeoutMs`; an error sentence when it cannot.
    QString connect(int timeoutMs) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return kNoServer;
        pa_threaded_mainloop_set_name(loop_, "tw.sound");
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tarnwick");
        if (!ctx_) return kNoServer;
        pa_context_set_state_callback(ctx_, &Server::contextState, this);
        // Never start a server of our own: without one the take has no sound.
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return kNoServer;
        if (pa_threaded_mainloop_start(loop_) < 0) return kNoServer;
        started_ = true;
        lock();
        timer_ = pa_context_rttime_new(ctx_, pa_rtclock_now() + pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC,
                                       &Server::timeUp, this);
        const bool ready = wait([this] {
            const pa_context_state_t s = pa_context_get_state(ctx_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        const bool ok = ready && pa_context_get_state(ctx_) == PA_CONTEXT_READY;
        unlock();
        return ok ? QString() : kNoServer;
    }

    void lock() { pa_threaded_mainloop_lock(loop_); }
    void unlock() { pa_threaded_mainloop_unlock(loop_); }
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }
    pa_context* context() const { return ctx_; }

    // Waits (locked) until `done` holds; false when the time ran out first.
    template <typename F> bool wait(F done) {
        while (!done()) {
            if (timedOut_) return false;
            pa_threaded_mainloop_wait(loop_);
        }
        return true;
    }
    // Waits for an operation to finish; false when the time ran out.
    bool waitFor(pa_operation* op) {
        if (!op) return false;
        pa_operation_set_state_callback(op, [](pa_operation*, void* self) { static_cast<Server*>(self)->signal(); }, this);
        const bool ok = wait([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        pa_operation_unref(op);
        return ok;
    }
    // The set-up is over: no more time limit.
    void endTimeLimit() {
        if (timer_) pa_threaded_mainloop_get_api(loop_)->time_free(timer_);
        timer_ = nullptr;
    }
    QString errorText() const { return QString::fromUtf8(pa_strerror(pa_context_errno(ctx_))); }

    // Called from the loop thread when the context ends after start.
    std::function<void(const QString&)> onContextLost;

    void close() {
        if (!loop_) return;
        if (started_) lock();
        endTimeLimit();
        if (ctx_) {
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
            ctx_ = nullptr;
        }
        if (started_) {
            unlock();
            pa_threaded_mainloop_stop(loop_);
        }
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

private:
    static void contextState(pa_context* c, void* self) {
        auto* s = static_cast<Server*>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && s->onContextLost)
            s->onContextLost(QStringLiteral("The sound server went away."));
        s->signal();
    }
    static void timeUp(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* s = static_cast<Server*>(self);
        s->timedOut_ = true;
        s->signal();
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_time_event* timer_ = nullptr;
    bool started_ = false;
    bool timedOut_ = false;
};

struct ServerNames {
    QString defaultSink;
    QString defaultSource;
    bool done = false;
};

struct SourceFacts {
    bool found = false;
    bool isMonitor = false;
    bool done = false;
};

} // namespace

Result<std::vector<Device>> microphones(int timeoutMs) {
    Server server;
    const QString error = server.connect(timeoutMs);
    if (!error.isEmpty()) return fail(Error(Error::Code::unsupported, error));
    struct List {
        Server* server;
        std::vector<Device> devices;
        bool done = false;
    } list{&server, {}, false};
    server.lock();
    pa_operation* op = pa_context_get_source_info_list(
        server.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* ud) {
            auto* l = static_cast<List*>(ud);
            if (eol) {
                l->done = true;
                l->server->signal();
                return;
            }
            if (info->monitor_of_sink != PA_INVALID_INDEX) return;
            l->devices.push_back(Device{QString::fromUtf8(info->name),
                                        QString::fromUtf8(info->description ? info->description : info->name)});
        },
        &list);
    const bool ok = server.waitFor(op) && list.done;
    server.unlock();
    if (!ok) return fail(QStringLiteral("The sound server did not list its devices."));
    return list.devices;
}

struct SoundCapture::Impl {
    Server server;
    Handlers handlers;
    SourceKind kind = SourceKind::systemSound;
    QString source;
    pa_stream* stream = nullptr;
    bool stopping = false;  // under the loop lock
    bool reported = false;
    PieceStamps stamps{kRate};
    SoundStretcher stretcher;
    std::vector<QList<float>> held;  // read while the count's beginning settles
    bool lost = false;  // the server left a hole in the stream, or the source paused

    Result<void> resolveSource(const std::optional<QString>& device);
    QString openStream();
    void fail(const QString& why);
    // Places what is held and hands it on.
    void handOver();
    static void streamState(pa_stream* s, void* self);
    static void readable(pa_stream* s, size_t, void* self);
};

void SoundCapture::Impl::fail(const QString& why) {
    if (stopping || reported) return;
    reported = true;
    twLog.error("sound capture stopped: %{public}s", why);
    if (handlers.failed) handlers.failed(why);
}

Result<void> SoundCapture::Impl::resolveSource(const std::optional<QString>& device) {
    pa_context* c = server.context();
    ServerNames names;
    pa_operation* op = pa_context_get_server_info(
        c,
        [](pa_context*, const pa_server_info* i, void* ud) {
            auto* n = static_cast<ServerNames*>(ud);
            if (i) {
                n->defaultSink = QString::fromUtf8(i->default_sink_name ? i->default_sink_name : "");
                n->defaultSource = QString::fromUtf8(i->default_source_name ? i->default_source_name : "");
            }
            n->done = true;
        },
        &names);
    if (!server.waitFor(op) || !names.done)
        return tw::fail(Error(Error::Code::timedOut, QStringLiteral("The sound server did not answer.")));

    struct Lookup {
        QString monitor;
        SourceFacts facts;
    } look;
    if (kind == SourceKind::systemSound) {
        if (names.defaultSink.isEmpty())
            return tw::fail(Error(Error::Code::notFound, QStringLiteral("There is no sound output to record.")));
        const QByteArray sink = names.defaultSink.toUtf8();
        op = pa_context_get_sink_info_by_name(
            c, sink.constData(),
            [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                auto* l = static_cast<Lookup*>(ud);
                if (!eol && i && i->monitor_source_name) l->monitor = QString::fromUtf8(i->monitor_source_name);
                if (eol) l->facts.done = true;
            },
            &look);
        if (!server.waitFor(op) || look.monitor.isEmpty())
            return tw::fail(Error(Error::Code::unsupported, QStringLiteral("The sound output cannot be recorded.")));
        source = look.monitor;
        return {};
    }
    const QString wanted = device && !device->isEmpty() ? *device : names.defaultSource;
    if (wanted.isEmpty()) return tw::fail(Error(Error::Code::notFound, QStringLiteral("No microphone was found.")));
    const QByteArray name = wanted.toUtf8();
    op = pa_context_get_source_info_by_name(
        c, name.constData(),
        [](pa_context*, const pa_source_info* i, int eol, void* ud) {
            auto* l = static_cast<Lookup*>(ud);
            if (!eol && i) {
                l->facts.found = true;
                l->facts.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
            }
            if (eol) l->facts.done = true;
        },
        &look);
    if (!server.waitFor(op) || !look.facts.found)
        return tw::fail(Error(Error::Code::notFound, QStringLiteral("The microphone was not found.")));
    if (look.facts.isMonitor) return tw::fail(Error(Error::Code::notFound, QStringLiteral("No microphone was found.")));
    source = wanted;
    return {};
}

QString SoundCapture::Impl::openStream() {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(kRate), uint8_t(kChannels)};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    const char* title = kind == SourceKind::systemSound ? "Tarnwick computer sound" : "Tarnwick microphone";
    stream = pa_stream_new(server.context(), title, &spec, &map);
    if (!stream) return server.errorText();
    pa_stream_set_state_callback(stream, &Impl::streamState, this);
    pa_stream_set_read_callback(stream, &Impl::readable, this);
    // A source suspended and resumed sends on after a pause.
    pa_stream_set_suspended_callback(
        stream, [](pa_stream*, void* self) { static_cast<Impl*>(self)->lost = true; }, this);
    // Sound we have not read yet waits at the server, up to its largest
    // queue (seconds of it): a reader held up on a busy machine loses
    // nothing. The fragment is small, so that the sound comes as it is
    // heard and little of it is ever on its way. No timing updates are
    // asked for: the pieces are placed by their count (see PieceStamps),
    // and the server's latency figures, measured by round trips that a busy
    // machine holds up, would only shake it.
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // the server's choice (its largest queue) for all but the fragment
    attr.fragsize = uint32_t(pa_usec_to_bytes(kFragment, &spec));
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    const QByteArray name = source.toUtf8();
    if (pa_stream_connect_record(stream, name.constData(), &attr, flags) < 0) return server.errorText();
    const bool settled = server.wait([this] {
        const pa_stream_state_t s = pa_stream_get_state(stream);
        return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (!settled) return QStringLiteral("The sound server did not start the recording.");
    if (pa_stream_get_state(stream) != PA_STREAM_READY) return server.errorText();
    return {};
}

PieceStamps::PieceStamps(int sampleRate) : rate_(std::max(1, sampleRate)) {}

Nanos PieceStamps::rawAt(qint64 frames) const { return rawAnchor_ + frames * media::kSecond / rate_; }

// Where the count puts the sound, less where it began: what went out less
// what was read, as time (the resampler holds a few frames back, a fraction
// of a millisecond, which this counts as well). Before anything went out,
// all that was read goes out as it is.
Nanos PieceStamps::correction() const {
    const qint64 out = placed_ > 0 ? placed_ : inFrames_;
    return anchor_ - rawAnchor_ + (out - inFrames_) * media::kSecond / rate_;
}

void PieceStamps::restart(Nanos measured) {
    started_ = true;
    rawAnchor_ = anchor_ = measured;
    inFrames_ = placed_ = 0;
    settling_.clear();
    settled_ = false;
    earliest_.clear();
    bucketFrames_ = 0;
    following_ = false;
    stretch_ = 0;
}

bool PieceStamps::startsAfresh(Nanos measured, bool afterLoss) const {
    return !started_ || afterLoss || measured - (rawAt(inFrames_) + correction()) > kPause;
}

bool PieceStamps::settled() const { return started_ && settled_; }

PieceStamps::Step PieceStamps::arrived(Nanos measured, qsizetype frames, bool afterLoss) {
    if (frames <= 0) return {};
    Step step;
    const bool settling = !settled();
    if (startsAfresh(measured, afterLoss)) {
        restart(measured);
        step.restart = true;
    }
    // The reading, less where the count without corrections puts the piece.
    const Nanos early = measured - rawAt(inFrames_);
    if (earliest_.empty() || bucketFrames_ >= kBucket * rate_ / media::kSecond) {
        earliest_.push_back(early);
        if (earliest_.size() > kBuckets) earliest_.erase(earliest_.begin());
        bucketFrames_ = 0;
    } else {
        earliest_.back() = std::min(earliest_.back(), early);
    }
    bucketFrames_ += frames;
    const Nanos lowest = *std::min_element(earliest_.begin(), earliest_.end());
    if (settling || step.restart) {
        // Nothing is placed yet: the count simply begins at the earliest
        // reading (the first reading's is 0), and is settled once the last
        // kSettle of sound moved it back by little.
        anchor_ = rawAnchor_ + lowest;
        inFrames_ += frames;
        settling_.emplace_back(inFrames_, lowest);
        const qint64 span = kSettle * rate_ / media::kSecond;
        while (settling_.size() > 1 && settling_[1].first <= inFrames_ - span) settling_.pop_front();
        const auto& [then, lowestThen] = settling_.front();
        settled_ = inFrames_ >= kMostSettle * rate_ / media::kSecond ||
                   (then <= inFrames_ - span && lowestThen - lowest < kSettleMove);
        if (settled_) settling_.clear();
        return step;
    }
    // How far the count puts the sound earlier than the clock allows.
    const Nanos off = lowest - correction();
    const bool windowFull = earliest_.size() == kBuckets;
    if (off < -kJumpBack || (off > kJumpAhead && windowFull)) {
        anchor_ += off;
        following_ = false;
        stretch_ = 0;
    } else {
        if (!following_ && std::abs(off) > kDeadband) following_ = true;
        if (following_ && std::abs(off) < kCaughtUp) following_ = false;
        const double want =
            following_ ? std::clamp(double(off) / double(media::kSecond) / kFollow, -kMaxStretch, kMaxStretch) : 0.0;
        const double most = kStretchStep * double(frames) / double(rate_);
        stretch_ = std::clamp(want, stretch_ - most, stretch_ + most);
    }
    step.stretch = stretch_;
    inFrames_ += frames;
    return step;
}

Nanos PieceStamps::place(qsizetype frames) {
    const Nanos at = anchor_ + placed_ * media::kSecond / rate_;
    placed_ += std::max<qsizetype>(0, frames);
    return at;
}

void SoundCapture::Impl::streamState(pa_stream* s, void* self) {
    auto* d = static_cast<Impl*>(self);
    const pa_stream_state_t state = pa_stream_get_state(s);
    // The server kills a stream whose device goes away.
    const bool removed = state == PA_STREAM_TERMINATED ||
                         (state == PA_STREAM_FAILED && pa_context_errno(d->server.context()) == PA_ERR_KILLED);
    if (removed) d->fail(QStringLiteral("The sound device was removed."));
    else if (state == PA_STREAM_FAILED) d->fail(QStringLiteral("The sound recording failed: %1").arg(d->server.errorText()));
    d->server.signal();
}

void SoundCapture::Impl::readable(pa_stream* s, size_t, void* self) {
    auto* d = static_cast<Impl*>(self);
    // Everything that waits here was heard by now, the last of it just now
    // at the earliest: so the clock puts each piece's first sample before
    // all that waits from it on.
    size_t waiting = pa_stream_readable_size(s);
    const Nanos now = monotonicNow();
    while (waiting > 0 && waiting != size_t(-1)) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
        const Nanos measured = now - Nanos(waiting / kFrameBytes) * media::kSecond / kRate;
        waiting -= std::min(waiting, bytes);
        if (!data) {
            // A hole in the server's buffer: the sound goes on after it.
            d->lost = true;
            pa_stream_drop(s);
            continue;
        }
        const int frames = int(bytes / kFrameBytes);
        // What is held goes out by the count it began with.
        if (d->stamps.startsAfresh(measured, d->lost)) d->handOver();
        const PieceStamps::Step step = d->stamps.arrived(measured, frames, d->lost);
        d->lost = false;
        if (step.restart) d->stretcher.reset();
        d->held.push_back(d->stretcher.run(static_cast<const float*>(data), frames, step.stretch));
        pa_stream_drop(s);
        if (d->stamps.settled()) d->handOver();
    }
}

void SoundCapture::Impl::handOver() {
    for (QList<float>& samples : held) {
        if (samples.isEmpty()) continue;
        SoundPiece piece;
        piece.sound.sampleRate = kRate;
        piece.sound.channels = kChannels;
        piece.sound.samples = std::move(samples);
        piece.time = stamps.place(piece.sound.frames());
        if (!stopping && handlers.sound) handlers.sound(std::move(piece));
    }
    held.clear();
}

struct SoundStretcher::Impl {
    SwrContext* swr = nullptr;
    int added = 0;  // the stretch set, as frames added a second
};

SoundStretcher::SoundStretcher() : d(std::make_unique<Impl>()) {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&d->swr, &stereo, AV_SAMPLE_FMT_FLT, kRate, &stereo, AV_SAMPLE_FMT_FLT, kRate, 0, nullptr) < 0)
        return;
    av_opt_set_int(d->swr, "flags", SWR_FLAG_RESAMPLE, 0);
    if (swr_init(d->swr) < 0) swr_free(&d->swr);
}

SoundStretcher::~SoundStretcher() { swr_free(&d->swr); }

bool SoundStretcher::ok() const { return d->swr != nullptr; }

void SoundStretcher::reset() {
    if (!d->swr) return;
    swr_close(d->swr);
    swr_init(d->swr);
    d->added = 0;
}

QList<float> SoundStretcher::run(const float* in, int frames, double stretch) {
    QList<float> out;
    if (!d->swr || frames <= 0) return out;
    // The resampler's own measure of a stretch: frames added over a second
    // of what comes out, set again with every piece so that it never runs out.
    const auto added = int(std::lround(std::clamp(stretch, -0.1, 0.1) * kRate));
    if ((added != 0 || d->added != 0) && swr_set_compensation(d->swr, added, added != 0 ? kRate : 0) >= 0)
        d->added = added;
    const int room = swr_get_out_samples(d->swr, frames) + frames / 8 + 1;
    out.resize(qsizetype(room) * kChannels);
    auto* to = reinterpret_cast<uint8_t*>(out.data());
    const auto* from = reinterpret_cast<const uint8_t*>(in);
    const int got = swr_convert(d->swr, &to, room, &from, frames);
    out.resize(qsizetype(std::max(0, got)) * kChannels);
    return out;
}

SoundCapture::SoundCapture(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

SoundCapture::~SoundCapture() { stop(); }

Result<std::unique_ptr<SoundCapture>> SoundCapture::start(SourceKind kind, const std::optional<QString>& device,
                                                          Handlers handlers, int timeoutMs) {
    auto impl = std::make_unique<Impl>();
    impl->kind = kind;
    impl->handlers = std::move(handlers);
    if (!impl->stretcher.ok()) return fail(QStringLiteral("The sound could not be prepared for the movie."));
    const QString error = impl->server.connect(timeoutMs);
    if (!error.isEmpty()) return fail(Error(Error::Code::unsupported, error));
    Impl* d = impl.get();
    d->server.lock();
    Result<void> ready = d->resolveSource(device);
    if (ready)
        if (const QString why = d->openStream(); !why.isEmpty()) ready = fail(why);
    if (ready) {
        d->server.endTimeLimit();
        d->server.onContextLost = [d](const QString& why) { d->fail(why); };
    } else {
        d->stopping = true;  // nothing is told about a start that failed
    }
    d->server.unlock();
    if (!ready) {
        twLog.error("sound capture: %{public}s", ready.error());
        SoundCapture gone(std::move(impl));  // tears down what was made
        return fail(ready.error());
    }
    return std::unique_ptr<SoundCapture>(new SoundCapture(std::move(impl)));
}

void SoundCapture::stop() {
    if (!d) return;
    if (d->stream) {
        d->server.lock();
        d->stopping = true;
        pa_stream_set_state_callback(d->stream, nullptr, nullptr);
        pa_stream_set_read_callback(d->stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(d->stream, nullptr, nullptr);
        pa_stream_disconnect(d->stream);
        pa_stream_unref(d->stream);
        d->stream = nullptr;
        d->server.onContextLost = nullptr;
        d->server.unlock();
    }
    d->server.close();
}

QString SoundCapture::sourceName() const { return d->source; }

} // namespace tw::audio
