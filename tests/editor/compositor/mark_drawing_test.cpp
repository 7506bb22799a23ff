// How single marks are drawn: read back as pixels with their alpha, on
// white or on a transparent canvas, through the same y-up painter the
// flatten and the canvas use.
#include "compositor_fixtures.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/compositor/mark_drawing.h"
#include "media/images.h"

#include <QFontInfo>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;
namespace EC = EditorCompositor;
using Tool = AnnotationTool;

namespace {

// One mark drawn on a canvas of the given colour (transparent by default).
QImage drawn(const Annotation& m, int w = 100, int h = 80, QColor ground = Qt::transparent,
             const QImage* source = nullptr) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // The fresh image has undefined pixels until it is filled. On the transparent default, the
    // alpha read back later comes from the mark alone.
    img.fill(ground);
    QPainter p(&img);
    // The transform turns y-up picture coordinates into rows counted from the top: in an image 80
    // high, the pixel at y 20 is row 80 - 1 - 20 = 59. No render hints are set here, so smoothing
    // is left to drawVector.
    p.setTransform(EC::pictureToDevice(Rect(0, 0, w, h)));
    EC::drawVector(m, p, source);
    return img;
}

int alphaAt(const QImage& img, int x, int yUp) { return at(img, x, yUp).alpha(); }

// Pixels of the image with any ink (alpha above `floor`).
int inked(const QImage& img, int floor = 8) {
    // The default floor of 8 passes over the faintest edge pixels; with a floor of 0 any trace of
    // ink counts. Rows are read from the top, which makes no difference to a count.
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > floor;
    return n;
}

// Rows (y up) holding a pixel brighter than `light` inside the square of half side `half` round `c`.
int lightRows(const QImage& img, Point c, int half, int light) {
    // Both ends of the square are included, so half 18 looks at 37 rows. A row counts once however
    // many light pixels it holds, which makes the result the height of light text, not its area.
    int rows = 0;
    for (int y = int(c.y) - half; y <= int(c.y) + half; ++y) {
        bool any = false;
        for (int x = int(c.x) - half; x <= int(c.x) + half; ++x) any |= at(img, x, y).lightness() > light;
        rows += any;
    }
    return rows;
}

} // namespace

TEST(Marks, APenDotHasTheStrokeWidthAsDiameterUnraised) {
    Annotation dot = markOf(Tool::pen, 6, 1);
    dot.points = {{50, 40}};
    const QImage wide = drawn(dot);
    // A diameter of 6 reaches 3 to each side, up to x 53, so the pixel at 54 must stay empty.
    EXPECT_EQ(alphaAt(wide, 50, 40), 255);
    EXPECT_EQ(alphaAt(wide, 54, 40), 0);
    dot.strokeWidth = 0.5;
    const QImage fine = drawn(dot);
    EXPECT_GT(inked(fine, 0), 0);
    // The point (50, 40) is the corner where four pixels meet, so the ink of the dot is split
    // among them and has to be added up.
    EXPECT_LT(alphaAt(fine, 49, 39) + alphaAt(fine, 50, 39) + alphaAt(fine, 49, 40) + alphaAt(fine, 50, 40), 255)
        << "a dot of 0.5 covers about a fifth of a pixel";
    // A line of width 0.5 is drawn at least 1 wide.
    Annotation line = markOf(Tool::pen, 0.5, 2);
    // At y 40.5 the line runs through the middle of pixel row 40, so a width of 1 fills that row
    // completely. At y 40 it would half cover two rows and neither would reach 255.
    line.points = {{10, 40.5}, {90, 40.5}};
    EXPECT_EQ(alphaAt(drawn(line), 50, 40), 255);
}

