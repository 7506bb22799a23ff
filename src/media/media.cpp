#include "media/media.h"

#include "media/media_scaler.h"
#include "media/media_yuv.h"
#include "system/files.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tw::media {

namespace {

// Video times are kept in 90 kHz ticks: every usual frame rate is a whole
// number of ticks, and the MP4 timescale stays the one players expect.
constexpr AVRational kVideoTimeBase{1, 90000};
// Sound that arrives this many samples (about 21 ms at 48 kHz) away from
// where the track has got to is a real gap or overlap; closer is jitter.
constexpr int64_t kSoundSlack = 1024;
constexpr int kIoBufferSize = 256 * 1024;
// A still screen's picture is encoded again this often while a movie is
// written in fragments, which carries the picture on in the file up to the
// moment: a kill during a still stretch keeps it (without, the file held
// the picture only until the screen first stood still). On a still 1920 x
// 1080 desktop at 30 fps (recorder bench) that cost 0.07-0.085 cores
// against 0.04, and 18 KB a second of file; busy screens never repeat.
constexpr Nanos kStillRepeat = kSecond / 5;

QString avText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return QString::fromLocal8Bit(buf);
}

// The sentence for a file system refusal.
QString fileSentence(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR: return QStringLiteral("The folder for the movie does not exist.");
    case EACCES:
    case EPERM:
    case EROFS: return QStringLiteral("The movie can not be written in that folder.");
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return QStringLiteral("There is not enough disk space for the movie.");
    case EEXIST: return QStringLiteral("A file already exists at the output location.");
    default: return QStringLiteral("The movie file could not be written (%1).").arg(QString::fromLocal8Bit(strerror(err)));
    }
}

