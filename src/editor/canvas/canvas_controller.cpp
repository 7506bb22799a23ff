/*
 * Holds the canvas's picture, marks, backdrop and stamp, and works out where they land in the
 * view. The geometry comes from layout(), which runs afresh from the current state; zooming,
 * panning, point conversion and the region bar build on it, so state has to be set before they are
 * called. Replacing the picture or the ground drops the caches made from the old one, then a
 * redraw is asked of the host. A ground picture is read in the background: readGround starts it,
 * groundAnswered accepts the latest read alone, and a changed file or a need for a larger size
 * starts it again.
 */
#include "editor/canvas/canvas_controller.h"

#include "editor/canvas/overlay_views.h"
#include "editor/compositor/ground_images.h"
#include "editor/compositor/region_effects.h"
#include "media/picture_file.h"
#include "media/raster.h"
#include "system/async.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QUndoStack>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tw {

// The ephemeral memory makes memory_ usable before setMemory is called, and the infinite cap
// leaves the fit scale limited by the view alone until setFitCap.
CanvasController::CanvasController(QObject* parent)
    : QObject(parent), memory_(EditorMemory::ephemeral()), fitCap_(std::numeric_limits<double>::infinity()),
      undo_(std::make_unique<QUndoStack>()) {
    // Both callbacks run on the GUI thread while the views exist, so while this does.
    overlayViews_ = std::make_unique<OverlayViews>([this](std::function<void()> job) { runJob(std::move(job)); },
                                                   [this] { needsDisplay(); });
}

CanvasController::~CanvasController() {
    // A draft of a stroke switched the application's event compression off.
    setDraft(std::nullopt);
    // A huge picture's memory is given back on a pool thread.
    raster::releaseAway(std::move(baseImage_));
}

void CanvasController::setHost(CanvasHost* host) {
    // The host may be null: sizes then come out empty and layout() gives no rectangles.
    host_ = host;
    needsDisplay();
}

// --- Picture, frame, marks -------------------------------------------------

void CanvasController::setBaseImage(const QImage& picture) {
    // Compared before the old picture is replaced. One side growing is enough, since the ground
    // held may then be too small; a picture no larger on either side leaves the ground alone.
    const bool larger = picture.width() > baseImage_.width() || picture.height() > baseImage_.height();
    baseImage_ = picture;
    // These were all derived from the old picture. A grid left behind, for example, would make
    // pixelAt answer with the old picture's colours.
    previewCache_.reset();
    lastFlatten_.reset();
    regionCache_.reset();
    gridCache_.reset();
    extensionColorCache_.reset();
    markerReader_.reset();
    pictureScaled_.reset();
    pictureOpaque_.reset();
    needsDisplay();
    // Comes after baseImage_ is set, because the size the ground has to cover is worked out from
    // it.
    if (larger) groundCovers();
}

void CanvasController::setBackdrop(const Backdrop& backdrop) {
    // Taken before backdrop_ changes, because groundPending reads the backdrop.
    const bool wasPending = groundPending();
    backdrop_ = backdrop;
    previewCache_.reset();
    viewRefresh();
    // Run before groundCovers: for a newly chosen path it drops the old ground and starts a read,
    // and groundCovers then finds nothing held and starts no second one.
    readGround();
    groundCovers();
    // Switched to another ground (or off) while the picture was read.
    if (groundPending() != wasPending && onGroundPendingChanged) onGroundPendingChanged();
}

