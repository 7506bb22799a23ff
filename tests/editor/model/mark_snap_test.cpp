// Snapping a dragged mark to the edges and centres of other rectangles.
#include "editor/model/mark_snap.h"

#include <gtest/gtest.h>

using namespace tw;

TEST(MarkSnap, NoTargetsGiveTheRawOffset) {
    const auto r = MarkSnap::snap(Rect(0, 0, 10, 10), Point(3.5, -2), {}, 5);
    EXPECT_EQ(r, (MarkSnap::Result{{}, {}, Point(3.5, -2)}));
}

TEST(MarkSnap, WithinTheToleranceAndNoFurther) {
    // A target whose left edge lies at 100; the moving mark is 40 wide at x = 50
    // and only its left edge comes near (centres and right edges stay far).
    const Rect target(100, 500, 300, 20);
    struct Case {
        double dx;
        bool snaps;
    };
    for (const Case c : {Case{47, true}, Case{53, true}, Case{45, true}, Case{55, true}, Case{44.99, false}, Case{55.01, false}}) {
        const auto r = MarkSnap::snap(Rect(50, 0, 40, 10), Point(c.dx, 0), {target}, 5);
        if (c.snaps) {
            EXPECT_EQ(r.v, std::vector<double>{100}) << c.dx;
            EXPECT_DOUBLE_EQ(r.delta.x, 50) << c.dx;
        } else {
            EXPECT_TRUE(r.v.empty()) << c.dx;
            EXPECT_DOUBLE_EQ(r.delta.x, c.dx) << c.dx;
        }
        EXPECT_TRUE(r.h.empty());
        EXPECT_EQ(r.delta.y, 0);
    }
    // 3 units off: the offset grows by those 3 units.
    const auto three = MarkSnap::snap(Rect(50, 0, 40, 10), Point(47, 0), {target}, 5);
    EXPECT_EQ(three.delta, Point(50, 0));
}

TEST(MarkSnap, TiesGoToTheEarlierPair) {
    // Same width as the target, 2 units to its right: min, mid and max are
    // all 2 away, so the minimum edge wins.
    const auto same = MarkSnap::snap(Rect(0, 0, 30, 10), Point(102, 40), {Rect(100, 0, 30, 10)}, 5);
    EXPECT_EQ(same.v, std::vector<double>{100});
    EXPECT_EQ(same.delta.x, 100);
    // Two targets at the same distance: the first in the list wins.
    const auto two = MarkSnap::snap(Rect(0, 0, 10, 10), Point(0, 0), {Rect(13, 50, 5, 5), Rect(-8, 90, 5, 5)}, 5);
    EXPECT_EQ(two.v, std::vector<double>{13});
    EXPECT_EQ(two.delta.x, 3);
    // A closer pair later on still wins over an earlier one.
    const auto closer = MarkSnap::snap(Rect(0, 0, 10, 10), Point(0, 0), {Rect(13, 50, 5, 5), Rect(11, 90, 5, 5)}, 5);
    EXPECT_EQ(closer.v, std::vector<double>{11});
}

TEST(MarkSnap, AxesAreIndependent) {
    const Rect target(200, 200, 50, 50);
    // x: the moved centre (25 + 198) lies 2 from the target's centre 225; y stays far.
    const auto r = MarkSnap::snap(Rect(0, 0, 50, 10), Point(198, 0), {target}, 5);
    EXPECT_EQ(r.v, std::vector<double>{200}) << "min edge: 198 vs 200, the first pair at distance 2";
    EXPECT_TRUE(r.h.empty());
    EXPECT_EQ(r.delta, Point(200, 0));
    // y: the moved top 10 + 238 = 248 is 2 below the target's top 250.
    const auto y = MarkSnap::snap(Rect(0, 0, 10, 10), Point(0, 238), {target}, 5);
    EXPECT_TRUE(y.v.empty());
    EXPECT_EQ(y.h, std::vector<double>{250});
    EXPECT_EQ(y.delta, Point(0, 240));
    // Distances come from the raw move, not from a snapped one.
    const auto both = MarkSnap::snap(Rect(0, 0, 50, 10), Point(197, 238), {target}, 5);
    EXPECT_EQ(both.delta, Point(200, 240));
}
