// Retention: removing rows by age and by count, with the files the program
// itself made for them. Files the user saved elsewhere are never touched.
#include "history/history_store.h"

#include "history/history_retention.h"
#include "history/sqlite_util.h"
#include "platform/defaults.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace tw {

using history_detail::columnText;
using history_detail::Stmt;

namespace {

constexpr int64_t kDefaultDays = 30;
constexpr int64_t kDefaultMaxRows = 5000;

std::optional<QByteArray> realPath(const QByteArray& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.constData(), buf)) return std::nullopt;
    return QByteArray(buf);
}

// Splits an absolute or relative path into its folder and last component,
// ignoring trailing slashes. An empty name means there is no file to name.
std::pair<QByteArray, QByteArray> splitLast(const QString& path) {
    QByteArray p = QFile::encodeName(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    if (slash < 0) return {QByteArray("."), p};
    return {slash == 0 ? QByteArray("/") : p.left(slash), p.mid(slash + 1)};
}

// The folder holding an entry that is inside `root` (links in the folder
// part resolved), or nothing.
std::optional<QByteArray> resolvedParentInside(const QString& path, const QString& rootPath,
                                               QByteArray* name) {
    auto [parent, last] = splitLast(path);
    if (last.isEmpty() || last == "." || last == "..") return std::nullopt;
    const auto root = realPath(QFile::encodeName(rootPath));
    const auto dir = realPath(parent);
    if (!root || !dir) return std::nullopt;
    if (*dir != *root && !dir->startsWith(*root + '/')) return std::nullopt;
    *name = last;
    return dir;
}

// Removes `name` in `dir` only when it is a regular file, never following a link.
void unlinkRegularFile(const QByteArray& dir, const QByteArray& name) {
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        (void)::unlinkat(fd, name.constData(), 0);  // a file that cannot go simply stays
    ::close(fd);
}

} // namespace

bool HistoryStore::isInsideOwnImagesDirectory(const QString& path) const {
    QByteArray name;
    return resolvedParentInside(path, ownImagesDirectory(), &name).has_value();
}

void HistoryStore::removeOwnImage(const QString& path) const {
    QByteArray name;
    const auto dir = resolvedParentInside(path, ownImagesDirectory(), &name);
    if (dir) unlinkRegularFile(*dir, name);
}

// An editor session holds the marks (typed text included) of a grab; it
// leaves together with the grab's row.
void HistoryStore::removeEditorSession(int64_t id) const {
    const QString folder = dbDirectory_ + QStringLiteral("/EditorSessions");
    const auto dir = realPath(QFile::encodeName(folder));
    if (!dir) return;
    unlinkRegularFile(*dir, QByteArray("editor-session-") + QByteArray::number(qlonglong(id)) + ".json");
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

    int64_t removed = 0;
    std::vector<QString> images;
    std::vector<int64_t> removedIds;
    {
        std::lock_guard g(lock_);
        if (!db_) {
            twLog.error("sweep delete failed: %{public}s", QStringLiteral("database is closed"));
            return 0;
        }
        Stmt del;
        if (del.prepare(db_, "DELETE FROM captures WHERE id = ?") != SQLITE_OK) {
            twLog.error("sweep delete failed: %{public}s", err("prepare sweep delete").description);
            return 0;
        }
        for (const Victim& v : victims) {
            sqlite3_reset(del.get());
            sqlite3_clear_bindings(del.get());
            sqlite3_bind_int64(del.get(), 1, v.id);
            if (sqlite3_step(del.get()) != SQLITE_DONE) continue;
            ++removed;
            removedIds.push_back(v.id);
            if (v.imagePath) images.push_back(*v.imagePath);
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
