/*
 * Writes animated GIFs with giflib, takes pictures from a movie with FFmpeg, and reads GIFs back.
 * pack() encodes an indexed picture into the bytes of one image record, and addFrame() puts a
 * control extension before it and appends both to a buffer that reaches the file in large pieces.
 * The writer keeps its first error and then refuses further frames, and only finish() completes
 * the file. The sampler moves forward by holding the current picture and the one after it, until
 * seek() starts it afresh. Reading goes through walk(), which decodes image by image and hands
 * each to a callback.
 */
#include "media/media_gif.h"

#include "media/media_scaler.h"
#include "system/files.h"

#include <QFile>

#include <gif_lib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace tw::media {

namespace {

QString writeSentence(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR: return QStringLiteral("The folder for the GIF does not exist.");
    case EACCES:
    case EPERM:
    case EROFS: return QStringLiteral("The GIF can not be written in that folder.");
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return QStringLiteral("There is not enough disk space for the GIF.");
    case EEXIST: return QStringLiteral("A file already exists at the output location.");
    default: return QStringLiteral("The GIF could not be written (%1).").arg(QString::fromLocal8Bit(strerror(err)));
    }
}

Error writeError(int err) {
    return Error(Error::codeOfErrno(err), writeSentence(err), QString::fromLocal8Bit(strerror(err)), err);
}

const Error kUnreadable(Error::Code::invalid, QStringLiteral("The GIF can not be read."));

} // namespace

// ---------------------------------------------------------------- writer

struct GifWriter::Impl {
    // -1 means not open. finish() sets it back to -1 so that the destructor does not close the
    // same number a second time.
    int fd = -1;
    // The errno of a failed write, sync or close, 0 while none has failed. Once it is set,
    // output() takes no more bytes.
    int lastErrno = 0;
    GifFileType* gif = nullptr;
    QSize canvas;
    std::vector<GifByteType> buffer;  // bytes not yet written to the file

    // giflib writes the trailer while closing, through output(), so the buffer and the descriptor
    // have to outlive the handle.
    ~Impl() {
        if (gif) EGifCloseFile(gif, nullptr);  // its writes go to a closed handle and fail quietly
        if (fd >= 0) ::close(fd);
    }

    bool flush() {
        // write() may take only part of the bytes, so the loop goes on from where it stopped; an
        // interrupted call is repeated.
        size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                lastErrno = errno;
                return false;
            }
            done += size_t(n);
        }
        buffer.clear();
        return true;
    }

    // giflib takes a count other than `size` as a failed write. Bytes gather until there are 256
    // KiB, so a full disk may show only some frames later or in finish().
    static int output(GifFileType* gif, const GifByteType* bytes, int size) {
        auto* self = static_cast<Impl*>(gif->UserData);
        if (self->fd < 0 || self->lastErrno) return 0;
        self->buffer.insert(self->buffer.end(), bytes, bytes + size);
        if (self->buffer.size() >= 256 * 1024 && !self->flush()) return 0;
        return size;
    }
};

GifWriter::GifWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
GifWriter::~GifWriter() = default;

