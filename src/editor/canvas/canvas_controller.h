#pragma once
// The editor canvas without its widget: the picture being edited with its
// marks, backdrop and stamp; the mapping between view points and picture
// pixels; fitting, zooming and panning; the flattened previews made in the
// background; the drawing of the canvas onto any painter; pointer gestures;
// and the one undo history of the mark list.
//
// Three spaces: view points (the canvas's own, origin at the bottom-left of
// the view, y up), image pixels (the picture's grid, origin at its
// bottom-left corner, y up; marks live here) and output pixels (the finished
// picture: the visible area, the stamp's bands and the backdrop's margins).
// The widget that hosts the canvas converts its events into view points and
// paints through `paint`.
//
// Everything here runs on the GUI thread. Background flattens read only
// values captured here and hand their results back through a weak reference.
#include "core/marker_text_snap.h"
#include "editor/canvas/canvas_input.h"
#include "editor/canvas/canvas_types.h"
#include "editor/compositor/output_geometry.h"
#include "editor/model/annotation.h"
#include "editor/model/backdrop.h"
#include "editor/model/editor_memory.h"
#include "media/raster_pixels.h"
#include "system/result.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QFileSystemWatcher;
class QMimeData;
class QPainter;
class QUndoStack;

namespace tw::drag {
struct OutsideDrop;
}

namespace tw::picture_file {
struct Offer;
struct Room;
}

namespace tw {

class MarkerTextReader;
class OverlayViews;

class CanvasController : public QObject {
    Q_OBJECT
public:
    explicit CanvasController(QObject* parent = nullptr);
    ~CanvasController() override;

    // The host that shows the canvas (not owned); none draws nowhere and
    // counts redraw requests.
    void setHost(CanvasHost* host);

    // --- The picture, its frame and its marks ---
    const QImage& baseImage() const { return baseImage_; }
    bool hasPicture() const { return !baseImage_.isNull(); }
    // Drops every cache made from the old picture and redraws.
    void setBaseImage(const QImage& picture);
    const Backdrop& backdrop() const { return backdrop_; }
    void setBackdrop(const Backdrop& backdrop);
    // The picture of an image ground as this canvas read it from the file
    // its backdrop names; none until it is read, for a file that is refused
    // and for other grounds. Every flatten of this canvas, and of its
    // owner's outputs, draws with it, so they show the same ground. A
    // change of the file on disk is read again and shown once read.
    const EditorCompositor::Ground& ground() const { return ground_; }
    // Whether the backdrop names an image ground whose first read has not
    // answered yet: nothing made now would show it, so the canvas shows the
    // editor as not ready (the picture without its frame) and makes no
    // flatten, and the owner's outputs wait. A refused file ends it too
    // (its ground is then the fall-back colour, as for any file that cannot
    // be read). A file read again after a change keeps the old picture
    // meanwhile, so it is never pending.
    bool groundPending() const;
    // The read the outputs asked now wait for: the ground's while it is
    // pending, else none.
    std::shared_ptr<EditorCompositor::GroundRead> pendingGroundRead() const;
    const std::optional<StampSpec>& stamp() const { return stamp_; }
    void setStamp(const std::optional<StampSpec>& stamp);
    const std::vector<Annotation>& annotations() const { return annotations_; }
    // A direct replacement (no undo step, no redraw of its own).
    void setAnnotations(std::vector<Annotation> marks);
    std::optional<QUuid> selectedID() const { return selectedID_; }
    // The first mark with the selected id.
    std::optional<Annotation> selectedMark() const;
    std::optional<Rect> regionSelection() const { return regionSelection_; }
    // Sets the region and refreshes the view.
    void setRegionSelection(std::optional<Rect> region);
    AnnotationTool currentTool() const { return currentTool_; }
    // Switches the tool: commits a text edit, cancels the gesture, clears
    // the draft and the region selection.
    void setTool(AnnotationTool tool);
    // Selects a mark by id without a gesture (previews and renders).
    void previewSetSelected(const QUuid& id);
    EditorMemory& memory() const { return *memory_; }
    void setMemory(std::shared_ptr<EditorMemory> memory);

