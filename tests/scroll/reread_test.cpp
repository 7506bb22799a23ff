// Re-reading rows still in view after a move, and what it must leave alone:
// late content is painted in, animations, hover, highlight boxes, ink fixed
// in the window, highlights the pointer made and flat shapes that float over
// the page are not.
#include "scroll/stitch_engine.h"
#include "scroll/stitch_test_util.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

using tw::StitchEngine;
using tw::StitchFrame;
using tw::StitchMatch;
using namespace tw::test;

namespace {

constexpr int kW = 64; // bands of 8 columns
constexpr int kH = 100;
constexpr int kP = 60;    // page row at the top of the previous frame
constexpr int kS = 10;    // the move
constexpr int kO = kP + kS; // canvas row of the new frame's row 0

using PageFn = std::function<uint32_t(int x, int pageRow)>;
// Something drawn over the window: frame row and whether it is the new frame.
using OverFn = std::function<std::optional<uint32_t>(int x, int y, bool newer)>;

// Text-like noise: every band of every row has ink.
uint32_t noise(int x, int row) { return opaque(uint32_t(mix(uint64_t(row) * 131 + uint64_t(x) + 7)) & 0xffffff); }

// A moment of a scroll capture: the canvas holds `before` (the page as it
// was first read) down to the previous frame's bottom, the previous frame
// shows page rows kP.., the new frame rows kP + kS.. of `now`, and the move
// has just appended the new frame's last kS rows. readAgain() comes next.
struct Scene {
    StitchEngine e;
    std::optional<StitchFrame> prev, next;

    Scene(const PageFn& before, const PageFn& now, const OverFn& over = {}, int width = kW) {
        // The canvas was read before anything floated over the window.
        auto frame = [&](const PageFn& page, int top, bool newer, bool shown = true) {
            return wordFrame(width, kH, [&, top, newer, shown](int x, int y) {
                if (over && shown)
                    if (const auto v = over(x, y, newer)) return *v;
                return page(x, top + y);
            });
        };
        e.addFrame(frame(before, 0, false, false));
        e.appendRows(frame(before, kP, false, false), kH - kP, kH);
        prev = frame(now, kP, false);
        next = frame(now, kP + kS, true);
        e.reference = *prev;
        e.appendRows(*next, kH - kS, kH);
        e.moves += 1;
    }
    void readAgain() { e.readAgain(*next, *prev, StitchMatch{kS, 0, 0, true}, kH - kS); }
    // The canvas word at a page row and column.
    uint32_t canvas(int x, int pageRow) const {
        const QImage img = e.result(true);
        uint32_t v;
        std::memcpy(&v, img.constScanLine(pageRow) + x * 4, 4);
        return v;
    }
    bool bandShows(int band, int pageRow, const PageFn& page) const {
        const tw::BandSpan span = tw::bandSpan(e.frameWidth(), band);
        for (int x = span.first; x < span.first + span.count; ++x)
            if (canvas(x, pageRow) != page(x, pageRow)) return false;
        return true;
    }
};

constexpr uint32_t kWhite = 0xffffffffu;
constexpr uint32_t kGrey = 0xffb0b0b0u;

} // namespace

