/*
 * Turns the frames of a live capture stream into pictures for stitching. The source pushes frames
 * through deliver() into the one-slot mailbox; next() takes them out, skips those equal to the
 * last picture and returns a copy of the first that differs. Closing the mailbox is the shared end
 * signal, used by stop() and stoppedBySystem() alike. The capture's handlers and the reading job
 * hold plain pointers to the stream, so the destructor stops the source and drains the reading
 * pool first.
 */
#include "scroll/scroll_frame_stream.h"

#include "platform/capture_stream.h"
#include "system/log.h"
#include "system/work_threads.h"

#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <cstring>

namespace tw {

namespace {

// The same picture, byte for byte.
bool sameBytes(const QImage& frame, const QImage& picture) {
    // memcmp reads frame's byte count from both buffers, so stride and height must agree first or
    // it could run past the smaller one.
    if (frame.bytesPerLine() != picture.bytesPerLine() || frame.height() != picture.height()) return false;
    return std::memcmp(frame.constBits(), picture.constBits(), size_t(frame.bytesPerLine()) * size_t(frame.height())) == 0;
}

} // namespace

std::optional<QImage> StreamPicture::image(const QImage& frame) {
    if (frame.isNull()) return std::nullopt;
    QImage copy = frame.copy();
    // QImage::copy() gives a null image when memory runs out; that becomes none here.
    if (copy.isNull()) return std::nullopt;
    return copy;
}

QString ScrollFrameStream::noDisplayText() { return QStringLiteral("No display matches the selected area."); }

std::optional<CaptureStreamConfig> ScrollFrameStream::configuration(const CaptureTarget& target,
                                                                    const std::vector<uint32_t>& excluding) {
    const Rect& l = target.localRect;
    const auto native = nativeRectOnDisplay(target.displayID, l.minX(), l.minY(), l.maxX(), l.maxY());
    if (!native) return std::nullopt;
    CaptureStreamConfig c;
    c.native = *native;
    c.size = QSize(target.pixelWidth, target.pixelHeight);
    c.interval = media::kSecond / 60;
    c.showsCursor = false;
    c.showsClicks = false;
    c.scale = target.scale;
    c.leaveOut = excluding;
    c.buffers = 3;
    return c;
}

tl::expected<std::unique_ptr<ScrollFrameStream>, QString> ScrollFrameStream::start(
    const CaptureTarget& target, const std::vector<uint32_t>& excluding) {
    auto config = configuration(target, excluding);
    if (!config) return tl::unexpected(noDisplayText());
    auto stream = std::make_unique<ScrollFrameStream>();
    ScrollFrameStream* raw = stream.get();
    CaptureStream::Handlers handlers;
    // The raw pointer stays good when the unique_ptr moves to the caller, since the object itself
    // does not move.
    handlers.frame = [raw](StreamFrame frame) { raw->deliver(std::move(frame.image)); };
    handlers.stopped = [raw](const QString& why) { raw->stoppedBySystem(why); };
    auto capture = CaptureStream::start(std::move(*config), std::move(handlers));
    if (!capture) return tl::unexpected(capture.error().text);
    stream->capture_ = std::move(*capture);
    return stream;
}

ScrollFrameStream::ScrollFrameStream(std::function<void()> halt) : halt_(std::move(halt)) {
    work::setUp(reader_, work::OwnedPool::scrollFrames);
}

ScrollFrameStream::~ScrollFrameStream() {
    stop();
    reader_.waitForDone();
}

void ScrollFrameStream::deliver(QImage frame) { mailbox_.put(std::move(frame)); }

void ScrollFrameStream::stoppedBySystem(const QString& why) {
    twLog.error("scroll frame stream stopped: %{public}s", why);
    mailbox_.close();
}

std::optional<ScrollFrameRead> ScrollFrameStream::next() {
    using Clock = std::chrono::steady_clock;
    const QImage compare = lastImage_;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kChangeWait));
    auto previous = [&]() -> std::optional<ScrollFrameRead> {
        if (compare.isNull()) return std::nullopt;
        return ScrollFrameRead{compare, true};
    };
    while (true) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        // One deadline covers all turns of the loop: an unchanged frame after 0.10 s leaves 0.12 s
        // of the 0.22. Without this exit a steady flow of equal frames could hold the read, since
        // the mailbox hands over a held value even for a zero wait.
        if (left <= 0) return previous();
        auto read = mailbox_.next(left);
        switch (read.kind) {
        case LatestFrameMailbox<QImage>::ReadKind::fresh: {
            const QImage& frame = *read.value;
            // An unchanged frame waits out the rest of the deadline.
            if (!compare.isNull() && sameBytes(frame, compare)) continue;
            const std::optional<QImage> picture = StreamPicture::image(frame);
            // A failed copy also clears the last picture, so the next read has nothing to compare
            // with and takes the first frame that comes.
            lastImage_ = picture.value_or(QImage());
            if (!picture) return std::nullopt;
            return ScrollFrameRead{*picture, true};
        }
        case LatestFrameMailbox<QImage>::ReadKind::nothingNew:
            return previous();
        case LatestFrameMailbox<QImage>::ReadKind::closed:
            return std::nullopt;
        }
    }
}

QFuture<std::optional<ScrollFrameRead>> ScrollFrameStream::nextAsync() {
    return QtConcurrent::run(&reader_, [this] { return next(); });
}

void ScrollFrameStream::stop() {
    // Closed first, so a waiting read wakes before the source is shut down. halt_ is swapped for
    // an empty function, so stop() followed by the destructor calls it once.
    mailbox_.close();
    if (capture_) capture_->stop();
    if (auto halt = std::exchange(halt_, {})) halt();
}

} // namespace tw
