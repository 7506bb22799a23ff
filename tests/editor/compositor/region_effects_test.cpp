// The compositor's region effects: crop rectangle, region layer (blur,
// mosaic and erase marks), the processed full picture, the out-of-picture
// fill and the spotlight's dim.
#include "editor/compositor/region_effects.h"
#include "editor/model/erase_fill.h"
#include "editor/model/mosaic_scramble.h"
#include "media/raster.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>
#include <set>

using namespace tw;
namespace EC = EditorCompositor;

namespace {

// The default width of 14 sets the numbers most tests below expect: blur strength 22.4, mosaic
// strength 16.8 and so a cell of 17 pixels.
Annotation mark(AnnotationTool tool, std::optional<Rect> rect, double width = 14) {
    Annotation a;
    a.tool = tool;
    a.rect = rect;
    a.strokeWidth = width;
    return a;
}

// Text-like detail: a pattern no blur or mosaic leaves as it is.
QImage detailed(int w, int h) {
    // Every pixel written is opaque, so the premultiplied format holds the colours exactly and
    // pictures can be compared bit for bit.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The second term makes all of row 0 and column 0 ink, since x * y is 0 there, and
            // breaks up the regular 3 by 5 checker.
            const bool ink = ((x / 3) + (y / 5)) % 2 == 0 || (x * y) % 11 == 0;
            // The colours also drift with x and y, so a piece pasted a few pixels off its place
            // does not match by chance.
            img.setPixel(x, y, ink ? qRgba(20, 20 + x % 50, 40, 255) : qRgba(250, 245, 200 + y % 50, 255));
        }
    return img;
}

// The pixels of a y-up rectangle, top row first.
QImage region(const QImage& img, const Rect& r) {
    // Marks count y upwards from the bottom while QImage rows count downwards, hence the flip by
    // the picture's height. toAlignedRect rounds outwards, so callers comparing exact pieces pass
    // whole-numbered rectangles.
    return img.copy(raster::fromYUp(img.height(), r.minX(), r.minY(), r.width(), r.height()).toAlignedRect());
}

} // namespace

TEST(CropRect, TheTopmostUsableCropCutToThePicture) {
    const Size size(100, 100);
    EXPECT_FALSE(EC::cropRect({}, size));
    // A picture without area, or with a size that is not a number, has no crop even though the
    // mark itself is fine.
    EXPECT_FALSE(EC::cropRect({mark(AnnotationTool::crop, Rect(0, 0, 10, 10))}, Size(0, 100)));
    EXPECT_FALSE(EC::cropRect({mark(AnnotationTool::crop, Rect(0, 0, 10, 10))}, Size(NAN, 100)));
    EXPECT_FALSE(EC::cropRect({mark(AnnotationTool::rect, Rect(0, 0, 10, 10))}, size));
    EXPECT_FALSE(EC::cropRect({mark(AnnotationTool::crop, std::nullopt)}, size));
    // Edges go outwards to whole pixels: 10.4 to 30.6 becomes 10 to 31, and 10.6 to 30.8 likewise,
    // so both sides are 21.
    EXPECT_EQ(EC::cropRect({mark(AnnotationTool::crop, Rect(10.4, 10.6, 20.2, 20.2))}, size), Rect(10, 10, 21, 21));
    // A rectangle dragged backwards is turned round first: x runs from 50 back to 30, y from 60
    // back to 50.
    EXPECT_EQ(EC::cropRect({mark(AnnotationTool::crop, Rect(50, 60, -20, -10))}, size), Rect(30, 50, 20, 10));
    // Cut to the picture, x 80 to 120 ends at 100 and y -5 to 25 starts at 0.
    EXPECT_EQ(EC::cropRect({mark(AnnotationTool::crop, Rect(80, -5, 40, 30))}, size), Rect(80, 0, 20, 25));
    // Unusable ones are passed over for the next one down.
    const std::vector<Annotation> stack{mark(AnnotationTool::crop, Rect(1, 2, 3, 4)),
                                        mark(AnnotationTool::crop, Rect(5, 5, 10, 0)),
                                        mark(AnnotationTool::crop, Rect(200, 200, 5, 5)),
                                        mark(AnnotationTool::crop, Rect(INFINITY, 0, 5, 5)),
                                        mark(AnnotationTool::arrow, Rect(0, 0, 50, 50))};
    // The search runs from the end of the list. It passes the arrow, the infinite origin, the crop
    // outside the picture and the one without height before it reaches the first entry.
    EXPECT_EQ(EC::cropRect(stack, size), Rect(1, 2, 3, 4));
    std::vector<Annotation> two = stack;
    two.push_back(mark(AnnotationTool::crop, Rect(7, 7, 7, 7)));
    EXPECT_EQ(EC::cropRect(two, size), Rect(7, 7, 7, 7));
}

