#pragma once
// The frames of a scroll capture: a capture stream of the area (a grab
// thread of its own, shared-memory grabs on 1/60 s deadlines when the area
// changed) hands every complete frame to a one-slot mailbox, and each read
// waits a short time for a frame whose bytes differ from the last picture it
// returned. A still page therefore costs no new pictures and no stitch work.
#include "core/screen_geometry.h"
#include "scroll/latest_frame_mailbox.h"

#include <QFuture>
#include <QImage>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>
#include <tl/expected.hpp>
#include <vector>

namespace tw {

class CaptureStream;
struct CaptureStreamConfig;

// One picture read for stitching.
struct ScrollFrameRead {
    QImage image;
    // The read itself waited for the content to change (a stream read), so
    // the reader adds no pause of its own; false for a one-shot grab.
    bool waitedForChange = false;
};

namespace StreamPicture {
// An owned copy of a stream frame (the frame reads a stream buffer in
// place); none for a null frame.
std::optional<QImage> image(const QImage& frame);
} // namespace StreamPicture

class ScrollFrameStream {
public:
    // How long a read waits for a changed frame.
    static constexpr double kChangeWait = 0.22;
    // "No display matches the selected area."
    static QString noDisplayText();

    // The stream set-up for an area: its root pixels, its pixel size, 60
    // frames a second, no pointer, three buffers, the given windows left
    // out. None when the area lies on no display.
    static std::optional<CaptureStreamConfig> configuration(const CaptureTarget& target,
                                                            const std::vector<uint32_t>& excluding);
    // Starts a stream of the target's area. Blocks for the set-up (tens of
    // milliseconds): call it off the GUI thread.
    static tl::expected<std::unique_ptr<ScrollFrameStream>, QString> start(const CaptureTarget& target,
                                                                          const std::vector<uint32_t>& excluding);

    // A stream fed through deliver() by its owner; `halt` stops the source.
    explicit ScrollFrameStream(std::function<void()> halt = {});
    ~ScrollFrameStream(); // stops, and waits for a read in progress
    ScrollFrameStream(const ScrollFrameStream&) = delete;
    ScrollFrameStream& operator=(const ScrollFrameStream&) = delete;

    // A complete frame of the area; any thread.
    void deliver(QImage frame);
    // The source ended by itself (display gone, X connection lost): logged,
    // and every read from now on answers nothing at once. Any thread.
    void stoppedBySystem(const QString& why);

    // The next picture: a frame that differs from the last picture returned
    // (waiting up to kChangeWait for one), else the last picture again; none
    // once stopped, when nothing ever came, or when a frame could not be
    // copied. Blocks: off the GUI thread, one read at a time.
    std::optional<ScrollFrameRead> next();
    // next() on the stream's own reading thread.
    QFuture<std::optional<ScrollFrameRead>> nextAsync();

    // Closes the mailbox (a read in progress returns at once) and stops the
    // source. Idempotent.
    void stop();

private:
    LatestFrameMailbox<QImage> mailbox_;
    std::unique_ptr<CaptureStream> capture_;
    std::function<void()> halt_;
    QImage lastImage_; // read and written by next() only
    QThreadPool reader_;
};

} // namespace tw
