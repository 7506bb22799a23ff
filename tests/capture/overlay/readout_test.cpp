// The overlay's pure arithmetic: colour texts, contrast lines, the pixel
// ruler, and the selection geometry (crop, loupe, size label, releases,
// arrow steps, prewarm choice) with the numbers the overlay is built to.
#include "capture/loupe_readout.h"
#include "capture/selection_geometry.h"
#include "system/defaults.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace tw;
using namespace tw::OverlayGeometry;

TEST(LoupeReadout, ColourTextsInEveryFormat) {
    const RGB8 c{51, 102, 153};
    const std::vector<std::pair<LoupeColorFormat, QString>> cases{
        {LoupeColorFormat::hex, "#336699"},
        {LoupeColorFormat::rgb, "rgb(51, 102, 153)"},
        {LoupeColorFormat::hsl, "hsl(210, 50%, 40%)"},
        {LoupeColorFormat::swiftUI, "Color(red: 0.2, green: 0.4, blue: 0.6)"},
        {LoupeColorFormat::nsColor, "NSColor(srgbRed: 0.2, green: 0.4, blue: 0.6, alpha: 1)"},
    };
    for (const auto& [f, text] : cases) EXPECT_EQ(LoupeColorFormats::string(f, c), text);
    EXPECT_EQ(LoupeColorFormats::string(LoupeColorFormat::hex, RGB8{10, 171, 255}), "#0AABFF");
}

TEST(LoupeReadout, ChannelFractionsAndHsl) {
    EXPECT_EQ(LoupeColorFormats::unit(0), "0");
    EXPECT_EQ(LoupeColorFormats::unit(51), "0.2");
    EXPECT_EQ(LoupeColorFormats::unit(128), "0.502");
    EXPECT_EQ(LoupeColorFormats::unit(255), "1");
    const std::vector<std::pair<RGB8, QString>> cases{
        {{255, 0, 0}, "hsl(0, 100%, 50%)"},
        {{255, 0, 128}, "hsl(330, 100%, 50%)"},
        {{255, 255, 255}, "hsl(0, 0%, 100%)"},
        {{0, 0, 0}, "hsl(0, 0%, 0%)"},
        {{0, 255, 0}, "hsl(120, 100%, 50%)"},
    };
    for (const auto& [c, text] : cases) EXPECT_EQ(LoupeColorFormats::string(LoupeColorFormat::hsl, c), text);
}

TEST(LoupeReadout, ContrastLines) {
    const RGB8 white{255, 255, 255}, black{0, 0, 0}, grey{0x77, 0x77, 0x77};
    EXPECT_EQ(ColorContrast::summary(white, black), "#FFFFFF on #000000  21.00:1 AAA  Lc -108");
    EXPECT_EQ(ColorContrast::summary(black, white), "#000000 on #FFFFFF  21.00:1 AAA  Lc 106");
    // 4.478...: shown truncated, graded from the untruncated ratio.
    EXPECT_TRUE(ColorContrast::summary(grey, white).startsWith("#777777 on #FFFFFF  4.47:1 AA large  Lc "));
    EXPECT_EQ(ColorContrast::summary(grey, grey), "#777777 on #777777  1.00:1 Fail  Lc 0");
    EXPECT_NEAR(ColorContrast::relativeLuminance(white), 1.0, 1e-9);
    EXPECT_EQ(ColorContrast::apcaLc(grey, grey), 0);
}

TEST(LoupeReadout, StoredFormatCyclesAndReadsExactRawValues) {
    auto d = Defaults::inMemory();
    EXPECT_EQ(LoupeColorFormats::current(*d), LoupeColorFormat::hex);
    d->set("loupeColorFormat", PlistValue(QStringLiteral("rgb")));
    EXPECT_EQ(LoupeColorFormats::current(*d), LoupeColorFormat::rgb);
    d->set("loupeColorFormat", PlistValue(QStringLiteral("RGB")));
    EXPECT_EQ(LoupeColorFormats::current(*d), LoupeColorFormat::hex);
    LoupeColorFormat f = LoupeColorFormat::hex;
    for (int i = 0; i < 5; ++i) {
        f = LoupeColorFormats::next(f);
        LoupeColorFormats::setCurrent(f, *d);
        EXPECT_EQ(LoupeColorFormats::current(*d), f);
    }
    EXPECT_EQ(f, LoupeColorFormat::hex);
    EXPECT_EQ(d->stringValue("loupeColorFormat"), QStringLiteral("hex"));
}

