// From a Copy Area press to the overlay on every monitor: one live
// selection session begun (backdrop grabs without a compositing manager,
// a view per display, the windows mapped and the keyboard taken) and
// ended, timed as the present time the session records.
// Goal: under 50 ms on two 4K monitors. Run inside a private X session,
// e.g. two 1920 x 1080 monitors:
//   scripts/x-session --wm --dummy -- build/bench/overlay_bench
// or one 4K screen: scripts/x-session --wm --size 3840x2160 -- build/bench/overlay_bench
#include "capture/overlay_controller.h"
#include "platform/defaults.h"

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
    state.counters["displays"] = double(tw::OverlayController::systemUsableScreens().size());
}
BENCHMARK(BM_OverlayPresent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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
