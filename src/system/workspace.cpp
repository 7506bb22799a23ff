/*
 * Opens files through QDesktopServices and shows them selected through an asynchronous D-Bus call
 * to the file manager. A reveal tries the bus first; without a connection, or when the reply is an
 * error (a timeout counts as one), it opens the containing folder. What a pending call needs
 * travels in its watcher and closures, so no state is kept between calls.
 */
#include "system/workspace.h"

#include "system/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace tw::workspace {

namespace {
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
} // namespace

bool open(const QUrl& url) { return QDesktopServices::openUrl(url); }

void reveal(const QString& path, std::function<void(Revealed)> done, Opener openFolder, int timeoutMs) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Holds copies, not references, because it may run from the watcher long after reveal() has
    // returned.
    auto fallback = [absolute, done, openFolder = std::move(openFolder)] {
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(absolute).absolutePath());
        const bool opened = openFolder ? openFolder(folder) : open(folder);
        if (!opened) twLog.error("reveal: no file manager and the folder did not open");
        if (done) done(opened ? Revealed::FolderOpened : Revealed::Failed);
    };

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("ShowItems"));
    // ShowItems takes URIs, so "a b.png" goes out as "a%20b.png"; the empty string is the startup
    // id.
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs));
    // The watcher frees itself once the reply or the timeout arrives.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done, fallback](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<> reply = *w;
                         if (reply.isError()) {
                             twLog.info("reveal: file manager did not answer: %{public}s", reply.error().name());
                             fallback();
                             return;
                         }
                         if (done) done(Revealed::Selected);
                     });
}

} // namespace tw::workspace
