#pragma once
// One editor window: a picture on the editor canvas, framed by a title row
// with the tool strip and the output strip, a properties bar under it, the
// status bar along the bottom and the backdrop inspector at the right. The
// controller builds the window and its chrome, keeps the chrome in step
// with the canvas (the state hub: everything the canvas changes comes back
// through `stateChanged`), writes the grab's session file a second after
// the first change of each burst and again at close, and hands in its use
// receipt when the window closes.
//
// Editors opened for the user belong to the EditorRegistry, which keeps
// them alive until their window closes. Offscreen editors (renderers and
// checks) are never shown, registered, remembered or saved.
// GUI thread only.
#include "core/save_format.h"
#include "core/stamp.h"
#include "diagnostics/use_receipts.h"
#include "editor/canvas/canvas_types.h"
#include "editor/model/annotation.h"
#include "editor/model/backdrop.h"
#include "editor/model/editor_memory.h"
#include "editor/window/asked_outputs.h"
#include "editor/window/editor_keys.h"
#include "editor/window/editor_properties_delegate.h"
#include "editor/window/editor_session.h"
#include "editor/window/editor_stamp_state.h"
#include "media/raster_pixels.h"
#include "system/geometry.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QKeyEvent;
class QMenu;
class QWidget;

namespace tw {

class AnnotationOverlayView;
class BackdropInspector;
class CanvasController;
class EditorDragOutButton;
class EditorPropertiesBar;
class EditorRegistry;
class EditorStatusBar;
class EditorUploadFlow;
class GroundWait;
class OutputLine;
class EditorWindow;
class PaletteIconButton;
struct S3Settings;

class EditorWindowController : public QObject, public EditorPropertiesDelegate {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Tarnwick Editor";
    // The delay between the first change of a burst and its session write.
    static constexpr int kSessionSaveDelayMs = 1000;
    // How long each frame of the before/after GIF shows.
    static constexpr double kBeforeAfterSeconds = 1.2;

    // Builds the window and its content for a picture; the window is not
    // shown. `historyID` names the grab's row (and its session file),
    // `pointScale` is pixels per point (the main screen's when none),
    // `visible` the screen area (y-up global points) the window is sized and
    // centred for (the main screen's when none), `memory` the preferences
    // (the user's, or a throw-away one offscreen, when none).
    EditorWindowController(const QImage& image, std::optional<int64_t> historyID,
                           std::optional<EditorStampState> stamp, bool offscreen,
                           std::optional<double> pointScale, std::optional<Rect> visible,
                           std::shared_ptr<EditorMemory> memory = nullptr);
    ~EditorWindowController() override;
    EditorWindowController(const EditorWindowController&) = delete;
    EditorWindowController& operator=(const EditorWindowController&) = delete;

    // --- What the window is made of ---
    QWidget* window() const;
    AnnotationOverlayView* overlay() const { return overlay_; }
    CanvasController* canvas() const;
    EditorStatusBar* statusBar() const { return statusBar_; }
    QWidget* paletteBar() const { return paletteBar_; }
    QWidget* outputBar() const { return outputBar_; }
    // The row the properties bar fills.
    QWidget* propertiesRow() const { return propertiesRow_; }
    QWidget* inspector() const { return inspector_; }
    BackdropInspector* backdropInspector() const;
    EditorPropertiesBar* propertiesBar() const { return propertiesBar_; }
    EditorDragOutButton* dragOutButton() const { return dragOutButton_; }
    PaletteIconButton* undoButton() const { return undoButton_; }
    PaletteIconButton* redoButton() const { return redoButton_; }
    PaletteIconButton* backdropButton() const { return backdropButton_; }
    PaletteIconButton* stampButton() const { return stampButton_; }
    const std::map<AnnotationTool, PaletteIconButton*>& paletteButtons() const { return paletteButtons_; }
    // The tool strip's views, then the output strip's, in order.
    std::vector<QWidget*> stripViews() const;

    // --- What it was opened with (never changes) ---
    const QImage& baseImage() const { return baseImage_; }
    std::optional<int64_t> historyID() const { return historyID_; }
    bool offscreen() const { return offscreen_; }
    double pointScale() const { return pointScale_; }
    const Rect& visibleFrame() const { return visibleFrame_; }
    EditorMemory& memory() const { return *memory_; }
    const std::optional<EditorStampState>& stampState() const { return stampState_; }
    const Backdrop& backdrop() const { return backdrop_; }
    std::optional<double> outputScale() const { return outputScale_; }
    void setOutputScale(std::optional<double> scale) { outputScale_ = scale; }
    std::optional<RGB8> hoverColor() const { return hoverColor_; }
    std::optional<RGB8> heldTextColor() const { return heldTextColor_; }
    void setHeldTextColor(std::optional<RGB8> colour) { heldTextColor_ = colour; }