TEST(LoupeReadout, OtherApplicationsFormatWords) {
    EXPECT_EQ(LoupeColorFormats::fromPikora("RGBA"), LoupeColorFormat::rgb);
    EXPECT_EQ(LoupeColorFormats::fromPikora(" r-g.b 4a "), LoupeColorFormat::rgb);
    EXPECT_EQ(LoupeColorFormats::fromPikora("UIColor"), LoupeColorFormat::nsColor);
    EXPECT_EQ(LoupeColorFormats::fromPikora("SwiftUI"), LoupeColorFormat::swiftUI);
    EXPECT_EQ(LoupeColorFormats::fromPikora("cmyk"), std::nullopt);
}

TEST(PixelRulerTest, RunsThroughAPixel) {
    QImage img(20, 10, QImage::Format_RGB32);
    img.fill(QColor(200, 200, 200));
    for (int x = 5; x <= 14; ++x) img.setPixel(x, 4, qRgb(10, 10, 10));  // a dark line
    img.setPixel(9, 4, qRgb(17, 3, 18));                                  // within tolerance 8
    for (int y = 2; y <= 6; ++y) img.setPixel(9, y, qRgb(12, 12, 12));
    auto grid = PixelGrid::make(img);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->bytes.size(), size_t(20 * 10 * 4));
    EXPECT_EQ(grid->at(5, 4), (RGB8{10, 10, 10}));
    auto span = PixelRuler::measure(*grid, 9, 4, 8);
    ASSERT_TRUE(span);
    EXPECT_EQ(*span, (PixelRuler::Span{5, 14, 2, 6}));
    // A uniform picture answers the whole row and column from its edge.
    QImage flat(7, 3, QImage::Format_RGB32);
    flat.fill(Qt::red);
    EXPECT_EQ(PixelRuler::measure(*PixelGrid::make(flat), 0, 2, 8), (PixelRuler::Span{0, 6, 0, 2}));
    EXPECT_FALSE(PixelRuler::measure(*grid, 20, 0, 8));
    EXPECT_FALSE(PixelGrid::make(QImage()));
}

TEST(PixelRulerTest, Labels) {
    const PixelRuler::Span s{0, 199, 0, 50};
    EXPECT_EQ(PixelRuler::label(s, 2), QString::fromUtf8("200 × 51 px  100 × 25.5 pt"));
    EXPECT_EQ(PixelRuler::label(s, 1), QString::fromUtf8("200 × 51 px"));
}

TEST(SelectionGeometry, PixelCrop) {
    EXPECT_EQ(pixelCropRect({10.25, 20.5, 100.5, 50.25}, {1440, 900}, {2880, 1800}), Rect(20, 41, 202, 101));
    EXPECT_EQ(pixelCropRect({1400, 880, 100, 50}, {1440, 900}, {2880, 1800}), Rect(2800, 1760, 80, 40));
    EXPECT_EQ(pixelCropRect({0, 0, 0, 10}, {1440, 900}, {2880, 1800}), Rect(0, 0, 0, 0));
    EXPECT_EQ(pixelCropRect(Rect::null(), {1440, 900}, {2880, 1800}), Rect(0, 0, 0, 0));
    EXPECT_EQ(pixelCropRect({1, 1, 5, 5}, {0, 900}, {2880, 1800}), Rect(0, 0, 0, 0));
    EXPECT_EQ(pixelCropRect({2000, 10, 50, 50}, {1440, 900}, {2880, 1800}), Rect(2880, 20, 0, 100));
}

TEST(SelectionGeometry, ConversionsAndSpans) {
    const Rect W(1920, 0, 1920, 1080);  // a display right of the main one
    EXPECT_EQ(globalToView(Point(2020, 1000), W), Point(100, 80));
    EXPECT_EQ(viewToGlobal(Point(100, 80), W), Point(2020, 1000));
    EXPECT_EQ(viewToGlobal(Rect(10, 20, 100, 50), W), Rect(1930, 1010, 100, 50));
    EXPECT_EQ(globalToView(Rect(1930, 1010, 100, 50), W), Rect(10, 20, 100, 50));
    EXPECT_EQ(clamp(Point(-5, 2000), Rect(0, 0, 1920, 1080)), Point(0, 1080));
    EXPECT_EQ(spanned(Point(50, 60), Point(10, 20)), Rect(10, 20, 40, 40));
}

