/*
 * Pins down with worked coordinates how much room a mark takes, where it can be hit or grabbed,
 * and what dragging a grip does to it. The tests build marks through one helper, adjust single
 * fields such as bend or regions, and compare what Annotation's static functions return with
 * literal numbers. y counts upwards, and a rectangle with a negative size stands for the same area
 * as its standardised form. A drag returns a changed copy and leaves the mark passed in as it was,
 * so a test that goes on from a drag stores the result. No state is shared between tests.
 */
#include "editor/model/annotation.h"

#include <gtest/gtest.h>
#include <limits>

using namespace tw;
using Tool = AnnotationTool;
using Handle = Annotation::Handle;

namespace {

// The expected margins, reaches and paddings below rest on the width of 4 and the font size of 20
// set here; changing either shifts many of the tables.
Annotation mark(Tool t, std::vector<Point> pts = {}, std::optional<Rect> r = std::nullopt, double width = 4) {
    Annotation a;
    a.tool = t;
    a.points = std::move(pts);
    a.rect = r;
    a.strokeWidth = width;
    a.fontSize = 20;
    return a;
}

// Compares origin and size exactly, so a result that covers the right area but with a negative
// size fails.
void expectRect(const Rect& got, const Rect& want, const char* what) {
    EXPECT_EQ(got.origin, want.origin) << what;
    EXPECT_EQ(got.size, want.size) << what;
}

} // namespace

