#include "history/history_store.h"

#include "core/app_paths.h"
#include "history/sqlite_util.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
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
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const QByteArray part = path.left(i);
        struct stat st {};
        if (::stat(part.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
            continue;
        }
        if (::mkdir(part.constData(), 0755) != 0 && errno != EEXIST) return fail(errno);
    }
    return {};
}

// Whether two paths name one file: the same device and inode, or, when
// either cannot be looked at, the same standardized text.
bool sameFile(const QString& a, const QString& b) {
    if (a == b) return true;
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return QDir::cleanPath(QDir::current().absoluteFilePath(a)) == QDir::cleanPath(QDir::current().absoluteFilePath(b));
}

} // namespace

QString HistoryStore::defaultDBPath() { return AppPaths::appSupportDir() + QStringLiteral("/history.sqlite"); }

HistoryStore::HistoryStore(QString dbDirectory) : dbDirectory_(std::move(dbDirectory)) {}

HistoryStore::~HistoryStore() {
    if (db_) sqlite3_close(db_);
}

QString HistoryStore::ownImagesDirectory() const {
    return dbDirectory_ == QLatin1String("/") ? QStringLiteral("/images") : dbDirectory_ + QStringLiteral("/images");
}

tl::expected<std::shared_ptr<HistoryStore>, HistoryError> HistoryStore::open(const QString& dbPath) {
    const qsizetype slash = dbPath.lastIndexOf(QLatin1Char('/'));
    QString dir;
    if (slash < 0) {
        dir = QDir::currentPath();
    } else {
        dir = slash == 0 ? QStringLiteral("/") : dbPath.left(slash);
        if (auto made = makeFolders(dir); !made) return tl::unexpected(made.error());
    }
    std::shared_ptr<HistoryStore> store(new HistoryStore(dir));

    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK || !db) {
        const QString msg = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return tl::unexpected(storeError(HistoryError::Open, QStringLiteral("sqlite open failed: ") + msg));
    }
    store->db_ = db;
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    history_detail::registerContainsFunction(db);
    // Write-ahead logging lets readers and a writer of another process work
    // at once and survives a kill mid-write; a file system that cannot do it
    // keeps the rollback journal.
    if (auto wal = store->exec("PRAGMA journal_mode=WAL;"); !wal)
        twLog.error("history journal mode not changed: %{public}s", wal.error().description);

    // Searches that scan the table read it from the mapped file instead of
    // copying every page through the page cache.
    (void)store->exec("PRAGMA mmap_size=268435456;");

    if (auto r = store->exec(kSchema); !r) return tl::unexpected(r.error());
    for (auto [name, type] : {std::pair{"stamp", "TEXT"}, {"file_path", "TEXT"}, {"seconds", "REAL"}}) {
        if (auto r = store->addColumnIfMissing(name, type); !r) return tl::unexpected(r.error());
    }
    return store;
}

HistoryError HistoryStore::err(const char* step) const {
    const QString msg = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("no database handle");
    HistoryError e = storeError(HistoryError::Statement, QString::fromLatin1(step) + QStringLiteral(": ") + msg);
    if (db_) e.sqliteCode = sqlite3_errcode(db_);
    return e;
}

bool HistoryError::diskFull() const { return (sqliteCode & 0xff) == SQLITE_FULL || (domain == QLatin1String("posix") && code == ENOSPC); }

tl::expected<void, HistoryError> HistoryStore::exec(const char* sql) {
    std::lock_guard g(lock_);
    if (!db_) return tl::unexpected(closedError());
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        const QString text = msg ? QString::fromUtf8(msg) : QStringLiteral("unknown");
        sqlite3_free(msg);
        return tl::unexpected(storeError(HistoryError::Statement, QStringLiteral("sqlite exec failed: ") + text));
    }
    return {};
}

tl::expected<void, HistoryError> HistoryStore::addColumnIfMissing(const char* name, const char* type) {
    {
        std::lock_guard g(lock_);
        if (!db_) return tl::unexpected(closedError());
        Stmt st;
        if (st.prepare(db_, "PRAGMA table_info(captures)") != SQLITE_OK) return tl::unexpected(err("prepare table_info"));
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            const auto* col = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
            if (col && std::strcmp(col, name) == 0) return {};
        }
    }  // the lock is not re-entrant: exec takes it again
    const QByteArray sql = QByteArray("ALTER TABLE captures ADD COLUMN ") + name + ' ' + type;
    return exec(sql.constData());
}