TEST(Marks, AFullFillHasNoOutlineAPartFillHasOne) {
    Annotation box = rectMark(Tool::rect, Rect(20, 20, 60, 40), 4, 1);
    box.fill = true;
    box.fillColor = AnnotationRGBA{0, 0, 1, 1};
    const QImage solid = drawn(box);
    // An outline 4 wide centred on the edge at x 20 would cover x 18 to 22, so this pixel would
    // show it if it were drawn.
    EXPECT_EQ(at(solid, 21, 40), QColor(0, 0, 255)) << "the border shows the fill, not the red outline";
    box.fillOpacity = 0.3;
    const QImage tinted = drawn(box);
    // 237 is 0.93 x 255, the red of the default stroke. Inside, a fill of 0.3 gives 0.3 x 255 =
    // 76.5, hence 77 with a tolerance of 1.
    EXPECT_EQ(at(tinted, 20, 40).red(), 237);
    EXPECT_EQ(at(tinted, 20, 40).alpha(), 255);
    EXPECT_NEAR(alphaAt(tinted, 50, 40), 77, 1) << "30 percent fill inside";
    // No rectangle, or one without width, draws nothing.
    box.rect = Rect(20, 20, 0, 40);
    EXPECT_EQ(inked(drawn(box), 0), 0);
    box.rect.reset();
    EXPECT_EQ(inked(drawn(box), 0), 0);
}

TEST(Marks, ArrowHeadsFollowTheirTable) {
    // A head is factor times the stroke width long but not shorter than minimum. For a classic
    // arrow of width 1 that is 4.4 against 14, so 14 is used. The angles here are in degrees,
    // while arrowHead gives radians.
    struct Row {
        ArrowStyle style;
        double factor, minimum, degrees;
    };
    for (const Row& r : {Row{ArrowStyle::classic, 4.4, 14, 180 / 6.6}, Row{ArrowStyle::tapered, 3.6, 12, 180 / 6.2},
                         Row{ArrowStyle::slim, 3.2, 9, 20}}) {
        const EC::ArrowHead h = EC::arrowHead(r.style);
        EXPECT_DOUBLE_EQ(h.lengthFactor, r.factor);
        EXPECT_DOUBLE_EQ(h.minimumLength, r.minimum);
        EXPECT_NEAR(h.halfAngle * 180 / M_PI, r.degrees, 1e-9);
    }
    // Width 0.4 draws as width 1 with the 14-pixel head: its base spans
    // 14 cos(27.3 deg) = 12.4 back from the tip, 6.4 to each side.
    const Annotation thin = arrowMark({10, 40}, {80, 40}, 0.4, 1);
    const QImage img = drawn(thin);
    // The base of the head lies at 80 - 12.4 = 67.6. At x 71 the head is still 9 x tan(27.3 deg) =
    // 4.6 high on each side, so the pixel from y 43 to 44 is covered in full. The pixel at x 62
    // lies behind the base.
    EXPECT_EQ(alphaAt(img, 70, 43), 255);
    EXPECT_EQ(alphaAt(img, 72, 40), 255);
    EXPECT_EQ(alphaAt(img, 62, 44), 0);
    EXPECT_EQ(alphaAt(img, 30, 42), 0) << "the shaft is 1 wide";
    // An arrow shorter than its head still gets the whole head, back from the tip.
    const QImage stub = drawn(arrowMark({60, 40}, {65, 40}, 1, 2));
    // The head reaches back from 65 to 52.6, past the tail at 60, so pixel 53 is covered although
    // the arrow itself is only 5 long.
    EXPECT_EQ(alphaAt(stub, 53, 40), 255);
}

TEST(Marks, TaperedArrowsHaveASharpTail) {
    Annotation a = arrowMark({10, 40}, {90, 40}, 8, 1);
    a.arrowStyle = ArrowStyle::tapered;
    const QImage img = drawn(a);
    EXPECT_LT(alphaAt(img, 11, 42), 40) << "no width at the tail";
    // The head is at most 3.6 x 8 = 28.8 long and so starts no further back than x 61.2. Pixel 60
    // therefore still measures the shaft.
    EXPECT_EQ(alphaAt(img, 60, 42), 255) << "wide toward the head";
}

