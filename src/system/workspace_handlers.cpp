// Whether the desktop has a program for a kind of file, as the freedesktop
// rules for default applications read it: the "mimeapps.list" files of the
// configuration and data folders (defaults, added and removed associations)
// and the "mimeinfo.cache" files that list what each installed program
// opens. Only entries that are installed count.
#include "system/workspace.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QMimeType>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>

namespace tw::workspace {

namespace {

// The desktop-entry ids a group of an association file gives a type.
QStringList idsIn(const QString& file, const QString& group, const QString& mimeType) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    bool inGroup = false;
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == header;
            continue;
        }
        if (!inGroup) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed() != mimeType) continue;
        QStringList ids;
        for (const QString& id : line.mid(eq + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            ids << id.trimmed();
        return ids;
    }
    return {};
}

QStringList configDirs() {
    QStringList dirs{QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)};
    dirs << QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    dirs.removeDuplicates();
    return dirs;
}

QStringList applicationDirs() {
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    dirs.removeDuplicates();
    return dirs;
}

bool installed(const QString& id) {
    return id.endsWith(QLatin1String(".desktop")) &&
           !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id).isEmpty();
}

bool hasHandlerFor(const QString& mimeType) {
    QStringList lists;
    for (const QString& dir : configDirs()) lists << dir + QStringLiteral("/mimeapps.list");
    for (const QString& dir : applicationDirs()) lists << dir + QStringLiteral("/mimeapps.list");
    QSet<QString> removed;
    for (const QString& list : lists) {
        for (const QString& group : {QStringLiteral("Default Applications"), QStringLiteral("Added Associations")})
            for (const QString& id : idsIn(list, group, mimeType))
                if (!removed.contains(id) && installed(id)) return true;
        for (const QString& id : idsIn(list, QStringLiteral("Removed Associations"), mimeType)) removed.insert(id);
    }
    for (const QString& dir : applicationDirs())
        for (const QString& id : idsIn(dir + QStringLiteral("/mimeinfo.cache"), QStringLiteral("MIME Cache"), mimeType))
            if (!removed.contains(id) && installed(id)) return true;
    return false;
}

} // namespace

bool hasHandler(const QString& mimeType) {
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    QStringList names{mimeType};
    if (type.isValid()) {
        names << type.name() << type.aliases() << type.allAncestors();
        names.removeDuplicates();
    }
    // Every file is a stream of bytes; a program for those opens nothing in particular.
    names.removeAll(QStringLiteral("application/octet-stream"));
    for (const QString& name : names)
        if (hasHandlerFor(name)) return true;
    return false;
}

bool openFile(const QString& path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (!hasHandler(type.name())) return false;
    return open(QUrl::fromLocalFile(path));
}

} // namespace tw::workspace