Result<std::unique_ptr<GifWriter>> GifWriter::create(const QString& path, QSize canvas,
                                                                       std::optional<int> loopCount, int mode) {
    if (canvas.width() < 1 || canvas.height() < 1 || canvas.width() > 65535 || canvas.height() > 65535)
        return fail(Error(Error::Code::invalid, QStringLiteral("A GIF is 1 to 65535 pixels on each side.")));
    auto impl = std::make_unique<Impl>();
    impl->canvas = canvas;
    // O_EXCL refuses a name already taken, with EEXIST, so an existing file stays as it is and
    // undo below removes one made here.
    impl->fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (impl->fd < 0) {
        // Copied at once, as the calls that build the error may change errno.
        const int e = errno;
        return fail(writeError(e));
    }
    // Written under a temporary's name (a trim), the file is known for one
    // still being written while this writer lives.
    files::holdAsWriter(impl->fd);
    auto undo = [&](const QString& text) {
        const int e = impl->lastErrno;
        ::unlink(QFile::encodeName(path).constData());
        return fail(e ? writeError(e) : Error(Error::Code::failed, text));
    };
    int err = 0;
    // giflib keeps the bare pointer as UserData. Moving the unique_ptr into the writer leaves the
    // Impl at the same address, so the pointer stays valid.
    impl->gif = EGifOpen(impl.get(), &Impl::output, &err);
    if (!impl->gif) return undo(QStringLiteral("The GIF output could not be created."));
    // Selects the GIF89a header, the version that knows control and application extensions. It
    // must come before the screen descriptor, which writes the header.
    EGifSetGifVersion(impl->gif, true);
    // The null map means no global colour table; pack() gives each image a table of its own.
    if (EGifPutScreenDesc(impl->gif, canvas.width(), canvas.height(), 8, 0, nullptr) != GIF_OK)
        return undo(QStringLiteral("The GIF output could not be created."));
    // Without a count the extension is left out. With one, its data is 1 and then the count, low
    // byte first: 300 becomes 1, 44, 1. A count of 0 means endless looping.
    if (loopCount) {
        // The application extension browsers and players know as looping.
        const GifByteType loop[3] = {1, GifByteType(*loopCount & 0xff), GifByteType((*loopCount >> 8) & 0xff)};
        if (EGifPutExtensionLeader(impl->gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
            EGifPutExtensionBlock(impl->gif, 11, "NETSCAPE2.0") != GIF_OK ||
            EGifPutExtensionBlock(impl->gif, 3, loop) != GIF_OK || EGifPutExtensionTrailer(impl->gif) != GIF_OK)
            return undo(QStringLiteral("The GIF output could not be created."));
    }
    return std::unique_ptr<GifWriter>(new GifWriter(std::move(impl)));
}

namespace {

int appendBytes(GifFileType* gif, const GifByteType* bytes, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + size);
    return size;
}

} // namespace

// Uses no writer, so a frame can be encoded apart from the file it goes to. There must be exactly
// one index per pixel, as the rows are copied without further checks. `at` is not checked here;
// the addFrame() overloads do that.
std::optional<PackedFrame> pack(const IndexedPicture& p, QPoint at) {
    if (p.width < 1 || p.height < 1 || p.width > 65535 || p.height > 65535 || p.palette.empty() ||
        p.palette.size() > 256 || p.indices.size() != size_t(p.width) * size_t(p.height))
        return std::nullopt;
    // giflib writes the block into memory as into a file: a header comes
    // first, which is cut off, and the trailer is never asked for.
    std::vector<uint8_t> bytes;
    int err = 0;
    GifFileType* gif = EGifOpen(&bytes, &appendBytes, &err);
    if (!gif) return std::nullopt;
    struct Closer {
        GifFileType* g;
        ~Closer() {
            // Closing writes the trailer, which lands after what was taken.
            EGifCloseFile(g, nullptr);
        }
    } closer{gif};
    if (EGifPutScreenDesc(gif, p.width, p.height, 8, 0, nullptr) != GIF_OK) return std::nullopt;
    // Signature and screen descriptor, 13 bytes as there is no global table. The image record
    // starts right after them.
    const size_t header = bytes.size();
    // A colour table holds a power of two entries; the rest stay black.
    int entries = 2;
    while (entries < int(p.palette.size())) entries *= 2;
    // Five palette colours go through 2, 4 and 8 and get a table of 8, the last three black.
    // GifMakeMapObject refuses a count that is no power of two.
    std::vector<GifColorType> colours(size_t(entries), GifColorType{0, 0, 0});
    for (size_t i = 0; i < p.palette.size(); ++i)
        colours[i] = GifColorType{GifByteType(p.palette[i] >> 16), GifByteType(p.palette[i] >> 8), GifByteType(p.palette[i])};
    ColorMapObject* map = GifMakeMapObject(entries, colours.data());
    if (!map) return std::nullopt;
    bool ok = EGifPutImageDesc(gif, 0, 0, p.width, p.height, false, map) == GIF_OK;
    std::vector<GifPixelType> row(size_t(p.width));
    for (int y = 0; ok && y < p.height; ++y) {
        // giflib masks the row it is given in place, so it gets a copy and the picture stays
        // unchanged.
        std::copy_n(p.indices.data() + size_t(y) * size_t(p.width), size_t(p.width), row.data());
        ok = EGifPutLine(gif, row.data(), p.width) == GIF_OK;
    }
    // giflib made its own copy of the map. A failed descriptor or line only clears `ok`, so the
    // map is freed before the return on either path.
    GifFreeMapObject(map);
    if (!ok) return std::nullopt;
    PackedFrame out;
    out.rect = QRect(at, QSize(p.width, p.height));
    // What is kept starts with the comma that opens an image descriptor, then left, top, width and
    // height in two bytes each. For a left of 300, bytes 1 and 2 below become 44 and 1.
    out.bytes.assign(bytes.begin() + std::ptrdiff_t(header), bytes.end());
    // The descriptor was written at 0, 0 of a canvas of the frame's size:
    // it names its place on the real canvas (little-endian left and top).
    out.bytes[1] = uint8_t(at.x() & 0xff);
    out.bytes[2] = uint8_t(at.x() >> 8 & 0xff);
    out.bytes[3] = uint8_t(at.y() & 0xff);
    out.bytes[4] = uint8_t(at.y() >> 8 & 0xff);
    return out;
}

