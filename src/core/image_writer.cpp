/*
 * Encodes pictures as PNG, JPEG or HEIC and publishes the bytes under a free name. Each encoder
 * call goes through standardRange first, which brings deep pictures down to 8 bits. encode pairs
 * the bytes with their extension and publishNumbered takes that pair, while the writeCopy and save
 * functions handle PNG alone. writeCopy returns its error to the caller; save and savePNG log it
 * and return nothing.
 */
#include "core/image_writer.h"

#include "core/app_paths.h"
#include "media/images.h"
#include "system/failure_reason.h"
#include "system/files.h"
#include "system/log.h"

#include <QColorSpace>
#include <QSet>

namespace tw {

namespace {

// Names the deep formats one by one. A format missing from the list counts as 8-bit, so
// standardRange would pass it on unconverted.
bool atMostEightBits(QImage::Format f) {
    switch (f) {
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied: return false;
    default: return true;
    }
}

} // namespace

QImage ImageWriter::standardRange(const QImage& image) {
    if (image.isNull() || atMostEightBits(image.format())) return image;
    // Colour-convert in floating point so values beyond 1 are mapped before
    // they are clipped to 8 bits.
    QImage work = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA32FPx4_Premultiplied
                                                                : QImage::Format_RGBX32FPx4);
    if (work.isNull()) {
        twLog.error("sdr: could not make an 8-bit context; writing the image as is");
        return image;
    }
    const QColorSpace p3(QColorSpace::DisplayP3);
    // An untagged picture is taken as sRGB, because a colour conversion needs a valid source space
    // to start from.
    if (!work.colorSpace().isValid()) work.setColorSpace(QColorSpace(QColorSpace::SRgb));
    if (work.colorSpace() != p3) work.convertToColorSpace(p3);
    QImage out = work.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (out.isNull() || out.size() != image.size()) {
        twLog.error("sdr: could not make an 8-bit context; writing the image as is");
        return image;
    }
    out.setColorSpace(p3);
    return out;
}

std::optional<QByteArray> ImageWriter::pngData(const QImage& image) {
    auto png = images::encodePng(standardRange(image));
    if (!png) return std::nullopt;
    return *png;
}

bool ImageWriter::looksPhotographic(const QImage& image) {
    if (image.isNull()) return false;
    // Fast scaling picks existing pixels. Smooth scaling would blend neighbours into colours the
    // picture does not have and raise the count.
    QImage small = image.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (small.isNull()) return false;
    small = small.convertToFormat(atMostEightBits(small.format()) ? QImage::Format_ARGB32_Premultiplied
                                                                 : QImage::Format_RGBA32FPx4_Premultiplied);
    const QColorSpace srgb(QColorSpace::SRgb);
    // Samples are brought to sRGB so the threshold below means the same for pictures tagged with
    // different colour spaces. Untagged ones are counted as they are.
    if (small.colorSpace().isValid() && small.colorSpace() != srgb) small.convertToColorSpace(srgb);
    small = small.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (small.isNull()) return false;
    QSet<quint32> colours;
    colours.reserve(4096);
    for (int y = 0; y < small.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(small.constScanLine(y));
        // The mask keeps the top five bits of red, green and blue and drops alpha: 0xFF123456
        // becomes 0x00103050. Slight noise in a flat area therefore adds few colours.
        for (int x = 0; x < small.width(); ++x) colours.insert(row[x] & 0xF8F8F8u);
    }
    // At most 64 x 64 = 4096 colours can be found, so more than about 37% of the samples must
    // differ.
    return colours.size() > 1500;
}

std::optional<QByteArray> ImageWriter::lossy(const QImage& image, SaveFormat type, double quality) {
    // Starts as an error, so Png and Auto, which match neither branch, end in nothing.
    Result<QByteArray> bytes = fail(Error(Error::Code::unsupported, QStringLiteral("not a lossy format")));
    if (type == SaveFormat::Jpeg)
        bytes = images::encodeJpeg(standardRange(image), quality);
    else if (type == SaveFormat::Heic)
        bytes = images::encodeHeic(standardRange(image), quality);
    // Empty output counts as a failure too, which keeps encode from handing on a file with no
    // content.
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    return *bytes;
}

