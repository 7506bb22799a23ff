// A synthetic tall page scrolled by a script and fed frame by frame: the
// stitched picture must equal the page byte for byte.
#include "scroll/stitch_engine.h"
#include "scroll/tall_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using tw::StitchEngine;
using tw::StitchProgress;
using tw::test::TallPage;
using tw::test::WindowState;

namespace {

// What the script expects the engine to do with a frame.
enum class Expect {
    first,     // first frame: the canvas
    move,      // a forward move is applied
    still,     // the page did not move
    backOnce,  // a first backward frame: not trusted yet
    backTwice, // a second backward frame: the canvas is cut back
    failure,   // nothing relates the frame to the reference
    dropped,   // another size: ignored
};

struct Step {
    int offset;
    Expect expect;
    bool loaded = false;
    bool hover = true;
    int viewRows = -1;
};

// Diff summary: the first differing row, for a readable failure.
int firstDifferentRow(const QImage& a, const QImage& b) {
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0) return y;
    return a.height() == b.height() ? -1 : std::min(a.height(), b.height());
}

} // namespace

TEST(TallPage, ScriptedScrollStitchesThePageExactly) {
    const TallPage page;
    const auto& spec = page.spec();
    const int body = page.bodyRows();
    const QPoint pointer(100, 150);

    const std::vector<Step> script = {
        {0, Expect::first, false, false},
        {40, Expect::move},
        {80, Expect::move},
        {80, Expect::still},
        {120, Expect::move},
        {100, Expect::backOnce},
        {150, Expect::move},
        {190, Expect::move},
        {170, Expect::backOnce},
        {160, Expect::backTwice},
        {200, Expect::move},
        {255, Expect::move},
        {310, Expect::move},
        {370, Expect::move},
        {420, Expect::move},
        {470, Expect::move}, // the late block's placeholder comes into view
        {510, Expect::move, true}, // it loads while the next rows come in;
                                   // its rows already stitched are painted
                                   // again once the next move shows them loaded
        {850, Expect::failure, true}, // too far: nothing overlaps
        {1150, Expect::failure, true},
        {560, Expect::move, true}, // scrolled back within reach
        {560, Expect::dropped, true, true, spec.viewRows - 1},
        {600, Expect::move, true},
        {640, Expect::move, true},
        {640, Expect::still, true},
        {640, Expect::still, true},
    };

    StitchEngine engine;
    int refOffset = 0;
    std::vector<uint8_t> loaded(size_t(spec.pageRows), 0);
    int canvasEnd = 0; // page rows on the canvas
    StitchProgress progress = StitchProgress::needMore;

    for (size_t i = 0; i < script.size(); ++i) {
        const Step& st = script[i];
        SCOPED_TRACE(testing::Message() << "frame " << i << " at offset " << st.offset);
        WindowState ws;
        ws.offset = st.offset;
        ws.lateLoaded = st.loaded;
        if (st.hover) ws.hover = pointer;
        ws.viewRows = st.viewRows;
        const auto ptr = st.hover ? StitchEngine::Pointer(QPointF(pointer)) : std::nullopt;
        progress = engine.addFrame(page.window(ws), ptr);

        switch (st.expect) {
        case Expect::first:
        case Expect::move: {
            const int end = st.offset + body;
            for (int r = canvasEnd; r < end; ++r) loaded[size_t(r)] = st.loaded;
            canvasEnd = end;
            refOffset = st.offset;
            break;
        }
        case Expect::backTwice:
            refOffset = st.offset;
            canvasEnd = st.offset + body;
            break;
        case Expect::still:
        case Expect::backOnce:
        case Expect::failure:
        case Expect::dropped:
            break;
        }
        EXPECT_EQ(engine.pixelHeight(), spec.headerRows + refOffset + body + spec.footerRows);
        EXPECT_EQ(engine.lastFrameWasStill(), st.expect == Expect::still);
        const bool secondFailure = st.expect == Expect::failure && script[i - 1].expect == Expect::failure;
        EXPECT_EQ(engine.isLost(), secondFailure);
        if (i + 1 < script.size()) {
            EXPECT_EQ(progress, StitchProgress::needMore);
        }
    }
    EXPECT_EQ(progress, StitchProgress::settled);

    // The late block's rows stitched as a placeholder were still in view,
    // loaded, after later moves: they were read again and painted.
    for (int r = spec.lateTop; r < spec.lateTop + spec.lateRows; ++r) loaded[size_t(r)] = 1;

    // The overlay scroll bar is cut off; the picture is the page.
    const QImage result = engine.result().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage truth = page.truth(canvasEnd, loaded, page.contentWidth());
    ASSERT_EQ(result.size(), truth.size());
    EXPECT_EQ(firstDifferentRow(result, truth), -1);

    // Kept, the strip is there at full width.
    EXPECT_EQ(engine.result(true).width(), spec.width);
}