bool GifWriter::addFrame(const IndexedPicture& p, QPoint at, int delay) {
    if (!d->gif || !error_.text.isEmpty()) return false;
    // A negative place is refused before packing: its two bytes are unsigned, so -1 would be
    // stored as 65535.
    const std::optional<PackedFrame> packed = at.x() >= 0 && at.y() >= 0 ? pack(p, at) : std::nullopt;
    if (!packed) {
        error_ = Error(Error::Code::failed, QStringLiteral("A GIF frame could not be made."));
        return false;
    }
    return addFrame(*packed, delay);
}

bool GifWriter::addFrame(const PackedFrame& frame, int delay) {
    // Keeps the first error, and prefers the system's cause over the general text when a write has
    // failed.
    auto fail = [this](const QString& text) {
        if (error_.text.isEmpty())
            error_ = d->lastErrno ? writeError(d->lastErrno) : Error(Error::Code::failed, text);
        return false;
    };
    if (!d->gif || !error_.text.isEmpty()) return false;
    // An image descriptor alone is 10 bytes and begins with a comma, so anything shorter or
    // different is no image record. The rectangle has to lie wholly on the canvas.
    if (frame.rect.isEmpty() || !QRect(QPoint(0, 0), d->canvas).contains(frame.rect) || frame.bytes.size() < 10 ||
        frame.bytes[0] != ',')
        return fail(QStringLiteral("A GIF frame could not be made."));
    // Each frame stays on the canvas and the next is drawn over it, so a frame may cover just the
    // part that changed. The delay is in hundredths of a second in a 16-bit field: 4 is 40 ms, and
    // 70000 is cut to 65535.
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = std::clamp(delay, 0, 65535);
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // A control extension applies to the image that follows it, so it has to be written before the
    // frame's bytes.
    if (EGifPutExtension(d->gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK)
        return fail(QStringLiteral("The GIF could not be written."));
    // The block goes through the same output as giflib's own writes, which
    // keeps nothing back between records.
    if (Impl::output(d->gif, frame.bytes.data(), int(frame.bytes.size())) != int(frame.bytes.size()))
        return fail(QStringLiteral("The GIF could not be written."));
    ++frames_;
    return true;
}

// Works once: afterwards the handle is gone, and addFrame() and a second finish() return false. On
// failure the file stays on disk, so removing it is up to the caller.
bool GifWriter::finish() {
    if (!d->gif || !error_.text.isEmpty()) return false;
    int err = 0;
    const int closed = EGifCloseFile(d->gif, &err);  // writes the trailer and frees the handle
    d->gif = nullptr;
    bool ok = closed == GIF_OK && d->flush();
    // EINVAL and EROFS are the answers for a file that can not be synced at all, so they do not
    // count as a failed write.
    if (ok && ::fsync(d->fd) != 0 && errno != EINVAL && errno != EROFS) {
        d->lastErrno = errno;
        ok = false;
    }
    const int fd = std::exchange(d->fd, -1);
    // The descriptor is closed whatever happened before, but its error counts only if all went
    // well so far, so the earlier cause is the one reported.
    if (::close(fd) != 0 && errno != EINTR && ok) {
        d->lastErrno = errno;
        ok = false;
    }
    if (!ok)
        error_ = d->lastErrno ? writeError(d->lastErrno)
                              : Error(Error::Code::failed, QStringLiteral("The GIF could not be finalized."));
    return ok;
}

// ---------------------------------------------------------------- sampler

struct GifFrameSampler::Impl {
    AVFormatContext* ic = nullptr;
    AVCodecContext* dec = nullptr;
    SwsContext* sws = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* shown = av_frame_alloc();  // the picture moved to
    AVFrame* ahead = av_frame_alloc();  // the one decoded after it
    int track = -1;
    QSize size;
    bool started = false;  // a picture has been moved to since opening or seeking
    bool hasAhead = false;
    bool flushed = false;  // the end of the file was given to the decoder

    // open() can fail halfway, so any of these may still be null here.
    ~Impl() {
        av_frame_free(&shown);
        av_frame_free(&ahead);
        av_packet_free(&packet);
        if (sws) sws_freeContext(sws);
        avcodec_free_context(&dec);
        if (ic) avformat_close_input(&ic);
    }

    AVStream* stream() const { return ic->streams[track]; }

    // Stream units to nanoseconds: stamp 20 at a time base of 1/600 gives 33333333. A picture
    // without any stamp counts as time 0, so moveTo() never waits for it.
    Nanos timeOf(const AVFrame* f) const {
        const int64_t stamp = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        if (stamp == AV_NOPTS_VALUE) return 0;
        return av_rescale_q_rnd(stamp, stream()->time_base, AVRational{1, 1'000'000'000}, AV_ROUND_NEAR_INF);
    }

    // The next picture in presentation order into `into`; false at the end.
    Result<bool> read(AVFrame* into) {
        const Error stopped(Error::Code::invalid, QStringLiteral("The movie stopped decoding."));
        while (true) {
            // The decoder is emptied before it is fed: EAGAIN means it wants another packet. The
            // call clears `into` first, so `into` is blank when the answer is false.
            const int got = avcodec_receive_frame(dec, into);
            if (got == 0) return true;
            if (got == AVERROR_EOF) return false;
            if (got != AVERROR(EAGAIN)) return fail(Error(Error::Code::invalid, QStringLiteral("The movie's pictures can not be decoded.")));
            // With the end already given there is nothing left to feed, so this must stop rather
            // than read again.
            if (flushed) return false;
            const int ret = av_read_frame(ic, packet);
            if (ret < 0) {
                // A read error of EIO counts as the end of the file, so a movie that breaks off
                // still gives the pictures read until then.
                if (ret != AVERROR_EOF && ret != AVERROR(EIO)) return fail(stopped);
                flushed = true;
                // The null packet makes the decoder give out the pictures it held back for
                // reordering; after them it answers AVERROR_EOF.
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (packet->stream_index == track) {
                const int sent = avcodec_send_packet(dec, packet);
                // A damaged packet is skipped and decoding goes on with the next one; other errors
                // end the reading.
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet);
                    return fail(stopped);
                }
            }
            // av_read_frame hands over a reference every time, so packets of other tracks have to
            // be released too.
            av_packet_unref(packet);
        }
    }
};

GifFrameSampler::GifFrameSampler(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
GifFrameSampler::~GifFrameSampler() = default;

Result<std::unique_ptr<GifFrameSampler>> GifFrameSampler::open(const QString& movie, QSize size) {
    const Error unreadable(Error::Code::invalid, QStringLiteral("The movie can not be read."));
    const Error undecodable(Error::Code::invalid, QStringLiteral("The movie's pictures can not be decoded."));
    if (size.width() < 1 || size.height() < 1) return fail(Error(Error::Code::invalid, QStringLiteral("A GIF frame could not be resized.")));
    auto impl = std::make_unique<Impl>();
    impl->size = size;
    if (!impl->packet || !impl->shown || !impl->ahead)
        return fail(Error(Error::Code::invalid, QStringLiteral("There is not enough memory to decode the movie.")));
    // As every movie of ours is read: MP4-family files by name, local files only.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    // Naming the format stops FFmpeg from guessing it, and the "file:" prefix keeps a name with a
    // colon from being taken for a protocol. On failure FFmpeg frees the context and sets `ic` to
    // null, so the destructor leaves it alone.
    const int ret = avformat_open_input(&impl->ic, ("file:" + QFile::encodeName(movie)).constData(), av_find_input_format("mov"), &opts);
    av_dict_free(&opts);
    if (ret < 0) return fail(ret == AVERROR(ENOENT) ? Error::fromErrno(ENOENT, unreadable.text) : unreadable);
    if (avformat_find_stream_info(impl->ic, nullptr) < 0) return fail(unreadable);
    // Cover art is stored as a video stream with a single still, so it is passed over; the first
    // real video stream wins.
    for (unsigned i = 0; i < impl->ic->nb_streams && impl->track < 0; ++i) {
        const AVStream* st = impl->ic->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            impl->track = int(i);
    }
    if (impl->track < 0) return fail(Error(Error::Code::invalid, QStringLiteral("The movie contains no playable video.")));
    AVStream* st = impl->stream();
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return fail(Error(Error::Code::invalid, QStringLiteral("The movie's picture format is not supported.")));
    impl->dec = avcodec_alloc_context3(codec);
    if (!impl->dec || avcodec_parameters_to_context(impl->dec, st->codecpar) < 0) return fail(undecodable);
    // Gives the decoder the unit of the packets' time stamps, which timeOf() later reads in the
    // stream's time base.
    impl->dec->pkt_timebase = st->time_base;
    // Slices only, as every movie of ours is read: frame threads would hold
    // several pictures more, and memory is what an export is kept to.
    impl->dec->thread_type = FF_THREAD_SLICE;
    // 0 lets FFmpeg choose the number of threads.
    impl->dec->thread_count = 0;
    if (avcodec_open2(impl->dec, codec, nullptr) < 0) return fail(undecodable);
    return std::unique_ptr<GifFrameSampler>(new GifFrameSampler(std::move(impl)));
}

Result<void> GifFrameSampler::seek(Nanos time) {
    AVStream* st = d->stream();
    const int64_t ts = av_rescale_q_rnd(std::max<Nanos>(time, 0), AVRational{1, 1'000'000'000}, st->time_base, AV_ROUND_NEAR_INF);
    // The keyframe at or before the time; before the first one, the start.
    int ret = avformat_seek_file(d->ic, d->track, INT64_MIN, ts, ts, 0);
    if (ret < 0) ret = av_seek_frame(d->ic, d->track, st->start_time != AV_NOPTS_VALUE ? st->start_time : 0, AVSEEK_FLAG_BACKWARD);
    if (ret < 0) return fail(Error(Error::Code::invalid, QStringLiteral("The movie can not be read.")));
    // The decoder still holds pictures from the old position, and once it was given the end it
    // takes no packets until it is flushed.
    avcodec_flush_buffers(d->dec);
    av_frame_unref(d->shown);
    av_frame_unref(d->ahead);
    // The next moveTo() has to load both pictures again, and picture() fails until it has.
    d->started = d->hasAhead = d->flushed = false;
    return {};
}

// Answers whether the shown picture changed, so a caller can lengthen a frame instead of adding
// the same one. With pictures at 0, 40 and 80 ms, the times 0, 50, 60 and 100 ms give true, true,
// false and true. It goes forward only: an earlier time leaves the picture as it is.
Result<bool> GifFrameSampler::moveTo(Nanos time) {
    bool moved = false;
    // The first picture is shown even if its own time lies after `time`, so there is something to
    // show from the start.
    if (!d->started) {
        auto first = d->read(d->shown);
        if (!first) return tl::unexpected(first.error());
        if (!*first) return fail(Error(Error::Code::invalid, QStringLiteral("The movie contains no playable video.")));
        auto next = d->read(d->ahead);
        if (!next) return tl::unexpected(next.error());
        d->hasAhead = *next;
        d->started = moved = true;
    }
    // Swapping the pointers moves on without copying pixels; the frame that was shown is then
    // released and takes the next picture. Several pictures may be passed in one call.
    while (d->hasAhead && d->timeOf(d->ahead) <= time) {
        std::swap(d->shown, d->ahead);
        av_frame_unref(d->ahead);
        auto next = d->read(d->ahead);
        if (!next) return tl::unexpected(next.error());
        d->hasAhead = *next;
        moved = true;
    }
    return moved;
}

Result<QImage> GifFrameSampler::picture() {
    const AVFrame* f = d->shown;
    const Error none(Error::Code::invalid, QStringLiteral("A frame of the movie has no picture."));
    if (!d->started || f->width < 1 || f->height < 1) return fail(none);
    QImage out = scalerTarget(d->size);
    if (out.isNull()) return fail(Error(Error::Code::invalid, QStringLiteral("There is not enough memory to decode the movie.")));
    // Colour conversion and shrinking in one pass, at the GIF's size; an
    // area average, as a picture shrunk for the screen is.
    d->sws = sws_getCachedContext(d->sws, f->width, f->height, AVPixelFormat(f->format), d->size.width(),
                                  d->size.height(), AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
    // The context is reused while the sizes and the format stay the same, and otherwise freed and
    // replaced. A failure leaves null in d->sws, so nothing is freed twice.
    if (!d->sws) return fail(Error(Error::Code::invalid, QStringLiteral("A GIF frame could not be resized.")));
    // Pictures not marked BT.709, unmarked ones included, are converted with the BT.601
    // coefficients.
    const int space = f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    const int fullRange = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    // Set for every picture, as the marks may change within a movie. The output is full range; 0
    // and the two 1 << 16 leave brightness, contrast and saturation unchanged, 1 << 16 being 1.0
    // in fixed point.
    sws_setColorspaceDetails(d->sws, sws_getCoefficients(space), fullRange, sws_getCoefficients(space), 1, 0, 1 << 16, 1 << 16);
    uint8_t* dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    if (sws_scale(d->sws, f->data, f->linesize, 0, f->height, dst, dstStride) <= 0) return fail(none);
    return out;
}

// ---------------------------------------------------------------- reader

namespace {

// One image of a GIF as it is read, before it is drawn.
struct GifImage {
    QRect rect;
    GraphicsControlBlock gcb;
    // The image's own table, else the file's global one; null when there is neither.
    const ColorMapObject* map = nullptr;
    // Belongs to walk(), which refills it for the next image, so it must not be kept beyond the
    // onImage call.
    const std::vector<GifPixelType>& pixels;
};

// A failed read becomes 0 bytes, which giflib sees as a short read and reports as an error.
int readBytes(GifFileType* gif, GifByteType* out, int size) {
    auto* file = static_cast<QFile*>(gif->UserData);
    const qint64 n = file->read(reinterpret_cast<char*>(out), size);
    return n < 0 ? 0 : int(n);
}

// Reads the file record by record; `onImage` sees every image in order and
// answers whether to go on. The loop count is reported through `info`.
Result<void> walk(const QString& path, GifInfo& info,
                                    const std::function<bool(const GifImage&)>& onImage) {
    // `info` fills up while reading. A file that breaks off is an error even after good images,
    // unless onImage stopped the reading before that point.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return tl::unexpected(kUnreadable);
    int err = 0;
    GifFileType* gif = DGifOpen(&file, &readBytes, &err);
    if (!gif) return tl::unexpected(kUnreadable);
    struct Closer {
        GifFileType* g;
        ~Closer() { DGifCloseFile(g, nullptr); }
    } closer{gif};
    info.size = QSize(gif->SWidth, gif->SHeight);
    // Multiplied in 64 bits: 65535 by 65535 is 4294836225, too much for an int.
    if (gif->SWidth < 1 || gif->SHeight < 1 || int64_t(gif->SWidth) * gif->SHeight > gif::kMaxPixels)
        return fail(Error(Error::Code::invalid, QStringLiteral("The GIF is too large.")));
    // What holds for an image without a control extension: no delay, no transparent colour.
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    std::vector<GifPixelType> pixels;
    while (true) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return tl::unexpected(kUnreadable);
        if (type == TERMINATE_RECORD_TYPE) return {};
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) return tl::unexpected(kUnreadable);
            bool looping = false;
            // block[0] is the length of the data that starts at block[1]; an extension without
            // data has a null block.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) DGifExtensionToGCB(block[0], block + 1, &gcb);
            if (code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
                std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0)
                looping = true;
            // The remaining sub-blocks must be read up to the null one, or the next record would
            // be looked for in the middle of this extension.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) return tl::unexpected(kUnreadable);
                // The layout create() writes: 1, 44, 1 gives 44 + 256 = 300.
                if (looping && block && block[0] >= 3 && block[1] == 1) info.loopCount = block[2] | (block[3] << 8);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) != GIF_OK) return tl::unexpected(kUnreadable);
        const GifImageDesc& desc = gif->Image;
        if (desc.Width < 1 || desc.Height < 1 || int64_t(desc.Width) * desc.Height > gif::kMaxPixels)
            return fail(Error(Error::Code::invalid, QStringLiteral("The GIF is too large.")));
        pixels.assign(size_t(desc.Width) * size_t(desc.Height), 0);
        // Interlaced images arrive in four passes of rows.
        const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        // An interlaced image of 10 rows arrives as rows 0 and 8, then 4, then 2 and 6, then 1, 3,
        // 5, 7 and 9. Otherwise one pass goes from top to bottom.
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass)
            for (int y = desc.Interlace ? starts[pass] : 0; y < desc.Height; y += desc.Interlace ? steps[pass] : 1)
                if (DGifGetLine(gif, pixels.data() + size_t(y) * size_t(desc.Width), desc.Width) != GIF_OK)
                    return tl::unexpected(kUnreadable);
        // Counted before the callback, since composedFrame() takes frameCount - 1 as the index of
        // the image it is given.
        ++info.frameCount;
        info.delays.push_back(gcb.DelayTime);
        const GifImage image{QRect(desc.Left, desc.Top, desc.Width, desc.Height), gcb,
                             desc.ColorMap ? desc.ColorMap : gif->SColorMap, pixels};
        // Stopping early is a success, but `info` then covers only the images up to here.
        if (!onImage(image)) return {};
        // A control extension holds for one image only, so its delay, disposal and transparency
        // must not carry over.
        gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    }
}

} // namespace

namespace gif {

// Decodes every image to get past it, so the time grows with the whole file and one broken image
// fails the call.
Result<GifInfo> inspect(const QString& path) {
    GifInfo info;
    auto walked = walk(path, info, [](const GifImage&) { return true; });
    if (!walked) return tl::unexpected(walked.error());
    return info;
}

Result<QImage> composedFrame(const QString& path, int index) {
    if (index < 0) return fail(Error(Error::Code::invalid, QStringLiteral("The GIF has no such frame.")));
    GifInfo info;
    QImage canvas;
    QImage shown;
    // Drawing starts at the first image whatever the index, because a later one may cover only
    // part of the canvas and rely on those before it.
    auto walked = walk(path, info, [&](const GifImage& image) {
        // Made here because the size is known only once walk() has read the header.
        if (canvas.isNull()) {
            canvas = QImage(info.size, QImage::Format_ARGB32);
            canvas.fill(Qt::transparent);
        }
        // Taken before drawing, as this disposal brings back the canvas as it was without the
        // image.
        const QImage before = image.gcb.DisposalMode == DISPOSE_PREVIOUS ? canvas.copy() : QImage();
        // An image may reach beyond the canvas or miss it altogether; the part outside is cut off,
        // and with nothing left the loops do not run.
        const QRect drawn = image.rect & canvas.rect();
        const int colours = image.map ? image.map->ColorCount : 0;
        for (int y = drawn.top(); y <= drawn.bottom(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(canvas.scanLine(y));
            // Canvas coordinates less the image's origin: for an image at left 10, canvas column
            // 12 is its column 2.
            const GifPixelType* src = image.pixels.data() + size_t(y - image.rect.y()) * size_t(image.rect.width());
            for (int x = drawn.left(); x <= drawn.right(); ++x) {
                const int i = src[x - image.rect.x()];
                // A transparent pixel keeps what lies beneath. An index beyond the table is
                // skipped too, so an image without any table draws nothing and `map` is not
                // touched.
                if (i == image.gcb.TransparentColor || i >= colours) continue;
                const GifColorType& c = image.map->Colors[i];
                line[x] = qRgb(c.Red, c.Green, c.Blue);
            }
        }
        // Copied before the disposal below, which prepares the canvas for the next image and would
        // wipe this one.
        if (info.frameCount - 1 == index) {
            shown = canvas.copy();
            return false;
        }
        // The image's area becomes transparent, not the file's background colour. Disposals other
        // than these two leave the canvas as drawn.
        if (image.gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = drawn.top(); y <= drawn.bottom(); ++y)
                std::fill_n(reinterpret_cast<QRgb*>(canvas.scanLine(y)) + drawn.left(), drawn.width(), QRgb(0));
        } else if (image.gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = before;
        }
        return true;
    });
    if (!walked) return tl::unexpected(walked.error());
    // An index past the last image lets walk() reach the end without a copy being made.
    if (shown.isNull()) return fail(Error(Error::Code::invalid, QStringLiteral("The GIF has no such frame.")));
    return shown;
}

} // namespace gif
} // namespace tw::media
