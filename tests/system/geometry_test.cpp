/*
 * Pins down the edge rules of rectangle arithmetic and rounding with literal values, above all how
 * a null rectangle (no result) differs from an empty one (a position but zero width or height).
 * The tests share no state and can run in any order.
 */
#include "system/geometry.h"

#include <gtest/gtest.h>

using tw::Point;
using tw::Rect;

TEST(Geometry, ContainsIsMinInclusiveMaxExclusive) {
    const Rect r(0, 0, 10, 10);
    struct Case { Point p; bool in; } cases[] = {
        {{0, 0}, true}, {{9.999, 9.999}, true}, {{10, 5}, false}, {{5, 10}, false},
        {{-0.001, 5}, false}, {{5, 5}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(r.contains(c.p), c.in) << c.p.x << "," << c.p.y;
    EXPECT_FALSE(Rect(5, 5, 0, 10).contains(Point(5, 6))) << "an empty rectangle holds no point";
    // The corner moves to the low end: from 10 with size -10 the span becomes 0 to 10, so the
    // origin is inside.
    EXPECT_TRUE(Rect(10, 10, -10, -10).contains(Point(0, 0))) << "negative sizes are standardised";
}

TEST(Geometry, IntersectionTellsNullFromEmpty) {
    EXPECT_TRUE(Rect(0, 0, 10, 10).intersection(Rect(20, 20, 5, 5)).isNull());
    // Both span x = 10, so the overlap keeps a position with zero width; intersects() still says
    // no, as it needs area.
    const Rect touching = Rect(0, 0, 10, 10).intersection(Rect(10, 0, 10, 10));
    EXPECT_FALSE(touching.isNull());
    EXPECT_TRUE(touching.isEmpty());
    EXPECT_FALSE(Rect(0, 0, 10, 10).intersects(Rect(10, 0, 10, 10)));
    EXPECT_EQ(Rect(0, 0, 10, 10).intersection(Rect(5, 5, 10, 10)), Rect(5, 5, 5, 5));
    EXPECT_TRUE(Rect::null().intersection(Rect(0, 0, 1, 1)).isNull());
}

TEST(Geometry, UnionIgnoresNull) {
    EXPECT_EQ(Rect::null().united(Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));
    EXPECT_EQ(Rect(1, 2, 3, 4).united(Rect::null()), Rect(1, 2, 3, 4));
    EXPECT_TRUE(Rect::null().united(Rect::null()).isNull());
    EXPECT_EQ(Rect(0, 0, 1, 1).united(Rect(5, 5, 1, 1)), Rect(0, 0, 6, 6));
    // An empty rectangle at a real position still counts.
    EXPECT_EQ(Rect(0, 0, 1, 1).united(Rect(5, 5, 0, 0)), Rect(0, 0, 5, 5));
}

TEST(Geometry, IntegralAndRounding) {
    EXPECT_EQ(Rect(0.5, 0.5, 1, 1).integral(), Rect(0, 0, 2, 2));
    // Edges round outwards: y runs from -1.25 to -0.25, which widens to -2 to 0, hence height 2.
    EXPECT_EQ(Rect(-0.5, -1.25, 1, 1).integral(), Rect(-1, -2, 2, 2));
    EXPECT_EQ(Rect(1, 1, 2, 2).integral(), Rect(1, 1, 2, 2));
    EXPECT_TRUE(Rect::null().integral().isNull());
    EXPECT_EQ(tw::roundHalfAway(2.5), 3);
    // Halves move away from zero, so negatives mirror positives.
    EXPECT_EQ(tw::roundHalfAway(-2.5), -3);
    EXPECT_EQ(tw::roundHalfAway(0.49999), 0);
}

TEST(Geometry, InsetPastZeroIsNull) {
    EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(2, 3), Rect(2, 3, 6, 4));
    // Taking 6 off both sides leaves width -2, which must not be standardised into a real
    // rectangle.
    EXPECT_TRUE(Rect(0, 0, 10, 10).insetBy(6, 0).isNull());
    EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(-1, -1), Rect(-1, -1, 12, 12));
}
