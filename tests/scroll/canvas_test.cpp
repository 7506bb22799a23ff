// Canvas rows: appending, trimming, reading and painting bands, first reads.
#include "scroll/stitch_engine.h"
#include "scroll/stitch_test_util.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>

using tw::StitchEngine;
using tw::StitchFrame;
using namespace tw::test;

namespace {

// A frame whose pixel at (x, y) encodes page row offset + y and column x.
StitchFrame numbered(int w, int h, int offset) {
    // Rows are 4096 apart so the column can't spill into the row part, which holds while x stays
    // below 4096 (the widest frame here is 1001). With offset 47, y 93 and x 5 the value is 140 *
    // 4096 + 5 = 573445.
    return wordFrame(w, h, [=](int x, int y) { return opaque(uint32_t((offset + y) * 4096 + x)); });
}
// Finds the chunk holding the row, makes the row local to it and copies four bytes out. At width
// 64, row 120 and x 5 lie in the chunk starting at 100, at byte (20 * 64 + 5) * 4 = 5140. Nothing
// is range checked, so row must be below bodyRows and x below the frame width.
uint32_t canvasWord(const StitchEngine& e, int row, int x) {
    const int w = e.frameWidth();
    const auto starts = e.chunkStarts();
    const int k = StitchEngine::chunk(row, starts);
    uint32_t v;
    std::memcpy(&v, e.chunks[size_t(k)].data() + (size_t(row - starts[size_t(k)]) * size_t(w) + size_t(x)) * 4, 4);
    return v;
}

// Canvas of chunks of 100, 40 and 7 rows showing page rows 0..146.
StitchEngine threeChunks(int w = 64) {
    StitchEngine e;
    e.addFrame(numbered(w, 100, 0));
    // Ranges count frame rows and exclude their end: rows 60..99 at offset 40 are page rows
    // 100..139, and below, rows 93..99 at offset 47 are 140..146. Canvas row and page row
    // therefore agree, which the expected values in later tests rely on.
    e.appendRows(numbered(w, 100, 40), 60, 100);
    e.appendRows(numbered(w, 100, 47), 93, 100);
    return e;
}

} // namespace

TEST(StitchCanvas, ChunkLookup) {
    EXPECT_EQ(StitchEngine::chunk(500, {}), 0);
    EXPECT_EQ(StitchEngine::chunk(500, {0}), 0);
    const std::vector<int> starts{0, 100, 250};
    struct Case {
        int row, chunk;
    };
    // Both sides of each start are tried. Starts carry no lengths, so a row far past the end still
    // maps to the last chunk.
    for (const Case c : {Case{0, 0}, Case{99, 0}, Case{100, 1}, Case{249, 1}, Case{250, 2}, Case{9999, 2}})
        EXPECT_EQ(StitchEngine::chunk(c.row, starts), c.chunk) << c.row;
}

TEST(StitchCanvas, AppendKeepsRowsHashesAndInk) {
    StitchEngine e = threeChunks();
    EXPECT_EQ(e.chunkStarts(), (std::vector<int>{0, 100, 140}));
    EXPECT_EQ(e.bodyRows, 147);
    EXPECT_EQ(e.canvasHashes.size(), 147u * 8);
    EXPECT_EQ(e.canvasInked.size(), 147u * 8);
    for (int row : {0, 99, 100, 139, 140, 146}) EXPECT_EQ(canvasWord(e, row, 5), opaque(uint32_t(row * 4096 + 5)));
    // Hashes lie eight to a row, one per band. Canvas row 140 came from row 93 of the third frame.
    EXPECT_EQ(e.canvasHashes[140 * 8 + 3], numbered(64, 100, 47).hashes[93 * 8 + 3]);

    // An empty range must not leave a chunk without rows behind.
    e.appendRows(numbered(64, 100, 0), 30, 30);
    EXPECT_EQ(e.chunks.size(), 3u);
    EXPECT_EQ(e.bodyRows, 147);
    e.appendRows(numbered(64, 100, 147), 0, 100);
    EXPECT_EQ(e.chunks.size(), 4u);
    EXPECT_EQ(e.bodyRows, 247);
}

TEST(StitchCanvas, TrimDropsAndShortensTailChunks) {
    struct Case {
        int rows;
        std::vector<int> starts;
    };
    // Exactly the last chunk, fewer rows, more rows, and more than the body
    // holds (footer growth after backward trims): never below empty.
    for (const Case& c : {Case{7, {0, 100}}, Case{3, {0, 100, 140}}, Case{20, {0, 100}}, Case{500, {}}}) {
        SCOPED_TRACE(c.rows);
        StitchEngine e = threeChunks();
        // Removing 3 rows cuts the last chunk from 7 rows to 4. Removing 20 drops it whole and
        // takes the other 13 from the middle chunk, leaving 27.
        e.trimBody(c.rows);
        const int left = std::max(0, 147 - c.rows);
        EXPECT_EQ(e.bodyRows, left);
        EXPECT_EQ(e.canvasHashes.size(), size_t(left) * 8);
        EXPECT_EQ(e.canvasInked.size(), size_t(left) * 8);
        EXPECT_EQ(e.chunkStarts(), c.starts);
        if (left > 0) {
            EXPECT_EQ(canvasWord(e, left - 1, 0), opaque(uint32_t((left - 1) * 4096)));
        }
        EXPECT_EQ(e.result(true).isNull(), left == 0);
    }
    StitchEngine none;
    none.trimBody(5); // no reference: nothing to do
    EXPECT_EQ(none.bodyRows, 0);
}