    // --- Owner settings ---
    double fitCap() const { return fitCap_; }
    void setFitCap(double cap);
    double canvasInset() const { return canvasInset_; }
    void setCanvasInset(double inset);
    double pointScale() const { return pointScale_; }
    void setPointScale(double scale) { pointScale_ = scale; }
    bool showsPictureShadow() const { return showsPictureShadow_; }
    void setShowsPictureShadow(bool on);
    bool drawsGround() const { return drawsGround_; }
    void setDrawsGround(bool on);
    bool cropsOnRelease() const { return cropsOnRelease_; }
    void setCropsOnRelease(bool on) { cropsOnRelease_ = on; }
    bool holdsFit() const { return holdsFit_; }
    void setHoldsFit(bool on) { holdsFit_ = on; }

    // --- Owner callbacks (GUI thread) ---
    std::function<void()> onMarksChanged;
    std::function<void()> onEscape;
    std::function<void()> onStateChange;
    std::function<void(std::optional<RGB8>, std::optional<Point>)> onHover;
    std::function<void(EditorCommand)> onCommand;
    // A short message for the owner's status bar: why a paste or a drop was
    // refused.
    std::function<void(const QString&)> onFlash;
    // The ground's read began or answered: groundPending() may have changed.
    std::function<void()> onGroundPendingChanged;
    // How an image ground is read: the compositor's reader of ground files
    // unless a check holds the read back. It answers `read` on the GUI
    // thread (perhaps before it returns), decoded to cover `cover`.
    using GroundReader = std::function<void(const std::shared_ptr<EditorCompositor::GroundRead>& read,
                                            const picture_file::Room& room, QSize cover)>;
    void setGroundReader(GroundReader reader) { groundReader_ = std::move(reader); }
    // The region bar calls it with the action chosen.
    std::function<void(RegionAction)> onSelectionAction;
    // The region bar's buttons land here.
    void regionActionChosen(RegionAction action);

    // --- Geometry ---
    std::optional<Rect> visibleImageBounds() const;
    StampRows stampInsets() const;
    Size groundInsets() const;
    Size outputPixelSize() const;
    double fitScale() const;
    // View points per picture pixel: the zoom when set, else the fit scale.
    double scale() const;
    int zoomPercent() const;
    std::optional<Rect> fittedOutputRect() const;
    std::optional<Rect> fittedImageRect() const;
    // View point to picture pixels, optionally held inside the visible area.
    Point toImagePoint(Point view, bool clamped) const;
    // Picture pixels to view points (the inverse, without clamping).
    Point toViewPoint(Point image) const;
    Rect toViewRect(const Rect& image) const;
    // Where the current tool draws for a view point.
    Point drawingPoint(Point view) const;

    // --- Zoom and pan ---
    std::optional<double> zoomScale() const { return zoomScale_; }
    Point pan() const { return pan_; }
    // Plain writes for owners that restore a view; they redraw only.
    void setZoomScale(std::optional<double> zoom);
    void setPan(Point pan);
    void setZoom(double scale, std::optional<Point> around = std::nullopt);
    void zoomToImageRect(const Rect& rect);
    void clampPan();
    void dragPan(Point to);
    void fit();
    void actualPixels();
    // A pinch: the magnification is the event's (0.1 = 10 % larger).
    void magnify(double magnification, Point at);
    // A wheel or trackpad scroll at a view point: `precise` for trackpads
    // (deltas in points), else one notch of a mouse wheel.
    void scrollWheel(double dx, double dy, bool precise, Point at);
    void rightMouseDown(Point at);
    void rightMouseDragged(Point at);
    void rightMouseUp();
    // The host's view changed size.
    void viewResized();
    // Shows, places or hides the region bar.
    void refreshRegionBar();
    // Where the region bar was put last (view points), none when hidden.
    std::optional<Rect> regionBarFrame() const { return regionBarFrame_; }

