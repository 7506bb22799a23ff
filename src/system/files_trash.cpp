// The freedesktop Trash: a file goes to the Trash of its own volume by a
// rename (never a copy), its entry in "info" named before it is written;
// entries a kill left without their file, and temporaries of ours in a
// Trash, are cleared by the next start.
#include "system/files.h"
#include "system/files_internal.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::files {

using namespace detail;

namespace {

QString dataHome() {
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home)) home = QDir::homePath() + QStringLiteral("/.local/share");
    return home;
}

// A real folder (never a link) that this user owns.
bool ownFolder(const QString& dir) {
    struct stat st {};
    return ::lstat(enc(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// A Trash folder of ours, with its "files" and "info" inside, made when
// missing.
Result<void> ownTrash(const QString& trash) {
    for (const QString& dir : {trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")}) {
        if (::mkdir(enc(dir).constData(), 0700) != 0 && errno != EEXIST)
            return fail(failure(QStringLiteral("cannot create"), dir, errno));
        if (!ownFolder(dir)) return fail(Error(Error::Code::denied, dir + QStringLiteral(": not a Trash folder of ours")));
    }
    return {};
}

// The top folder of the file system `dev` that `dir` lies on.
QString mountTop(const QString& dir, dev_t dev) {
    QString top = QDir::cleanPath(dir);
    while (top != QStringLiteral("/")) {
        const QString up = QFileInfo(top).path();
        struct stat st {};
        if (::stat(enc(up).constData(), &st) != 0 || st.st_dev != dev) break;
        top = up;
    }
    return top;
}

// The shared Trash of a volume's top folder: a sticky folder, not a link.
QString sharedTrash(const QString& top) {
    const QString shared = top + QStringLiteral("/.Trash");
    struct stat st {};
    if (::lstat(enc(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
        return shared + QLatin1Char('/') + QString::number(::getuid());
    return {};
}

// The Trash of a volume's top folder that this user may use, when any.
std::optional<QString> volumeTrash(const QString& top) {
    if (const QString shared = sharedTrash(top); !shared.isEmpty() && ownTrash(shared)) return shared;
    const QString mine = top + QStringLiteral("/.Trash-") + QString::number(::getuid());
    if (ownTrash(mine)) return mine;
    return std::nullopt;
}

// The Path= of an entry: absolute, or relative to its volume's top.
std::optional<QString> entryPath(const QByteArray& info) {
    for (const QByteArray& line : info.split('\n'))
        if (line.startsWith("Path=")) return QUrl::fromPercentEncoding(line.mid(5).trimmed());
    return std::nullopt;
}

} // namespace

Result<Trashed> moveToTrash(const QString& path) { return trashOnVolume(path); }

Result<Trashed> trashOnVolume(const QString& path, const std::function<void(const Trashed&)>& naming) {
    const QFileInfo fi(path);
    const QString absolute = QDir::cleanPath(fi.absoluteFilePath());
    struct stat file {};
    if (::lstat(enc(absolute).constData(), &file) != 0)
        return fail(failure(QStringLiteral("cannot look at"), absolute, errno));
    const QString home = dataHome();
    if (auto r = makeDirs(home, 0700); !r) return fail(r.error());
    struct stat homeStat {};
    if (::stat(enc(home).constData(), &homeStat) != 0)
        return fail(failure(QStringLiteral("cannot look at"), home, errno));

    QString trash;
    QString recorded = absolute; // the Path= of the entry
    if (homeStat.st_dev == file.st_dev) {
        trash = home + QStringLiteral("/Trash");
        if (auto r = ownTrash(trash); !r) return fail(r.error());
    } else {
        const QString top = mountTop(QFileInfo(absolute).path(), file.st_dev);
        const std::optional<QString> found = volumeTrash(top);
        if (!found)
            return fail(Error(Error::Code::unsupported, QStringLiteral("the disk of %1 has no Trash").arg(absolute)));
        trash = *found;
        recorded = QDir(top).relativeFilePath(absolute); // entries of a volume's Trash are relative to its top
    }
    const QString base = fi.fileName();
    for (int i = 1; i < 10000; ++i) {
        const QString name = i == 1 ? base : QStringLiteral("%1.%2").arg(base).arg(i);
        const QString info = QStringLiteral("[Trash Info]\nPath=%1\nDeletionDate=%2\n")
                                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(recorded, "/")),
                                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        const QString infoPath = trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
        const QString target = trash + QStringLiteral("/files/") + name;
        // Told before the entry is written: a kill at any moment after
        // leaves nothing in the Trash that the one told does not know.
        if (naming) naming(Trashed{target, infoPath});
        auto r = createExclusive(infoPath, info.toUtf8(), 0600);
        if (!r) {
            if (r.error().is(Error::Code::exists)) continue;
            return fail(r.error());
        }
        // One file system: a rename, never a copy.
        if (::renameat2(AT_FDCWD, enc(absolute).constData(), AT_FDCWD, enc(target).constData(), RENAME_NOREPLACE) == 0)
            return Trashed{target, infoPath};
        const int e = errno;
        ::unlink(enc(infoPath).constData());
        if (e == EEXIST) continue;
        return fail(failure(QStringLiteral("cannot move to the Trash"), absolute, e));
    }
    return fail(Error(Error::Code::exists, QStringLiteral("no free name in the Trash")));
}

Result<void> restoreFromTrash(const Trashed& trashed, const QString& to) {
    if (auto r = moveNoReplace(trashed.path, to); !r) return r;
    ::unlink(enc(trashed.infoPath).constData());
    return {};
}

bool dropEntryWithoutFile(const Trashed& trashed, const QString& original) {
    struct stat st {};
    if (::lstat(enc(trashed.path).constData(), &st) == 0 || errno != ENOENT) return false;
    const Result<QByteArray> info = readRegularFile(trashed.infoPath, 64 * 1024);
    if (!info) return false;
    // Only our own: an entry cut short as it was written (no Path= yet), or
    // one whose Path= is the file it was written for.
    if (const std::optional<QString> named = entryPath(*info)) {
        const QString absolute = QDir::cleanPath(QFileInfo(original).absoluteFilePath());
        const bool ours = QDir::isAbsolutePath(*named) ? QDir::cleanPath(*named) == absolute
                                                       : absolute.endsWith(QLatin1Char('/') + QDir::cleanPath(*named));
        if (!ours) return false;
    }
    return ::unlink(enc(trashed.infoPath).constData()) == 0;
}

int removeStrayTrashTemporaries(const QString& onVolumeOf) {
    struct stat file {}, homeStat {};
    if (::stat(enc(onVolumeOf).constData(), &file) != 0) return 0;
    const QString home = dataHome();
    QStringList trashes;
    if (::stat(enc(home).constData(), &homeStat) == 0 && homeStat.st_dev == file.st_dev) {
        trashes << home + QStringLiteral("/Trash");
    } else {
        const QString top = mountTop(QFileInfo(onVolumeOf).absoluteFilePath(), file.st_dev);
        trashes << sharedTrash(top) << top + QStringLiteral("/.Trash-") + QString::number(::getuid());
    }
    int removed = 0;
    for (const QString& trash : trashes)
        for (const QString& dir : {trash + QStringLiteral("/files"), trash + QStringLiteral("/info")})
            if (!trash.isEmpty() && ownFolder(trash) && ownFolder(dir)) removed += removeStrayTemporaries(dir);
    return removed;
}

} // namespace tw::files
