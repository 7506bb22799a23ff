// Selection helpers that read the picture: dominant colours, flood bounds,
// fitting to content and the average colour.
#include "editor/model/content_selection.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace tw;
namespace CS = ContentSelection;

namespace {

// A grid whose pixel at (x, y), y counted up from the bottom, is colour(x, y).
PixelGrid grid(int w, int h, const std::function<RGB8(int, int)>& colour) {
    PixelGrid g;
    g.width = w;
    g.height = h;
    g.bytes.resize(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const RGB8 c = colour(x, y);
            uint8_t* p = &g.bytes[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
    return g;
}

// Rows of a small fixture, top row first: '.' white, '#' black, 'r' red, 'g' near-white.
PixelGrid sketch(const std::vector<const char*>& rows) {
    const int h = int(rows.size()), w = int(std::strlen(rows[0]));
    return grid(w, h, [&](int x, int y) {
        switch (rows[size_t(h - 1 - y)][x]) {
        case '#': return RGB8{0, 0, 0};
        case 'r': return RGB8{220, 20, 20};
        case 'g': return RGB8{250, 250, 245};
        default: return RGB8{255, 255, 255};
        }
    });
}

const RGB8 white{255, 255, 255}, black{0, 0, 0};

} // namespace

TEST(DominantPair, InkOnGround) {
    const PixelGrid text = sketch({"..........", ".##..#.#..", ".#.#.##...", ".##..#.#..", ".........."});
    EXPECT_EQ(CS::dominantPair(Rect(0, 0, 10, 5), text), (CS::Pair{white, black}));
    EXPECT_EQ(CS::dominantPair(Rect(-3.5, -1, 40, 40), text), (CS::Pair{white, black})) << "cut to the grid";
    const PixelGrid plain = sketch({"..g.", "g...", "...."});
    EXPECT_FALSE(CS::dominantPair(Rect(0, 0, 4, 3), plain)) << "every colour within 60 of the ground";
    EXPECT_FALSE(CS::dominantPair(Rect(0, 0, 4, 3), sketch({"....", "...."})));
    EXPECT_FALSE(CS::dominantPair(Rect(50, 50, 4, 3), text));
    EXPECT_FALSE(CS::dominantPair(Rect(2, 2, 0, 1), text));
}

TEST(DominantPair, EqualCountsGoByColourValue) {
    // Four colours, two pixels each: the ground is the lowest value, then the
    // first far enough from it.
    const PixelGrid g = grid(8, 1, [](int x, int) {
        const RGB8 c[4] = {{200, 200, 200}, {10, 10, 10}, {20, 10, 10}, {0, 0, 250}};
        return c[x / 2];
    });
    EXPECT_EQ(CS::dominantPair(Rect(0, 0, 8, 1), g), (CS::Pair{RGB8{0, 0, 250}, RGB8{10, 10, 10}}));
}

TEST(DominantPair, SamplesLargeAreasOnAGrid) {
    // A single black column at x = 1: a width of 400 samples every second
    // column and never sees it; a width under 200 reads every column.
    const PixelGrid g = grid(400, 10, [](int x, int) { return x == 1 ? black : white; });
    EXPECT_FALSE(CS::dominantPair(Rect(0, 0, 400, 10), g));
    EXPECT_EQ(CS::dominantPair(Rect(0, 0, 199, 10), g), (CS::Pair{white, black}));
}

TEST(FloodBounds, FillsTheInsideOfAFrame) {
    const PixelGrid frame = sketch({"........", ".######.", ".#....#.", ".#....#.", ".#....#.", ".######.", "........"});
    // (3, 3) is inside the frame: grid row 3 from the top.
    EXPECT_EQ(CS::floodBounds(frame, 3, 3, 8, 4000000), Rect(2, 2, 4, 3));
    EXPECT_EQ(CS::floodBounds(frame, 0, 0, 8, 4000000), Rect(0, 0, 8, 7)) << "the ground around it";
    EXPECT_EQ(CS::floodBounds(frame, 1, 1, 8, 4000000), Rect(1, 1, 6, 5)) << "the frame itself";
    EXPECT_FALSE(CS::floodBounds(frame, 8, 0, 8, 10));
    EXPECT_FALSE(CS::floodBounds(frame, 0, 7, 8, 10));
    EXPECT_FALSE(CS::floodBounds(frame, -1, 3, 8, 10));
    EXPECT_EQ(CS::floodBounds(frame, 3, 3, 8, 0), Rect(3, 3, 1, 1));
    EXPECT_EQ(CS::floodBounds(frame, 3, 3, 8, -5), Rect(3, 3, 1, 1));
}

TEST(FloodBounds, ComparesWithTheSeedWithinTheTolerance) {
    // A ramp that grows by 3 per column: every neighbour is close to the
    // next, but only columns within the tolerance of the seed join.
    const PixelGrid ramp = grid(20, 3, [](int x, int) { return RGB8{uint8_t(100 + 3 * x), 50, 50}; });
    EXPECT_EQ(CS::floodBounds(ramp, 10, 1, 0, 1000), Rect(10, 0, 1, 3));
    EXPECT_EQ(CS::floodBounds(ramp, 10, 1, 6, 1000), Rect(8, 0, 5, 3));
    EXPECT_EQ(CS::floodBounds(ramp, 10, 1, 255, 1000), Rect(0, 0, 20, 3));
}

TEST(FloodBounds, TheLimitStopsDepthFirst) {
    const PixelGrid plain = grid(10, 10, [](int, int) { return white; });
    // Depth first from the top-left pixel: the row below is pushed last, so
    // the fill runs down the first column, then right along the bottom row.
    EXPECT_EQ(CS::floodBounds(plain, 0, 9, 0, 10), Rect(0, 0, 1, 10));
    EXPECT_EQ(CS::floodBounds(plain, 0, 9, 0, 12), Rect(0, 0, 3, 10));
    EXPECT_EQ(CS::floodBounds(plain, 0, 9, 0, 100), Rect(0, 0, 10, 10));
}

TEST(Fitted, TrimsGroundToTheContent) {
    const PixelGrid mark = sketch({"..........", "..........", "....##....", "....#.....", "..........", ".........."});
    EXPECT_EQ(CS::fitted(Rect(0, 0, 10, 6), mark, 10), Rect(4, 2, 2, 2));
    const PixelGrid plain = sketch({"....", "....", "...."});
    EXPECT_EQ(CS::fitted(Rect(0, 0, 4, 3), plain, 10), Rect(0, 0, 4, 3)) << "nothing but ground";
    EXPECT_EQ(CS::fitted(Rect(0.5, 0, 3.2, 3), plain, 10), Rect(0.5, 0, 3.2, 3)) << "the input itself, unrounded";
    EXPECT_EQ(CS::fitted(Rect(4, 0, 1, 6), mark, 10), Rect(4, 0, 1, 6)) << "one pixel wide";
    EXPECT_EQ(CS::fitted(Rect(30, 30, 5, 5), mark, 10), Rect(30, 30, 5, 5));
    // The ground is the top-left pixel even when it is content.
    const PixelGrid corner = sketch({"##....", "##....", "......", "......"});
    EXPECT_EQ(CS::fitted(Rect(0, 0, 6, 4), corner, 10), Rect(0, 0, 6, 4));
    const PixelGrid nearWhite = sketch({"gggg", "g#gg", "gggg"});
    EXPECT_EQ(CS::fitted(Rect(0, 0, 4, 3), nearWhite, 10), Rect(1, 1, 1, 1));
}

TEST(Average, IsTheMeanRoundedDown) {
    const PixelGrid half = sketch({"##..", "##.."});
    EXPECT_EQ(CS::average(Rect(0, 0, 4, 2), half), (RGB8{127, 127, 127}));
    EXPECT_EQ(CS::average(Rect(0.2, 0, 1.5, 1), half), (RGB8{0, 0, 0})) << "widened to whole pixels";
    EXPECT_EQ(CS::average(Rect(1, 0, 2, 1), half), (RGB8{127, 127, 127}));
    EXPECT_FALSE(CS::average(Rect(10, 10, 2, 2), half));
    EXPECT_FALSE(CS::average(Rect(1, 1, 0, 0), half));
}
