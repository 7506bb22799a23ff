// Pointer gestures: what a press starts, how each drag continues it and how
// the release finishes it, with the steps every gesture shares.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/canvas_gesture_steps.h"

#include "editor/model/mark_snap.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// Turns a press into at most one kind of gesture and records which by the optional fields it
// fills: panAnchor_, zoomDrag_, regionGesture_, activeHandle_ with moveOriginal_, moveOriginal_
// with dragAnchor_, or a draft. drag and release test those fields in the same order, so a gesture
// stays what it was at the press. While a mark moves, annotations_ holds the provisional result
// and moveSnapshot_ the list from before; the change is committed on release or undone from the
// snapshot. gestureStart and endGesture bracket the shared state, and a press cancels a mark,
// region, zoom or draft gesture that is still open.
bool isComposited(AnnotationTool t) {
    return t == AnnotationTool::blur || t == AnnotationTool::mosaic || t == AnnotationTool::spotlight ||
           t == AnnotationTool::crop || t == AnnotationTool::erase;
}

// The pointer leads into the vector passed in, so it is good only while that vector is neither
// changed nor destroyed.
const Annotation* findMark(const std::vector<Annotation>& marks, const QUuid& id) {
    for (const Annotation& m : marks)
        if (m.id == id) return &m;
    return nullptr;
}

} // namespace

// Call it ahead of the press or drag it describes, since both read the stored flags. release puts
// them back to no modifiers and one click.
void CanvasController::setGestureEvent(Modifiers flags, int clickCount) {
    gestureFlags_ = flags;
    gestureClickCount_ = clickCount;
}

// Six view points expressed in image points, so the reach feels the same at every zoom: 3 at scale
// 2, 12 at scale 0.5. A scale near zero gives a plain 6 instead of a huge quotient.
double CanvasController::hitTolerance() const {
    const double s = scale();
    return s <= 0.0001 ? 6 : 6 / s;
}

// Callers set their gesture fields first. The visible bounds taken here stay locked until
// endGesture clears them.
void CanvasController::gestureStart() {
    gestureHints_.clear();
    inGesture_ = true;
    ++gestureSerial_;
    lockedVisible_ = visibleImageBounds();
    refreshRegionBar();
}

// Walks the list from the back because later marks lie on top, so the topmost hit wins.
std::optional<Annotation> CanvasController::markHitForSelect(Point q) const {
    const double tol = hitTolerance();
    for (auto it = annotations_.rbegin(); it != annotations_.rend(); ++it) {
        const Annotation& m = *it;
        if (!Annotation::hitTest(m, q, tol)) continue;
        // A press inside the hollow of an unfilled box or oval goes through it.
        if ((m.tool == AnnotationTool::rect || m.tool == AnnotationTool::ellipse) && !m.fill && m.rect) {
            // The hollow begins past the stroke's inner half plus the tolerance. With tolerance 6
            // and stroke 4 the inset is 8, so a 100 by 60 box has an 84 by 44 hollow. A box too
            // small to leave a hollow is hit all over.
            const double in = tol + m.strokeWidth * 0.5;
            const Rect inner = m.rect->standardized().insetBy(in, in);
            if (!inner.isNull() && inner.width() > 0 && inner.height() > 0) {
                bool through = false;
                if (m.tool == AnnotationTool::rect) {
                    through = inner.contains(q);
                } else {
                    // Scales the offset from the centre by the half axes, so the oval becomes a
                    // unit circle and a sum of squares below 1 lies inside.
                    const double nx = (q.x - inner.midX()) / (inner.width() / 2);
                    const double ny = (q.y - inner.midY()) / (inner.height() / 2);
                    through = nx * nx + ny * ny < 1;
                }
                // Goes on to the marks beneath instead of giving up, so something lying inside the
                // frame can still be picked.
                if (through) continue;
            }
        }
        return m;
    }
    return std::nullopt;
}