TEST(RegionStrength, ByToolAndWidth) {
    // The strength is the width times a factor of the tool, 14 * 1.6 for blur and 14 * 1.2 for
    // mosaic. The comparison allows for the last bits of the product.
    EXPECT_DOUBLE_EQ(EC::regionStrength(AnnotationTool::blur, 14), 22.4);
    EXPECT_DOUBLE_EQ(EC::regionStrength(AnnotationTool::mosaic, 14), 16.8);
    EXPECT_EQ(EC::mosaicCell(16.8), 17);
    // Thin strokes meet a floor: 2 * 1.6 = 3.2 is raised to 4, and a mosaic of width 2 still gets
    // cells of 6 pixels instead of 2.4.
    EXPECT_EQ(EC::regionStrength(AnnotationTool::blur, 2), 4);
    EXPECT_EQ(EC::mosaicCell(EC::regionStrength(AnnotationTool::mosaic, 2)), 6);
    // Rounding halves to even would give 6 here.
    EXPECT_EQ(EC::mosaicCell(6.5), 7) << "halves away from zero";
    EXPECT_EQ(EC::regionStrength(AnnotationTool::erase, 14), 0);
}

TEST(MosaicSeed, FromTheIdAndTheRectangle) {
    const QUuid id = QUuid::fromString(QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"));
    // FNV-1a of the 16 bytes 6F 1C 2A 3B 4D 5E 4F 60 8A 7B 9C 0D 1E 2F 3A 4B.
    uint64_t h = 0xCBF29CE484222325ull;
    // The bytes go in as the id is written. QUuid keeps its first three fields as integers, so
    // hashing its memory on a little-endian machine would feed them in another order and change
    // the seed.
    for (uint8_t b : {0x6F, 0x1C, 0x2A, 0x3B, 0x4D, 0x5E, 0x4F, 0x60, 0x8A, 0x7B, 0x9C, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B}) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    EXPECT_EQ(EC::mosaicSeed(id, 0), h);
    // The rectangle's index is multiplied by an odd constant and mixed in by exclusive or. The
    // product wraps at 64 bits on purpose of the unsigned type, and index 0 leaves the plain hash,
    // as the line above expects.
    EXPECT_EQ(EC::mosaicSeed(id, 2), h ^ (2 * 0x9E3779B97F4A7C15ull));
    EXPECT_NE(EC::mosaicSeed(id, 1), EC::mosaicSeed(QUuid::createUuid(), 1));
}

TEST(ProcessedFullImage, BlurPixellateOrThePictureItself) {
    const QImage base = detailed(60, 40);
    // A tool with no region effect hands the picture back whatever the strength.
    EXPECT_EQ(*EC::processedFullImage(base, AnnotationTool::arrow, 10), base);
    // gaussianBlur works in place, so the expected picture is made on a copy and the base stays
    // usable for the later checks.
    QImage blurred = base.copy();
    raster::gaussianBlur(blurred, 22.4, raster::Edges::extend);
    EXPECT_EQ(*EC::processedFullImage(base, AnnotationTool::blur, 22.4), blurred);
    QImage weak = base.copy();
    raster::gaussianBlur(weak, 4, raster::Edges::extend);
    EXPECT_EQ(*EC::processedFullImage(base, AnnotationTool::blur, 1), weak) << "never below 4";
    QImage cells = base.copy();
    // The mosaic strength of 16.8 is rounded to a cell of 17 before the picture is pixellated.
    raster::pixellate(cells, 17);
    EXPECT_EQ(*EC::processedFullImage(base, AnnotationTool::mosaic, 16.8), cells);
    // A null picture gives an empty result, so callers must test before they dereference.
    EXPECT_FALSE(EC::processedFullImage(QImage(), AnnotationTool::blur, 5));
    EXPECT_EQ(base, detailed(60, 40)) << "the picture itself is left alone";
}

TEST(RegionLayer, NothingToApplyGivesThePicture) {
    const QImage base = detailed(50, 30);
    // Comparing the addresses of the pixels, not their values, shows that the layer shares the
    // base's buffer and makes no copy when no region mark is present.
    EXPECT_EQ(EC::regionLayer(base, {}).constBits(), base.constBits());
    EXPECT_EQ(EC::regionLayer(base, {mark(AnnotationTool::arrow, Rect(0, 0, 9, 9))}).constBits(), base.constBits());
    // One rectangle lies past the right edge, one ends at -10 before the bottom left corner, and
    // one has no width. Only the pixels are compared here, not the buffer.
    for (const Rect& outside : {Rect(60, 0, 10, 10), Rect(-20, -20, 10, 10), Rect(5, 5, 0, 10)})
        EXPECT_EQ(EC::regionLayer(base, {mark(AnnotationTool::blur, outside), mark(AnnotationTool::mosaic, outside),
                                         mark(AnnotationTool::erase, outside)}),
                  base);
}

TEST(RegionLayer, BlurReplacesOnlyInsideItsRectangle) {
    const QImage base = detailed(80, 60);
    const Rect r(10, 20, 30, 25);
    const QImage out = EC::regionLayer(base, {mark(AnnotationTool::blur, r)});
    const QImage blurred = *EC::processedFullImage(base, AnnotationTool::blur, 22.4);
    EXPECT_EQ(region(out, r), region(blurred, r));
    // The ring of one pixel round the rectangle is left out of the check for untouched pixels,
    // which keeps that check clear of the edge itself.
    const Rect near(r.minX() - 1, r.minY() - 1, r.width() + 2, r.height() + 2);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            // The test uses pixel centres turned to y-up: row 0 of the 60 rows has its centre at
            // 59.5. The rectangle's y 20 to 45 is therefore rows 15 to 39.
            if (near.contains(Point(x + 0.5, 59 - y + 0.5))) continue;
            ASSERT_EQ(out.pixel(x, y), base.pixel(x, y)) << x << "," << y;
        }
}