    // --- Set by the opener ---
    // The use receipt, handed in when the window closes.
    std::optional<EditorUseRecord>& use() { return use_; }
    void setUse(std::optional<EditorUseRecord> use) { use_ = std::move(use); }
    // When opening began (seconds on a steady clock), for the receipt's times.
    double openedAt() const { return openedAt_; }
    void setOpenedAt(double seconds) { openedAt_ = seconds; }
    // What Copy does with the finished picture's PNG, made on a pool (empty
    // bytes when it could not be made): offered at once, the bytes once made.
    std::function<void(QFuture<QByteArray> png)> onCopy;
    // What Pin does with the finished picture.
    std::function<void(const QImage&)> onPin;

    // The current picture under the marks: the grab, until a command
    // replaces it on the canvas.
    QImage currentPicture() const;
    // Whether the canvas still edits the grab's own picture (its session
    // file is written only then).
    bool editsTheGrab() const;

    // Puts a saved session on the canvas: no undo step, zoom to fit.
    void restore(const EditorSession& session);
    // Reads the grab's session file in the background: the window shows the
    // picture at once and the marks join it when they are read (marks drawn
    // meanwhile stay, above them). Nothing offscreen or without a row.
    void loadSession();
    bool sessionLoading() const { return sessionLoading_; }
    // The finished picture (marks, stamp when shown, backdrop, output
    // scale); a null image without a picture. Commits a text edit first.
    // Made here, on the GUI thread: outputs go through output(), which makes
    // theirs on the pools.
    QImage flatten();
    // What a finished picture is made from, as it stood when an output was asked.
    struct AsAsked {
        QImage picture;
        std::vector<Annotation> marks;
        Backdrop backdrop;
        std::optional<StampSpec> stamp;
        std::optional<double> outputScale;
        // The finished picture with `ground`; a null image without a
        // picture. Any thread.
        QImage flatten(const EditorCompositor::Ground& ground) const;
    };
    AsAsked asAsked();
    // One output being made: the picture as it stood when asked, the ground
    // it is made with, and its record kept for the next start (none when it
    // is not kept). Values only: it crosses to the pools.
    struct Making {
        AsAsked now;
        EditorCompositor::Ground ground;
        std::shared_ptr<AskedOutputs::Kept> kept;
        // The editor's outputs, made one after another in the order asked.
        std::shared_ptr<OutputLine> line;
        QImage flatten() const { return now.flatten(ground); }
    };
    // Where a save goes, as it stood when asked.
    struct SaveTarget {
        QString folder;
        QString stem;
        SaveFormat format = SaveFormat::Auto;
        QString chosen;  // the Save As name; empty for the save folder
    };
    // An output of the finished picture.
    struct OutputAsk {
        // How it is said when it is not made: "copied", "saved".
        QString word;
        // Kept for the next start from the ask until it is made (a drag is not).
        bool kept = true;
        // A save: the next start makes it again when the picture is the
        // History row's grab; any other output is said there.
        std::optional<SaveTarget> save;
        // Runs on the GUI thread once the picture can be made (at once, or
        // once the image ground is read): starts the making on the pools.
        std::function<void(Making making)> start;
        // The ground's read stood still: it is not made (and said so).
        std::function<void()> notMade;
    };
    // Makes an output of the finished picture as it is now, whatever is
    // edited after: it waits for an image ground still being read (in the
    // order asked, GroundWait), then starts on the pools. The GUI thread
    // never flattens nor encodes for it. Nothing without a picture, or once
    // the window has closed. `start` may run once the window has closed,
    // so it holds this controller only weakly.
    void output(OutputAsk ask);
    // The common making: flattens on the user-initiated pool, in the
    // editor's line, and runs `work` there with the picture (null without
    // one); what it returns then runs on the GUI thread. The record goes
    // once `work` is done, unless `dropsRecord` is false (the output drops
    // it itself).
    static void makeOnPool(Making making, std::function<std::function<void()>(const QImage& picture)> work,
                           bool dropsRecord = true);
    // The same for a command that works on the canvas as it is when the
    // ground comes; nothing once the window has closed.
    void afterGround(const QString& what, std::function<void()> run);
    // Whether the image ground is still being read (outputs wait).
    bool groundPending() const;
    // The outputs waiting for it.
    GroundWait* groundWait() const { return groundWait_; }
    // Says that outputs were not made: in the status bar until the next
    // action while the window is open, else in a banner.
    void sayNotMade(const QStringList& words);
    // A key or a click in the window: a sentence kept for it goes.
    void userActed();

