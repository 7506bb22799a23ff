/*
 * Tests how pictures are encoded, saved and read back. Synthetic pictures go through the PNG, JPEG
 * and HEIC encoders, and the bytes are decoded again and compared with the source, exactly for PNG
 * and by mean difference for the lossy formats. Further tests cover the reduction of deep pictures
 * to 8 bits, the refusal of oversized or damaged input, and the naming and logging of saved
 * copies. The HEIC checks depend on an encoder being present at run time.
 */
#include "core/app_paths.h"
#include "core/image_writer.h"
#include "core/synthetic_images.h"
#include "media/images.h"
#include "media/picture_file.h"
#include "support/test_env.h"
#include "system/log.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>

using namespace tw;

namespace {

// A screenshot-like picture: a few flat colours and black text.
QImage textScreen() {
    QImage img = SyntheticImages::text(QStringLiteral("int main() { return 0; } // 스크린샷"), 640, 240, 22);
    QPainter p(&img);
    p.fillRect(0, 0, 640, 24, QColor(230, 230, 235));
    p.fillRect(0, 200, 640, 40, QColor(40, 44, 52));
    return img;
}

// A photograph-like picture: smooth gradients with sensor noise.
QImage photo() {
    QImage img(320, 200, QImage::Format_RGB32);
    // The fixed seed gives the same noise on each call, so a test can call photo() again and
    // compare with an earlier result.
    QRandomGenerator rng(42);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // bounded(24) yields 0 to 23, so the noise lies between -12 and 11. The clamping below
            // is needed at the edges: at x = 319 red can reach 254 + 11 = 265, which is held at
            // 255.
            const int n = int(rng.bounded(24)) - 12;
            img.setPixel(x, y, qRgb(qBound(0, x * 255 / 320 + n, 255), qBound(0, y * 255 / 200 - n, 255),
                                    qBound(0, 128 + (x - y) / 3 + n, 255)));
        }
    return img;
}

// Mean absolute difference per colour channel on the 0 to 255 scale; alpha is not counted. The
// loop runs over a, so b must be at least as large, and a must not be empty because the sum is
// divided by its pixel count. Differences of 3, 0 and 6 in a one-pixel picture give 9 / 3 = 3.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * x.width() * x.height());
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(Images, PngRoundTripIsExact) {
    QImage img(37, 21, QImage::Format_ARGB32);
    // The factors keep the colours in range, 36 * 7 = 252 and 20 * 12 = 240, while alpha wraps and
    // takes many values. The first row and column have alpha 0 yet carry a colour, which must
    // survive as well for the exact comparison below.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgba(x * 7, y * 12, 200, (x * y) % 256));
    const auto png = ImageWriter::pngData(img);
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    const auto back = images::decode(*png);
    ASSERT_TRUE(back) << back.error().text.toStdString();
    EXPECT_EQ(back->convertToFormat(QImage::Format_ARGB32), img);
}

TEST(Images, LossyRoundTrips) {
    const QImage src = photo();
    const auto jpeg = ImageWriter::lossy(src, SaveFormat::Jpeg, 0.9);
    ASSERT_TRUE(jpeg);
    EXPECT_TRUE(jpeg->startsWith("\xff\xd8"));
    auto back = images::decode(*jpeg);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), src.size());
    EXPECT_LT(meanDifference(*back, src), 6);
    EXPECT_EQ(ImageWriter::lossy(src, SaveFormat::Png, 0.9), std::nullopt);
}

TEST(Images, HeicRoundTripsWithOddSizesAndAlpha) {
    if (!images::heicEncoderAvailable()) GTEST_SKIP() << "no HEVC encoder";
    // Both sides are odd, which shows up an encoder or decoder that rounds sizes to even numbers.
    QImage src = photo().copy(0, 0, 65, 33);
    const auto heic = ImageWriter::lossy(src, SaveFormat::Heic, 0.9);
    ASSERT_TRUE(heic);
    EXPECT_EQ(heic->mid(4, 4), QByteArray("ftyp"));
    EXPECT_TRUE(images::isHeic(*heic));
    auto back = images::decode(*heic);
    ASSERT_TRUE(back) << back.error().text.toStdString();
    EXPECT_EQ(back->size(), src.size());
    EXPECT_LT(meanDifference(*back, src), 8);

    QImage translucent(40, 30, QImage::Format_ARGB32);
    translucent.fill(qRgba(255, 0, 0, 128));
    const auto withAlpha = images::encodeHeic(translucent, 0.9);
    ASSERT_TRUE(withAlpha);
    back = images::decode(*withAlpha);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->hasAlphaChannel());
    EXPECT_NEAR(qAlpha(back->pixel(20, 15)), 128, 6);
}

