/*
 * Turns pictures into PNG, JPEG and HEIC bytes, and bytes back into pictures or just their sizes.
 * JPEG and deep PNG go through Qt's writer, other PNG through the strip encoder, and HEIC through
 * libheif's C API, whose objects are held in HeifPtr so that an early return frees them. The
 * functions that use libheif call initHeif() first, and the size of a HEIC picture is checked
 * before its pixels are decoded. Failures come back as an error Result or an empty optional.
 */
#include "media/images.h"

#include "media/picture_file.h"
#include "media/picture_shape.h"
#include "media/png_encoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <libheif/heif.h>
#include <memory>
#include <mutex>

namespace tw::images {

namespace {

// May be called from several threads: call_once runs the setup a single time and makes the others
// wait until it is done.
void initHeif() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

QString heifText(const heif_error& e) { return QString::fromUtf8(e.message ? e.message : "libheif error"); }

struct HeifDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
    void operator()(heif_image* i) const { heif_image_release(i); }
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
// T picks the deleter's overload, so each libheif type gets its own release call. Locals are freed
// in reverse order, so a context declared first outlasts the handles taken from it.
template <typename T> using HeifPtr = std::unique_ptr<T, HeifDeleter>;

Result<QByteArray> writeWithQt(const QImage& image, const char* format, int quality) {
    if (image.isNull()) return fail(Error(Error::Code::invalid, QStringLiteral("the image is empty")));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A negative quality leaves the writer's default, which is what encodePng asks for.
    if (quality >= 0) writer.setQuality(quality);
    if (!writer.write(image)) return fail(writer.errorString());
    return out;
}

} // namespace

bool isHeic(const QByteArray& bytes) {
    initHeif();
    if (bytes.size() < 12) return false;
    // Looks at no more than the first 64 bytes. A file libheif recognises but does not support
    // gives a different answer and counts as no.
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(bytes.constData()), int(std::min<qsizetype>(bytes.size(), 64))) ==
           heif_filetype_yes_supported;
}

Result<QImage> decode(const QByteArray& bytes, int allocationLimitMB) {
    return picture_file::decode(bytes, QStringLiteral("The picture"), allocationLimitMB);
}

std::optional<QSize> claimedSize(const QByteArray& bytes) {
    // Read from the header of the format the bytes show, as the one reader
    // reads it; no image plugin is asked (one may guess a drawing, and
    // render it, files it names and all).
    const QByteArray format = picture_shape::formatOf(bytes);
    if (format.isEmpty()) return isHeic(bytes) ? heicSize(bytes) : std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const std::optional<QSize> size = picture_shape::headerSize(buffer, format);
    // A header that gives a zero width or height counts as no size.
    return size && !size->isEmpty() ? size : std::nullopt;
}

Result<QByteArray> encodePng(const QImage& image) {
    // Deeper pictures keep their 16 bits through Qt's writer; everything of
    // at most 8 bits a component, which is every grab, takes the parallel
    // encoder (zlib level 1: a 4K desktop on every core in a few tens of ms).
    const QPixelFormat pf = image.pixelFormat();
    // The total alone is not enough: RGB30 fits in 32 bits a pixel but holds 10 bits a channel,
    // and Grayscale16 takes only 16 bits a pixel.
    if (pf.bitsPerPixel() > 32 || pf.redSize() > 8 || pf.greenSize() > 8 || pf.blueSize() > 8 ||
        image.format() == QImage::Format_Grayscale16)
        return writeWithQt(image, "png", -1);
    return encodePngStrips(image);
}

