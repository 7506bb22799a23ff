// The strip PNG encoder: whatever the picture, Qt's reader and libpng both
// decode the very pixels that went in.
#include "media/images.h"
#include "media/png_encoder.h"
#include "support/test_env.h"
#include "system/async.h"
#include "system/work_threads.h"

#include <QColorSpace>
#include <QFuture>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

using namespace tw;

namespace {

// Pixels that are hard to get right: noise (every filter), flat runs and
// stripes (long matches), and every alpha value.
QImage pattern(int w, int h, QImage::Format format, bool alpha, quint32 seed = 7) {
    QImage img(w, h, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int kind = (y / 3 + x / 50) % 3;
            QRgb c = kind == 0 ? rng.generate() : kind == 1 ? qRgb(30, 60, 90) : qRgb(x * 5, y * 3, (x ^ y) & 255);
            const int a = alpha ? int((x * 7 + y * 13) % 256) : 255;
            img.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), a));
        }
    return img.convertToFormat(format);
}

// What a decoder should give back, as straight ARGB32: the samples as they
// stand (Qt would colour-convert a grey picture that has a colour space).
QImage expected(const QImage& in) {
    QImage samples = in;
    samples.setColorSpace(QColorSpace());
    return samples.convertToFormat(QImage::Format_ARGB32);
}

struct Header {
    int width = 0, height = 0, depth = 0, colorType = -1;
};
Header header(const QByteArray& png) {
    Header h;
    if (png.size() < 33) return h;
    const auto* p = reinterpret_cast<const uchar*>(png.constData()) + 16;
    h.width = (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    h.height = (p[4] << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
    h.depth = p[8];
    h.colorType = p[9];
    return h;
}

// libpng's own reading, as 8-bit straight RGBA; a null picture on any error
// (libpng checks every chunk's CRC and zlib the stream's Adler-32).
QImage decodeWithLibpng(const QByteArray& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.constData(), size_t(png.size()))) return {};
    image.format = PNG_FORMAT_RGBA;
    QImage out(int(image.width), int(image.height), QImage::Format_RGBA8888);
    if (!png_image_finish_read(&image, nullptr, out.bits(), int(out.bytesPerLine()), nullptr)) {
        png_image_free(&image);
        return {};
    }
    return out;
}

struct Case {
    const char* name;
    std::function<QImage()> make;
    int colorType; // PNG colour type written
};

const std::vector<Case>& cases() {
    static const std::vector<Case> list = {
        {"1x1 opaque", [] { return pattern(1, 1, QImage::Format_RGB32, false); }, 2},
        {"1x1 clear", [] { return pattern(1, 1, QImage::Format_ARGB32, true); }, 6},
        {"odd width partial alpha", [] { return pattern(37, 21, QImage::Format_ARGB32, true); }, 6},
        {"odd width premultiplied", [] { return pattern(1001, 3, QImage::Format_ARGB32_Premultiplied, true); }, 6},
        {"opaque premultiplied grab", [] { return pattern(333, 77, QImage::Format_ARGB32_Premultiplied, false); }, 2},
        {"one row", [] { return pattern(4097, 1, QImage::Format_ARGB32_Premultiplied, false); }, 2},
        {"one column", [] { return pattern(1, 900, QImage::Format_RGB32, false); }, 2},
        {"16k x 16", [] { return pattern(16384, 16, QImage::Format_RGB32, false); }, 2},
        {"many strips straight alpha", [] { return pattern(600, 1500, QImage::Format_ARGB32, true); }, 6},
        {"many strips premultiplied", [] { return pattern(601, 1500, QImage::Format_ARGB32_Premultiplied, true); }, 6},
        {"many strips opaque", [] { return pattern(1203, 1201, QImage::Format_RGB32, false); }, 2},
        {"RGB888 odd", [] { return pattern(255, 33, QImage::Format_RGB888, false); }, 2},
        {"RGBX8888", [] { return pattern(65, 9, QImage::Format_RGBX8888, false); }, 2},
        {"RGBA8888 alpha", [] { return pattern(65, 9, QImage::Format_RGBA8888, true); }, 6},
        {"RGBA8888 opaque", [] { return pattern(66, 9, QImage::Format_RGBA8888, false); }, 2},
        {"RGBA8888 premultiplied", [] { return pattern(67, 700, QImage::Format_RGBA8888_Premultiplied, true); }, 6},
        {"grey", [] { return pattern(257, 65, QImage::Format_Grayscale8, false); }, 0},
        {"grey many strips", [] { return pattern(2049, 700, QImage::Format_Grayscale8, false); }, 0},
        {"grey in sRGB",
         [] {
             QImage grey = pattern(99, 40, QImage::Format_Grayscale8, false);
             grey.setColorSpace(QColorSpace::SRgb);
             return grey;
         },
         0},
        {"indexed",
         [] { return pattern(31, 17, QImage::Format_RGB32, false).convertToFormat(QImage::Format_Indexed8); }, 2},
        {"RGB16", [] { return pattern(31, 17, QImage::Format_RGB16, false); }, 2},
    };
    return list;
}

} // namespace