void CanvasController::press(Point p) {
    ++pressesSeen_;
    // Kept before the field is cleared, because strokeContinues further down needs to know which
    // mark had just been drawn.
    const std::optional<QUuid> drawn = drawnSelectionID_;
    drawnSelectionID_.reset();
    pressedDrawnStroke_.reset();

    // Every exit runs the closing step: a live-drawable mark that starts
    // moving on a framed picture has the rest flattened once, now.
    struct Closing {
        CanvasController& c;
        ~Closing() {
            if (!c.isFramed() || !c.backgroundFlattenAllowed() || !c.lastFlatten_ || !c.inGesture_ ||
                c.gestureUnderlay_ || !c.moveOriginal_ || isComposited(c.moveOriginal_->tool))
                return;
            c.scheduleUnderlay(c.moveOriginal_->id);
        }
    } closing{*this};

    // With the text editor open, the press only commits the text; it neither selects nor draws.
    if (textEditorOpen_) {
        commitTextEditor(true);
        return;
    }
    // A gesture whose release never came is rolled back here, before its snapshot and anchors are
    // overwritten.
    cancelActiveGesture();
    // Panning and the zoom frame work in view points and skip gestureStart, so inGesture_ stays
    // false for them.
    if (spaceHeld_) {
        panAnchor_ = p;
        panStart_ = pan_;
        return;
    }
    if (zHeld_) {
        zoomDrag_ = std::make_pair(p, p);
        return;
    }
    const Point q = toImagePoint(p, true);
    const Modifiers flags = gestureFlags_;

    if (currentTool_ == AnnotationTool::crop && regionSelection_) {
        const Rect r = *regionSelection_;
        std::vector<std::pair<Annotation::Handle, Point>> grips;
        for (int i = 0; i < 8; ++i) grips.emplace_back(Annotation::Handle::rect(i), Annotation::rectHandlePoint(r, i));
        // The grips are tried before the interior, so a press where both apply resizes the region
        // instead of moving it.
        if (const std::optional<Annotation::Handle> hit = CanvasGestureSteps::handleHit(*this, p, grips)) {
            regionGesture_ = RegionGesture::resize(hit->grip, r, false);
            gestureStart();
            return;
        }
        if (r.standardized().contains(q)) {
            regionGesture_ = RegionGesture::move(r, q);
            gestureStart();
            return;
        }
        // A press outside the region drops it and carries on, so the same press can pick up a mark
        // or start a new region.
        regionSelection_.reset();
        viewRefresh();
    }

    // The selected mark gets the press before the topmost search, so it can be grabbed even under
    // other marks and with a drawing tool active.
    if (const std::optional<Annotation> m = selectedMark()) {
        if (const std::optional<Annotation::Handle> g =
                CanvasGestureSteps::handleHit(*this, p, Annotation::handles(*m))) {
            activeHandle_ = g;
            moveOriginal_ = m;
            // The list as it stood before the resize, which cancelActiveGesture puts back.
            moveSnapshot_ = annotations_;
            gestureStart();
            return;
        }
        const Point u = toImagePoint(p, false);
        if (Annotation::hitTest(*m, u, hitTolerance())) {
            // There is no return in this branch: the press falls through to the tool switch, and
            // only the id of the stroke it landed on is remembered.
            if (CanvasGestureSteps::strokeContinues(*this, *m, drawn, flags)) {
                pressedDrawnStroke_ = m->id;
            } else if (gestureClickCount_ == 2 && m->tool == AnnotationTool::text) {
                CanvasGestureSteps::editText(*this, *m);
                return;
            } else {
                startMove(*m, q, flags.has(Modifiers::option));
                return;
            }
        }
    }

    switch (currentTool_) {
    case AnnotationTool::select:
    case AnnotationTool::crop: {
        if (currentTool_ == AnnotationTool::crop && flags.only(Modifiers::command) && hasPicture()) {
            CanvasGestureSteps::selectUniformArea(*this, q);
            return;
        }
        if (const std::optional<Annotation> m = markHitForSelect(toImagePoint(p, false))) {
            selectedID_ = m->id;
            if (gestureClickCount_ == 2 && m->tool == AnnotationTool::text) {
                CanvasGestureSteps::editText(*this, *m);
            } else {
                startMove(*m, q, flags.has(Modifiers::option));
                viewRefresh();
            }
            return;
        }
        selectedID_.reset();
        if (currentTool_ == AnnotationTool::crop) {
            regionGesture_ = RegionGesture::draw(q);
            gestureStart();
        }
        viewRefresh();
        return;
    }
    // Step and measure do their work on the press itself and start no gesture.
    case AnnotationTool::step:
        selectedID_.reset();
        CanvasGestureSteps::addStepMark(*this, drawingPoint(p));
        return;
    case AnnotationTool::measure:
        selectedID_.reset();
        CanvasGestureSteps::imprintRuler(*this, p);
        return;
    default: {
        selectedID_.reset();
        const Point e = drawingPoint(p);
        // Both the anchor and the draft must be set, since drag extends a draft only when it finds
        // the two together.
        dragAnchor_ = e;
        lastDragPoint_ = e;
        setDraft(CanvasGestureSteps::startDraft(*this, e));
        gestureStart();
        needsDisplay();
        refreshRegionBar();
        stateChanged();
        return;
    }
    }
}

