#include "media/audio.h"

#include "media/clock.h"
#include "system/log.h"

#include <pulse/pulseaudio.h>

#include <cstdlib>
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
// Stamping (see PieceStamps): the clock says when a piece was heard at the
// earliest, as a piece is read late but never early; the lowest of what it
// says, forgetting at kForget of the sound's length, is how far the count
// is off. A count kDrift off is moved in steps, a step back earned by
// kStepEvery of sound, so that it follows a sound card's clock (a fraction
// of a percent off) while pieces that overlap by a step still join up in
// the movie. A count kBurst ahead of the clock is a source that delivered
// in a burst, and is left alone; one kPause behind it, a source that paused
// without the server saying so (as long as a take's mix waits for one).
constexpr Nanos kBurst = 150'000'000;
constexpr Nanos kPause = 3'000'000'000;
constexpr Nanos kDrift = 10'000'000;
constexpr Nanos kDriftStep = 2'000'000;
constexpr Nanos kStepEvery = 128'000'000;
constexpr Nanos kForgetPerSecond = 20'000'000;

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
    bool monitor = false;  // the source is an output's monitor
    PieceStamps stamps;
    bool lost = false;  // the server dropped samples we did not read in time, or the source paused

    Result<void> resolveSource(const std::optional<QString>& device);
    QString openStream();
    void fail(const QString& why);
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
        monitor = true;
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
    pa_stream_set_overflow_callback(
        stream, [](pa_stream*, void* self) { static_cast<Impl*>(self)->lost = true; }, this);
    // A source suspended and resumed sends on after a pause.
    pa_stream_set_suspended_callback(
        stream, [](pa_stream*, void* self) { static_cast<Impl*>(self)->lost = true; }, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // the server's choice for all but the fragment
    attr.fragsize = uint32_t(pa_usec_to_bytes(kFragment, &spec));
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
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

Nanos PieceStamps::next(Nanos measured, Nanos length, bool afterLoss) {
    if (!next_ || afterLoss || measured - *next_ > kPause) {
        next_ = measured + length;
        floor_ = 0;
        credit_ = 0;
        lastLength_ = length;
        return measured;
    }
    Nanos at = *next_;
    // Late readings (a busy machine, a server that sends what it held up)
    // only lift the clock's word above the truth: the lowest word counts,
    // and it forgets slowly, so that a real drift still shows.
    floor_ = std::min(measured - at, floor_ + length * kForgetPerSecond / media::kSecond);
    // A step on leaves a gap the movie joins up; a step back lays the piece
    // over the last one, so it is earned by the sound in between and is
    // shorter than the last piece (stamps only ever grow).
    const Nanos back = std::min(kDriftStep, lastLength_ / 2);
    if (floor_ > kDrift) {
        at += kDriftStep;
        floor_ -= kDriftStep;
    } else if (floor_ < -kDrift && floor_ > -kBurst && back > 0 && credit_ >= back) {
        at -= back;
        floor_ += back;
        credit_ -= back;
    }
    credit_ = std::min(kDriftStep, credit_ + length * kDriftStep / kStepEvery);
    lastLength_ = length;
    next_ = at + length;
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
    // The stream's latency now: what waits for us here, what is on its way,
    // and what the device itself still holds. The server's own running
    // latency figure is interpolated from timing updates that lag by up to
    // a second, which is far too coarse for stamping.
    const pa_timing_info* timing = pa_stream_get_timing_info(s);
    const Nanos underway = timing ? Nanos(timing->transport_usec + (d->monitor ? 0 : timing->source_usec)) * 1000 : 0;
    size_t waiting = pa_stream_readable_size(s);
    const Nanos now = monotonicNow();
    while (waiting > 0 && waiting != size_t(-1)) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
        const qsizetype frames = qsizetype(bytes / kFrameBytes);
        const Nanos length = Nanos(frames) * media::kSecond / kRate;
        // Its first sample was heard before everything that waits behind it.
        Nanos at = now - underway - Nanos(waiting / kFrameBytes) * media::kSecond / kRate;
        waiting -= std::min(waiting, bytes);
        if (!data) {
            // A hole in the server's buffer: the sound goes on after it.
            d->lost = true;
            pa_stream_drop(s);
            continue;
        }
        at = d->stamps.next(at, length, d->lost);
        d->lost = false;
        SoundPiece piece;
        piece.time = at;
        piece.sound.sampleRate = kRate;
        piece.sound.channels = kChannels;
        const auto* f = static_cast<const float*>(data);
        piece.sound.samples = QList<float>(f, f + frames * kChannels);
        pa_stream_drop(s);
        if (!d->stopping && d->handlers.sound) d->handlers.sound(std::move(piece));
    }
}

SoundCapture::SoundCapture(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

SoundCapture::~SoundCapture() { stop(); }

Result<std::unique_ptr<SoundCapture>> SoundCapture::start(SourceKind kind, const std::optional<QString>& device,
                                                          Handlers handlers, int timeoutMs) {
    auto impl = std::make_unique<Impl>();
    impl->kind = kind;
    impl->handlers = std::move(handlers);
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
        pa_stream_set_overflow_callback(d->stream, nullptr, nullptr);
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
