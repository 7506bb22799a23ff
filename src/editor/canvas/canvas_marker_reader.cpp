// The marker's snapping to text: the picture's word reader and the spans of
// a stroke over the lines it read.
#include "editor/canvas/canvas_marker_reader.h"

#include "editor/canvas/canvas_gesture_steps.h"
#include "system/async.h"

#include <chrono>

namespace tw {

void MarkerTextReader::start(const QImage& picture, const Read& read, const Runner& run) {
    // The lock is still held while `run` is called, so the runner has to hand the job to another
    // thread: run inline, it would block on this same mutex.
    std::lock_guard<std::mutex> guard(lock_);
    if (started_) return;
    started_ = true;
    // The job holds the reader, so a canvas that lets it go meanwhile is safe.
    std::shared_ptr<MarkerTextReader> self = shared_from_this();
    run([self, picture, read] {
        // Read outside the lock, so lines() and started() answer during a long reading. An empty
        // `read` still ends with a value, an empty list, which ends the wait.
        Lines found = read ? read(picture) : Lines();
        {
            std::lock_guard<std::mutex> g(self->lock_);
            self->lines_ = std::move(found);
        }
        self->done_.notify_all();
    });
}

std::optional<MarkerTextReader::Lines> MarkerTextReader::lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

bool MarkerTextReader::wait(int ms) const {
    std::unique_lock<std::mutex> guard(lock_);
    // With no job started nothing would ever notify, so the wait would only use up its time.
    if (!started_) return lines_.has_value();
    // The condition is tested before sleeping, so a reading that has already finished returns at
    // once.
    return done_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return lines_.has_value(); });
}

bool MarkerTextReader::started() const {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
}

// --- The canvas's side -----------------------------------------------------------

std::shared_ptr<MarkerTextReader> CanvasController::readWordsForMarker() {
    if (!hasPicture()) return nullptr;
    if (!markerReader_) markerReader_ = std::make_shared<MarkerTextReader>();
    markerReader_->start(baseImage_, wordLines_, [](std::function<void()> job) {
        pool(Priority::UserInitiated)->start(std::move(job));
    });
    return markerReader_;
}

std::optional<std::vector<Rect>> CanvasController::markerSpansFor(const std::vector<Point>& points, bool wait) {
    // Without `wait` no reading is begun; only a reader made earlier is asked.
    const std::shared_ptr<MarkerTextReader> reader = wait ? readWordsForMarker() : markerReader_;
    if (!reader) return std::nullopt;
    // The result can be ignored: after a timeout lines() is still empty, and the caller gets
    // nullopt rather than an empty list of spans.
    if (wait) reader->wait(kMarkerWaitMs);
    const std::optional<MarkerTextReader::Lines> lines = reader->lines();
    if (!lines) return std::nullopt;
    return MarkerTextSnap::spans(points, *lines);
}

void CanvasGestureSteps::startWordReader(CanvasController& c) { c.readWordsForMarker(); }

std::optional<std::vector<Rect>> CanvasGestureSteps::markerSpans(CanvasController& c, const std::vector<Point>& points,
                                                                 bool wait) {
    return c.markerSpansFor(points, wait);
}

} // namespace tw
