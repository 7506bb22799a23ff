#include "editor/compositor/ground_images.h"

#include "editor/compositor/editor_compositor.h"
#include "media/images.h"
#include "system/async.h"
#include "system/log.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <map>
#include <sys/stat.h>

namespace tw::EditorCompositor {

namespace {

// The grounds the open editors hold, by file identity, so that a second
// editor on an unchanged file takes the same picture instead of reading
// and decoding it again. It holds none of them: a ground lives as long as
// an editor holds it.
class HeldGrounds {
public:
    Ground find(const QString& file) {
        std::lock_guard<std::mutex> hold(lock_);
        const auto it = grounds_.find(file);
        if (it == grounds_.end()) return nullptr;
        Ground g = it->second.lock();
        if (!g) grounds_.erase(it);
        return g;
    }
    void add(const Ground& g) {
        std::lock_guard<std::mutex> hold(lock_);
        std::erase_if(grounds_, [](const auto& entry) { return entry.second.expired(); });
        grounds_[g->file()] = g;
    }

private:
    std::mutex lock_;
    std::map<QString, std::weak_ptr<const GroundPicture>> grounds_;
};

HeldGrounds& heldGrounds() {
    static HeldGrounds held;
    return held;
}

} // namespace

GroundPicture::GroundPicture(QString path, QString file, QImage picture)
    : path_(std::move(path)), file_(std::move(file)), picture_(std::move(picture)) {}

QImage GroundPicture::blurred(double radius) const {
    if (!(radius > 0) || !std::isfinite(radius)) return picture_;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (blurred_ && blurred_->first == radius) return blurred_->second;
    }
    // Not under the lock: two threads that miss at once both blur, the later keeps its own.
    const std::optional<QImage> soft = EditorCompositor::blurred(picture_, radius);
    if (!soft) return picture_;
    std::lock_guard<std::mutex> hold(lock_);
    blurred_.emplace(radius, *soft);
    return *soft;
}

QString groundFileIdentity(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    struct stat st {};
    if (::stat(QFile::encodeName(absolute).constData(), &st) != 0) return absolute + QStringLiteral("|missing");
    // A file rewritten in place changes its times; one renamed over it is
    // another file: either is read again, even within one clock tick.
    return QStringLiteral("%1|%2:%3|%4.%5|%6.%7|%8")
        .arg(absolute)
        .arg(qulonglong(st.st_dev))
        .arg(qulonglong(st.st_ino))
        .arg(qlonglong(st.st_mtim.tv_sec))
        .arg(qlonglong(st.st_mtim.tv_nsec))
        .arg(qlonglong(st.st_ctim.tv_sec))
        .arg(qlonglong(st.st_ctim.tv_nsec))
        .arg(qlonglong(st.st_size));
}

void readGround(const QString& path, const picture_file::Room& room, std::function<void(Result<Ground>)> done) {
    const QString file = groundFileIdentity(path);
    if (Ground held = heldGrounds().find(file)) {
        if (held->path() == path) {
            if (done) done(std::move(held));
            return;
        }
    }
    // A read: the quit never waits for it.
    startRead([path, file, room, done = std::move(done)]() mutable {
        Result<QImage> read = picture_file::read(path, images::kDefaultAllocationLimitMB, room);
        // The file as it was before it was read: one changed while it was
        // read is named older than it is, and read again when that is seen.
        Result<Ground> ground =
            read ? Result<Ground>(std::make_shared<const GroundPicture>(path, file, std::move(*read)))
                 : Result<Ground>(fail(read.error()));
        onMain([ground = std::move(ground), done = std::move(done)]() mutable {
            if (ground) heldGrounds().add(*ground);
            else twLog.error("ground picture refused: %s", ground.error().text);
            if (done) done(std::move(ground));
        });
    });
}

} // namespace tw::EditorCompositor