TEST(RegionLayer, EachToolAndStrengthIsProcessedOnce) {
    const QImage base = detailed(40, 40);
    int calls = 0;
    // The layer takes the processing step as a parameter. This one counts and passes on to the
    // real one, so the number of full passes can be seen from outside.
    auto counting = [&calls](const QImage& b, AnnotationTool t, double s) {
        ++calls;
        return EC::processedFullImage(b, t, s);
    };
    EC::regionLayer(base,
                    {mark(AnnotationTool::blur, Rect(0, 0, 10, 10)), mark(AnnotationTool::blur, Rect(20, 20, 10, 10)),
                     mark(AnnotationTool::mosaic, Rect(0, 20, 10, 10)), mark(AnnotationTool::blur, Rect(5, 5, 5, 5), 20)},
                    counting);
    // The three are blur at 22.4, mosaic at 16.8 and blur at 20 * 1.6 = 32. The key is tool and
    // strength together, not the mark.
    EXPECT_EQ(calls, 3) << "two blurs of one width share one pass";
}

TEST(RegionLayer, WorkingOnlyTheMarkedAreasGivesThePixelsOfTheWholePictureProcessed) {
    // The layer works blur and mosaic out over the marks' areas (and what
    // the effect reads round them); the reference processes the whole
    // picture and cuts the pieces from it. Every placement must agree to the
    // last bit, inside the regions and everywhere else.
    const QImage base = detailed(1500, 950);
    // Builds a text-only mosaic mark. Its own rectangle covers the whole picture, so a layer that
    // ignored the boxes would change far more than they cover.
    auto text = [](std::vector<Rect> boxes) {
        Annotation m = mark(AnnotationTool::mosaic, Rect(0, 0, 1500, 950), 9);
        m.textOnly = true;
        m.regions = std::move(boxes);
        return m;
    };
    // The last box reaches to x 1600 and y 970, past the picture's 1500 by 950, so clipping is
    // covered for text boxes as well.
    Annotation textBlur = text({Rect(100, 100, 300, 40), Rect(100, 160, 280, 40), Rect(1200, 880, 400, 90)});
    textBlur.tool = AnnotationTool::blur;
    const struct {
        const char* name;
        std::vector<Annotation> marks;
    } cases[] = {
        {"blur inside", {mark(AnnotationTool::blur, Rect(600, 400, 220, 130), 12)}},
        {"blur at the left and bottom edges", {mark(AnnotationTool::blur, Rect(-30, -20, 180, 110), 12)}},
        {"blur at the right and top edges", {mark(AnnotationTool::blur, Rect(1390, 870, 200, 200), 12)}},
        {"blur with fractional edges", {mark(AnnotationTool::blur, Rect(300.4, 200.7, 150.2, 90.9), 8)}},
        {"weakest blur, one pixel wide", {mark(AnnotationTool::blur, Rect(700, 0, 1, 950), 1)}},
        {"large sigma", {mark(AnnotationTool::blur, Rect(500, 300, 260, 180), 60)}},
        {"very large sigma at a corner", {mark(AnnotationTool::blur, Rect(1300, 0, 200, 150), 150)}},
        {"overlapping blurs of one strength",
         {mark(AnnotationTool::blur, Rect(200, 200, 300, 200), 14), mark(AnnotationTool::blur, Rect(400, 300, 300, 200), 14)}},
        {"far apart blurs of one strength",
         {mark(AnnotationTool::blur, Rect(20, 20, 120, 80), 14), mark(AnnotationTool::blur, Rect(1300, 800, 150, 100), 14)}},
        {"overlapping blur and mosaic",
         {mark(AnnotationTool::mosaic, Rect(250, 250, 400, 300), 14), mark(AnnotationTool::blur, Rect(450, 350, 400, 300), 20),
          mark(AnnotationTool::mosaic, Rect(500, 420, 120, 90), 4)}},
        {"mosaic at every edge",
         {mark(AnnotationTool::mosaic, Rect(0, 0, 1500, 40), 14), mark(AnnotationTool::mosaic, Rect(1461, 0, 39, 950), 10),
          mark(AnnotationTool::mosaic, Rect(0, 900, 1500, 50), 3)}},
        {"text-only boxes", {text({Rect(10, 10, 200, 30), Rect(10.5, 50.5, 220, 30), Rect(1400, 900, 300, 80)}), textBlur}},
        {"erase between effects",
         {mark(AnnotationTool::blur, Rect(100, 600, 300, 200), 12), mark(AnnotationTool::erase, Rect(150, 650, 100, 60)),
          mark(AnnotationTool::blur, Rect(120, 620, 200, 100), 12)}},
        {"most of the picture",
         {mark(AnnotationTool::blur, Rect(0, 0, 1500, 800), 10), mark(AnnotationTool::blur, Rect(0, 700, 1500, 250), 10),
          mark(AnnotationTool::mosaic, Rect(40, 40, 1400, 850), 12)}},
    };
    for (const auto& c : cases) {
        const QImage parts = EC::regionLayer(base, c.marks);
        // Passing the full-picture function takes the reference path; the call above leaves the
        // parameter out and takes the path by parts.
        const QImage whole = EC::regionLayer(base, c.marks, EC::processedFullImage);
        ASSERT_EQ(parts.size(), whole.size()) << c.name;
        EXPECT_EQ(parts, whole) << c.name;
        // Without this, two paths that both returned the base unchanged would count as agreeing.
        EXPECT_NE(parts, base) << c.name << ": the marks change something";
    }
}

