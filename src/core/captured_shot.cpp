/*
 * Puts PNG bytes behind a future, so finished, running and handed-in encodings are all read the
 * same way, and numbers the shots.
 */
#include "core/captured_shot.h"

#include "core/image_writer.h"
#include "system/async.h"

#include <QPromise>
#include <atomic>

namespace tw {

PngData PngData::ready(QByteArray bytes) {
    QPromise<QByteArray> promise;
    PngData d;
    d.future_ = promise.future();
    promise.start();
    promise.addResult(std::move(bytes));
    promise.finish();
    return d;
}

PngData PngData::encode(const QImage& image) {
    PngData d;
    // The job holds its own QImage, which keeps the pixels alive after the caller's goes away. A
    // failed encoding becomes empty bytes.
    d.future_ = runOn(Priority::UserInitiated, [image] { return ImageWriter::pngData(image).value_or(QByteArray()); });
    return d;
}

PngData PngData::of(QFuture<QByteArray> future) {
    PngData d;
    d.future_ = std::move(future);
    return d;
}

bool PngData::isReady() const { return future_.isValid() && future_.isFinished(); }

QByteArray PngData::bytes() const {
    if (!future_.isValid()) return {};
    // QFuture is safe to wait on from several threads at once.
    QFuture<QByteArray> f = future_;
    f.waitForFinished();
    return f.resultCount() > 0 ? f.result() : QByteArray();
}

uint64_t CapturedShot::nextID() {
    static std::atomic<uint64_t> next{1};
    // Relaxed order is enough, since only the number's uniqueness matters and no other data is
    // published with it.
    return next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace tw
