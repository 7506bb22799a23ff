// The marker's snapping: which strokes snap, which words and lines a stroke
// covers, the padding of a span, columns, lines without words, and fitting
// word boxes onto the ink.
#include "core/marker_text_snap.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using Line = MarkerTextSnap::Line;

// A line 20 high at `y` with five words 40 wide, 10 apart, from x = 10.
Line fiveWords(double y, double x0 = 10) {
    Line l;
    for (int i = 0; i < 5; ++i) l.words.push_back(Rect(x0 + 50 * i, y, 40, 20));
    l.rect = Rect(x0, y, 240, 20);
    return l;
}

Rect padded(double x0, double x1, const Line& l) {
    const double H = l.rect.height();
    return Rect(x0 - 0.08 * H, l.rect.minY() - 0.1 * H, (x1 - x0) + 0.16 * H, 1.2 * H);
}

TEST(MarkerTextSnap, OnlyLongEnoughStraightEnoughStrokesOnALineSnap) {
    const std::vector<Line> lines = {fiveWords(100)};
    const double mid = 110;  // the line's centre
    // 3 pixels do not snap, 4 across a word's centre do.
    EXPECT_FALSE(MarkerTextSnap::spans({{28, mid}, {31, mid}}, lines));
    const auto four = MarkerTextSnap::spans({{28, mid}, {32, mid}}, lines);
    ASSERT_TRUE(four);
    EXPECT_EQ(*four, std::vector<Rect>{padded(10, 50, lines[0])});
    // A zigzag of path 1.7 chords does not; an almost straight stroke does.
    EXPECT_FALSE(MarkerTextSnap::spans({{20, mid}, {70, mid + 68.7}, {120, mid}}, lines)) << "zigzag";
    EXPECT_TRUE(MarkerTextSnap::spans({{20, mid}, {70, mid + 16}, {120, mid}}, lines));
    // Starting more than half a line height off every line.
    EXPECT_FALSE(MarkerTextSnap::spans({{30, 100 - 11}, {200, 100 - 11}}, lines));
    EXPECT_FALSE(MarkerTextSnap::spans({{30, mid}, {200, mid}}, {}));
}

TEST(MarkerTextSnap, AStrokeWithinALineCoversTheWordsItReaches) {
    const Line l = fiveWords(100);
    // From the middle of the third word to the middle of the fifth.
    const auto s = MarkerTextSnap::spans({{130, 110}, {230, 110}}, {l});
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, std::vector<Rect>{padded(110, 250, l)});
    // A quarter of the fourth word at the end, its centre outside: left out.
    const auto q = MarkerTextSnap::span(l, 115, 170);
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, padded(110, 150, l));
    // A third is enough.
    EXPECT_EQ(*MarkerTextSnap::span(l, 115, 175), padded(110, 200, l));
}

TEST(MarkerTextSnap, AStrokeOverThreeLinesSelectsLikeText) {
    const Line l1 = fiveWords(200), l2 = fiveWords(160), l3 = fiveWords(120);
    const Line other = fiveWords(160, 400);  // another column
    const std::vector<Line> lines = {l1, other, l2, l3};
    const std::vector<Rect> want = {padded(110, 250, l1), padded(10, 250, l2), padded(10, 100, l3)};
    // From the third word of line 1 to the second of line 3, either way.
    const auto down = MarkerTextSnap::spans({{130, 210}, {90, 130}}, lines);
    ASSERT_TRUE(down);
    EXPECT_EQ(*down, want);
    const auto up = MarkerTextSnap::spans({{90, 130}, {130, 210}}, lines);
    ASSERT_TRUE(up);
    EXPECT_EQ(*up, want);
}

TEST(MarkerTextSnap, ALineWithoutWordsIsClippedToTheStroke) {
    const Line bare{Rect(10, 100, 240, 20), {}};
    const auto s = MarkerTextSnap::spans({{50, 110}, {120, 110}}, {bare});
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, std::vector<Rect>{padded(50, 120, bare)});
    EXPECT_FALSE(MarkerTextSnap::span(bare, 260, 300));
}

TEST(MarkerTextSnap, WordsAreFittedOntoTheWidestGapsOfInk) {
    using R = MarkerTextSnap::Range<double>;
    const std::vector<R> ink = {{10, 20}, {22, 30}, {40, 50}, {60, 70}};
    const std::vector<Rect> words = {Rect(8, 0, 24, 10), Rect(41, 0, 8, 10), Rect(58, 0, 14, 10)};
    const std::vector<Rect> got = MarkerTextSnap::fitted(words, ink, 5);
    EXPECT_EQ(got, (std::vector<Rect>{Rect(10, 0, 20, 10), Rect(40, 0, 10, 10), Rect(60, 0, 10, 10)}));
    // Out of reach: unchanged.
    EXPECT_EQ(MarkerTextSnap::fitted(words, ink, 1)[0], words[0]);
    // Fewer ink ranges than words: unchanged.
    EXPECT_EQ(MarkerTextSnap::fitted(words, {{10, 20}, {40, 50}}, 5), words);
}

TEST(MarkerTextSnap, InkRunsOfAColumnMask) {
    using R = MarkerTextSnap::Range<int>;
    EXPECT_TRUE(MarkerTextSnap::inkRuns({}).empty());
    EXPECT_EQ(MarkerTextSnap::inkRuns({true, true, false, true, false, false, true}),
              (std::vector<R>{{0, 1}, {3, 3}, {6, 6}}));
}

} // namespace
} // namespace tw
