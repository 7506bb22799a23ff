// The canvas's flattened previews of a framed picture: the region layer
// cache, the flatten on the GUI thread, and the three background jobs
// (settle, underlay, live preview), each at most one at a time and never
// queued. A job captures values only; its result comes back on the GUI
// thread through a weak reference and is dropped when the picture, the
// gesture or the frame it was made for is gone.
#include "editor/canvas/canvas_controller.h"

#include "editor/compositor/editor_compositor.h"
#include "system/async.h"

#include <QPointer>
#include <algorithm>
#include <set>

namespace tw {

namespace {

// Marks of these tools cannot simply be drawn over a finished flatten. marksMissing and
// movingMarkDrawnLive turn them down, which leads to a new flatten instead.
bool isComposited(AnnotationTool t) {
    return t == AnnotationTool::blur || t == AnnotationTool::mosaic || t == AnnotationTool::spotlight ||
           t == AnnotationTool::crop || t == AnnotationTool::erase;
}

// Keeps the order of the marks. The result is also the key of the region cache, so a change to any
// other kind of mark leaves the cached layer usable.
std::vector<Annotation> regionMarks(const std::vector<Annotation>& marks) {
    std::vector<Annotation> out;
    for (const Annotation& m : marks)
        if (isRegionTool(m.tool)) out.push_back(m);
    return out;
}

// Two absent rectangles count as equal; an absent one never equals a present one.
bool sameRect(const std::optional<Rect>& a, const std::optional<Rect>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

} // namespace

// Renders on the calling thread when the cache does not match. The key holds the region marks but
// not the picture, so the cache must be emptied whenever baseImage_ is replaced, or the layer of
// the old picture would be returned.
std::optional<QImage> CanvasController::regionLayer() {
    if (!hasPicture()) return std::nullopt;
    std::vector<Annotation> regions = regionMarks(annotations_);
    if (regions.empty()) return baseImage_;
    if (regionCache_ && regionCache_->first == regions) return regionCache_->second;
    QImage layer = EditorCompositor::regionLayer(baseImage_, regions);
    regionCache_.emplace(std::move(regions), layer);
    return layer;
}

// Unlike regionLayer this never renders: a miss gives no value, so scheduling a job does not hold
// up the GUI thread.
std::optional<QImage> CanvasController::cachedRegions() const {
    if (!hasPicture()) return std::nullopt;
    const std::vector<Annotation> regions = regionMarks(annotations_);
    if (regions.empty()) return baseImage_;
    if (regionCache_ && regionCache_->first == regions) return regionCache_->second;
    return std::nullopt;
}

// Blocks until the picture is done and counts the call. The region layer is fetched through the
// cache, so repeated flattens with unchanged region marks reuse it.
std::optional<QImage> CanvasController::flattenOnMain(const std::vector<Annotation>& marks) {
    if (!hasPicture()) return std::nullopt;
    ++mainThreadFlattens_;
    return EditorCompositor::flatten(baseImage_, marks, backdrop_, stamp_, regionLayer(), std::nullopt, ground_);
}

// The check flag wins over everything else. Otherwise the test flag allows background work even
// without a host or a visible window.
bool CanvasController::backgroundFlattenAllowed() const {
    if (flattensOnMainForCheck_) return false;
    return settlesOffMainForTests_ || (host_ && host_->windowVisible());
}

void CanvasController::scheduleSettle() {
    // Nothing is flattened before the ground it would show is read.
    if (groundPending()) return;
    // A request made during a running settle is dropped, not remembered; settleArrived asks for a
    // redraw, which can ask again.
    if (settleInFlight_ || !hasPicture()) return;
    settleInFlight_ = true;
    const Layout l = layout();
    Flatten made;
    // The inputs travel with the job, so that settleArrived can compare them with the state at
    // that time.
    made.marks = annotations_;
    made.backdrop = backdrop_;
    made.stamp = stamp_;
    made.visible = l.geometry.visible;
    made.pixels = l.geometry.pixels;
    made.ground = ground_;
    const QImage picture = baseImage_;
    // The cache is read here, before the job starts, because it belongs to the GUI thread.
    const std::optional<QImage> regions = cachedRegions();
    // The controller may be destroyed while the job runs. The weak pointer is only tested back on
    // the GUI thread, and the job itself touches nothing but its captured values.
    QPointer<CanvasController> self(this);
    runJob([self, picture, regions, made = std::move(made)]() mutable {
        QImage image = EditorCompositor::flatten(picture, made.marks, made.backdrop, made.stamp, regions, std::nullopt,
                                                 made.ground);
        // Copies of a QImage that share their pixels have the same cache key, so an equal key on
        // arrival means that the picture has not been replaced or altered.
        const qint64 key = picture.cacheKey();
        onMain([self, image = std::move(image), key, made = std::move(made)]() mutable {
            if (self) self->settleArrived(std::move(image), key, std::move(made));
        });
    });
}

void CanvasController::settleArrived(QImage image, qint64 picture, Flatten made) {
    settleInFlight_ = false;
    if (baseImage_.cacheKey() != picture || !isFramed()) {
        // Made for a picture since replaced (or a frame since switched off):
        // the redraws meanwhile asked for no settle of their own while this
        // one ran, so a redraw is asked now, and asks for one if it needs it.
        needsDisplay();
        return;
    }
    // A preview that appeared in the meantime is kept and this result is ignored.
    if (!previewCache_) {
        made.image = image;
        const bool current =
            made.marks == annotations_ && made.backdrop == backdrop_ && made.stamp == stamp_ && made.ground == ground_;
        // A result that is out of date is still remembered, as marksMissing can tell whether it
        // needs only some marks drawn on top. Only one matching the current state becomes the
        // preview. The comparison has to come before this move, which empties made.
        lastFlatten_ = std::move(made);
        if (current) previewCache_ = std::move(image);
    }
    needsDisplay();
}

// Flattens everything except the mark being moved. An id that matches no mark leaves the full
// list.
void CanvasController::scheduleUnderlay(const QUuid& moving) {
    if (groundPending()) return;
    if (underlayInFlight_ || !hasPicture()) return;
    underlayInFlight_ = true;
    std::vector<Annotation> marks;
    for (const Annotation& m : annotations_)
        if (m.id != moving) marks.push_back(m);
    const QImage picture = baseImage_;
    // Identifies the gesture, because an underlay made for an earlier one may lack a different
    // mark.
    const int64_t serial = gestureSerial_;
    const Backdrop backdrop = backdrop_;
    const std::optional<StampSpec> stamp = stamp_;
    const EditorCompositor::Ground ground = ground_;
    QPointer<CanvasController> self(this);
    runJob([self, picture, serial, marks = std::move(marks), backdrop, stamp, ground] {
        QImage image = EditorCompositor::flatten(picture, marks, backdrop, stamp, std::nullopt, std::nullopt, ground);
        const qint64 key = picture.cacheKey();
        onMain([self, image = std::move(image), key, serial, ground]() mutable {
            if (self) self->underlayArrived(std::move(image), key, serial, ground);
        });
    });
}

void CanvasController::underlayArrived(QImage image, qint64 picture, int64_t serial,
                                       const EditorCompositor::Ground& ground) {
    // Cleared before the checks, since an early return with the flag still set would block every
    // later underlay.
    underlayInFlight_ = false;
    // One drawn with a ground since replaced is asked for again by a redraw:
    // those meanwhile asked for none while this one ran.
    if (!inGesture_ || gestureSerial_ != serial || baseImage_.cacheKey() != picture || ground != ground_) {
        needsDisplay();
        return;
    }
    gestureUnderlay_ = std::move(image);
    needsDisplay();
}

// Does nothing unless the gesture changes something that only a flatten can show. Calls during a
// running job are dropped, and liveArrived makes up for them.
void CanvasController::scheduleLivePreview() {
    if (groundPending()) return;
    if (!gestureFlattensLive() || liveInFlight_ || !hasPicture()) return;
    liveInFlight_ = true;
    std::vector<Annotation> marks = annotations_;
    // The draft goes last, where draftFinish would also put it.
    if (draft_) marks.push_back(*draft_);
    const QImage picture = baseImage_;
    const int64_t generation = liveGeneration_, serial = gestureSerial_;
    const Backdrop backdrop = backdrop_;
    const std::optional<StampSpec> stamp = stamp_;
    EditorCompositor::Ground ground = ground_;
    QPointer<CanvasController> self(this);
    runJob([self, picture, generation, serial, marks = std::move(marks), backdrop, stamp,
            ground = std::move(ground)]() mutable {
        QImage image = EditorCompositor::flatten(picture, marks, backdrop, stamp, std::nullopt, std::nullopt, ground);
        const qint64 key = picture.cacheKey();
        onMain([self, image = std::move(image), key, marks = std::move(marks), serial, generation,
                ground = std::move(ground)]() mutable {
            if (self) self->liveArrived(std::move(image), key, std::move(marks), serial, generation, std::move(ground));
        });
    });
}

void CanvasController::liveArrived(QImage image, qint64 picture, std::vector<Annotation> marks, int64_t serial,
                                   int64_t generation, EditorCompositor::Ground ground) {
    liveInFlight_ = false;
    // Once the gesture is over or the picture replaced, the result is dropped with no further
    // request.
    if (!inGesture_ || baseImage_.cacheKey() != picture) return;
    if (gestureSerial_ != serial || ground != ground_) {
        // Made for an earlier gesture, or with a ground since replaced: the
        // current state gets its own at once.
        scheduleLivePreview();
        return;
    }
    // Shown even if the drag has moved on, so the preview keeps following during a long drag.
    livePreview_ = image;
    const Layout l = layout();
    lastFlatten_ = Flatten{.image = std::move(image),
                           .marks = std::move(marks),
                           .backdrop = backdrop_,
                           .stamp = stamp_,
                           .visible = l.geometry.visible,
                           .pixels = l.geometry.pixels,
                           .ground = std::move(ground)};
    needsDisplay();
    // One further job covers all the changes missed. If this one was made for generation 7 and the
    // count is now 10, the next shows 10, and 8 and 9 are skipped.
    if (liveGeneration_ != generation) scheduleLivePreview();
}

// Returns the mark as it is now in annotations_, not as it was when the move began; moveOriginal_
// supplies only the id.
std::optional<Annotation> CanvasController::movingMarkDrawnLive() const {
    if (!moveStarted_ || !moveOriginal_) return std::nullopt;
    for (const Annotation& m : annotations_) {
        if (m.id != moveOriginal_->id) continue;
        if (isComposited(m.tool)) return std::nullopt;
        return m;
    }
    return std::nullopt;
}

// Among drafts only the spotlight needs a flatten. For a move the answer is yes when the mark is
// composited or no longer in the list.
bool CanvasController::gestureFlattensLive() const {
    if (!isFramed()) return false;
    if (draft_) return draft_->tool == AnnotationTool::spotlight;
    return moveStarted_ && moveOriginal_ && !movingMarkDrawnLive();
}

// No value means that the flatten cannot be used, an empty list that it is complete, and otherwise
// the list holds the marks to draw on top.
std::optional<std::vector<Annotation>> CanvasController::marksMissing(const Flatten& f) const {
    if (!(f.backdrop == backdrop_) || !(f.stamp == stamp_) || f.ground != ground_) return std::nullopt;
    if (!sameRect(f.visible, visibleImageBounds())) return std::nullopt;
    std::set<QUuid> ids;
    for (const Annotation& m : f.marks) ids.insert(m.id);
    std::vector<Annotation> kept, missing;
    for (const Annotation& m : annotations_) (ids.count(m.id) ? kept : missing).push_back(m);
    // The marks known to the flatten must be unchanged and in the same order. For a flatten of A
    // and B, a current list of A, B, C gives C as missing, while A, C fails because B is gone.
    if (!(kept == f.marks)) return std::nullopt;
    if (std::any_of(missing.begin(), missing.end(), [](const Annotation& m) { return isComposited(m.tool); }))
        return std::nullopt;
    return missing;
}

// With a different visible area, the flatten can still be held as long as no mark has been added
// since. Only ids are compared, so edited or deleted marks do not matter.
bool CanvasController::canHold(const Flatten& f) const {
    if (sameRect(f.visible, visibleImageBounds())) return true;
    std::set<QUuid> ids;
    for (const Annotation& m : f.marks) ids.insert(m.id);
    return std::all_of(annotations_.begin(), annotations_.end(), [&](const Annotation& m) { return ids.count(m.id); });
}

} // namespace tw
