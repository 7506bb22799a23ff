// The stamp's colours and sizes: pure tables, no drawing.
#include "core/stamp_renderer.h"

#include <gtest/gtest.h>

using namespace tw;

namespace {

// Takes the optional as StampColors holds it, so a missing ground or shadow fails before it is
// dereferenced. ASSERT returns from this helper alone; the calling test carries on.
void expectGrey(const std::optional<QColor>& c, double g, double alpha) {
    ASSERT_TRUE(c.has_value());
    EXPECT_NEAR(c->redF(), g, 1e-3);
    EXPECT_NEAR(c->greenF(), g, 1e-3);
    EXPECT_NEAR(c->blueF(), g, 1e-3);
    EXPECT_NEAR(c->alphaF(), alpha, 1e-3);
}

// Compares with a tolerance because QColor rounds its channels. Alpha is left out, so two colours
// that match here may differ in opacity.
bool sameColor(const QColor& a, const QColor& b) {
    return std::abs(a.redF() - b.redF()) < 1e-3 && std::abs(a.greenF() - b.greenF()) < 1e-3 &&
           std::abs(a.blueF() - b.blueF()) < 1e-3;
}

} // namespace

// In the dark style the ink is kept and the black ground grows more opaque, in steps of 0.02 from
// 0.62, until the contrast reaches 4.5. Red ends at 0.88, thirteen steps up.
TEST(StampColors, DarkGroundRisesUntilTheInkReads) {
    struct Case {
        StampInk ink;
        double alpha;
    };
    // White already passes at 0.62; yellow needs one step; red needs many.
    for (const Case& c : {Case{StampInk::Auto, 0.62}, Case{StampInk::Yellow, 0.64}, Case{StampInk::Red, 0.88}}) {
        SCOPED_TRACE(rawValue(c.ink).toStdString());
        const StampColors colors = StampRenderer::colors(StampStyle::Dark, c.ink, false);
        expectGrey(colors.ground, 0, c.alpha);
        EXPECT_FALSE(colors.shadow);
        EXPECT_TRUE(sameColor(colors.text, StampRenderer::inkBase(c.ink, StampStyle::Dark))) << "text stays unmixed";
        EXPECT_GE(StampRenderer::worstContrast(colors.text, 0, c.alpha), 4.5);
    }
    const QColor yellow = StampRenderer::inkBase(StampInk::Yellow, StampStyle::Dark);
    // The worst picture under a black ground is a white one. At 0.62 it shows through as 0.38
    // grey, luminance about 0.119; at 0.64 as 0.36 grey, about 0.107. The first gives yellow 4.40,
    // just short of 4.5, and the second 4.76.
    EXPECT_NEAR(StampRenderer::worstContrast(yellow, 0, 0.62), 4.40, 0.01);
    EXPECT_NEAR(StampRenderer::worstContrast(yellow, 0, 0.64), 4.76, 0.01);
    EXPECT_TRUE(sameColor(StampRenderer::colors(StampStyle::Dark, StampInk::Auto, false).text, Qt::white));
}

// The light style works the other way round: the white ground stays at 0.86 and the text colour
// gives way.
TEST(StampColors, LightGroundMixesRedTowardBlackJustEnough) {
    const StampColors colors = StampRenderer::colors(StampStyle::Light, StampInk::Red, false);
    expectGrey(colors.ground, 1, 0.86);
    const QColor base = StampRenderer::inkBase(StampInk::Red, StampStyle::Light);
    EXPECT_FALSE(sameColor(colors.text, base));
    EXPECT_GE(StampRenderer::worstContrast(colors.text, 1, 0.86), 4.5);
    // The first mix that reads is the one taken: the step before it does not.
    int step = 1;
    while (step <= 20 && !sameColor(StampRenderer::mixed(base, 0, 0.05 * step), colors.text)) ++step;
    // Step 20 is a full mix to black. The search leaves step at 21 when nothing matches, which
    // fails here.
    ASSERT_LE(step, 20) << "text is a mix of red toward black in 0.05 steps";
    // Keeps step - 1 at a real mix, so the next check compares neighbouring mixes and not the
    // plain base colour.
    ASSERT_GT(step, 1);
    EXPECT_LT(StampRenderer::worstContrast(StampRenderer::mixed(base, 0, 0.05 * (step - 1)), 1, 0.86), 4.5);
    EXPECT_LE(colors.text.redF(), base.redF());
}