TEST(StitchCanvas, TrimForgetsWhatItRemoved) {
    StitchEngine e = threeChunks();
    // Keys are row * 8 + band. After the trim rows 0..126 remain, so the entries of row 126 are
    // the last to survive and those of row 127 must go.
    e.shownOverCanvas = {{126 * 8 + 1, 1}, {127 * 8 + 1, 2}};
    e.firstReads[126 * 8 + 2] = {};
    e.firstReads[127 * 8 + 2] = {};
    // {120, 127} ends exactly at the new body end and stays. {120, 128} reaches one row past it
    // and is dropped whole, not shortened.
    e.heldRows = {{10, 20}, {120, 127}, {120, 128}, {30, 40}};
    e.trimBody(20);
    EXPECT_EQ(e.bodyRows, 127);
    EXPECT_EQ(e.shownOverCanvas.size(), 1u);
    EXPECT_TRUE(e.shownOverCanvas.count(126 * 8 + 1));
    EXPECT_EQ(e.firstReads.size(), 1u);
    EXPECT_TRUE(e.firstReads.count(126 * 8 + 2));
    EXPECT_EQ(e.heldRows, (std::vector<StitchEngine::RowRange>{{10, 20}, {120, 127}, {30, 40}}));
}

TEST(StitchCanvas, ReadAndPaintBands) {
    // 1001 wide: bands 0..6 are 125 columns, band 7 is 126.
    StitchEngine e = threeChunks(1001);
    const auto starts = e.chunkStarts();
    const auto band0 = e.readBand(0, 100, starts);
    const auto band7 = e.readBand(7, 100, starts);
    ASSERT_EQ(band0.size(), 125u * 4);
    ASSERT_EQ(band7.size(), 126u * 4);
    uint32_t first;
    std::memcpy(&first, band7.data(), 4);
    EXPECT_EQ(first, opaque(100 * 4096 + 875)); // row 100 is read from the second chunk
    std::memcpy(&first, band0.data(), 4);
    EXPECT_EQ(first, opaque(100 * 4096));

    // Paint band 7 of rows 95..104 (two chunks) from a frame, and a range
    // reaching past the body paints only rows that exist.
    const auto src = wordFrame(1001, 20, [](int x, int y) { return opaque(uint32_t(0xabc000 + y * 1024 + x)); });
    // The last argument is the source row for the first painted row, so canvas row 95 takes source
    // row 3 and row 104 takes row 12.
    e.paintCanvas({95, 105}, 7, src, 3);
    for (int row = 95; row < 105; ++row) {
        EXPECT_EQ(canvasWord(e, row, 875), src.word(875, 3 + row - 95));
        EXPECT_EQ(canvasWord(e, row, 1000), src.word(1000, 3 + row - 95));
        EXPECT_EQ(canvasWord(e, row, 874), opaque(uint32_t(row * 4096 + 874))); // band 6 untouched
    }
    e.paintCanvas({140, 160}, 0, src, 0);
    EXPECT_EQ(canvasWord(e, 146, 0), src.word(0, 6));
    EXPECT_EQ(e.bodyRows, 147);
    EXPECT_EQ(canvasWord(e, 94, 875), opaque(94 * 4096 + 875));

    StitchEngine empty;
    EXPECT_TRUE(empty.readBand(0, 0, {}).empty());
    EXPECT_TRUE(empty.chunkStarts().empty());
}

TEST(StitchCanvas, FirstReadKeepsTheFirstPicture) {
    StitchEngine e = threeChunks();
    const uint64_t before = e.canvasHashes[120 * 8 + 2];
    const auto pixels = e.readBand(2, 120, e.chunkStarts());
    e.moves = 3;
    e.keepFirstReads({120, 122}, 2, false);
    ASSERT_EQ(e.firstReads.size(), 2u);
    // Hash and pixels both change here, so a second read that replaced the kept picture would
    // show.
    e.canvasHashes[120 * 8 + 2] = 42;
    e.paintCanvas({120, 121}, 2, numbered(64, 10, 900), 0);
    e.moves = 5;
    // Keeping the same band again refreshes move and telling but leaves the stored hash and pixels
    // alone.
    e.keepFirstReads({120, 121}, 2, true);
    const auto& read = e.firstReads.at(120 * 8 + 2);
    EXPECT_EQ(read.hash, before);
    EXPECT_EQ(read.pixels, pixels);
    EXPECT_EQ(read.move, 5);
    EXPECT_TRUE(read.telling);
    EXPECT_EQ(e.firstReads.at(121 * 8 + 2).move, 3);
    e.keepFirstReads({121, 121}, 2, true);
    EXPECT_EQ(e.firstReads.at(121 * 8 + 2).move, 3);
}
