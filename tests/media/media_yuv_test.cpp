// The movie's own colour conversion gives what FFmpeg's scaler gives for
// the same picture (BT.709 limited range, chroma the mean of each 2 x 2
// block), to within one step of rounding, whatever the picture's size and
// row length.
#include "media/media_yuv.h"

#include <QImage>
#include <QRandomGenerator>
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

struct Planes {
    int w = 0, h = 0;
    std::vector<uint8_t> y, u, v;
    Planes(int width, int height)
        : w(width), h(height), y(size_t(width * height)), u(size_t(width * height / 4)), v(size_t(width * height / 4)) {}
};

// What the scaler makes of the picture, set up as the movie writer sets it
// up for pictures of another size.
Planes scaled(const QImage& src) {
    Planes out(src.width(), src.height());
    SwsContext* sws = sws_getContext(src.width(), src.height(), AV_PIX_FMT_BGR0, src.width(), src.height(),
                                     AV_PIX_FMT_YUV420P, SWS_AREA | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    if (!sws) return out;
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);
    // The scaler reads four planes' pointers and strides, and its vector
    // code writes past each plane's end: it is given room, then copied out.
    const int slack = 64;
    std::vector<uint8_t> y(out.y.size() + slack), u(out.u.size() + slack), v(out.v.size() + slack);
    const uint8_t* srcData[4] = {src.constBits(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {int(src.bytesPerLine()), 0, 0, 0};
    uint8_t* dst[4] = {y.data(), u.data(), v.data(), nullptr};
    const int dstStride[4] = {out.w, out.w / 2, out.w / 2, 0};
    sws_scale(sws, srcData, srcStride, 0, src.height(), dst, dstStride);
    sws_freeContext(sws);
    std::copy_n(y.begin(), out.y.size(), out.y.begin());
    std::copy_n(u.begin(), out.u.size(), out.u.begin());
    std::copy_n(v.begin(), out.v.size(), out.v.begin());
    return out;
}

Planes ours(const QImage& src) {
    Planes out(src.width(), src.height());
    tw::media::bgrxToI420(src.constBits(), int(src.bytesPerLine()), src.width(), src.height(),
                          tw::media::PlanesOut{out.y.data(), out.w, out.u.data(), out.w / 2, out.v.data(), out.w / 2});
    return out;
}

int worst(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

// Noise, flat runs of the primaries and ramps; the fourth byte is noise
// too, as a screen grab's may be.
QImage pattern(int w, int h, quint32 seed) {
    QImage img(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            static const quint32 flat[] = {0x000000, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0x808080};
            const int kind = (x / 7 + y / 5) % 3;
            quint32 c = kind == 0 ? rng.generate() & 0xffffff
                        : kind == 1 ? flat[(x / 3 + y) % 6]
                                    : quint32(qRgb(x * 5 & 255, y * 3 & 255, (x ^ y) & 255)) & 0xffffff;
            row[x] = c | (rng.generate() & 0xff000000);
        }
    }
    return img;
}

} // namespace

TEST(MovieColours, OwnConversionMatchesTheScaler) {
    struct Case {
        int w, h;
        int pad;  // bytes past each row's pixels
    };
    // (The scaler's filters are clipped at the edges of a picture only a
    // block wide; the smallest size is checked by the next test.)
    const Case cases[] = {{4, 4, 0}, {34, 6, 0}, {66, 10, 12}, {250, 40, 4}, {1920, 1080, 0}};
    for (const Case& c : cases) {
        // A window onto a wider picture: rows longer than the pixels.
        const QImage wide = pattern(c.w + c.pad / 4, c.h, quint32(c.w * 31 + c.h));
        const QImage src(wide.constBits(), c.w, c.h, wide.bytesPerLine(), QImage::Format_RGB32);
        const Planes want = scaled(src), got = ours(src);
        EXPECT_LE(worst(want.y, got.y), 1) << c.w << "x" << c.h;
        EXPECT_LE(worst(want.u, got.u), 1) << c.w << "x" << c.h;
        EXPECT_LE(worst(want.v, got.v), 1) << c.w << "x" << c.h;
    }
}

TEST(MovieColours, FlatColoursGetTheirLimitedRangeValues) {
    struct Case {
        QRgb rgb;
        int y, u, v;
    };
    // BT.709 limited range.
    const Case cases[] = {{qRgb(0, 0, 0), 16, 128, 128},     {qRgb(255, 255, 255), 235, 128, 128},
                          {qRgb(255, 0, 0), 63, 102, 240},   {qRgb(0, 255, 0), 173, 42, 26},
                          {qRgb(0, 0, 255), 32, 240, 118}};
    for (const Case& c : cases) {
        QImage img(4, 4, QImage::Format_RGB32);
        img.fill(c.rgb);
        const Planes got = ours(img);
        for (uint8_t y : got.y) EXPECT_NEAR(y, c.y, 1) << std::hex << c.rgb;
        for (uint8_t u : got.u) EXPECT_NEAR(u, c.u, 1) << std::hex << c.rgb;
        for (uint8_t v : got.v) EXPECT_NEAR(v, c.v, 1) << std::hex << c.rgb;
    }
}

TEST(MovieColours, ChromaIsTheMeanOfEachBlock) {
    // Red, red, blue and black: Cb 143 and Cr 181, where a single pixel's
    // would give 102 or 240, and 240 or 118.
    QImage img(2, 2, QImage::Format_RGB32);
    img.setPixel(0, 0, qRgb(255, 0, 0));
    img.setPixel(1, 0, qRgb(255, 0, 0));
    img.setPixel(0, 1, qRgb(0, 0, 255));
    img.setPixel(1, 1, qRgb(0, 0, 0));
    const Planes got = ours(img);
    EXPECT_EQ(got.y, (std::vector<uint8_t>{63, 63, 32, 16}));
    EXPECT_NEAR(got.u[0], 143, 1);
    EXPECT_NEAR(got.v[0], 181, 1);
}