void CanvasController::readGround() {
    const bool image = backdrop_.enabled && backdrop_.style == BackdropStyle::image && backdrop_.imagePath &&
                       !backdrop_.imagePath->isEmpty();
    // Read once for each picture chosen: a slider moved over the same
    // ground, or the frame switched off and on, does not read it again nor
    // say its refusal again. It is kept while another ground is shown.
    if (!image || *backdrop_.imagePath == groundAsked_) return;
    const QString path = *backdrop_.imagePath;
    groundAsked_ = path;
    groundFile_.clear();
    groundWatch_.reset();
    // Another file's picture is never this ground's, not even until the
    // new one is read.
    setGround(nullptr);
    // A file replaced by renaming another over it leaves the file's own
    // watch behind: its folder is watched too.
    groundWatch_ = std::make_unique<QFileSystemWatcher>();
    groundWatch_->addPath(QFileInfo(path).absolutePath());
    // A file that does not exist yet is left to the folder's watch; groundFileChanged adds the
    // file's own watch once it appears.
    if (QFileInfo::exists(path)) groundWatch_->addPath(path);
    connect(groundWatch_.get(), &QFileSystemWatcher::fileChanged, this, [this] { groundFileChanged(); });
    connect(groundWatch_.get(), &QFileSystemWatcher::directoryChanged, this, [this] { groundFileChanged(); });
    startGroundRead();
}

// Both watches end here, and the folder's also fires for its other files. Comparing the file's
// identity with the one noted at the last read keeps those from starting a read.
void CanvasController::groundFileChanged() {
    if (groundAsked_.isEmpty() || !groundWatch_) return;
    // The watcher forgets a file that was removed or renamed, so the path is added again when a
    // file is back under that name.
    if (QFileInfo::exists(groundAsked_) && !groundWatch_->files().contains(groundAsked_))
        groundWatch_->addPath(groundAsked_);
    // Read already, or being read, as it is now (a refusal is not said again).
    if (EditorCompositor::groundFileIdentity(groundAsked_) == groundFile_) return;
    startGroundRead();
}

void CanvasController::startGroundRead() {
    const QString path = groundAsked_;
    // Noted before the reading begins, so a file changed during the read differs from this record
    // and is read again at the next notice.
    groundFile_ = EditorCompositor::groundFileIdentity(path);
    auto read = std::make_shared<EditorCompositor::GroundRead>(path);
    // Replacing the pointer is what retires an earlier read: its answer may still arrive, but
    // groundAnswered compares it with groundRead_ and drops it. It is set before the callback so
    // that a listener asking groundPending sees the new read.
    groundRead_ = read;
    if (onGroundPendingChanged) onGroundPendingChanged();
    // Held weakly by the canvas: a read the canvas no longer waits for
    // still answers the outputs that wait for it.
    std::weak_ptr<EditorCompositor::GroundRead> weak = read;
    // Registered before the read is handed over below, so the canvas is already listening when the
    // answer comes.
    read->whenAnswered(this, [this, weak] {
        if (const auto answered = weak.lock()) groundAnswered(answered);
    });
    const picture_file::Room room = pictureRoom ? pictureRoom() : picture_file::Room{};
    if (groundReader_)
        groundReader_(read, room, groundCover());
    else
        EditorCompositor::readGround(read, room, groundCover());
}

void CanvasController::groundAnswered(const std::shared_ptr<EditorCompositor::GroundRead>& read) {
    // A later read, or another ground, took this one's place.
    if (read != groundRead_ || !read->answer()) return;
    const Result<EditorCompositor::Ground>& ground = *read->answer();
    // After a refusal groundAsked_ and groundFile_ keep their values, which is why the same file
    // is not tried again until it changes or another path is chosen.
    if (!ground) {
        setGround(nullptr);
        if (onFlash) onFlash(ground.error().text);
    } else {
        setGround(*ground);
    }
    // Shown not ready until now, the canvas draws its frame.
    viewRefresh();
    if (onGroundPendingChanged) onGroundPendingChanged();
}

QSize CanvasController::groundCover() const {
    return EditorCompositor::groundCover(baseImage_.size(), backdrop_);
}

void CanvasController::groundCovers() {
    // Only a ground held and not being read again; a refused one is not asked again.
    if (!ground_ || groundAsked_.isEmpty() || ground_->path() != groundAsked_) return;
    if (groundRead_ && !groundRead_->answered()) return;
    // The smaller ground stays in place while the larger one is read, so the canvas goes on
    // showing it and groundPending stays false.
    if (!ground_->covers(groundCover())) startGroundRead();
}

