/*
 * Keeps the history rows in an SQLite file behind one connection, which the methods use under
 * lock_. Opening makes the folder, creates the schema and adds the later columns. insert,
 * updateText and updateTake run through recovering(), which answers a damaged file by setting it
 * aside, opening a fresh one and repeating the write once. Ids in the fresh file start past the
 * known old ones, because editor sessions are named by row id. Picture and session files are
 * removed only after the database change succeeded, and listeners are called once lock_ is
 * released.
 */
#include "history/history_store.h"

#include "core/app_paths.h"
#include "history/sqlite_util.h"
#include "system/files.h"
#include "system/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <sys/stat.h>

namespace tw {

using history_detail::bindDouble;
using history_detail::bindText;
using history_detail::columnText;
using history_detail::Stmt;

namespace {

// The schema, run at every open. The statements are kept byte for byte as
// every writer of the file knows them.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS captures(\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  ts REAL NOT NULL,\n"
    "  kind TEXT NOT NULL,\n"
    "  text TEXT,\n"
    "  image_path TEXT,\n"
    "  rect TEXT,\n"
    "  screen TEXT\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS captures_ts ON captures(ts);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS captures_fts\n"
    "  USING fts5(text, content='captures', content_rowid='id');\n"
    "CREATE TRIGGER IF NOT EXISTS captures_ai AFTER INSERT ON captures BEGIN\n"
    "  INSERT INTO captures_fts(rowid, text) VALUES (new.id, new.text);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS captures_ad AFTER DELETE ON captures BEGIN\n"
    "  INSERT INTO captures_fts(captures_fts, rowid, text) VALUES ('delete', old.id, old.text);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS captures_au AFTER UPDATE OF text ON captures BEGIN\n"
    "  INSERT INTO captures_fts(captures_fts, rowid, text) VALUES ('delete', old.id, old.text);\n"
    "  INSERT INTO captures_fts(rowid, text) VALUES (new.id, new.text);\n"
    "END;";

// A second process on the same file (a probe, a second instance) waits this
// long for a write lock instead of dropping its statement.
constexpr int kBusyTimeoutMs = 5000;

HistoryError storeError(int code, QString description) {
    HistoryError e;
    e.code = code;
    e.description = std::move(description);
    return e;
}

HistoryError closedError() { return storeError(HistoryError::Closed, QStringLiteral("database is closed")); }

// What no retry mends: a file that is no database, or damaged pages.
bool isDamage(int sqliteCode) {
    // Extended SQLite codes carry the primary code in their low byte, so the mask catches each
    // variant of the two.
    const int primary = sqliteCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The files SQLite keeps beside a database, which belong with it.
const QStringList& companions() {
    static const QStringList names = {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};
    return names;
}

// A connection given up without a checkpoint, so closing it writes nothing
// into a file that may be damaged.
void closeWithoutCheckpoint(sqlite3* db) {
    if (!db) return;
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db);
}

// Runs a script on a connection of its own.
tl::expected<void, HistoryError> execOn(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return {};
    // The text is copied before sqlite3_free releases SQLite's buffer. SQLite may leave the
    // pointer null, hence the fallback.
    const QString text = msg ? QString::fromUtf8(msg) : QStringLiteral("unknown");
    sqlite3_free(msg);
    HistoryError e = storeError(HistoryError::Statement, QStringLiteral("sqlite exec failed: ") + text);
    // The code belongs to the connection's latest failed call, so it is read before anything else
    // runs on db.
    e.sqliteCode = sqlite3_extended_errcode(db);
    e.damaged = isDamage(e.sqliteCode);
    return tl::unexpected(e);
}

tl::expected<void, HistoryError> addColumnIfMissing(sqlite3* db, const char* name, const char* type) {
    {
        // SQLite's ADD COLUMN has no "if not exists" form, so the column list is read first. The
        // block ends the statement object's life before ALTER TABLE changes the table it
        // describes.
        Stmt st;
        if (st.prepare(db, "PRAGMA table_info(captures)") != SQLITE_OK) {
            HistoryError e = storeError(HistoryError::Statement,
                                        QStringLiteral("prepare table_info: ") + QString::fromUtf8(sqlite3_errmsg(db)));
            e.sqliteCode = sqlite3_extended_errcode(db);
            e.damaged = isDamage(e.sqliteCode);
            return tl::unexpected(e);
        }
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            const auto* col = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
            if (col && std::strcmp(col, name) == 0) return {};
        }
    }
    // Names and types cannot be bound as parameters, so they are joined into the SQL. Pass fixed
    // literals only, as openConnection() does.
    const QByteArray sql = QByteArray("ALTER TABLE captures ADD COLUMN ") + name + ' ' + type;
    return execOn(db, sql.constData());
}

// Opens the database file and brings it to the current schema. A path that
// holds something other than a file is refused before SQLite opens it: a
// FIFO would block the first read for good.
tl::expected<sqlite3*, HistoryError> openConnection(const QString& dbPath) {
    struct stat st {};
    // A missing path passes, since SQLite is to create the file, and a link to a regular file
    // passes because stat follows links.
    if (::stat(QFile::encodeName(dbPath).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        HistoryError e = storeError(HistoryError::Open, QStringLiteral("sqlite open failed: not a file"));
        e.sqliteCode = SQLITE_CANTOPEN;
        // Counted as damage so that openRecovering() tries to set the object aside and start a new
        // file in its place.
        e.damaged = true;
        return tl::unexpected(e);
    }
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK || !db) {
        const QString msg = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // SQLite can hand back a handle even when opening fails, and it has to be closed. The
        // message is copied first because it belongs to that handle; closing null does nothing.
        sqlite3_close(db);
        HistoryError e = storeError(HistoryError::Open, QStringLiteral("sqlite open failed: ") + msg);
        e.sqliteCode = rc;
        e.damaged = isDamage(rc);
        return tl::unexpected(e);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // SQL functions belong to a connection, not to the file, so every newly opened connection must
    // register this one before a search can use it.
    history_detail::registerContainsFunction(db);
    // Write-ahead logging lets readers and a writer of another process work
    // at once and survives a kill mid-write; a file system that cannot do it
    // keeps the rollback journal.
    if (auto wal = execOn(db, "PRAGMA journal_mode=WAL;"); !wal) {
        // A file that is no database says so here first.
        if (wal.error().damaged) {
            closeWithoutCheckpoint(db);
            return tl::unexpected(wal.error());
        }
        twLog.error("history journal mode not changed: %{public}s", wal.error().description);
    }
    // Searches that scan the table read it from the mapped file instead of
    // copying every page through the page cache.
    (void)execOn(db, "PRAGMA mmap_size=268435456;");

    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so columns outside the schema
    // text come from the loop below. A brand new file gets stamp, file_path and seconds that way
    // too.
    auto ready = execOn(db, kSchema);
    for (auto [name, type] : {std::pair{"stamp", "TEXT"}, {"file_path", "TEXT"}, {"seconds", "REAL"}}) {
        // After the first failure the remaining columns are skipped, and that first error is the
        // one returned.
        if (ready) ready = addColumnIfMissing(db, name, type);
    }
    if (!ready) {
        closeWithoutCheckpoint(db);
        return tl::unexpected(ready.error());
    }
    return db;
}

// The largest row id a file still gives, or 0.
int64_t readableHighestId(sqlite3* db) {
    // Two sources, because either may be unreadable in a damaged file and they can differ: if row
    // 15 was deleted and 12 is the highest left, max(id) gives 12 while sqlite_sequence still
    // remembers 15. A query that fails adds nothing.
    int64_t best = 0;
    for (const char* sql : {"SELECT max(id) FROM captures", "SELECT seq FROM sqlite_sequence WHERE name = 'captures'"}) {
        Stmt st;
        if (st.prepare(db, sql) == SQLITE_OK && sqlite3_step(st.get()) == SQLITE_ROW)
            best = std::max<int64_t>(best, sqlite3_column_int64(st.get(), 0));
    }
    return best;
}

// New rows start after `floor`.
void startIdsAfter(sqlite3* db, int64_t floor) {
    if (floor <= 0) return;
    Stmt st;
    // AUTOINCREMENT gives one more than the stored number, so a floor of 41 makes the first new id
    // 42. This is a plain INSERT into a table without a unique key: call it only on a fresh file,
    // before captures has had a row.
    if (st.prepare(db, "INSERT INTO sqlite_sequence(name, seq) VALUES ('captures', ?)") != SQLITE_OK) return;
    sqlite3_bind_int64(st.get(), 1, floor);
    if (sqlite3_step(st.get()) != SQLITE_DONE)
        twLog.error("history ids not moved past %{public}lld: %{public}s", static_cast<long long>(floor),
                    QString::fromUtf8(sqlite3_errmsg(db)));
}

// mkdir -p that keeps the errno of the step that failed.
tl::expected<void, HistoryError> makeFolders(const QString& dir) {
    const QByteArray path = QFile::encodeName(dir);
    auto fail = [&](int e) {
        HistoryError err;
        err.domain = QStringLiteral("posix");
        err.code = e;
        // The reason only: the description is logged in the clear.
        err.description = QStringLiteral("could not create the history folder: %1").arg(QString::fromLocal8Bit(std::strerror(e)));
        return tl::unexpected(err);
    };
    // Tries each prefix that ends at a slash or at the end of the path: "/a/b" gives "/a", then
    // "/a/b". Starting at 1 skips the empty prefix before a leading slash.
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const QByteArray part = path.left(i);
        struct stat st {};
        if (::stat(part.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
            continue;
        }
        // EEXIST is accepted because another process may have made the folder between the stat and
        // this call.
        if (::mkdir(part.constData(), 0755) != 0 && errno != EEXIST) return fail(errno);
    }
    return {};
}

// Whether two paths name one file: the same device and inode, or, when
// either cannot be looked at, the same standardized text.
bool sameFile(const QString& a, const QString& b) {
    if (a == b) return true;
    struct stat sa {}, sb {};
    // stat follows links, so a link and its target count as one file.
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Made absolute and cleaned, "images/./a.png" and "images/a.png" come out equal even when
    // neither exists any more.
    return QDir::cleanPath(QDir::current().absoluteFilePath(a)) == QDir::cleanPath(QDir::current().absoluteFilePath(b));
}

} // namespace

QString HistoryStore::defaultDBPath() { return AppPaths::appSupportDir() + QStringLiteral("/history.sqlite"); }

HistoryStore::HistoryStore(QString dbPath, QString dbDirectory)
    : dbPath_(std::move(dbPath)), dbDirectory_(std::move(dbDirectory)) {}

HistoryStore::~HistoryStore() {
    if (db_) sqlite3_close(db_);
}

bool HistoryStore::closeForEnd(std::chrono::milliseconds wait) {
    // The deadline is looked at only after a failed try, so a wait of zero still tries the lock
    // once. On false the connection is left open and untouched.
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!lock_.try_lock()) {
        // A writer may wait out another program's hold of the file: the end
        // does not wait for it.
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Never let go: the process ends holding it.
    if (db_) sqlite3_close(db_);
    // Cleared so that the destructor does not close the handle a second time.
    db_ = nullptr;
    return true;
}

QString HistoryStore::ownImagesDirectory() const {
    // The root folder is handled apart, since appending to "/" would give "//images".
    return dbDirectory_ == QLatin1String("/") ? QStringLiteral("/images") : dbDirectory_ + QStringLiteral("/images");
}

tl::expected<std::shared_ptr<HistoryStore>, HistoryError> HistoryStore::open(const QString& dbPath) {
    // The folder is cut from the path as text: "/a/h.sqlite" gives "/a", "/h.sqlite" gives "/",
    // and a bare "h.sqlite" uses the current folder, where nothing needs making.
    const qsizetype slash = dbPath.lastIndexOf(QLatin1Char('/'));
    QString dir;
    if (slash < 0) {
        dir = QDir::currentPath();
    } else {
        dir = slash == 0 ? QStringLiteral("/") : dbPath.left(slash);
        if (auto made = makeFolders(dir); !made) return tl::unexpected(made.error());
    }
    std::shared_ptr<HistoryStore> store(new HistoryStore(dbPath, dir));
    auto db = openConnection(dbPath);
    if (!db) return tl::unexpected(db.error());
    store->db_ = *db;
    return store;
}

tl::expected<std::shared_ptr<HistoryStore>, HistoryError> HistoryStore::openRecovering(
    const QString& dbPath, std::function<void(const HistoryRecovery&)> recovered) {
    auto store = open(dbPath);
    // The callback doubles as the permission to recover: recoverFromDamage() gives up when it is
    // empty, so a store from plain open() never has its file replaced during a write.
    if (store) {
        (*store)->recovered_ = std::move(recovered);
        return store;
    }
    const HistoryError damage = store.error();
    // Other failures, such as a locked file or missing rights, say nothing against the rows, so
    // the file stays where it is.
    if (!damage.damaged) return store;
    // Nothing of the damaged file is read or written again: it goes aside
    // whole, its write-ahead log with it, and a fresh file takes its place.
    const Result<QString> aside = files::setAside(dbPath, companions());
    if (!aside) {
        twLog.error("history file damaged (%{public}s) and not set aside: %{public}s", damage.description,
                    aside.error().detail);
        // The caller still gets the codes of the damage itself, with the reason for the failed
        // move added to the text.
        HistoryError e = damage;
        e.description += QStringLiteral("; it could not be set aside: ") + aside.error().detail;
        return tl::unexpected(e);
    }
    twLog.error("history file damaged (%{public}s); kept aside as %{public}s, starting a new one", damage.description,
                QFileInfo(*aside).fileName());
    store = open(dbPath);
    if (!store) return store;
    HistoryStore& s = **store;
    // One replacement per store: if the fresh file is damaged as well, later writes return the
    // error and do not set aside file after file.
    s.setAsideDone_ = true;
    // Editor sessions of the old rows stay; new rows never take their ids.
    startIdsAfter(s.db_, s.highestSessionId());
    s.recovered_ = std::move(recovered);
    // Runs before the caller has the store in hand, so the callback cannot count on reaching it.
    // The last value is true for damage found at opening and false for damage found by a write.
    if (s.recovered_) s.recovered_(HistoryRecovery{*aside, damage.description, true});
    return store;
}

template <class Write>
auto HistoryStore::recovering(const Write& write) -> decltype(write()) {
    // Read before the write. Were it read after a failure, a fresh file opened meanwhile by
    // another thread would pass for the damaged one and be set aside too.
    const uint64_t generation = generation_.load();
    // The write takes lock_ itself and must have released it on return, as recoverFromDamage()
    // locks it next. It may run twice, so it has to reset whatever it leaves in captured
    // variables. A second failure is returned as it is.
    auto r = write();
    if (!r && r.error().damaged && recoverFromDamage(r.error(), generation)) r = write();
    return r;
}

bool HistoryStore::recoverFromDamage(const HistoryError& damage, uint64_t generationSeen) {
    HistoryRecovery note;
    {
        std::lock_guard g(lock_);
        // Another writer found it first and a fresh file is open already.
        if (generation_.load() != generationSeen) return true;
        // No recovery without a callback, after an earlier replacement, or once the store is
        // closed. The write's own error then goes back to the caller.
        if (!recovered_ || setAsideDone_ || !db_) return false;
        setAsideDone_ = true;
        // Worked out while the old connection is still open, because one source reads from it.
        // With 40 seen by this store, 0 readable and 52 among the session names, the first new row
        // gets 53.
        const int64_t floor = std::max({highestId_.load(), readableHighestId(db_), highestSessionId()});
        closeWithoutCheckpoint(db_);
        // Until a new connection is stored the store counts as closed, so a failure further down
        // leaves no dangling handle behind.
        db_ = nullptr;
        const Result<QString> aside = files::setAside(dbPath_, companions());
        if (!aside) {
            twLog.error("history file damaged (%{public}s) and not set aside: %{public}s", damage.description,
                        aside.error().detail);
            // Back to the file as it was, for what can still be read.
            if (auto again = openConnection(dbPath_)) db_ = *again;
            // The generation is unchanged, so recovering() does not repeat the write and returns
            // the damage error.
            return false;
        }
        twLog.error("history file damaged (%{public}s); kept aside as %{public}s, starting a new one",
                    damage.description, QFileInfo(*aside).fileName());
        auto fresh = openConnection(dbPath_);
        if (!fresh) {
            twLog.error("history store unavailable: %{public}s", fresh.error().description);
            // db_ stays null here, so later writes report a closed database and has-type queries
            // answer false.
            return false;
        }
        db_ = *fresh;
        startIdsAfter(db_, floor);
        // Raised while lock_ is still held and after the new connection is in place. Writers that
        // failed on the old file then see a different number and simply try again.
        generation_.fetch_add(1);
        note = HistoryRecovery{*aside, damage.description, false};
    }
    // Called outside the block, with lock_ released, so that the callback may use the store.
    if (recovered_) recovered_(note);
    notifyChange();
    return true;
}

int64_t HistoryStore::highestSessionId() const {
    int64_t best = 0;
    // Only our own folder counts: names in a folder a link leads to could
    // push the fresh ids anywhere.
    files::OwnFolder::Options options;
    options.make = false;
    const auto folder = files::OwnFolder::open(dbDirectory_ + QStringLiteral("/EditorSessions"), options);
    // Zero means no session is known, and startIdsAfter() then leaves the numbering alone.
    if (!folder) return 0;
    const QStringList names =
        folder->names([](const QString& name) { return name.startsWith(QLatin1String("editor-session-")); });
    for (const QString& name : names) {
        bool ok = false;
        // Takes what follows the second hyphen, up to the first dot: "editor-session-42.json"
        // gives "42.json", then 42. Names whose part there is no number are passed over.
        const int64_t id = name.section(QLatin1Char('-'), 2).section(QLatin1Char('.'), 0, 0).toLongLong(&ok);
        if (ok) best = std::max(best, id);
    }
    return best;
}

void HistoryStore::noteId(int64_t id) {
    int64_t seen = highestId_.load();
    // A failed exchange reloads seen with the current value, so the loop ends as soon as another
    // thread has stored a higher id. insert() calls this without lock_, where a plain store could
    // lower the mark.
    while (id > seen && !highestId_.compare_exchange_weak(seen, id)) {}
}

HistoryError HistoryStore::err(const char* step) const {
    // SQLite keeps only the latest error of a connection. Call this with lock_ held and right
    // after the failing step, before another statement overwrites it.
    const QString msg = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("no database handle");
    HistoryError e = storeError(HistoryError::Statement, QString::fromLatin1(step) + QStringLiteral(": ") + msg);
    if (db_) e.sqliteCode = sqlite3_extended_errcode(db_);
    e.damaged = isDamage(e.sqliteCode);
    return e;
}

// A full disk shows up in two ways: as SQLite's own code, or as the errno makeFolders() stores
// under the "posix" domain. The domain is checked because code has other meanings elsewhere.
bool HistoryError::diskFull() const { return (sqliteCode & 0xff) == SQLITE_FULL || (domain == QLatin1String("posix") && code == ENOSPC); }

bool HistoryError::busy() const {
    // Extended forms count too: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    const int primary = sqliteCode & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

tl::expected<int64_t, HistoryError> HistoryStore::insert(const QString& kind, const std::optional<QString>& text,
                                                         const std::optional<QString>& imagePath,
                                                         const std::optional<QString>& rect,
                                                         const std::optional<QString>& screen,
                                                         const std::optional<QString>& stamp,
                                                         const std::optional<QString>& filePath,
                                                         std::optional<double> seconds, double ts) {
    const auto id = recovering([&]() -> tl::expected<int64_t, HistoryError> {
        std::lock_guard g(lock_);
        if (!db_) return tl::unexpected(closedError());
        Stmt st;
        if (st.prepare(db_, "INSERT INTO captures(ts, kind, text, image_path, rect, screen, stamp, file_path, seconds) "
                            "VALUES (?,?,?,?,?,?,?,?,?)") != SQLITE_OK)
            return tl::unexpected(err("prepare insert"));
        sqlite3_stmt* s = st.get();
        // The parameter numbers follow the column order of the INSERT above, so a new column has
        // to be added in both places.
        sqlite3_bind_double(s, 1, ts);
        bindText(s, 2, kind);
        bindText(s, 3, text);
        bindText(s, 4, imagePath);
        bindText(s, 5, rect);
        bindText(s, 6, screen);
        bindText(s, 7, stamp);
        bindText(s, 8, filePath);
        bindDouble(s, 9, seconds);
        if (sqlite3_step(s) != SQLITE_DONE) return tl::unexpected(err("step insert"));
        // Read under the same lock as the insert, since the value belongs to the connection and
        // another thread's insert would replace it.
        return int64_t(sqlite3_last_insert_rowid(db_));
    });
    if (!id) return id;
    // Remembered for recovery: should the file become unreadable later, this id still counts
    // towards the floor for new ones.
    noteId(*id);
    notifyChange();
    return id;
}

tl::expected<void, HistoryError> HistoryStore::updateText(int64_t id, const std::optional<QString>& text) {
    const auto done = recovering([&]() -> tl::expected<void, HistoryError> {
        std::lock_guard g(lock_);
        if (!db_) return tl::unexpected(closedError());
        Stmt st;
        if (st.prepare(db_, "UPDATE captures SET text = ? WHERE id = ?") != SQLITE_OK)
            return tl::unexpected(err("prepare update"));
        bindText(st.get(), 1, text);
        sqlite3_bind_int64(st.get(), 2, id);
        // The captures_au trigger renews the full-text entry within this step. An id without a row
        // changes nothing and still counts as success.
        if (sqlite3_step(st.get()) != SQLITE_DONE) return tl::unexpected(err("step update"));
        return {};
    });
    if (!done) return done;
    notifyChange();
    return {};
}

tl::expected<void, HistoryError> HistoryStore::updateTake(const QString& filePath,
                                                          const std::optional<QString>& imagePath,
                                                          std::optional<double> seconds) {
    std::optional<QString> oldImage;
    const auto done = recovering([&]() -> tl::expected<void, HistoryError> {
        // Needed for the repeat after a recovery. The fresh file has no such row, so a path left
        // over from the first run would get its picture deleted below.
        oldImage.reset();
        std::lock_guard g(lock_);
        if (!db_) return tl::unexpected(closedError());
        Stmt find;
        if (find.prepare(db_, "SELECT id, image_path FROM captures WHERE file_path = ? ORDER BY id DESC LIMIT 1") !=
            SQLITE_OK)
            return tl::unexpected(err("prepare take find"));
        bindText(find.get(), 1, filePath);
        // No row of that file is no failure: nothing changes, listeners still hear of it.
        if (sqlite3_step(find.get()) == SQLITE_ROW) {
            // Several rows may name the same file; the highest id, the latest one added, is the
            // row that changes.
            const int64_t id = sqlite3_column_int64(find.get(), 0);
            oldImage = columnText(find.get(), 1);
            Stmt upd;
            if (upd.prepare(db_, "UPDATE captures SET image_path = ?, seconds = ? WHERE id = ?") != SQLITE_OK)
                return tl::unexpected(err("prepare take update"));
            bindText(upd.get(), 1, imagePath);
            bindDouble(upd.get(), 2, seconds);
            sqlite3_bind_int64(upd.get(), 3, id);
            if (sqlite3_step(upd.get()) != SQLITE_DONE) return tl::unexpected(err("step take update"));
        }
        return {};
    });
    // A failed update leaves before any picture is touched, because the row may still point at the
    // old one.
    if (!done) return done;
    // Paths that differ as text may still name one file ("images/./a.png"):
    // the picture the row now points at must never go.
    if (oldImage && !(imagePath && sameFile(*imagePath, *oldImage))) removeOwnImage(*oldImage);
    notifyChange();
    return {};
}

tl::expected<void, HistoryError> HistoryStore::updateTakeLength(const QString& filePath, std::optional<double> seconds) {
    {
        std::lock_guard g(lock_);
        if (!db_) return tl::unexpected(closedError());
        // Picks the same row as updateTake() but leaves its picture alone. This write does not go
        // through recovering(), so damage is reported to the caller and the file stays in place.
        Stmt upd;
        if (upd.prepare(db_, "UPDATE captures SET seconds = ? WHERE id = "
                             "(SELECT id FROM captures WHERE file_path = ? ORDER BY id DESC LIMIT 1)") != SQLITE_OK)
            return tl::unexpected(err("prepare take update"));
        bindDouble(upd.get(), 1, seconds);
        bindText(upd.get(), 2, filePath);
        if (sqlite3_step(upd.get()) != SQLITE_DONE) return tl::unexpected(err("step take update"));
    }
    notifyChange();
    return {};
}

// The statement must take exactly one text parameter, the path. A closed store or a failed query
// answers false, just like a missing row.
bool HistoryStore::hasRow(const char* sql, const QString& path) {
    std::lock_guard g(lock_);
    if (!db_) return false;
    Stmt find;
    if (find.prepare(db_, sql) != SQLITE_OK) return false;
    bindText(find.get(), 1, path);
    return sqlite3_step(find.get()) == SQLITE_ROW;
}

bool HistoryStore::hasFile(const QString& filePath, std::optional<double> since) {
    if (!since) return hasRow("SELECT 1 FROM captures WHERE file_path = ? LIMIT 1", filePath);
    std::lock_guard g(lock_);
    if (!db_) return false;
    Stmt find;
    if (find.prepare(db_, "SELECT 1 FROM captures WHERE file_path = ? AND ts >= ? LIMIT 1") != SQLITE_OK) return false;
    bindText(find.get(), 1, filePath);
    // The limit is inclusive: a row stamped exactly at since counts.
    sqlite3_bind_double(find.get(), 2, *since);
    return sqlite3_step(find.get()) == SQLITE_ROW;
}

// A failed lookup reads as "no row" here. Use findImage() where absence leads to an action, since
// it keeps an error apart from a plain no.
bool HistoryStore::hasImage(const QString& imagePath) { return findImage(imagePath).value_or(false); }

tl::expected<bool, HistoryError> HistoryStore::findImage(const QString& imagePath) {
    std::lock_guard g(lock_);
    if (!db_) return tl::unexpected(closedError());
    Stmt find;
    if (find.prepare(db_, "SELECT 1 FROM captures WHERE image_path = ? LIMIT 1") != SQLITE_OK)
        return tl::unexpected(err("prepare find image"));
    bindText(find.get(), 1, imagePath);
    // A row means found and SQLITE_DONE means the search ended without one; other codes are errors
    // and must not pass for absence.
    const int rc = sqlite3_step(find.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return tl::unexpected(err("step find image"));
}

tl::expected<bool, HistoryError> HistoryStore::remove(int64_t id) {
    // Read before the delete, as the path is gone with the row, and kept outside the block for use
    // after the lock is released.
    std::optional<QString> image;
    {
        std::lock_guard g(lock_);
        if (!db_) return tl::unexpected(closedError());
        Stmt find;
        if (find.prepare(db_, "SELECT image_path FROM captures WHERE id = ?") != SQLITE_OK)
            return tl::unexpected(err("prepare remove find"));
        sqlite3_bind_int64(find.get(), 1, id);
        // An unknown id ends here with false: no file is removed and no listener is called.
        if (sqlite3_step(find.get()) != SQLITE_ROW) return false;
        image = columnText(find.get(), 0);
        Stmt del;
        if (del.prepare(db_, "DELETE FROM captures WHERE id = ?") != SQLITE_OK)
            return tl::unexpected(err("prepare remove"));
        sqlite3_bind_int64(del.get(), 1, id);
        if (sqlite3_step(del.get()) != SQLITE_DONE) return tl::unexpected(err("step remove"));
    }
    // As in the sweep: the files go only after the row is gone.
    if (image) removeOwnImage(*image);
    // Sessions are tied to the row by its id, so this runs whether or not the row had a picture.
    removeEditorSession(id);
    notifyChange();
    return true;
}

int64_t HistoryStore::count() {
    std::lock_guard g(lock_);
    // Zero also stands for a closed store or a failed query, so it does not prove that History is
    // empty.
    if (!db_) return 0;
    Stmt st;
    if (st.prepare(db_, "SELECT COUNT(*) FROM captures") != SQLITE_OK) return 0;
    if (sqlite3_step(st.get()) != SQLITE_ROW) return 0;
    return sqlite3_column_int64(st.get(), 0);
}

void HistoryStore::setOnChange(std::function<void()> callback) {
    // The callback has a lock of its own, so setting it does not wait for a database call in
    // progress.
    std::lock_guard g(changeLock_);
    onChange_ = std::move(callback);
}

std::function<void()> HistoryStore::onChange() const {
    std::lock_guard g(changeLock_);
    // Returns a copy made under the lock, which stays valid if another thread replaces the
    // callback meanwhile.
    return onChange_;
}

void HistoryStore::notifyChange() const {
    // Runs on the calling thread with changeLock_ released, so the listener may set a new
    // callback. The methods here call this after leaving their lock_ block, which lets it query
    // the store as well.
    if (auto cb = onChange()) cb();
}

} // namespace tw
