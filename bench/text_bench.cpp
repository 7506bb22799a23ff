// Text recognition as the user waits for it, and indexing as the user must
// not notice it.
//  - Copy Text of a 1000 x 1000 point area of dense text on a scale-2 screen
//    (2000 x 2000 pixels), engines warm: goal under 0.5 s.
//    The first reading of the process (engines made) is reported as cold_ms.
//  - Indexing a 4K grab in the background: the longest stall of the GUI
//    thread's event loop meanwhile (a 1 ms timer's late ticks): goal under 16 ms.
//  - Indexing a text-rich 1080p screen: CPU seconds per grab, goal <= 1.0;
//    and a page of lines with one address among them.
//  - Page kinds of everyday screens (a full-screen editor of monospace
//    text, a page of 14 pt monospace, UI text, a Korean chat, a table, a
//    whole desktop, a dense 1080p page, terminals, a package manager's
//    output, a man page, a dark code editor) and of pictures without text
//    (a photo-like screen, a plasma with grain), each read once on one
//    thread: Copy Text's CPU seconds against the text engine's command line
//    on one thread, goal a ratio <= 1.0 on every kind and under 0.25 on
//    the pictures without text. Among them photo screens with the tray icon
//    in a corner or a clock in a panel.
//  - The History's reading (the text index's, in its own class and way) of
//    a photo screen with the tray icon, one with a clock and a dense text
//    screen: CPU seconds against the command line's on the same pixels,
//    goal a ratio <= 1.0.
//  - A burst of 30 4K grabs handed to the indexer at once: peak memory of the
//    process, goal <= 400 MB; memory a while after the burst (60 s, or
//    $TW_BENCH_SETTLE_S; engines are let go 30 s after the last reading),
//    goal within 50 MB of the level before the burst.
// The 4K picture is the shared fixtures' desktop-4k.png ($TW_FIXTURES, else
// the folder the build found beside the repository).
#include "desktop_fixture.h"
#include "history/history_store.h"
#include "photo_screens.h"
#include "screen_pages.h"
#include "system/async.h"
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

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// CPU seconds of the whole process so far: the readers' threads included.
double cpuOf(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double processCpu() {
    return cpuOf(RUSAGE_SELF);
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

// The result of a reading on the pool, waited for as Copy Text waits: a
// future's own wait would run a reading that has not started yet on this,
// the GUI thread, under the GUI thread's deadline.
template <typename T>
T awaited(QFuture<T> f) {
    while (!f.isFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return f.result();
}

void BM_CopyTextDenseArea(benchmark::State& state) {
    const QImage area = denseArea(1000, 2.0);
    const tw::OCREngine engine;
    // As Copy Text reads: off the GUI thread, waited for. The first reading
    // makes the engines.
    QElapsedTimer cold;
    cold.start();
    (void)awaited(engine.recognize(area));
    state.counters["cold_ms"] = double(cold.nsecsElapsed()) / 1e6;
    qsizetype chars = 0;
    const double cpu0 = processCpu();
    for (auto _ : state) {
        auto text = awaited(engine.recognize(area));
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
    auto read = [&] { return awaited(tw::runOn(tw::Priority::UserInitiated, [&] { return tw::OCREngine::perform(r, area); })); };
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

// The shared indexer's own reading, on a store in a temporary folder.
struct IndexRun {
    QTemporaryDir dir;
    std::shared_ptr<tw::HistoryStore> store = *tw::HistoryStore::open(dir.filePath(QStringLiteral("history.sqlite")));
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;

    int64_t row() {
        return *store->insert(QStringLiteral("image"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, 1.7e9);
    }
    void index(const QImage& picture, std::optional<QString> copy = std::nullopt) {
        auto s = store;
        auto write = [s](int64_t id, const QString& text) -> tl::expected<void, QString> {
            auto done = s->updateText(id, text);
            if (!done) return tl::unexpected(done.error().description);
            return {};
        };
        tw::TextIndexer::shared().index(picture, row(), write, [this](const std::optional<QString>&) {
            std::lock_guard l(mu);
            ++done;
            cv.notify_all();
        }, std::move(copy));
    }
    void waitFor(int n) {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return done >= n; });
    }
};

double rssMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_IndexTextRich1080pCpu(benchmark::State& state) {
    const QImage screen = tw::bench::desktop().copy(0, 0, 1920, 1080);
    IndexRun run;
    int handed = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpu0 = processCpu();
        run.index(screen);
        run.waitFor(++handed);
        cpu += processCpu() - cpu0;
    }
    state.counters["cpu_s_per_grab"] = cpu / double(state.iterations());
    state.counters["chars"] = double(run.store->search(QStringLiteral("history"), 5).size());
}
BENCHMARK(BM_IndexTextRich1080pCpu)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A 1080p page of plain lines whose first line holds an address: its "@"
// looks like the glyphs of the scripts whose models read slower, and only
// the lines around it need those models.
void BM_IndexLinesWithAnAddressCpu(benchmark::State& state) {
    QImage page(1920, 1080, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter p(&page);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(15);
        p.setFont(f);
        p.setPen(QColor(30, 30, 30));
        const QString words = QStringLiteral(
            "Quarterly revenue grew while support tickets fell; the release notes list 42 fixes, a new export "
            "dialog and faster search across every project folder");
        p.drawText(24, 30, QStringLiteral("Questions: write to ada.lovelace@example.com before the review"));
        for (int y = 56, i = 0; y < 1070; y += 26, ++i)
            p.drawText(24, y, words.mid((i * 7) % 40) + QStringLiteral(" %1").arg(i));
    }
    IndexRun run;
    int handed = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpu0 = processCpu();
        run.index(page);
        run.waitFor(++handed);
        cpu += processCpu() - cpu0;
    }
    state.counters["cpu_s_per_grab"] = cpu / double(state.iterations());
}
BENCHMARK(BM_IndexLinesWithAnAddressCpu)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Lines of `text` in `family` at `pixelSize`, `step` apart, on a white page.
QImage linesPage(int width, int height, const QString& family, int pixelSize, int step,
                 const std::function<QString(int)>& text) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont f(family);
    f.setPixelSize(pixelSize);
    p.setFont(f);
    p.setPen(QColor(20, 20, 20));
    for (int y = step, i = 0; y < height - 4; y += step, ++i) p.drawText(12, y, text(i));
    return img;
}

QString wordsFrom(int line, int count) {
    static const QStringList words =
        QStringLiteral(
            "invoice harbour cedar total 2291 export dialog ferry notes lantern copper kettle meadow slate orchard "
            "finch marble anchor tide 42 review folder search release")
            .split(QLatin1Char(' '));
    QStringList out;
    for (int i = 0; i < count; ++i) out << words[(line * 5 + i * 3) % words.size()];
    return out.join(QLatin1Char(' '));
}

// A screen of `width` x `height` covered with copies of `page`.
QImage tiled(const QImage& page, int width, int height) {
    QImage out(width, height, QImage::Format_RGB32);
    QPainter p(&out);
    for (int y = 0; y < height; y += page.height())
        for (int x = 0; x < width; x += page.width()) p.drawImage(x, y, page);
    return out;
}

struct PageKind {
    const char* name;
    std::function<QImage()> draw;
};

// A photo screen with the tray icon in a corner, or with a clock in a panel.
QImage withIcon(tw::test::Scene scene) {
    return tw::test::withTrayIcon(tw::test::scene(scene));
}
QImage withClock(tw::test::Scene scene) {
    return tw::test::withClockPanel(tw::test::scene(scene), QStringLiteral("14:32"));
}

const std::vector<PageKind>& pageKinds() {
    static const std::vector<PageKind> kinds{
        // A full-screen editor: 56 lines of 14 words in 11 pt monospace.
        {"editor 1080p mono 11pt",
         [] {
             return linesPage(1920, 1080, QStringLiteral("DejaVu Sans Mono"), 15, 19,
                              [](int i) { return wordsFrom(i, 14); });
         }},
        {"mono 14pt",
         [] {
             return linesPage(1100, 700, QStringLiteral("DejaVu Sans Mono"), 19, 28,
                              [](int i) { return wordsFrom(i, 9); });
         }},
        {"UI text 13px", [] { return denseArea(600, 1.0); }},
        {"Korean chat",
         [] {
             return linesPage(700, 400, QStringLiteral("WenQuanYi Micro Hei"), 16, 32, [](int i) {
                 const QStringList lines{QStringLiteral("오늘 저녁에 영화 볼래?"), QStringLiteral("ㅋㅋㅋ 좋아"),
                                         QStringLiteral("파일 보냈어요 report 2026.pdf"), QStringLiteral("ㅋㅋ 네")};
                 return lines[i % lines.size()];
             });
         }},
        {"table",
         [] {
             return linesPage(900, 500, QStringLiteral("DejaVu Sans"), 14, 26, [](int i) {
                 return QStringLiteral("%1        Express        09:%2        Platform %3")
                     .arg(i + 1)
                     .arg(10 + i, 2, 10, QLatin1Char('0'))
                     .arg(i % 12 + 1);
             });
         }},
        {"desktop 1080p",
         [] { return tw::bench::desktop().copy(0, 0, 1920, 1080).convertToFormat(QImage::Format_RGB32); }},
        // Pictures without text: a photo, a game or a video frame.
        {"photo-like 1080p", [] { return tw::test::photoLike(1920, 1080); }},
        {"plasma 1080p", [] { return tw::test::plasma(1920, 1080); }},
        {"dense text 1080p", [] { return tw::test::denseScreen(); }},
        {"dark terminal 1080p", [] { return tiled(tw::test::darkTerminal().image, 1920, 1080); }},
        {"dark terminal", [] { return tw::test::darkTerminal().image; }},
        {"package manager", [] { return tw::test::packageManager().image; }},
        {"man page", [] { return tw::test::manPage().image; }},
        {"dark code editor 1080p", [] { return tiled(tw::test::darkCodeEditor().image, 1920, 1080); }},
        // Photo screens with the tray icon in a corner or a clock in a panel.
        {"horizon 1080p + tray icon", [] { return withIcon(tw::test::Scene::horizon); }},
        {"horizon 1080p + clock", [] { return withClock(tw::test::Scene::horizon); }},
        {"ripples 1080p + tray icon", [] { return withIcon(tw::test::Scene::ripples); }},
        {"foliage 1080p + clock", [] { return withClock(tw::test::Scene::foliage); }},
    };
    return kinds;
}

// The command line's CPU seconds on `file` with the models of `request`, on
// one thread.
double commandLineCpu(const QString& file, const tw::ocr::TextRequest& request) {
    const double child0 = cpuOf(RUSAGE_CHILDREN);
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral("tesseract"),
              {file, QStringLiteral("-"), QStringLiteral("-l"), tw::ocr::modelsFor(request).join(QLatin1Char('+'))});
    cli.waitForFinished(300000);
    return cpuOf(RUSAGE_CHILDREN) - child0;
}