TEST(SelectionGeometry, Releases) {
    const Rect W(0, 0, 1440, 900);
    // Exactly 4 x 4 selects; 100 x 3 cancels although the pointer moved far.
    EXPECT_EQ(release({10, 10}, {14, 14}, 5.7, std::nullopt, W).kind, Release::area);
    EXPECT_EQ(release({10, 10}, {14, 14}, 5.7, std::nullopt, W).local, Rect(10, 10, 4, 4));
    EXPECT_EQ(release({10, 10}, {110, 13}, 100, std::nullopt, W).kind, Release::cancel);
    EXPECT_EQ(release({10, 10}, {10, 10}, 0, std::nullopt, W).kind, Release::cancel);
    // A click on a picked window spanning two displays takes this display's part.
    OverlayWindowCandidate c{Rect(1400, 100, 200, 300), QStringLiteral("Files"), 42};
    auto r = release({5, 5}, {6, 5}, 1, c, W);
    EXPECT_EQ(r.kind, Release::window);
    EXPECT_EQ(r.local, Rect(1400, 500, 40, 300));
    // A picked window off this display falls back to the area rule.
    c.rect = Rect(2000, 100, 200, 300);
    EXPECT_EQ(release({5, 5}, {6, 5}, 1, c, W).kind, Release::cancel);
}

TEST(SelectionGeometry, LoupeAndSizeLabelPlacement) {
    EXPECT_EQ(loupeFrame({10, 10}, {1440, 900}, 120), Rect(30, 30, 120, 120));
    EXPECT_EQ(loupeFrame({1430, 890}, {1440, 900}, 120), Rect(1290, 750, 120, 120));
    EXPECT_EQ(loupeFrame({10, 10}, {1440, 100}, 120).width(), 100);
    const Size v(1440, 900), pill(80, 22);
    EXPECT_EQ(sizeLabelRect(pill, Rect(100, 100, 200, 100), v), Rect(220, 208, 80, 22));
    // Near the bottom it moves inside, 8 points above the rectangle's bottom.
    EXPECT_EQ(sizeLabelRect(pill, Rect(100, 700, 200, 190), v), Rect(220, 860, 80, 22));
    // Near the left edge it stops 8 points from it.
    EXPECT_EQ(sizeLabelRect(pill, Rect(0, 100, 20, 20), v).minX(), 8);
    EXPECT_EQ(sizeText(Rect(0, 0, 100.4, 50.2), 2), QString::fromUtf8("201 × 100"));
}

TEST(SelectionGeometry, ArrowSteps) {
    EXPECT_EQ(arrowStep(123, false), Point(-1, 0));
    EXPECT_EQ(arrowStep(124, true), Point(10, 0));
    EXPECT_EQ(arrowStep(125, false), Point(0, -1));
    EXPECT_EQ(arrowStep(126, true), Point(0, 10));
    EXPECT_EQ(arrowStep(53, false), std::nullopt);
}

TEST(SelectionGeometry, NextPrewarm) {
    const std::vector<ScreenDesc> screens{{1, Rect(0, 0, 1920, 1080), 1}, {2, Rect(1920, 0, 1920, 1080), 2}};
    std::map<uint32_t, KeptDesc> kept;
    std::set<uint32_t> tried;
    EXPECT_EQ(nextPrewarm(screens, kept, tried), 1u);
    kept[1] = {Rect(0, 0, 1920, 1080), 1};
    EXPECT_EQ(nextPrewarm(screens, kept, tried), 2u);
    kept[2] = {Rect(1920, 0, 1920, 1080), 2};
    EXPECT_EQ(nextPrewarm(screens, kept, tried), std::nullopt);
    kept[2].scale = 1;  // a stale window is rebuilt, once
    EXPECT_EQ(nextPrewarm(screens, kept, tried), 2u);
    tried.insert(2);
    EXPECT_EQ(nextPrewarm(screens, kept, tried), std::nullopt);
}

// The pointer stops on a display's last pixel: a drag that reaches it takes
// it in, so a corner-to-corner drag selects the whole display.
TEST(SelectionGeometry, TheLastPixelReachesTheEdge) {
    const Rect view(0, 0, 1920, 1080);
    struct Case {
        Point in;
        double scale;
        Point out;
    } cases[] = {
        {{1919, 1079}, 1, {1920, 1080}},     // the last pixel at scale 1
        {{1918, 1078}, 1, {1918, 1078}},     // one short stays
        {{1919.5, 1079.5}, 2, {1920, 1080}}, // the last pixel at scale 2
        {{1919, 500}, 2, {1919, 500}},       // two pixels short at scale 2
        {{0, 0}, 1, {0, 0}},                 // the first pixel already is the edge
        {{1920, 1080}, 1, {1920, 1080}},
        {{2100, 1079}, 1, {2100, 1080}},     // beyond the display is for the clamp
    };
    for (const Case& c : cases) {
        const Point p = reachingEdges(c.in, view, c.scale);
        EXPECT_EQ(p.x, c.out.x) << c.in.x << "," << c.in.y << " @" << c.scale;
        EXPECT_EQ(p.y, c.out.y) << c.in.x << "," << c.in.y << " @" << c.scale;
    }
    EXPECT_EQ(spanned(Point(0, 0), reachingEdges(Point(1919, 1079), view, 1)), view);
}
