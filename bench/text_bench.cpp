// Text recognition as the user waits for it, and indexing as the user must
// not notice it.
//  - Copy Text of a 1000 x 1000 point area of dense text on a scale-2 screen
//    (2000 x 2000 pixels), engines warm: goal under 0.5 s.
//  - Indexing a 4K grab in the background: the longest stall of the GUI
//    thread's event loop meanwhile (a 1 ms timer's late ticks): goal under 16 ms.
// The 4K picture is the shared fixtures' desktop-4k.png ($TW_FIXTURES, else
// the folder the build found beside the repository).
#include "desktop_fixture.h"
#include "history/history_store.h"
#include "platform/async.h"
#include "text/ocr_engine.h"
#include "text/text_indexer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <sys/resource.h>

namespace {

// CPU seconds of the whole process so far: the readers' threads included.
double processCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Paragraphs of UI-like text in the pinned font, 13 points at scale 2.
QImage denseArea(int points, double scale) {
    const int px = int(points * scale);
    QImage img(px, px, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(int(13 * scale));
    p.setFont(f);
    p.setPen(QColor(30, 30, 30));
    const QString words = QStringLiteral(
        "Quarterly revenue grew while support tickets fell; the release notes list 42 fixes, a new export "
        "dialog and faster search across every project folder");
    const int step = int(20 * scale);
    for (int y = step, i = 0; y < px - 4; y += step, ++i) {
        const QString line = words.mid((i * 7) % 40) + QStringLiteral(" %1").arg(i);
        p.drawText(int(12 * scale), y, line);
    }
    return img;
}

void BM_CopyTextDenseArea(benchmark::State& state) {
    const QImage area = denseArea(1000, 2.0);
    const tw::OCREngine engine;
    // As Copy Text reads: off the GUI thread, waited for.
    (void)engine.recognize(area).result();  // warm: every reader thread has its engines
    qsizetype chars = 0;
    const double cpu0 = processCpu();
    for (auto _ : state) {
        auto text = engine.recognize(area).result();
        chars = text ? text->size() : -1;
        benchmark::DoNotOptimize(chars);
    }
    // CPU per reading: divided by the threads, what an idle machine would take.
    state.counters["cpu_s_per_read"] = (processCpu() - cpu0) / double(state.iterations());
    state.counters["chars"] = double(chars);
    state.counters["threads"] = QThread::idealThreadCount();
}
BENCHMARK(BM_CopyTextDenseArea)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_CopyTextDenseAreaEnglishOnly(benchmark::State& state) {
    const QImage area = denseArea(1000, 2.0);
    tw::ocr::TextRequest r;
    r.languages = {QStringLiteral("en-US")};
    auto read = [&] { return tw::runOn(tw::Priority::UserInitiated, [&] { return tw::OCREngine::perform(r, area); }).result(); };
    (void)read();
    for (auto _ : state) benchmark::DoNotOptimize(read());
}
BENCHMARK(BM_CopyTextDenseAreaEnglishOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

QString fixture() { return tw::bench::fixturesDir() + QStringLiteral("/desktop-4k.png"); }

void BM_Index4KGrabGuiStall(benchmark::State& state) {
    const QImage grab(fixture());
    if (grab.isNull()) {
        state.SkipWithError("desktop-4k.png not found");
        return;
    }
    QTemporaryDir dir;
    auto store = *tw::HistoryStore::open(dir.filePath(QStringLiteral("history.sqlite")));
    double worst = 0, took = 0;
    for (auto _ : state) {
        const int64_t row = *store->insert(QStringLiteral("image"), std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1.7e9);
        QEventLoop loop;
        QElapsedTimer clock, since;
        clock.start();
        since.start();
        double stall = 0;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            stall = std::max(stall, double(since.nsecsElapsed()) / 1e6 - 1.0);
            since.restart();
        });
        tick.start();
        std::atomic<bool> done{false};
        // As the delivery does: from its background stage, without waiting.
        tw::runOn(tw::Priority::UserInitiated, [&] {
            auto write = [store](int64_t id, const QString& text) -> tl::expected<void, QString> {
                auto done = store->updateText(id, text);
                if (!done) return tl::unexpected(done.error().description);
                return {};
            };
            tw::TextIndexer::shared().index(grab, row, write, [&](const std::optional<QString>&) {
                done = true;
                tw::onMain([&loop] { loop.quit(); });
            });
        });
        loop.exec();
        took = double(clock.nsecsElapsed()) / 1e6;
        worst = std::max(worst, stall);
    }
    state.counters["gui_stall_ms"] = worst;
    state.counters["index_ms"] = took;
}
BENCHMARK(BM_Index4KGrabGuiStall)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