// One page kind read once by Copy Text and once by the command line, both
// on one thread: CPU seconds of each.
void BM_PageKindCpuAgainstCommandLine(benchmark::State& state) {
    const PageKind& kind = pageKinds()[size_t(state.range(0))];
    state.SetLabel(kind.name);
    const QImage page = kind.draw();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("page.png"));
    page.save(file);
    tw::ocr::TextRequest request;
    request.languages = tw::OCREngine::defaultLanguages();
    request.maxThreads = 1;
    (void)tw::OCREngine::perform(request, page); // engines made
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        // The whole reading: the GUI thread's deadline would cut it short on
        // a busy machine, and a reading cut short costs less.
        request.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        const double cpu0 = processCpu();
        auto read = tw::OCREngine::perform(request, page);
        if (read) (void)tw::OCREngine::tidy(std::move(*read), {});
        ours += processCpu() - cpu0;
        theirs += commandLineCpu(file, request);
    }
    const double n = double(state.iterations());
    state.counters["copy_text_cpu_s"] = ours / n;
    state.counters["command_line_cpu_s"] = theirs / n;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_PageKindCpuAgainstCommandLine)
    ->DenseRange(0, int(pageKinds().size()) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The History's reading of one screen (the shared indexer's, as a Copy
// Screen hands it over) and the command line's, on the same pixels: CPU
// seconds of each.
void BM_IndexCpuAgainstCommandLine(benchmark::State& state) {
    static const std::vector<PageKind> kinds{
        {"horizon 1080p + tray icon", [] { return withIcon(tw::test::Scene::horizon); }},
        {"horizon 1080p + clock", [] { return withClock(tw::test::Scene::horizon); }},
        {"dense text 1080p", [] { return tw::test::denseScreen(); }},
    };
    const PageKind& kind = kinds[size_t(state.range(0))];
    state.SetLabel(kind.name);
    const QImage page = kind.draw();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("page.png"));
    page.save(file);
    tw::ocr::TextRequest request;
    request.languages = tw::OCREngine::defaultLanguages();
    IndexRun run;
    int handed = 0;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double cpu0 = processCpu();
        run.index(page);
        run.waitFor(++handed);
        ours += processCpu() - cpu0;
        theirs += commandLineCpu(file, request);
    }
    const double n = double(state.iterations());
    state.counters["history_cpu_s"] = ours / n;
    state.counters["command_line_cpu_s"] = theirs / n;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_IndexCpuAgainstCommandLine)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_IndexBurstOf4KGrabsMemory(benchmark::State& state) {
    // $TW_BENCH_BURST grabs instead (the peak is reached once a few wait):
    // on a busy machine the idle-class readers take long over thirty.
    const int grabs = qEnvironmentVariableIsSet("TW_BENCH_BURST") ? qEnvironmentVariableIntValue("TW_BENCH_BURST") : 30;
    const int settle = qEnvironmentVariableIsSet("TW_BENCH_SETTLE_S") ? qEnvironmentVariableIntValue("TW_BENCH_SETTLE_S") : 60;
    IndexRun run;
    // Every grab has its copy in the history folder, as the delivery writes it.
    const QString png = run.dir.filePath(QStringLiteral("grab.png"));
    tw::bench::desktop().save(png);
    for (auto _ : state) {
        const double before = rssMB();
        std::atomic<bool> sampling{true};
        std::atomic<double> peak{before};
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak.load(), rssMB());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const double cpu0 = processCpu();
        for (int i = 0; i < grabs; ++i) {
            const QString copy = run.dir.filePath(QStringLiteral("grab-%1.png").arg(i));
            QFile::copy(png, copy);
            run.index(tw::bench::desktop().copy(), copy);  // a picture of its own, as every grab is
        }
        run.waitFor(grabs);
        const double cpu = processCpu() - cpu0;
        std::this_thread::sleep_for(std::chrono::seconds(settle));
        sampling = false;
        sampler.join();
        state.counters["rss_before_mb"] = before;
        state.counters["peak_mb"] = peak.load();
        state.counters["rss_after_settle_mb"] = rssMB();
        state.counters["settle_s"] = settle;
        state.counters["grabs"] = grabs;
        state.counters["cpu_s_per_grab"] = cpu / grabs;
    }
}
BENCHMARK(BM_IndexBurstOf4KGrabsMemory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