// With no ground to secure the contrast, the halo takes the opposite tone to the text: dark around
// light text, light around dark text.
TEST(StampColors, PlainStylesDrawAHaloInsteadOfAGround) {
    const StampColors white = StampRenderer::colors(StampStyle::PlainWhite, StampInk::Auto, false);
    EXPECT_TRUE(sameColor(white.text, Qt::white));
    EXPECT_FALSE(white.ground);
    expectGrey(white.shadow, 0, 0.75);

    const StampColors black = StampRenderer::colors(StampStyle::PlainBlack, StampInk::Auto, false);
    EXPECT_TRUE(sameColor(black.text, QColor::fromRgbF(0.12f, 0.12f, 0.12f)));
    EXPECT_FALSE(black.ground);
    expectGrey(black.shadow, 1, 0.75);

    // A light ink on the black style still gets a dark halo.
    expectGrey(StampRenderer::colors(StampStyle::PlainBlack, StampInk::Yellow, false).shadow, 0, 0.75);
}

TEST(StampColors, CaptionStripsAreOpaqueAndReadable) {
    struct Case {
        StampStyle style;
        double g;
    };
    for (const Case& c : {Case{StampStyle::Dark, 0.1}, Case{StampStyle::PlainWhite, 0.1},
                          Case{StampStyle::Light, 1.0}, Case{StampStyle::PlainBlack, 1.0}}) {
        for (StampInk ink : kAllStampInks) {
            SCOPED_TRACE(rawValue(c.style).toStdString() + " " + rawValue(ink).toStdString());
            // Passing true asks for caption colours. The strip's ground has alpha 1, so no picture
            // shows through and worstContrast is simply the contrast of the text on grey g.
            const StampColors colors = StampRenderer::colors(c.style, ink, true);
            expectGrey(colors.ground, c.g, 1);
            EXPECT_FALSE(colors.shadow);
            EXPECT_GE(StampRenderer::worstContrast(colors.text, c.g, 1), 4.5);
        }
    }
}

TEST(StampColors, LuminanceAndMixing) {
    EXPECT_NEAR(StampRenderer::luminance(Qt::white), 1.0, 1e-6);
    EXPECT_NEAR(StampRenderer::luminance(Qt::black), 0.0, 1e-6);
    EXPECT_NEAR(StampRenderer::luminance(QColor()), 0.0, 1e-6) << "no colour counts as black";
    // Luminance is linear light, not the raw channel value: ((0.5 + 0.055) / 1.055) to the power
    // 2.4 is about 0.214.
    EXPECT_NEAR(StampRenderer::luminance(QColor::fromRgbF(0.5f, 0.5f, 0.5f)), 0.2140, 1e-3);
    // Each colour channel moves the given share of the way to the grey: green is 0.2 + (1.0 - 0.2)
    // * 0.5 = 0.6. The input's alpha of 0.5 is not kept; the mix is opaque.
    const QColor m = StampRenderer::mixed(QColor::fromRgbF(1.0f, 0.2f, 0.0f, 0.5f), 1.0, 0.5);
    EXPECT_NEAR(m.redF(), 1.0, 1e-4);
    EXPECT_NEAR(m.greenF(), 0.6, 1e-4);
    EXPECT_NEAR(m.blueF(), 0.5, 1e-4);
    EXPECT_NEAR(m.alphaF(), 1.0, 1e-4);
}

TEST(StampFontSize, ThreePercentOfThePointHeightWithinTenToSixteen) {
    struct Case {
        int height;
        double scale;
        StampSize size;
        double fs;
    };
    // 1800 px at scale 2 is 900 points; 3% is 27, held to 16, and times 2 gives 32. The size
    // factor (0.75 small, 1.4 large) comes after the limits, so large reaches 44.8. Scales below
    // 1, zero included, count as 1: 400 px at scale 0 gives 12 * 1.4 = 16.8.
    for (const Case& c : {Case{1800, 2, StampSize::Medium, 32}, Case{1800, 2, StampSize::Small, 24},
                          Case{1800, 2, StampSize::Large, 44.8}, Case{200, 1, StampSize::Medium, 10},
                          Case{200, 0.5, StampSize::Medium, 10}, Case{400, 1, StampSize::Medium, 12},
                          Case{400, 0, StampSize::Large, 16.8}, Case{1000, 3, StampSize::Medium, 30}}) {
        SCOPED_TRACE(std::to_string(c.height) + " @" + std::to_string(c.scale));
        EXPECT_NEAR(StampRenderer::fontSize(c.height, c.scale, c.size), c.fs, 1e-9);
    }
}