    // --- Undo ---
    QUndoStack& annotationUndoManager() const { return *undo_; }
    bool isUndoing() const { return undoing_; }
    bool isRedoing() const { return redoing_; }
    // Records one undoable change from `old` to `marks` and installs it. A
    // change that changes nothing records nothing.
    void commitChange(const std::vector<Annotation>& old, const std::vector<Annotation>& marks, const QString& label);
    // Registers the change and installs it (commitChange without closing a
    // pending style edit first).
    void applyChange(const std::vector<Annotation>& old, const std::vector<Annotation>& marks, const QString& label);
    // Edits the selected mark at once; a run of unfinished edits of one mark
    // becomes one step, closed by a finished edit.
    void editSelected(bool finish, const std::function<void(Annotation&)>& edit);
    void finishStyleEdit();
    void nudgeSelected(double dx, double dy);
    // Puts saved marks back on top of the current ones, one step per mark.
    void restoreMarks(const std::vector<Annotation>& marks);
    // What an owner's undo or redo does: commit a text edit, cancel the
    // gesture, close the style edit, then step the history.
    void performUndo();
    void performRedo();
    // The grow or shrink rule for one mark and a signed step.
    static void growOrShrinkStep(Annotation& mark, double step);

    // --- Pointer gestures (view points) ---
    // Modifier keys and click count of the event being handled.
    void setGestureEvent(Modifiers flags, int clickCount = 1);
    void press(Point at);
    void drag(Point to);
    void release(Point at);
    bool cancelActiveGesture();
    void endGesture();
    void startMove(const Annotation& mark, Point at, bool duplicate);
    // The list with the mark moved to the top, below the crop marks.
    static std::vector<Annotation> broughtToTop(const Annotation& mark, const std::vector<Annotation>& marks);
    // The canvas left its window: the mark being drawn is dropped.
    void leftWindow();
    // Where a new magnifier's lens goes for its area, zoom and the visible area.
    static Point lensCenter(const Rect& area, double zoom, std::optional<Rect> bounds);
    std::optional<QUuid> drawnSelectionID() const { return drawnSelectionID_; }
    bool inGesture() const { return inGesture_; }
    int64_t gestureSerial() const { return gestureSerial_; }
    const std::optional<Annotation>& draft() const { return draft_; }
    const SnapLines& snapLines() const { return snapLines_; }
    bool spaceHeld() const { return spaceHeld_; }
    bool zHeld() const { return zHeld_; }
    std::optional<std::pair<Point, Point>> zoomDrag() const { return zoomDrag_; }
    std::optional<Point> hoverView() const { return hoverView_; }
    int measureTolerance() const { return measureTolerance_; }
    std::optional<GuideAxis> guideAxis() const { return guideAxis_; }
    // The picture's byte grid, built on first use.
    const PixelGrid* grid();
    // The grid's pixel at column x of row `row` (counted from the top),
    // read without building the grid; none outside the picture.
    std::optional<RGB8> pixelAt(int x, int row) const;

    // The boxes of the text lines inside a rectangle of the picture, read
    // synchronously; handed down by whoever owns text recognition. Without
    // one there is no text.
    using TextBoxReader = std::function<std::vector<Rect>(const Rect& rect, const QImage& picture)>;
    void setTextBoxReader(TextBoxReader reader) { textBoxes_ = std::move(reader); }
    std::vector<Rect> textBoxes(const Rect& rect) const;
    // The word lines of a picture for the marker's snapping, read in the
    // background; handed down like the text boxes. Without one no stroke
    // snaps.
    using WordLineReader = std::function<std::vector<MarkerTextSnap::Line>(const QImage& picture)>;
    void setWordLineReader(WordLineReader reader) { wordLines_ = std::move(reader); }
    // The picture's word reader, started (once) on the current picture;
    // none without a picture.
    std::shared_ptr<MarkerTextReader> readWordsForMarker();
    // The spans of a marker stroke over the lines read so far; with `wait`
    // the reader is started and waited for up to kMarkerWaitMs first.
    std::optional<std::vector<Rect>> markerSpansFor(const std::vector<Point>& points, bool wait);
    static constexpr int kMarkerWaitMs = 3000;