// Bytes and extension are chosen together: when HEIC encoding fails, the result is the given PNG
// with "png", so a file's name agrees with its content. `png` must therefore already hold the
// encoded picture, whatever the format.
ImageWriter::Encoded ImageWriter::encode(const QImage& image, const QByteArray& png, SaveFormat format) {
    const Encoded asPng{png, QStringLiteral("png")};
    switch (format) {
    case SaveFormat::Png: return asPng;
    case SaveFormat::Jpeg:
        if (auto b = lossy(image, SaveFormat::Jpeg, kLossyQuality)) return {*b, QStringLiteral("jpg")};
        return asPng;
    case SaveFormat::Heic:
        if (auto b = lossy(image, SaveFormat::Heic, kLossyQuality)) return {*b, QStringLiteral("heic")};
        return asPng;
    case SaveFormat::Auto:
        // Auto spends JPEG's loss only on many-coloured pictures; those with few colours, such as
        // plain windows and text, stay lossless.
        if (!looksPhotographic(image)) return asPng;
        if (auto b = lossy(image, SaveFormat::Jpeg, kLossyQuality)) return {*b, QStringLiteral("jpg")};
        return asPng;
    }
    return asPng;
}

QString ImageWriter::numberedName(const QString& stem, const QString& extension, int n) {
    return n <= 1 ? QStringLiteral("%1.%2").arg(stem, extension)
                  : QStringLiteral("%1 %2.%3").arg(stem).arg(n).arg(extension);
}

Result<QString> ImageWriter::publishNumbered(const QString& folder, const QString& stem, const Encoded& encoded,
                                             const files::Choosing& choosing) {
    // The extension comes from `encoded`, not from the requested format, so a fallback to PNG is
    // named correctly. The lambda gives the name for each attempt n.
    return files::publishUnique(
        folder, [&](int n) { return numberedName(stem, encoded.extension, n); }, encoded.bytes, 10000, 0644, choosing);
}

Result<QString> ImageWriter::writeCopy(const QByteArray& png, const QString& kind, const QString& folder,
                                       const QDateTime& at, const files::Choosing& choosing) {
    const QString base = AppPaths::timestamp(at) + QLatin1Char('-') + kind;
    // Two copies in the same millisecond must not overwrite each other, and a
    // copy appears whole or not at all: the history may point at it.
    return files::publishUnique(
        folder, [&](int n) { return n <= 1 ? base + QStringLiteral(".png") : base + QStringLiteral("-%1.png").arg(n); },
        png, 1000, 0600, choosing);
}

// Nothing is logged here: an encoding failure travels back as an error with a text for the user
// and a separate reason.
Result<QString> ImageWriter::writeCopy(const QImage& image, const QString& kind) {
    const std::optional<QByteArray> png = pngData(image);
    if (!png)
        return fail(Error(Error::Code::failed, QStringLiteral("Tarnwick could not encode the captured image."),
                          QStringLiteral("png encoding failed")));
    return writeCopy(*png, kind, AppPaths::imagesDir(), QDateTime::currentDateTimeUtc());
}

std::optional<QString> ImageWriter::save(const QByteArray& png, const QString& kind) {
    return save(png, kind, AppPaths::imagesDir(), QDateTime::currentDateTimeUtc());
}

// The shorter overload ends up here as well, making this the one place where a failed write is
// logged before the error is reduced to nothing.
std::optional<QString> ImageWriter::save(const QByteArray& png, const QString& kind, const QString& folder,
                                         const QDateTime& at) {
    auto written = writeCopy(png, kind, folder, at);
    if (!written) {
        twLog.error("png write failed %s (%{public}s)", written.error().text, failureReason(written.error()));
        return std::nullopt;
    }
    return *written;
}

// Logs only the encoding failure; a failed write is logged by save, so each failure gives one
// error line.
std::optional<QString> ImageWriter::savePNG(const QImage& image, const QString& kind) {
    auto png = pngData(image);
    if (!png) {
        twLog.error("png encode failed kind=%{public}s", kind);
        return std::nullopt;
    }
    return save(*png, kind);
}

} // namespace tw
