// Repair stages: re-anchoring, pointer records, hover, boxes, covers and the
// right-edge strip.
#include "scroll/stitch_engine.h"
#include "scroll/stitch_test_util.h"

#include <gtest/gtest.h>

using tw::StitchEngine;
using tw::StitchFrame;
using tw::StitchMatch;
using namespace tw::test;

namespace {

constexpr uint64_t kOther = 9;

// An engine whose canvas holds page rows 0..199 and whose reference shows rows 100..199.
StitchEngine twoScreens(int w = 64) {
    StitchEngine e;
    e.addFrame(cellFrame(w, 100, [](int y, int b) { return pageCell(y, b); }));
    const auto second = cellFrame(w, 100, [](int y, int b) { return pageCell(100 + y, b); });
    e.appendRows(second, 0, 100);
    e.reference = second;
    return e;
}

StitchFrame pageRows(int offset, const std::function<uint64_t(int, int)>& over = {}) {
    return cellFrame(64, 100, [&](int y, int b) {
        if (over)
            if (const uint64_t v = over(y, b)) return v;
        return pageCell(offset + y, b);
    });
}

} // namespace

TEST(StitchReanchor, FindsChangedCellsFurtherDownTheCanvas) {
    StitchEngine e = twoScreens();
    const StitchFrame& r = *e.reference;
    // Rows 20..39 show what lies 40 rows further down the canvas.
    const auto n = pageRows(100, [](int y, int b) { return y >= 20 && y < 40 ? pageCell(140 + y, b) : 0; });
    EXPECT_EQ(e.reanchorShift(n, r, std::nullopt), 40);

    // Backward never re-anchors.
    const auto up = pageRows(100, [](int y, int b) { return y >= 20 && y < 40 ? pageCell(60 + y, b) : 0; });
    EXPECT_EQ(e.reanchorShift(up, r, std::nullopt), std::nullopt);

    // Content that agrees only inside a highlight box does not count.
    for (int c = 160 * 8; c < 180 * 8; ++c) e.boxCells.insert(c);
    EXPECT_EQ(e.reanchorShift(n, r, std::nullopt), std::nullopt);
    e.boxCells.clear();

    // 23 agreeing cells are too few; 24 over only 7 rows too.
    const auto few = pageRows(100, [](int y, int b) {
        return y >= 20 && y < 23 && !(y == 22 && b == 7) ? pageCell(140 + y, b) : 0;
    });
    EXPECT_EQ(e.reanchorShift(few, r, std::nullopt), std::nullopt);
    const auto narrow = pageRows(100, [](int y, int b) {
        return y >= 20 && y < 27 && b < 4 ? pageCell(140 + y, b) : 0;
    });
    EXPECT_EQ(e.reanchorShift(narrow, r, std::nullopt), std::nullopt);

    // Shown-over content counts as what the canvas shows.
    const auto shown = pageRows(100, [](int y, int b) { return y >= 20 && y < 40 ? pageCell(y, b, kOther) : 0; });
    for (int y = 20; y < 40; ++y)
        for (int b = 0; b < 8; ++b) e.shownOverCanvas[(140 + y) * 8 + b] = shown.hashes[size_t(y * 8 + b)];
    EXPECT_EQ(e.reanchorShift(shown, r, std::nullopt), 40);
}

TEST(StitchReanchor, ContentScrollingUnderThePointerIsLeftOut) {
    StitchEngine e = twoScreens();
    const StitchFrame& r = *e.reference;
    // Rows 20..39 moved 40 in bands 0, 1, 4..7; bands 2 and 3 of rows 0..79
    // scrolled 12 by themselves (a box under the pointer).
    const auto n = pageRows(100, [](int y, int b) -> uint64_t {
        if ((b == 2 || b == 3) && y < 80) return pageCell(112 + y, b);
        if (y >= 20 && y < 40) return pageCell(140 + y, b);
        return 0;
    });
    EXPECT_EQ(e.reanchorShift(n, r, std::nullopt), std::nullopt);
    EXPECT_EQ(e.reanchorShift(n, r, QPointF(2.5 * 8, 30)), 40);
}