    // --- Text editing (canvas_text_edit.cpp) ---
    bool textEditorOpen() const { return textEditorOpen_; }
    // Where the open text sits (its top-left corner, picture pixels) and its
    // wrap width; none when no text is open.
    std::optional<Point> textAnchor() const { return textAnchor_; }
    std::optional<double> textWrapWidth() const { return textWrapWidth_; }
    // The text mark being edited as it was; none for a new text.
    const std::optional<Annotation>& textOriginal() const { return textOriginal_; }
    // Opens the host's text view at a picture point, for a new text or for
    // `editing`, committing any open text first. Nothing without a picture.
    void openTextEditor(Point anchor, std::optional<double> wrapWidth, std::optional<Annotation> editing);
    // Takes a text mark out of the list and opens the text view on it.
    void editText(const Annotation& mark);
    // Fits the text view's frame to its text.
    void layoutTextEditor();
    // Closes an open text edit, keeping the text when `commit`; nothing
    // when none is open.
    void commitTextEditor(bool commit);
    // A key inside the text view: whether the canvas handled it, and the
    // text the view puts in place of its selection.
    struct TextKey {
        bool handled = false;
        std::optional<QString> insert;
    };
    TextKey textEditorKey(const KeyEvent& key);
    // The text view lost the keyboard to something else: keep the text.
    void textEditorEnded();
    // The font the text view shows (view points); set while open.
    const std::optional<QFont>& textEditorFont() const { return textFont_; }
    // The text-view look for a colour, look and screen size.
    static TextViewLook textViewLook(const AnnotationRGBA& colour, TextLook look, double viewSize,
                                     bool handDrawn = false);

    // --- Keyboard ---
    // A key while the canvas has the keyboard; false when the key map has
    // no row for it, and the widget passes it on to the window.
    bool keyDown(const KeyEvent& key);
    bool keyUp(const KeyEvent& key);
    // Whether keyDown would take the key, so the window's shortcuts leave it
    // to the canvas.
    bool takesKey(const KeyEvent& key) const;
    // The canvas lost the keyboard: a held Space or Z can no longer be
    // released here, so their modes end now.
    void focusLost();
    // One step back; false when nothing was left (Escape is the owner's).
    bool stepBackOnEscape();
    void arrowKey(double dx, double dy, Modifiers flags);
    void deleteSelected();
    void deleteById(std::optional<QUuid> id);
    void duplicateSelected();
    void selectWholePicture();

    // --- Quick values and stroke toggles ---
    void setQuickValue(int n);
    void growOrShrink(double delta);
    bool toggleMarkerEnds();
    bool togglePenWidth();
    bool changePenSmoothing(int delta);

    // --- Crop and region commands ---
    void commitSelectionAsCrop();
    // The rectangle shifted, size kept, to lie inside the visible picture.
    Rect clamped(const Rect& r) const;
    void resetCrop();
    bool canResetCrop() const;
    bool fitCropToMarks();
    void applyToSelection(AnnotationTool tool);
    void fitSelectionToContent();
    // The region selection's pixels of the picture with its marks.
    std::optional<QImage> imageOfSelection() const;
    void refreshSelectedTextRegions();

