// A screen grab from the action to the clipboard offer and to the history
// row, beside a bare shared-memory grab plus a fast PNG encode (zlib level 1
// through libpng). Run in a 4K session showing the realistic desktop:
//   scripts/x-session --wm --size 3840x2160 -- build/bench/delivery_bench
// Counters: gui_block_ms_max is the longest the GUI thread went without
// turning its event loop while a delivery ran; png_ready_after_grab_ms is
// from the end of the grab until the "image/png" bytes exist (goal: 60 ms).
#include "app/delivery.h"
#include "capture/capture_engine.h"
#include "desktop_fixture.h"
#include "history/history_store.h"
#include "platform/capture.h"
#include "platform/screens.h"
#include "system/defaults.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

namespace {

QRect nativeScreen() { return QApplication::primaryScreen()->geometry(); }

tw::CaptureTarget wholeScreen() {
    const auto screens = tw::ScreenGeometry::currentScreens();
    return *tw::ScreenGeometry::target(screens.front().frame, screens);
}

// Quality 89 is zlib level 1 in Qt's PNG writer (libpng underneath).
QByteArray fastPng(const QImage& img) {
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, "png");
    w.setQuality(89);
    w.write(img);
    return out;
}

void BM_BareGrabPlusPngLevel1(benchmark::State& state) {
    tw::bench::noteFixtureShown(state);
    for (auto _ : state) {
        auto r = tw::xcapture::grabRootShm(nativeScreen());
        if (!r) {
            state.SkipWithError("shm grab failed");
            return;
        }
        benchmark::DoNotOptimize(fastPng(r->image));
    }
}

void BM_ScreenGrabToClipboardOffered(benchmark::State& state) {
    tw::bench::noteFixtureShown(state);
    QTemporaryDir dir;
    auto defaults = tw::Defaults::inMemory();
    tw::Delivery::Env env;
    env.defaults = defaults.get();
    env.history = *tw::HistoryStore::open(dir.filePath(QStringLiteral("history.sqlite")));
    env.present = [](const tw::CapturedShot&) {};
    tw::Delivery delivery(env);
    bool attached = false;
    delivery.onAttached = [&](const tw::Delivery::Attachment&) { attached = true; };
    tw::PngData png;
    delivery.onShown = [&](const tw::CapturedShot& shot) { png = shot.png; };
    tw::CaptureEngine engine;
    const tw::CaptureTarget target = wholeScreen();
    double toRow = 0, worstGap = 0, toPng = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto picture = engine.capture(target, {});
        if (!picture) {
            state.SkipWithError("grab failed");
            return;
        }
        const qint64 grabbed = t.nsecsElapsed();
        attached = false;
        delivery.deliverImage(*picture, target, QStringLiteral("image"), tw::CaptureMethod::Screen, std::nullopt);
        state.PauseTiming();
        // The pasted bytes (what "image/png" answers with) from the end of the grab.
        while (!png.isReady()) QThread::usleep(100);
        toPng += double(t.nsecsElapsed() - grabbed) / 1e6;
        // Until the row exists: how long, and the longest the loop stood still.
        QElapsedTimer gap;
        gap.start();
        while (!attached) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            worstGap = std::max(worstGap, double(gap.restart()));
            QThread::usleep(500);
        }
        toRow += double(t.elapsed());
        state.ResumeTiming();
    }
    state.counters["png_ready_after_grab_ms"] = toPng / double(state.iterations());
    state.counters["to_history_row_ms"] = toRow / double(state.iterations());
    state.counters["gui_block_ms_max"] = worstGap;
}

BENCHMARK(BM_BareGrabPlusPngLevel1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScreenGrabToClipboardOffered)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Show the realistic desktop full screen, when it is there.
    QLabel desktop;
    const QString fixture = tw::bench::fixturesDir() + QStringLiteral("/desktop-4k.png");
    QPixmap pm(fixture);
    if (!pm.isNull()) {
        desktop.setPixmap(pm);
        desktop.showFullScreen();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1000) QCoreApplication::processEvents();
    }
    (void)tw::xcapture::grabRootShm(nativeScreen());  // the first shm grab pays its page faults
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