TEST(Marks, HandDrawnWobbleIsSeededByTheId) {
    Annotation box = rectMark(Tool::rect, Rect(15, 15, 70, 50), 3, 1);
    box.handDrawn = true;
    const QImage once = drawn(box), twice = drawn(box);
    // The same mark must give the same pixels on each draw; the golden scenes with hand-drawn
    // marks depend on it.
    EXPECT_EQ(once, twice);
    Annotation other = box;
    // Only the id is taken from the other mark. The geometry stays the same, so a different
    // picture can come only from the seed.
    other.id = markOf(Tool::rect, 3, 9).id;
    EXPECT_NE(drawn(other), once) << "another id wobbles another way";
    EXPECT_NE(drawn(Annotation(box)), drawn([&] {
                  Annotation plain = box;
                  plain.handDrawn = false;
                  return plain;
              }()));

    // The ends stay put; only the inner points move.
    std::vector<Point> pts = EC::subdivide(Point(0, 0), Point(100, 0), 16);
    ASSERT_EQ(pts.size(), 17u);
    const std::vector<Point> moved = EC::wobbled(pts, box, 0);
    EXPECT_EQ(moved.front(), pts.front());
    EXPECT_EQ(moved.back(), pts.back());
    double most = 0;
    // The loop pairs the points by index and so relies on wobbled returning as many points as it
    // was given.
    for (size_t i = 0; i < pts.size(); ++i) most = std::max(most, std::hypot(moved[i].x - pts[i].x, moved[i].y - pts[i].y));
    EXPECT_GT(most, 0.5);
    // With stroke width 3 the amplitude is 0.55 x 3 = 1.65, and the whole bound comes to about 2.8
    // pixels. The lower bound above makes sure that something moved at all.
    EXPECT_LE(most, 0.6 * 1.65 * 2 * std::sqrt(2.0) + 1e-9) << "amplitude 0.55 x width, within its bounds";
    // Two points, or a mark that is not hand-drawn, never move.
    EXPECT_EQ(EC::wobbled({{0, 0}, {5, 5}}, box, 0), (std::vector<Point>{{0, 0}, {5, 5}}));
    box.handDrawn = false;
    EXPECT_EQ(EC::wobbled(pts, box, 0), pts);
}

TEST(Marks, AHandDrawnLineOfTwoPointsStaysStraightAnArrowDoesNot) {
    Annotation line = markOf(Tool::line, 2, 3);
    line.points = {{10, 40}, {90, 40}};
    line.handDrawn = true;
    const QImage straight = drawn(line);
    // A width of 2 round y 40 covers y 39 to 41, so row 40 stays fully inked as long as the line
    // is straight, and row 43 stays clear.
    for (int x = 15; x < 85; x += 5) EXPECT_EQ(alphaAt(straight, x, 40), 255);
    EXPECT_EQ(alphaAt(straight, 50, 43), 0);
    Annotation arrow = arrowMark({10, 40}, {90, 40}, 2, 3);
    arrow.handDrawn = true;
    const QImage wavy = drawn(arrow);
    int off = 0;
    // The count stops before x 60 because the head, 14 long, begins further right and would hide
    // the wobble of the shaft. A pixel counts as off the line when less than half of it is
    // covered.
    for (int x = 15; x < 60; ++x) off += alphaAt(wavy, x, 40) < 128;
    EXPECT_GT(off, 0) << "the arrow is cut into 17 points and wobbles";
}

TEST(Marks, StepNumbersSizeByTheirLength) {
    Annotation one = markOf(Tool::step, 4, 1);  // R = 32
    one.points = {{50, 50}};
    one.strokeColor = {0.1, 0.1, 0.6, 1};
    one.text = QStringLiteral("1");
    Annotation three = one;
    three.text = QStringLiteral("111");
    const QImage big = drawn(one, 100, 100, Qt::white), small = drawn(three, 100, 100, Qt::white);
    // Both texts use the digit 1, so their heights differ only by font size. The square of half
    // side 18 has its corners about 25.5 from the centre, inside the disc of radius 32, so the
    // white ground is not counted. Rows are whole pixels, hence the wide tolerance on the ratio of
    // about 1.31.
    const int tall = lightRows(big, {50, 50}, 18, 200), short_ = lightRows(small, {50, 50}, 18, 200);
    EXPECT_NEAR(double(tall) / short_, 1.05 / 0.8, 0.15);
    // The disc is the mark colour; a light mark gets dark digits.
    EXPECT_EQ(at(big, 50, 75).rgb(), qRgb(26, 26, 153));
    one.strokeColor = {1, 0.84, 0.04, 1};
    EXPECT_EQ(lightRows(drawn(one, 100, 100, Qt::white), {50, 50}, 18, 250), 0);
    // Without points nothing is drawn.
    one.points.clear();
    EXPECT_EQ(inked(drawn(one)), 0);
}