    // --- The mark clipboard, pictures and drops ---
    // Adds the selected mark to what the clipboard holds.
    bool addSelectedMark();
    // Pastes a mark, else a picture, from clipboard data; the general
    // clipboard without an argument (read at once when it is ours, else in
    // the background, the paste coming once it is read).
    // `offered`: the types the clipboard's owner offered beyond those fetched.
    void pasteFromPasteboard(const QMimeData* data, const QStringList& offered = {});
    void pasteFromPasteboard();
    // Adds a picture as an image mark centred on `at` (picture pixels), or
    // on the visible picture; false when it was not added.
    bool insertOverlay(const QImage& image, std::optional<Point> at = std::nullopt);
    // The same for a picture from outside (a paste, a drop, a chosen file):
    // it is read, decoded and compressed in the background and comes in
    // once read, while this canvas exists; a refusal flashes then, in the
    // reader's words, its bytes named by `bytesName` ("The picture on the
    // clipboard"). A picture the room of `pictureRoom` cannot take is
    // refused from its header on the reader's thread, and again as it comes
    // in when the room has shrunk meanwhile, and said by `noRoom`. False
    // when the offer holds nothing.
    bool addPicture(const picture_file::Offer& offer, std::optional<Point> at, const QString& bytesName);
    // What the open editors may still take in of the bound they share on
    // their pictures, asked on the GUI thread as a picture from outside
    // comes. None gives no bound.
    std::function<picture_file::Room()> pictureRoom;
    // Says why a picture was turned away for want of room (the owner's
    // notice); none flashes it.
    std::function<void(const Error& why)> noRoom;
    // The decoded bytes (4 a pixel) of the pictures of the image marks.
    qint64 pictureBytesOfMarks() const;
    // Copies of large image-mark pictures being made for the view.
    int overlayCopiesPending() const;
    void appendBelow(const QImage& image);
    void setToolKeepingSelection(AnnotationTool tool);
    // Whether a drag offering these types may bring a picture (picture
    // bytes, or files, which may name one): told from the types alone, so
    // nothing is fetched from the dragging program while it passes over.
    bool canTakeDrop(const QStringList& offered) const;
    bool canTakeDrop(const QMimeData* data) const;
    // A drop whose data is here (a drag within this program).
    bool performDrop(const QMimeData* data, Point view);
    // A drop from another program: its data is read in the background
    // (bounded; a refusal is flashed), then taken as performDrop takes it,
    // at the place it was dropped.
    void takeOutsideDrop(const drag::OutsideDrop& drop, Point view);

    // --- Hover, cursor and colour readout ---
    // The pointer moved over the canvas with no button held; the cursor to show.
    CanvasCursor mouseMoved(Point view, Modifiers flags);
    void mouseExited();
    CanvasCursor cursorAt(Point view, Modifiers flags) const;
    // The colour under the pointer in the user's colour format.
    std::optional<QString> colorTextUnderPointer();

    // --- Background flattening ---
    std::optional<QImage> regionLayer();
    std::optional<QImage> cachedRegions() const;
    std::optional<QImage> flattenOnMain(const std::vector<Annotation>& marks);
    void scheduleSettle();
    void scheduleUnderlay(const QUuid& moving);
    void scheduleLivePreview();
    std::optional<Annotation> movingMarkDrawnLive() const;
    bool gestureFlattensLive() const;
    std::optional<std::vector<Annotation>> marksMissing(const Flatten& flatten) const;
    bool isFramed() const { return backdrop_.enabled || stamp_.has_value(); }
    bool backgroundFlattenAllowed() const;
    const std::optional<QImage>& previewCache() const { return previewCache_; }
    void dropPreviewCache() { previewCache_.reset(); }
    const std::optional<QImage>& gestureUnderlay() const { return gestureUnderlay_; }
    const std::optional<QImage>& livePreview() const { return livePreview_; }
    const std::optional<Flatten>& lastFlatten() const { return lastFlatten_; }
    int64_t liveGeneration() const { return liveGeneration_; }
    bool settleInFlight() const { return settleInFlight_; }
    bool underlayInFlight() const { return underlayInFlight_; }
    bool liveInFlight() const { return liveInFlight_; }
    // Where background flattens run: a job given here must be run once, on
    // any thread. The default runs it on the user-initiated pool.
    using JobRunner = std::function<void(std::function<void()> job)>;
    void setJobRunner(JobRunner runner);

