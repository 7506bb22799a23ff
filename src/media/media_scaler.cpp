/*
 * Allocates images for the scaler to write into, with pixel memory and row stride chosen by the
 * FFmpeg frame allocator and the frame kept alive by the QImage that wraps it.
 */
#include "media/media_scaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace tw::media {

namespace {

void freeFrame(void* frame) {
    auto* f = static_cast<AVFrame*>(frame);
    av_frame_free(&f);
}

} // namespace

QImage scalerTarget(QSize size, QImage::Format format) {
    if (size.width() < 1 || size.height() < 1) return {};
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 && format != QImage::Format_ARGB32_Premultiplied)
        return {};
    AVFrame* f = av_frame_alloc();
    if (!f) return {};
    f->format = AV_PIX_FMT_BGRA;
    f->width = size.width();
    f->height = size.height();
    // Alignment 0: the library's own choice for the CPU it runs on.
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return {};
    }
    QImage out(f->data[0], f->width, f->height, f->linesize[0], format, freeFrame, f);
    // A null image never took over the frame, so it is freed here; otherwise freeFrame runs when
    // the last copy sharing the pixels goes.
    if (out.isNull()) freeFrame(f);
    return out;
}

} // namespace tw::media
