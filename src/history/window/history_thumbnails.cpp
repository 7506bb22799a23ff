/*
 * Serves thumbnails from a cache and fills it through up to two background workers. thumbnail()
 * answers at once and queues an unknown path; a worker decodes it and posts the result to
 * arrived(), which stores it or notes the failure and then emits `loaded`. The cache and the path
 * sets are touched only on the owner's thread, while the shared Queue is guarded by its mutex.
 */
#include "history/window/history_thumbnails.h"

#include "media/picture_file.h"
#include "system/async.h"

#include <QImageReader>
#include <QPointer>
#include <deque>
#include <mutex>

namespace tw {

// Shared with the decoders, which may outlive the owner by one file.
struct HistoryThumbnails::Queue {
    std::mutex mu;
    std::deque<QString> paths;
    int running = 0;
    QPointer<HistoryThumbnails> owner;  // set and cleared under mu
};

namespace {
constexpr int kAllocationLimitMB = 256;

QImage fit(const QImage& image) {
    QImage out = image;
    if (out.width() > HistoryThumbnails::kMaxPixels || out.height() > HistoryThumbnails::kMaxPixels)
        out = out.scaled(HistoryThumbnails::kMaxPixels, HistoryThumbnails::kMaxPixels, Qt::KeepAspectRatio,
                         Qt::SmoothTransformation);
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
} // namespace

HistoryThumbnails::HistoryThumbnails(QObject* parent) : QObject(parent), queue_(std::make_shared<Queue>()) {
    queue_->owner = this;
}

HistoryThumbnails::~HistoryThumbnails() {
    // Clearing the owner under the lock means no worker can post to a half-destroyed object; a
    // decode under way finishes and its image is dropped.
    std::lock_guard lock(queue_->mu);
    queue_->owner = nullptr;
    queue_->paths.clear();
}

std::optional<QImage> HistoryThumbnails::decode(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kAllocationLimitMB);
    const QSize size = reader.size();
    // Scaling during the read avoids a full-size image where the format allows: 4000 x 3000 is
    // read as 240 x 180. The bound is square, so a later quarter turn still fits.
    if (size.isValid() && (size.width() > kMaxPixels || size.height() > kMaxPixels))
        reader.setScaledSize(size.scaled(kMaxPixels, kMaxPixels, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) {
        // Formats Qt does not read itself (HEIC).
        auto other = picture_file::read(path, kAllocationLimitMB);
        if (!other || other->isNull()) return std::nullopt;
        image = *other;
    }
    return fit(image);
}

std::optional<QImage> HistoryThumbnails::thumbnail(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    auto it = cache_.constFind(path);
    if (it != cache_.constEnd()) return *it;
    if (!failed_.contains(path) && !inFlight_.contains(path)) request(path);
    return std::nullopt;
}

void HistoryThumbnails::request(const QString& path) {
    // Marked before queueing, so repaints during the load do not queue the path again.
    inFlight_.insert(path);
    std::shared_ptr<Queue> q = queue_;
    std::lock_guard lock(q->mu);
    q->paths.push_back(path);
    if (q->running >= kWorkers) return;
    ++q->running;
    runOn(Priority::Utility, [q] {
        for (;;) {
            QString next;
            {
                std::lock_guard l(q->mu);
                // The count drops under the same lock that found the queue empty, so a new request
                // either is seen here or starts a worker itself.
                if (q->paths.empty() || !q->owner) {
                    --q->running;
                    return;
                }
                next = q->paths.back();
                q->paths.pop_back();
            }
            std::optional<QImage> image = decode(next);
            std::lock_guard l(q->mu);
            // Posted while the owner cannot go away; Qt drops the call if it goes before it runs.
            if (q->owner) {
                QPointer<HistoryThumbnails> owner = q->owner;
                QMetaObject::invokeMethod(
                    owner.data(), [owner, next, image] { if (owner) owner->arrived(next, image); },
                    Qt::QueuedConnection);
            }
        }
    });
}

void HistoryThumbnails::arrived(const QString& path, const std::optional<QImage>& image) {
    inFlight_.remove(path);
    if (image) cache_.insert(path, *image);
    else failed_.insert(path);
    Q_EMIT loaded(path);
}

} // namespace tw