    // --- Drawing ---
    // What the host's look and window add to a redraw.
    struct PaintContext {
        bool dark = false;
        QColor accent;
        QColor guideRed;
    };
    // Paints the whole view; the painter's device is the view (y down, in
    // points, its device transform adding the backing scale).
    void paint(QPainter& painter, const PaintContext& look);
    // The ground of the canvas for a look.
    static QColor canvasGround(bool dark);
    bool canHold(const Flatten& flatten) const;

    // --- Counters and switches of the checks and benchmarks ---
    int64_t mainThreadFlattens() const { return mainThreadFlattens_; }
    bool flattensOnMainForCheck() const { return flattensOnMainForCheck_; }
    void setFlattensOnMainForCheck(bool on) { flattensOnMainForCheck_ = on; }
    bool settlesOffMainForTests() const { return settlesOffMainForTests_; }
    void setSettlesOffMainForTests(bool on) { settlesOffMainForTests_ = on; }
    double longestDrawMs() const { return longestDrawMs_; }
    double longestGestureEdgeMs() const { return longestGestureEdgeMs_; }
    int64_t pressesSeen() const { return pressesSeen_; }
    // Sets the two longest times back to 0.
    void resetCheckTimes();
    // Redraws asked of a host-less canvas.
    int64_t redrawsAsked() const { return redrawsAsked_; }

private:
    friend class ReplaceMarksCommand;
    friend struct CanvasGestureSteps;
    friend struct CanvasKeys;
    // A picture from outside turned away for want of room, said by noRoom.
    void refuseForRoom(const Error& why);
    // A picture read in the background, as it arrives: its refusal said, or
    // it held to the room as the room is now (`size` invalid: no picture).
    // Whether it was turned away.
    bool refusedOnArrival(const std::optional<Error>& refused, const QString& name, QSize size);
    // A copied mark's JSON, read (its picture by the one reader) in the
    // background and pasted once read, or refused in words.
    void pasteMark(const QByteArray& json);
    struct Layout {
        EditorCompositor::OutputGeometry geometry;
        double scale = 1;
        std::optional<Rect> output;
        std::optional<Rect> image;
    };
    Layout layout() const;
    Size viewSize() const;
    double fitScaleFor(Size output) const;
    void needsDisplay();
    void viewRefresh();
    void stateChanged();
    void setDraft(std::optional<Annotation> draft);
    void gestureStart();
    void installMarks(const std::vector<Annotation>& marks);
    double hitTolerance() const;
    std::optional<Annotation> markHitForSelect(Point q) const;
    void moveDrag(Point view);
    void finishMove(Point view);
    void runJob(std::function<void()> job);
    // `read`: the job reads a picture from outside (a paste, a drop).
    void runJob(bool read, std::function<void()> job);
    bool insertOverlayPNG(QSize size, const QByteArray& png, std::optional<Point> at);
    bool dropPicture(const QMimeData* data, const QStringList& offered, Point at);
    void settleArrived(QImage image, qint64 picture, Flatten made);
    void underlayArrived(QImage image, qint64 picture, int64_t serial, const EditorCompositor::Ground& ground);
    void liveArrived(QImage image, qint64 picture, std::vector<Annotation> marks, int64_t serial, int64_t generation,
                     EditorCompositor::Ground ground);

