#pragma once
// What the editor window's tests share: marks, the session folder of this
// test program (its private support folder), log lines caught while a test
// runs, and an editor built for a grab.
#include "editor/compositor/compositor_fixtures.h"
#include "editor/window/editor_session.h"
#include "editor/window/editor_window_controller.h"
#include "support/test_env.h"
#include "system/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QStringList>
#include <functional>
#include <memory>

namespace tw::test {

inline QString sessionFolder() { return EditorWindowController::sessionFolder(); }
inline QString sessionFile(int64_t id) { return EditorSessionStore::url(id, sessionFolder()); }
inline void clearSessions() { QDir(sessionFolder()).removeRecursively(); }
// A file of this test run's scratch folder `folder` (made when missing).
inline QString testFile(const QString& folder, const QString& name) {
    const QString dir = qEnvironmentVariable("TW_TEST_TMP", QDir::tempPath()) + QLatin1Char('/') + folder;
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}
inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// Takes an editor's copies in place of the clipboard: `copied` gets each
// copy's picture once its PNG is made (a null picture for one that could
// not be), on the GUI thread.
inline void takeCopies(EditorWindowController& e, std::function<void(const QImage&)> copied) {
    e.onCopy = [copied = std::move(copied)](QFuture<QByteArray> png) {
        auto* watcher = new QFutureWatcher<QByteArray>;
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, copied] {
            watcher->deleteLater();
            const QByteArray bytes = watcher->future().resultCount() > 0 ? watcher->result() : QByteArray();
            copied(bytes.isEmpty() ? QImage() : QImage::fromData(bytes, "PNG"));
        });
        watcher->setFuture(png);
    };
}

// An arrow of `seed` (ids differ by seed).
inline Annotation arrowOf(int seed) {
    return arrowMark(Point(20 + seed, 20), Point(180, 120 - seed), 4, seed);
}

// Log lines written while it lives.
class CaughtLog {
public:
    CaughtLog() {
        Log::setSink([lines = lines_](LogLevel, const QString& line) { lines->append(line); });
    }
    ~CaughtLog() { Log::setSink(nullptr); }
    const QStringList& lines() const { return *lines_; }
    bool has(const QString& part) const {
        for (const QString& l : *lines_)
            if (l.contains(part)) return true;
        return false;
    }

private:
    std::shared_ptr<QStringList> lines_ = std::make_shared<QStringList>();
};

} // namespace tw::test
