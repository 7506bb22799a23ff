// The history database file: schema, migration, inserts, updates, errors.
#include "history_test_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

using namespace tw;
using namespace tw::test;

namespace {

// The seven-column layout, without stamp, file_path, seconds or an update trigger. Its insert
// trigger indexes the text, and AUTOINCREMENT gives the two rows ids 1 and 2, which the migration
// test relies on.
const char* const kOldSchema =
    "CREATE TABLE captures(\n  id INTEGER PRIMARY KEY AUTOINCREMENT,\n  ts REAL NOT NULL,\n  kind TEXT NOT NULL,\n"
    "  text TEXT,\n  image_path TEXT,\n  rect TEXT,\n  screen TEXT\n);\n"
    "CREATE INDEX captures_ts ON captures(ts);\n"
    "CREATE VIRTUAL TABLE captures_fts\n  USING fts5(text, content='captures', content_rowid='id');\n"
    "CREATE TRIGGER captures_ai AFTER INSERT ON captures BEGIN\n"
    "  INSERT INTO captures_fts(rowid, text) VALUES (new.id, new.text);\nEND;\n"
    "INSERT INTO captures(ts, kind, text, image_path, rect, screen) "
    "VALUES (5, 'image', 'legacy invoice', '/x/a.png', '0,0 1x1', 'display1 10x10');\n"
    "INSERT INTO captures(ts, kind, text) VALUES (6, 'ocr', NULL);";

QStringList columns(const QString& db) { return rawQuery(db, QStringLiteral("SELECT name FROM pragma_table_info('captures')")); }

// Each entry reads "type|name|sql". Sorting by name makes two snapshots comparable as plain lists.
QStringList schemaRows(const QString& db) {
    return rawQuery(db, QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"));
}

} // namespace

TEST(HistoryStore, OpenCreatesEverythingAndReopeningChangesNothing) {
    const QString dir = freshDir() + QStringLiteral("/deeper/still");
    const QString db = dir + QStringLiteral("/history.sqlite");
    int64_t first = 0;
    {
        // The block destroys this store before the file is inspected, so the snapshot shows what
        // persists after closing.
        auto s = HistoryStore::open(db);
        ASSERT_TRUE(s) << s.error().description.toStdString();
        EXPECT_EQ((*s)->dbDirectory(), dir);
        EXPECT_EQ((*s)->count(), 0);
        first = addRow(**s, QStringLiteral("image"), QStringLiteral("kept"), 1);
    }
    const QStringList before = schemaRows(db);
    EXPECT_EQ(columns(db), QStringList({"id", "ts", "kind", "text", "image_path", "rect", "screen", "stamp",
                                        "file_path", "seconds"}));
    // The index keeps no copy of the text, so an update must hand the old text to the 'delete'
    // command before adding the new one; otherwise old words would still match.
    EXPECT_TRUE(before.contains(QStringLiteral(
        "trigger|captures_au|CREATE TRIGGER captures_au AFTER UPDATE OF text ON captures BEGIN\n"
        "  INSERT INTO captures_fts(captures_fts, rowid, text) VALUES ('delete', old.id, old.text);\n"
        "  INSERT INTO captures_fts(rowid, text) VALUES (new.id, new.text);\nEND")));
    EXPECT_TRUE(before.contains(QStringLiteral("index|captures_ts|CREATE INDEX captures_ts ON captures(ts)")));
    // WAL mode is stored in the database file, so a fresh connection reports it although the store
    // that set it is gone.
    EXPECT_EQ(rawQuery(db, QStringLiteral("PRAGMA journal_mode")), QStringList{"wal"});

    // A second open, also while the first store is alive, is harmless.
    auto a = HistoryStore::open(db);
    auto b = HistoryStore::open(db);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(schemaRows(db), before);
    EXPECT_EQ((*b)->count(), 1);
    // Insertion through the second live store continues the id sequence of the first one.
    EXPECT_GT(addRow(**b, QStringLiteral("ocr"), std::nullopt, 2), first);
}

TEST(HistoryStore, OldSevenColumnDatabaseGainsColumnsAndKeepsRows) {
    const QString db = freshDir() + QStringLiteral("/history.sqlite");
    // rawQuery opens with the create flag, so this makes the file and runs the whole script before
    // the store first sees it.
    rawQuery(db, QString::fromLatin1(kOldSchema));
    auto s = HistoryStore::open(db);
    ASSERT_TRUE(s) << s.error().description.toStdString();
    // Skips the seven original columns; the added ones must follow them in this order.
    EXPECT_EQ(columns(db).mid(7), QStringList({"stamp", "file_path", "seconds"}));
    EXPECT_EQ((*s)->count(), 2);

    // The last two arguments are seconds (12.5) and ts (7.25). In the row read back, ts comes
    // second and seconds last, so swapped bindings would show.
    auto id = (*s)->insert(QStringLiteral("recording"), QStringLiteral("t"), QStringLiteral("/p.png"),
                           QStringLiteral("1,2 3x4"), QStringLiteral("display9 800x600"), QStringLiteral("st"),
                           QStringLiteral("/m/take.mp4"), 12.5, 7.25);
    ASSERT_TRUE(id);
    // The id is 3 because the old schema script already used 1 and 2.
    EXPECT_EQ(rawQuery(db, QStringLiteral("SELECT * FROM captures WHERE id = %1").arg(*id)),
              QStringList{QStringLiteral("3|7.25|recording|t|/p.png|1,2 3x4|display9 800x600|st|/m/take.mp4|12.5")});
    // The old row is still found through the index it was written to.
    EXPECT_EQ(ids(*(*s)->searchFTS(QStringLiteral("invoi"), 10)), std::vector<int64_t>{1});
}

TEST(HistoryStore, InsertStoresNullsAndNeverReusesAnId) {
    const QString dir = freshDir();
    auto s = openStoreIn(dir);
    ASSERT_TRUE(s);
    int changes = 0;
    s->setOnChange([&] { ++changes; });
    const int64_t a = addRow(*s, QStringLiteral("image"), std::nullopt, 1);
    const int64_t b = addRow(*s, QStringLiteral("image"), QString(), 2);  // empty text stays empty, not NULL
    EXPECT_EQ(changes, 2);
    const QString db = dir + QStringLiteral("/history.sqlite");
    EXPECT_EQ(rawQuery(db, QStringLiteral("SELECT * FROM captures WHERE id = %1").arg(a)),
              QStringList{QStringLiteral("%1|1.0|image|NULL|NULL|NULL|NULL|NULL|NULL|NULL").arg(a)});
    // "0|0" means not NULL and length zero: a null QString inside a filled optional counts as
    // text, while nullopt becomes NULL.
    EXPECT_EQ(rawQuery(db, QStringLiteral("SELECT text IS NULL, length(text) FROM captures WHERE id = %1").arg(b)),
              QStringList{"0|0"});

    // Removes the row with the highest id. Without AUTOINCREMENT, SQLite would hand out the
    // largest remaining id plus one, which is b again.
    rawQuery(db, QStringLiteral("DELETE FROM captures WHERE id = %1").arg(b));
    EXPECT_GT(addRow(*s, QStringLiteral("image"), std::nullopt, 3), b);
}

TEST(HistoryStore, UpdateTextReindexes) {
    auto s = openStoreIn(freshDir());
    ASSERT_TRUE(s);
    const int64_t id = addRow(*s, QStringLiteral("image"), QStringLiteral("quarterly budget"), 1);
    int changes = 0;
    // Set after the first insert, so the final count of 3 covers just the three updateText calls.
    s->setOnChange([&] { ++changes; });
    ASSERT_TRUE(s->updateText(id, QStringLiteral("weekly roadmap")));
    EXPECT_EQ(ids(*s->searchFTS(QStringLiteral("roadmap"), 10)), std::vector<int64_t>{id});
    // Finding the new word is not enough: the old one must also have left the index.
    EXPECT_TRUE(s->searchFTS(QStringLiteral("budget"), 10)->empty());
    // Clearing the text to NULL must take its words out of the index too.
    ASSERT_TRUE(s->updateText(id, std::nullopt));
    EXPECT_TRUE(s->searchFTS(QStringLiteral("roadmap"), 10)->empty());
    ASSERT_TRUE(s->updateText(9999, QStringLiteral("nobody")));  // unknown id: no failure, still a change
    EXPECT_EQ(changes, 3);
}

TEST(HistoryStore, UpdateTake) {
    const QString dir = freshDir();
    auto s = openStoreIn(dir);
    ASSERT_TRUE(s);
    QDir().mkpath(dir + QStringLiteral("/images"));
    // Creates a small file and returns its path. It uses EXPECT because a fatal ASSERT needs a
    // function returning void.
    auto touch = [](const QString& p) {
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("png");
        return p;
    };
    const QString own = touch(dir + QStringLiteral("/images/poster.png"));
    const QString own2 = touch(dir + QStringLiteral("/images/poster2.png"));
    const QString outside = touch(dir + QStringLiteral("/poster-outside.png"));
    const QString take = QStringLiteral("/movies/take.mp4");

    int changes = 0;
    s->setOnChange([&] { ++changes; });
    ASSERT_TRUE(s->updateTake(take, own, 1.0));  // no row yet: nothing changes, still notified
    EXPECT_EQ(changes, 1);

    // Both rows share one file path but have different pictures and times, so the test can tell
    // which row an update reaches and which picture it removes.
    const int64_t older = addRow(*s, QStringLiteral("recording"), std::nullopt, 1, std::nullopt, take, own2);
    const int64_t newer = addRow(*s, QStringLiteral("recording"), std::nullopt, 2, std::nullopt, take, own);

    // The same picture stays; only the newest row of the file changes.
    ASSERT_TRUE(s->updateTake(take, own, 4.5));
    EXPECT_TRUE(QFileInfo::exists(own));
    const QString db = dir + QStringLiteral("/history.sqlite");
    // The older row still has NULL seconds, while the newer one has 4.5.
    EXPECT_EQ(rawQuery(db, QStringLiteral("SELECT id, seconds FROM captures ORDER BY id")),
              QStringList({QStringLiteral("%1|NULL").arg(older), QStringLiteral("%1|4.5").arg(newer)}));

    // A new picture replaces the own old one, which goes.
    ASSERT_TRUE(s->updateTake(take, outside, std::nullopt));
    EXPECT_FALSE(QFileInfo::exists(own));
    // A picture outside the images folder is never deleted, even when dropped.
    ASSERT_TRUE(s->updateTake(take, std::nullopt, 3.0));
    EXPECT_TRUE(QFileInfo::exists(outside));
    // This picture belongs to the older row, which none of the updates touched.
    EXPECT_TRUE(QFileInfo::exists(own2));
    // The nullopt picture was written as NULL rather than leaving the previous path in place.
    EXPECT_EQ(rawQuery(db, QStringLiteral("SELECT image_path, seconds FROM captures WHERE id = %1").arg(newer)),
              QStringList{"NULL|3.0"});
}

TEST(HistoryStore, UpdateTakeKeepsTheSameFileNamedAnotherWay) {
    // "images/./poster.png" is the very picture of "images/poster.png".
    const QString dir = freshDir();
    auto s = openStoreIn(dir);
    ASSERT_TRUE(s);
    // The "sub" folder must exist, or the path "sub/../poster.png" used below would not resolve on
    // disk.
    QDir().mkpath(dir + QStringLiteral("/images/sub"));
    const QString poster = dir + QStringLiteral("/images/poster.png");
    {
        QFile f(poster);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("png");
    }
    const QString take = QStringLiteral("/movies/take.mp4");
    addRow(*s, QStringLiteral("recording"), std::nullopt, 1, std::nullopt, take, poster);
    // Three spellings of one file. Comparing them as plain strings would treat the picture as
    // replaced and delete the file the row still points to.
    for (const QString& same : {dir + QStringLiteral("/images/./poster.png"),
                                dir + QStringLiteral("/images/sub/../poster.png"),
                                dir + QStringLiteral("//images/poster.png")}) {
        ASSERT_TRUE(s->updateTake(take, same, 2.0));
        EXPECT_TRUE(QFileInfo::exists(poster)) << same.toStdString();
        // Switches back to the plain spelling, which tests the opposite direction and gives the
        // next round the same starting point.
        ASSERT_TRUE(s->updateTake(take, poster, 2.0));
        EXPECT_TRUE(QFileInfo::exists(poster)) << same.toStdString();
    }
    // A hard link is the same file too.
    const QString linked = dir + QStringLiteral("/images/poster-link.png");
    // A hard link has its own name, so tidying up the path cannot reveal the match; only the
    // file's identity can.
    ASSERT_EQ(::link(QFile::encodeName(poster).constData(), QFile::encodeName(linked).constData()), 0);
    ASSERT_TRUE(s->updateTake(take, linked, 2.0));
    // The original name must survive although the row now holds the linked one.
    EXPECT_TRUE(QFileInfo::exists(poster));
}

TEST(HistoryStore, PathWithoutFolderOpensInCurrentDirectory) {
    const QString dir = freshDir();
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir));
    auto s = HistoryStore::open(QStringLiteral("plain.sqlite"));
    // Restored before the assertion, so a failed open does not leave later tests in the temporary
    // folder.
    QDir::setCurrent(saved);
    ASSERT_TRUE(s);
    // Checked after the working directory is back, so a relative "." would resolve to the wrong
    // folder. Canonical paths also even out symbolic links in the temporary path.
    EXPECT_EQ(QFileInfo((*s)->dbDirectory()).canonicalFilePath(), QFileInfo(dir).canonicalFilePath());
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/plain.sqlite")));
}

