#pragma once
// What the movie's writer, reader and copy share: FFmpeg quieted, times in
// a track's ticks, the frees of FFmpeg's objects, the sound resampler, a view
// of the first bytes of a file, and the insides of the writer and the
// reader, which a copy reaches into to hand packets from one to the other.
// Internal to the media library: the public header names no FFmpeg type.
#include "media/media.h"

#include <QSize>
#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

namespace tw::media {

namespace detail {

// The buffer a movie file is written or read through.
inline constexpr int kIoBufferSize = 256 * 1024;

inline int64_t toTicks(Nanos t, AVRational tb) {
    return av_rescale_q_rnd(t, AVRational{1, 1'000'000'000}, tb, AV_ROUND_NEAR_INF);
}
inline Nanos toNanos(int64_t ticks, AVRational tb) {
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
inline void quietLibraries() {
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

} // namespace detail

// The writer's state. Its work is in media_writer.cpp (the file, its
// fragments, the video tracks, the end) and media_writer_sound.cpp (the
// sound tracks and their mixing); copied tracks are in media_copy.cpp.
struct MovieWriter::Impl {
    enum class Kind { Video, Sound, Copy };
    // One source of a mixed sound track: its sound in the track's format,
    // waiting to be summed with the others' up to where they all are.
    struct MixSource {
        detail::Resampler resampler;
        // A plane a channel; the samples from `head` on wait, ending just
        // before `end`. What is summed is passed over by moving `head`, and
        // the planes are compacted now and then, not at every piece.
        std::vector<std::vector<float>> pending;
        size_t head = 0;
        int64_t end = 0;  // the track's sample where this source's next sound goes
        bool started = false;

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
        detail::CodecPtr enc;
        detail::FramePtr frame;
        // video: the converter's context and the converted pictures'
        // buffers, kept for the whole movie (see VideoEncoding)
        SwsContext* sws = nullptr;
        QSize swsFrom;
        std::mutex spareMu;
        std::vector<detail::FramePtr> spare;
        size_t keep = 0;
        detail::PacketPtr held;  // the last packet, written once its duration is known
        // movies in fragments: the last picture sent, encoded again while
        // the screen stays still, and where the still picture written
        // without waiting for the next one ends (INT64_MIN: none)
        detail::FramePtr last;
        int64_t stillEnd = INT64_MIN;
        int64_t lastPts = INT64_MIN;
        bool keyNext = false;  // the next picture starts afresh with a keyframe
        int64_t frameTicks = 0;
        bool wroteAny = false;  // a packet of the track is in the file
        int64_t packets = 0;    // packets of the track written
        // sound
        detail::Resampler resampler;
        detail::FifoPtr fifo;
        int64_t queued = 0;   // samples put on the track so far, silence included
        int64_t encoded = 0;  // samples handed to the encoder
        bool ledIn = false;   // silence before the movie's start gave the track its first packets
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
    detail::PacketPtr packet{av_packet_alloc()};
    std::atomic<Status> status{Status::Unknown};
    mutable std::mutex errorMu;
    Error err;

    ~Impl() { release(); }

    void release();
    bool fail(Error e);
    bool failAv(int ret, const char* what);
    int refuse(const QString& text);
    static detail::FramePtr newPicture(const AVCodecContext* c);
    static std::unique_ptr<Track> newTrack(Kind kind, const AVCodec* codec);
    std::optional<QString> open(Track& t, AVDictionary** options, const char* name);
    static int writeBytes(void* opaque, uint8_t* buf, int size);
    static int64_t seekBytes(void* opaque, int64_t offset, int whence);
    bool writeOut(Track& t, AVPacket* p, AVRational from);
    bool drainVideo(Track& t);
    Nanos reached(std::optional<Nanos> stillUntil) const;

    bool drainSound(Track& t);
    bool encodeQueued(Track& t, bool last);
    static int frameSize(const Track& t) { return t.enc->frame_size > 0 ? t.enc->frame_size : 1024; }
    static int framesForTwoPackets(const Track& t);
    bool startWithSilence(Track& t);
    bool queueSilence(Track& t, int64_t samples);
    int convert(Track& t, detail::Resampler& resampler, const float* in, int frames,
                std::vector<std::vector<float>>& planes);
    bool queuePlanes(Track& t, const std::vector<std::vector<float>>& planes, int n);
    bool queueConverted(Track& t, const float* in, int frames);
    bool mixIn(Track& t, MixSource& s, const Sound& sound, int64_t at);
    bool mixSources(Track& t, bool all);
    bool mixUntil(Track& t, int64_t until);
};

// The reader's state; its work is in media_reader.cpp. A whole-movie copy
// opens one on a view of the file's whole boxes (media_copy.cpp).
struct MovieReader::Impl {
    struct SoundDecoder {
        detail::CodecPtr dec;
        detail::Resampler resampler;
        AVChannelLayout outLayout{};
        int outRate = 48000;
        ~SoundDecoder() { av_channel_layout_uninit(&outLayout); }
    };
    struct VideoDecoder {
        detail::CodecPtr dec;
        SwsContext* sws = nullptr;
        ~VideoDecoder() {
            if (sws) sws_freeContext(sws);
        }
    };
    AVFormatContext* ic = nullptr;
    detail::PacketPtr packet{av_packet_alloc()};
    bool hasPacket = false;
    std::vector<std::unique_ptr<SoundDecoder>> decoders;
    std::vector<std::unique_ptr<VideoDecoder>> videoDecoders;
    detail::FramePtr frame{av_frame_alloc()};
    // Reading through a view of part of the file instead of the file itself.
    std::unique_ptr<detail::FileView> view;
    AVIOContext* viewIo = nullptr;

    ~Impl();

    Result<std::vector<TimedPicture>> receivePictures(int track, VideoDecoder& vd);

    AVStream* stream(int track) const {
        return track >= 0 && track < int(ic->nb_streams) ? ic->streams[track] : nullptr;
    }

    Result<std::vector<TimedSound>> receive(int track, SoundDecoder& sd);
};

} // namespace tw::media