// True just while there is no ground to show: the chosen path is the one asked for, its read has
// no answer yet and none is held. A second read of a ground already shown does not count.
bool CanvasController::groundPending() const {
    const bool image = backdrop_.enabled && backdrop_.style == BackdropStyle::image && backdrop_.imagePath &&
                       !backdrop_.imagePath->isEmpty();
    return image && *backdrop_.imagePath == groundAsked_ && groundRead_ && !groundRead_->answered() && !ground_;
}

std::shared_ptr<EditorCompositor::GroundRead> CanvasController::pendingGroundRead() const {
    return groundPending() ? groundRead_ : nullptr;
}

void CanvasController::setGround(EditorCompositor::Ground ground) {
    if (ground == ground_) return;
    ground_ = std::move(ground);
    // What was flattened with the old ground no longer shows this one: the
    // held flattens stand in only until a settle with the new one comes
    // (their record names the ground they were drawn with).
    previewCache_.reset();
    gestureUnderlay_.reset();
    livePreview_.reset();
    viewRefresh();
}

void CanvasController::setStamp(const std::optional<StampSpec>& stamp) {
    stamp_ = stamp;
    previewCache_.reset();
    needsDisplay();
}

// Asks for no redraw, so the caller has to. The overlay views are trimmed after the move, against
// the new marks.
void CanvasController::setAnnotations(std::vector<Annotation> marks) {
    annotations_ = std::move(marks);
    overlayViews_->keepOnly(annotations_);
    previewCache_.reset();
}

int CanvasController::overlayCopiesPending() const { return overlayViews_->pending(); }

// Returns a copy, so changing it does not change the mark on the canvas. An id whose mark is gone
// gives nothing, the same as no selection.
std::optional<Annotation> CanvasController::selectedMark() const {
    if (!selectedID_) return std::nullopt;
    for (const Annotation& m : annotations_)
        if (m.id == *selectedID_) return m;
    return std::nullopt;
}

void CanvasController::setRegionSelection(std::optional<Rect> region) {
    regionSelection_ = region;
    viewRefresh();
}

void CanvasController::setTool(AnnotationTool tool) {
    // Open text and a running gesture are ended while the old tool is still current, before the
    // state below is cleared.
    commitTextEditor(true);
    cancelActiveGesture();
    currentTool_ = tool;
    // The lines are read ahead, so the first stroke snaps while it is drawn.
    if (tool == AnnotationTool::highlighter && memory_ && memory_->style(tool).snapToText) readWordsForMarker();
    setDraft(std::nullopt);
    dragAnchor_.reset();
    if (tool != AnnotationTool::measure) guideAxis_.reset();
    regionSelection_.reset();
    // A selected mark survives only a change to the select tool; the region selection is dropped
    // on every change, even to the same tool.
    if (tool != AnnotationTool::select) selectedID_.reset();
    viewRefresh();
}

void CanvasController::previewSetSelected(const QUuid& id) {
    selectedID_ = id;
    viewRefresh();
}

void CanvasController::setMemory(std::shared_ptr<EditorMemory> memory) {
    // A null is ignored and the present memory stays, because other methods use memory_ without
    // checking it.
    if (memory) memory_ = std::move(memory);
}

void CanvasController::setFitCap(double cap) {
    fitCap_ = cap;
    viewRefresh();
}

void CanvasController::setCanvasInset(double inset) {
    canvasInset_ = inset;
    viewRefresh();
}

void CanvasController::setShowsPictureShadow(bool on) {
    showsPictureShadow_ = on;
    needsDisplay();
}

void CanvasController::setDrawsGround(bool on) {
    drawsGround_ = on;
    needsDisplay();
}

void CanvasController::regionActionChosen(RegionAction action) {
    if (onSelectionAction) onSelectionAction(action);
}

void CanvasController::resetCheckTimes() {
    longestDrawMs_ = 0;
    longestGestureEdgeMs_ = 0;
}

// --- Refresh -----------------------------------------------------------------

void CanvasController::needsDisplay() {
    // Without a host the requests are counted instead of being lost.
    if (host_) host_->needsDisplay();
    else ++redrawsAsked_;
}

void CanvasController::stateChanged() {
    if (onStateChange) onStateChange();
}

