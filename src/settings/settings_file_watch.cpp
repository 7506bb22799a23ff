/*
 * Reports a change of the settings file once its events have settled. Each watcher event restarts
 * a short timer; when it runs out, look() renews the watches and compares the file's identity with
 * seen_, the last one known. noteOwnWrite() moves seen_ forward, so it has to be called after a
 * write by this process and before the timer runs out.
 */
#include "settings/settings_file_watch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <sys/stat.h>

namespace tw {

namespace {

// What tells one version of the file from another.
QByteArray identity(const QString& path) {
    struct stat st {};
    // Any failure of stat counts as absent, so deleting and creating the file both change the
    // identity.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QByteArray("absent");
    return QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_size)) + ':' +
           QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

} // namespace

SettingsFileWatch::SettingsFileWatch(QString filePath, QObject* parent)
    : QObject(parent),
      path_(std::move(filePath)),
      watcher_(new QFileSystemWatcher(this)),
      settle_(new QTimer(this)) {
    settle_->setSingleShot(true);
    settle_->setInterval(60); // one report for a burst of events
    connect(settle_, &QTimer::timeout, this, &SettingsFileWatch::look);
    connect(watcher_, &QFileSystemWatcher::fileChanged, settle_, qOverload<>(&QTimer::start));
    connect(watcher_, &QFileSystemWatcher::directoryChanged, settle_, qOverload<>(&QTimer::start));
    seen_ = identity(path_);
    arm();
}

SettingsFileWatch::~SettingsFileWatch() = default;

void SettingsFileWatch::noteOwnWrite() {
    seen_ = identity(path_);
}

void SettingsFileWatch::arm() {
    // With an empty path nothing is watched, so no event can come.
    if (path_.isEmpty()) return;
    const QStringList watched = watcher_->files() + watcher_->directories();
    QStringList wanted;
    // The nearest folder that exists on the way to the file.
    QString dir = QFileInfo(path_).absolutePath();
    while (!QFileInfo(dir).isDir() && dir != QDir::rootPath()) dir = QFileInfo(dir).absolutePath();
    // For /a/b/c.conf with only /a present this is /a; once b exists, the next look() moves the
    // watch to /a/b.
    wanted << dir;
    if (QFileInfo::exists(path_)) wanted << path_;
    for (const QString& w : watched)
        if (!wanted.contains(w)) watcher_->removePath(w);
    for (const QString& w : wanted)
        if (!watched.contains(w)) watcher_->addPath(w);
}

void SettingsFileWatch::look() {
    arm(); // a replaced file or a new folder needs watching again
    const QByteArray now = identity(path_);
    if (now == seen_) return;
    seen_ = now;
    Q_EMIT changedElsewhere();
}

} // namespace tw
