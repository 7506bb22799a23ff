/*
 * Works out where the program keeps its data and prepares those folders on the way. Each request
 * for the support folder first tries to adopt a folder with an earlier name and then creates what
 * is missing; sub-folders are opened through the ownership check in files::OwnFolder. It also
 * makes the time stamps.
 */
#include "core/app_paths.h"

#include "core/brand.h"
#include "system/files.h"
#include "system/log.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>
#include <cerrno>
#include <cstdio>

namespace tw {

QString AppPaths::dataHome() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value is ignored, as the XDG specification asks.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

void AppPaths::migrateSupportFolder(const QString& base, const QString& target, const QStringList& previous) {
    if (QFileInfo::exists(target)) return;
    for (const QString& name : previous) {
        const QString from = base + QLatin1Char('/') + name;
        if (!QFileInfo::exists(from)) continue;
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(target).constData()) == 0)
            twLog.info("support folder moved from %{public}s", name);
        else
            twLog.error("support folder move failed: %{public}s", files::errnoText(errno));
        // Stops at the first earlier folder found, even when its move failed; later names are not
        // tried.
        return;
    }
}

QString AppPaths::appSupportDir() {
    const QString base = dataHome();
    const QString target = base + QStringLiteral("/Tarnwick");
    // Must run before makeDirs(): once the target exists, nothing is moved.
    migrateSupportFolder(base, target, Brand::previousSupportFolders());
    (void)files::makeDirs(target, 0700);
    return target;
}

Result<QString> AppPaths::ownFolder(const QString& name) {
    const QString path = appSupportDir() + QLatin1Char('/') + name;
    files::OwnFolder::Options options;
    options.called = QStringLiteral("the folder \u201C%1\u201D").arg(name);
    if (auto opened = files::OwnFolder::open(path, options); !opened) return fail(opened.error());
    return path;
}

QString AppPaths::imagesDir() {
    const Result<QString> dir = ownFolder(QStringLiteral("images"));
    if (!dir) {
        twLog.error("images folder refused: %{public}s", dir.error().text);
        return {};
    }
    return *dir;
}

QString AppPaths::timestamp() { return timestamp(QDateTime::currentDateTimeUtc()); }

QString AppPaths::timestamp(const QDateTime& at) {
    QTimeZone seoul("Asia/Seoul");
    // Seoul is nine hours ahead of UTC, so 15:30 UTC on 1 January 2024 gives
    // "20240102-003000-000". Local time serves only when the system lacks that zone.
    const QDateTime local = seoul.isValid() ? at.toTimeZone(seoul) : at.toLocalTime();
    return QLocale::c().toString(local, QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

} // namespace tw