void CanvasController::viewRefresh() {
    // For changes that can move the region bar or concern listeners; needsDisplay alone does
    // neither. Call it after the new state is in place, since the bar is placed from the current
    // layout.
    needsDisplay();
    refreshRegionBar();
    stateChanged();
}

void CanvasController::setDraft(std::optional<Annotation> draft) {
    draft_ = std::move(draft);
    // Strokes need every pointer position: the application's merging of
    // motion events is off while one is drawn.
    const bool stroke = draft_ && (draft_->tool == AnnotationTool::pen || draft_->tool == AnnotationTool::highlighter);
    // Equal values mean the attribute is the wrong way round: compression on during a stroke, or
    // off without one. Otherwise nothing is set, so the many draft updates of one stroke switch it
    // once.
    if (QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents) == stroke)
        QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, !stroke);
}

// --- Geometry ------------------------------------------------------------------

Size CanvasController::viewSize() const { return host_ ? host_->viewSize() : Size(); }

std::optional<Rect> CanvasController::visibleImageBounds() const {
    return layout().geometry.visible;
}

StampRows CanvasController::stampInsets() const { return layout().geometry.bands; }
Size CanvasController::groundInsets() const { return layout().geometry.ground; }
Size CanvasController::outputPixelSize() const { return layout().geometry.pixels; }

// The largest scale at which the output fits inside the view less the inset on both sides, but no
// more than the cap. An output of 2000 x 1000 in a view of 1000 x 800 with inset 20 gives
// min(760/1000, 960/2000) = 0.48. An empty output, or a view with no room, gives 1; the negated
// tests catch NaN as well.
double CanvasController::fitScaleFor(Size output) const {
    const double W = output.width, H = output.height;
    if (!(W > 0) || !(H > 0)) return 1;
    const Size view = viewSize();
    const double aw = view.width - 2 * canvasInset_, ah = view.height - 2 * canvasInset_;
    if (!(aw > 2) || !(ah > 2)) return 1;
    return std::min({fitCap_, ah / H, aw / W});
}

// Each step needs the ones before it: the visible part, the stamp's bands, the ground around them,
// the output's pixel size, the scale, then the two view rectangles. Output and image stay empty
// when the view or the output has no size, and callers must check for that.
CanvasController::Layout CanvasController::layout() const {
    Layout l;
    const std::optional<Size> picture =
        hasPicture() ? std::optional<Size>(Size(baseImage_.width(), baseImage_.height())) : std::nullopt;
    l.geometry.visible = EditorCompositor::visibleImageBounds(picture, annotations_, lockedVisible_);
    if (stamp_ && l.geometry.visible) {
        const double h = l.geometry.visible->height();
        // The last bands are kept because layout() runs many times for one redraw or pointer move.
        // They are looked up by the stamp and the visible height alone, so a crop moved without
        // changing its height reuses them.
        if (!bandsMemo_ || !(bandsMemo_->first.first == *stamp_) || bandsMemo_->first.second != h)
            bandsMemo_.emplace(std::make_pair(*stamp_, h), EditorCompositor::stampInsets(stamp_, l.geometry.visible));
        l.geometry.bands = bandsMemo_->second;
    }
    l.geometry.ground = EditorCompositor::groundInsets(backdrop_, l.geometry.visible, l.geometry.bands);
    l.geometry.pixels = EditorCompositor::outputPixelSize(l.geometry.visible, l.geometry.bands, l.geometry.ground);
    l.scale = zoomScale_.value_or(fitScaleFor(l.geometry.pixels));

    const Size view = viewSize();
    const double W = l.geometry.pixels.width, H = l.geometry.pixels.height, s = l.scale;
    // Centred in the view, then shifted by the pan. A pan of zero therefore means centred at every
    // zoom, which setZoom relies on.
    if (W > 0 && H > 0 && view.width > 2 && view.height > 2)
        l.output = Rect((view.width - W * s) / 2 + pan_.x, (view.height - H * s) / 2 + pan_.y, W * s, H * s);
    if (hasPicture() && l.output && l.geometry.visible) {
        const Rect& O = *l.output;
        const Rect& V = *l.geometry.visible;
        const Size g = l.geometry.ground;
        // The whole picture's rectangle, placed so that its visible part sits inside the ground
        // and above the bottom band. With scale 2, a ground of 30 and a crop starting at x = 100,
        // it begins at 2 * (30 - 100) = -140 from the output's left edge, so it reaches outside
        // the output.
        l.image = Rect(O.minX() + s * (g.width - V.minX()), O.minY() + s * (g.height + l.geometry.bands.bottom - V.minY()),
                       s * baseImage_.width(), s * baseImage_.height());
    }
    return l;
}

