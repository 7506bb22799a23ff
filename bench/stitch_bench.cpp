// Stitching must keep up with a 60 fps frame stream (16.7 ms a frame) with
// room to spare: building a frame and adding it to the engine at 1800 x 1240
// should take at most 4 ms. A long session must not hold much more memory
// than its canvas: a 30,000-row session at most 1.1 times the canvas bytes.
#include "scroll/stitch_engine.h"
#include "text_page.h"

#include <QImage>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <random>

namespace {

constexpr int kWidth = 1800;
constexpr int kHeight = 1240;
constexpr int kStep = 40; // rows scrolled per frame

void pageRow(int row, QRgb* out) { bench::textPageRow(row, out, kWidth); }

// A window onto the page that scrolls kStep rows per call.
class Scroller {
public:
    Scroller() : image_(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied) {
        for (int y = 0; y < kHeight; ++y) pageRow(y, reinterpret_cast<QRgb*>(image_.scanLine(y)));
    }
    const QImage& image() const { return image_; }
    void scroll() {
        const qsizetype bpl = image_.bytesPerLine();
        uchar* bits = image_.bits();
        std::memmove(bits, bits + kStep * bpl, size_t((kHeight - kStep) * bpl));
        offset_ += kStep;
        for (int y = kHeight - kStep; y < kHeight; ++y)
            pageRow(offset_ + y, reinterpret_cast<QRgb*>(image_.scanLine(y)));
    }

private:
    QImage image_;
    int offset_ = 0;
};

// Heap held by a 30,000-row session, against the canvas bytes, with the
// engine alive (its reference frame and the buffer it keeps for reuse count).
void BM_StitchSessionMemory(benchmark::State& state) {
    for (auto _ : state) {
        Scroller page;
        const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
        tw::StitchEngine engine;
        engine.addFrame(page.image());
        while (engine.bodyRows < 30000) {
            page.scroll();
            engine.addFrame(page.image());
        }
        malloc_trim(0);
        const size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
        const double canvas = double(engine.bodyRows) * kWidth * 4;
        state.counters["canvas_MB"] = canvas / 1e6;
        state.counters["held_MB"] = double(after - before) / 1e6;
        state.counters["held_per_canvas"] = double(after - before) / canvas;
        state.counters["rows"] = engine.bodyRows;
    }
}
BENCHMARK(BM_StitchSessionMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Building a frame alone, with a buffer to reuse.
void BM_StitchFrameBuild(benchmark::State& state) {
    Scroller page;
    QByteArray spare;
    for (auto _ : state) {
        auto frame = tw::StitchFrame::fromImage(page.image(), &spare);
        benchmark::DoNotOptimize(frame);
        spare = std::move(frame->pixels);
    }
}
BENCHMARK(BM_StitchFrameBuild)->Unit(benchmark::kMillisecond);

// One iteration = one frame: StitchFrame construction plus addFrame (the
// engine reuses the buffer of the frame it let go for the next one).
void BM_StitchAddFrame(benchmark::State& state) {
    Scroller page;
    auto engine = std::make_unique<tw::StitchEngine>();
    engine->addFrame(page.image());
    for (auto _ : state) {
        page.scroll();
        if (engine->pixelHeight() > 20000) {
            engine = std::make_unique<tw::StitchEngine>();
            engine->addFrame(page.image());
            page.scroll();
        }
        const auto start = std::chrono::steady_clock::now();
        engine->addFrame(page.image(), QPointF(900, 600));
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["rows"] = engine->pixelHeight();
}
BENCHMARK(BM_StitchAddFrame)->UseManualTime()->Unit(benchmark::kMillisecond);


} // namespace

BENCHMARK_MAIN();
