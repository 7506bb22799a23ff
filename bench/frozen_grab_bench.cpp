// The cached frozen grab of every display (parallel grabs awaited from a task
// on the GUI thread, pictures read in place) against bare shared-memory grabs
// of the same displays one after the other. Goal: the frozen grab of two
// 3840 x 2160 displays within 2x of the two bare grabs.
// Run with two big monitors: bench/freeze-bench-4k
#include "capture/display_content_cache.h"
#include "capture/frozen_grab.h"
#include "platform/capture.h"
#include "platform/screens.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

namespace {

void BM_FrozenGrabCached(benchmark::State& state) {
    const auto targets = tw::FrozenGrab::wholeDisplayTargets(tw::DisplayIDSet{});
    // Warm the cache and the segment pool.
    benchmark::DoNotOptimize(QCoro::waitFor(tw::FrozenGrab::captureDisplays(targets, {})));
    for (auto _ : state) {
        auto r = QCoro::waitFor(tw::FrozenGrab::captureDisplays(targets, {}));
        if (!r) state.SkipWithError(r.error().description().toUtf8().constData());
        benchmark::DoNotOptimize(r);
    }
    state.counters["displays"] = double(targets.size());
}

void BM_BareShmGrabs(benchmark::State& state) {
    const auto map = tw::screens::pixelMap();
    for (const auto& a : map) benchmark::DoNotOptimize(tw::xcapture::grabRootShm(a.native));
    for (auto _ : state) {
        for (const auto& a : map) {
            auto r = tw::xcapture::grabRootShm(a.native);
            if (!r) state.SkipWithError(r.error().text.toUtf8().constData());
            benchmark::DoNotOptimize(r);
        }
    }
    state.counters["displays"] = double(map.size());
}

BENCHMARK(BM_FrozenGrabCached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareShmGrabs)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tw::screens::refreshPixelMap();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