double CanvasController::fitScale() const { return fitScaleFor(outputPixelSize()); }
double CanvasController::scale() const { return layout().scale; }

int CanvasController::zoomPercent() const {
    // A scale of 0.5 with pointScale_ 2 reads as 100. The clamp comes before the cast because
    // converting a double outside int's range is undefined.
    const double v = std::round(scale() * pointScale_ * 100);
    return std::isfinite(v) ? int(std::clamp(v, -2e9, 2e9)) : 0;
}

std::optional<Rect> CanvasController::fittedOutputRect() const { return layout().output; }
std::optional<Rect> CanvasController::fittedImageRect() const { return layout().image; }

// The inverse of toViewPoint. Without a laid-out picture the answer is the origin, which cannot be
// told from a real point there.
Point CanvasController::toImagePoint(Point view, bool clamped) const {
    const Layout l = layout();
    if (!l.image) return {};
    Point p((view.x - l.image->minX()) / l.scale, (view.y - l.image->minY()) / l.scale);
    if (clamped && l.geometry.visible) {
        const Rect& V = *l.geometry.visible;
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow.
        p.x = std::clamp(p.x, V.minX(), std::max(V.minX(), V.maxX()));
        p.y = std::clamp(p.y, V.minY(), std::max(V.minY(), V.maxY()));
    }
    return p;
}

Point CanvasController::toViewPoint(Point image) const {
    const Layout l = layout();
    const Point origin = l.image ? l.image->origin : Point();
    return {origin.x + l.scale * image.x, origin.y + l.scale * image.y};
}

Rect CanvasController::toViewRect(const Rect& image) const {
    const Layout l = layout();
    const Point origin = l.image ? l.image->origin : Point();
    const Rect r = image.standardized();
    return Rect(origin.x + l.scale * r.minX(), origin.y + l.scale * r.minY(), l.scale * r.width(),
                l.scale * r.height());
}

// Tools listed here stay inside the visible part. The others may start outside the picture, where
// a mark can enlarge the canvas, unless a crop fixes its bounds.
Point CanvasController::drawingPoint(Point view) const {
    bool clamp = false;
    switch (currentTool_) {
    case AnnotationTool::blur:
    case AnnotationTool::mosaic:
    case AnnotationTool::erase:
    case AnnotationTool::spotlight:
    case AnnotationTool::crop: clamp = true; break;
    default:
        clamp = hasPicture() &&
                EditorCompositor::cropRect(annotations_, Size(baseImage_.width(), baseImage_.height())).has_value();
    }
    return toImagePoint(view, clamp);
}

// --- Zoom and pan ----------------------------------------------------------------

void CanvasController::setZoomScale(std::optional<double> zoom) {
    // Taken as it is, without the range and pan limits of setZoom. An empty value goes back to the
    // fit scale.
    zoomScale_ = zoom;
    needsDisplay();
}

void CanvasController::setPan(Point pan) {
    pan_ = pan;
    needsDisplay();
}

