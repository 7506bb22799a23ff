/*
 * Turns folder paths into path bytes and back, testing on disk each time that the folder exists,
 * and holds the process-wide set of open folders beside its mutex.
 */
#include "core/scoped_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tw {

namespace {
bool isFolder(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
    const QFileInfo info(path);
    return info.exists() && info.isDir();
}
} // namespace

std::mutex& ScopedFolder::lock() {
    static std::mutex mu;
    return mu;
}

QSet<QString>& ScopedFolder::open() {
    static QSet<QString> folders;
    return folders;
}

std::optional<QByteArray> ScopedFolder::bookmark(const QString& folder) {
    if (!isFolder(folder)) return std::nullopt;
    // Cleaning makes spellings of one folder agree: "/a//b/../c" gives the bytes of "/a/c".
    return QFile::encodeName(QDir::cleanPath(folder));
}

std::optional<ResolvedFolder> ScopedFolder::resolve(const QByteArray& bookmark) {
    // A path can't contain a NUL byte, so bytes with one are refused before decoding.
    if (bookmark.isEmpty() || bookmark.contains('\0')) return std::nullopt;
    const QString path = QFile::decodeName(bookmark);
    if (!isFolder(path)) return std::nullopt;
    return ResolvedFolder{QDir::cleanPath(path), false};
}

bool ScopedFolder::startAccess(const QString& folder) { return isFolder(folder); }

} // namespace tw