TEST(RegionLayer, APartOfTheProcessedPictureIsThatPartOfTheWhole) {
    const QImage base = detailed(640, 480);
    for (AnnotationTool tool : {AnnotationTool::blur, AnnotationTool::mosaic})
        for (double s : {4.0, 16.8, 70.0}) {
            const QImage whole = *EC::processedFullImage(base, tool, s);
            // These areas are QRects in image rows, top down. The last one runs over the corner
            // and is cut to 40 by 40, which is the size the part must come back in.
            for (const QRect& area : {QRect(0, 0, 640, 480), QRect(100, 80, 90, 60), QRect(600, 440, 100, 100)})
                EXPECT_EQ(*EC::processedPart(base, tool, s, area), whole.copy(area & base.rect()))
                    << int(tool) << " strength " << s;
        }
    // With no effect to apply, the part is a plain cut from the picture.
    EXPECT_EQ(*EC::processedPart(base, AnnotationTool::arrow, 5, QRect(1, 2, 3, 4)), base.copy(1, 2, 3, 4));
    // An area that misses the 640-wide picture gives no result, not an empty image to work with.
    EXPECT_FALSE(EC::processedPart(base, AnnotationTool::blur, 5, QRect(700, 0, 5, 5)));
    EXPECT_FALSE(EC::processedPart(QImage(), AnnotationTool::mosaic, 5, QRect(0, 0, 5, 5)));
}

