// The frame pipeline: how each frame changes the engine, and the picture.
#include "scroll/stitch_engine.h"
#include "scroll/stitch_test_util.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>

using tw::StitchEngine;
using tw::StitchFrame;
using tw::StitchProgress;
using namespace tw::test;

namespace {

// A window of height h over a page of unique rows, with an optional sticky
// header and footer of their own content.
StitchFrame window(int offset, int h = 100, int header = 0, int footer = 0, int w = 64) {
    return cellFrame(w, h, [=](int y, int b) {
        if (y < header) return pageCell(y, b, 2);
        if (y >= h - footer) return pageCell(y - (h - footer), b, 3);
        return pageCell(offset + y - header, b);
    });
}

QImage frameImage(const StitchFrame& f) {
    QImage image(f.width, f.height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < f.height; ++y) std::memcpy(image.scanLine(y), f.rowBytes(y), size_t(f.width) * 4);
    return image;
}

} // namespace

TEST(StitchPipeline, FirstFrameAndSettling) {
    StitchEngine e;
    EXPECT_EQ(e.pixelHeight(), 0);
    EXPECT_EQ(e.frameWidth(), 0);
    EXPECT_FALSE(e.isLost());
    EXPECT_FALSE(e.lastFrameWasStill());
    EXPECT_EQ(e.edgeMisses, (std::array<int32_t, 64>{}));
    EXPECT_TRUE(e.result().isNull());

    EXPECT_EQ(e.addFrame(window(0)), StitchProgress::needMore);
    EXPECT_EQ(e.pixelHeight(), 100);
    EXPECT_EQ(e.frameWidth(), 64);
    // A page that never scrolls never settles.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(e.addFrame(window(0)), StitchProgress::needMore);
    EXPECT_TRUE(e.lastFrameWasStill());
    // After one move, two more identical frames settle it.
    EXPECT_EQ(e.addFrame(window(30)), StitchProgress::needMore);
    EXPECT_EQ(e.pixelHeight(), 130);
    EXPECT_FALSE(e.lastFrameWasStill());
    EXPECT_EQ(e.addFrame(window(30)), StitchProgress::needMore);
    EXPECT_EQ(e.addFrame(window(30)), StitchProgress::settled);

    // A picture that cannot become a frame changes nothing.
    EXPECT_EQ(e.addFrame(QImage(7, 50, QImage::Format_ARGB32_Premultiplied)), StitchProgress::needMore);
    EXPECT_EQ(e.stillRepeats, 2);
    // One pixel shorter: dropped, and no longer still.
    EXPECT_EQ(e.addFrame(window(40, 99)), StitchProgress::needMore);
    EXPECT_FALSE(e.lastFrameWasStill());
    EXPECT_EQ(e.pixelHeight(), 130);
}

TEST(StitchPipeline, LostAfterTwoFailuresFoundAgainWhenStill) {
    StitchEngine e;
    e.addFrame(window(0));
    const auto unrelated = [](uint64_t page) { return cellFrame(64, 100, [=](int y, int b) { return pageCell(y, b, page); }); };
    e.addFrame(unrelated(20));
    EXPECT_FALSE(e.isLost());
    e.addFrame(unrelated(21));
    EXPECT_TRUE(e.isLost());
    e.addFrame(window(0));
    EXPECT_FALSE(e.isLost());
    EXPECT_EQ(e.pixelHeight(), 100);
}

TEST(StitchPipeline, BackwardMovesNeedTwoFrames) {
    StitchEngine e;
    e.addFrame(window(0));
    e.addFrame(window(50));
    e.addFrame(window(100)); // canvas: page rows 0..199
    ASSERT_EQ(e.bodyRows, 200);
    e.addFrame(window(80));
    EXPECT_EQ(e.bodyRows, 200);
    EXPECT_TRUE(e.pendingReverse);
    EXPECT_EQ(e.reference->hashes, window(100).hashes);
    e.addFrame(window(80));
    EXPECT_EQ(e.bodyRows, 180);
    EXPECT_FALSE(e.pendingReverse);
    // Forward again from there: the picture is the page.
    e.addFrame(window(140));
    const QImage result = e.result();
    ASSERT_EQ(result.height(), 240);
    const auto truth = cellFrame(64, 240, [](int y, int b) { return pageCell(y, b); });
    EXPECT_EQ(0, std::memcmp(result.constBits(), truth.pixels.constData(), size_t(truth.pixels.size())));

    // A backward move as large as the body changes nothing, even twice.
    StitchEngine f;
    f.addFrame(window(0));
    f.addFrame(window(-30));
    f.addFrame(window(-30));
    ASSERT_EQ(f.bodyRows, 70);
    f.addFrame(window(-110));
    EXPECT_TRUE(f.pendingReverse);
    f.addFrame(window(-110));
    EXPECT_FALSE(f.pendingReverse);
    EXPECT_EQ(f.bodyRows, 70);
    EXPECT_EQ(f.reference->hashes, window(-30).hashes);
}

