// Stitch frames: byte layout, band hashes, ink flags and the grey thumbnail.
#include "scroll/stitch_frame.h"
#include "scroll/stitch_test_util.h"

#include <QImage>

#include <gtest/gtest.h>

using tw::StitchFrame;
using namespace tw::test;

TEST(StitchFrame, RefusesTooSmallPictures) {
    EXPECT_FALSE(StitchFrame::fromImage(QImage(7, 2, QImage::Format_ARGB32_Premultiplied)));
    EXPECT_FALSE(StitchFrame::fromImage(QImage(8, 1, QImage::Format_ARGB32_Premultiplied)));
    EXPECT_FALSE(StitchFrame::fromImage(QImage()));

    // 8 x 2: bands one pixel wide, band 7 too; each hash is one FNV step.
    const auto f = wordFrame(8, 2, [](int x, int y) { return opaque(uint32_t(x * 10 + y)); });
    ASSERT_EQ(f.hashes.size(), 16u);
    for (int y = 0; y < 2; ++y)
        for (int b = 0; b < 8; ++b) {
            const uint32_t w = opaque(uint32_t(b * 10 + y));
            EXPECT_EQ(f.hashes[size_t(y * 8 + b)], (StitchFrame::kFnvBasis ^ w) * StitchFrame::kFnvPrime);
            EXPECT_FALSE(f.inked[size_t(y * 8 + b)]);
        }
}

TEST(StitchFrame, BandsHashPixelWordsLeftToRight) {
    // 100 wide: bands of 12 pixels, the last one 16 (columns 84..99).
    const auto f = wordFrame(100, 3, [](int x, int y) { return opaque(uint32_t(mix(uint64_t(x + 1000 * y)))); });
    for (int y = 0; y < 3; ++y)
        for (int b = 0; b < 8; ++b) {
            const auto span = tw::bandSpan(100, b);
            EXPECT_EQ(span.count, b < 7 ? 12 : 16);
            EXPECT_EQ(f.hashes[size_t(y * 8 + b)], StitchFrame::bandHash(f.row(y) + span.first, span.count));
            EXPECT_TRUE(f.inked[size_t(y * 8 + b)]);
        }
    EXPECT_EQ(tw::bandSpan(100, 7).first, 84);

    // Flat bands: no ink, a hash that depends on colour and width only.
    const auto flat = wordFrame(100, 2, [](int x, int) { return x < 48 ? opaque(0x336699) : opaque(0x112233); });
    EXPECT_FALSE(flat.inked[0]);
    EXPECT_EQ(flat.hashes[0], flat.hashes[1]);
    EXPECT_EQ(flat.hashes[0], flat.hashes[8 + 2]);
    EXPECT_NE(flat.hashes[0], flat.hashes[4]);
    // Band 7 is wider: same colour, different hash.
    EXPECT_NE(flat.hashes[6], flat.hashes[7]);

    // A band whose pixels differ only in alpha has ink.
    const auto alpha = wordFrame(16, 2, [](int x, int) { return x == 1 ? 0x7f000000u : 0xff000000u; });
    EXPECT_TRUE(alpha.inked[0]);
}

TEST(StitchFrame, GreyThumbnail) {
    struct Case {
        uint32_t word;
        int grey;
    };
    for (const Case c : {Case{opaque(0xffffff), 255}, Case{opaque(0x0000ff), 63}, Case{opaque(0x00ff00), 159},
                         Case{opaque(0xff0000), 31}}) {
        const auto f = wordFrame(8, 2, [&](int, int) { return c.word; });
        EXPECT_EQ(f.shapes.at(0, 0), c.grey) << std::hex << c.word;
    }
    for (int w : {8, 40, 64}) {
        const auto f = wordFrame(w, 2, [](int x, int) { return opaque(uint32_t(x)); });
        EXPECT_EQ(f.shapes.width, w);
        EXPECT_EQ(f.shapes.height, 2);
        EXPECT_EQ(f.shapes.at(w - 1, 1), (2 * (w - 1)) / 8);
    }
    // 130 wide: 64 columns of 2 pixels, the last of 4 (columns 126..129).
    const auto f = wordFrame(130, 2, [](int x, int) { return opaque(x >= 126 ? uint32_t(8 * (x - 125)) : 0u); });
    EXPECT_EQ(f.shapes.width, 64);
    EXPECT_EQ(f.shapes.at(63, 0), (2 * (8 + 16 + 24 + 32)) / (8 * 4));
    EXPECT_EQ(f.shapes.at(62, 0), 0);
}

TEST(StitchFrame, PictureFormatsGiveTheSameBytes) {
    // Widths with and without a tail past the four-pixel steps.
    for (const int w : {24, 27}) {
        SCOPED_TRACE(w);
        // A premultiplied RGBA reading of the same picture, whatever its format.
        QImage source(w, 5, QImage::Format_ARGB32);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < w; ++x) source.setPixel(x, y, qRgba(x * 9, y * 40, 255 - x * 5, y == 4 ? 128 : 255));
        const QImage expected = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        const auto want = StitchFrame::fromImage(expected);
        ASSERT_TRUE(want);
        for (auto format : {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBA8888,
                            QImage::Format_RGBA8888_Premultiplied, QImage::Format_RGBA64}) {
            const auto f = StitchFrame::fromImage(source.convertToFormat(format));
            ASSERT_TRUE(f) << format;
            EXPECT_EQ(f->pixels, want->pixels) << format;
            EXPECT_EQ(f->hashes, want->hashes) << format;
        }
        // Formats without alpha read as opaque, whatever their fourth byte holds
        // (an X grab's is whatever the drawing client left).
        QImage opaqueSource = source.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < 5; ++y) reinterpret_cast<quint32*>(opaqueSource.scanLine(y))[w - 1] &= 0x00ffffffu;
        const auto rgb32 = StitchFrame::fromImage(opaqueSource);
        const auto rgbx = StitchFrame::fromImage(
            source.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_RGBX8888));
        const auto rgb888 = StitchFrame::fromImage(opaqueSource.convertToFormat(QImage::Format_RGB888));
        ASSERT_TRUE(rgb32 && rgbx && rgb888);
        EXPECT_EQ(rgb32->pixels, rgbx->pixels);
        EXPECT_EQ(rgb32->pixels, rgb888->pixels);
        EXPECT_EQ(rgb32->word(3, 4) >> 24, 0xffu);
        EXPECT_EQ(rgb32->word(w - 1, 2) >> 24, 0xffu);
    }
}

TEST(StitchFrame, ColourSpace) {
    QImage p3(16, 4, QImage::Format_ARGB32_Premultiplied);
    p3.fill(Qt::red);
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    EXPECT_EQ(StitchFrame::fromImage(p3)->space, QColorSpace(QColorSpace::DisplayP3));

    QImage grey(16, 4, QImage::Format_Grayscale8);
    grey.fill(128);
    const auto g = StitchFrame::fromImage(grey);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->space, QColorSpace(QColorSpace::SRgb));
    EXPECT_EQ(g->word(0, 0), 0xff808080u);

    QImage plain(16, 4, QImage::Format_RGB32);
    plain.fill(Qt::blue);
    EXPECT_EQ(StitchFrame::fromImage(plain)->space, QColorSpace(QColorSpace::SRgb));
}