TEST(MarkGeometry, BoundsByKind) {
    Annotation varPen = mark(Tool::pen, {Point(0, 0), Point(10, 20)});
    varPen.variableWidth = true;
    Annotation bent = mark(Tool::line, {Point(0, 0), Point(10, 0)});
    bent.bend = 10;  // the curve's middle lies at (5, 10)
    Annotation marker = mark(Tool::highlighter, {Point(0, 0)});
    // The second region is flipped and covers x 15 to 20 and y 8 to 10. Joined with the first it
    // gives 20 by 10, with no stroke margin added.
    marker.regions = std::vector<Rect>{Rect(0, 0, 10, 5), Rect(20, 10, -5, -2)};
    Annotation pill = mark(Tool::text, {}, Rect(10, 10, -10, 10));
    pill.textLook = TextLook::pill;
    Annotation callout = mark(Tool::text, {Point(50, 50)}, Rect(0, 0, 10, 10));
    callout.textLook = TextLook::callout;
    Annotation lens = mark(Tool::magnifier, {}, Rect(0, 0, 10, 4));
    // With zoom 2 the lens is 20 across for an area 10 wide. It takes x 12 to 32 and y 0 to 20,
    // which together with the area makes 32 by 20.
    lens.zoom = 2;

    struct Case {
        const char* what;
        Annotation a;
        Rect want;
    };
    // Strokes grow by a margin on each side: 4 at width 4, 5 if the width varies, and for arrows 6
    // at width 2 and 9 at width 10. A step is a disc around its point, with radius 12 at width 1
    // and 16 at width 2. At font size 20 a pill adds 14 sideways and 5.6 up and down, a callout 9
    // and 5.6. The callout's box is then stretched to its tip: from -9 to 50 is 59 wide.
    const Case cases[] = {
        {"select", mark(Tool::select, {Point(5, 5)}, Rect(1, 1, 1, 1)), Rect(0, 0, 0, 0)},
        {"pen", mark(Tool::pen, {Point(0, 0), Point(10, 20)}), Rect(-4, -4, 18, 28)},
        {"pen varied", varPen, Rect(-5, -5, 20, 30)},
        {"arrow thin", mark(Tool::arrow, {Point(0, 0), Point(10, 0)}, {}, 2), Rect(-6, -6, 22, 12)},
        {"arrow wide", mark(Tool::arrow, {Point(0, 0), Point(10, 0)}, {}, 10), Rect(-9, -9, 28, 18)},
        {"bent line", bent, Rect(-4, -4, 18, 18)},
        {"no points", mark(Tool::measure), Rect(0, 0, 0, 0)},
        {"marker on text", marker, Rect(0, 0, 20, 10)},
        {"marker stroke", mark(Tool::highlighter, {Point(2, 2)}), Rect(-2, -2, 8, 8)},
        {"plain text", mark(Tool::text, {}, Rect(10, 10, -10, 10)), Rect(0, 10, 10, 10)},
        {"pill text", pill, Rect(-14, 4.4, 38, 21.2)},
        {"callout tip", callout, Rect(-9, -5.6, 59, 55.6)},
        {"step small", mark(Tool::step, {Point(100, 100)}, {}, 1), Rect(88, 88, 24, 24)},
        {"step wide", mark(Tool::step, {Point(100, 100)}, {}, 2), Rect(84, 84, 32, 32)},
        {"magnifier", lens, Rect(0, 0, 32, 20)},
        {"box", mark(Tool::rect, {}, Rect(5, 5, -5, -5)), Rect(0, 0, 5, 5)},
        {"box by point", mark(Tool::blur, {Point(3, 3)}), Rect(2, 2, 2, 2)},
        {"empty crop", mark(Tool::crop), Rect(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        const Rect b = Annotation::bounds(c.a);
        // Paddings such as 5.6 have no exact binary form, so sums like 10 - 5.6 are compared with
        // a small slack.
        EXPECT_NEAR(b.origin.x, c.want.origin.x, 1e-9) << c.what;
        EXPECT_NEAR(b.origin.y, c.want.origin.y, 1e-9) << c.what;
        EXPECT_NEAR(b.size.width, c.want.size.width, 1e-9) << c.what;
        EXPECT_NEAR(b.size.height, c.want.size.height, 1e-9) << c.what;
    }
}

// A bend of 0 and a bend that is not set must act alike, although the optional field tells them
// apart.
TEST(MarkGeometry, ZeroBendIsStraightEverywhere) {
    Annotation a = mark(Tool::arrow, {Point(0, 0), Point(100, 0)}, {}, 2);
    Annotation straight = a;
    a.bend = 0;
    expectRect(Annotation::bounds(a), Annotation::bounds(straight), "bounds");
    // A straight mark gives just its two ends, however many steps are asked for.
    EXPECT_EQ(Annotation::curveSamples(a, 32), (std::vector<Point>{Point(0, 0), Point(100, 0)}));
    // A stroke of width 2 reaches 3 from its line, half the width plus 2, so 2.5 is in and 3.5 is
    // out.
    EXPECT_TRUE(Annotation::hitTest(a, Point(50, 2.5), 0));
    EXPECT_FALSE(Annotation::hitTest(a, Point(50, 3.5), 0));
}

TEST(MarkGeometry, BentCurvePassesThroughItsBendPoint) {
    Annotation a = mark(Tool::line, {Point(0, 0), Point(100, 0)}, {}, 2);
    a.bend = 20;
    EXPECT_EQ(Annotation::bendPoint(a), Point(50, 20));
    // 32 steps make 33 points with both ends included, so index 16 is the middle of the curve and
    // must fall on the bend point.
    const auto s = Annotation::curveSamples(a, 32);
    ASSERT_EQ(s.size(), 33u);
    EXPECT_EQ(s.front(), Point(0, 0));
    EXPECT_EQ(s.back(), Point(100, 0));
    EXPECT_NEAR(s[16].x, 50, 1e-9);
    EXPECT_NEAR(s[16].y, 20, 1e-9);
    EXPECT_TRUE(Annotation::hitTest(a, Point(50, 19), 0));
    EXPECT_FALSE(Annotation::hitTest(a, Point(50, 0), 0));  // the straight chord is not the mark
}

TEST(MarkGeometry, DraggingTheBendSnapsStraightWithinThreePixels) {
    const Annotation a = mark(Tool::arrow, {Point(0, 0), Point(100, 0)});
    // Only the distance from the chord counts, so x = 30 or 70 makes no difference. Below 3 the
    // bend is cleared, not set to 0; at exactly 3 it stays. The sign gives the side: positive is
    // to the left when going from the first point to the second.
    EXPECT_FALSE(Annotation::applying(Handle::bend(), a, Point(30, 2.9)).bend);
    EXPECT_EQ(Annotation::applying(Handle::bend(), a, Point(30, 3)).bend, 3);
    EXPECT_EQ(Annotation::applying(Handle::bend(), a, Point(70, -3)).bend, -3);
    // Reversed direction: the left normal points down.
    const Annotation r = mark(Tool::arrow, {Point(100, 0), Point(0, 0)});
    EXPECT_EQ(Annotation::applying(Handle::bend(), r, Point(50, 8)).bend, -8);
    Annotation one = mark(Tool::line, {Point(1, 1)});
    one.bend = 9;
    // One point has no chord to measure from. The old bend of 9 is dropped rather than kept.
    EXPECT_FALSE(Annotation::applying(Handle::bend(), one, Point(50, 50)).bend);
}

TEST(MarkGeometry, MagnifierLensSitsRightAboveUntilGivenAPoint) {
    Annotation m = mark(Tool::magnifier, {}, Rect(0, 0, 20, 10));
    expectRect(Annotation::lensRect(m), Rect(25, 0, 50, 50), "default lens");  // centre (50, 25)
    auto grips = Annotation::handles(m);
    // Eight grips belong to the magnified area and the lens grip comes after them, which is why
    // back() is read below.
    ASSERT_EQ(grips.size(), 9u);
    EXPECT_EQ(grips.back().first, Handle::lens());
    EXPECT_EQ(grips.back().second, Point(50, 25));
    // The drop point becomes the mark's point and from then on the centre of the lens; the lens
    // keeps its size, so the new rect starts 25 before the point on each axis.
    m = Annotation::applying(Handle::lens(), m, Point(-100, -100));
    EXPECT_EQ(m.points, std::vector<Point>{Point(-100, -100)});
    expectRect(Annotation::lensRect(m), Rect(-125, -125, 50, 50), "lens on its point");
    EXPECT_TRUE(Annotation::hitTest(m, Point(-100, -74), 1.5));   // 26 from the centre, 25 + 1.5 reach
    EXPECT_TRUE(Annotation::hitTest(m, Point(10, 5), 0));          // the magnified area
    // About 57 from the lens centre and outside the area: the gap between the two parts does not
    // belong to the mark.
    EXPECT_FALSE(Annotation::hitTest(m, Point(-60, -60), 0));
    expectRect(Annotation::lensRect(mark(Tool::magnifier)), Rect(0, 0, 0, 0), "no rect");
}

TEST(MarkGeometry, HitTests) {
    struct Case {
        const char* what;
        Annotation a;
        Point p;
        double tolerance;
        bool hit;
    };
    // Boxes and ellipses are hit on their inside too, not only on the outline. A box leaves out
    // its maximum edge at tolerance 0, while an ellipse grown by the tolerance includes its rim:
    // 50 + 3 reaches x = 103. Strokes use the larger of their own reach and the tolerance: width 4
    // reaches 4, so a tolerance of 7 gives 7 and not 11. A step adds the tolerance to its radius
    // instead, 12 + 2 = 14. Crop and select marks are not hit even at a point inside them.
    const Case cases[] = {
        {"box middle", mark(Tool::rect, {}, Rect(0, 0, 400, 300)), Point(200, 150), 0, true},
        {"box max edge out", mark(Tool::rect, {}, Rect(0, 0, 400, 300)), Point(400, 150), 0, false},
        {"box within tolerance", mark(Tool::rect, {}, Rect(0, 0, 400, 300)), Point(405, 150), 6, true},
        {"flipped blur", mark(Tool::blur, {}, Rect(10, 10, -10, -10)), Point(5, 5), 0, true},
        {"ellipse centre", mark(Tool::ellipse, {}, Rect(0, 0, 100, 50)), Point(50, 25), 0, true},
        {"ellipse corner", mark(Tool::ellipse, {}, Rect(0, 0, 100, 50)), Point(3, 3), 2, false},
        {"ellipse rim grown", mark(Tool::ellipse, {}, Rect(0, 0, 100, 50)), Point(103, 25), 3, true},
        {"pen single point", mark(Tool::pen, {Point(0, 0)}, {}, 4), Point(4, 0), 0, true},
        {"pen single point out", mark(Tool::pen, {Point(0, 0)}, {}, 4), Point(4.01, 0), 0, false},
        {"tolerance floors a stroke", mark(Tool::pen, {Point(0, 0), Point(10, 0)}, {}, 4), Point(5, 7), 7, true},
        {"tolerance is not added", mark(Tool::pen, {Point(0, 0), Point(10, 0)}, {}, 4), Point(5, 7.5), 7, false},
        {"past the segment end", mark(Tool::line, {Point(0, 0), Point(10, 0)}, {}, 0), Point(12.5, 0), 0, false},
        {"step disc", mark(Tool::step, {Point(0, 0)}, {}, 1), Point(14, 0), 2, true},
        {"step outside", mark(Tool::step, {Point(0, 0)}, {}, 1), Point(14.1, 0), 2, false},
        {"crop never", mark(Tool::crop, {}, Rect(0, 0, 100, 100)), Point(50, 50), 0, false},
        {"select never", mark(Tool::select, {Point(0, 0)}), Point(0, 0), 10, false},
        {"text padded", mark(Tool::text, {}, Rect(0, 0, 10, 10)), Point(11, 5), 1.5, true},
        {"no rect", mark(Tool::overlay), Point(0, 0), 10, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Annotation::hitTest(c.a, c.p, c.tolerance), c.hit) << c.what;

    Annotation marker = mark(Tool::highlighter, {Point(500, 500)});
    marker.regions = std::vector<Rect>{Rect(0, 0, 10, 10)};
    // The point lies 1 to the right of the region, within the tolerance of 2.
    EXPECT_TRUE(Annotation::hitTest(marker, Point(11, 5), 2));
    EXPECT_FALSE(Annotation::hitTest(marker, Point(500, 500), 2));  // regions replace the stroke
}

TEST(MarkGeometry, RectGripsAndResizing) {
    const Rect r(0, 0, 100, 50);
    // Grips run counter-clockwise from the minimum corner, even numbers on corners and odd ones on
    // the middles of sides. Grip k therefore faces grip (k + 4) % 8, the one that holds still in a
    // free resize.
    const Point grips[] = {Point(0, 0),    Point(50, 0),  Point(100, 0), Point(100, 25),
                           Point(100, 50), Point(50, 50), Point(0, 50),  Point(0, 25)};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(Annotation::rectHandlePoint(r, k), grips[k]) << k;
    // Numbers outside 0 to 7 give the point of grip 7 instead of failing. Resizing treats them
    // differently: grip 8 in the table below leaves the rect as it is.
    EXPECT_EQ(Annotation::rectHandlePoint(r, 9), Point(0, 25));
    EXPECT_EQ(Annotation::rectHandlePoint(r, -1), Point(0, 25));

    struct Case {
        int grip;
        Point to;
        std::optional<double> ratio;
        Rect want;
    };
    // The ratio is width over height. Corner grips keep the dragged width and derive the height:
    // grip 6 dragged to x = 10 leaves 100 - 10 = 90, and 90 / 3 = 30 whatever the pointer's y.
    // Grips 1 and 5 set the height and derive the width, grip 3 the reverse, and the derived side
    // grows evenly about the old centre: grip 3 gives width 40, height 40 / 0.5 = 80, so y runs
    // from 25 - 40 = -15.
    const Case cases[] = {
        {4, Point(-20, 80), {}, Rect(-20, 0, 20, 80)},  // flips instead of going negative
        {4, Point(200, 60), 2.0, Rect(0, 0, 200, 100)},
        {0, Point(-100, -10), 2.0, Rect(-100, -50, 200, 100)},  // top edge kept at 50
        {5, Point(7, 100), 1.0, Rect(0, 0, 100, 100)},          // centred on x = 50
        {1, Point(7, 30), 1.0, Rect(40, 30, 20, 20)},
        {3, Point(40, 99), 0.5, Rect(0, -15, 40, 80)},          // centred on y = 25
        {2, Point(150, 20), 5.0, Rect(0, 20, 150, 30)},         // height from width, top edge stays
        {6, Point(10, 90), 3.0, Rect(10, 0, 90, 30)},           // bottom edge stays
        {4, Point(200, 60), 0.0, Rect(0, 0, 200, 60)},          // ratio 0 is free
        {4, Point(0, 60), 2.0, Rect(0, 0, 0, 60)},              // zero width ignores the ratio
        {8, Point(9, 9), {}, Rect(0, 0, 100, 50)},
    };
    for (const Case& c : cases) {
        const Rect got = Annotation::resized(r, c.grip, c.to, c.ratio);
        EXPECT_EQ(got.origin, c.want.origin) << "grip " << c.grip;
        EXPECT_EQ(got.size, c.want.size) << "grip " << c.grip;
    }
}

TEST(MarkGeometry, HandlesByKind) {
    Annotation label = mark(Tool::text, {Point(1, 1)}, Rect(0, 0, 40, 20));
    label.textLook = TextLook::label;
    // The label has a point too, but only a callout turns it into a tip grip, added after the two
    // grips of the box.
    EXPECT_EQ(Annotation::handles(label).size(), 2u);
    label.textLook = TextLook::callout;
    const auto three = Annotation::handles(label);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].first, Handle::rect(3));
    EXPECT_EQ(three[0].second, Point(40, 10));
    EXPECT_EQ(three[2].first, Handle::tip());

    const auto arrow = Annotation::handles(mark(Tool::arrow, {Point(0, 0), Point(10, 0)}));
    ASSERT_EQ(arrow.size(), 3u);
    EXPECT_EQ(arrow[2].first, Handle::bend());
    // The bend grip is offered before there is any bend, at the middle of the chord, so a straight
    // arrow can be bent by dragging it.
    EXPECT_EQ(arrow[2].second, Point(5, 0));
    EXPECT_EQ(Annotation::handles(mark(Tool::measure, {Point(0, 0), Point(10, 0)})).size(), 2u);
    EXPECT_EQ(Annotation::handles(mark(Tool::overlay, {}, Rect(0, 0, -5, 5))).size(), 8u);
    // An arrow needs two points before it has grips. Crop and pen marks have none even when their
    // geometry is complete.
    EXPECT_TRUE(Annotation::handles(mark(Tool::arrow, {Point(0, 0)})).empty());
    EXPECT_TRUE(Annotation::handles(mark(Tool::crop, {}, Rect(0, 0, 5, 5))).empty());
    EXPECT_TRUE(Annotation::handles(mark(Tool::pen, {Point(0, 0), Point(1, 1)})).empty());
    EXPECT_NE(Handle::rect(1), Handle::rect(2));
    EXPECT_EQ(Handle::tip(), Handle::tip());
}

TEST(MarkGeometry, DraggingGrips) {
    Annotation text = mark(Tool::text, {}, Rect(10, 0, -10, 20));
    // The flipped rect is standardised to x 0 to 10 first; the right side then moves to 30 and the
    // pointer's y is ignored. Dragging the side also switches wrapping on.
    text = Annotation::applying(Handle::rect(3), text, Point(30, 5));
    EXPECT_EQ(text.rect->origin, Point(0, 0));
    EXPECT_EQ(text.rect->size, Size(30, 20));
    EXPECT_EQ(text.wraps, true);

    Annotation blur = mark(Tool::blur, {}, Rect(0, 0, 10, 10));
    blur.textOnly = true;
    blur.regions = std::vector<Rect>{Rect(1, 1, 2, 2)};
    // Regions of a text-only blur belong to the old rect, so a resize drops them. Without textOnly
    // they stay.
    EXPECT_FALSE(Annotation::applying(Handle::rect(4), blur, Point(20, 20)).regions);
    blur.textOnly = false;
    EXPECT_TRUE(Annotation::applying(Handle::rect(4), blur, Point(20, 20)).regions);
    const Annotation noRect = mark(Tool::rect);
    EXPECT_EQ(Annotation::applying(Handle::rect(4), noRect, Point(20, 20)), noRect);

    const Annotation line = mark(Tool::line, {Point(0, 0), Point(10, 0), Point(20, 0)});
    // The end grip moves the second point, not the last one, even when a line carries a third.
    EXPECT_EQ(Annotation::applying(Handle::end(), line, Point(5, 5)).points[1], Point(5, 5));
    // With a single point the drag changes nothing, though the point it would move exists.
    EXPECT_EQ(Annotation::applying(Handle::start(), mark(Tool::line, {Point(0, 0)}), Point(5, 5)).points[0],
              Point(0, 0));
}

TEST(MarkGeometry, ExpandedCanvasCountsOnlyMarksSticking2PixelsOut) {
    const Size pic(100, 80);
    EXPECT_FALSE(Annotation::expandedCanvas({}, pic));
    // The box ends at 102, exactly 2 beyond the width of 100, which does not count yet. The next
    // one ends at 102.5 and widens the canvas to 103, rounded up.
    EXPECT_FALSE(Annotation::expandedCanvas({mark(Tool::rect, {}, Rect(50, 10, 52, 10))}, pic));
    const auto wide = Annotation::expandedCanvas({mark(Tool::rect, {}, Rect(50, 10, 52.5, 10))}, pic);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->origin, Point(0, 0));
    EXPECT_EQ(wide->size, Size(103, 80));
    // A blur does not enlarge the canvas, however far it reaches past the picture.
    EXPECT_FALSE(Annotation::expandedCanvas({mark(Tool::blur, {}, Rect(-500, -500, 2000, 2000))}, pic));
    const auto arrow = Annotation::expandedCanvas({mark(Tool::arrow, {Point(10, 10), Point(-20.5, 40)}, {}, 2)}, pic);
    ASSERT_TRUE(arrow);
    EXPECT_EQ(arrow->origin, Point(-27, 0));  // -20.5 - 6 margin, rounded down
    // The far sides stay on the picture's own: from -27 to 100 is 127, and the height stays 80
    // because the arrow fits within it.
    EXPECT_EQ(arrow->size, Size(127, 80));
}