    // Escape (and Ctrl+W): copies the picture first when the user keeps
    // that setting and something was edited, then closes. The window closes
    // at once; a copy that waits for the ground is made after.
    void closeEditor();
    // Closes the window (committing a text edit first).
    void close();
    bool isClosed() const { return closed_; }

    // --- The state hub ---
    void stateChanged();
    void hoverChanged(std::optional<RGB8> colour, std::optional<Point> point);
    void setTool(AnnotationTool tool, bool remember);
    // A tool button's action: the button's object name is the tool's id.
    void toolSelected(QAbstractButton* button);
    void drawToolSelection();
    void refreshUndoButtons();
    void cycleColorFormat();
    void backdropEdited(const Backdrop& backdrop);
    void selectionAction(RegionAction action);
    // The size and zoom texts of the status bar.
    static QString sizeText(Size outputPixels, std::optional<double> outputScale);
    static QString zoomText(double zoom, double pointScale);

    // EditorPropertiesDelegate
    void propertiesChanged(bool finished, const std::function<void(ToolStyle&)>& style,
                           const std::function<void(Annotation&)>& mark) override;
    void propertiesTextOnlyChanged() override;
    void propertiesCropRatio(std::optional<double> ratio) override;
    void propertiesPickedColor(const AnnotationRGBA& colour, bool finished) override;
    bool propertiesFitCropToMarks() override;
    void propertiesResetCrop() override;
    void propertiesSelectWholePicture() override;

    // --- The editor's controls (editor_controls.cpp) ---
    // Brings the properties bar in line with the canvas.
    void refreshPropertiesBar();
    // The output-size popover against the pressed view; the scale chosen
    // there becomes the output scale (none at exactly 1).
    void showResize(QWidget* anchor);
    // Shows or hides the backdrop inspector.
    void backdropToggled();
    // The keyboard shortcut sheet in a popover hanging from the title row.
    void showCheatSheet();
    // Asks where in a dialog hanging from the window, then writes a GIF that
    // alternates the picture cropped as the result and the result.
    void doBeforeAfterGIF();
    void finishBeforeAfterGIF(const QString& path);

    // --- Text commands (editor_text_commands.cpp) ---
    // Reads the text of the region selection, else of the whole finished
    // picture, in the background and copies it.
    void copyText();
    // Copies the region selection's pixels, marks included, as a picture.
    void copySelection();
    // Covers every piece of sensitive text of the current picture with a dark box, as
    // one undoable step.
    void redactSensitive();

    // --- Undo and redo of the tool strip ---
    void doUndo();
    void doRedo();

    // --- The session file ---
    // Arms the delayed save (nothing for offscreen editors, editors without
    // a row, or when one is armed already).
    void scheduleSessionSave();
    bool sessionSaveQueued() const { return sessionSaveQueued_; }
    // Writes an armed save now, waiting for it (the program is quitting).
    void flushSessionSave();
    // The folder of session files: "EditorSessions" in the support folder.
    static QString sessionFolder();

    // --- Layout ---
    void layoutChrome();

    // The store artwork's picture of this (offscreen) editor: the tool
    // selected, the marks put on the canvas directly, the chrome laid out,
    // and the whole content drawn at `scale` onto the window's ground as an
    // opaque PNG. Nothing when it cannot be drawn or encoded.
    std::optional<QByteArray> renderForStore(const std::vector<Annotation>& marks, AnnotationTool tool,
                                             double scale = 2);

    // Registration, by the registry.
    void setRegistry(EditorRegistry* registry);

    // --- Keys (editor_keys.cpp) ---
    // The window's key filter: the table's shortcuts are taken before any
    // view sees them; a key typed after a click in a bar goes to the canvas.
    void installKeyMonitor();
    void removeKeyMonitor();
    bool hasKeyMonitor() const { return keyMonitor_ != nullptr; }
    // One key press delivered to `receiver` in this window; true when taken.
    bool keyPressed(QKeyEvent& event, QWidget* receiver);
    void dispatch(EditorKeys::Action action);
    // The canvas's colour and help keys.
    void run(EditorCommand command);
    // Closes the first visible window that hangs from the editor (a
    // popover, a panel); whether there was one.
    bool closeAttachedPopover();

    // --- Output (editor_output.cpp) ---
    void doCopyFlattened();
    // The same, running `then` once the picture is on the clipboard.
    void copyFlattened(std::function<void()> then);
    void doPinFlattened();
    // Save, or Save As while Alt is held.
    void doSaveOrAsk();
    void doSave();
    // Asks where in a file dialog hanging from the window, then finishSaveAs.
    void doSaveAs();
    // Writes the picture to the name chosen in the Save As dialog.
    void finishSaveAs(const QString& chosen);
    // Saves the picture as asked: into the folder, or to the chosen name.
    void saveTo(const SaveTarget& target);
    // Asks for a printer in a dialog hanging from the window, then prints.
    void doPrint();

