// Several threads and processes on one database, and a writer killed in the
// middle of its inserts.
#include "support/test_env.h"
#include "history_test_util.h"

#include <QProcess>

#include <atomic>
#include <csignal>
#include <set>
#include <thread>

using namespace tw;
using namespace tw::test;

namespace {

// Puts one SQLite history under load from threads, from a second process, or from a process that
// gets killed, then compares what the store holds with what was written. The two process tests run
// a separate writer program, giving it the database path and a number. Every test calls
// expectHealthy, which checks the file through rawQuery rather than through the store under test.
void expectHealthy(const QString& db) {
    EXPECT_EQ(rawQuery(db, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    // Fails (a test failure in rawQuery) when the index and the table disagree.
    rawQuery(db, QStringLiteral("INSERT INTO captures_fts(captures_fts, rank) VALUES('integrity-check', 1)"));
}

// With the variable unset the path is empty, the process cannot start, and the test stops at
// waitForStarted.
QString writer() { return qEnvironmentVariable("TW_HISTORY_WRITER"); }

} // namespace

TEST(HistoryConcurrency, ThreadsInsertSearchAndSweepAtOnce) {
    const QString dir = freshDir();
    auto s = openStoreIn(dir);
    ASSERT_TRUE(s);
    std::atomic<int> changes{0};
    s->setOnChange([&] { ++changes; });

    constexpr int kWriters = 4, kPerWriter = 150;
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    // One list per writer, sized before the threads start: each thread appends only to its own, so
    // no lock is needed.
    std::vector<std::vector<int64_t>> made(kWriters);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                auto id = s->insert(QStringLiteral("image"), QStringLiteral("thread%1 item%2 common").arg(w).arg(i),
                                    std::nullopt, std::nullopt, std::nullopt, QStringLiteral("stamp%1").arg(i),
                                    std::nullopt, std::nullopt, double(i));
                if (!id) ++failures;
                else made[w].push_back(*id);
                // Runs for i = 0, 10, ... 140, so 15 times per writer. The new text keeps the word
                // "common", so the searcher's check holds before and after the update.
                if (id && i % 10 == 0) (void)s->updateText(*id, QStringLiteral("thread%1 item%2 common again").arg(w).arg(i));
            }
        });
    }
    std::thread searcher([&] {
        while (writing) {
            for (const auto& r : s->search(QStringLiteral("common"), 50))
                if (!r.text || !r.text->contains(QStringLiteral("common"))) ++failures;
            (void)s->search(QStringLiteral("stamp1"), 50);
            (void)s->count();
        }
    });
    std::thread sweeper([&] {
        while (writing) (void)s->sweep(1e9, 36500, 200);
    });
    // The writers are joined before the flag is cleared, so searching and sweeping go on through
    // all the inserts; joining the other two first would wait forever.
    for (auto& t : threads) t.join();
    writing = false;
    searcher.join();
    sweeper.join();

    EXPECT_EQ(failures, 0);
    std::set<int64_t> all;
    for (const auto& ids : made) {
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), size_t(kWriters * kPerWriter));  // no id handed out twice
    (void)s->sweep(1e9, 36500, 200);
    // 600 rows went in; with the writers finished, this last sweep must leave exactly its limit of
    // 200.
    EXPECT_EQ(s->count(), 200);
    // More than 600: one notice per insert is not enough to pass.
    EXPECT_GT(changes, kWriters * kPerWriter);
    expectHealthy(dir + QStringLiteral("/history.sqlite"));
}

TEST(HistoryConcurrency, AnotherProcessWritesAtTheSameTime) {
    const QString dir = freshDir();
    const QString db = dir + QStringLiteral("/history.sqlite");
    auto s = openStoreIn(dir);
    ASSERT_TRUE(s);
    QProcess other;
    other.start(writer(), {db, QStringLiteral("300")});
    ASSERT_TRUE(other.waitForStarted());
    int failures = 0;
    for (int i = 0; i < 300; ++i) {
        auto id = s->insert(QStringLiteral("ocr"), QStringLiteral("main row %1").arg(i), std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, double(i));
        if (!id) {
            ADD_FAILURE() << id.error().description.toStdString();
            if (++failures > 3) break;
        }
    }
    ASSERT_TRUE(other.waitForFinished(60000));
    EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    EXPECT_EQ(s->count(), 600);
    // Both texts contain "row", so only "writer" tells the other process's 300 rows from the 300
    // written here. The limit of 1000 is high enough not to cut the result.
    EXPECT_EQ(s->searchFTS(QStringLiteral("writer row"), 1000)->size(), 300u);
    expectHealthy(db);
}

TEST(HistoryConcurrency, WriterKilledMidInsertLeavesAGoodDatabase) {
    const QString dir = freshDir();
    const QString db = dir + QStringLiteral("/history.sqlite");
    QProcess p;
    p.start(writer(), {db, QStringLiteral("0")});
    ASSERT_TRUE(p.waitForStarted());
    int lines = 0;
    QByteArray buffer;
    while (lines < 300 && p.waitForReadyRead(20000)) {
        buffer += p.readAllStandardOutput();
        // Counts finished lines only, so a line still being written is not taken as a reported
        // insert.
        lines = int(buffer.count('\n'));
    }
    ASSERT_GE(lines, 300) << p.readAllStandardError().toStdString();
    tw::test::signalProcess(p, SIGKILL);
    ASSERT_TRUE(p.waitForFinished());
    // Shows the signal ended the writer, not a normal exit before it.
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);

    auto s = HistoryStore::open(db);
    ASSERT_TRUE(s) << s.error().description.toStdString();
    // Every insert the writer reported is there.
    EXPECT_GE((*s)->count(), lines);
    expectHealthy(db);
    // The file must also take new writes after the kill, not just read well.
    EXPECT_TRUE((*s)->insert(QStringLiteral("image"), QStringLiteral("after the crash"), std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1));
}