tl::expected<int64_t, HistoryError> HistoryStore::insert(const QString& kind, const std::optional<QString>& text,
                                                         const std::optional<QString>& imagePath,
                                                         const std::optional<QString>& rect,
                                                         const std::optional<QString>& screen,
                                                         const std::optional<QString>& stamp,
                                                         const std::optional<QString>& filePath,
                                                         std::optional<double> seconds, double ts) {
    int64_t id = 0;
    {
        std::lock_guard g(lock_);
        if (!db_) return tl::unexpected(closedError());
        Stmt st;
        if (st.prepare(db_, "INSERT INTO captures(ts, kind, text, image_path, rect, screen, stamp, file_path, seconds) "
                            "VALUES (?,?,?,?,?,?,?,?,?)") != SQLITE_OK)
            return tl::unexpected(err("prepare insert"));
        sqlite3_stmt* s = st.get();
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
        id = sqlite3_last_insert_rowid(db_);
    }
    notifyChange();
    return id;
}

tl::expected<void, HistoryError> HistoryStore::updateText(int64_t id, const std::optional<QString>& text) {
    {
        std::lock_guard g(lock_);
        if (!db_) return tl::unexpected(closedError());
        Stmt st;
        if (st.prepare(db_, "UPDATE captures SET text = ? WHERE id = ?") != SQLITE_OK)
            return tl::unexpected(err("prepare update"));
        bindText(st.get(), 1, text);
        sqlite3_bind_int64(st.get(), 2, id);
        if (sqlite3_step(st.get()) != SQLITE_DONE) return tl::unexpected(err("step update"));
    }
    notifyChange();
    return {};
}

tl::expected<void, HistoryError> HistoryStore::updateTake(const QString& filePath,
                                                          const std::optional<QString>& imagePath,
                                                          std::optional<double> seconds) {
    std::optional<QString> oldImage;
    {
        std::lock_guard g(lock_);
        if (!db_) return tl::unexpected(closedError());
        Stmt find;
        if (find.prepare(db_, "SELECT id, image_path FROM captures WHERE file_path = ? ORDER BY id DESC LIMIT 1") !=
            SQLITE_OK)
            return tl::unexpected(err("prepare take find"));
        bindText(find.get(), 1, filePath);
        // No row of that file is no failure: nothing changes, listeners still hear of it.
        if (sqlite3_step(find.get()) == SQLITE_ROW) {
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
    }
    // Paths that differ as text may still name one file ("images/./a.png"):
    // the picture the row now points at must never go.
    if (oldImage && !(imagePath && sameFile(*imagePath, *oldImage))) removeOwnImage(*oldImage);
    notifyChange();
    return {};
}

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
    sqlite3_bind_double(find.get(), 2, *since);
    return sqlite3_step(find.get()) == SQLITE_ROW;
}

bool HistoryStore::hasImage(const QString& imagePath) {
    return hasRow("SELECT 1 FROM captures WHERE image_path = ? LIMIT 1", imagePath);
}

tl::expected<bool, HistoryError> HistoryStore::remove(int64_t id) {
    std::optional<QString> image;
    {
        std::lock_guard g(lock_);
        if (!db_) return tl::unexpected(closedError());
        Stmt find;
        if (find.prepare(db_, "SELECT image_path FROM captures WHERE id = ?") != SQLITE_OK)
            return tl::unexpected(err("prepare remove find"));
        sqlite3_bind_int64(find.get(), 1, id);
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
    removeEditorSession(id);
    notifyChange();
    return true;
}

int64_t HistoryStore::count() {
    std::lock_guard g(lock_);
    if (!db_) return 0;
    Stmt st;
    if (st.prepare(db_, "SELECT COUNT(*) FROM captures") != SQLITE_OK) return 0;
    if (sqlite3_step(st.get()) != SQLITE_ROW) return 0;
    return sqlite3_column_int64(st.get(), 0);
}

void HistoryStore::setOnChange(std::function<void()> callback) {
    std::lock_guard g(changeLock_);
    onChange_ = std::move(callback);
}

std::function<void()> HistoryStore::onChange() const {
    std::lock_guard g(changeLock_);
    return onChange_;
}

void HistoryStore::notifyChange() const {
    if (auto cb = onChange()) cb();
}

} // namespace tw