TEST(HistoryStore, Errors) {
    const QString dir = freshDir();
    // The path is a folder: SQLite cannot open it.
    QDir().mkpath(dir + QStringLiteral("/is-a-folder"));
    auto folder = HistoryStore::open(dir + QStringLiteral("/is-a-folder"));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().domain, QStringLiteral("tarnwick.history"));
    // Code 1 marks a failed open here; the failed insert step below gives code 2.
    EXPECT_EQ(folder.error().code, 1);
    EXPECT_TRUE(folder.error().description.startsWith(QStringLiteral("sqlite open failed: ")));

    // The folder cannot be made: the file system's own error.
    QFile f(dir + QStringLiteral("/file"));
    // A regular file stands where a folder is needed, so creating "file/sub" fails with ENOTDIR.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    auto noDir = HistoryStore::open(dir + QStringLiteral("/file/sub/history.sqlite"));
    ASSERT_FALSE(noDir);
    EXPECT_EQ(noDir.error().domain, QStringLiteral("posix"));
    EXPECT_EQ(noDir.error().code, ENOTDIR);

    // A failed step carries SQLite's message for it, and nobody is told of a change.
    auto s = openStoreIn(dir);
    ASSERT_TRUE(s);
    // Added through the second connection while the store is open. The trigger aborts each insert
    // with a known message, giving a repeatable step failure.
    rawQuery(dir + QStringLiteral("/history.sqlite"),
             QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON captures BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"));
    int changes = 0;
    s->setOnChange([&] { ++changes; });
    auto id = s->insert(QStringLiteral("image"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, 1);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().code, 2);
    // The prefix names the failed step, and the rest is the text raised by the trigger.
    EXPECT_EQ(id.error().description, QStringLiteral("step insert: disk says no"));
    EXPECT_EQ(changes, 0);
    // The aborted insert must leave no row behind.
    EXPECT_EQ(s->count(), 0);
}