TEST(StitchPipeline, FooterGrowthTrimsRowsAppendedAsBody) {
    // 600 rows, no footer yet; the next move shows a 60-row header and a
    // 40-row footer: 40 rows come off, frame rows 460..559 go on.
    StitchEngine e;
    const auto r = window(0, 600, 60, 40);
    const auto n = window(100, 600, 60, 40);
    e.addFrame(r);
    e.addFrame(n);
    EXPECT_EQ(e.footRows, 40);
    EXPECT_EQ(e.bodyRows, 660);
    EXPECT_EQ(e.pixelHeight(), 700);
    EXPECT_EQ(e.canvasHashes[size_t(559 * 8)], r.hashes[559 * 8]);
    EXPECT_EQ(e.canvasHashes[size_t(560 * 8)], n.hashes[460 * 8]);
    // The picture ends with the newest frame's 40 footer rows.
    const QImage result = e.result();
    ASSERT_EQ(result.height(), 700);
    EXPECT_EQ(0, std::memcmp(result.constScanLine(660), n.rowBytes(560), size_t(40 * 64 * 4)));
}

TEST(StitchPipeline, MoveBeyondTheFreeRowsIsAFailure) {
    // The 20 rows under the header show the reference's last 20 footer rows,
    // the rest is new: the matcher finds 520 (header 60, footer 40), more
    // than the free rows between them.
    const int h = 600;
    const auto r = window(0, h, 60, 40);
    const auto n = cellFrame(64, h, [&](int y, int b) {
        if (y < 60) return pageCell(y, b, 2);
        if (y < 80) return pageCell(y - 60 + 20, b, 3);
        if (y >= 560) return pageCell(y - 560, b, 3);
        return pageCell(y, b, 5);
    });
    auto m = StitchEngine::match(n, r, 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (tw::StitchMatch{520, 60, 40, true}));
    StitchEngine e;
    e.addFrame(r);
    e.addFrame(n);
    EXPECT_EQ(e.failures, 1);
    EXPECT_EQ(e.bodyRows, 600);
    EXPECT_EQ(e.reference->hashes, r.hashes);
}

TEST(StitchPipeline, BlankFirstFrameIsReplaced) {
    StitchEngine e;
    e.addFrame(cellFrame(64, 100, [](int, int) { return 0; }));
    e.addFrame(window(0));
    EXPECT_EQ(e.bodyRows, 100);
    EXPECT_FALSE(e.hasScrolled);
    EXPECT_EQ(e.canvasHashes, window(0).hashes);
    e.addFrame(window(25));
    EXPECT_EQ(e.pixelHeight(), 125);
}

TEST(StitchPipeline, CoverOverThePageIsSeenThrough) {
    // Rows 0..109 are a repeated pattern; text lies below. A cover opens over
    // the text, settles, then closes while the page has moved 40 rows: the
    // frame cannot be related to the covered reference, but to the page as it
    // was before the cover, 40 rows on.
    const int h = 200;
    auto page = [](int offset, bool cover) {
        return cellFrame(64, h, [=](int y, int b) -> uint64_t {
            if (cover && y >= 110) return pageCell(y, b, 8);
            const int row = offset + y;
            return row < 110 ? pageCell(0, b, 6) : pageCell(row - 110, b);
        });
    };
    StitchEngine e;
    e.addFrame(page(0, false));
    e.addFrame(page(0, true));
    EXPECT_FALSE(e.beforeCover);
    EXPECT_EQ(e.reference->hashes, page(0, false).hashes);
    e.addFrame(page(0, true)); // the cover settles
    ASSERT_TRUE(e.beforeCover);
    EXPECT_EQ(e.beforeCover->hashes, page(0, false).hashes);
    EXPECT_EQ(e.reference->hashes, page(0, true).hashes);
    EXPECT_TRUE(e.lastFrameWasStill());

    e.addFrame(page(40, false));
    EXPECT_FALSE(e.beforeCover);
    EXPECT_EQ(e.pixelHeight(), 240);
    const QImage result = e.result();
    const auto truth = cellFrame(64, 240, [](int y, int b) { return y < 110 ? pageCell(0, b, 6) : pageCell(y - 110, b); });
    ASSERT_EQ(result.height(), 240);
    EXPECT_EQ(0, std::memcmp(result.constBits(), truth.pixels.constData(), size_t(truth.pixels.size())));
}

TEST(StitchPipeline, ResultKeepsTheColourSpace) {
    StitchEngine e;
    QImage first = frameImage(window(0));
    first.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    e.addFrame(first);
    EXPECT_EQ(e.result().colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    EXPECT_EQ(e.result().format(), QImage::Format_RGBA8888_Premultiplied);
}
