// From a Copy Area press to the overlay on every monitor, timed as the
// present time the session records (the key window mapped with its picture
// and the keyboard taken): a live session (backdrop grabs without a
// compositing manager, a view per display) and a frozen one (the display
// under the pointer grabbed and shown), each begun and ended; beside them
// the time of one bare shared-memory grab of every display, the floor of
// any overlay that shows a picture.
// The frozen one is timed again with an after-grab card on the screen under
// the pointer, which the grab leaves out (composed from the windows' own
// pixels, or the card hidden until what lay beneath is painted again).
// Goal: under 50 ms on two 1920 x 1080 monitors, with and without a
// compositing manager, with a card on screen too. Run inside a private X session:
//   scripts/x-session --wm --dummy -- build/bench/overlay_bench
//   scripts/x-session --wm --dummy --composite -- build/bench/overlay_bench
// or one 4K screen: scripts/x-session --wm --size 3840x2160 -- build/bench/overlay_bench
#include "capture/capture_engine.h"
#include "capture/frozen_grab.h"
#include "capture/overlay_controller.h"
#include "cards/thumbnail_controller.h"
#include "cards/thumbnail_stack.h"
#include "platform/capture.h"
#include "platform/screens.h"
#include "system/defaults.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// Runs the event loop as the program's would. Without exec() deleteLater
// never runs: the last session's views would keep their backdrops, and with
// them the shared segments the next session's grabs should reuse.
void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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

void frozenPresent(benchmark::State& state) {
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

void BM_FrozenOverlayPresent(benchmark::State& state) { frozenPresent(state); }
BENCHMARK(BM_FrozenOverlayPresent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A card that never fades, in the corner of the screen under the pointer;
// false (the state told why) when there is no sample grab for it.
bool showLastingCard(benchmark::State& state) {
    tw::Defaults::standard().set(QStringLiteral("thumbnailSeconds"), tw::PlistValue(int64_t(0)));
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const auto shot = tw::ThumbnailController::sampleShot(screen);
    if (!shot) {
        state.SkipWithError("no sample grab for the card");
        return false;
    }
    tw::ThumbnailStack::shared().show(*shot, false);
    return true;
}

void BM_FrozenOverlayPresentWithCard(benchmark::State& state) {
    if (!showLastingCard(state)) return;
    pump(600);  // slid in and painted
    frozenPresent(state);
    tw::ThumbnailStack::shared().dismiss();
    pump(100);
}
BENCHMARK(BM_FrozenOverlayPresentWithCard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// One grab of each display as the frozen overlay makes it, with the card
// on screen: the display under the card leaves it out (the tier that did
// is the counter: 0 direct, 1 composed, 2 hidden).
void BM_DisplayGrabsWithCard(benchmark::State& state) {
    if (!showLastingCard(state)) return;
    pump(600);
    const auto targets = tw::FrozenGrab::wholeDisplayTargets(tw::DisplayIDSet{});
    QString tiers;
    for (auto _ : state)
        for (const tw::CaptureTarget& t : targets) {
            benchmark::DoNotOptimize(tw::CaptureEngine::shared().captureBuffer(t, {}));
            tiers += tw::CaptureEngine::lastTier().left(1);
        }
    state.SetLabel(tiers.right(int(targets.size())).toStdString());
    tw::ThumbnailStack::shared().dismiss();
    pump(100);
}
BENCHMARK(BM_DisplayGrabsWithCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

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