void CanvasController::drag(Point p) {
    if (panAnchor_) {
        // Worked out from the pan at the press, not the last position, so clamping during one drag
        // step doesn't build up an error in later ones.
        pan_ = panStart_ + (p - *panAnchor_);
        clampPan();
        viewRefresh();
    } else if (zoomDrag_) {
        zoomDrag_->second = p;
        needsDisplay();
    } else if (regionGesture_) {
        CanvasGestureSteps::regionDrag(*this, toImagePoint(p, true));
        needsDisplay();
    } else if (activeHandle_ && moveOriginal_) {
        CanvasGestureSteps::resizeDrag(*this, toImagePoint(p, false));
    } else if (moveOriginal_ && dragAnchor_) {
        moveDrag(p);
    } else if (draft_ && dragAnchor_) {
        CanvasGestureSteps::draftDrag(*this, drawingPoint(p));
    }
}

void CanvasController::release(Point p) {
    QElapsedTimer timer;
    timer.start();
    // Keeps the flattened picture of the unmoved marks, with the inputs it was drawn from, in
    // lastFlatten_. It has to happen before the move is finished and before endGesture drops the
    // underlay.
    if (gestureUnderlay_) {
        if (const std::optional<Annotation> m = movingMarkDrawnLive()) {
            Flatten f;
            f.image = *gestureUnderlay_;
            for (const Annotation& a : annotations_)
                if (a.id != m->id) f.marks.push_back(a);
            f.backdrop = backdrop_;
            f.stamp = stamp_;
            const Layout l = layout();
            f.visible = l.geometry.visible;
            f.pixels = l.geometry.pixels;
            f.ground = ground_;  // an underlay drawn with another ground is never kept
            lastFlatten_ = std::move(f);
        }
    }
    if (panAnchor_) {
        panAnchor_.reset();
    } else if (zoomDrag_) {
        const auto [from, to] = *zoomDrag_;
        zoomDrag_.reset();
        const Point a = toImagePoint(from, false), b = toImagePoint(to, false);
        // Minimum and absolute difference make the frame the same whichever way it was dragged.
        // One of 4 image points or less on either side doesn't zoom.
        const Rect r(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
        if (r.width() > 4 && r.height() > 4) zoomToImageRect(r);
        needsDisplay();
    } else if (regionGesture_) {
        // Copied out first, so the field is already empty when regionFinish runs.
        const RegionGesture g = *regionGesture_;
        regionGesture_.reset();
        CanvasGestureSteps::regionFinish(*this, g);
        needsDisplay();
    } else if (activeHandle_ && moveOriginal_) {
        // Must precede the draft branch and the move branch, as a resize also has moveOriginal_
        // set.
        CanvasGestureSteps::resizeFinish(*this);
    } else if (currentTool_ != AnnotationTool::select && currentTool_ != AnnotationTool::crop && !moveOriginal_) {
        // The !moveOriginal_ test matters: a selected mark can be moved with a drawing tool
        // active, and that release belongs to finishMove below.
        CanvasGestureSteps::draftFinish(*this, p);
    } else {
        if (moveOriginal_) finishMove(p);
        moveOriginal_.reset();
        moveSnapshot_.clear();
        dragAnchor_.reset();
        snapLines_ = {};
    }
    endGesture();
    refreshRegionBar();
    stateChanged();
    gestureFlags_ = Modifiers();
    gestureClickCount_ = 1;
    longestGestureEdgeMs_ = std::max(longestGestureEdgeMs_, double(timer.nsecsElapsed()) / 1e6);
}

void CanvasController::startMove(const Annotation& mark, Point at, bool duplicate) {
    // Taken before a duplicate is added, so cancelling removes the copy and finishMove can spot it
    // by the differing list sizes.
    moveSnapshot_ = annotations_;
    Annotation m = mark;
    if (duplicate) {
        m.id = QUuid::createUuid();
        annotations_.push_back(m);
        previewCache_.reset();
        selectedID_ = m.id;
        memory_->noteKeyUsed(QStringLiteral("opt-drag"));
    }
    moveOriginal_ = m;
    dragAnchor_ = at;
    lastDragPoint_ = at;
    gestureStart();
}

void CanvasController::moveDrag(Point view) {
    const Point u = toImagePoint(view, false);
    // The whole offset since the press. It is applied to moveOriginal_ each time, so snapping in
    // one step never carries over into the next.
    Point d = u - *dragAnchor_;
    if (gestureFlags_.has(Modifiers::shift)) {
        // Shift keeps the larger axis: (10, 4) becomes (10, 0). A tie such as (5, 5) moves
        // vertically.
        if (std::abs(d.y) < std::abs(d.x)) d.y = 0;
        else d.x = 0;
    }
    std::vector<Rect> targets;
    if (const std::optional<Rect> v = visibleImageBounds()) targets.push_back(*v);
    for (const Annotation& m : annotations_)
        if (m.id != moveOriginal_->id && m.tool != AnnotationTool::crop) targets.push_back(Annotation::bounds(m));
    // The snapping distance is 5 view points, which is 10 image points at scale 0.5.
    const MarkSnap::Result snap =
        MarkSnap::snap(Annotation::bounds(*moveOriginal_), d, targets, 5 / std::max(scale(), 0.0001));
    snapLines_ = SnapLines{snap.v, snap.h};
    for (Annotation& m : annotations_)
        if (m.id == moveOriginal_->id) m = Annotation::moved(*moveOriginal_, snap.delta);
    previewCache_.reset();
    moveStarted_ = true;
    ++liveGeneration_;
    scheduleLivePreview();
    needsDisplay();
}

void CanvasController::finishMove(Point view) {
    const Point u = toImagePoint(view, false);
    const Point a = dragAnchor_.value_or(u);
    // Half an image point on either axis counts as a move. A duplicate is committed even without
    // one, because its list is longer than the snapshot.
    if (std::abs(u.x - a.x) > 0.5 || std::abs(u.y - a.y) > 0.5 || moveSnapshot_.size() != annotations_.size()) {
        const std::vector<Annotation> current = annotations_;
        // The list goes back to its state before the move, so the text regions are refreshed and
        // the change is committed from there. If the mark is no longer found, this restored list
        // is what remains.
        annotations_ = moveSnapshot_;
        previewCache_.reset();
        const Annotation* moved = findMark(current, moveOriginal_->id);
        if (moved) {
            Annotation placed = *moved;
            CanvasGestureSteps::refreshTextOnlyRegions(*this, placed, false);
            std::vector<Annotation> next = current;
            for (Annotation& m : next)
                if (m.id == placed.id) m = placed;
            commitChange(moveSnapshot_, broughtToTop(placed, next), QStringLiteral("move"));
        }
    } else if (!(annotations_ == moveSnapshot_)) {
        // A tiny drag may still have snapped the mark some way off, so it is put back without
        // recording a change.
        annotations_ = moveSnapshot_;
        previewCache_.reset();
    }
    needsDisplay();
}

// Crops stay behind all other marks in the list: moving A in [A, crop, B] gives [B, A, crop]. An
// unknown id returns the list unchanged.
std::vector<Annotation> CanvasController::broughtToTop(const Annotation& mark, const std::vector<Annotation>& marks) {
    const auto it = std::find_if(marks.begin(), marks.end(), [&](const Annotation& m) { return m.id == mark.id; });
    if (it == marks.end()) return marks;
    std::vector<Annotation> rest, crops;
    for (auto i = marks.begin(); i != marks.end(); ++i) {
        if (i == it) continue;
        (i->tool == AnnotationTool::crop ? crops : rest).push_back(*i);
    }
    rest.push_back(*it);
    rest.insert(rest.end(), crops.begin(), crops.end());
    return rest;
}

// Returns whether there was anything to cancel, which stepBackOnEscape uses to decide if Escape is
// spent. A pan alone doesn't count and is left running.
bool CanvasController::cancelActiveGesture() {
    if (textEditorOpen_) {
        commitTextEditor(false);
        return true;
    }
    if (!draft_ && !moveOriginal_ && !regionGesture_ && !zoomDrag_) return false;
    if (moveOriginal_ && !(annotations_ == moveSnapshot_)) {
        annotations_ = moveSnapshot_;
        previewCache_.reset();
    }
    if (regionGesture_) {
        // A region being drawn has no earlier state and vanishes; one being moved or resized
        // returns to its original rectangle.
        if (regionGesture_->kind == RegionGesture::Kind::draw) regionSelection_.reset();
        else regionSelection_ = regionGesture_->original;
    }
    setDraft(std::nullopt);
    dragAnchor_.reset();
    moveOriginal_.reset();
    moveSnapshot_.clear();
    activeHandle_.reset();
    regionGesture_.reset();
    zoomDrag_.reset();
    snapLines_ = {};
    endGesture();
    viewRefresh();
    return true;
}

void CanvasController::endGesture() {
    inGesture_ = false;
    moveStarted_ = false;
    gestureUnderlay_.reset();
    livePreview_.reset();
    // A preview scheduled under the earlier number no longer matches the current one.
    ++liveGeneration_;
    lockedVisible_.reset();
}

// Drops only the draft; a move, resize or region gesture carries on outside the window.
void CanvasController::leftWindow() { setDraft(std::nullopt); }

} // namespace tw
