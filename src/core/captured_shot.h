#pragma once
// One delivered grab: the picture, its PNG bytes, where it came from and
// what the background stage found for it. Copied by value; every copy keeps
// the sequence id, which is how results find their card again (two grabs in
// one millisecond share a date, never an id).
#include "core/capture_method.h"
#include "core/screen_geometry.h"
#include "core/stamp.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>

namespace tw {

// PNG bytes that may still be in the making: the encoding runs on a pool so
// a large grab never holds up the GUI thread; bytes() waits for it. Empty
// bytes mean the encoding failed. Copies share one encoding.
class PngData {
public:
    PngData() = default;
    static PngData ready(QByteArray bytes);
    // Starts encoding the picture on the user-initiated pool.
    static PngData encode(const QImage& image);
    // The bytes `future` will give.
    static PngData of(QFuture<QByteArray> future);

    bool isReady() const;
    QByteArray bytes() const;  // waits when needed
    bool isNull() const { return !future_.isValid(); }
    const QFuture<QByteArray>& future() const { return future_; }

private:
    QFuture<QByteArray> future_;
};

struct CapturedShot {
    uint64_t id = 0;                  // unique in this process
    QImage image;                     // the delivered picture (stamp burned in when one was)
    PngData png;                      // PNG of `image`: the bytes offered on the clipboard
    std::optional<QImage> unstamped;  // the picture before the stamp, only when one was burned in
    std::optional<StampSpec> stamp;   // the stamp computed for this grab, burned in or not
    QDateTime date;                   // when delivery began
    CaptureTarget target;
    std::optional<int64_t> historyID;
    CaptureMethod method = CaptureMethod::Area;
    std::optional<QString> appName;
    std::optional<QString> savedPath;  // the file written to the save folder
    bool savePending = false;          // "saveEveryGrab" was on at delivery

    // The next sequence id (thread-safe, never 0).
    static uint64_t nextID();
};

} // namespace tw