int64_t toTicks(Nanos t, AVRational tb) { return av_rescale_q_rnd(t, AVRational{1, 1'000'000'000}, tb, AV_ROUND_NEAR_INF); }
Nanos toNanos(int64_t ticks, AVRational tb) {
    return av_rescale_q_rnd(ticks, tb, AVRational{1, 1'000'000'000}, AV_ROUND_NEAR_INF);
}

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;

// Converts sound from one format to another; a context is made again only
// when the incoming format changes.
struct Resampler {
    SwrPtr swr;
    int inRate = 0;
    int inChannels = 0;
    int inFormat = -1;

    bool prepare(int rate, int channels, AVSampleFormat format, const AVChannelLayout& outLayout, AVSampleFormat outFormat,
                 int outRate) {
        if (swr && rate == inRate && channels == inChannels && format == inFormat) return true;
        AVChannelLayout inLayout;
        av_channel_layout_default(&inLayout, channels);
        SwrContext* s = nullptr;
        int ret = swr_alloc_set_opts2(&s, const_cast<AVChannelLayout*>(&outLayout), outFormat, outRate, &inLayout, format, rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (ret < 0 || swr_init(s) < 0) {
            swr_free(&s);
            swr.reset();
            return false;
        }
        swr.reset(s);
        inRate = rate;
        inChannels = channels;
        inFormat = format;
        return true;
    }
};

// FFmpeg reports warnings on stderr by default; only its errors matter here.
void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// The first `limit` bytes of a file, read through FFmpeg.
struct FileView {
    int fd = -1;
    int64_t limit = 0;
    int64_t pos = 0;
    ~FileView() {
        if (fd >= 0) ::close(fd);
    }
    static int read(void* opaque, uint8_t* buf, int size) {
        auto* v = static_cast<FileView*>(opaque);
        const int64_t want = std::min<int64_t>(size, v->limit - v->pos);
        if (want <= 0) return AVERROR_EOF;
        ssize_t n;
        do n = ::pread(v->fd, buf, size_t(want), off_t(v->pos));
        while (n < 0 && errno == EINTR);
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        v->pos += n;
        return int(n);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* v = static_cast<FileView*>(opaque);
        if (whence & AVSEEK_SIZE) return v->limit;
        int64_t to = offset;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: break;
        case SEEK_CUR: to += v->pos; break;
        case SEEK_END: to += v->limit; break;
        default: return AVERROR(EINVAL);
        }
        if (to < 0) return AVERROR(EINVAL);
        v->pos = to;
        return to;
    }
};

// How much of an MP4 file reads as whole boxes. A kill while the file was
// written in fragments may tear its last box: a torn sample box still
// holds whole samples before the tear, but a torn fragment index makes the
// whole file unreadable, so the file is read only up to it.
struct BoxExtent {
    int64_t readable = 0;     // bytes to read
    bool torn = false;        // the file ends inside a box
    bool tornSamples = false; // that box holds samples (read up to the end; the last may be torn)
};

BoxExtent boxExtent(int fd) {
    BoxExtent e;
    struct stat st;
    if (::fstat(fd, &st) != 0) return e;
    const int64_t size = st.st_size;
    int64_t at = 0;
    while (at < size) {
        uint8_t head[16];
        const ssize_t n = ::pread(fd, head, sizeof head, off_t(at));
        if (n < 8) {
            e.torn = true;
            break;
        }
        uint64_t length = (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) | (uint64_t(head[2]) << 8) | head[3];
        int headSize = 8;
        if (length == 1) {
            if (n < 16) {
                e.torn = true;
                break;
            }
            length = 0;
            for (int i = 8; i < 16; ++i) length = (length << 8) | head[i];
            headSize = 16;
        } else if (length == 0) {
            length = uint64_t(size - at);  // to the end of the file
        }
        if (length < uint64_t(headSize)) {
            e.torn = true;
            break;
        }
        if (length > uint64_t(size - at)) {
            e.torn = true;
            if (std::memcmp(head + 4, "mdat", 4) == 0) {
                e.tornSamples = true;
                at = size;
            }
            break;
        }
        at += int64_t(length);
    }
    e.readable = at;
    return e;
}

} // namespace

// ---------------------------------------------------------------- writer

struct MovieWriter::Impl {
    enum class Kind { Video, Sound, Copy };
    // One source of a mixed sound track: its sound in the track's format,
    // waiting to be summed with the others' up to where they all are.
    struct MixSource {
        Resampler resampler;
        // A plane a channel; the samples from `head` on wait, ending just
        // before `end`. What is summed is passed over by moving `head`, and
        // the planes are compacted now and then, not at every piece.
        std::vector<std::vector<float>> pending;
        size_t head = 0;
        int64_t end = 0;  // the track's sample where this source's next sound goes
        bool started = false;
        bool placeNextExactly = false;  // silence was put in: the next sound goes by its own time

        int64_t size() const { return pending.empty() ? 0 : int64_t(pending[0].size() - head); }
        int64_t from() const { return end - size(); }
        // The waiting samples of a channel, from the track's sample from().
        const float* plane(size_t c) const { return pending[c].data() + head; }
        // Forgets what lies before the track's sample `at` (already mixed).
        void dropBefore(int64_t at) {
            const int64_t gone = std::min(size(), at - from());
            if (gone <= 0) return;
            head += size_t(gone);
            if (head < 8192 || head * 2 < pending[0].size()) return;
            for (auto& p : pending) p.erase(p.begin(), p.begin() + ptrdiff_t(head));
            head = 0;
        }
        void append(const std::vector<std::vector<float>>& planes, int64_t n) {
            if (n <= 0) return;
            for (size_t c = 0; c < pending.size(); ++c) pending[c].insert(pending[c].end(), planes[c].begin(), planes[c].begin() + n);
            end += n;
        }
        void appendSilence(int64_t n) {
            for (auto& plane : pending) plane.insert(plane.end(), size_t(n), 0.0f);
            end += n;
        }
    };
    struct Track {
        Kind kind = Kind::Video;
        AVStream* stream = nullptr;
        CodecPtr enc;
        FramePtr frame;
        // video: the converter's context and the converted pictures'
        // buffers, kept for the whole movie (see VideoEncoding)
        SwsContext* sws = nullptr;
        QSize swsFrom;
        std::mutex spareMu;
        std::vector<FramePtr> spare;
        size_t keep = 0;
        PacketPtr held;  // the last packet, written once its duration is known
        // movies in fragments: the last picture sent, encoded again while
        // the screen stays still, and where the still picture written
        // without waiting for the next one ends (INT64_MIN: none)
        FramePtr last;
        int64_t stillEnd = INT64_MIN;
        int64_t lastPts = INT64_MIN;
        bool keyNext = false;  // the next picture starts afresh with a keyframe
        int64_t frameTicks = 0;
        bool wroteAny = false;  // a packet of the track is in the file
        int64_t packets = 0;    // packets of the track written
        // sound
        Resampler resampler;
        FifoPtr fifo;
        int64_t queued = 0;   // samples put on the track so far, silence included
        int64_t encoded = 0;  // samples handed to the encoder
        bool placeNextExactly = false;  // silence was put in: the next sound goes by its own time
        // a mixed sound track's sources (none for a track of one sound)
        std::vector<MixSource> sources;
        // copy
        AVRational sourceTimeBase{1, 1};
    };

    QString path;
    int fd = -1;
    int lastErrno = 0;
    Nanos fragmentEvery = 0;  // 0: the movie is written whole at its end
    Nanos firstFragmentWait = 0;  // how far the movie may get before its first fragment goes out regardless
    bool headerOut = false;   // the first fragment, and the header with it, is in the file
    AVFormatContext* oc = nullptr;
    AVIOContext* io = nullptr;
    std::vector<std::unique_ptr<Track>> tracks;
    PacketPtr packet{av_packet_alloc()};
    std::atomic<Status> status{Status::Unknown};
    mutable std::mutex errorMu;
    Error err;

    ~Impl() { release(); }

    void release() {
        for (auto& t : tracks) {
            if (t->sws) sws_freeContext(t->sws);
            t->sws = nullptr;
        }
        tracks.clear();
        if (oc) avformat_free_context(oc);
        oc = nullptr;
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // The first failure is the one reported.
    bool fail(Error e) {
        std::lock_guard lock(errorMu);
        if (status != Status::Failed) err = std::move(e);
        status = Status::Failed;
        return false;
    }
    // An FFmpeg failure: the file system's refusal when there was one.
    bool failAv(int ret, const char* what) {
        if (lastErrno) return fail(Error::fromErrno(lastErrno, fileSentence(lastErrno)));
        return fail(Error(QStringLiteral("The movie encoder failed (%1: %2).").arg(QLatin1String(what), avText(ret))));
    }
    // Refusals before writing starts report, but do not end the writer.
    int refuse(const QString& text) {
        std::lock_guard lock(errorMu);
        err = Error(text);
        return -1;
    }

    // A picture buffer in a video encoder's format.
    static FramePtr newPicture(const AVCodecContext* c) {
        FramePtr f(av_frame_alloc());
        if (!f) return nullptr;
        f->format = c->pix_fmt;
        f->width = c->width;
        f->height = c->height;
        if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
        return f;
    }

    // A track with an encoder context for the codec, not yet opened.
    static std::unique_ptr<Track> newTrack(Kind kind, const AVCodec* codec) {
        auto t = std::make_unique<Track>();
        t->kind = kind;
        t->enc.reset(avcodec_alloc_context3(codec));
        return t->enc ? std::move(t) : nullptr;
    }
    // Opens the track's encoder and gives it a stream in the file; what
    // refused, or nothing.
    std::optional<QString> open(Track& t, AVDictionary** options, const char* name) {
        AVCodecContext* c = t.enc.get();
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int ret = avcodec_open2(c, c->codec, options);
        if (ret < 0) return QStringLiteral("The %1 encoder could not start (%2).").arg(QLatin1String(name), avText(ret));
        t.stream = avformat_new_stream(oc, nullptr);
        if (!t.stream || avcodec_parameters_from_context(t.stream->codecpar, c) < 0)
            return QStringLiteral("The movie encoder ran out of memory.");
        t.stream->time_base = c->time_base;
        return std::nullopt;
    }

    static int writeBytes(void* opaque, uint8_t* buf, int size) {
        auto* self = static_cast<Impl*>(opaque);
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(self->fd, buf + done, size_t(size - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                self->lastErrno = errno;
                return AVERROR(errno);
            }
            done += int(n);
        }
        return size;
    }
    static int64_t seekBytes(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<Impl*>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat st;
            return ::fstat(self->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
        }
        const off_t r = ::lseek(self->fd, off_t(offset), whence & ~AVSEEK_FORCE);
        return r < 0 ? AVERROR(errno) : int64_t(r);
    }

    bool writeOut(Track& t, AVPacket* p, AVRational from) {
        av_packet_rescale_ts(p, from, t.stream->time_base);
        p->stream_index = t.stream->index;
        // Fragments keep each track's samples apart and go out whole, so
        // nothing is held back to interleave: a track that falls quiet
        // never keeps the others' fragments from the file.
        const int ret = fragmentEvery > 0 ? av_write_frame(oc, p)
                                          : av_interleaved_write_frame(oc, p);  // takes the packet's data
        av_packet_unref(p);
        if (ret < 0) return failAv(ret, "write");
        if (io->error < 0) return failAv(io->error, "write");
        t.wroteAny = true;
        ++t.packets;
        return true;
    }

    // Video packets come out in presentation order (no B-frames), so each
    // one's duration is the distance to the next; the last waits in `held`.
    bool drainVideo(Track& t) {
        while (true) {
            const int ret = avcodec_receive_packet(t.enc.get(), packet.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
            if (ret < 0) return failAv(ret, "encode");
            if (packet->pts < 0) {
                av_packet_unref(packet.get());  // a warm-up picture's: never in the file
                continue;
            }
            if (t.held) {
                t.held->duration = std::max<int64_t>(1, packet->pts - t.held->pts);
                if (!writeOut(t, t.held.get(), t.enc->time_base)) return false;
            } else {
                t.held.reset(av_packet_alloc());
            }
            av_packet_move_ref(t.held.get(), packet.get());
        }
    }

    bool drainSound(Track& t) {
        while (true) {
            const int ret = avcodec_receive_packet(t.enc.get(), packet.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
            if (ret < 0) return failAv(ret, "encode");
            if (!writeOut(t, packet.get(), t.enc->time_base)) return false;
        }
    }

    // Encodes whole encoder frames from the track's queue; with `last`, also
    // the shorter rest.
    bool encodeQueued(Track& t, bool last) {
        const int size = t.enc->frame_size > 0 ? t.enc->frame_size : 1024;
        while (av_audio_fifo_size(t.fifo.get()) >= size || (last && av_audio_fifo_size(t.fifo.get()) > 0)) {
            const int n = std::min(size, av_audio_fifo_size(t.fifo.get()));
            if (av_frame_make_writable(t.frame.get()) < 0) return fail(Error(QStringLiteral("The movie encoder ran out of memory.")));
            t.frame->nb_samples = n;
            if (av_audio_fifo_read(t.fifo.get(), reinterpret_cast<void**>(t.frame->data), n) < n)
                return fail(Error(QStringLiteral("The movie encoder lost sound.")));
            t.frame->pts = t.encoded;
            t.encoded += n;
            const int ret = avcodec_send_frame(t.enc.get(), t.frame.get());
            t.frame->nb_samples = size;
            if (ret < 0) return failAv(ret, "encode");
            if (!drainSound(t)) return false;
        }
        return true;
    }

    // How far the movie has got: its latest picture, the end of the sound
    // queued, or a still picture's end the caller knows.
    Nanos reached(std::optional<Nanos> stillUntil) const {
        Nanos at = stillUntil.value_or(0);
        for (const auto& track : tracks) {
            const Track& t = *track;
            if (t.kind == Kind::Video && t.lastPts != INT64_MIN) at = std::max(at, toNanos(t.lastPts, t.enc->time_base));
            if (t.kind == Kind::Sound) at = std::max(at, toNanos(t.queued, t.enc->time_base));
            // A mixed track's sources have got as far as they have sent,
            // though the sum waits for the slower.
            for (const MixSource& s : t.sources) at = std::max(at, toNanos(s.end, t.enc->time_base));
        }
        return at;
    }

    // A sound track that has given no packet yet starts with silence until
    // its encoder gives two: its first packet carries the encoder's delay
    // before the start, which the header places the track by, and the
    // second the track's first sound.
    bool startWithSilence(Track& t) {
        const int size = t.enc->frame_size > 0 ? t.enc->frame_size : 1024;
        // What the sources of a mixed track have all sent goes first; a
        // source still to come is not passed over for more than the
        // encoder needs, as what it then sends for that stretch is lost.
        if (!t.sources.empty() && !mixSources(t, false)) return false;
        for (int i = 0; i < 8 && t.packets < 2; ++i) {
            if (!(t.sources.empty() ? queueSilence(t, size) : mixUntil(t, t.queued + size))) return false;
            // Sound already on its way must not follow on after the
            // silence as if it were next: that would put it late.
            t.placeNextExactly = true;
            for (MixSource& s : t.sources) {
                if (s.end < t.queued) s.placeNextExactly = true;
                s.dropBefore(t.queued);
            }
        }
        return true;
    }

    bool queueSilence(Track& t, int64_t samples) {
        const int channels = t.enc->ch_layout.nb_channels;
        std::vector<float> zeros(size_t(std::min<int64_t>(samples, 4096)), 0.0f);
        std::vector<void*> planes(static_cast<size_t>(channels), zeros.data());
        while (samples > 0) {
            const int n = int(std::min<int64_t>(samples, int64_t(zeros.size())));
            if (av_audio_fifo_write(t.fifo.get(), planes.data(), n) < n)
                return fail(Error(QStringLiteral("The movie encoder ran out of memory.")));
            t.queued += n;
            samples -= n;
            if (!encodeQueued(t, false)) return false;
        }
        return true;
    }

    // Runs interleaved input (or, with no input, the resampler's rest)
    // through a resampler into planes of the track's format; how many
    // samples came out, or -1 after a failure.
    int convert(Track& t, Resampler& resampler, const float* in, int frames, std::vector<std::vector<float>>& planes) {
        SwrContext* swr = resampler.swr.get();
        const int cap = swr ? swr_get_out_samples(swr, frames) : 0;
        if (cap <= 0) return 0;
        const int channels = t.enc->ch_layout.nb_channels;
        planes.resize(size_t(channels));
        std::vector<uint8_t*> out(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            planes[size_t(c)].resize(size_t(cap));
            out[size_t(c)] = reinterpret_cast<uint8_t*>(planes[size_t(c)].data());
        }
        const uint8_t* inPlane = reinterpret_cast<const uint8_t*>(in);
        const int got = swr_convert(swr, out.data(), cap, in ? &inPlane : nullptr, in ? frames : 0);
        if (got < 0) {
            failAv(got, "resample");
            return -1;
        }
        return got;
    }

    bool queuePlanes(Track& t, const std::vector<std::vector<float>>& planes, int n) {
        std::vector<const float*> data(planes.size());
        for (size_t c = 0; c < planes.size(); ++c) data[c] = planes[c].data();
        if (n > 0 && av_audio_fifo_write(t.fifo.get(), reinterpret_cast<void**>(const_cast<float**>(data.data())), n) < n)
            return fail(Error(QStringLiteral("The movie encoder ran out of memory.")));
        t.queued += n;
        return encodeQueued(t, false);
    }

    bool queueConverted(Track& t, const float* in, int frames) {
        std::vector<std::vector<float>> planes;
        const int got = convert(t, t.resampler, in, frames, planes);
        return got >= 0 && queuePlanes(t, planes, got);
    }

    // A mixed track's source's sound at the track's sample `at`, placed as
    // writeSound places a track's own.
    bool mixIn(Track& t, MixSource& s, const Sound& sound, int64_t at) {
        const float* in = sound.samples.constData();
        int frames = int(sound.frames());
        if (!s.started) {
            s.started = true;
            s.end = at;
        }
        const int64_t slack = s.placeNextExactly ? 0 : kSoundSlack;
        if (at > s.end + slack) {
            // Silence before sound already mixed past is never summed.
            s.dropBefore(t.queued);
            if (s.size() == 0) s.end = std::max(s.end, std::min(at, t.queued));
            s.appendSilence(at - s.end);
        } else if (at < s.end - slack) {
            const int64_t skip = av_rescale(s.end - at, sound.sampleRate, t.enc->sample_rate);
            if (skip >= frames) return true;
            in += skip * sound.channels;
            frames -= int(skip);
        }
        s.placeNextExactly = false;
        std::vector<std::vector<float>> planes;
        const int got = convert(t, s.resampler, in, frames, planes);
        if (got < 0) return false;
        s.append(planes, got);
        s.dropBefore(t.queued);  // sound that came too late for its stretch
        return mixSources(t, false);
    }

    // Sums the sources of a mixed track onto its queue as far as all of them
    // have sent; with `all`, as far as any has. A source behind the one
    // ahead is waited for, whether it is late or sends in bursts, but never
    // more than kMixWait: past that its stretch is silence (a source that
    // sends nothing, as some do while the output is quiet).
    bool mixSources(Track& t, bool all) {
        int64_t lead = t.queued;
        for (const MixSource& s : t.sources) lead = std::max(lead, s.end);
        int64_t until = lead;
        if (!all) {
            const int64_t wait = toTicks(kMixWait, t.enc->time_base);
            for (const MixSource& s : t.sources) until = std::min(until, std::max(s.end, lead - wait));
        }
        return mixUntil(t, until);
    }

    // Sums the sources onto the queue up to the track's sample `until`; a
    // source that has sent nothing for a stretch adds silence there.
    bool mixUntil(Track& t, int64_t until) {
        const size_t channels = size_t(t.enc->ch_layout.nb_channels);
        std::vector<std::vector<float>> sum(channels);
        while (t.queued < until) {
            const int64_t n = std::min<int64_t>(until - t.queued, 4096);
            for (auto& plane : sum) plane.assign(size_t(n), 0.0f);
            for (const MixSource& s : t.sources) {
                const int64_t first = std::max(t.queued, s.from()), last = std::min(t.queued + n, s.end);
                for (size_t c = 0; c < channels && first < last; ++c) {
                    const float* from = s.plane(c) + (first - s.from());
                    float* to = sum[c].data() + (first - t.queued);
                    for (int64_t k = 0; k < last - first; ++k) to[k] += from[k];
                }
            }
            for (auto& plane : sum)
                for (float& v : plane) v = std::clamp(v, -1.0f, 1.0f);
            if (!queuePlanes(t, sum, int(n))) return false;
            for (MixSource& s : t.sources) s.dropBefore(t.queued);
        }
        return true;
    }
};

MovieWriter::MovieWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
MovieWriter::~MovieWriter() = default;

Result<std::unique_ptr<MovieWriter>> MovieWriter::create(const QString& path) {
    quietLibraries();
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    // Exclusive and without following a link: the name is ours alone.
    impl->fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (impl->fd < 0) {
        const int e = errno;
        return tl::unexpected(Error::fromErrno(e, fileSentence(e)));
    }
    // Written under a temporary's name (a trim), the file is known for one
    // still being written while this writer lives.
    files::holdAsWriter(impl->fd);
    auto undo = [&](const QString& text) {
        ::unlink(QFile::encodeName(path).constData());
        return tl::unexpected(Error(text));
    };
    // The container is chosen by name, never guessed from the file name.
    if (avformat_alloc_output_context2(&impl->oc, nullptr, "mp4", nullptr) < 0 || !impl->oc)
        return undo(QStringLiteral("The movie format is not available."));
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    impl->io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, impl.get(), nullptr, &Impl::writeBytes, &Impl::seekBytes)
                      : nullptr;
    if (!impl->io) {
        av_free(buffer);
        return undo(QStringLiteral("The movie encoder ran out of memory."));
    }
    impl->oc->pb = impl->io;
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(impl)));
}

int MovieWriter::addVideo(const VideoEncoding& e) {
    if (d->status != Status::Unknown) return d->refuse(QStringLiteral("Tracks are added before writing starts."));
    if (e.width < 2 || e.height < 2 || e.width % 2 || e.height % 2 || e.framesPerSecond < 1)
        return d->refuse(QStringLiteral("The movie size must be even and at least 2 by 2 pixels."));
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return d->refuse(QStringLiteral("The H.264 encoder is not available."));
    std::unique_ptr<Impl::Track> made = Impl::newTrack(Impl::Kind::Video, codec);
    if (!made) return d->refuse(QStringLiteral("The movie encoder ran out of memory."));
    Impl::Track& t = *made;
    AVCodecContext* c = t.enc.get();
    c->width = e.width;
    c->height = e.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = kVideoTimeBase;
    c->framerate = AVRational{e.framesPerSecond, 1};
    c->gop_size = std::max(1, std::min(e.framesPerSecond, 1000) * 2);
    c->max_b_frames = 0;
    // The frames are converted with these coefficients (see writeVideo), and
    // say so, so that players read the colours back as they were.
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    AVDictionary* opts = nullptr;
    // Screen content: constant quality keeps text sharp (CRF 23 measured at
    // 39.6 dB on the desktop fixture, small text crisp) and spends next to
    // nothing on a still screen; zero latency means no look-ahead, no
    // B-frames and one packet out for each frame in. On the scrolling 4K
    // desktop fixture cut to 1920 x 1080, "superfast" measured 12-14 ms of
    // CPU a frame with the conversion, "veryfast" 14-19 ms at much the same
    // size and "ultrafast" 10-12 ms at half as large again.
    av_dict_set(&opts, "preset", "superfast", 0);
    av_dict_set(&opts, "tune", "zerolatency", 0);
    // A keyframe asked for is an IDR picture, which refers to nothing
    // before it (see warmUp).
    av_dict_set(&opts, "forced-idr", "1", 0);
    av_dict_set(&opts, "crf", "23", 0);
    // The 4x4 transform alone suits screens: text edges ring less than
    // with the 8x8 one, and the encoder weighs one transform less. On a
    // full-screen terminal scrolling at 60 fps, 7% less CPU a frame (median
    // of twelve alternated pairs), files 2% smaller at 0.08 dB more; on the
    // desktop fixture the same size at 0.1 dB more.
    av_dict_set(&opts, "8x8dct", "0", 0);
    // A take's frames come as the screen changes and must be encoded as
    // fast: the simpler entropy coder makes the same pictures for 11% less
    // CPU a frame (same scrolling terminal), in files 12-14% larger.
    if (e.realTime) av_dict_set(&opts, "coder", "cavlc", 0);
    // One encoding thread costs the least CPU (slices cost a little more in
    // all), but a busy screen (a scrolling terminal) saturates it from about
    // 1920 x 1080 at 30 fps on a machine that other work shares (13-37% of
    // the frames lost against 0-5% on two threads), so only light takes
    // (a GIF's 15 fps, 720p at 30) have one; larger or faster takes get
    // more slice threads. x264 cannot add one during a take, so the take's
    // size and rate decide it at the start.
    const double load = double(e.width) * e.height * e.framesPerSecond / (1920.0 * 1080.0 * 60.0);
    c->thread_count = load <= 0.25 ? 1 : std::clamp(int(std::ceil(load * 1.7 - 0.01)), 2, 4);
    const std::optional<QString> refused = d->open(t, &opts, "H.264");
    av_dict_free(&opts);
    if (refused) return d->refuse(*refused);
    t.stream->avg_frame_rate = c->framerate;
    t.frameTicks = av_rescale_q(1, AVRational{1, e.framesPerSecond}, c->time_base);
    // Made and written once now: a fresh buffer costs its page faults (760
    // for a 1080p picture) when a take can least afford them, behind an
    // encoder that has fallen behind.
    t.keep = size_t(std::max(1, e.picturesInFlight));
    for (size_t i = 0; i < t.keep; ++i) {
        FramePtr f = Impl::newPicture(c);
        if (!f) return d->refuse(QStringLiteral("The movie encoder ran out of memory."));
        for (int p = 0; p < 3; ++p)
            std::memset(f->data[p], 0, size_t(f->linesize[p]) * size_t(p ? (c->height + 1) / 2 : c->height));
        t.spare.push_back(std::move(f));
    }
    d->tracks.push_back(std::move(made));
    return int(d->tracks.size()) - 1;
}

int MovieWriter::addSound(const SoundEncoding& e, int sources) {
    if (d->status != Status::Unknown) return d->refuse(QStringLiteral("Tracks are added before writing starts."));
    if (e.sampleRate < 1 || e.channels < 1 || e.bitRate < 1 || sources < 1 || sources > 8)
        return d->refuse(QStringLiteral("The sound format is not valid."));
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return d->refuse(QStringLiteral("The AAC encoder is not available."));
    std::unique_ptr<Impl::Track> made = Impl::newTrack(Impl::Kind::Sound, codec);
    if (!made) return d->refuse(QStringLiteral("The movie encoder ran out of memory."));
    Impl::Track& t = *made;
    AVCodecContext* c = t.enc.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = e.sampleRate;
    av_channel_layout_default(&c->ch_layout, e.channels);
    c->bit_rate = e.bitRate;
    c->time_base = AVRational{1, e.sampleRate};
    if (const std::optional<QString> refused = d->open(t, nullptr, "AAC")) return d->refuse(*refused);
    t.fifo.reset(av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, std::max(c->frame_size, 1024) * 4));
    t.frame.reset(av_frame_alloc());
    t.frame->format = c->sample_fmt;
    t.frame->sample_rate = c->sample_rate;
    t.frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    av_channel_layout_copy(&t.frame->ch_layout, &c->ch_layout);
    if (!t.fifo || av_frame_get_buffer(t.frame.get(), 0) < 0)
        return d->refuse(QStringLiteral("The movie encoder ran out of memory."));
    if (sources > 1) {
        t.sources.resize(size_t(sources));
        for (Impl::MixSource& s : t.sources) s.pending.resize(size_t(e.channels));
    }
    d->tracks.push_back(std::move(made));
    return int(d->tracks.size()) - 1;
}

void MovieWriter::writeInFragments(Nanos every, Nanos firstWaitsAtMost) {
    if (d->status != Status::Unknown) return;
    d->fragmentEvery = std::max<Nanos>(0, every);
    d->firstFragmentWait = std::max<Nanos>(0, firstWaitsAtMost);
}

bool MovieWriter::start() {
    if (d->status != Status::Unknown) return false;
    if (d->tracks.empty()) return d->fail(Error(QStringLiteral("The movie has no tracks.")));
    AVDictionary* opts = nullptr;
    if (d->fragmentEvery > 0) {
        // The header says the samples follow in fragments; each fragment
        // is a box with its own index, and every packet written flushes
        // what is whole to the file at once. The header waits for the first
        // fragment, so it can place the tracks as a whole movie does (the
        // sound's encoder delay before the start, not in it).
        av_dict_set(&opts, "movflags", "empty_moov+delay_moov+default_base_moof", 0);
        av_dict_set_int(&opts, "frag_duration", std::max<int64_t>(1, d->fragmentEvery / 1000), 0);
        d->oc->flush_packets = 1;
    }
    const int ret = avformat_write_header(d->oc, &opts);
    av_dict_free(&opts);
    if (ret < 0) return d->failAv(ret, "header");
    if (d->fragmentEvery > 0)
        for (auto& track : d->tracks) {
            // One picture more in use: the last, kept for a still screen.
            Impl::Track& t = *track;
            if (t.kind != Impl::Kind::Video) continue;
            FramePtr f = Impl::newPicture(t.enc.get());
            if (!f) return d->fail(Error(QStringLiteral("The movie encoder ran out of memory.")));
            for (int p = 0; p < 3; ++p)
                std::memset(f->data[p], 0, size_t(f->linesize[p]) * size_t(p ? (t.enc->height + 1) / 2 : t.enc->height));
            std::lock_guard lock(t.spareMu);
            t.spare.push_back(std::move(f));
            ++t.keep;
        }
    d->status = Status::Writing;
    return true;
}

struct VideoPicture::Data {
    FramePtr frame;
    int track = -1;
};

VideoPicture::VideoPicture() = default;
VideoPicture::VideoPicture(std::unique_ptr<Data> data) : d(std::move(data)) {}
VideoPicture::VideoPicture(VideoPicture&&) noexcept = default;
VideoPicture& VideoPicture::operator=(VideoPicture&&) noexcept = default;
VideoPicture::~VideoPicture() = default;

VideoPicture MovieWriter::convert(int track, const QImage& picture) {
    if (track < 0 || track >= int(d->tracks.size()) || picture.isNull()) return {};
    Impl::Track& t = *d->tracks[size_t(track)];
    if (t.kind != Impl::Kind::Video) return {};
    QImage src = picture;
    if (src.format() != QImage::Format_RGB32 && src.format() != QImage::Format_ARGB32 &&
        src.format() != QImage::Format_ARGB32_Premultiplied)
        src = src.convertToFormat(QImage::Format_RGB32);
    const AVCodecContext* c = t.enc.get();
    // A picture of the movie's own size (every screen take's) is converted
    // in one pass of our own; another size goes through the scaler.
    const bool direct = src.width() == c->width && src.height() == c->height;
    if (!direct) {
        // Screen pictures are opaque; their fourth byte is not looked at. Area
        // averaging makes each chroma sample the mean of its 2 x 2 pixels. The
        // chroma is read at full width and then halved by the scaler's SIMD
        // filter: without SWS_FULL_CHR_H_INP the scaler reads it through its
        // plain-C half-width path, which made the conversion take 7.0 ms of a
        // 1080p frame against 3.8 ms this way.
        t.sws = sws_getCachedContext(t.sws, src.width(), src.height(), AV_PIX_FMT_BGR0, c->width, c->height,
                                     AV_PIX_FMT_YUV420P, SWS_AREA | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
        if (!t.sws) return {};
        if (t.swsFrom != src.size()) {
            // Full-range RGB to BT.709 limited range, as the track is tagged.
            sws_setColorspaceDetails(t.sws, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709),
                                     0, 0, 1 << 16, 1 << 16);
            t.swsFrom = src.size();
        }
    }
    auto data = std::make_unique<VideoPicture::Data>();
    data->track = track;
    {
        std::lock_guard lock(t.spareMu);
        if (!t.spare.empty()) {
            data->frame = std::move(t.spare.back());
            t.spare.pop_back();
        }
    }
    if (!data->frame) {
        data->frame = Impl::newPicture(c);
        if (!data->frame) return {};
    }
    AVFrame* f = data->frame.get();
    if (av_frame_make_writable(f) < 0) return {};
    f->color_primaries = c->color_primaries;
    f->color_trc = c->color_trc;
    f->colorspace = c->colorspace;
    f->color_range = c->color_range;
    if (direct) {
        // The same colours as the scaler's (BT.709 limited range, chroma the
        // mean of each 2 x 2 block), at a third of its time.
        bgrxToI420(src.constBits(), int(src.bytesPerLine()), src.width(), src.height(),
                   PlanesOut{f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2]});
    } else {
        // The scaler reads four planes' pointers and strides, used or not.
        const uint8_t* srcData[4] = {src.constBits(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {int(src.bytesPerLine()), 0, 0, 0};
        sws_scale(t.sws, srcData, srcStride, 0, src.height(), f->data, f->linesize);
    }
    return VideoPicture(std::move(data));
}

bool MovieWriter::writeVideo(int track, VideoPicture picture, Nanos time) {
    if (d->status != Status::Writing || track < 0 || track >= int(d->tracks.size())) return false;
    Impl::Track& t = *d->tracks[size_t(track)];
    if (t.kind != Impl::Kind::Video) return false;
    if (picture.isNull() || picture.d->track != track)
        return d->fail(Error(QStringLiteral("The movie encoder could not convert a picture.")));
    AVCodecContext* c = t.enc.get();
    // A video track starts with the movie: its first picture shows from 0
    // (there is no earlier one), so no track opens with an empty edit, which
    // players treat differently and this muxer sizes the last sample wrongly.
    int64_t pts = t.lastPts == INT64_MIN ? 0 : toTicks(time, c->time_base);
    if (pts <= t.lastPts) pts = t.lastPts + 1;
    t.lastPts = pts;
    AVFrame* f = picture.d->frame.get();
    f->pts = pts;
    f->pict_type = t.keyNext ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    t.keyNext = false;
    const int ret = avcodec_send_frame(c, f);
    if (ret < 0) return d->failAv(ret, "encode");
    const bool ok = d->drainVideo(t);
    // The encoder has copied the picture: its buffer serves the next one.
    // In fragments the picture is kept, for a still screen to repeat, and
    // the one it replaces serves instead.
    FramePtr done = std::move(picture.d->frame);
    if (d->fragmentEvery > 0) std::swap(done, t.last);
    std::lock_guard lock(t.spareMu);
    if (done && t.spare.size() < t.keep) t.spare.push_back(std::move(done));
    return ok;
}

bool MovieWriter::warmUp(int track) {
    if (d->status != Status::Writing || track < 0 || track >= int(d->tracks.size())) return false;
    Impl::Track& t = *d->tracks[size_t(track)];
    if (t.kind != Impl::Kind::Video || t.lastPts != INT64_MIN) return false;
    AVCodecContext* c = t.enc.get();
    FramePtr f;
    {
        std::lock_guard lock(t.spareMu);
        if (!t.spare.empty()) {
            f = std::move(t.spare.back());
            t.spare.pop_back();
        }
    }
    if (!f) f = Impl::newPicture(c);
    if (!f || av_frame_make_writable(f.get()) < 0) return d->fail(Error(QStringLiteral("The movie encoder ran out of memory.")));
    // Black in limited range.
    std::memset(f->data[0], 16, size_t(f->linesize[0]) * size_t(c->height));
    for (int p = 1; p < 3; ++p) std::memset(f->data[p], 128, size_t(f->linesize[p]) * size_t((c->height + 1) / 2));
    // The encoder makes its frames and starts its slice threads on its
    // first pictures, which then take several times as long as the rest
    // (150 ms for the first two at 1920 x 1080 on a quiet machine): these
    // take that cost. They are stamped before the track's start, their
    // packets are dropped, and the next picture is an IDR frame, so the
    // track starts as if they had never been.
    constexpr int kWarmUpPictures = 3;
    bool ok = true;
    for (int i = 0; i < kWarmUpPictures && ok; ++i) {
        // After the first, pictures with detail: black alone leaves paths
        // of the encoder cold that a screen's text takes (their first use
        // cost 250 page faults in a take's fifth picture).
        if (i > 0) {
            for (int y = 0; y < c->height; ++y) {
                uint8_t* row = f->data[0] + ptrdiff_t(y) * f->linesize[0];
                for (int x = 0; x < c->width; ++x)
                    row[x] = uint8_t(16 + ((x / 8 + y / 8 + i) % 2 ? 200 : (x * 7 + y * 13 * i) % 219));
            }
        }
        f->pts = i - kWarmUpPictures;
        f->pict_type = AV_PICTURE_TYPE_NONE;
        const int ret = avcodec_send_frame(c, f.get());
        ok = ret >= 0 ? d->drainVideo(t) : d->failAv(ret, "encode");
    }
    t.keyNext = true;
    std::lock_guard lock(t.spareMu);
    if (t.spare.size() < t.keep) t.spare.push_back(std::move(f));
    return ok;
}

bool MovieWriter::writeVideo(int track, const QImage& picture, Nanos time) {
    VideoPicture converted = convert(track, picture);
    return writeVideo(track, std::move(converted), time);
}

bool MovieWriter::writeSound(int track, const Sound& sound, Nanos time, int source) {
    if (d->status != Status::Writing || track < 0 || track >= int(d->tracks.size())) return false;
    Impl::Track& t = *d->tracks[size_t(track)];
    if (t.kind != Impl::Kind::Sound || sound.channels < 1 || sound.sampleRate < 1) return false;
    if (source < 0 || source >= std::max<int>(1, int(t.sources.size()))) return false;
    int frames = int(sound.frames());
    if (frames <= 0) return true;
    AVCodecContext* c = t.enc.get();
    Resampler& resampler = t.sources.empty() ? t.resampler : t.sources[size_t(source)].resampler;
    if (!resampler.prepare(sound.sampleRate, sound.channels, AV_SAMPLE_FMT_FLT, c->ch_layout, c->sample_fmt, c->sample_rate))
        return d->fail(Error(QStringLiteral("The movie encoder can not take this sound format.")));
    const int64_t at = std::max<int64_t>(0, toTicks(time, c->time_base));
    if (!t.sources.empty()) return d->mixIn(t, t.sources[size_t(source)], sound, at);
    const float* in = sound.samples.constData();
    // Placed by its own time until a piece of it lands after the silence.
    const int64_t slack = t.placeNextExactly ? 0 : kSoundSlack;
    if (at > t.queued + slack) {
        if (!d->queueSilence(t, at - t.queued)) return false;
    } else if (at < t.queued - slack) {
        const int64_t skip = av_rescale(t.queued - at, sound.sampleRate, c->sample_rate);
        if (skip >= frames) return true;
        in += skip * sound.channels;
        frames -= int(skip);
    }
    t.placeNextExactly = false;
    return d->queueConverted(t, in, frames);
}

bool MovieWriter::flushFragment(std::optional<Nanos> stillUntil) {
    if (d->status != Status::Writing || d->fragmentEvery <= 0) return false;
    bool placeNext = false;
    if (stillUntil)
        for (auto& track : d->tracks) {
            Impl::Track& t = *track;
            if (t.kind != Impl::Kind::Video) continue;
            const int64_t until = toTicks(*stillUntil, t.enc->time_base);
            // A picture already written up to an earlier moment is encoded
            // again from there: what is on disk then lasts until now, not
            // until the screen first stood still.
            if (!t.held && t.last && t.stillEnd != INT64_MIN &&
                until - t.stillEnd >= toTicks(kStillRepeat, t.enc->time_base)) {
                AVFrame* f = t.last.get();
                f->pts = t.stillEnd;
                f->pict_type = AV_PICTURE_TYPE_NONE;
                t.lastPts = t.stillEnd;
                const int ret = avcodec_send_frame(t.enc.get(), f);
                if (ret < 0) return d->failAv(ret, "encode");
                if (!d->drainVideo(t)) return false;
            }
            if (!t.held || until <= t.held->pts) continue;
            t.held->duration = until - t.held->pts;
            if (!d->writeOut(t, t.held.get(), t.enc->time_base)) return false;
            t.held.reset();
            t.stillEnd = until;
            placeNext = true;
        }
    // The header goes out with the first fragment and places each track by
    // its first packet (the sound's encoder delay before the start). Made
    // before the sound's first packet, it would play the sound one encoder
    // frame late and that much longer; so the first fragment waits for
    // every track, as those the muxer cuts by itself do. (A still picture
    // placed above waiting with it lasts until the next picture instead.)
    // It waits only so long: until then nothing of the movie is on disk.
    // Once the movie has got that far, a sound track still without a
    // packet starts with silence, and its own sound follows at its times.
    if (!d->headerOut) {
        bool waiting = false;
        for (const auto& track : d->tracks) waiting = waiting || !track->wroteAny;
        if (waiting && d->reached(stillUntil) < d->firstFragmentWait) return true;
        for (auto& track : d->tracks)
            if (track->kind == Impl::Kind::Sound && !track->wroteAny && !d->startWithSilence(*track)) return false;
    }
    const int ret = av_write_frame(d->oc, nullptr);
    if (ret < 0) return d->failAv(ret, "write");
    avio_flush(d->io);
    if (d->io->error < 0) return d->failAv(d->io->error, "write");
    d->headerOut = true;
    // The next picture's time is its own, not where this one was cut off.
    if (placeNext) av_opt_set(d->oc->priv_data, "movflags", "+frag_discont", 0);
    return true;
}

bool MovieWriter::finish(std::optional<Nanos> end) {
    if (d->status != Status::Writing) return false;
    for (auto& track : d->tracks) {
        Impl::Track& t = *track;
        if (t.kind == Impl::Kind::Video) {
            int ret = avcodec_send_frame(t.enc.get(), nullptr);
            if (ret < 0 && ret != AVERROR_EOF) return d->failAv(ret, "encode");
            if (!d->drainVideo(t)) return false;
            if (t.held) {
                const int64_t until = end ? toTicks(*end, t.enc->time_base) : INT64_MIN;
                t.held->duration = until > t.held->pts ? until - t.held->pts : t.frameTicks;
                if (!d->writeOut(t, t.held.get(), t.enc->time_base)) return false;
                t.held.reset();
            }
        } else if (t.kind == Impl::Kind::Sound) {
            if (t.resampler.swr && !d->queueConverted(t, nullptr, 0)) return false;
            for (Impl::MixSource& s : t.sources) {
                std::vector<std::vector<float>> rest;
                const int got = d->convert(t, s.resampler, nullptr, 0, rest);
                if (got < 0) return false;
                s.append(rest, got);
            }
            if (!t.sources.empty() && !d->mixSources(t, true)) return false;
            if (!d->encodeQueued(t, true)) return false;
            int ret = avcodec_send_frame(t.enc.get(), nullptr);
            if (ret < 0 && ret != AVERROR_EOF) return d->failAv(ret, "encode");
            if (!d->drainSound(t)) return false;
        }
    }
    int ret = av_write_trailer(d->oc);
    if (ret < 0) return d->failAv(ret, "finish");
    avio_flush(d->io);
    if (d->io->error < 0) return d->failAv(d->io->error, "finish");
    if (::fsync(d->fd) != 0 && errno != EINVAL && errno != EROFS) {
        d->lastErrno = errno;
        return d->fail(Error::fromErrno(d->lastErrno, fileSentence(d->lastErrno)));
    }
    const int fd = d->fd;
    d->fd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        d->lastErrno = errno;
        return d->fail(Error::fromErrno(d->lastErrno, fileSentence(d->lastErrno)));
    }
    d->status = Status::Completed;
    return true;
}

void MovieWriter::cancel() {
    const Status s = d->status;
    if (s == Status::Completed || s == Status::Cancelled) return;
    d->status = Status::Cancelled;
    // The encoders stay until the writer goes: a conversion on another
    // thread may still be using its track.
    if (d->fd >= 0) ::close(d->fd);
    d->fd = -1;
}

MovieWriter::Status MovieWriter::status() const { return d->status; }

Error MovieWriter::error() const {
    std::lock_guard lock(d->errorMu);
    return d->err;
}

QString MovieWriter::path() const { return d->path; }

// ---------------------------------------------------------------- reader

struct MovieReader::Impl {
    struct SoundDecoder {
        CodecPtr dec;
        Resampler resampler;
        AVChannelLayout outLayout{};
        int outRate = 48000;
        ~SoundDecoder() { av_channel_layout_uninit(&outLayout); }
    };
    struct VideoDecoder {
        CodecPtr dec;
        SwsContext* sws = nullptr;
        ~VideoDecoder() {
            if (sws) sws_freeContext(sws);
        }
    };
    AVFormatContext* ic = nullptr;
    PacketPtr packet{av_packet_alloc()};
    bool hasPacket = false;
    std::vector<std::unique_ptr<SoundDecoder>> decoders;
    std::vector<std::unique_ptr<VideoDecoder>> videoDecoders;
    FramePtr frame{av_frame_alloc()};
    // Reading through a view of part of the file instead of the file itself.
    std::unique_ptr<FileView> view;
    AVIOContext* viewIo = nullptr;

    ~Impl() {
        decoders.clear();
        videoDecoders.clear();
        if (ic) avformat_close_input(&ic);
        if (viewIo) {
            av_freep(&viewIo->buffer);
            avio_context_free(&viewIo);
        }
    }

    // Pulls every decoded picture out as an opaque RGB image.
    Result<std::vector<TimedPicture>> receivePictures(int track, VideoDecoder& vd) {
        std::vector<TimedPicture> out;
        AVStream* st = stream(track);
        const Error broken(Error::Code::invalid, QStringLiteral("The movie's pictures can not be decoded."));
        while (true) {
            const int ret = avcodec_receive_frame(vd.dec.get(), frame.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
            if (ret < 0) return tl::unexpected(broken);
            const int64_t stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            TimedPicture picture;
            picture.time = stamp == AV_NOPTS_VALUE ? 0 : toNanos(stamp, st->time_base);
            const int w = frame->width, h = frame->height;
            picture.image = scalerTarget(QSize(w, h));
            if (picture.image.isNull()) {
                av_frame_unref(frame.get());
                return fail(Error(Error::Code::invalid, QStringLiteral("There is not enough memory to decode the movie.")));
            }
            // Exact rounding and full chroma interpolation: the same file
            // always gives the same pixels, as close to the source as the
            // format allows.
            vd.sws = sws_getCachedContext(vd.sws, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGRA,
                                          SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT, nullptr,
                                          nullptr, nullptr);
            if (!vd.sws) {
                av_frame_unref(frame.get());
                return tl::unexpected(broken);
            }
            const int space = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
            const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
            sws_setColorspaceDetails(vd.sws, sws_getCoefficients(space), fullRange, sws_getCoefficients(space), 1, 0,
                                     1 << 16, 1 << 16);
            uint8_t* dst[4] = {picture.image.bits(), nullptr, nullptr, nullptr};
            const int dstStride[4] = {int(picture.image.bytesPerLine()), 0, 0, 0};
            sws_scale(vd.sws, frame->data, frame->linesize, 0, h, dst, dstStride);
            av_frame_unref(frame.get());
            out.push_back(std::move(picture));
        }
        return out;
    }

    AVStream* stream(int track) const {
        return track >= 0 && track < int(ic->nb_streams) ? ic->streams[track] : nullptr;
    }

    // Pulls every decoded frame out as interleaved floats.
    Result<std::vector<TimedSound>> receive(int track, SoundDecoder& sd) {
        std::vector<TimedSound> out;
        AVStream* st = stream(track);
        while (true) {
            int ret = avcodec_receive_frame(sd.dec.get(), frame.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
            if (ret < 0) return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie's sound can not be decoded.")));
            const int64_t stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            TimedSound piece;
            piece.time = stamp == AV_NOPTS_VALUE ? -1 : toNanos(stamp, st->time_base);
            if (!sd.resampler.prepare(frame->sample_rate, frame->ch_layout.nb_channels, AVSampleFormat(frame->format),
                                      sd.outLayout, AV_SAMPLE_FMT_FLT, sd.outRate)) {
                av_frame_unref(frame.get());
                return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie's sound can not be decoded.")));
            }
            SwrContext* swr = sd.resampler.swr.get();
            const int cap = swr_get_out_samples(swr, frame->nb_samples);
            piece.sound.sampleRate = sd.outRate;
            piece.sound.channels = sd.outLayout.nb_channels;
            piece.sound.samples.resize(qsizetype(std::max(cap, 0)) * piece.sound.channels);
            uint8_t* dst = reinterpret_cast<uint8_t*>(piece.sound.samples.data());
            const int got = swr_convert(swr, &dst, cap, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            av_frame_unref(frame.get());
            if (got < 0) return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie's sound can not be decoded.")));
            piece.sound.samples.resize(qsizetype(got) * piece.sound.channels);
            if (got > 0) out.push_back(std::move(piece));
        }
        return out;
    }
};

MovieReader::MovieReader(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
MovieReader::~MovieReader() = default;

Result<std::unique_ptr<MovieReader>> MovieReader::open(const QString& path) {
    quietLibraries();
    auto impl = std::make_unique<Impl>();
    const QByteArray name = QFile::encodeName(path);
    // Only MP4-family files are opened, by name, and only as local files.
    const AVInputFormat* mp4 = av_find_input_format("mov");
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    int ret = avformat_open_input(&impl->ic, ("file:" + name).constData(), mp4, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        if (ret == AVERROR(ENOENT)) return tl::unexpected(Error::fromErrno(ENOENT, QStringLiteral("The movie can not be read.")));
        return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie can not be read.")));
    }
    ret = avformat_find_stream_info(impl->ic, nullptr);
    if (ret < 0) return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie can not be read.")));
    impl->decoders.resize(impl->ic->nb_streams);
    impl->videoDecoders.resize(impl->ic->nb_streams);
    return std::unique_ptr<MovieReader>(new MovieReader(std::move(impl)));
}

int MovieReader::trackCount() const { return int(d->ic->nb_streams); }

MovieReader::Kind MovieReader::kind(int track) const {
    AVStream* st = d->stream(track);
    if (!st) return Kind::Other;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) return Kind::Video;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return Kind::Audio;
    return Kind::Other;
}

QList<int> MovieReader::tracks(Kind k) const {
    QList<int> out;
    for (int i = 0; i < trackCount(); ++i)
        if (kind(i) == k) out.push_back(i);
    return out;
}

Nanos MovieReader::duration(int track) const {
    AVStream* st = d->stream(track);
    if (!st) return 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) return toNanos(st->duration, st->time_base);
    return d->ic->duration > 0 ? av_rescale(d->ic->duration, kSecond, AV_TIME_BASE) : 0;
}

bool MovieReader::isEmpty(int track) const {
    AVStream* st = d->stream(track);
    return !st || st->nb_frames == 0;
}

Nanos MovieReader::movieDuration() const {
    return d->ic->duration > 0 ? av_rescale(d->ic->duration, kSecond, AV_TIME_BASE) : 0;
}

QSize MovieReader::videoSize(int track) const {
    AVStream* st = d->stream(track);
    if (!st || kind(track) != Kind::Video) return {};
    return QSize(st->codecpar->width, st->codecpar->height);
}

double MovieReader::frameRate(int track) const {
    AVStream* st = d->stream(track);
    if (!st) return 0;
    const AVRational r = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    return r.num > 0 && r.den > 0 ? av_q2d(r) : 0;
}

bool MovieReader::isTransformed(int track) const {
    AVStream* st = d->stream(track);
    if (!st) return false;
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t)) return false;
    int32_t m[9];
    std::memcpy(m, data, sizeof m);
    // The identity in 16.16 (and 2.30 for the last column) fixed point.
    const int32_t identity[9] = {1 << 16, 0, 0, 0, 1 << 16, 0, 0, 0, 1 << 30};
    return std::memcmp(m, identity, sizeof m) != 0;
}

int64_t MovieReader::bitRate(int track) const {
    AVStream* st = d->stream(track);
    return st && st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : 0;
}

Result<std::optional<int>> MovieReader::readPacket() {
    av_packet_unref(d->packet.get());
    d->hasPacket = false;
    const int ret = av_read_frame(d->ic, d->packet.get());
    if (ret == AVERROR_EOF) return std::optional<int>();
    if (ret < 0) return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie stopped decoding.")));
    d->hasPacket = true;
    return std::optional<int>(d->packet->stream_index);
}

Result<void> MovieReader::openSound(int track, int sampleRate, int channels) {
    AVStream* st = d->stream(track);
    if (!st || kind(track) != Kind::Audio || sampleRate < 1 || channels < 1)
        return tl::unexpected(Error(Error::Code::notFound, QStringLiteral("The movie has no such sound track.")));
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return tl::unexpected(Error(Error::Code::unsupported, QStringLiteral("The movie's sound format is not supported.")));
    auto sd = std::make_unique<Impl::SoundDecoder>();
    sd->dec.reset(avcodec_alloc_context3(codec));
    if (!sd->dec || avcodec_parameters_to_context(sd->dec.get(), st->codecpar) < 0)
        return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie's sound can not be decoded.")));
    sd->dec->pkt_timebase = st->time_base;
    if (avcodec_open2(sd->dec.get(), codec, nullptr) < 0)
        return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie's sound can not be decoded.")));
    av_channel_layout_default(&sd->outLayout, channels);
    sd->outRate = sampleRate;
    d->decoders[size_t(track)] = std::move(sd);
    return {};
}

Result<std::vector<TimedSound>> MovieReader::decodeSound(int track, bool flush) {
    if (track < 0 || track >= trackCount() || !d->decoders[size_t(track)])
        return tl::unexpected(Error(Error::Code::notFound, QStringLiteral("The movie has no such sound track.")));
    Impl::SoundDecoder& sd = *d->decoders[size_t(track)];
    if (flush) {
        avcodec_send_packet(sd.dec.get(), nullptr);
        auto rest = d->receive(track, sd);
        if (!rest || !sd.resampler.swr) return rest;
        // What the resampler still holds comes last.
        TimedSound tail;
        tail.sound.sampleRate = sd.outRate;
        tail.sound.channels = sd.outLayout.nb_channels;
        const int cap = swr_get_out_samples(sd.resampler.swr.get(), 0);
        if (cap > 0) {
            tail.sound.samples.resize(qsizetype(cap) * tail.sound.channels);
            uint8_t* dst = reinterpret_cast<uint8_t*>(tail.sound.samples.data());
            const int got = swr_convert(sd.resampler.swr.get(), &dst, cap, nullptr, 0);
            tail.sound.samples.resize(qsizetype(std::max(got, 0)) * tail.sound.channels);
            tail.time = -1;  // follows on from the last piece
            if (got > 0) rest->push_back(std::move(tail));
        }
        return rest;
    } else {
        if (!d->hasPacket || d->packet->stream_index != track) return std::vector<TimedSound>();
        const int ret = avcodec_send_packet(sd.dec.get(), d->packet.get());
        if (ret < 0 && ret != AVERROR(EAGAIN))
            return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The movie's sound can not be decoded.")));
    }
    return d->receive(track, sd);
}

Result<void> MovieReader::openVideo(int track) {
    AVStream* st = d->stream(track);
    if (!st || kind(track) != Kind::Video)
        return fail(Error(Error::Code::invalid, QStringLiteral("The movie contains no playable video.")));
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return fail(Error(Error::Code::invalid, QStringLiteral("The movie's picture format is not supported.")));
    auto vd = std::make_unique<Impl::VideoDecoder>();
    vd->dec.reset(avcodec_alloc_context3(codec));
    if (!vd->dec || avcodec_parameters_to_context(vd->dec.get(), st->codecpar) < 0)
        return fail(Error(Error::Code::invalid, QStringLiteral("The movie's pictures can not be decoded.")));
    vd->dec->pkt_timebase = st->time_base;
    // Slices only: frame threads hold pictures back, which a poster or a
    // seek would wait for, and the output is the same either way.
    vd->dec->thread_type = FF_THREAD_SLICE;
    vd->dec->thread_count = 0;
    if (avcodec_open2(vd->dec.get(), codec, nullptr) < 0)
        return fail(Error(Error::Code::invalid, QStringLiteral("The movie's pictures can not be decoded.")));
    d->videoDecoders[size_t(track)] = std::move(vd);
    return {};
}

Result<std::vector<TimedPicture>> MovieReader::decodeVideo(int track, bool flush) {
    if (track < 0 || track >= trackCount() || !d->videoDecoders[size_t(track)])
        return fail(Error(Error::Code::invalid, QStringLiteral("The movie contains no playable video.")));
    Impl::VideoDecoder& vd = *d->videoDecoders[size_t(track)];
    if (flush) {
        avcodec_send_packet(vd.dec.get(), nullptr);
    } else {
        if (!d->hasPacket || d->packet->stream_index != track) return std::vector<TimedPicture>();
        const int ret = avcodec_send_packet(vd.dec.get(), d->packet.get());
        if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_INVALIDDATA)
            return fail(Error(Error::Code::invalid, QStringLiteral("The movie stopped decoding.")));
    }
    return d->receivePictures(track, vd);
}

Result<void> MovieReader::seek(int videoTrack, Nanos time) {
    AVStream* st = d->stream(videoTrack);
    if (!st) return fail(Error(Error::Code::invalid, QStringLiteral("The movie contains no playable video.")));
    av_packet_unref(d->packet.get());
    d->hasPacket = false;
    const int64_t ts = toTicks(std::max<Nanos>(time, 0), st->time_base);
    // The keyframe at or before the time; before the first one, the start.
    int ret = avformat_seek_file(d->ic, videoTrack, INT64_MIN, ts, ts, 0);
    if (ret < 0) {
        const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        ret = av_seek_frame(d->ic, videoTrack, first, AVSEEK_FLAG_BACKWARD);
    }
    if (ret < 0) return fail(Error(Error::Code::invalid, QStringLiteral("The movie can not be read.")));
    for (auto& vd : d->videoDecoders)
        if (vd) avcodec_flush_buffers(vd->dec.get());
    for (auto& sd : d->decoders)
        if (sd) {
            avcodec_flush_buffers(sd->dec.get());
            sd->resampler = Resampler{};  // what it held belongs before the seek
        }
    return {};
}

// ---------------------------------------------------------------- copying

int MovieWriter::addCopy(const MovieReader& reader, int readerTrack) {
    if (d->status != Status::Unknown) return d->refuse(QStringLiteral("Tracks are added before writing starts."));
    AVStream* src = reader.impl().stream(readerTrack);
    if (!src) return d->refuse(QStringLiteral("The movie has no such track."));
    auto made = std::make_unique<Impl::Track>();
    Impl::Track& t = *made;
    t.kind = Impl::Kind::Copy;
    t.stream = avformat_new_stream(d->oc, nullptr);
    if (!t.stream || avcodec_parameters_copy(t.stream->codecpar, src->codecpar) < 0)
        return d->refuse(QStringLiteral("The movie encoder ran out of memory."));
    t.stream->codecpar->codec_tag = 0;  // the new file's muxer picks its own
    t.stream->time_base = src->time_base;
    t.stream->avg_frame_rate = src->avg_frame_rate;
    t.sourceTimeBase = src->time_base;
    d->tracks.push_back(std::move(made));
    return int(d->tracks.size()) - 1;
}

bool MovieWriter::writeCopy(int track, const MovieReader& reader) {
    if (d->status != Status::Writing || track < 0 || track >= int(d->tracks.size())) return false;
    Impl::Track& t = *d->tracks[size_t(track)];
    MovieReader::Impl& r = reader.impl();
    if (t.kind != Impl::Kind::Copy || !r.hasPacket) return false;
    if (av_packet_ref(d->packet.get(), r.packet.get()) < 0) return d->fail(Error(QStringLiteral("The movie encoder ran out of memory.")));
    d->packet->pos = -1;
    return d->writeOut(t, d->packet.get(), t.sourceTimeBase);
}

// ---------------------------------------------------------------- copying a whole movie

struct MovieCopier {
    // Reads that fail one after another before the copy takes the source
    // for ended: a cut fragment names samples past the end of the file,
    // each of which fails once.
    static constexpr int kFailedReadsInARow = 64;

    // Opens the whole boxes of a movie file.
    static Result<std::unique_ptr<MovieReader>> openWhole(const QString& path, BoxExtent& extent) {
        quietLibraries();
        const Error unreadable(Error::Code::invalid, QStringLiteral("The movie can not be read."));
        auto impl = std::make_unique<MovieReader::Impl>();
        impl->view = std::make_unique<FileView>();
        FileView& v = *impl->view;
        v.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (v.fd < 0) {
            const int e = errno;
            return tl::unexpected(Error::fromErrno(e, unreadable.text));
        }
        struct stat st;
        if (::fstat(v.fd, &st) != 0 || !S_ISREG(st.st_mode)) return tl::unexpected(unreadable);
        extent = boxExtent(v.fd);
        v.limit = extent.readable;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        impl->viewIo = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, &v, &FileView::read, nullptr, &FileView::seek)
                              : nullptr;
        if (!impl->viewIo) {
            av_free(buffer);
            return tl::unexpected(Error(QStringLiteral("The movie encoder ran out of memory.")));
        }
        impl->ic = avformat_alloc_context();
        if (!impl->ic) return tl::unexpected(Error(QStringLiteral("The movie encoder ran out of memory.")));
        impl->ic->pb = impl->viewIo;
        impl->ic->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Only the MP4 family, chosen by name.
        if (avformat_open_input(&impl->ic, nullptr, av_find_input_format("mov"), nullptr) < 0) return tl::unexpected(unreadable);
        if (avformat_find_stream_info(impl->ic, nullptr) < 0) return tl::unexpected(unreadable);
        impl->decoders.resize(impl->ic->nb_streams);
        impl->videoDecoders.resize(impl->ic->nb_streams);
        return std::unique_ptr<MovieReader>(new MovieReader(std::move(impl)));
    }

    static Result<CopiedMovie> copy(const QString& from, const QString& to) {
        BoxExtent extent;
        auto opened = openWhole(from, extent);
        if (!opened) return tl::unexpected(opened.error());
        MovieReader& reader = **opened;
        MovieReader::Impl& r = reader.impl();
        if (reader.tracks(MovieReader::Kind::Video).isEmpty())
            return fail(Error(Error::Code::invalid, QStringLiteral("The movie contains no playable video.")));

        auto created = MovieWriter::create(to);
        if (!created) return tl::unexpected(created.error());
        MovieWriter& writer = **created;
        const QByteArray target = QFile::encodeName(to);
        const auto undo = [&](Error e) {
            writer.cancel();
            ::unlink(target.constData());
            return tl::unexpected(std::move(e));
        };
        const auto writerError = [&](const QString& fallback) {
            Error e = writer.error();
            if (e.text.isEmpty()) e = Error(fallback);
            return e;
        };
        std::vector<int> trackOf(size_t(reader.trackCount()), -1);
        std::vector<int64_t> lastDts(size_t(reader.trackCount()), INT64_MIN);
        for (int i = 0; i < reader.trackCount(); ++i) {
            if (reader.kind(i) == MovieReader::Kind::Other) continue;
            trackOf[size_t(i)] = writer.addCopy(reader, i);
            if (trackOf[size_t(i)] < 0) return undo(writerError(QStringLiteral("The movie could not be copied.")));
        }
        if (!writer.start()) return undo(writerError(QStringLiteral("The movie could not be copied.")));

        // Each track's last packet waits for the next: a file written in
        // fragments states the true end of each track, but gives its last
        // sample a whole frame's (or sound block's) length. The end is
        // taken from the track when it comes sooner, never later.
        std::vector<PacketPtr> held(size_t(reader.trackCount()));
        const auto writeHeld = [&](int i, bool last) {
            PacketPtr& p = held[size_t(i)];
            if (!p) return true;
            AVStream* st = r.ic->streams[i];
            const int64_t at = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
            if (last && at != AV_NOPTS_VALUE && st->duration != AV_NOPTS_VALUE && st->duration > 0) {
                const int64_t end = (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0) + st->duration;
                if (end > at && (p->duration <= 0 || end - at < p->duration)) p->duration = end - at;
            }
            av_packet_unref(r.packet.get());
            av_packet_move_ref(r.packet.get(), p.get());
            r.hasPacket = true;
            p.reset();
            return writer.writeCopy(trackOf[size_t(i)], reader);
        };

        CopiedMovie out;
        out.cutShort = extent.torn;
        int failedReads = 0;
        while (true) {
            av_packet_unref(r.packet.get());
            r.hasPacket = false;
            const int ret = av_read_frame(r.ic, r.packet.get());
            if (ret == AVERROR_EOF) break;
            if (ret < 0) {
                // A sample past the end of a cut file; the ones after it may
                // still lie whole in the file.
                out.cutShort = true;
                if (ret == AVERROR(ENOMEM) || ++failedReads >= kFailedReadsInARow) break;
                continue;
            }
            failedReads = 0;
            r.hasPacket = true;
            const AVPacket* p = r.packet.get();
            if (p->stream_index < 0 || p->stream_index >= int(trackOf.size())) continue;
            const int track = trackOf[size_t(p->stream_index)];
            if (track < 0) continue;
            // In a torn sample box, the sample that reaches the tear may be
            // torn itself.
            if ((p->flags & AV_PKT_FLAG_CORRUPT) ||
                (extent.tornSamples && p->pos >= 0 && p->pos + p->size >= extent.readable)) {
                out.cutShort = true;
                continue;
            }
            int64_t& last = lastDts[size_t(p->stream_index)];
            if (p->dts != AV_NOPTS_VALUE) {
                if (p->dts <= last) continue;  // the muxer takes only growing times
                last = p->dts;
            }
            const int index = p->stream_index;
            if (reader.kind(index) == MovieReader::Kind::Video) ++out.pictures;
            PacketPtr next(av_packet_alloc());
            if (!next) return undo(Error(QStringLiteral("The movie encoder ran out of memory.")));
            av_packet_move_ref(next.get(), r.packet.get());
            r.hasPacket = false;
            if (!writeHeld(index, false)) return undo(writerError(QStringLiteral("The movie could not be copied.")));
            held[size_t(index)] = std::move(next);
        }
        for (int i = 0; i < reader.trackCount(); ++i)
            if (!writeHeld(i, true)) return undo(writerError(QStringLiteral("The movie could not be copied.")));
        if (!writer.finish(std::nullopt)) return undo(writerError(QStringLiteral("The movie could not be copied.")));
        return out;
    }
};

Result<CopiedMovie> copyMovie(const QString& from, const QString& to) { return MovieCopier::copy(from, to); }

} // namespace tw::media