TEST(PngEncoder, EveryDecoderGetsThePixelsBack) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const QImage in = c.make();
        ASSERT_FALSE(in.isNull());
        const auto png = images::encodePngStrips(in);
        ASSERT_TRUE(png) << png.error().text.toStdString();
        const Header h = header(*png);
        EXPECT_EQ(h.width, in.width());
        EXPECT_EQ(h.height, in.height());
        EXPECT_EQ(h.depth, 8);
        EXPECT_EQ(h.colorType, c.colorType);

        const auto qt = images::decode(*png);
        ASSERT_TRUE(qt) << qt.error().text.toStdString();
        EXPECT_EQ(qt->convertToFormat(QImage::Format_ARGB32), expected(in));

        const QImage viaLibpng = decodeWithLibpng(*png);
        ASSERT_FALSE(viaLibpng.isNull()) << "libpng refused the file";
        EXPECT_EQ(viaLibpng.convertToFormat(QImage::Format_ARGB32), expected(in));
    }
}

TEST(PngEncoder, BytesDoNotDependOnThreadsAndLevelsDecode) {
    const QImage in = pattern(777, 1333, QImage::Format_ARGB32_Premultiplied, true, 11);
    images::PngOptions one;
    one.threads = 1;
    const QByteArray single = *images::encodePngStrips(in, one);
    for (int threads : {2, 3, 0}) {
        images::PngOptions o;
        o.threads = threads;
        EXPECT_EQ(*images::encodePngStrips(in, o), single) << threads;
    }
    for (int level : {2, 6, 9}) {
        images::PngOptions o;
        o.level = level;
        const auto png = images::encodePngStrips(in, o);
        ASSERT_TRUE(png);
        EXPECT_EQ(decodeWithLibpng(*png).convertToFormat(QImage::Format_ARGB32), expected(in)) << level;
    }
}

TEST(PngEncoder, KeepsColourSpaceAndResolution) {
    for (const QColorSpace& space : {QColorSpace(QColorSpace::SRgb), QColorSpace(QColorSpace::DisplayP3)}) {
        QImage in = pattern(40, 30, QImage::Format_RGB32, false);
        in.setColorSpace(space);
        in.setDotsPerMeterX(5669); // 144 dpi
        in.setDotsPerMeterY(5669);
        const auto back = images::decode(*images::encodePngStrips(in));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->colorSpace(), space) << space.description().toStdString();
        EXPECT_EQ(back->dotsPerMeterX(), 5669);
        EXPECT_EQ(back->dotsPerMeterY(), 5669);
    }
    // No colour space: no profile chunk. Nor for grey samples, which an RGB
    // profile cannot describe (libpng warns and drops such a chunk).
    const QByteArray plain = *images::encodePngStrips(pattern(4, 4, QImage::Format_RGB32, false));
    EXPECT_FALSE(plain.contains("iCCP"));
    QImage grey = pattern(4, 4, QImage::Format_Grayscale8, false);
    grey.setColorSpace(QColorSpace::SRgb);
    EXPECT_FALSE(images::encodePngStrips(grey)->contains("iCCP"));
}

TEST(PngEncoder, FinishesWhenEveryPoolThreadIsEncoding) {
    // Encodes started from every thread of a pool at once, and more, the
    // strips' own pool among them (a grab's encoding runs there): the
    // callers take their own strips, so none waits for a helper that cannot start.
    const QImage in = pattern(500, 900, QImage::Format_RGB32, false, 3);
    const QByteArray want = *images::encodePngStrips(in);
    for (QThreadPool* from : {pool(Priority::UserInitiated), work::pool(work::Pool::encodes)}) {
        std::vector<QFuture<QByteArray>> running;
        for (int i = 0; i < 2 * from->maxThreadCount() + 1; ++i)
            running.push_back(runOn(from, [in] { return images::encodePngStrips(in).value_or(QByteArray()); }));
        for (auto& f : running) EXPECT_EQ(f.result(), want);
    }
}

// While the user waits for an overlay to open, an encoding's strips wait
// (each before its next strip), and go on once it has opened; a moment
// past its bound holds nothing.
TEST(PngEncoder, AnEncodingWaitsWhileAMomentOfTheUsersLasts) {
    const QImage in = pattern(700, 900, QImage::Format_RGB32, false, 5);
    const QByteArray want = *images::encodePngStrips(in);
    std::optional<UserMoment> moment(std::in_place, std::chrono::minutes(10));
    std::atomic<bool> done{false};
    QByteArray made;
    std::thread encoding([&] {
        made = images::encodePngStrips(in).value_or(QByteArray());
        done = true;
    });
    // Held: the encoding's own thread waits before its first strip.
    ASSERT_TRUE(test::waitFor([] { return threadsGivingWay() >= 1; }, 60000));
    EXPECT_FALSE(done.load());
    moment.reset();
    encoding.join();
    EXPECT_EQ(made, want);
    EXPECT_EQ(threadsGivingWay(), 0);

    const UserMoment past(std::chrono::milliseconds(0));
    EXPECT_EQ(*images::encodePngStrips(in), want);
}

TEST(PngEncoder, RefusesAnEmptyPicture) {
    EXPECT_FALSE(images::encodePngStrips(QImage()));
    EXPECT_FALSE(images::encodePng(QImage()));
}

TEST(PngEncoder, DeepPicturesKeepSixteenBits) {
    QImage deep(9, 7, QImage::Format_RGBA64);
    deep.fill(QColor::fromRgba64(1000, 30000, 65535, 40000));
    const auto png = images::encodePng(deep);
    ASSERT_TRUE(png);
    EXPECT_EQ(header(*png).depth, 16);
    const auto back = images::decode(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelColor(3, 3).rgba64(), deep.pixelColor(3, 3).rgba64());
}