TEST(RegionLayer, MosaicPiecesAreScrambledEachWithItsOwnSeed) {
    const QImage base = detailed(120, 90);
    Annotation m = mark(AnnotationTool::mosaic, Rect(0, 0, 120, 90), 14);
    m.textOnly = true;
    m.regions = std::vector<Rect>{Rect(3.5, 4, 40, 30), Rect(60, 10, 50, 20), Rect(20, 50, 70, 35)};
    const QImage out = EC::regionLayer(base, {m});
    const QImage cells = *EC::processedFullImage(base, AnnotationTool::mosaic, 16.8);
    std::set<uint64_t> seeds;
    for (size_t k = 0; k < m.regions->size(); ++k) {
        // Each box grows to whole pixels before it is cut and scrambled: the first, x 3.5 to 43.5,
        // becomes x 3 to 44, 41 wide. The scramble takes the same whole rectangle, so both must be
        // rounded alike.
        const Rect whole = (*m.regions)[k].integral();
        // The piece is cut from the mosaic of the whole picture and then scrambled. The seed takes
        // the box's place in the list, so reordering the boxes changes the result.
        const auto expected = MosaicScramble::scrambled(region(cells, whole), whole, 17, EC::mosaicSeed(m.id, int64_t(k)));
        ASSERT_TRUE(expected);
        EXPECT_EQ(region(out, whole), *expected) << "rectangle " << k;
        EXPECT_NE(region(out, whole), region(cells, whole)) << "scrambled, not the plain mosaic";
        seeds.insert(EC::mosaicSeed(m.id, int64_t(k)));
    }
    EXPECT_EQ(seeds.size(), 3u);
    // The top right pixel is at x 119, while the boxes end at x 110.
    EXPECT_EQ(out.pixel(119, 0), base.pixel(119, 0)) << "outside the boxes nothing changes";

    // Text only without boxes: the whole rectangle.
    m.regions = std::vector<Rect>{};
    const QImage whole = EC::regionLayer(base, {m});
    // An empty list of boxes counts as one piece, the mark's own rectangle, with index 0 for its
    // seed.
    EXPECT_EQ(whole, *MosaicScramble::scrambled(cells, Rect(0, 0, 120, 90), 17, EC::mosaicSeed(m.id, 0)));
    // The same mark scrambles the same way every time.
    EXPECT_EQ(EC::regionLayer(base, {m}), whole);
}

TEST(RegionLayer, LaterMarksCutFromTheBasePicture) {
    const QImage base = detailed(100, 80);
    const Rect mosaicRect(0, 0, 60, 60), blurRect(30, 30, 40, 40);
    // The two overlap from 30 to 60 on both axes. There the blur must show the blurred base, as
    // each effect reads the base and not the layer built so far.
    const QImage out = EC::regionLayer(base, {mark(AnnotationTool::mosaic, mosaicRect), mark(AnnotationTool::blur, blurRect)});
    const QImage blurred = *EC::processedFullImage(base, AnnotationTool::blur, 22.4);
    EXPECT_EQ(region(out, blurRect), region(blurred, blurRect)) << "base blurred, not a blurred mosaic";
}