    // Drawing (one redraw's worth of state in `Frame`).
    struct Frame;
    void drawPlainPreview(QPainter& p, const Frame& f);
    void drawFramedPreview(QPainter& p, const Frame& f);
    // The output's place while its ground is read, or its first flatten is
    // made in the background: the picture and its marks on a plain
    // placeholder, no ground or frame it would not output.
    void drawNotReady(QPainter& p, const Frame& f);
    void drawChrome(QPainter& p, const Frame& f);
    void drawHeld(const Flatten& held, const Rect& output, QPainter& p, const Frame& f);
    void drawPreview(const QImage& image, const Rect& target, QPainter& p, std::optional<ScaledImage>& cache);
    // `image` averaged down to `at` on a transparent w x h bitmap.
    static QImage scaledOnto(const QImage& image, int w, int h, const QRectF& at);
    // The same made on a pool for the plain picture's cache (`picture`) or
    // the framed one's; a redraw follows.
    void scaleInBackground(const QImage& image, const ScaledImage& want, const QRectF& at, bool picture);
    void drawLiveMarks(QPainter& p, const Frame& f, const std::vector<Annotation>& live);
    void drawGrip(QPainter& p, Point at, Annotation::Handle kind, const Frame& f);
    void drawPill(QPainter& p, const QString& text, Point near, bool centered, const Frame& f);
    void drawRegionPill(QPainter& p, const Rect& region, const Rect& view, const Frame& f);
    void drawRulerHover(QPainter& p, Point at, const Frame& f);
    std::optional<std::pair<PixelRuler::Span, std::pair<int, int>>> rulerSpan(Point at);

    CanvasHost* host_ = nullptr;
    int64_t redrawsAsked_ = 0;
    std::optional<Rect> regionBarFrame_;
    JobRunner jobRunner_;
    TextBoxReader textBoxes_;
    WordLineReader wordLines_;
    // Hints counted in the gesture in progress (each once a gesture).
    std::vector<QString> gestureHints_;
    bool undoing_ = false;
    bool redoing_ = false;
    bool textEditorOpen_ = false;  // the text view itself belongs to the host
    // The large image-mark pictures as the view draws them.
    std::unique_ptr<OverlayViews> overlayViews_;
    // The plain mode's down-scaled picture, like previewScaled for the framed one.
    std::optional<ScaledImage> pictureScaled_;
    // The down-scaled copies being made in the background (without their pixels).
    std::optional<ScaledImage> pictureScaling_;
    std::optional<ScaledImage> previewScaling_;
    // Whether every pixel of the picture is opaque, found once per picture.
    std::optional<bool> pictureOpaque_;
    // The two grips (round, square) drawn once with their shadow at the last
    // backing scale and accent.
    struct GripSprites {
        double backing = 0;
        QRgb accent = 0;
        QImage round, square;
    };
    GripSprites grips_;
    // The soft shadow under the output rectangle, made once per output
    // size and backing scale: only its margin is ever shown, as four bands
    // (above, below, left, right) of device pixels. Along its length a band
    // is the same but near its ends: it keeps its two ends and one block of
    // its middle, laid again and again.
    struct ShadowBand {
        QImage start, block, end;
        int length = 0;     // device pixels along the band
        bool across = true; // along x (above and below), else along y
    };
    struct PictureShadow {
        Size size;
        double backing = 0;
        ShadowBand above, below, left, right;
    };
    std::optional<PictureShadow> pictureShadow_;
    void drawPictureShadow(QPainter& p, const Rect& output, double backing);
    // The band of the shadow of a `shadow` sized rectangle over `area`
    // (device pixels from the shadow's top-left, y down), `across` when it
    // runs along x; and its drawing over `target`, one device pixel for one.
    static ShadowBand shadowBand(QSizeF shadow, const QRect& area, bool across, double blur);
    static void drawBand(QPainter& p, const ShadowBand& band, const Rect& target);
    // Caption bands by stamp and visible height: measuring the stamp's font
    // costs more than the rest of the layout.
    mutable std::optional<std::pair<std::pair<StampSpec, double>, StampRows>> bandsMemo_;

