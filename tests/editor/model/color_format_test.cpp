// Colour texts: the four formats, the OKLCH arithmetic and hex parsing.
#include "editor/model/annotation.h"
#include "editor/model/color_format.h"

#include <QLocale>
#include <cmath>
#include <gtest/gtest.h>

using namespace tw;

// Pins the text ColorFormats gives a colour in each ColorFormat and, in the other direction, what
// AnnotationRGBA::fromHex accepts. ColorFormats works on eight-bit RGB8 values, while
// AnnotationRGBA holds channels as doubles where 1 is full; rgb8() leads from the second to the
// first, and the last test closes that loop.
TEST(ColorFormat, TextsOfEachFormat) {
    struct Case {
        RGB8 c;
        const char* hex;
        const char* bare;
        const char* rgb;
        const char* oklch;
    };
    const Case cases[] = {
        {{255, 0, 0}, "#FF0000", "FF0000", "rgb(255, 0, 0)", "oklch(0.628 0.258 29.2)"},
        {{0, 255, 0}, "#00FF00", "00FF00", "rgb(0, 255, 0)", "oklch(0.866 0.295 142.5)"},
        {{0, 0, 255}, "#0000FF", "0000FF", "rgb(0, 0, 255)", "oklch(0.452 0.313 264.1)"},
        {{0, 0, 0}, "#000000", "000000", "rgb(0, 0, 0)", "oklch(0.000 0.000 0.0)"},
        {{255, 255, 255}, "#FFFFFF", "FFFFFF", "rgb(255, 255, 255)", "oklch(1.000 0.000 89.9)"},
        {{10, 171, 5}, "#0AAB05", "0AAB05", "rgb(10, 171, 5)", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColorFormats::text(ColorFormat::hex, c.c), QLatin1String(c.hex));
        EXPECT_EQ(ColorFormats::text(ColorFormat::bareHex, c.c), QLatin1String(c.bare));
        EXPECT_EQ(ColorFormats::text(ColorFormat::rgb, c.c), QLatin1String(c.rgb));
        // A row without an oklch text skips that comparison. Its channels below 16 show the
        // leading zero in hex: 10 gives 0A and 5 gives 05.
        if (c.oklch) {
            EXPECT_EQ(ColorFormats::text(ColorFormat::oklch, c.c), QLatin1String(c.oklch));
        }
    }
}

TEST(ColorFormat, EveryGreyHasNoChromaAndTheMatricesHue) {
    // Black is left out because its hue prints as 0.0; the other greys print 89.9 even though
    // their chroma rounds to 0.000.
    for (int v = 1; v <= 255; ++v) {
        const QString t = ColorFormats::text(ColorFormat::oklch, RGB8{uint8_t(v), uint8_t(v), uint8_t(v)});
        EXPECT_TRUE(t.endsWith(QLatin1String(" 0.000 89.9)"))) << v << " " << t.toStdString();
    }
    const auto o = ColorFormats::oklch(RGB8{255, 0, 0});
    EXPECT_NEAR(o.l, 0.627955, 1e-5);
    EXPECT_NEAR(o.c, 0.257683, 1e-5);
    EXPECT_NEAR(o.h, 29.2339, 1e-3);
}

TEST(ColorFormat, DecimalPointWhateverTheLocale) {
    // The default locale is shared by the whole process, so it must be put back. German writes a
    // decimal comma, which would turn 0.628 into 0,628.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ColorFormats::text(ColorFormat::oklch, RGB8{255, 0, 0}), QLatin1String("oklch(0.628 0.258 29.2)"));
    QLocale::setDefault(before);
}

TEST(ColorFormat, RawValuesAndTheCycle) {
    EXPECT_EQ(ColorFormats::fromRaw(u"bareHex"), ColorFormat::bareHex);
    EXPECT_EQ(ColorFormats::fromRaw(u"oklch"), ColorFormat::oklch);
    EXPECT_FALSE(ColorFormats::fromRaw(u"Hex"));
    EXPECT_FALSE(ColorFormats::fromRaw(u"hsl"));
    EXPECT_EQ(ColorFormats::next(ColorFormat::hex), ColorFormat::bareHex);
    EXPECT_EQ(ColorFormats::next(ColorFormat::rgb), ColorFormat::oklch);
    EXPECT_EQ(ColorFormats::next(ColorFormat::oklch), ColorFormat::hex);
    for (ColorFormat f : kAllColorFormats) EXPECT_EQ(ColorFormats::fromRaw(ColorFormats::rawValue(f)), f);
}

TEST(HexColor, ReadsSixDigitsOnly) {
    const AnnotationRGBA red{1, 0, 0, 1};
    for (const char* text : {"#ff0000", "FF0000", "  #FF0000", "\t#ff0000 \t", "ff0000  "})
        EXPECT_EQ(AnnotationRGBA::fromHex(QString::fromLatin1(text)), red) << text;
    // Spaces and tabs at the ends are forgiven, line breaks are not. 0xFF00 has six characters,
    // but x is no hex digit.
    for (const char* text : {"#F00", "#FF000080", "##FF0000", "0xFF00", "0xFF0000", "", "#", "#FF0000\n", "\n#FF0000",
                             "#GG0000", "#FF 000", "+FF0000"})
        EXPECT_FALSE(AnnotationRGBA::fromHex(QString::fromLatin1(text))) << text;
    const auto orange = AnnotationRGBA::fromHex(u"#FF8800");
    ASSERT_TRUE(orange);
    EXPECT_DOUBLE_EQ(orange->g, 136 / 255.0);
    EXPECT_EQ(orange->a, 1);
}

TEST(HexColor, RoundTripsThroughEightBits) {
    for (const char* text : {"#000000", "#FFFFFF", "#0AABFF", "#7F8081", "#123456"}) {
        const auto c = AnnotationRGBA::fromHex(QString::fromLatin1(text));
        ASSERT_TRUE(c);
        EXPECT_EQ(ColorFormats::text(ColorFormat::hex, c->rgb8()), QLatin1String(text));
    }
    // Alpha is dropped and 127.5 rounds up to 128. Below, channels are clamped first, and 0.002 *
    // 255 = 0.51 rounds to 1.
    EXPECT_EQ((AnnotationRGBA{0.5, 0.5, 0.5, 0.2}.rgb8()), (RGB8{128, 128, 128}));
    EXPECT_EQ((AnnotationRGBA{-0.3, 1.7, 0.002, 1}.rgb8()), (RGB8{0, 255, 1}));
    // NaN comes out as a full channel, not as zero.
    EXPECT_EQ((AnnotationRGBA{std::nan(""), 0, 0, 1}.rgb8()), (RGB8{255, 0, 0}));
}
