// The retention sweep of a long-used History: 19,000 rows past their time in
// a 20,000-row database. Batched (the store's sweep, 256 rows a transaction,
// the lock let go between batches) beside all rows in one transaction, and
// what an insert of a grab waits meanwhile.
#include "history/history_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

constexpr int kRows = 20000;
constexpr int kOld = 19000;
constexpr double kNow = 1.8e9;

// One filled database, copied fresh for every run.
struct Template {
    QTemporaryDir dir;
    QString path;
    Template() {
        path = dir.filePath(QStringLiteral("template.sqlite"));
        { auto store = tw::HistoryStore::open(path); }
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO captures(ts, kind, text, rect, screen, stamp) VALUES (?,?,?,?,?,?)", -1, &st,
                           nullptr);
        for (int i = 0; i < kRows; ++i) {
            // The oldest 19,000 rows are 40 days old, the rest fresh.
            const double ts = i < kOld ? kNow - 40 * 86400.0 + i : kNow - (kRows - i);
            const std::string text = "grab text meeting report row" + std::to_string(i);
            sqlite3_bind_double(st, 1, ts);
            sqlite3_bind_text(st, 2, "image", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, "0,0 800x600", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 5, "display1 1920x1080", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 6, "2024-05-01 12:00", -1, SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // A fresh copy of the database at `to`.
    void copyTo(const QString& to) const {
        QFile::remove(to);
        QFile::remove(to + QStringLiteral("-wal"));
        QFile::remove(to + QStringLiteral("-shm"));
        QFile::copy(path, to);
    }
};

const Template& filled() {
    static Template t;
    return t;
}

// The same victims deleted on a connection of its own, in a single
// transaction or each in its own.
int64_t deleteOnItsOwn(const QString& path, bool oneTransaction) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_busy_timeout(db, 5000);
    if (oneTransaction) sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* ids = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM captures WHERE ts < ?", -1, &ids, nullptr);
    sqlite3_bind_double(ids, 1, kNow - 30 * 86400.0);
    std::vector<int64_t> victims;
    while (sqlite3_step(ids) == SQLITE_ROW) victims.push_back(sqlite3_column_int64(ids, 0));
    sqlite3_finalize(ids);
    sqlite3_stmt* del = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM captures WHERE id = ?", -1, &del, nullptr);
    for (int64_t id : victims) {
        sqlite3_reset(del);
        sqlite3_bind_int64(del, 1, id);
        sqlite3_step(del);
    }
    sqlite3_finalize(del);
    if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return int64_t(victims.size());
}

// Runs `sweep`, alone or while the store takes one insert after another
// (a grab every few milliseconds, far more than a user makes); reports the
// longest single insert.
template <typename Sweep> void run(benchmark::State& state, Sweep sweep, bool inserts) {
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("history.sqlite"));
    double longest = 0;
    int64_t removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        filled().copyTo(path);
        auto store = *tw::HistoryStore::open(path);
        state.ResumeTiming();
        std::atomic<bool> done{false};
        std::thread sweeper([&] {
            removed = sweep(*store, path);
            done = true;
        });
        int i = 0;
        while (inserts && !done) {
            QElapsedTimer t;
            t.start();
            (void)store->insert(QStringLiteral("image"), QStringLiteral("fresh %1").arg(++i), std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, kNow);
            longest = std::max(longest, t.nsecsElapsed() / 1e6);
        }
        sweeper.join();
    }
    state.counters["removed"] = double(removed);
    if (inserts) state.counters["longest_insert_ms"] = longest;
}

int64_t batched(tw::HistoryStore& store, const QString&) { return store.sweep(kNow, 30, 5000); }
int64_t oneTransaction(tw::HistoryStore&, const QString& path) { return deleteOnItsOwn(path, true); }
int64_t rowByRow(tw::HistoryStore&, const QString& path) { return deleteOnItsOwn(path, false); }

} // namespace

// The store's sweep: batches of 256, the lock let go between them.
static void BM_SweepBatched(benchmark::State& state) { run(state, batched, false); }
BENCHMARK(BM_SweepBatched)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
static void BM_SweepBatchedWhileInserting(benchmark::State& state) { run(state, batched, true); }
BENCHMARK(BM_SweepBatchedWhileInserting)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// For comparison: every victim in one transaction, as fast as deleting gets,
// while an insert waits for all of it.
static void BM_SweepOneTransaction(benchmark::State& state) { run(state, oneTransaction, false); }
BENCHMARK(BM_SweepOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
static void BM_SweepOneTransactionWhileInserting(benchmark::State& state) { run(state, oneTransaction, true); }
BENCHMARK(BM_SweepOneTransactionWhileInserting)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// What the sweep did before: every row its own transaction.
static void BM_SweepRowByRowWhileInserting(benchmark::State& state) { run(state, rowByRow, true); }
BENCHMARK(BM_SweepRowByRowWhileInserting)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