TEST(Marks, AMagnifierShowsItsSourceEnlarged) {
    QImage source(100, 80, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::white);
    source.setPixel(20, 80 - 1 - 20, qRgb(0, 0, 0));  // y-up (20, 20)
    // The area runs from 15 to 26, so its centre (20.5, 20.5) is the middle of the black pixel.
    // Enlarged round the lens centre (65, 45), that pixel covers x 63.75 to 66.25 and y 43.75 to
    // 46.25: pixel (64, 44) lies wholly inside it and (70, 50) outside.
    Annotation lens = rectMark(Tool::magnifier, Rect(15, 15, 11, 11), 2, 1);
    lens.points = {{65, 45}};
    lens.zoom = 2.5;  // lens side 27.5: each source pixel is 2.5 wide
    const QImage img = drawn(lens, 100, 80, Qt::white, &source);
    EXPECT_EQ(at(img, 64, 44), QColor(Qt::black)) << "the area's centre lands on the lens's centre";
    EXPECT_EQ(at(img, 70, 50), QColor(Qt::white));
    // The grey ground tells the white of an empty lens from a lens that was not drawn.
    const QImage bare = drawn(lens, 100, 80, QColor(60, 60, 60), nullptr);
    EXPECT_EQ(at(bare, 65, 45), QColor(Qt::white)) << "without a source: a white lens";
}

TEST(Marks, MarkersMultiplyAndSnapToTextLines) {
    Annotation marker = markOf(Tool::highlighter, 12, 1);
    marker.strokeColor = {1, 1, 0, 1};
    marker.points = {{10, 40}, {90, 40}};
    QImage half(100, 80, QImage::Format_ARGB32_Premultiplied);
    half.fill(Qt::white);
    {
        // The block ends this painter before the next one starts, since an image can be painted by
        // only one painter at a time. The marker needs a ground of two colours, so the helper with
        // its single ground colour does not serve here.
        QPainter p(&half);
        p.fillRect(0, 0, 50, 80, Qt::black);
    }
    QPainter p(&half);
    p.setTransform(EC::pictureToDevice(Rect(0, 0, 100, 80)));
    EC::drawVector(marker, p, nullptr);
    p.end();
    EXPECT_EQ(at(half, 25, 40), QColor(Qt::black)) << "black times yellow stays black";
    EXPECT_EQ(at(half, 75, 40), QColor(255, 255, 0));
    // Snapped: one band per text line and nothing along the stroke.
    marker.regions = std::vector<Rect>{Rect(10, 10, 30, 10)};
    const QImage snapped = drawn(marker, 100, 80, Qt::white);
    EXPECT_EQ(at(snapped, 25, 15), QColor(255, 255, 0));
    EXPECT_EQ(at(snapped, 60, 40), QColor(Qt::white));
}

TEST(Marks, AVariedPenIsOneStrokeAtItsOpacity) {
    Annotation pen = markOf(Tool::pen, 8, 1);
    for (int i = 0; i <= 30; ++i) pen.points.emplace_back(10 + i * 2.5, 40 + 10 * std::sin(i / 3.0));
    pen.variableWidth = true;
    pen.opacity = 0.5;
    const QImage img = drawn(pen);
    int most = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) most = std::max(most, qAlpha(img.pixel(x, y)));
    // Two overlapping pieces at 0.5 would reach 0.75, about 191. A maximum of 128 means the stroke
    // is put together first and faded once.
    EXPECT_NEAR(most, 128, 1) << "overlapping pieces do not add up";
    EXPECT_GT(inked(img), 200);
}

TEST(Marks, RulersDrawTicksAndALabelPill) {
    Annotation ruler = markOf(Tool::measure, 2, 1);
    // The half coordinates put the ends in the middle of pixels. The line, 2 wide, covers y 19.5
    // to 21.5, so the ink at y 24 can come only from the end tick, and the one at x 30 from the
    // line left of the label.
    ruler.points = {{10.5, 20.5}, {90.5, 20.5}};
    ruler.strokeColor = {0.1, 0.3, 0.9, 1};
    ruler.text = QStringLiteral("80 px");
    const QImage img = drawn(ruler, 100, 60, Qt::white);
    EXPECT_EQ(at(img, 10, 24).rgb(), qRgb(26, 77, 230)) << "end tick";
    EXPECT_EQ(at(img, 30, 20).rgb(), qRgb(26, 77, 230));
    EXPECT_GT(lightRows(img, {50, 20}, 5, 250), 0) << "white label on the pill";
    EXPECT_EQ(at(img, 50, 35), QColor(Qt::white)) << "the pill hugs the label";
    // A ruler needs both of its ends; with a single point left, nothing is drawn.
    ruler.points.pop_back();
    EXPECT_EQ(inked(drawn(ruler)), 0);
}