TEST(StitchPointer, RecordsTheLastFourPositionsOverTheBody) {
    StitchEngine e = twoScreens();
    const StitchFrame& n = *e.reference;
    const StitchMatch foot20{0, 0, 20, true};
    e.notePointer(QPointF(10, 85), n, foot20); // over the footer
    e.notePointer(std::nullopt, n, foot20);
    e.notePointer(QPointF(-1, 5), n, foot20);
    EXPECT_TRUE(e.pointerReads.empty());
    for (int i = 0; i < 5; ++i) e.notePointer(QPointF(8 * i + 1, 10 + i), n, foot20);
    // base = 200 - 80 = 120
    EXPECT_EQ(e.pointerReads,
              (std::vector<StitchEngine::PointerRead>{{131, 1}, {132, 2}, {133, 3}, {134, 4}}));
}

TEST(StitchHover, CompactBlockNearThePointer) {
    struct Case {
        int top;        // first changed row
        std::vector<int> rows;
        int bands;      // changed bands 2 .. 2 + bands - 1
        bool hover;
    };
    const Case cases[] = {
        {50, {50, 51}, 3, true},   // 3 x 2 next to the pointer
        {62, {62, 63}, 3, false},  // the same block 10 % of the height away
        {0, {20, 80}, 4, false},   // eight cells over two far-apart rows
    };
    for (const Case& c : cases) {
        StitchEngine e = twoScreens();
        e.restHashes = e.reference->hashes;
        const auto n = pageRows(100, [&](int y, int b) {
            const bool in = std::find(c.rows.begin(), c.rows.end(), y) != c.rows.end() && b >= 2 && b < 2 + c.bands;
            return in ? pageCell(y, b, kOther) : 0;
        });
        e.holdHover(n, QPointF(3 * 8 + 1, 50));
        EXPECT_EQ(e.hoverCells.size(), c.hover ? c.rows.size() * size_t(c.bands) : 0u) << c.top;
    }
}

TEST(StitchHover, ReleasedWhenHalfShowsTheCanvasAgain) {
    for (int settledCells : {2, 1}) {
        StitchEngine e = twoScreens();
        // Hover cells: rows 150, 151 (frame rows 50, 51), bands 2 and 3.
        e.hoverCells = {150 * 8 + 2, 150 * 8 + 3, 151 * 8 + 2, 151 * 8 + 3};
        const auto n = pageRows(100, [&](int y, int b) -> uint64_t {
            const int index = (y - 50) * 2 + (b - 2); // which of the four cells
            if ((y == 50 || y == 51) && (b == 2 || b == 3)) return index < settledCells ? 0 : pageCell(y, b, kOther);
            return 0;
        });
        e.releaseHover(n, {0, 0, 0, true});
        EXPECT_EQ(e.hoverCells.empty(), settledCells == 2);
    }
}

TEST(StitchBox, CellsAboveTheViewAreDropped) {
    StitchEngine e = twoScreens();
    e.boxCells = {99 * 8 + 1, 100 * 8 + 1};
    const auto n = pageRows(100, [](int y, int b) { return y == 30 && b == 4 ? pageCell(y, b, kOther) : 0; });
    e.holdBox(n, e.reference->hashes);
    EXPECT_EQ(e.boxCells, (std::unordered_set<int>{100 * 8 + 1, 130 * 8 + 4}));
    e.holdBox(n, {}); // another frame size: nothing
    EXPECT_EQ(e.boxCells.size(), 2u);
}

TEST(StitchCover, ClosedCoverIsWrittenBack) {
    for (int back : {8, 7}) {
        SCOPED_TRACE(back);
        StitchEngine e = twoScreens();
        const auto original = e.readBand(1, 150, e.chunkStarts());
        const uint64_t originalHash = e.canvasHashes[150 * 8 + 1];
        // Move 5 repainted band 1 of rows 140..159 with a cover.
        e.moves = 5;
        e.keepFirstReads({140, 160}, 1, true);
        const auto cover = pageRows(100, [](int y, int b) { return pageCell(y, b, kOther); });
        e.paintCanvas({140, 160}, 1, cover, 40);
        for (int row = 140; row < 160; ++row) e.canvasHashes[size_t(row * 8 + 1)] = cover.hashes[size_t((row - 100) * 8 + 1)];
        e.moves = 7;
        // The cover closes over `back` of the 20 cells.
        const auto n = pageRows(100, [&](int y, int b) {
            return b == 1 && y >= 40 + back && y < 60 ? pageCell(y, b, kOther) : 0;
        });
        e.restoreClosedCovers(n, {0, 0, 0, true});
        if (back == 8) {
            EXPECT_EQ(e.lastClosedMove, 7);
            EXPECT_EQ(e.canvasHashes[150 * 8 + 1], originalHash);
            EXPECT_EQ(e.readBand(1, 150, e.chunkStarts()), original);
            EXPECT_TRUE(e.firstReads.empty());
        } else {
            EXPECT_EQ(e.lastClosedMove, -2);
            EXPECT_NE(e.canvasHashes[150 * 8 + 1], originalHash);
            EXPECT_EQ(e.firstReads.size(), 20u);
        }
    }
}

