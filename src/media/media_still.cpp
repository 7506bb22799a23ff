/*
 * Opens a movie, seeks to the keyframe at or before the wanted time and decodes forward, keeping
 * the latest picture until one starts after that time or the stream runs out. The kept picture
 * alone is then converted to 32-bit pixels at its own size. Every call opens and closes its own
 * file and decoder, so calls share no state here.
 */
#include "media/media_still.h"

#include "media/media_scaler.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace tw::media {

namespace {

// One deleter for every FFmpeg type used here, picked by overload. The freeing calls that take a
// pointer's address get that of the parameter, a local copy.
struct Closer {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    void operator()(AVFrame* f) const { av_frame_free(&f); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
template <typename T> using Owned = std::unique_ptr<T, Closer>;

tl::unexpected<Error> failed(const QString& why, Error::Code code = Error::Code::invalid) { return fail(Error(code, why)); }

QImage convert(const AVFrame* f) {
    Owned<SwsContext> sws(sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                         AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws) return {};
    // The matrix and range the movie is tagged with (BT.601 when untagged).
    const int matrix = f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    // Full range only when tagged so; an untagged movie is read as limited range.
    const int full = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    const int* table = sws_getCoefficients(matrix);
    // The output is full range; brightness 0 and 1 << 16 (1.0 in 16.16 fixed point) for contrast
    // and saturation leave the picture unadjusted.
    sws_setColorspaceDetails(sws.get(), table, full, table, 1, 0, 1 << 16, 1 << 16);
    QImage out = scalerTarget(QSize(f->width, f->height));
    if (out.isNull()) return {};
    uint8_t* planes[4] = {out.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(out.bytesPerLine()), 0, 0, 0};
    sws_scale(sws.get(), f->data, f->linesize, 0, f->height, planes, strides);
    return out;
}

} // namespace

Result<QImage> pictureAt(const QString& path, Nanos time) {
    const QString unreadable = QStringLiteral("The movie can not be read.");
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return failed(unreadable);
    // Owned only once open: a failed open leaves nothing to close.
    Owned<AVFormatContext> fmt(raw);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return failed(unreadable);
    const int index = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return failed(QStringLiteral("The movie has no pictures."));
    AVStream* stream = fmt->streams[index];
    const Nanos length = fmt->duration > 0 ? av_rescale(fmt->duration, kSecond, AV_TIME_BASE) : 0;
    // A time equal to the length is accepted. With no known duration the length is 0, so only time
    // 0 passes.
    if (time < 0 || time > length) return failed(QStringLiteral("The movie is shorter than that."), Error::Code::notFound);

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return failed(unreadable);
    Owned<AVCodecContext> dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0 || avcodec_open2(dec.get(), codec, nullptr) < 0)
        return failed(unreadable);

    const int64_t target = av_rescale_q(time, AVRational{1, int(kSecond)}, stream->time_base);
    // Later pictures are decoded from earlier ones, so decoding starts at a keyframe, not at the
    // target itself.
    av_seek_frame(fmt.get(), index, target, AVSEEK_FLAG_BACKWARD);
    Owned<AVPacket> packet(av_packet_alloc());
    Owned<AVFrame> frame(av_frame_alloc());
    Owned<AVFrame> shown(av_frame_alloc());
    bool have = false, past = false, draining = false;
    while (!past) {
        if (!draining) {
            const int r = av_read_frame(fmt.get(), packet.get());
            if (r < 0) {
                draining = true;
                // A null packet makes the decoder hand over the pictures it still holds, then
                // report the end, which stops the outer loop.
                avcodec_send_packet(dec.get(), nullptr);
            } else {
                if (packet->stream_index == index) avcodec_send_packet(dec.get(), packet.get());
                av_packet_unref(packet.get());
            }
        }
        // One packet may yield no picture or several, so all are taken before the next is sent.
        for (;;) {
            const int r = avcodec_receive_frame(dec.get(), frame.get());
            if (r == AVERROR(EAGAIN)) break;
            if (r < 0) {
                past = true;  // drained
                break;
            }
            const int64_t pts = frame->best_effort_timestamp;
            // With a 1/90000 time base and 50 ms asked for, the target is 4500: pictures at 0 and
            // 3600 are kept in turn, and the one at 7200 ends the search. A picture without a
            // timestamp counts as shown.
            if (pts != AV_NOPTS_VALUE && pts > target) {
                past = true;
                av_frame_unref(frame.get());
                break;
            }
            // The move overwrites its destination without releasing it, so the older picture is
            // let go first.
            av_frame_unref(shown.get());
            av_frame_move_ref(shown.get(), frame.get());
            have = true;
        }
    }
    if (!have) return failed(QStringLiteral("The movie has no picture at that time."), Error::Code::notFound);
    QImage image = convert(shown.get());
    if (image.isNull()) return failed(unreadable);
    return image;
}

} // namespace tw::media