TEST(Images, EncodePicksBytesAndExtensionByFormat) {
    const QImage text = textScreen(), pic = photo();
    EXPECT_FALSE(ImageWriter::looksPhotographic(text));
    EXPECT_TRUE(ImageWriter::looksPhotographic(pic));
    QImage flat(100, 100, QImage::Format_RGB32);
    flat.fill(Qt::blue);
    EXPECT_FALSE(ImageWriter::looksPhotographic(flat));
    EXPECT_FALSE(ImageWriter::looksPhotographic(QImage()));

    const QByteArray textPng = *ImageWriter::pngData(text), picPng = *ImageWriter::pngData(pic);
    struct Case {
        const QImage* image;
        const QByteArray* png;
        SaveFormat format;
        const char* ext;
        const char* magic;
    };
    // Auto is tested with both pictures: text stays PNG and the photograph becomes JPEG. An
    // explicit format wins over the content, so text asked for as JPEG is JPEG.
    std::vector<Case> cases = {
        {&text, &textPng, SaveFormat::Png, "png", "\x89PNG"},
        {&pic, &picPng, SaveFormat::Png, "png", "\x89PNG"},
        {&text, &textPng, SaveFormat::Jpeg, "jpg", "\xff\xd8"},
        {&text, &textPng, SaveFormat::Auto, "png", "\x89PNG"},
        {&pic, &picPng, SaveFormat::Auto, "jpg", "\xff\xd8"},
    };
    if (images::heicEncoderAvailable()) cases.push_back({&pic, &picPng, SaveFormat::Heic, "heic", nullptr});
    for (const Case& c : cases) {
        const auto out = ImageWriter::encode(*c.image, *c.png, c.format);
        EXPECT_EQ(out.extension, QString::fromLatin1(c.ext)) << rawValue(c.format).toStdString();
        // The HEIC case has no magic because its file type does not stand at the very start of the
        // bytes; isHeic checks it below.
        if (c.magic) {
            EXPECT_TRUE(out.bytes.startsWith(c.magic)) << rawValue(c.format).toStdString();
        }
        // When the result is PNG, the caller's bytes must come back unchanged, not as a fresh
        // encoding.
        if (c.format == SaveFormat::Png || out.extension == QLatin1String("png")) {
            EXPECT_EQ(out.bytes, *c.png);
        }
        if (c.format == SaveFormat::Heic) {
            EXPECT_TRUE(images::isHeic(out.bytes));
        }
    }
    // A lossy encoding that fails falls back to the PNG given.
    const QByteArray marker("not really png");
    // The null picture cannot be encoded as JPEG. The marker is no PNG, so finding it in the
    // result proves that the given bytes are passed through as they are.
    const auto failed = ImageWriter::encode(QImage(), marker, SaveFormat::Jpeg);
    EXPECT_EQ(failed.bytes, marker);
    EXPECT_EQ(failed.extension, QStringLiteral("png"));
}