// Keeps the picture point under A in place. P is read at the old zoom and pan, Q is where P lands
// at the new zoom with no pan, and the difference becomes the pan. For an unframed picture 1000
// wide in a view as wide, zooming from 1 to 2 at x = 700 gives P = 700, Q = -500 + 1400 = 900 and
// a pan of -200. The final clamp may still move the point near the edges.
void CanvasController::setZoom(double requested, std::optional<Point> around) {
    if (holdsFit_ || std::isnan(requested)) return;
    const double z = std::clamp(requested, 0.02, 32.0);
    const Size view = viewSize();
    const Point A = around.value_or(Point(view.width / 2, view.height / 2));
    const Point P = toImagePoint(A, false);
    zoomScale_ = z;
    pan_ = Point();
    const std::optional<Rect> R = fittedImageRect();
    const Point Q = R ? Point(R->minX() + P.x * z, R->minY() + P.y * z) : Point();
    pan_ = A - Q;
    clampPan();
    viewRefresh();
}

void CanvasController::zoomToImageRect(const Rect& rect) {
    const Rect r = rect.standardized();
    if (holdsFit_ || !(r.width() > 0) || !(r.height() > 0) || r.isNull()) return;
    const Size view = viewSize();
    // The factor leaves a margin around the rectangle: 500 x 200 in a view of 1000 x 800 gives
    // min(4, 2) * 0.86 = 1.72. Empty rectangles were turned away above, so neither division is by
    // zero.
    const double z = std::clamp(std::min(view.height / r.height(), view.width / r.width()) * 0.86, 0.02, 32.0);
    if (std::isnan(z)) return;
    zoomScale_ = z;
    pan_ = Point();
    const std::optional<Rect> R = fittedImageRect();
    const Point Q = R ? Point(R->minX() + r.midX() * z, R->minY() + r.midY() * z) : Point();
    pan_ = Point(view.width / 2, view.height / 2) - Q;
    clampPan();
    viewRefresh();
}

void CanvasController::clampPan() {
    const std::optional<Rect> O = fittedOutputRect();
    if (!O) return;
    const Size view = viewSize();
    // The pan may go as far as the output overhangs the view on one side, plus the inset: 1200 in
    // a view of 1000 with inset 20 allows 120 either way. An output that fits within the insets
    // allows 0 and is held centred.
    const double sx = std::max(0.0, (O->width() - view.width) / 2 + canvasInset_);
    const double sy = std::max(0.0, (O->height() - view.height) / 2 + canvasInset_);
    pan_.x = std::clamp(pan_.x, -sx, sx);
    pan_.y = std::clamp(pan_.y, -sy, sy);
}

void CanvasController::dragPan(Point to) {
    if (!panAnchor_) return;
    // Measured from where the drag began, not from the last event, so movement lost to the clamp
    // does not add up and the picture follows the pointer again on the way back.
    pan_ = to + panStart_ - *panAnchor_;
    clampPan();
    viewRefresh();
}

void CanvasController::fit() {
    zoomScale_.reset();
    pan_ = Point();
    viewRefresh();
}

// One picture pixel to one screen pixel: a pointScale_ of 2 asks for a scale of 0.5, which
// zoomPercent shows as 100.
void CanvasController::actualPixels() { setZoom(1 / std::max(pointScale_, 1.0)); }

void CanvasController::magnify(double magnification, Point at) { setZoom(scale() * (1 + magnification), at); }

void CanvasController::scrollWheel(double dx, double dy, bool precise, Point at) {
    // A notched wheel changes the tolerance of the measure tool instead of the zoom, 2 a step
    // between 0 and 80. Precise scrolling pans with this tool too.
    if (currentTool_ == AnnotationTool::measure && !precise) {
        measureTolerance_ = std::clamp(measureTolerance_ + (dy > 0 ? 2 : -2), 0, 80);
        needsDisplay();
        return;
    }
    if (!precise) {
        const double s = scale();
        setZoom(dy > 0 ? s * 1.1 : s / 1.1, at);
        return;
    }
    // At the fit scale there is nothing to scroll, so precise scrolling pans only once a zoom is
    // set. The vertical delta is subtracted because the canvas's y grows upwards.
    if (!zoomScale_) return;
    pan_.x += dx;
    pan_.y -= dy;
    clampPan();
    viewRefresh();
}

void CanvasController::rightMouseDown(Point at) {
    panAnchor_ = at;
    panStart_ = pan_;
}

void CanvasController::rightMouseDragged(Point at) { dragPan(at); }

