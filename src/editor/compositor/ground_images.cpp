#include "editor/compositor/ground_images.h"

#include "platform/async.h"
#include "platform/images.h"
#include "platform/log.h"

#include <QDateTime>
#include <QFileInfo>
#include <mutex>
#include <utility>
#include <vector>

namespace tw::EditorCompositor {

namespace {

using Done = std::function<void(const std::optional<Error>&)>;

// The file as it is now: a changed file is read again.
QString identity(const QString& path) {
    const QFileInfo f(path);
    if (!f.exists()) return path + QStringLiteral("|missing");
    return QStringLiteral("%1|%2|%3").arg(f.absoluteFilePath()).arg(f.lastModified().toMSecsSinceEpoch()).arg(f.size());
}

struct Store {
    std::mutex lock;
    QString key;                    // the file read last
    std::optional<QImage> picture;  // its picture, or
    std::optional<Error> refused;   // why it was refused
    QString reading;                // the file being read
    std::vector<Done> waiting;      // who asked for it
};

Store& store() {
    static Store s;
    return s;
}

} // namespace

std::optional<std::pair<QString, QImage>> groundImageWithKey(const QString& path) {
    const QString id = identity(path);
    Store& s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.key != id || !s.picture) return std::nullopt;
    return std::make_pair(id, *s.picture);
}

std::optional<QImage> groundImage(const QString& path) {
    auto found = groundImageWithKey(path);
    if (!found) return std::nullopt;
    return std::move(found->second);
}

void readGroundImage(const QString& path, const picture_file::Room& room, Done done) {
    const QString id = identity(path);
    Store& s = store();
    {
        std::unique_lock<std::mutex> hold(s.lock);
        if (s.key == id && (s.picture || s.refused)) {
            const std::optional<Error> refused = s.refused;
            hold.unlock();
            if (done) done(refused);
            return;
        }
        if (done) s.waiting.push_back(std::move(done));
        if (s.reading == id) return;
        s.reading = id;
    }
    // A read: the quit never waits for it.
    startRead([path, id, room] {
        Result<QImage> read = picture_file::read(path, images::kDefaultAllocationLimitMB, room);
        onMain([id, read = std::move(read)] {
            Store& s = store();
            std::vector<Done> waiting;
            std::optional<Error> refused;
            {
                std::lock_guard<std::mutex> hold(s.lock);
                // Another file was asked for meanwhile: this one is no longer the ground.
                if (s.reading != id) return;
                s.reading.clear();
                s.key = id;
                s.picture = read ? std::optional<QImage>(*read) : std::nullopt;
                s.refused = read ? std::nullopt : std::optional<Error>(read.error());
                refused = s.refused;
                waiting.swap(s.waiting);
            }
            if (refused) twLog.error("ground picture refused: %s", refused->text);
            for (const Done& d : waiting) d(refused);
        });
    });
}

void releaseGroundImage() {
    Store& s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    s.key.clear();
    s.picture.reset();
    s.refused.reset();
}

} // namespace tw::EditorCompositor