TEST(Images, ExtendedRangeComesBackEightBit) {
    const QImage ordinary = photo();
    // An equal cache key means that the picture is handed back sharing the same pixels, without a
    // conversion or copy.
    EXPECT_EQ(ImageWriter::standardRange(ordinary).cacheKey(), ordinary.cacheKey());

    const QImage hdr = SyntheticImages::extendedRange(16, 8);
    ASSERT_EQ(hdr.format(), QImage::Format_RGBA32FPx4_Premultiplied);
    const QImage sdr = ImageWriter::standardRange(hdr);
    EXPECT_EQ(sdr.size(), hdr.size());
    EXPECT_EQ(sdr.depth(), 32);
    EXPECT_EQ(sdr.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(sdr.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    // (2.0, 1.5, 0.5) linear: the first two clip to full, the third is mid-tone.
    const QRgb px = sdr.pixel(3, 3);
    EXPECT_EQ(qRed(px), 255);
    EXPECT_EQ(qGreen(px), 255);
    // Linear 0.5 through the sRGB curve, which Display P3 shares, is 1.055 * 0.5^(1/2.4) - 0.055 =
    // 0.735, and 0.735 * 255 is about 188.
    EXPECT_NEAR(qBlue(px), 188, 4);
    EXPECT_EQ(qAlpha(px), 255);

    QImage deep(10, 10, QImage::Format_RGBA64);
    deep.fill(QColor(10, 20, 30));
    const QImage deepOut = ImageWriter::standardRange(deep);
    EXPECT_EQ(deepOut.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(deepOut.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    EXPECT_EQ(deepOut.size(), deep.size());

    // PNG of an extended-range picture decodes as 8 bits per component.
    const auto png = ImageWriter::pngData(hdr);
    ASSERT_TRUE(png);
    const auto back = images::decode(*png);
    ASSERT_TRUE(back);
    EXPECT_LE(back->depth(), 32);
    EXPECT_EQ(back->size(), hdr.size());
}

TEST(Images, ReadersRefuseHugeOrBrokenPictures) {
    // A plain white picture compresses to little data but needs 3000 * 3000 * 4 bytes once
    // decoded, so the limit must apply to the decoded size, not to the length of the input.
    QImage big(3000, 3000, QImage::Format_RGB32);
    big.fill(Qt::white);
    const QByteArray png = *images::encodePng(big);
    EXPECT_TRUE(images::decode(png, 64));
    EXPECT_FALSE(images::decode(png, 8));  // 36 MB of pixels over an 8 MB limit
    EXPECT_FALSE(images::decode(QByteArray("\x89PNG\r\n\x1a\n garbage")));
    EXPECT_FALSE(images::decode(QByteArray()));
    EXPECT_FALSE(picture_file::read(QStringLiteral("/no/such/file.png")));
    if (images::heicEncoderAvailable()) {
        const QByteArray heic = *images::encodeHeic(big.scaled(2000, 2000), 0.5);
        EXPECT_FALSE(images::decodeHeic(heic, 8));
        EXPECT_FALSE(images::decode(heic.left(heic.size() / 2)));
    }
}

TEST(ImageWriter, CopiesAreCreatedExclusively) {
    const QString dir = test::freshDir(QStringLiteral("copies"));
    // The names hold local time: 23:30:05.007 UTC on 9 March becomes 08:30:05.007 on the 10th, so
    // the expected names rely on the tests running in a zone nine hours ahead of UTC.
    const QDateTime at(QDate(2026, 3, 9), QTime(23, 30, 5, 7), QTimeZone::utc());
    const auto first = ImageWriter::save(QByteArray("one"), QStringLiteral("ocr"), dir, at);
    const auto second = ImageWriter::save(QByteArray("two"), QStringLiteral("ocr"), dir, at);
    const auto third = ImageWriter::save(QByteArray("three"), QStringLiteral("ocr"), dir, at);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(*first, dir + QStringLiteral("/20260310-083005-007-ocr.png"));
    // A taken name gets a counter, starting at 2, before the extension.
    EXPECT_EQ(*second, dir + QStringLiteral("/20260310-083005-007-ocr-2.png"));
    EXPECT_EQ(*third, dir + QStringLiteral("/20260310-083005-007-ocr-3.png"));
    EXPECT_EQ(readAll(*first), "one");
    EXPECT_EQ(readAll(*second), "two");
    // The copies are the user's pictures: owner only, and no temporary left beside them.
    EXPECT_EQ(QFileInfo(*first).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // Hidden files are listed too, so a leftover temporary with a leading dot would raise the
    // count.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 3);

    // The plain form writes into the support folder's images folder.
    const auto saved = ImageWriter::savePNG(photo(), QStringLiteral("pin_image"));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->startsWith(AppPaths::imagesDir() + '/'));
    EXPECT_TRUE(saved->endsWith(QStringLiteral("-pin_image.png")));
    EXPECT_EQ(picture_file::read(*saved)->size(), photo().size());
}

TEST(ImageWriter, FailuresAreLoggedAndReturnNothing) {
    QStringList lines;
    // The sink refers to the local list, so it is removed again before the list goes out of scope.
    Log::setSink([&](LogLevel level, const QString& line) {
        if (level == LogLevel::Error) lines << line;
    });
    // No folder can be created below /proc, so this call fails at writing; the null picture in the
    // next call fails earlier, at encoding. The two log lines tell these stages apart.
    EXPECT_EQ(ImageWriter::save(QByteArray("x"), QStringLiteral("image"), QStringLiteral("/proc/no-such"),
                                QDateTime::currentDateTimeUtc()),
              std::nullopt);
    EXPECT_EQ(ImageWriter::savePNG(QImage(), QStringLiteral("ocr")), std::nullopt);
    Log::setSink(nullptr);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("png write failed "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("png encode failed kind="))) << lines[1].toStdString();
}

TEST(SyntheticImages, TextIsDrawnOnWhite) {
    const QImage img = SyntheticImages::text(QStringLiteral("Hello 안녕"), 400, 120, 30);
    ASSERT_EQ(img.size(), QSize(400, 120));
    EXPECT_EQ(img.pixel(5, 5), qRgb(255, 255, 255));
    // Ink lies above the baseline (y from the top = 120 - (60 - 10) = 70), right of x 40.
    int dark = 0, stray = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (qGray(img.pixel(x, y)) >= 128) continue;
            ++dark;
            // Two pixels of slack are allowed left of x 40 and ten below the baseline at 70.
            if (x < 38 || y > 80) ++stray;
        }
    EXPECT_GT(dark, 100);
    EXPECT_EQ(stray, 0);
    EXPECT_TRUE(SyntheticImages::text(QStringLiteral("x"), 0, 10, 12).isNull());
    EXPECT_TRUE(SyntheticImages::extendedRange(0, 0).isNull());
}