TEST(MarkGeometry, SpotlightHolesAreStandardisedAndNonEmpty) {
    // Other tools, a spotlight without a rect and one of zero width are skipped; what remains
    // keeps its order in the list.
    const auto holes = Annotation::spotlightRects({mark(Tool::spotlight, {}, Rect(10, 10, -5, -5)),
                                                   mark(Tool::rect, {}, Rect(0, 0, 5, 5)),
                                                   mark(Tool::spotlight, {}, Rect(0, 0, 0, 5)),
                                                   mark(Tool::spotlight), mark(Tool::spotlight, {}, Rect(1, 2, 3, 4))});
    ASSERT_EQ(holes.size(), 2u);
    expectRect(holes[0], Rect(5, 5, 5, 5), "first");
    expectRect(holes[1], Rect(1, 2, 3, 4), "second");
}

TEST(MarkGeometry, NextStepNumber) {
    // A text left empty as an optional gives a step with no text at all, which is a different case
    // from an empty string.
    auto steps = [](std::vector<std::optional<QString>> texts) {
        std::vector<Annotation> out;
        for (auto& t : texts) {
            Annotation a = mark(Tool::step, {Point(0, 0)});
            a.text = t;
            out.push_back(a);
        }
        return out;
    };
    using S = std::optional<QString>;
    const QString max = QString::number(std::numeric_limits<int64_t>::max());
    const QString min = QString::number(std::numeric_limits<int64_t>::min());
    struct Case {
        std::vector<S> texts;
        int64_t want;
    };
    // The next number is the largest one read plus 1, and 1 if none can be read. A single leading
    // sign is accepted, so "+5" leads to 6 and "-3" to -2: nothing lifts the result to 1. Spaces,
    // a sign alone, two signs and digits outside ASCII make a text unreadable. At the largest
    // int64_t the result stays there, since adding 1 would overflow.
    const Case cases[] = {
        {{S(QStringLiteral("1")), S(QStringLiteral("2")), S(QStringLiteral("x")), S(QStringLiteral("")), S(QStringLiteral("+5"))}, 6},
        {{}, 1},
        {{S(QStringLiteral("-3"))}, -2},
        {{S(), S(QStringLiteral(" 4")), S(QStringLiteral("4 ")), S(QStringLiteral("+")), S(QStringLiteral("--1")), S(QStringLiteral("٣"))}, 1},
        {{S(QStringLiteral("9223372036854775808"))}, 1},  // out of range: not read
        {{S(min)}, std::numeric_limits<int64_t>::min() + 1},
        {{S(max), S(QStringLiteral("7"))}, std::numeric_limits<int64_t>::max()},  // saturates
    };
    for (const Case& c : cases) EXPECT_EQ(Annotation::nextStepNumber(steps(c.texts)), c.want);
    Annotation text = mark(Tool::text);
    text.text = QStringLiteral("99");
    EXPECT_EQ(Annotation::nextStepNumber({text}), 1);  // only steps count
}

TEST(MarkGeometry, AddingKeepsAtMostOneCrop) {
    const Annotation crop = mark(Tool::crop, {}, Rect(0, 0, 5, 5));
    const Annotation a1 = mark(Tool::arrow), a2 = mark(Tool::arrow);
    const Annotation newCrop = mark(Tool::crop, {}, Rect(1, 1, 5, 5));
    // The old crop goes and the new one is appended at the end, not put in the old one's place.
    // Adding any other mark, as in the next line, leaves the crop where it was.
    EXPECT_EQ(Annotation::adding(newCrop, {crop, a1, a2}), (std::vector<Annotation>{a1, a2, newCrop}));
    EXPECT_EQ(Annotation::adding(a2, {crop, a1}), (std::vector<Annotation>{crop, a1, a2}));
}
