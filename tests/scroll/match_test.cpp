// Offset matching between a new frame and the reference.
#include "scroll/stitch_engine.h"
#include "scroll/stitch_test_util.h"

#include <gtest/gtest.h>

#include <random>

using tw::StitchEngine;
using tw::StitchFrame;
using tw::StitchGrayFrame;
using tw::StitchMatch;
using namespace tw::test;

namespace {

constexpr uint64_t kFresh = 7; // page id of content found nowhere else

// A window over a page of unique rows, with a sticky header and footer of their own content.
StitchFrame pageWindow(int w, int h, int offset, int header, int footer) {
    return cellFrame(w, h, [&](int y, int b) {
        if (y < header) return pageCell(y, b, 2);
        if (y >= h - footer) return pageCell(y, b, 3);
        return pageCell(offset + y, b);
    });
}

} // namespace

TEST(StitchMatch, IdenticalAndBlankFrames) {
    const auto a = pageWindow(64, 100, 0, 0, 0);
    EXPECT_EQ(StitchEngine::match(a, a, 0), (StitchMatch{0, 0, 0, true}));

    const auto blank = cellFrame(64, 100, [](int, int) { return 0; });
    EXPECT_EQ(StitchEngine::match(blank, a, 0), std::nullopt);
    EXPECT_EQ(StitchEngine::match(blank, blank, 0), (StitchMatch{0, 0, 0, true}));
}

TEST(StitchMatch, ScrollUnderStickyHeaderAndFooter) {
    const auto r = pageWindow(64, 200, 0, 50, 20);
    const auto n = pageWindow(64, 200, 30, 50, 20);
    EXPECT_EQ(StitchEngine::match(n, r, 0), (StitchMatch{30, 50, 20, true}));
    // And back up.
    EXPECT_EQ(StitchEngine::match(r, n, 0), (StitchMatch{-30, 50, 20, true}));
}

TEST(StitchMatch, InPlaceChanges) {
    const auto r = pageWindow(64, 100, 0, 0, 0);
    // A caret blinking in one band of ten rows: still, and certain.
    const auto caret = cellFrame(64, 100, [](int y, int b) {
        return y >= 40 && y < 50 && b == 3 ? pageCell(y, b, kFresh) : pageCell(y, b);
    });
    EXPECT_EQ(StitchEngine::match(caret, r, 0), (StitchMatch{0, 0, 0, true}));
    // 60 % of the ink stayed, the rest changed into something new: not certain.
    const auto redrawn = cellFrame(64, 100, [](int y, int b) { return y >= 60 ? pageCell(y, b, kFresh) : pageCell(y, b); });
    EXPECT_EQ(StitchEngine::match(redrawn, r, 0), (StitchMatch{0, 0, 0, false}));
}

TEST(StitchMatch, NeedsTwentyFourAgreeingCells) {
    // Three rows (24 cells) show what the reference showed 40 rows lower; the
    // rest of the frame is blank. Drop one cell and the shift is not accepted.
    const auto r = pageWindow(64, 100, 0, 0, 0);
    for (int agreeing : {24, 23}) {
        const auto n = cellFrame(64, 100, [&](int y, int b) -> uint64_t {
            if (y >= 3 || (agreeing == 23 && y == 2 && b == 5)) return 0;
            return pageCell(y + 40, b);
        });
        const auto m = StitchEngine::match(n, r, 0);
        if (agreeing == 24)
            EXPECT_EQ(m, (StitchMatch{40, 0, 0, true}));
        else
            EXPECT_TRUE(!m || m->shift != 40);
    }
}

TEST(StitchMatch, CloseRatiosPreferTheRecentShift) {
    // Two accepted candidates, 38 and 120. Bands 5..7 stay in place (static,
    // left out of the checks); when they repeat every 120 rows they give 120
    // more votes, so it is checked first. Rows 0..179 are compared for both
    // shifts, rows 180..261 only for 38:
    //   rows 0..a1      content of 38 rows lower
    //   rows a1..a1+17  content of 120 rows lower
    //   rows 180..      content of 38 rows lower (a2 rows), then z2 fresh rows
    // ratio(120) = 17 / (a1 + 17), ratio(38) = (a1 + a2) / (a1 + a2 + 17 + z2).
    struct Case {
        int a2, z2;
        bool farFirst;
        int want;
    };
    const Case cases[] = {
        {65, 0, false, 38},  // 0.80 and 0.85: the one near 40 wins...
        {65, 0, true, 38},   // ...whether it comes first or second
        {67, 13, false, 120}, // 0.70 and 0.85: the better ratio wins
        {67, 13, true, 120},
    };
    const int h = 300, a1 = 3, b = 17;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a2 " << c.a2 << " farFirst " << c.farFirst);
        auto staticCell = [&](int y, int band) { return pageCell(c.farFirst ? y % 120 : y, band, 4); };
        const auto r = cellFrame(64, h, [&](int y, int band) { return band >= 5 ? staticCell(y, band) : pageCell(y, band); });
        const auto n = cellFrame(64, h, [&](int y, int band) -> uint64_t {
            if (band >= 5) return staticCell(y, band);
            if (y < a1) return pageCell(y + 38, band);
            if (y < a1 + b) return pageCell(y + 120, band);
            if (y >= 180 && y < 180 + c.a2) return pageCell(y + 38, band);
            if (y >= 180 + c.a2 && y < 180 + c.a2 + c.z2) return pageCell(y, band, kFresh);
            return 0;
        });
        const auto m = StitchEngine::match(n, r, 40);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->shift, c.want);
    }
}