TEST(Marks, ImageMarksDecodeOnceAndBadBytesDrawNothing) {
    QImage tile(4, 4, QImage::Format_ARGB32_Premultiplied);
    tile.fill(QColor(0, 120, 255));
    Annotation picture = rectMark(Tool::overlay, Rect(10, 10, 40, 40), 0, 1);
    picture.imagePNG = *images::encodePng(tile);
    picture.opacity = 0.5;
    const auto first = EC::overlayImage(picture);
    const auto again = EC::overlayImage(picture);
    // Both results are dereferenced below, so the test has to stop here if either is missing.
    ASSERT_TRUE(first && again);
    // Images have equal cache keys only when they share the same pixel data; decoding the PNG
    // twice would give two different keys.
    EXPECT_EQ(first->cacheKey(), again->cacheKey()) << "taken from the cache";
    EXPECT_NEAR(alphaAt(drawn(picture), 30, 30), 128, 1);
    // The mark keeps its id and changes only its bytes, so this also shows that the picture
    // decoded before is not handed out for the new bytes.
    picture.imagePNG = QByteArray("not a png");
    EXPECT_FALSE(EC::overlayImage(picture));
    EXPECT_EQ(inked(drawn(picture), 0), 0);
}

TEST(Marks, RegionAndSpecialKindsDrawNothing) {
    for (Tool t : {Tool::select, Tool::blur, Tool::mosaic, Tool::spotlight, Tool::crop, Tool::erase}) {
        Annotation m = rectMark(t, Rect(10, 10, 50, 40), 4, 1);
        // Each kind gets both a rectangle and points, so an empty picture cannot be put down to
        // missing geometry.
        m.points = {{10, 10}, {60, 50}};
        EXPECT_EQ(inked(drawn(m), 0), 0) << rawValue(t).toStdString();
    }
}

// The canvas draws marks through its zoom: a mark at scale 2 looks like the
// flattened mark enlarged, shadows and text included.
TEST(Marks, AZoomedCanvasShowsWhatTheFlattenDraws) {
    Annotation step = markOf(Tool::step, 2, 1);
    step.points = {{30, 30}};
    step.text = QStringLiteral("4");
    Annotation label = textMark(Rect(55, 20, 50, 20), QStringLiteral("Hi"), 14, TextLook::label, {0.1, 0.4, 0.9, 1});
    // The function needs its full name because the variable flat is already in scope in its own
    // initializer and hides it.
    const QImage flat = EC::flatten(tw::test::flat(120, 60, Qt::white), {step, label});
    QImage zoomed(240, 120, QImage::Format_ARGB32_Premultiplied);
    zoomed.fill(Qt::white);
    QPainter p(&zoomed);
    // QTransform applies the left factor first: the flip for a height of 60 and then the doubling.
    // Picture y 30 becomes row 30 and then 60, the middle of the zoomed image. The other way round
    // it would land at 60 - 2 x 30 = 0.
    p.setTransform(EC::pictureToDevice(Rect(0, 0, 120, 60)) * QTransform::fromScale(2, 2));
    EC::drawMarks(p, {step, label}, nullptr);
    p.end();
    // Enlarging blurs the edges while the zoomed drawing keeps them sharp, which is why this
    // comparison is looser than the one for the goldens.
    const QImage enlarged = flat.scaled(240, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const Difference d = compare(zoomed, enlarged, 60);
    EXPECT_LT(d.share, 0.02) << "largest " << d.largest;
}

// --- Text looks ---

TEST(Marks, ShapedTextTakesTheContrastInkAtFullStrength) {
    const Rect r(10, 30, 120, 30);
    Annotation yellow = textMark(r, QStringLiteral("MMMM"), 24, TextLook::label, {1, 0.9, 0.1, 1});
    Annotation blue = textMark(r, QStringLiteral("MMMM"), 24, TextLook::label, {0.1, 0.2, 0.9, 1});
    auto darkest = [](const QImage& img) {
        int d = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) d = std::min(d, QColor::fromRgba(img.pixel(x, y)).lightness());
        return d;
    };
    // The search is held to the text box because the white ground outside it would otherwise be
    // the lightest pixel each time.
    auto lightest = [&](const QImage& img, const Rect& in) {
        int l = 0;
        for (int y = int(in.minY()); y < int(in.maxY()); ++y)
            for (int x = int(in.minX()); x < int(in.maxX()); ++x) l = std::max(l, at(img, x, y).lightness());
        return l;
    };
    EXPECT_LT(darkest(drawn(yellow, 160, 90, Qt::white)), 40) << "near-black text on yellow";
    EXPECT_GT(lightest(drawn(blue, 160, 90, Qt::white), r), 250) << "white text on blue";
    // At opacity 0.5 the label fades but its text does not.
    blue.opacity = 0.5;
    const QImage faded = drawn(blue, 160, 90, Qt::transparent);
    // The ground shows at half strength over its own shadow.
    EXPECT_GT(alphaAt(faded, 12, 32), 127);
    EXPECT_LT(alphaAt(faded, 12, 32), 200);
    EXPECT_EQ(lightest(faded, r), 255);
    // On a transparent ground the half-faded label and its shadow stay below 200, so a pixel with
    // alpha 255 must belong to the text.
    int opaque = 0;
    for (int y = 30; y < 60; ++y)
        for (int x = 10; x < 130; ++x) opaque += alphaAt(faded, x, y) == 255;
    EXPECT_GT(opaque, 20);
}