// Late content in the page, in view in both frames: which rows are read again.
TEST(StitchReread, LateContentIsPaintedWhereItIsSteady) {
    struct Case {
        const char* name;
        int firstRow, lastRow;   // page rows of the late block (band 3)
        int closedAgo;           // moves since a cover closed
        std::vector<int> painted, kept;
    };
    // Frame row y of the new frame is page row kO + y; the top quarter
    // (frame rows 0..24) is skipped unless a cover closed in this or the
    // last move; rows below frame row 90 are new.
    const Case cases[] = {
        {"middle of the view", kO + 40, kO + 50, 5, {kO + 40, kO + 49}, {kO + 39, kO + 50}},
        {"top quarter skipped", kO + 10, kO + 20, 5, {}, {kO + 10, kO + 19}},
        {"top quarter read after a cover closed", kO + 10, kO + 20, 1, {kO + 10, kO + 19}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto now = [&](int x, int r) { return r >= c.firstRow && r < c.lastRow && x / 8 == 3 ? noise(x + 999, r) : noise(x, r); };
        Scene sc(noise, now);
        sc.e.lastClosedMove = sc.e.moves - c.closedAgo;
        const auto before = sc.e.canvasHashes;
        sc.readAgain();
        for (int r : c.painted) EXPECT_TRUE(sc.bandShows(3, r, now)) << r;
        for (int r : c.kept) EXPECT_TRUE(sc.bandShows(3, r, noise)) << r;
        for (int r : c.painted) EXPECT_EQ(sc.e.canvasHashes[size_t(r * 8 + 3)], sc.next->hashes[size_t((r - kO) * 8 + 3)]);
        // The first read of a painted cell keeps what the canvas held before.
        for (int r : c.painted) {
            const auto it = sc.e.firstReads.find(r * 8 + 3);
            ASSERT_NE(it, sc.e.firstReads.end());
            EXPECT_EQ(it->second.hash, before[size_t(r * 8 + 3)]);
            uint32_t first;
            std::memcpy(&first, it->second.pixels.data(), 4);
            EXPECT_EQ(first, noise(24, r));
        }
    }
}

TEST(StitchReread, WhatIsNeverPainted) {
    const int top = kO + 40, bottom = kO + 50; // band 3
    auto late = [&](int x, int r) { return r >= top && r < bottom && x / 8 == 3 ? noise(x + 999, r) : noise(x, r); };

    // A spinner in the window: its picture changes from frame to frame.
    {
        Scene sc(noise, noise, [](int x, int y, bool newer) -> std::optional<uint32_t> {
            if (x / 8 == 3 && y >= 40 && y < 50) return noise(x + (newer ? 500 : 300), y);
            return std::nullopt;
        });
        sc.readAgain();
        for (int r = top; r < bottom; ++r) EXPECT_TRUE(sc.bandShows(3, r, noise)) << "spinner " << r;
    }
    // Cells under hover or inside a highlight box.
    for (bool box : {false, true}) {
        Scene sc(noise, late);
        for (int r = top; r < bottom; ++r) (box ? sc.e.boxCells : sc.e.hoverCells).insert(r * 8 + 3);
        sc.readAgain();
        for (int r = top; r < bottom; ++r) EXPECT_TRUE(sc.bandShows(3, r, noise)) << (box ? "box " : "hover ") << r;
    }
    // A move too large to leave rows to read again changes only alignedFrom.
    {
        Scene sc(noise, late);
        const auto hashes = sc.e.canvasHashes;
        sc.e.readAgain(*sc.next, *sc.prev, StitchMatch{kS, 30, 0, true}, 20);
        EXPECT_EQ(sc.e.canvasHashes, hashes);
        EXPECT_EQ(sc.e.alignedFrom, kO + 30);
    }
}

// Vertical rules: fixed in the window (a sticky sidebar's border) they sit
// in place and are not read; ones in the page that loaded late moved
// straight with the page and are.
TEST(StitchReread, InkSittingStillIsReadOnlyWhenItMovedStraight) {
    auto rules = [](int x, int r) { return (x == 26 || x == 29) && r >= 30 && r < 150 ? 0xff202020u : kWhite; };
    auto blank = [](int, int) { return kWhite; };
    {
        Scene sc(blank, blank, [](int x, int y, bool) -> std::optional<uint32_t> {
            if ((x == 26 || x == 29) && y >= 20 && y < 85) return 0xff202020u;
            return std::nullopt;
        });
        sc.readAgain();
        for (int r = kO + 30; r < kO + 80; ++r) EXPECT_TRUE(sc.bandShows(3, r, blank)) << "window-fixed " << r;
    }
    {
        Scene sc(blank, rules);
        sc.readAgain();
        for (int r = kO + 30; r < 150; ++r) EXPECT_TRUE(sc.bandShows(3, r, rules)) << "page rule " << r;
    }
}

// Blank bands: a flat block that loaded late tells the page moved under it
// (the previous frame showed something else on the same row) and is painted;
// a blank run that merely sits in place is dropped unless the canvas row
// above it already shows the same.
TEST(StitchReread, BlankRunsArePaintedWhenTheyTell) {
    auto blank = [](int, int) { return kWhite; };
    {
        auto block = [](int x, int r) { return x / 8 == 2 && r >= kO + 40 && r < kO + 60 ? kGrey : kWhite; };
        Scene sc(blank, block);
        sc.readAgain();
        for (int r = kO + 40; r < kO + 60; ++r) EXPECT_TRUE(sc.bandShows(2, r, block)) << "telling " << r;
    }
    // Grey from above the frame down to frame row 60 in both frames: rows
    // 25..60 sit in place.
    auto tall = [](int x, int r) { return x / 8 == 2 && r >= kP - 20 && r < kO + 61 ? kGrey : kWhite; };
    {
        Scene sc(blank, tall);
        sc.readAgain();
        for (int r = kO + 25; r < kO + 61; ++r) EXPECT_TRUE(sc.bandShows(2, r, blank)) << "in place " << r;
    }
    {
        Scene sc(blank, tall);
        sc.e.canvasHashes[size_t((kO + 24) * 8 + 2)] = sc.next->hashes[size_t(25 * 8 + 2)];
        sc.readAgain();
        for (int r = kO + 25; r < kO + 61; ++r) EXPECT_TRUE(sc.bandShows(2, r, tall)) << "joins above " << r;
    }
}

// A flat badge floating over the page at a fixed place in the window: 8 by
// 4 pixels or more, clear of the frame's edges, it is held in the window; 7
// wide it is not. The band's page beside it moves, so the run is re-read.
TEST(StitchHeldShapes, FlatBadgeFixedInTheWindow) {
    struct Case {
        int left, width, top, height;
        bool held;
    };
    const Case cases[] = {
        {25, 8, 40, 14, true},
        {25, 7, 40, 14, false},
        {25, 8, 40, 3 + kS, true}, // 13 rows tall, 3 of them read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const uint32_t badge = 0xff10c040u;
        auto over = [&](int x, int y, bool) -> std::optional<uint32_t> {
            if (x >= c.left && x < c.left + c.width && y >= c.top && y < c.top + c.height) return badge;
            return std::nullopt;
        };
        Scene sc(noise, noise, over);
        sc.readAgain();
        const int r = kO + c.top;
        EXPECT_EQ(sc.canvas(c.left, r) == badge, !c.held);
        if (c.held) {
            EXPECT_TRUE(sc.bandShows(3, r, noise));
            EXPECT_EQ(sc.e.shownOverCanvas.count(r * 8 + 3), 1u);
        } else {
            EXPECT_EQ(sc.e.shownOverCanvas.count(r * 8 + 3), 0u);
        }
    }
    // Touching an edge of the frame, a shape never counts as held (frames
    // 160 wide: the badge shares its band with page content).
    for (int left : {0, 152}) {
        Scene sc(noise, noise, [&](int x, int y, bool) -> std::optional<uint32_t> {
            if (x >= left && x < left + 8 && y >= 40 && y < 54) return 0xff10c040u;
            return std::nullopt;
        }, 160);
        sc.readAgain();
        EXPECT_EQ(sc.canvas(left, kO + 40), 0xff10c040u) << left;
    }
}

// A run where exactly half the changed pixels are held is painted; one held
// pixel more than moved ones and it is not. Frames 160 wide: bands of 20
// columns; band 2 is columns 40..59.
TEST(StitchHeldShapes, ExactlyHalfHeldIsPainted) {
    const uint32_t badge = 0xff10c040u;
    const int top = 40, tall = 24; // badge rows 40..63; rows 40..53 are read
    for (int moved : {8, 7}) {
        SCOPED_TRACE(moved);
        // Badge fixed in the window over columns 42..49 (8 held pixels a
        // row); page content that loaded late over 50..50 + moved (pixels
        // that moved with the page).
        auto late = [&](int x, int r) {
            return r >= kO + top && r < kO + top + tall && x >= 50 && x < 50 + moved ? noise(x + 999, r) : noise(x, r);
        };
        auto over = [&](int x, int y, bool) -> std::optional<uint32_t> {
            if (x >= 42 && x < 50 && y >= top && y < top + tall) return badge;
            return std::nullopt;
        };
        Scene sc(noise, late, over, 160);
        sc.readAgain();
        const bool painted = moved == 8;
        EXPECT_EQ(sc.canvas(42, kO + top) == badge, painted);
        EXPECT_EQ(sc.canvas(50, kO + top) == late(50, kO + top), painted);
    }
}

namespace {

constexpr uint32_t kTint = 0xffdde8ffu;

// Text-like ink on white.
uint32_t text(int x, int row) { return mix(uint64_t(row) * 977 + uint64_t(x)) % 4 == 0 ? 0xff202020u : kWhite; }

} // namespace

// A link that lights up under the resting pointer and stays lit while the
// page moves a little: the page under it is what the canvas keeps.
TEST(StitchHeldHighlights, PointerHighlightIsHeldNewTextIsNot) {
    const int top = kO + 40, bottom = kO + 55; // band 3
    auto lit = [&](int x, int r) {
        const uint32_t v = text(x, r);
        return r >= top && r < bottom && x / 8 == 3 && v == kWhite ? kTint : v;
    };
    {
        Scene sc(text, lit);
        sc.e.pointerReads = {{kO + 45, 3}};
        sc.readAgain();
        for (int r = top; r < bottom; ++r) EXPECT_TRUE(sc.bandShows(3, r, text)) << r;
        EXPECT_EQ(sc.e.heldRows, (std::vector<StitchEngine::RowRange>{{top, bottom}}));
    }
    // The same rows of a band that was blank get text: new ink, painted
    // although the pointer rests on it.
    auto blankBand = [&](int x, int r) { return x / 8 == 3 && r >= top && r < bottom ? kWhite : text(x, r); };
    {
        Scene sc(blankBand, text);
        sc.e.pointerReads = {{kO + 45, 3}};
        sc.readAgain();
        for (int r = top; r < bottom; ++r) EXPECT_TRUE(sc.bandShows(3, r, text)) << r;
        EXPECT_TRUE(sc.e.heldRows.empty());
    }
    // Without the pointer on it, the lit link reads as a page change.
    {
        Scene sc(text, lit);
        sc.readAgain();
        for (int r = top; r < bottom; ++r) EXPECT_TRUE(sc.bandShows(3, r, lit)) << r;
    }
}

// Runs join held ranges they share a row with, one pass after another.
TEST(StitchHeldHighlights, RunsJoinHeldRanges) {
    using Run = StitchEngine::ReadRun;
    using Range = StitchEngine::RowRange;
    struct Case {
        const char* name;
        std::vector<Range> held;
        std::vector<Run> runs;
        std::vector<int> expect;
    };
    const Case cases[] = {
        {"shares a row", {{kO + 49, kO + 60}}, {{3, 40, 50, true}}, {0}},
        {"only touches", {{kO + 50, kO + 60}}, {{3, 40, 50, true}}, {}},
        {"a chain over two passes", {{kO + 10, kO + 41}}, {{4, 48, 60, true}, {3, 40, 50, true}}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene sc(noise, noise);
        sc.e.heldRows = c.held;
        sc.e.heldRows.push_back({10, 20}); // wholly above the frame: pruned
        const auto held = sc.e.holdHighlights(c.runs, *sc.next, kO, kH - kS);
        EXPECT_EQ(held, std::unordered_set<int>(c.expect.begin(), c.expect.end()));
        EXPECT_EQ(std::count(sc.e.heldRows.begin(), sc.e.heldRows.end(), Range{10, 20}), 0);
        // A range already inside a held one is not added twice.
        const size_t n = sc.e.heldRows.size();
        sc.e.holdHighlights(c.runs, *sc.next, kO, kH - kS);
        EXPECT_EQ(sc.e.heldRows.size(), n);
    }
    // With neither pointer places nor held ranges nothing is held or pruned.
    Scene sc(noise, noise);
    EXPECT_TRUE(sc.e.holdHighlights({{3, 40, 50, true}}, *sc.next, kO, kH - kS).empty());
}
