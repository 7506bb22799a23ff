/*
 * Checks the geometry of a pen stroke: running lengths, smoothing, and widths that vary along the
 * line. The functions under test are static, take a list of points and hand back a new list, so
 * the tests share no state and can run in any order. Exact numbers are used where the rule is
 * exact; elsewhere a test asks for a relation, such as flatter or wider.
 */
#include "editor/model/annotation.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace tw;

namespace {
std::vector<Point> evenLine(int n, double step) {
    std::vector<Point> p;
    for (int i = 0; i < n; ++i) p.emplace_back(i * step, 0);
    return p;
}
} // namespace

TEST(PenStroke, LengthsAreCumulative) {
    EXPECT_TRUE(Annotation::lengths({}).empty());
    // The step to (3,4) is 5 long, the repeated point adds 0 and the drop to (3,0) adds 4, hence
    // 9. A duplicate point still gets its own entry.
    EXPECT_EQ(Annotation::lengths({Point(0, 0), Point(3, 4), Point(3, 4), Point(3, 0)}),
              (std::vector<double>{0, 5, 5, 9}));
}

TEST(PenStroke, SmoothingLeavesShortStrokesAndEndsAlone) {
    const std::vector<Point> zigzag = {Point(0, 0), Point(5, 8), Point(10, -3), Point(15, 9), Point(20, -4),
                                       Point(25, 7), Point(30, 0)};
    EXPECT_EQ(Annotation::smoothed(zigzag, 0, 4), zigzag);
    EXPECT_EQ(Annotation::smoothed(zigzag, -2, 4), zigzag);
    EXPECT_EQ(Annotation::smoothed({Point(0, 0), Point(9, 9)}, 5, 4), (std::vector<Point>{Point(0, 0), Point(9, 9)}));
    const auto s5 = Annotation::smoothed(zigzag, 5, 4);
    EXPECT_EQ(Annotation::smoothed(zigzag, 7, 4), s5);  // the reach stops growing at level 5
    EXPECT_NE(Annotation::smoothed(zigzag, 2, 4), s5);
    ASSERT_EQ(s5.size(), zigzag.size());
    EXPECT_EQ(s5.front(), zigzag.front());
    EXPECT_EQ(s5.back(), zigzag.back());
    // The zigzag flattens: less up and down along the stroke.
    auto wiggle = [](const std::vector<Point>& p) {
        double sum = 0;
        for (size_t i = 1; i < p.size(); ++i) sum += std::abs(p[i].y - p[i - 1].y);
        return sum;
    };
    // The zigzag's own sum is 8 + 11 + 12 + 13 + 11 + 7 = 62, so the smoothed stroke must stay
    // below 31.
    EXPECT_LT(wiggle(s5), wiggle(zigzag) / 2);
}

TEST(PenStroke, StraightStrokeStaysStraightAndCornersCutSymmetrically) {
    const auto line = evenLine(30, 2);
    const auto s = Annotation::smoothed(line, 3, 6);
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_DOUBLE_EQ(s[i].y, 0) << i;
        if (i > 0) {
            EXPECT_GT(s[i].x, s[i - 1].x) << i;  // the order along the stroke holds
        }
    }
    // In the middle, away from the ends, evenly spaced points keep their place.
    EXPECT_NEAR(s[15].x, 30, 1e-9);

    const auto corner = Annotation::smoothed({Point(0, 0), Point(10, 0), Point(10, 10)}, 5, 2);
    EXPECT_LT(corner[1].x, 10);
    EXPECT_GT(corner[1].y, 0);
    EXPECT_NEAR(10 - corner[1].x, corner[1].y, 1e-9);  // cut along the diagonal
}

TEST(PenStroke, VariedWidths) {
    EXPECT_TRUE(Annotation::variedWidths({}, 4).empty());
    EXPECT_EQ(Annotation::variedWidths({Point(1, 1)}, 4), std::vector<double>{4});

    const auto two = Annotation::variedWidths({Point(0, 0), Point(10, 0)}, 4);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_DOUBLE_EQ(two[0], 4 * 0.85);  // no taper on two points
    EXPECT_DOUBLE_EQ(two[1], 4 * 0.85);

    const auto three = Annotation::variedWidths(evenLine(3, 5), 4);
    EXPECT_GT(three[1], three[0]);
    EXPECT_GT(three[1], three[2]);

    const auto still = Annotation::variedWidths(std::vector<Point>(6, Point(3, 3)), 4);
    for (double w : still) EXPECT_DOUBLE_EQ(w, 1.45 * 4);

    const auto even = Annotation::variedWidths(evenLine(200, 1), 4);
    // The first and last 40 points are left out because the taper narrows them; in between the
    // width is 0.85 * 4 = 3.4.
    for (size_t i = 40; i < 160; ++i) EXPECT_NEAR(even[i], 0.85 * 4, 1e-12) << i;
    EXPECT_NEAR(even.front(), 0.35 * 0.85 * 4, 1e-12);  // the ends narrow to 35 %
    EXPECT_NEAR(even.back(), 0.35 * 0.85 * 4, 1e-12);

    // Where the hand slows down (points close together) the line gets wider.
    std::vector<Point> varying = evenLine(60, 4);
    for (int i = 0; i < 30; ++i) varying.emplace_back(236 + (i + 1) * 0.5, 0);
    for (int i = 0; i < 60; ++i) varying.emplace_back(251 + (i + 1) * 4, 0);
    const auto w = Annotation::variedWidths(varying, 4);
    // Points 60 to 89 lie 0.5 apart, so index 75 sits in the middle of the slow stretch and index
    // 40 in the fast one, where points are 4 apart.
    EXPECT_GT(w[75], w[40]);
    EXPECT_GT(w[75], 4.0);
    EXPECT_LT(w[40], 4.0);
}