TEST(Marks, AMarkerLookFadesItsBandAndItsText) {
    Annotation t = textMark(Rect(10, 30, 120, 30), QStringLiteral("MMMM"), 24, TextLook::marker, {1, 0.9, 0.1, 1});
    t.opacity = 0.5;
    const QImage img = drawn(t, 160, 90);
    // The band is 0.5 of an opacity that is itself 0.5, so 0.25 x 255 = 64.
    EXPECT_NEAR(alphaAt(img, 10, 31), 64, 2) << "band at 0.5 x opacity";
    int most = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) most = std::max(most, qAlpha(img.pixel(x, y)));
    // Text of alpha 128 over a band of 64 lets half of the band through: 128 + 32 = 160.
    // Full-strength text, as on a label, would give 255.
    EXPECT_NEAR(most, 128 + 64 / 2, 4) << "text at alpha 0.5 over the band";
}

TEST(Marks, TextWrapsOnlyWhenAskedTo) {
    Annotation t = textMark(Rect(5, 40, 40, 30), QStringLiteral("one two three four"), 12, TextLook::plain,
                            {0, 0, 0, 1});
    const QImage longLine = drawn(t, 200, 80);
    int past = 0, below = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x) {
            const bool ink = qAlpha(longLine.pixel(x, y)) > 0;
            // The box ends at x 45, so ink past x 60 is well outside it. The wrapped case below
            // allows ink up to x 50.
            past += ink && x > 60;
        }
    EXPECT_GT(past, 0) << "drawn past its box on one line";
    t.wraps = true;
    const QImage wrapped = drawn(t, 200, 80);
    past = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x) {
            const bool ink = qAlpha(wrapped.pixel(x, y)) > 0;
            past += ink && x > 50;
            // Rows count from the top here and are turned to y up first. The box begins at y 40,
            // so ink under that comes from lines that no longer fit in its height.
            below += ink && (80 - 1 - y) < 40;
        }
    EXPECT_EQ(past, 0);
    EXPECT_GT(below, 0) << "later lines flow downward below the box's top line";
}