TEST(StitchMatch, BoxScrollingInsideThePage) {
    // Top and bottom thirds hold still, the middle scrolls: a box, not the page.
    const auto r = pageWindow(64, 120, 0, 0, 0);
    const auto n = cellFrame(64, 120, [](int y, int b) { return y >= 40 && y < 80 ? pageCell(y + 10, b) : pageCell(y, b); });
    EXPECT_TRUE(StitchEngine::movedInABox(n, r));
    const auto m = StitchEngine::match(n, r, 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->shift, 0);
    EXPECT_FALSE(StitchEngine::movedInABox(pageWindow(64, 120, 10, 0, 0), r));
}

TEST(StitchMatch, PinnedRunsNeedInk) {
    const auto r = pageWindow(64, 100, 0, 10, 5);
    EXPECT_EQ(StitchEngine::pinnedRuns(pageWindow(64, 100, 7, 10, 5), r), std::make_pair(10, 5));
    // Blank pinned rows and a blank row ending them count for nothing.
    auto blankEdges = [](int offset) {
        return cellFrame(64, 100, [=](int y, int b) { return y < 10 || y >= 95 ? 0 : pageCell(offset + y, b); });
    };
    EXPECT_EQ(StitchEngine::pinnedRuns(blankEdges(7), blankEdges(0)), std::make_pair(10, 5));
    // The inked row that ends a blank run is enough for it to count.
    auto blankHeader = [](int offset) {
        return cellFrame(64, 100, [=](int y, int b) { return y <= 10 ? 0 : pageCell(offset + y, b); });
    };
    EXPECT_EQ(StitchEngine::pinnedRuns(blankHeader(7), blankHeader(0)).first, 11);
    // Pinned rows covering the whole frame count as none.
    EXPECT_EQ(StitchEngine::pinnedRuns(r, r), std::make_pair(0, 0));
}

TEST(StitchMatch, GreyFallbackIgnoresTheRightmostColumn) {
    std::mt19937 rng(3);
    for (int w = 3; w <= 64; ++w) {
        const int h = 60;
        StitchGrayFrame r{w, h, std::vector<uint8_t>(size_t(w * h))};
        for (auto& v : r.pixels) v = uint8_t(rng() % 256);
        StitchGrayFrame n = r;
        // n row i shows r row i + 5; its last column is noise.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                n.pixels[size_t(y * w + x)] =
                    x == w - 1 || y + 5 >= h ? uint8_t(rng() % 256) : r.pixels[size_t((y + 5) * w + x)];
        EXPECT_EQ(StitchEngine::estimateOffset(n, r), 5) << "width " << w;
    }
}

TEST(StitchMatch, InkHeldAroundChange) {
    // Text everywhere; one corner block changes: most ink lies outside it.
    StitchGrayFrame r{64, 64, std::vector<uint8_t>(64 * 64, 255)};
    for (int y = 0; y < 64; y += 2)
        for (int x = 0; x < 64; x += 3) r.pixels[size_t(y * 64 + x)] = 20;
    StitchGrayFrame n = r;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) n.pixels[size_t(y * 64 + x)] = 128;
    const double held = StitchEngine::inkHeldAroundChange(n, r);
    EXPECT_GT(held, 0.9);
    EXPECT_LT(held, 1.0);
    EXPECT_EQ(StitchEngine::inkHeldAroundChange(r, r), 1.0);
    EXPECT_EQ(StitchEngine::inkHeldAroundChange(n, StitchGrayFrame{63, 64, std::vector<uint8_t>(63 * 64)}), 0.0);
}

TEST(StitchMatch, ShiftUnderPointer) {
    const int h = 200;
    std::vector<uint64_t> older(size_t(h) * 8), newer;
    for (size_t i = 0; i < older.size(); ++i) older[i] = mix(i + 1);
    newer = older;
    // In band 2 (x 80 of 256) rows 0..49 scrolled by 12.
    for (int y = 0; y < 50; ++y) newer[size_t(y * 8 + 2)] = older[size_t((y + 12) * 8 + 2)];
    EXPECT_EQ(StitchEngine::shiftUnderPointer(QPointF(80, 10), newer, older, 256, h), 12);
    EXPECT_EQ(StitchEngine::shiftUnderPointer(QPointF(10, 10), newer, older, 256, h), std::nullopt);
    EXPECT_EQ(StitchEngine::shiftUnderPointer(std::nullopt, newer, older, 256, h), std::nullopt);
    EXPECT_EQ(StitchEngine::shiftUnderPointer(QPointF(80, 10), newer, older, 256, h - 1), std::nullopt);

    // Pointer on row 10: rows 0..50 are looked at; three changed rows are too few.
    auto few = older;
    for (int y : {3, 4, 5}) few[size_t(y * 8 + 2)] = older[size_t((y + 12) * 8 + 2)];
    few[size_t(51 * 8 + 2)] = older[size_t(63 * 8 + 2)];
    EXPECT_EQ(StitchEngine::shiftUnderPointer(QPointF(80, 10), few, older, 256, h), std::nullopt);
    few[size_t(50 * 8 + 2)] = older[size_t(62 * 8 + 2)];
    EXPECT_EQ(StitchEngine::shiftUnderPointer(QPointF(80, 10), few, older, 256, h), 12);
}
