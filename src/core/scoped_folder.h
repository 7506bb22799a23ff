#pragma once
// The folders this process has opened for the sandboxed build. A folder
// "bookmark" is the folder's path bytes; opening one checks that the folder
// still exists and is a directory. Folders stay open until the process ends.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <mutex>
#include <optional>

namespace tw {

struct ResolvedFolder {
    QString path;
    bool stale = false;
};

struct ScopedFolder {
    // Guards `open()`; held only around looks at and changes of the set.
    static std::mutex& lock();
    static QSet<QString>& open();

    // The bookmark of an existing folder, or nothing when it is no folder.
    static std::optional<QByteArray> bookmark(const QString& folder);
    // The folder a bookmark names, or nothing when it is gone or no folder.
    static std::optional<ResolvedFolder> resolve(const QByteArray& bookmark);
    // Starts access to a resolved folder (no-op here beyond the check that
    // it still is a folder). Call with `lock()` held.
    static bool startAccess(const QString& folder);
};

} // namespace tw
