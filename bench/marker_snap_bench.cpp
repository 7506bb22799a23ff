// The marker's snapping on each drag event: the spans of a stroke growing
// point by point over the word lines of a screen full of text (120 lines of
// 12 words). Nothing in this path reads the picture.
#include "core/marker_text_snap.h"

#include <benchmark/benchmark.h>

using namespace tw;

namespace {

std::vector<MarkerTextSnap::Line> page() {
    std::vector<MarkerTextSnap::Line> lines;
    for (int i = 0; i < 120; ++i) {
        MarkerTextSnap::Line l;
        const double y = 2100 - 17.0 * i;
        for (int w = 0; w < 12; ++w) l.words.push_back(Rect(20 + 70.0 * w, y, 60, 14));
        l.rect = Rect(20, y, 830, 14);
        lines.push_back(l);
    }
    return lines;
}

void BM_SpansOfAGrowingStroke(benchmark::State& state) {
    const std::vector<MarkerTextSnap::Line> lines = page();
    const int n = int(state.range(0));
    std::vector<Point> stroke;
    for (int i = 0; i < n; ++i) stroke.emplace_back(30 + 780.0 * i / n, 2107 - 40.0 * i / n);
    for (auto _ : state) {
        auto spans = MarkerTextSnap::spans(stroke, lines);
        benchmark::DoNotOptimize(spans);
    }
}
BENCHMARK(BM_SpansOfAGrowingStroke)->Arg(50)->Arg(400)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
