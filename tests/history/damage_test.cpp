// The program's own History on a damaged file: whatever the damage (cut
// short, overwritten, random bytes, something else in the file's place,
// damaged pages a write runs into), the file is set aside once, byte for
// byte and with its write-ahead log, a fresh one takes its place, the write
// that found it goes through, and new rows never take an id of the old ones.
#include "history_test_util.h"
#include "support/file_damage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;
using tw::test::freshDir;
using tw::test::overwrite;
using tw::test::randomBytes;
using tw::test::rawQuery;

namespace {

constexpr int kRows = 300;
constexpr qint64 kPage = 4096;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A History of kRows rows with text (several pages of table, index and
// full-text index), one editor session, one picture copy; closed, so its
// write-ahead log is back in the file.
struct Made {
    QString dir, db;
    std::map<QString, int> roots;  // the root page of each table and index
};

Made makeHistory() {
    Made m;
    m.dir = freshDir(QStringLiteral("history"));
    m.db = m.dir + QStringLiteral("/history.sqlite");
    test::openStoreIn(m.dir);  // made by the store, then filled in one transaction
    rawQuery(m.db, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                  "INSERT INTO captures(ts, kind, text) SELECT i, 'image', printf('row %d ', i) || "
                                  "replace(hex(zeroblob(60)), '00', 'text ') FROM n")
                       .arg(kRows));
    rawQuery(m.db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    for (const QString& row : rawQuery(m.db, QStringLiteral("SELECT name, rootpage FROM sqlite_master WHERE rootpage > 0")))
        m.roots[row.section(u'|', 0, 0)] = row.section(u'|', 1).toInt();
    QDir().mkpath(m.dir + QStringLiteral("/EditorSessions"));
    writeAll(m.dir + QStringLiteral("/EditorSessions/editor-session-%1.json").arg(kRows), "{\"annotations\":[]}");
    QDir().mkpath(m.dir + QStringLiteral("/images"));
    writeAll(m.dir + QStringLiteral("/images/old.png"), "a picture of an old row");
    return m;
}

struct Case {
    const char* name;
    std::function<void(const Made&)> damage;
    bool file = true;  // a regular file stays in its place to be compared
};

std::vector<Case> damages() {
    auto page = [](const Made& m, const char* table) { return qint64(m.roots.at(QString::fromLatin1(table)) - 1) * kPage; };
    return {
        {"cut to 50 bytes", [](const Made& m) { ASSERT_EQ(::truncate(QFile::encodeName(m.db).constData(), 50), 0); }},
        {"cut to its first page", [](const Made& m) { ASSERT_EQ(::truncate(QFile::encodeName(m.db).constData(), kPage), 0); }},
        {"cut in half",
         [](const Made& m) {
             ASSERT_EQ(::truncate(QFile::encodeName(m.db).constData(), QFileInfo(m.db).size() / 2 / kPage * kPage), 0);
         }},
        {"its header overwritten", [](const Made& m) { overwrite(m.db, 0, "not a database!!"); }},
        {"a page size that is none", [](const Made& m) { overwrite(m.db, 16, QByteArray("\x00\x03", 2)); }},
        {"random bytes", [](const Made& m) { writeAll(m.db, randomBytes(QFileInfo(m.db).size(), 7)); }},
        {"zeros", [](const Made& m) { writeAll(m.db, QByteArray(QFileInfo(m.db).size(), '\0')); }},
        {"its schema damaged", [](const Made& m) { overwrite(m.db, 100, randomBytes(kPage - 100, 8)); }},
        {"a folder in its place",
         [](const Made& m) {
             QFile::remove(m.db);
             ASSERT_TRUE(QDir().mkpath(m.db));
         },
         false},
        {"a FIFO in its place",
         [](const Made& m) {
             QFile::remove(m.db);
             ASSERT_EQ(::mkfifo(QFile::encodeName(m.db).constData(), 0600), 0);
         },
         false},
        // Pages a write runs into.
        {"the table's root page", [=](const Made& m) { overwrite(m.db, page(m, "captures"), randomBytes(kPage, 9)); }},
        {"the time index's root page",
         [=](const Made& m) { overwrite(m.db, page(m, "captures_ts"), QByteArray(kPage, '\xff')); }},
        {"the text index's data", [=](const Made& m) { overwrite(m.db, page(m, "captures_fts_data"), randomBytes(kPage, 10)); }},
        {"the text index's terms", [=](const Made& m) { overwrite(m.db, page(m, "captures_fts_idx"), QByteArray(kPage, '\0')); }},
        {"every page after the first",
         [](const Made& m) { overwrite(m.db, kPage, QByteArray(QFileInfo(m.db).size() - kPage, '\0')); }},
    };
}

std::optional<int64_t> insertOne(HistoryStore& s, double ts) {
    auto id = s.insert(QStringLiteral("image"), QStringLiteral("new row"), std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt, ts);
    if (!id) return std::nullopt;
    return *id;
}

// The files set aside, without the logs that went with them.
QStringList keptAside(const Made& m) {
    QStringList out = QDir(m.dir).entryList({QStringLiteral("history.sqlite.bad-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
    out.removeIf([](const QString& n) { return n.endsWith(QLatin1String("-wal")) || n.endsWith(QLatin1String("-shm")); });
    return out;
}

} // namespace

TEST(HistoryDamage, ADamagedFileIsSetAsideOnceAndAFreshOneTakesTheRows) {
    for (const Case& c : damages()) {
        SCOPED_TRACE(c.name);
        const Made m = makeHistory();
        c.damage(m);
        const QByteArray damaged = c.file ? readAll(m.db) : QByteArray();

        std::vector<HistoryRecovery> told;
        auto opened = HistoryStore::openRecovering(m.db, [&](const HistoryRecovery& r) { told.push_back(r); });
        ASSERT_TRUE(opened) << opened.error().description.toStdString();
        HistoryStore& s = **opened;
        int changes = 0;
        s.setOnChange([&] { ++changes; });

        // The grab that comes next is recorded, whenever the damage shows.
        const auto first = insertOne(s, 1000);
        ASSERT_TRUE(first);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(QFileInfo(told[0].keptAs).path(), m.dir);
        EXPECT_FALSE(told[0].reason.isEmpty());
        // Past every id of the old file, and of its editor sessions.
        EXPECT_GT(*first, kRows);
        EXPECT_GE(changes, 1);

        // The damaged file lies aside as it was, nothing of it written over,
        // with no log of it left for the fresh file to take.
        EXPECT_EQ(keptAside(m), QStringList{QFileInfo(told[0].keptAs).fileName()});
        if (c.file) {
            EXPECT_EQ(readAll(told[0].keptAs), damaged);
        }
        // One fresh file, the new row alone in it; later writes need no more.
        ASSERT_TRUE(insertOne(s, 1001));
        EXPECT_EQ(told.size(), 1u);
        EXPECT_EQ(s.count(), 2);
        EXPECT_EQ(rawQuery(m.db, QStringLiteral("SELECT count(*) FROM captures")), QStringList{QStringLiteral("2")});
        EXPECT_EQ(s.searchFTS(QStringLiteral("new row"), 10)->size(), 2u);
        // The picture copies and sessions of the old rows stay.
        EXPECT_EQ(readAll(m.dir + QStringLiteral("/images/old.png")), QByteArray("a picture of an old row"));
        EXPECT_TRUE(QFileInfo::exists(m.dir + QStringLiteral("/EditorSessions/editor-session-%1.json").arg(kRows)));
    }
}

// The ids of the fresh file follow the editor sessions of our own folder
// only, never names in a folder that a link in its place leads to.
TEST(HistoryDamage, SessionsBehindALinkDoNotSetTheFreshIds) {
    const Made m = makeHistory();
    const QString elsewhere = freshDir(QStringLiteral("elsewhere"));
    writeAll(elsewhere + QStringLiteral("/editor-session-900000.json"), "{}");
    const QString sessions = m.dir + QStringLiteral("/EditorSessions");
    ASSERT_TRUE(QDir(sessions).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, sessions));
    ASSERT_EQ(::truncate(QFile::encodeName(m.db).constData(), 50), 0);

    auto opened = HistoryStore::openRecovering(m.db, [](const HistoryRecovery&) {});
    ASSERT_TRUE(opened);
    const auto first = insertOne(**opened, 1000);
    ASSERT_TRUE(first);
    EXPECT_LT(*first, 900000);
}

// A write that runs into damage moves the write-ahead log with the file:
// left behind, it would be played into the fresh file.
TEST(HistoryDamage, TheWriteAheadLogGoesAsideWithItsFile) {
    const Made m = makeHistory();
    overwrite(m.db, qint64(m.roots.at(QStringLiteral("captures")) - 1) * kPage, randomBytes(kPage, 11));
    const QByteArray damaged = readAll(m.db);
    std::vector<HistoryRecovery> told;
    auto opened = HistoryStore::openRecovering(m.db, [&](const HistoryRecovery& r) { told.push_back(r); });
    ASSERT_TRUE(opened);
    // Another process left a row of its own in the log, not yet in the file.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(m.db).constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE note(x); INSERT INTO note VALUES ('kept');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_db_config(other, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(QFileInfo::exists(m.db + QStringLiteral("-wal")));
    const QByteArray log = readAll(m.db + QStringLiteral("-wal"));
    ASSERT_TRUE(insertOne(**opened, 5));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].atOpen);
    EXPECT_EQ(readAll(told[0].keptAs), damaged);
    EXPECT_EQ(readAll(told[0].keptAs + QStringLiteral("-wal")), log);
    // The kept pair still reads as it stood: the other connection's row is there.
    EXPECT_EQ(rawQuery(told[0].keptAs, QStringLiteral("SELECT x FROM note")), QStringList{QStringLiteral("kept")});
    EXPECT_EQ(rawQuery(m.db, QStringLiteral("SELECT count(*) FROM captures")), QStringList{QStringLiteral("1")});
}

TEST(HistoryDamage, OnlyOnceInARunAndOnlyForTheProgramsOwnHistory) {
    // A store opened the plain way (self-test, previews) reports the damage
    // and leaves the file where it is.
    {
        const Made m = makeHistory();
        overwrite(m.db, 0, "not a database!!");
        auto plain = HistoryStore::open(m.db);
        ASSERT_FALSE(plain);
        EXPECT_TRUE(plain.error().damaged);
        EXPECT_TRUE(keptAside(m).isEmpty());
    }
    // A fresh file that is damaged again in the same run is not set aside
    // again: the failure is reported as any other.
    const Made m = makeHistory();
    overwrite(m.db, qint64(m.roots.at(QStringLiteral("captures")) - 1) * kPage, randomBytes(kPage, 12));
    int told = 0;
    auto opened = HistoryStore::openRecovering(m.db, [&](const HistoryRecovery&) { ++told; });
    ASSERT_TRUE(opened);
    HistoryStore& s = **opened;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(insertOne(s, i));
    ASSERT_EQ(told, 1);
    // Damage the fresh file's table under the store.
    const int root = rawQuery(m.db, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'captures'")).value(0).toInt();
    rawQuery(m.db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    overwrite(m.db, qint64(root - 1) * kPage, QByteArray(kPage, '\xff'));
    auto failed = s.insert(QStringLiteral("image"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, 99);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().damaged) << failed.error().description.toStdString();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(keptAside(m).size(), 1);
}

TEST(HistoryDamage, AFileThatIsFineIsNeverSetAside) {
    const Made m = makeHistory();
    const QByteArray before = readAll(m.db);
    int told = 0;
    auto opened = HistoryStore::openRecovering(m.db, [&](const HistoryRecovery&) { ++told; });
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)->count(), kRows);
    const auto id = insertOne(**opened, 5000);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, kRows + 1);
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(keptAside(m).isEmpty());
}