    // The canvas's stored state, in the order the canvas declares it.
    QImage baseImage_;
    std::shared_ptr<MarkerTextReader> markerReader_;
    std::optional<QImage> previewCache_;
    // An image ground's picture is read off the draw, once for each file
    // chosen and again when that file changes; a refusal flashes its reason.
    void readGround();
    void groundFileChanged();
    void startGroundRead();
    void groundAnswered(const std::shared_ptr<EditorCompositor::GroundRead>& read);
    // The ground held is read again, larger, when the frame now needs more of it.
    void groundCovers();
    QSize groundCover() const;
    void setGround(EditorCompositor::Ground ground);
    QString groundAsked_;      // the ground file the backdrop names, or empty
    QString groundFile_;       // the ground file as it was last read, or is being read
    // The latest read; an answer to an older one is dropped.
    std::shared_ptr<EditorCompositor::GroundRead> groundRead_;
    GroundReader groundReader_;
    EditorCompositor::Ground ground_;
    std::unique_ptr<QFileSystemWatcher> groundWatch_;
    std::optional<QImage> gestureUnderlay_;
    std::optional<QImage> livePreview_;
    int64_t liveGeneration_ = 0;
    int64_t gestureSerial_ = 0;
    bool liveInFlight_ = false;
    bool moveStarted_ = false;
    int64_t mainThreadFlattens_ = 0;
    std::optional<ScaledImage> previewScaled_;
    std::optional<Flatten> lastFlatten_;
    bool settleInFlight_ = false;
    bool underlayInFlight_ = false;
    bool flattensOnMainForCheck_ = false;
    double longestDrawMs_ = 0;
    double longestGestureEdgeMs_ = 0;
    int64_t pressesSeen_ = 0;
    bool settlesOffMainForTests_ = false;
    Backdrop backdrop_;
    std::optional<StampSpec> stamp_;
    std::vector<Annotation> annotations_;
    bool drawsGround_ = true;
    bool cropsOnRelease_ = false;
    bool holdsFit_ = false;
    std::optional<QUuid> selectedID_;
    std::optional<QUuid> drawnSelectionID_;
    std::optional<QUuid> pressedDrawnStroke_;
    std::optional<Rect> regionSelection_;
    AnnotationTool currentTool_ = AnnotationTool::select;
    std::shared_ptr<EditorMemory> memory_;
    double fitCap_;
    double canvasInset_ = 0;
    double pointScale_ = 2;
    bool showsPictureShadow_ = false;
    std::unique_ptr<QUndoStack> undo_;
    std::optional<Annotation> draft_;
    std::optional<Point> dragAnchor_;
    std::optional<Point> lastDragPoint_;
    std::optional<Annotation> moveOriginal_;
    std::vector<Annotation> moveSnapshot_;
    bool inGesture_ = false;
    std::optional<Annotation::Handle> activeHandle_;
    std::optional<RegionGesture> regionGesture_;
    std::optional<Rect> lockedVisible_;
    SnapLines snapLines_;
    std::optional<double> zoomScale_;
    Point pan_;
    std::optional<Point> panAnchor_;
    Point panStart_;
    bool spaceHeld_ = false;
    bool zHeld_ = false;
    // The physical keys that set spaceHeld and zHeld (0: unknown).
    uint32_t spaceScan_ = 0;
    uint32_t zScan_ = 0;
    std::optional<std::pair<Point, Point>> zoomDrag_;
    std::optional<Point> hoverView_;
    int measureTolerance_ = 8;
    std::optional<GuideAxis> guideAxis_;
    std::optional<std::vector<Annotation>> styleSnapshot_;
    std::optional<QUuid> styleSnapshotMark_;
    std::optional<Point> textAnchor_;
    std::optional<double> textWrapWidth_;
    std::optional<Annotation> textOriginal_;
    std::vector<Annotation> textSnapshot_;
    std::optional<QFont> textFont_;
    std::optional<std::pair<std::vector<Annotation>, QImage>> regionCache_;
    std::optional<PixelGrid> gridCache_;
    std::optional<QColor> extensionColorCache_;
    Modifiers gestureFlags_;
    int gestureClickCount_ = 1;
};

} // namespace tw