TEST(RegionLayer, EraseFillsFromAround) {
    QImage base(50, 40, QImage::Format_ARGB32_Premultiplied);
    // fill with a number writes the raw pixel, which at alpha 255 is the same in premultiplied
    // form.
    base.fill(qRgba(90, 160, 30, 255));
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 30; ++x) base.setPixel(x, y, qRgba(0, 0, 0, 0));
    // The hole is rows 10 to 19, or y 20 to 30 upwards. The mark spans x 9.5 to 30.5 and y 19.2 to
    // 30.2, just past the hole on each side, so only plain colour surrounds it.
    const QImage out = EC::regionLayer(base, {mark(AnnotationTool::erase, Rect(9.5, 19.2, 21, 11))});
    QImage flat(50, 40, QImage::Format_ARGB32_Premultiplied);
    flat.fill(qRgba(90, 160, 30, 255));
    // The result is exactly the flat colour, so nothing of the transparent hole went into the
    // fill.
    EXPECT_EQ(out, flat);
}

TEST(ExtensionColor, TheBordersMean) {
    QImage page(30, 30, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::black);
    for (int i = 0; i < 30; ++i) {
        page.setPixel(i, 0, qRgb(255, 255, 255));
        page.setPixel(i, 29, qRgb(255, 255, 255));
        page.setPixel(0, i, qRgb(255, 255, 255));
        page.setPixel(29, i, qRgb(255, 255, 255));
    }
    EXPECT_EQ(EC::extensionColor(page).rgb(), qRgb(255, 255, 255)) << "every border pixel is sampled, the inside never";
    // Left half red, right half blue along every edge.
    QImage halves(30, 30, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) halves.setPixel(x, y, x < 15 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    const QColor c = EC::extensionColor(halves);
    // Top and bottom: 15 red and 15 blue each; left column red, right blue.
    EXPECT_NEAR(c.redF(), 0.5, 1e-4);
    EXPECT_NEAR(c.blueF(), 0.5, 1e-4);
    EXPECT_EQ(c.alphaF(), 1);
    // A null picture has no border to average and gives opaque white.
    EXPECT_EQ(EC::extensionColor(QImage()).rgba(), qRgba(255, 255, 255, 255));
    // A wide picture samples every width/40-th column only.
    QImage wide(400, 10, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::white);
    for (int x = 0; x < 400; ++x)
        if (x % 10) {
            // The step is 400 / 40 = 10, so columns 0, 10, 20 and so on stay white and the ones
            // between turn black. One black sample would already pull the mean below white.
            wide.setPixel(x, 0, qRgb(0, 0, 0));
            wide.setPixel(x, 9, qRgb(0, 0, 0));
        }
    // The side columns are painted white from top to bottom, corners included, so the result hangs
    // on the top and bottom rows alone.
    for (int y = 0; y < 10; ++y) wide.setPixel(0, y, qRgb(255, 255, 255)), wide.setPixel(399, y, qRgb(255, 255, 255));
    EXPECT_EQ(EC::extensionColor(wide).rgb(), qRgb(255, 255, 255));
}

TEST(SpotlightDim, TheLastSpotlightCounts) {
    EXPECT_EQ(EC::spotlightDim({}), 0.55);
    Annotation a = mark(AnnotationTool::spotlight, Rect(0, 0, 5, 5)), b = a;
    a.dim = 0.3;
    b.dim = 0.8;
    // The arrow on top is passed over: the last spotlight counts, not the last mark.
    EXPECT_EQ(EC::spotlightDim({a, mark(AnnotationTool::arrow, std::nullopt)}), 0.3);
    EXPECT_EQ(EC::spotlightDim({a, b}), 0.8);
    b.dim.reset();
    // A last spotlight without a dim gives the default of 0.55. The search does not go on to the
    // 0.3 of the one below.
    EXPECT_EQ(EC::spotlightDim({a, b}), 0.55);
}
