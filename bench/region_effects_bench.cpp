// What the editor's region marks cost on a 4K picture: the Gaussian blur of
// a blur mark (sigma 20) beside a plain two-pass float Gaussian, and the
// mosaic (pixellation alone, then a whole mosaic mark with its scramble).
// Reads ../shared/fixtures/desktop-4k.png (or TW_FIXTURES/desktop-4k.png).
#include "desktop_fixture.h"
#include "editor/compositor/region_effects.h"
#include "media/raster.h"

#include <QGuiApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const QImage& desktop() {
    static const QImage image = [] {
        const QImage img(tw::bench::fixturesDir() + QStringLiteral("/desktop-4k.png"));
        return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }();
    return image;
}

// Times `work` on a fresh copy of the desktop each round (the copy untimed).
template <typename Work>
void onCopies(benchmark::State& state, Work work) {
    if (desktop().isNull()) {
        state.SkipWithError("desktop-4k.png not found (set TW_FIXTURES)");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        QImage img = desktop().copy();
        state.ResumeTiming();
        work(img);
        benchmark::DoNotOptimize(img.constBits());
    }
}

// The textbook form: a sampled kernel of radius 3 sigma, rows into a float
// buffer, then columns, one thread, edges repeated.
void plainGaussian(QImage& img, double sigma) {
    const int radius = int(std::ceil(3 * sigma)), w = img.width(), h = img.height();
    std::vector<float> k(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += k[size_t(i + radius)] = float(std::exp(-i * i / (2 * sigma * sigma)));
    for (float& v : k) v = float(v / sum);
    std::vector<float> rows(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        const uchar* line = img.constScanLine(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                float acc = 0;
                for (int j = -radius; j <= radius; ++j)
                    acc += k[size_t(j + radius)] * line[std::clamp(x + j, 0, w - 1) * 4 + c];
                rows[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] = acc;
            }
    }
    for (int y = 0; y < h; ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                float acc = 0;
                for (int j = -radius; j <= radius; ++j)
                    acc += k[size_t(j + radius)] * rows[(size_t(std::clamp(y + j, 0, h - 1)) * size_t(w) + size_t(x)) * 4 + size_t(c)];
                line[x * 4 + c] = uchar(std::clamp(std::lround(acc), 0l, 255l));
            }
    }
}

void BM_Blur4K_Sigma20(benchmark::State& state) {
    onCopies(state, [](QImage& img) { tw::raster::gaussianBlur(img, 20, tw::raster::Edges::extend); });
}
BENCHMARK(BM_Blur4K_Sigma20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_Blur4K_Sigma20_PlainTwoPassFloat(benchmark::State& state) {
    onCopies(state, [](QImage& img) { plainGaussian(img, 20); });
}
BENCHMARK(BM_Blur4K_Sigma20_PlainTwoPassFloat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Blurs of the sizes shadows and small marks have: below 256 x 256 pixels
// the blur stays on the calling thread (waking the pool cost more there).
// "CPU" is the whole process's.
void BM_BlurBySize(benchmark::State& state) {
    const int n = int(state.range(0));
    const QImage source = desktop().isNull() ? QImage() : desktop().copy(0, 0, n, n);
    if (source.isNull()) {
        state.SkipWithError("desktop-4k.png not found (set TW_FIXTURES)");
        return;
    }
    for (auto _ : state) {
        QImage img = source.copy();
        tw::raster::gaussianBlur(img, 5);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_BlurBySize)->RangeMultiplier(2)->Range(32, 1024)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// A blur mark's part of the picture, worked out alone: what the region layer
// pays for a 700 x 300 blur instead of blurring all of the 4K picture.
void BM_BlurPart4K(benchmark::State& state) {
    if (desktop().isNull()) {
        state.SkipWithError("desktop-4k.png not found (set TW_FIXTURES)");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(tw::raster::gaussianBlurred(desktop(), QRect(2800, 160, 700, 300), 19.2, tw::raster::Edges::extend));
}
BENCHMARK(BM_BlurPart4K)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Pixellate4K(benchmark::State& state) {
    onCopies(state, [](QImage& img) { tw::raster::pixellate(img, 17); });
}
BENCHMARK(BM_Pixellate4K)->Unit(benchmark::kMillisecond)->UseRealTime();

// A mosaic mark of the default width over the whole picture: pixellation,
// cutting, the scramble and drawing the piece back.
void BM_MosaicMark4K(benchmark::State& state) {
    tw::Annotation mark;
    mark.tool = tw::AnnotationTool::mosaic;
    mark.rect = tw::Rect(0, 0, 3840, 2160);
    mark.strokeWidth = 14;
    onCopies(state, [&mark](QImage& img) { img = tw::EditorCompositor::regionLayer(img, {mark}); });
}
BENCHMARK(BM_MosaicMark4K)->Unit(benchmark::kMillisecond)->UseRealTime();

// A blur mark of the default width (sigma 22.4) over a quarter of the picture.
void BM_BlurMark4K(benchmark::State& state) {
    tw::Annotation mark;
    mark.tool = tw::AnnotationTool::blur;
    mark.rect = tw::Rect(960, 540, 1920, 1080);
    mark.strokeWidth = 14;
    onCopies(state, [&mark](QImage& img) { img = tw::EditorCompositor::regionLayer(img, {mark}); });
}
BENCHMARK(BM_BlurMark4K)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
