#pragma once
#include "system/result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tw {

// The support folder ($XDG_DATA_HOME/Tarnwick), its sub-folders, and the
// time stamp that names picture copies.
struct AppPaths {
    // The user's data folder: $XDG_DATA_HOME, else ~/.local/share.
    static QString dataHome();
    // The support folder, moved from an earlier name first and created on demand.
    static QString appSupportDir();
    // A folder of ours in the support folder ("images", "PendingGrabs"),
    // made private when missing. A link or another user's folder in its place
    // is refused and never followed: nothing is read or written through it.
    [[nodiscard]] static Result<QString> ownFolder(const QString& name);
    // The History's picture copies: ownFolder("images"). When that is
    // refused, an empty path, under which nothing can be written.
    static QString imagesDir();
    // "yyyyMMdd-HHmmss-SSS" in Seoul time, whatever the user's zone.
    static QString timestamp();
    static QString timestamp(const QDateTime& at);
    // Moves the first earlier folder that exists under `base` to `target`,
    // unless `target` exists already.
    static void migrateSupportFolder(const QString& base, const QString& target, const QStringList& previous);
};

} // namespace tw