Result<QByteArray> encodeJpeg(const QImage& image, double quality) {
    // 0.8 becomes 80 and 1.7 is held to 100, so the negative value that means the default is not
    // passed on from here.
    return writeWithQt(image, "jpeg", int(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
}

bool heicEncoderAvailable() {
    initHeif();
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

Result<QByteArray> encodeHeic(const QImage& image, double quality) {
    initHeif();
    if (image.isNull()) return fail(Error(Error::Code::invalid, QStringLiteral("the image is empty")));
    if (!heicEncoderAvailable()) return fail(Error(Error::Code::unsupported, QStringLiteral("no HEVC encoder is installed")));

    const bool alpha = image.hasAlphaChannel();
    // The layout must match the interleaved RGB or RGBA chroma chosen below, as the rows are
    // copied byte for byte. Premultiplied input is also turned into straight alpha here.
    const QImage src = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const int w = src.width(), h = src.height();

    HeifPtr<heif_context> ctx(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    heif_error err = heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &rawEncoder);
    if (err.code != heif_error_Ok) return fail(heifText(err));
    HeifPtr<heif_encoder> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), int(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
    heif_encoder_set_logging_level(encoder.get(), 0);

    heif_image* rawImage = nullptr;
    err = heif_image_create(w, h, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            &rawImage);
    if (err.code != heif_error_Ok) return fail(heifText(err));
    HeifPtr<heif_image> heifImage(rawImage);
    err = heif_image_add_plane(heifImage.get(), heif_channel_interleaved, w, h, 8);
    if (err.code != heif_error_Ok) return fail(heifText(err));
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride);
    if (!plane) return fail(QStringLiteral("libheif gave no image plane"));
    const size_t rowBytes = size_t(w) * (alpha ? 4 : 3);
    // Rows are copied one at a time because the two strides can differ: QImage pads its lines to 4
    // bytes, so an RGB row of 5 pixels has 15 bytes of colour in a 16-byte line, and only the 15
    // are copied.
    for (int y = 0; y < h; ++y) std::memcpy(plane + size_t(y) * stride, src.constScanLine(y), rowBytes);

    // The pixels are not converted to another colour space, so the profile has to travel with them
    // for the colours to be read right.
    if (image.colorSpace().isValid()) {
        const QByteArray icc = image.colorSpace().iccProfile();
        if (!icc.isEmpty()) heif_image_set_raw_color_profile(heifImage.get(), "prof", icc.constData(), size_t(icc.size()));
    }

    err = heif_context_encode_image(ctx.get(), heifImage.get(), encoder.get(), nullptr, nullptr);
    if (err.code != heif_error_Ok) return fail(heifText(err));

    QByteArray out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // libheif takes a plain C function pointer, so the lambda captures nothing and reaches `out`
    // through the user pointer. Appending lets the data come in more than one piece.
    writer.write = [](heif_context*, const void* data, size_t size, void* user) -> heif_error {
        static_cast<QByteArray*>(user)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    err = heif_context_write(ctx.get(), &writer, &out);
    if (err.code != heif_error_Ok) return fail(heifText(err));
    return out;
}

// Parses the container and asks the primary image for its size without decoding pixels. libheif
// reads the bytes in place, so they must outlive the context; here the context ends with the
// function.
std::optional<QSize> heicSize(const QByteArray& bytes) {
    initHeif();
    HeifPtr<heif_context> ctx(heif_context_alloc());
    heif_context_set_maximum_image_size_limit(ctx.get(), 65535);
    if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.constData(), size_t(bytes.size()), nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok) return std::nullopt;
    HeifPtr<heif_image_handle> handle(rawHandle);
    return QSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
}

Result<QImage> decodeHeic(const QByteArray& bytes, int allocationLimitMB) {
    initHeif();
    HeifPtr<heif_context> ctx(heif_context_alloc());
    // libheif's own guard against huge declared sizes, before any pixel is decoded.
    heif_context_set_maximum_image_size_limit(ctx.get(), 65535);
    heif_error err = heif_context_read_from_memory_without_copy(ctx.get(), bytes.constData(), size_t(bytes.size()), nullptr);
    if (err.code != heif_error_Ok) return fail(heifText(err));
    heif_image_handle* rawHandle = nullptr;
    err = heif_context_get_primary_image_handle(ctx.get(), &rawHandle);
    if (err.code != heif_error_Ok) return fail(heifText(err));
    HeifPtr<heif_image_handle> handle(rawHandle);
    const int w = heif_image_handle_get_width(handle.get());
    const int h = heif_image_handle_get_height(handle.get());
    // Works on the declared size, so a picture over the limit is refused before heif_decode_image
    // allocates its pixels.
    if (!picture_file::fits(w, h, allocationLimitMB))
        return fail(Error(Error::Code::tooLarge, QStringLiteral("the image is too large (%1 x %2)").arg(w).arg(h)));
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;

    heif_image* rawImage = nullptr;
    err = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    if (err.code != heif_error_Ok) return fail(heifText(err));
    HeifPtr<heif_image> image(rawImage);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // The copy below is sized by the decoded image, not by the size the handle declared, so it
    // matches the plane libheif really made.
    const int dw = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int dh = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || dw <= 0 || dh <= 0) return fail(QStringLiteral("libheif gave no image plane"));

    QImage out(dw, dh, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (out.isNull()) return fail(QStringLiteral("out of memory for the image"));
    const size_t rowBytes = size_t(dw) * (alpha ? 4 : 3);
    for (int y = 0; y < dh; ++y) std::memcpy(out.scanLine(y), plane + size_t(y) * stride, rowBytes);

    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle.get());
    // A profile of 16 MiB or more is skipped, and one that can't be read or parsed is left off;
    // the picture is still returned, without a colour space.
    if (iccSize > 0 && iccSize < 16 * 1024 * 1024) {
        QByteArray icc(qsizetype(iccSize), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok) {
            const QColorSpace cs = QColorSpace::fromIccProfile(icc);
            if (cs.isValid()) out.setColorSpace(cs);
        }
    }
    return out;
}

} // namespace tw::images
