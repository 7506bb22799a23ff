/*
 * Runs a scroll-capture session as a coroutine loop that reads a picture, gives it to the stitch
 * engine, reports the verdict and decides whether to go on. start() numbers the session and
 * launches run(), which checks that number after each await and each event, because stop() may
 * have ended the session meanwhile. Both the loop's own end and stop() go through finish(), which
 * clears the session state before it calls the completion.
 */
#include "scroll/scroll_stitch_coordinator.h"

#include "platform/screens.h"
#include "system/async.h"

#include <QCursor>
#include <algorithm>
#include <chrono>
#include <qcoro/qcorotimer.h>

namespace tw {

ScrollStitchCoordinator::Pause ScrollStitchCoordinator::standardPause() {
    return [](double seconds) -> QCoro::Task<> {
        // Rounds to the nearest millisecond but keeps a positive pause positive: 0.12 s gives 120
        // ms, and 0.0004 s rounds to 0 and is raised to 1 ms.
        const auto ms = seconds > 0 ? std::chrono::milliseconds(std::max<int64_t>(1, int64_t(seconds * 1000.0 + 0.5)))
                                    : std::chrono::milliseconds(0);
        auto sleeping = QCoro::sleepFor(ms);
        co_await sleeping;
    };
}

ScrollStitchCoordinator::Clock ScrollStitchCoordinator::monotonicClock() {
    return [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
}

Point ScrollStitchCoordinator::systemPointer() {
    const QPoint p = QCursor::pos();
    return screens::globalToList(Point{double(p.x()), double(p.y())}, screens::mainHeight());
}

ScrollStitchCoordinator::ScrollStitchCoordinator(Read read, Pause pause, QObject* parent)
    : QObject(parent), read_(std::move(read)), pause_(std::move(pause)), clock_(monotonicClock()),
      pointerLocation_(&ScrollStitchCoordinator::systemPointer) {}

ScrollStitchCoordinator::~ScrollStitchCoordinator() = default;

void ScrollStitchCoordinator::send(const StitchSessionEvent& event) {
    if (onEvent_) onEvent_(event);
}

void ScrollStitchCoordinator::start(const Rect& regionRect, Limits limits, EventSink onFrame, Complete onComplete) {
    if (session_ != 0) {
        if (onFrame) onFrame(StitchSessionEvent::failed(QStringLiteral("a scroll session is already running")));
        if (onComplete) onComplete(std::nullopt);
        return;
    }
    regionRect_ = regionRect;
    onEvent_ = std::move(onFrame);
    onComplete_ = std::move(onComplete);
    send(StitchSessionEvent::started());
    settledSince_.reset();
    stuckSince_.reset();
    lastScrollInputAt_.reset();
    // The floor keeps the pause after a failed read above zero. A settlePause of 0 is allowed and
    // ends the session at the first picture that counts as standing still.
    limits.pollInterval = std::max(limits.pollInterval, 0.001);
    limits.maxFrames = std::max(limits.maxFrames, 1);
    limits.settlePause = std::max(limits.settlePause, 0.0);
    if (limits.stuckScrollSpan) limits.stuckScrollSpan = std::max(*limits.stuckScrollSpan, 0.0);
    // Numbers are not reused, so a stopped loop that is still suspended sees a mismatch even when
    // a new session already runs.
    session_ = ++lastSession_;
    run(session_, limits);
}

void ScrollStitchCoordinator::noteScrollInput(double at) { lastScrollInputAt_ = at; }

QCoro::Task<> ScrollStitchCoordinator::run(uint64_t session, Limits limits) {
    // Whether this session still runs: a stop, or the coordinator going,
    // ends the loop without a word (whoever stopped it has finished it).
    const AwaitGuard running(this, [this, session] { return session_ == session; });

    // The loop begins on a later turn, as a task started here would.
    auto firstTurn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await firstTurn;
    if (!running) co_return;

    const double started = clock_();
    int frames = 0, errors = 0, reads = 0;
    while (true) {
        if (!running) co_return;
        // Only successful reads count as frames, so a source that keeps failing ends by the
        // timeout. The budget is checked between reads; one in progress may overrun it.
        if (frames >= limits.maxFrames || clock_() - started >= limits.timeout) break;

        auto reading = read_(regionRect_);
        const ReadResult read = co_await reading;
        if (!running) co_return;
        if (!read) {
            ++errors;
            send(StitchSessionEvent::failed(read.error()));
            if (!running) co_return;
            auto waiting = pause_(limits.pollInterval);
            co_await waiting;
            continue;
        }
        ++reads;

        // The pointer in the picture's pixels, rows from the top.
        StitchEngine::Pointer pointer;
        const Rect& r = regionRect_;
        const Point p = pointerLocation_();
        // The size checks guard the divisions; a pointer outside the area leaves `pointer` at its
        // default. For an area 400 by 300 points with minX 100 and maxY 700, read as 800 by 600
        // pixels, the point (150, 690) becomes (100, 20).
        if (r.width() > 0 && r.height() > 0 && r.contains(p)) {
            const QImage& img = read->image;
            pointer = QPointF((p.x - r.minX()) * img.width() / r.width(), (r.maxY() - p.y) * img.height() / r.height());
        }
        const StitchProgress progress = engine_.addFrame(read->image, pointer);
        send(StitchSessionEvent::frame(progress));
        if (!running) co_return;

        const double now = clock_();
        bool ended = false;
        const bool scrolling = lastScrollInputAt_ && now - *lastScrollInputAt_ <= scrollInputFreshness;
        // Both clocks measure unbroken spans, so activity resets them. With the bar's limits, a
        // page standing since t = 10 ends the session at the first picture from 12.5 on, or from
        // 11 on if wheel steps keep coming. A gap in scrolling restarts the stuck clock only.
        if (progress == StitchProgress::needMore) {
            settledSince_.reset();
            stuckSince_.reset();
        } else if (scrolling && engine_.lastStillChangedUnderPointer) {
            // The user still works the page: a change under the pointer.
            settledSince_.reset();
            stuckSince_.reset();
        } else {
            if (!settledSince_) settledSince_ = now;
            if (now - *settledSince_ >= limits.settlePause) {
                ended = true;
            } else if (limits.stuckScrollSpan && scrolling) {
                // Scrolling on while the page stands: its end was reached.
                if (!stuckSince_) stuckSince_ = now;
                if (now - *stuckSince_ >= *limits.stuckScrollSpan) ended = true;
            } else {
                stuckSince_.reset();
            }
        }
        ++frames;
        if (ended) break;

        // Even a zero pause is awaited: with standardPause() that gives the event loop a turn.
        const double pause = !engine_.lastFrameWasStill() || read->waitedForChange ? 0 : limits.pollInterval;
        auto waiting = pause_(pause);
        co_await waiting;
    }
    if (!running) co_return;
    if (reads == 0 && errors > 0)
        finish(std::nullopt);
    else
        finish(currentResult());
}

std::optional<QImage> ScrollStitchCoordinator::currentResult() const {
    QImage picture = engine_.result(false);
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0) return std::nullopt;
    double pointWidth = 0;
    if (regionRect_.width() > 0 && engine_.frameWidth() > 0)
        pointWidth = regionRect_.width() * picture.width() / engine_.frameWidth();
    // The picture's width cancels out, leaving frame pixels per point: an 800 pixel frame of a 400
    // point area gives 2. If either width is unknown, the engine's ratio stays.
    if (pointWidth > 0 && picture.width() / pointWidth > 0) picture.setDevicePixelRatio(picture.width() / pointWidth);
    return picture;
}

void ScrollStitchCoordinator::finish(std::optional<QImage> image) {
    // State is cleared before the completion runs, so the completion may call start() without
    // being refused or losing its new callbacks.
    session_ = 0;
    const Complete complete = std::exchange(onComplete_, {});
    onEvent_ = {};
    if (complete) complete(std::move(image));
}

void ScrollStitchCoordinator::stop(bool deliver) {
    if (session_ == 0) return;
    // Zeroed before the event goes out, so a stop() called from the event sink returns at once and
    // the completion runs once.
    session_ = 0;
    send(StitchSessionEvent::cancelled());
    finish(deliver ? currentResult() : std::nullopt);
}

} // namespace tw
