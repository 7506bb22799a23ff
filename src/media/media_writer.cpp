// The movie writer: the file and its container, its fragments, the video
// tracks (the encoder set up for screens, pictures converted, encoded and
// warmed up) and the end that makes the file whole. The sound tracks are in
// media_writer_sound.cpp, copied tracks in media_copy.cpp.
#include "media/media.h"
#include "media/media_internal.h"

#include "media/media_yuv.h"
#include "system/files.h"

#include <QFile>

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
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

using detail::FramePtr;
using detail::kIoBufferSize;
using detail::quietLibraries;
using detail::toNanos;
using detail::toTicks;

namespace {

// Video times are kept in 90 kHz ticks: every usual frame rate is a whole
// number of ticks, and the MP4 timescale stays the one players expect.
constexpr AVRational kVideoTimeBase{1, 90000};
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

} // namespace

void MovieWriter::Impl::release() {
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
bool MovieWriter::Impl::fail(Error e) {
    std::lock_guard lock(errorMu);
    if (status != Status::Failed) err = std::move(e);
    status = Status::Failed;
    return false;
}

// An FFmpeg failure: the file system's refusal when there was one.
bool MovieWriter::Impl::failAv(int ret, const char* what) {
    if (lastErrno) return fail(Error::fromErrno(lastErrno, fileSentence(lastErrno)));
    return fail(Error(QStringLiteral("The movie encoder failed (%1: %2).").arg(QLatin1String(what), avText(ret))));
}

// Refusals before writing starts report, but do not end the writer.
int MovieWriter::Impl::refuse(const QString& text) {
    std::lock_guard lock(errorMu);
    err = Error(text);
    return -1;
}

// A picture buffer in a video encoder's format.
FramePtr MovieWriter::Impl::newPicture(const AVCodecContext* c) {
    FramePtr f(av_frame_alloc());
    if (!f) return nullptr;
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    return f;
}

// A track with an encoder context for the codec, not yet opened.
std::unique_ptr<MovieWriter::Impl::Track> MovieWriter::Impl::newTrack(Kind kind, const AVCodec* codec) {
    auto t = std::make_unique<Track>();
    t->kind = kind;
    t->enc.reset(avcodec_alloc_context3(codec));
    return t->enc ? std::move(t) : nullptr;
}

// Opens the track's encoder and gives it a stream in the file; what
// refused, or nothing.
std::optional<QString> MovieWriter::Impl::open(Track& t, AVDictionary** options, const char* name) {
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

int MovieWriter::Impl::writeBytes(void* opaque, uint8_t* buf, int size) {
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

int64_t MovieWriter::Impl::seekBytes(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Impl*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return ::fstat(self->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t r = ::lseek(self->fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : int64_t(r);
}

bool MovieWriter::Impl::writeOut(Track& t, AVPacket* p, AVRational from) {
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
bool MovieWriter::Impl::drainVideo(Track& t) {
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

// How far the movie has got: its latest picture, the end of the sound
// queued, or a still picture's end the caller knows.
Nanos MovieWriter::Impl::reached(std::optional<Nanos> stillUntil) const {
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
    // packet is given its first from silence before the movie's start, so
    // that its own sound, when it comes, still goes at its times.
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
                // A picture taken at the end itself shows for a moment only:
                // the movie ends there, and its sound with it.
                t.held->duration = until > t.held->pts ? until - t.held->pts : end ? 1 : t.frameTicks;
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

} // namespace tw::media