    // --- Upload (editor_upload.cpp) ---
    void doUpload();
    EditorUploadFlow& uploadFlow() const { return *uploadFlow_; }

    // --- Picture and window commands (editor_picture_commands.cpp) ---
    void doFitToMarks();
    void doResetCrop();
    void doPasteOverlay();
    void doChooseOverlay();
    void doAddCapture();
    void doRasterize();
    void showMore(QWidget* button);
    // The More menu as it is at this moment (owned by the caller).
    QMenu* makeMoreMenu(const S3Settings& upload);
    void doOpenImage();
    void doOpenClipboard();
    void doOpenSettings();
    void doCopyText();
    void doShowKeys();
    void toggleEscape();
    void toggleOnTop();
    bool onTop() const;
    void stampToggled(QAbstractButton* button);
    void setStamp(bool on);

Q_SIGNALS:
    // A text command asked for by a key or the More menu.
    void textCommandAsked(EditorTextCommand command);
    // The shortcut sheet asked for (?, the More menu).
    void cheatSheetAsked();

public:

    // --- Window events (the window forwards them) ---
    void windowDidBecomeKey();
    void windowWillClose();

    // The visible frame (y-up global points) of the screen under the
    // pointer, else of the main screen; none without screens.
    static std::optional<Rect> displayUnderPointer();
    // Seconds on the steady clock the receipts' times are measured on.
    static double steadyNow();

private:
    void setupContent();
    QWidget* buildToolStrip();
    QWidget* buildOutputStrip();
    void attachControls();
    // Writes the session file (when the row's grab is what is edited).
    void saveSessionNow(bool wait = false);
    // Writes it now, or, when its marks hold pictures of more than this or
    // a background write of the file is still to be made (and `wait` is not
    // asked), in the background after the writes asked before.
    void writeSession(bool wait);
    static constexpr qsizetype kSessionWrittenAtOnceBytes = qsizetype(1) << 20;
    // The session file read: its marks join the canvas, the marks that could
    // not be taken in are kept for the next save.
    void sessionRead(std::optional<EditorSessionStore::Decoded> decoded);
    // Waits for a session still being read (the window is closing).
    void finishSessionLoad();
    // Connects the strips' command buttons (editor_picture_commands.cpp).
    void wireCommands();
    // Asks the secret store, off the event loop's back, whether an upload
    // secret is stored; the More menu reads the answer (editor_upload.cpp).
    void refreshUploadReadiness();
    std::vector<Annotation> marks() const;

    std::unique_ptr<EditorWindow> window_;
    GroundWait* groundWait_ = nullptr;
    std::shared_ptr<OutputLine> outputLine_;
    // The canvas's ground began or ended being read.
    void groundPendingChanged();
    AnnotationOverlayView* overlay_ = nullptr;
    std::optional<EditorUseRecord> use_;
    double openedAt_ = 0;
    std::map<AnnotationTool, PaletteIconButton*> paletteButtons_;
    QWidget* paletteBar_ = nullptr;
    QWidget* outputBar_ = nullptr;
    QWidget* propertiesRow_ = nullptr;
    QWidget* inspector_ = nullptr;
    EditorStatusBar* statusBar_ = nullptr;
    EditorPropertiesBar* propertiesBar_ = nullptr;
    EditorDragOutButton* dragOutButton_ = nullptr;
    PaletteIconButton* backdropButton_ = nullptr;
    PaletteIconButton* stampButton_ = nullptr;
    PaletteIconButton* undoButton_ = nullptr;
    PaletteIconButton* redoButton_ = nullptr;
    Backdrop backdrop_;
    std::shared_ptr<EditorMemory> memory_;
    Rect visibleFrame_;
    std::optional<double> outputScale_;
    std::optional<RGB8> heldTextColor_;
    std::optional<RGB8> hoverColor_;
    std::optional<Point> lastHover_;
    double pointScale_ = 2;
    std::optional<int64_t> historyID_;
    QImage baseImage_;
    std::optional<EditorStampState> stampState_;
    bool offscreen_ = false;
    bool sessionSaveQueued_ = false;
    bool sessionLoading_ = false;
    struct SessionLoad;
    std::shared_ptr<SessionLoad> sessionLoad_;
    // Marks of the session file that could not be taken in, as they stood.
    QJsonArray keptSessionMarks_;
    bool closed_ = false;
    QPointer<EditorRegistry> registry_;
    QObject* keyMonitor_ = nullptr;  // a child of this controller
    std::shared_ptr<EditorUploadFlow> uploadFlow_;
};

} // namespace tw