TEST(Marks, TinyFontsAndCalloutTails) {
    Annotation t = textMark(Rect(20, 20, 30, 6), QStringLiteral("ab"), 2, TextLook::label, {0.1, 0.2, 0.9, 1});
    const QImage tiny = drawn(t, 80, 50);
    // The left edge moves from 20 to 19.1, so pixel 19 is covered by 0.9, about 230 of 255, and
    // pixel 17 is not reached.
    EXPECT_GT(alphaAt(tiny, 19, 22), 200) << "the ground grows by 0.45 x 2 = 0.9 px";
    EXPECT_EQ(alphaAt(tiny, 17, 22), 0);
    EXPECT_GT(inked(tiny), 0);

    Annotation callout = textMark(Rect(10, 50, 60, 20), QStringLiteral("Tip"), 14, TextLook::callout,
                                  {0.1, 0.6, 0.3, 1});
    const int without = inked(drawn(callout, 120, 100));
    callout.points = {{100, 10}};
    const QImage tailed = drawn(callout, 120, 100);
    EXPECT_GT(inked(tailed), without);
    // (70, 35) is halfway between the centre of the box at (40, 60) and the point (100, 10), and
    // 15 below the box, so only a tail can ink it.
    EXPECT_EQ(alphaAt(tailed, 70, 35), 255) << "the tail reaches toward its point";
    callout.points.clear();
    EXPECT_EQ(alphaAt(drawn(callout, 120, 100), 70, 35), 0) << "a callout without points has no tail";
}

TEST(Marks, HandDrawnTextTakesTheHandDrawnFace) {
    // The face the install script brings is there, in bold.
    ASSERT_TRUE(EC::handDrawnFaceAvailable());
    const QFont hand = EC::textMarkFont(20, true);
    EXPECT_EQ(QFontInfo(hand).family(), QString::fromLatin1(EC::kHandDrawnFamily));
    EXPECT_EQ(hand.weight(), QFont::Bold);
    EXPECT_EQ(EC::textMarkFont(20, false).weight(), QFont::DemiBold);
    EXPECT_EQ(QFontInfo(EC::textMarkFont(20, false)).family(), QFontInfo(EC::pictureFont(20, QFont::DemiBold)).family());

    // Drawn: other pixels than the plain mark's, as much ink.
    Annotation t = textMark(Rect(5, 20, 150, 30), QStringLiteral("Handwriting"), 20, TextLook::plain, {0, 0, 0, 1});
    const QImage plain = drawn(t, 160, 60);
    t.handDrawn = true;
    const QImage handDrawn = drawn(t, 160, 60);
    EXPECT_NE(handDrawn, plain);
    // The two faces differ in weight and shape, so only a rough amount is asked for; a face
    // lacking most of the letters would fall short of it.
    EXPECT_GT(inked(handDrawn), inked(plain) / 2);
    t.text = QString();
    EXPECT_EQ(inked(drawn(t, 160, 60), 0), 0);
}

TEST(Marks, TextSetAgainTakesTheSameOutlinesEachFaceItsOwn) {
    // Outlines read once are kept by face, size and glyph: setting a text
    // again gives the very same shapes, and another size or weight of the
    // same family never takes the first one's.
    const QString words = QStringLiteral("Aa Bb 12");
    const QPainterPath first = EC::setText(words, EC::pictureFont(18, QFont::DemiBold), 0).glyphs;
    EXPECT_EQ(EC::setText(words, EC::pictureFont(18, QFont::DemiBold), 0).glyphs, first);
    const QPainterPath larger = EC::setText(words, EC::pictureFont(36, QFont::DemiBold), 0).glyphs;
    // Doubling the size should double the width, within a tenth of the first width. Outlines kept
    // without their size would come back at the first width and fail here.
    EXPECT_NEAR(larger.boundingRect().width(), 2 * first.boundingRect().width(), 0.1 * first.boundingRect().width());
    const QPainterPath bold = EC::setText(words, EC::pictureFont(18, QFont::Bold), 0).glyphs;
    const QPainterPath regular = EC::setText(words, EC::pictureFont(18, QFont::Normal), 0).glyphs;
    EXPECT_NE(bold, regular) << "weights of one family keep their own outlines";
}

TEST(MarkColours, OpacityAndContrastInk) {
    Annotation m = markOf(Tool::rect);
    m.strokeColor = {0.2, 0.4, 0.6, 0.1};
    m.opacity = 0.75;
    EXPECT_NEAR(EC::markColor(m).alphaF(), 0.75, 1e-3) << "the colour's own alpha is not used";
    // Luma 0.6 exactly stays white; above it turns near-black.
    m.strokeColor = {0.6, 0.6, 0.6, 1};
    EXPECT_EQ(EC::contrastInk(m), QColor::fromRgbF(1, 1, 1));
    m.strokeColor = {0.61, 0.61, 0.61, 1};
    EXPECT_EQ(EC::contrastInk(m), QColor::fromRgbF(0.08f, 0.08f, 0.08f));
}
