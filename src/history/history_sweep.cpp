// Retention: removing rows by age and by count, with the files the program
// itself made for them. Files the user saved elsewhere are never touched.
#include "history/history_store.h"

#include "history/history_retention.h"
#include "history/sqlite_util.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace tw {

using history_detail::columnText;
using history_detail::Stmt;

namespace {

constexpr int64_t kDefaultDays = 30;
constexpr int64_t kDefaultMaxRows = 5000;
// Rows deleted per transaction: large enough that a long sweep takes
// seconds, not minutes, small enough that an insert waiting on the lock
// waits milliseconds.
constexpr size_t kSweepBatch = 256;

// The path made absolute and standardized ("." and ".." taken out) as text;
// no link is resolved.
QString standardized(const QString& path) {
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

// Opens `relative` (components joined by "/") below the open folder `dirFd`
// one component at a time, never following a link; the last component is
// left for the caller. Returns the folder holding it, or -1.
int openParentNoFollow(int dirFd, const QList<QByteArray>& parts) {
    int fd = ::dup(dirFd);
    for (qsizetype i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
        const int next = ::openat(fd, parts[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// Removes the regular file `relative` below `root/sub`, where `sub` and every
// folder below it must be real folders, not links. The store's own folder
// `root` is taken as it is: it is where the database itself lives.
void removeRegularFileBelow(const QString& root, const QByteArray& sub, const QByteArray& relative) {
    const QList<QByteArray> parts = relative.split('/');
    if (parts.isEmpty() || parts.last().isEmpty()) return;
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return;
    const int subFd = ::openat(rootFd, sub.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(rootFd);
    if (subFd < 0) return;
    const int fd = openParentNoFollow(subFd, parts);
    ::close(subFd);
    if (fd < 0) return;
    struct stat st {};
    if (::fstatat(fd, parts.last().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        (void)::unlinkat(fd, parts.last().constData(), 0);  // a file that cannot go simply stays
    ::close(fd);
}

} // namespace

bool HistoryStore::isInsideOwnImagesDirectory(const QString& path) const {
    const QString root = QDir::cleanPath(ownImagesDirectory()) + QLatin1Char('/');
    return standardized(path).startsWith(root);
}

void HistoryStore::removeOwnImage(const QString& path) const {
    if (!isInsideOwnImagesDirectory(path)) return;
    const QString root = QDir::cleanPath(ownImagesDirectory()) + QLatin1Char('/');
    const QString relative = standardized(path).mid(root.size());
    removeRegularFileBelow(dbDirectory_, QByteArrayLiteral("images"), QFile::encodeName(relative));
}

// An editor session holds the marks (typed text included) of a grab; it
// leaves together with the grab's row, and so does a damaged session the
// editor set aside beside it (".bad").
void HistoryStore::removeEditorSession(int64_t id) const {
    const QByteArray name = QByteArray("editor-session-") + QByteArray::number(qlonglong(id)) + ".json";
    removeRegularFileBelow(dbDirectory_, QByteArrayLiteral("EditorSessions"), name);
    removeRegularFileBelow(dbDirectory_, QByteArrayLiteral("EditorSessions"), name + ".bad");
}

int64_t HistoryStore::sweep(double now, int64_t days, int64_t maxRows) {
    days = std::max<int64_t>(days, 0);
    maxRows = std::max<int64_t>(maxRows, 0);
    const double cutoff = now - double(days) * 86400.0;

    struct Victim {
        int64_t id;
        std::optional<QString> imagePath;
    };
    std::vector<Victim> victims;
    {
        std::lock_guard g(lock_);
        if (!db_) {
            twLog.error("sweep victim query failed: %{public}s", QStringLiteral("database is closed"));
            return 0;
        }
        std::unordered_set<int64_t> taken;
        auto collect = [&](Stmt& st) {
            while (sqlite3_step(st.get()) == SQLITE_ROW) {
                const int64_t id = sqlite3_column_int64(st.get(), 0);
                if (taken.insert(id).second) victims.push_back({id, columnText(st.get(), 1)});
            }
        };
        Stmt old;
        if (old.prepare(db_, "SELECT id, image_path FROM captures WHERE ts < ?") == SQLITE_OK) {
            sqlite3_bind_double(old.get(), 1, cutoff);
            collect(old);
        }
        Stmt over;
        if (over.prepare(db_, "SELECT id, image_path FROM captures ORDER BY ts DESC, id DESC LIMIT -1 OFFSET ?") ==
            SQLITE_OK) {
            // Bound as 64 bits, so a count beyond 32 bits still means "keep that many".
            sqlite3_bind_int64(over.get(), 1, maxRows);
            collect(over);
        }
    }
    if (victims.empty()) return 0;

    // Deleted in batches, each one transaction, with the lock let go between
    // them so that an insert never waits for the whole sweep.
    int64_t removed = 0;
    std::vector<QString> images;
    std::vector<int64_t> removedIds;
    Stmt del;  // one statement for every batch, used only under the lock
    for (size_t from = 0; from < victims.size(); from += kSweepBatch) {
        const size_t to = std::min(victims.size(), from + kSweepBatch);
        // A mutex is not fair: without a pause the sweep would take the lock
        // straight back before a waiting insert wakes up.
        if (from > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard g(lock_);
        if (!db_) {
            twLog.error("sweep delete failed: %{public}s", QStringLiteral("database is closed"));
            break;
        }
        if (!del && del.prepare(db_, "DELETE FROM captures WHERE id = ?") != SQLITE_OK) {
            twLog.error("sweep delete failed: %{public}s", err("prepare sweep delete").description);
            break;
        }
        // Without a transaction (another connection holds the write lock past
        // the busy timeout) each delete still commits on its own.
        const bool inTransaction = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        std::vector<size_t> done;
        for (size_t i = from; i < to; ++i) {
            sqlite3_reset(del.get());
            sqlite3_clear_bindings(del.get());
            sqlite3_bind_int64(del.get(), 1, victims[i].id);
            if (sqlite3_step(del.get()) != SQLITE_DONE) {
                // Some failures (a full disk) roll the whole transaction back.
                if (inTransaction && sqlite3_get_autocommit(db_)) {
                    done.clear();
                    break;
                }
                continue;  // a row that cannot go is skipped
            }
            done.push_back(i);
        }
        sqlite3_reset(del.get());
        if (inTransaction && !sqlite3_get_autocommit(db_) &&
            sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            twLog.error("sweep delete failed: %{public}s", err("commit sweep batch").description);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            done.clear();
        }
        for (size_t i : done) {
            ++removed;
            removedIds.push_back(victims[i].id);
            if (victims[i].imagePath) images.push_back(*victims[i].imagePath);
        }
    }
    // Files go only after their rows are gone.
    for (const QString& p : images) removeOwnImage(p);
    for (int64_t id : removedIds) removeEditorSession(id);
    if (removed > 0) notifyChange();
    return removed;
}

int64_t HistoryStore::sweepWithDefaults(double now, const Defaults& defaults) {
    const int64_t days = defaults.intValue(QString::fromLatin1(HistoryRetentionKeys::days)).value_or(kDefaultDays);
    const int64_t rows = defaults.intValue(QString::fromLatin1(HistoryRetentionKeys::maxRows)).value_or(kDefaultMaxRows);
    return sweep(now, days, rows);
}

int64_t HistoryStore::sweepWithDefaults(double now) { return sweepWithDefaults(now, Defaults::standard()); }

int64_t HistoryStore::clearAll(double now) { return sweep(now, 36500, 0); }

} // namespace tw
