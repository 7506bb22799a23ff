// The History window over 100,000 rows, offscreen: from asking for the
// window to its first page drawn (goal under 100 ms), and from the last key
// of a typed word to its results shown (goal under 30 ms), typed at a
// person's pace and as fast as keys can come.
#include "history/history_store.h"
#include "history/window/history_window.h"
#include "history_rows.h"
#include "system/defaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

constexpr int kRows = 100000;
constexpr int kPictures = 300;  // the newest rows have real picture copies

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<tw::HistoryStore> store;
    std::shared_ptr<tw::Defaults> settings = tw::Defaults::inMemory();

    Fixture() {
        const QString path = dir.filePath(QStringLiteral("history.sqlite"));
        store = *tw::HistoryStore::open(path);
        QDir(dir.path()).mkpath(QStringLiteral("images"));
        QImage picture(1280, 720, QImage::Format_RGB32);
        bench::writeRows(path, kRows, [&](int i, std::mt19937& rng) {
            bench::Row r;
            r.text = bench::words(rng, i);
            r.ts = 1.7e9 + i * 60.0;
            r.kind = i % 7 == 0 ? "ocr" : "image";
            r.image = dir.filePath(QStringLiteral("images/%1-image.png").arg(i)).toStdString();
            r.stamp = "2024-05-17 12:00";
            if (i >= kRows - kPictures) {
                picture.fill(QColor::fromHsv(i % 360, 180, 200));
                picture.save(QString::fromStdString(r.image));
            }
            return r;
        });
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::unique_ptr<tw::HistoryWindow> makeWindow() {
    tw::HistoryWindow::Env env;
    env.defaults = fixture().settings.get();
    return std::make_unique<tw::HistoryWindow>(fixture().store, env);
}

// Turns the event loop until the window shows a result; false after 5 s.
bool waitShown(int& shown) {
    const int before = shown;
    QElapsedTimer t;
    t.start();
    while (shown == before && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents);
    return shown > before;
}

void typeKey(QLineEdit* field, QChar c) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(field, &release);
}

} // namespace

// A fresh controller each time: the window is built, shown, its first page
// listed off the GUI thread and drawn.
static void BM_OpenToFirstPageShown(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        auto w = makeWindow();
        int shown = 0;
        QObject::connect(w.get(), &tw::HistoryWindow::refreshed, [&] { ++shown; });
        QElapsedTimer t;
        t.start();
        w->showAndFocus();
        if (!waitShown(shown)) state.SkipWithError("no rows shown");
        w->table()->viewport()->repaint();
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        state.counters["rows"] = double(w->rows().size());
        w->window()->hide();
    }
}
BENCHMARK(BM_OpenToFirstPageShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Typing "budget" (in about a third of all rows) with `gap` ms between
// keys; the time from the last key to its results on screen.
static void typingBench(benchmark::State& state, const QString& word, int gapMs) {
    auto w = makeWindow();
    int shown = 0;
    QObject::connect(w.get(), &tw::HistoryWindow::refreshed, [&] { ++shown; });
    w->showAndFocus();
    waitShown(shown);
    QLineEdit* field = w->searchField();
    for (auto _ : state) {
        if (!field->text().isEmpty()) {
            field->clear();
            waitShown(shown);
        }
        for (int i = 0; i + 1 < word.size(); ++i) {
            typeKey(field, word[i]);
            QElapsedTimer gap;
            gap.start();
            while (gap.elapsed() < gapMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        const int before = shown;
        QElapsedTimer t;
        t.start();
        typeKey(field, word.back());
        // Results of earlier keys may still land; wait for the word's own.
        QElapsedTimer limit;
        limit.start();
        while ((shown == before || w->searchField()->text() != word || w->rows().empty() ||
                !w->rows().front().text.value_or(QString()).contains(word)) &&
               limit.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        w->table()->viewport()->repaint();
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        state.counters["rows"] = double(w->rows().size());
    }
}

static void BM_TypeWordAtPace(benchmark::State& state) { typingBench(state, QStringLiteral("budget"), 120); }
BENCHMARK(BM_TypeWordAtPace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

static void BM_TypeWordFast(benchmark::State& state) { typingBench(state, QStringLiteral("budget"), 0); }
BENCHMARK(BM_TypeWordFast)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

static void BM_TypeRareWordAtPace(benchmark::State& state) { typingBench(state, QStringLiteral("row4242"), 120); }
BENCHMARK(BM_TypeRareWordAtPace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
