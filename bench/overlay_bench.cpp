// From a Copy Area press to the overlay on every monitor, timed as the
// present time the session records (the key window mapped with its picture
// and the keyboard taken): a live session (backdrop grabs without a
// compositing manager, a view per display) and a frozen one (the display
// under the pointer grabbed and shown), each begun and ended; beside them
// the time of one bare shared-memory grab of every display, the floor of
// any overlay that shows a picture.
// Goal: under 50 ms on two 1920 x 1080 monitors, with and without a
// compositing manager. Run inside a private X session:
//   scripts/x-session --wm --dummy -- build/bench/overlay_bench
//   scripts/x-session --wm --dummy --composite -- build/bench/overlay_bench
// or one 4K screen: scripts/x-session --wm --size 3840x2160 -- build/bench/overlay_bench
#include "capture/overlay_controller.h"
#include "platform/capture.h"
#include "platform/defaults.h"
#include "platform/screens.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

void BM_OverlayPresent(benchmark::State& state) {
    tw::OverlayController& c = tw::OverlayController::shared();
    c.prewarmWindows();
    pump(1200);  // the windows are built ahead of the first press
    for (auto _ : state) {
        c.begin(tw::OverlayController::Kind::area, [](const tw::Rect&) {});
        const auto ms = tw::Defaults::standard().intValue("overlay.lastPresentMs").value_or(-1);
        state.SetIterationTime(double(ms) / 1000.0);
        pump(30);
        c.finish(std::nullopt);
        pump(30);
    }
    state.counters["displays"] = double(tw::systemOverlayScreens().size());
}
BENCHMARK(BM_OverlayPresent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FrozenOverlayPresent(benchmark::State& state) {
    tw::OverlayController& c = tw::OverlayController::shared();
    c.prewarmWindows();
    pump(1200);
    tw::Defaults& d = tw::Defaults::standard();
    for (auto _ : state) {
        d.set(QStringLiteral("overlay.lastPresentMs"), tw::PlistValue(int64_t(-1)));
        c.beginFrozen(tw::OverlayController::Kind::area, {}, [](const tw::OverlaySelection&) {});
        QElapsedTimer waited;
        waited.start();
        while (d.intValue("overlay.lastPresentMs").value_or(-1) < 0 && waited.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        state.SetIterationTime(double(d.intValue("overlay.lastPresentMs").value_or(-1)) / 1000.0);
        pump(60);  // every display frozen
        c.finish(std::nullopt);
        pump(30);
    }
    state.counters["displays"] = double(tw::systemOverlayScreens().size());
}
BENCHMARK(BM_FrozenOverlayPresent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// One bare shared-memory grab of every display, one after the other.
void BM_BareShmGrabsOfEveryDisplay(benchmark::State& state) {
    const auto map = tw::screens::pixelMap();
    for (const auto& a : map) benchmark::DoNotOptimize(tw::xcapture::grabRootShm(a.native));
    for (auto _ : state)
        for (const auto& a : map) benchmark::DoNotOptimize(tw::xcapture::grabRootShm(a.native));
    state.counters["displays"] = double(map.size());
}
BENCHMARK(BM_BareShmGrabsOfEveryDisplay)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("overlay_bench: needs an X display (run it inside scripts/x-session)\n", stderr);
        return 0;
    }
    tw::Defaults::setStandard(tw::Defaults::inMemory());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
