// History on a 100,000-row database: what the History window waits for
// while the user types, and what a grab pays for its row. The goal for a
// common word is its first page (200 rows) in under 20 ms.
#include "history/history_store.h"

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

const char* const kWords[] = {"invoice", "meeting", "terminal", "error",   "report",  "budget",  "design",
                              "review",  "login",   "password", "server",  "config",  "status",  "build",
                              "deploy",  "project", "weekly",   "summary", "chart",   "table",   "window",
                              "button",  "settings", "profile", "network", "update",  "release", "version"};

// One database for every benchmark, filled in one transaction on its own
// connection so the setup takes seconds, not minutes. The triggers index
// every row exactly as the store's own inserts would.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<tw::HistoryStore> store;

    Fixture() {
        path = dir.filePath(QStringLiteral("history.sqlite"));
        store = *tw::HistoryStore::open(path);
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO captures(ts, kind, text, image_path, rect, screen, stamp, file_path, seconds) "
                           "VALUES (?,?,?,?,?,?,?,?,?)",
                           -1, &st, nullptr);
        std::mt19937 rng(7);
        const int nWords = int(std::size(kWords));
        for (int i = 0; i < kRows; ++i) {
            // About one row in three holds "the"; every row has a dozen words.
            std::string text = (i % 3 == 0) ? "the " : "";
            for (int w = 0; w < 12; ++w) text += std::string(kWords[rng() % nWords]) + ' ';
            text += "row" + std::to_string(i);
            const bool take = i % 50 == 0;
            const std::string image = "/home/u/.local/share/Tarnwick/images/" + std::to_string(i) + ".png";
            const std::string stamp = "2024-05-" + std::to_string(1 + i % 28) + " 12:00";
            const std::string file = "/home/u/Videos/Take " + std::to_string(i) + ".mp4";
            sqlite3_bind_double(st, 1, 1.7e9 + i * 60.0);
            sqlite3_bind_text(st, 2, take ? "recording" : (i % 7 == 0 ? "ocr" : "image"), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, image.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 5, "10,20 800x600", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 6, "display1 1920x1080", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 7, stamp.c_str(), -1, SQLITE_TRANSIENT);
            if (take) {
                sqlite3_bind_text(st, 8, file.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_double(st, 9, 12.5);
            } else {
                sqlite3_bind_null(st, 8);
                sqlite3_bind_null(st, 9);
            }
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // The steady state of a long-used file: its pages in the file, not the log.
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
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