namespace {

// Frames whose row y shows page row offset + y, every pixel unique.
StitchFrame edgePage(int w, int h, int offset, const std::function<uint32_t(int, int, uint32_t)>& touch = {}) {
    return wordFrame(w, h, [&](int x, int y) {
        const uint32_t v = opaque(uint32_t(mix(uint64_t((offset + y) * 10000 + x))) & 0xffffff);
        return touch ? touch(x, y, v) : v;
    });
}

} // namespace

TEST(StitchEdge, ExaminesWideFramesOnly) {
    for (int w : {166, 167}) {
        StitchEngine e;
        const auto prev = edgePage(w, 50, 0);
        const auto n = edgePage(w, 50, 10, [&](int x, int y, uint32_t v) { return x == w - 1 && y == 5 ? 0u : v; });
        e.readEdge(n, prev, {10, 0, 0, true});
        EXPECT_EQ(e.edgeMoves, w == 167 ? 1 : 0);
        EXPECT_EQ(e.edgeMisses[63], w == 167 ? 1 : 0);
    }
}

TEST(StitchEdge, GuardAndPinnedRowsTellNothing) {
    const int w = 200;
    StitchEngine e;
    const auto prev = edgePage(w, 50, 0);
    const auto n = edgePage(w, 50, 10, [&](int x, int y, uint32_t v) {
        if (y == 6 && (x == w - 2 || x == w - 84)) return 0u; // guard moved too: skipped
        if (y < 4 && x == w - 3) return 0u;                   // inside the sticky header
        if (y >= 36 && x == w - 4) return 0u;                 // inside the footer
        if ((y == 20 || y == 21) && x == w - 5) return 0u;    // counted once per move
        return v;
    });
    e.readEdge(n, prev, {10, 4, 4, true});
    EXPECT_EQ(e.edgeMoves, 1);
    EXPECT_EQ(e.edgeMisses[62], 0);
    EXPECT_EQ(e.edgeMisses[61], 0);
    EXPECT_EQ(e.edgeMisses[60], 0);
    EXPECT_EQ(e.edgeMisses[59], 1);
}

TEST(StitchEdge, StripStart) {
    const int w = 200;
    const auto frame = edgePage(w, 40, 0); // no plain column anywhere
    struct Case {
        int moves, column, misses;
        std::optional<int> start;
    };
    for (const Case& c : {Case{2, 20, 2, std::nullopt}, Case{3, 20, 2, w - 44}, Case{3, 20, 1, std::nullopt},
                          Case{3, 7, 3, std::nullopt}, Case{3, 8, 3, w - 56}}) {
        StitchEngine e;
        e.edgeMoves = c.moves;
        e.edgeMisses[size_t(c.column)] = c.misses;
        EXPECT_EQ(e.edgeStart(frame), c.start) << c.moves << " " << c.column;
    }

    // Widening over plain columns to the last colour boundary: C | A A B | not plain.
    const int c = w - 30;
    for (bool thirdIsB : {true, false}) {
        const auto f = edgePage(w, 40, 0, [&](int x, int, uint32_t v) {
            if (x == c) return opaque(0xcccccc);
            if (x == c - 1 || x == c - 2) return opaque(0xaaaaaa);
            if (x == c - 3) return opaque(thirdIsB ? 0xbbbbbb : 0xaaaaaa);
            return v;
        });
        StitchEngine e;
        e.edgeMoves = 3;
        e.edgeMisses[34] = 3;
        EXPECT_EQ(e.edgeStart(f), thirdIsB ? c - 2 : c);
    }
}
