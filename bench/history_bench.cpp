// History on a 100,000-row database: what the History window waits for
// while the user types, and what a grab pays for its row. The goal for a
// common word is its first page (200 rows) in under 20 ms.
#include "history/history_store.h"
#include "history_rows.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <random>

namespace {

constexpr int kRows = 100000;
constexpr int kPage = 200;

// One database for every benchmark.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<tw::HistoryStore> store;

    Fixture() {
        path = dir.filePath(QStringLiteral("history.sqlite"));
        store = *tw::HistoryStore::open(path);
        bench::writeRows(path, kRows, [](int i, std::mt19937& rng) {
            bench::Row r;
            // About one row in three holds "the"; every row has a dozen words.
            r.text = (i % 3 == 0) ? "the " : "";
            r.text += bench::words(rng, i);
            const bool take = i % 50 == 0;
            r.ts = 1.7e9 + i * 60.0;
            r.kind = take ? "recording" : (i % 7 == 0 ? "ocr" : "image");
            r.image = "/home/u/.local/share/Tarnwick/images/" + std::to_string(i) + ".png";
            r.stamp = "2024-05-" + std::to_string(1 + i % 28) + " 12:00";
            if (take) {
                r.file = "/home/u/Videos/Take " + std::to_string(i) + ".mp4";
                r.seconds = 12.5;
            }
            return r;
        });
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void searchBench(benchmark::State& state, const char* query, const std::optional<QStringList>& kinds = {}) {
    auto& store = *fixture().store;
    const QString q = QString::fromUtf8(query);
    size_t n = 0;
    for (auto _ : state) {
        auto rows = store.search(q, kPage, kinds);
        n = rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(n);
}

} // namespace

static void BM_ListRecent(benchmark::State& state) {
    auto& store = *fixture().store;
    for (auto _ : state) benchmark::DoNotOptimize(store.listRecent(kPage));
}
BENCHMARK(BM_ListRecent)->Unit(benchmark::kMillisecond);

// The goal: a common word's first page in under 20 ms.
static void BM_SearchCommonWord(benchmark::State& state) { searchBench(state, "the"); }
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond);

// The index half alone, without the stamp and file-name scan.
static void BM_SearchFTSCommonWord(benchmark::State& state) {
    auto& store = *fixture().store;
    for (auto _ : state) benchmark::DoNotOptimize(store.searchFTS(QStringLiteral("the"), kPage));
}
BENCHMARK(BM_SearchFTSCommonWord)->Unit(benchmark::kMillisecond);

static void BM_SearchFTSRareWord(benchmark::State& state) {
    auto& store = *fixture().store;
    for (auto _ : state) benchmark::DoNotOptimize(store.searchFTS(QStringLiteral("row4242"), kPage));
}
BENCHMARK(BM_SearchFTSRareWord)->Unit(benchmark::kMillisecond);

static void BM_SearchCommonPrefix(benchmark::State& state) { searchBench(state, "rep"); }
BENCHMARK(BM_SearchCommonPrefix)->Unit(benchmark::kMillisecond);

static void BM_SearchPhrase(benchmark::State& state) { searchBench(state, "meeting rev"); }
BENCHMARK(BM_SearchPhrase)->Unit(benchmark::kMillisecond);

static void BM_SearchRareWord(benchmark::State& state) { searchBench(state, "row4242"); }
BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMillisecond);

static void BM_SearchCommonWordOneKind(benchmark::State& state) {
    searchBench(state, "the", QStringList{QStringLiteral("ocr")});
}
BENCHMARK(BM_SearchCommonWordOneKind)->Unit(benchmark::kMillisecond);

// No text match: the text, stamp and file-name LIKE scans all run.
static void BM_SearchNoMatch(benchmark::State& state) { searchBench(state, "zzqx"); }
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);

static void BM_SearchFileName(benchmark::State& state) { searchBench(state, "take 99"); }
BENCHMARK(BM_SearchFileName)->Unit(benchmark::kMillisecond);

// One grab's row, committed on its own as the delivery does it.
static void BM_Insert(benchmark::State& state) {
    auto& store = *fixture().store;
    int64_t i = 0;
    for (auto _ : state) {
        ++i;
        auto id = store.insert(QStringLiteral("image"), QStringLiteral("fresh grab text meeting %1").arg(i),
                               QStringLiteral("/home/u/.local/share/Tarnwick/images/new.png"),
                               QStringLiteral("0,0 100x100"), QStringLiteral("display1 1920x1080"),
                               QStringLiteral("stamp"), std::nullopt, std::nullopt, 1.8e9 + double(i));
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_Insert)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