void CanvasController::rightMouseUp() { panAnchor_.reset(); }

void CanvasController::viewResized() {
    needsDisplay();
    refreshRegionBar();
}

void CanvasController::refreshRegionBar() {
    const std::optional<Rect> R = fittedImageRect();
    // The bar is hidden while a gesture runs and comes back at the next refresh after it; the host
    // is told in both cases.
    if (currentTool_ != AnnotationTool::crop || !regionSelection_ || inGesture_ || !R) {
        regionBarFrame_.reset();
        if (host_) host_->placeRegionBar(std::nullopt);
        return;
    }
    const double s = scale();
    const Rect& sel = *regionSelection_;
    const Rect G(R->minX() + s * sel.minX(), R->minY() + s * sel.minY(), s * sel.width(), s * sel.height());
    const Size bar = host_ ? host_->regionBarSize() : Size();
    const double w = bar.width, h = bar.height;
    const Size B = viewSize();
    double x = std::max(G.midX() - w / 2, 8.0);
    // The left margin of 8 wins when the view is narrower than the bar.
    x = std::min(std::max(B.width - w - 8, 8.0), x);
    // Below the region first, above it if there is no room, and inside its lower edge if neither
    // fits. For a region from y = 40 to 600, a bar 30 high and a view of 620: 40 - 30 - 12 = -2 is
    // too low, 600 + 34 = 634 is too high, so it goes to 52.
    double y0 = G.minY() - h - 12;
    if (y0 < 8) y0 = G.maxY() + 12 + 22;
    if (y0 + h > B.height - 8) y0 = G.minY() + 12;
    const double y = std::min(std::max(B.height - h - 8, 8.0), std::max(y0, 8.0));
    regionBarFrame_ = Rect(x, y, w, h);
    if (host_) host_->placeRegionBar(regionBarFrame_);
}

// --- The pixel grid ------------------------------------------------------------------

const PixelGrid* CanvasController::grid() {
    // Built on first use and kept until the picture changes, so the returned pointer must not be
    // held across setBaseImage. Null means no picture or a grid that could not be made.
    if (gridCache_) return &*gridCache_;
    if (!hasPicture()) return nullptr;
    gridCache_ = PixelGrid::make(baseImage_);
    return gridCache_ ? &*gridCache_ : nullptr;
}

std::optional<RGB8> CanvasController::pixelAt(int x, int row) const {
    // The row counts from the picture's top, unlike the y of image points. With no picture both
    // sizes are 0, so this test refuses every position.
    if (x < 0 || row < 0 || x >= baseImage_.width() || row >= baseImage_.height()) return std::nullopt;
    if (gridCache_) return gridCache_->at(x, row);
    // The one pixel, converted as the grid converts them all: the pointer
    // over a huge picture never builds the grid (seconds, gigabytes).
    const QImage one = baseImage_.copy(x, row, 1, 1).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (one.isNull()) return std::nullopt;
    const uchar* b = one.constScanLine(0);
    return RGB8{b[0], b[1], b[2]};
}

std::vector<Rect> CanvasController::textBoxes(const Rect& rect) const {
    // An empty list may mean no text, no picture or no finder set; callers cannot tell these
    // apart.
    if (!textBoxes_ || !hasPicture()) return {};
    return textBoxes_(rect, baseImage_);
}

// --- Background work -------------------------------------------------------------------

void CanvasController::setJobRunner(JobRunner runner) { jobRunner_ = std::move(runner); }

// Jobs given without the flag count as previews, among them those of the overlay views.
void CanvasController::runJob(std::function<void()> job) { runJob(false, std::move(job)); }

void CanvasController::runJob(bool read, std::function<void()> job) {
    // A runner that was set takes both kinds of job, and the read flag is then ignored.
    if (jobRunner_) {
        jobRunner_(std::move(job));
        return;
    }
    // A picture from outside is a read, and what is drawn for the screen a
    // preview, made again when asked: the quit waits for neither (a huge
    // framed picture's flatten held it for seconds).
    if (read)
        startRead(std::move(job));
    else
        startPreview(std::move(job));
}

} // namespace tw
