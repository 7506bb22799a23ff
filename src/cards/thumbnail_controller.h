#pragma once
// One after-grab card: a small floating panel near a corner of the screen
// the grab was taken on, with the program's icon and name, what happened
// ("Area copied to the clipboard"), the pixel size, a preview and four action
// buttons; a close mark and a settings gear appear while the pointer is on
// it. It slides in, fades after the chosen seconds (hovering keeps it),
// can be swiped off sideways, can be shown again after it closed, and takes
// the late results of its grab (history row, saved file, application name)
// by the shot's id. Its buttons save (or show the saved file), pin, copy
// the text and edit through the actions its owner installs; its preview
// drags out as a PNG file.
//
// Cards normally belong to the card stack, which places them and gives
// Escape to the newest; a card on its own holds Escape itself. Frames are in
// the y-up global space. GUI thread only.
#include "cards/banner_views.h"
#include "cards/quick_canvas.h"
#include "cards/thumbnail_escape_hold.h"
#include "cards/thumbnail_views.h"
#include "core/app_settings.h"
#include "core/captured_shot.h"
#include "system/geometry.h"

#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QMouseEvent;
class QScreen;
class QTimer;

namespace tw {

class Defaults;
class ThumbnailStack;

// What cards read and talk to, handed down by their owner.
struct CardEnv {
    Defaults* defaults = nullptr;  // the standard store when none
    // Every duration is multiplied by this (tests shorten them).
    double timeScale = 1;
    EscapeInput input = EscapeInput::system();
    // The process the last selection overlay came up over, when known (the
    // capture layer's knowledge, handed down by the application).
    std::function<std::optional<int32_t>()> grabbedOverPID;
    // Opens the settings window; the gear is shown only when it is set.
    std::function<void()> openSettings;
    // Shows a file selected in the file manager (workspace::reveal when empty).
    std::function<void(const QString& path)> reveal;
    // Makes quick edit's canvas (the editor's, handed down by the
    // application); quick edit needs it, and Edit takes the grab straight to
    // the editor while there is none.
    std::function<std::unique_ptr<QuickCanvas>(const QuickCanvasSetup&)> makeQuickCanvas;
};

// What the card's buttons run, installed by the card's owner (the stack
// wires the application's flows). Save and Copy Text are always offered;
// Pin and Edit only when their action is set, so a build without pins or
// without an editor shows no button that cannot work.
struct CardActions {
    // Saves the shot into the save folder, or shows its saved file.
    std::function<void(const CapturedShot&)> save;
    // Pins the shot's picture where it was grabbed.
    std::function<void(const CapturedShot&)> pin;
    // Opens the full editor on the grab with the marks made on the card.
    std::function<void(const CapturedShot&, const CardMarks&)> edit;
    // Reads the shot's text onto the clipboard; `done` runs once, on the GUI
    // thread, with the word the button then shows ("Copied", "No Text", "Failed").
    std::function<void(const CapturedShot&, std::function<void(const QString&)> done)> copyText;
    // Puts PNG bytes on the clipboard (quick edit's result; the stack's
    // writes them to the clipboard itself unless told otherwise).
    std::function<void(const QByteArray& png)> writeClipboard;
};

class ThumbnailController : public QObject {
    Q_OBJECT
public:
    // Fixed card measures, in points.
    static constexpr double kWidth = 260;
    static constexpr double kMargin = 10;
    static constexpr double kButtonY = 6;
    static constexpr double kButtonHeight = 46;
    static constexpr double kPreviewGap = 8;
    static constexpr double kIcon = 28;
    static constexpr double kIconGap = 10;
    static constexpr double kBandMin = 48;
    static constexpr double kBandMax = 132;
    static constexpr double kScreenInset = 16;
    static constexpr double kSlide = 14;
    static constexpr double kHeaderIconArtInset = 2.5;
    static constexpr double kSwipeCloseDistance = 56;
    // Durations, in milliseconds before scaling.
    static constexpr int kArriveMs = 180;
    static constexpr int kFadeMs = 300;
    static constexpr int kHoverMs = 120;
    static constexpr int kFlyOutMs = 160;
    static constexpr int kSnapBackMs = 180;
    static constexpr int kPlaceMs = 180;
    // The folder of drag-out files, in the user's runtime (else cache) folder.
    static constexpr const char* kDragFolder = "Tarnwick-Drag";

    explicit ThumbnailController(CardEnv env = {}, QObject* parent = nullptr);
    ~ThumbnailController() override;

    // Builds and shows the card for a shot; `reopened` says it is the last grab again.
    void show(const CapturedShot& shot, bool reopened);
    // Closes the card at once; harmless when nothing is shown.
    void dismiss();
    // Brings the shown card forward, or shows the last closed shot again;
    // false when there is nothing to show.
    bool showLastClosed();
    // The late results of the shot with this id. A save that failed takes
    // back what the card said ahead of it: the title says copied only and
    // Save comes back in place of Show.
    void attach(uint64_t shotID, std::optional<int64_t> historyID, std::optional<QString> savedPath,
                std::optional<QString> appName, bool saveFailed = false);
    // The last closed shot as it is shown again.
    static CapturedShot asReopened(CapturedShot shot);
    // A shot takes the late results of its grab: the row and the file when
    // given, no save pending, the application's name only when it has none.
    static void takeResults(CapturedShot& shot, const std::optional<int64_t>& historyID,
                            const std::optional<QString>& savedPath, const std::optional<QString>& appName);
    // Moves the card to a new resting frame (the stack's layout).
    void place(const Rect& frame, bool animated);

    void startFadeTimer();
    void fadeOut();
    void hoverChanged(bool hovering);
    void swiped(double dx, SwipePhase phase);

    void closeAction();
    void settingsAction();

    // The buttons' actions, run when the buttons are clicked.
    void setActions(CardActions actions) { actions_ = std::move(actions); }
    const CardActions& actions() const { return actions_; }
    // Save, or Show for a saved card: runs the save action and closes; a
    // card whose automatic save is still under way closes at once and shows
    // the file in the file manager when it arrives.
    void saveAction();
    // Pin: runs the pin action and closes.
    void pinAction();
    // Edit: quick edit on the card when the application handed down its
    // canvas, else the full editor on the grab.
    void editAction();
    // Reads the text of the grab: the button says "Reading…" and then what
    // the action answers; the card stays while it reads.
    void copyTextAction();
    // A press on the preview moved far enough: writes the grab's PNG into
    // the drag folder and drags that file out; a drop somewhere closes the
    // card, a drag that ends nowhere keeps it.
    void beginDrag(ThumbnailImageView* view, QMouseEvent* event);
    // Escape for this card: it closes, or, while its preview is being
    // dragged, the drag ends as cancelled and the card stays.
    void escapePressed();
    bool isDragging() const { return dragging_; }
    // A drag's file is being made (the press held meanwhile).
    bool dragMaking() const { return dragMaking_; }
    // Runs the drag of a written file in place of the platform's (a check's):
    // gets the path, the drag image and its hot spot; says whether it was dropped.
    void setFileDrag(std::function<bool(const QString&, const QPixmap&, const QPoint&)> drag) {
        fileDrag_ = std::move(drag);
    }
    // The drag-out file of a shot: its template name with ".png", in `folder`.
    static QString dragFilePath(const QString& folder, const CapturedShot& shot, const Defaults& defaults);
    // The grab whose saved file this card (without a stack) shows once it arrives.
    std::optional<uint64_t> revealWhenSaved() const { return revealWhenSaved_; }
    // Whether quick edit is open on this card (it then stays where it is and
    // a new grab closes it).
    bool inQuickEdit() const { return quickCanvas_ != nullptr; }

    // --- Quick edit: the card becomes a small editor in place ---
    // Quick edit's measures, in points.
    static constexpr double kQuickRise = 12;
    static constexpr int kQuickArriveMs = 120;
    // How long a refusal (a paste or a drop the canvas would not take)
    // stands in the header's place of the tool's words.
    static constexpr int kQuickRefusalMs = 2500;
    // The tools it offers, by their stored names, in button order.
    static const std::vector<QString>& quickTools();
    // The header's words for a tool ("Drag to draw an arrow").
    static QString quickTitle(const QString& tool);
    // The tool it opens with: the last tool when it is one of its own, else crop.
    static QString quickOpeningTool(const Defaults& defaults);
    // Quick edit's panel for a picture of W x H pixels on a screen's
    // visible frame, with the header height of its title.
    static Rect quickFrame(QuickEditPlacement placement, ThumbnailPlacement corner, const Rect& visibleFrame,
                           double header, int pixelWidth, int pixelHeight);
    // The canvas's frame (view space, y up) in a panel of that size.
    static Rect quickCanvasFrame(Size panel, double header, int pixelWidth, int pixelHeight);

    void enterQuickEdit();
    void leaveQuickEdit();
    // Done: the marks flattened onto the grab go to the clipboard, and the
    // card shows the edited picture.
    void finishQuickEdit();
    void quickAllToolsAction();
    void quickDoneAction() { finishQuickEdit(); }
    void quickUndoAction();
    void quickToolAction(ThumbnailActionButton* button);
    void setQuickTool(const QString& tool, bool remember);
    void quickMarksChanged();
    // Escape on the canvas: back to the card, keeping the marks.
    void quickEscape();
    // The canvas refused something: the header says why for a while, then
    // the tool's words come back.
    void quickRefused(const QString& why);
    // Quick edit's content for a shot and marks, without a window (renders).
    ThumbnailContainerView* quickEditPreviewView(const CapturedShot& shot, const CardMarks& marks,
                                                 const QString& tool);

    QuickCanvas* quickCanvas() const { return quickCanvas_.get(); }
    const std::optional<CapturedShot>& quickSource() const { return quickSource_; }
    const CardMarks& quickMarks() const { return quickMarks_; }
    bool showsEdit() const { return showsEdit_; }
    ThumbnailActionButton* quickToolButton(const QString& tool) const;
    ThumbnailActionButton* quickUndoButton() const { return quickUndoButton_; }

    // The card's content view for a size, picture, title and saved state.
    ThumbnailContainerView* buildContent(Size size, const QImage& image, const QString& title, bool saved);
    // The processes that count as home for the Escape hold: the one the grab
    // was made over and the one in front now.
    std::set<int32_t> escapeHomePIDs() const;
    // A card's content without a window, for renderers and looks.
    ThumbnailContainerView* previewView(const QImage& image, bool hovering, CaptureMethod method, bool saved);
    // The action buttons' screen frames by title (y-up global space).
    std::map<QString, Rect> buttonsForCheck() const;

    // The card-frame builders (the take card of a recording uses them too).
    static int headerTitleLines(const QString& title);
    static double headerHeight(const QString& title);
    static ThumbnailContainerView* cardContainer(Size size);
    struct Header {
        double textTop = 0;
        BannerBodyLabel* title = nullptr;
    };
    static Header addHeaderViews(QWidget* container, Size size, const QString& title, double trailingReserve);
    static ThumbnailCloseButton* settingsGear(QWidget* parent);
    // The name line and the title line of the header, in points.
    static double nameLine();
    static double titleLine();

    // The card's geometry for a picture of W x H pixels.
    static double previewBand(int pixelWidth, int pixelHeight);
    static Size cardSize(const QString& title, int pixelWidth, int pixelHeight);
    // The frame of a card of that size at the placement's corner of a visible frame.
    static Rect cornerFrame(Size size, const Rect& visibleFrame, ThumbnailPlacement placement);
    // The preview's frame (view space) in a card of the given size and header.
    static Rect previewFrame(Size card, double header, int pixelWidth, int pixelHeight);

    // A drawn sample grab on a screen, for the settings window's placement preview.
    static std::optional<CapturedShot> sampleShot(QScreen* screen);

    // State.
    ThumbnailPanel* panel() const { return panel_; }
    const std::optional<CapturedShot>& shot() const { return shot_; }
    const std::optional<CapturedShot>& lastClosed() const { return lastClosed_; }
    const std::optional<Rect>& restingFrame() const { return restingFrame_; }
    bool isSwiping() const { return swipeHome_.has_value(); }
    double swipeOffset() const { return swipeOffset_; }
    bool hasFadeTimer() const { return fadeTimer_ != nullptr; }
    bool isPreview() const { return preview_; }
    void setPreview(bool preview) { preview_ = preview; }
    int stackOrder() const { return stackOrder_; }
    void setStackOrder(int order) { stackOrder_ = order; }
    ThumbnailStack* stack() const { return stack_; }
    void setStack(ThumbnailStack* stack);
    const ThumbnailEscapeHold& escapeHold() const { return escapeHold_; }
    // The views of the shown card.
    ThumbnailCloseButton* closeButton() const { return closeButton_; }
    ThumbnailCloseButton* settingsButton() const { return settingsButton_; }
    ThumbnailFadingLabel* sizeLabel() const { return sizeLabel_; }
    BannerBodyLabel* headerTitleField() const { return headerTitleField_; }
    ThumbnailImageView* previewImage() const { return previewImage_; }
    std::vector<ThumbnailActionButton*> actionButtons() const;
    ThumbnailActionButton* copyTextButton() const { return copyTextButton_; }
    // The action button of that title, when the card shows one.
    ThumbnailActionButton* actionButton(const QString& title) const;

private:
    Defaults& defaults() const;
    int ms(int base) const;
    ThumbnailPlacement placement() const;
    void dropFadeTimer();
    // Drags the file out from the view (the press still held).
    void runFileDrag(ThumbnailImageView* view, const QString& path, const QImage& picture, double dpr,
                     const QPoint& hotSpot);
    // Done's edit made (a null picture or empty PNG when it could not be).
    void editMade(const QImage& picture, const QByteArray& png);
    void setHoverLook(bool hovering, bool animated);
    // Builds the card's content again for its shot as it stands now.
    void rebuildContent();
    void endSwipe();
    void revealFile(const QString& path) const;
    // Runs a button's action on the shot, then closes the card.
    void runThenClose(const std::function<void(const CapturedShot&)>& action);
    ThumbnailContainerView* buildContent(Size size, const QImage& image, const QString& title, bool saved,
                                         bool allButtons);
    // Quick edit's content of a size for the source's picture.
    ThumbnailContainerView* buildQuickEditContent(Size size, double scale, const QString& title, const QString& tool);
    // The panel takes the new content at `frame`, rising into place.
    void arrive(ThumbnailPanel* panel, const Rect& frame, QWidget* content, double rise);
    // A new panel in place of the card's (quick edit's takes the keyboard).
    ThumbnailPanel* swapPanel(bool takesFocus);
    void refreshQuickUndo();
    void dropQuickCanvas();
    // The header's words for the canvas's tool, in the title's own look.
    void showQuickTitle(const QString& tool);

    CardEnv env_;
    ThumbnailStack* stack_ = nullptr;  // owns this card when set
    ThumbnailEscapeHold escapeHold_;
    bool preview_ = false;
    int stackOrder_ = 0;
    std::optional<Rect> restingFrame_;
    QPointer<ThumbnailPanel> panel_;
    std::optional<CapturedShot> shot_;
    std::optional<CapturedShot> lastClosed_;
    QTimer* fadeTimer_ = nullptr;
    bool fading_ = false;
    QPointer<ThumbnailActionButton> copyTextButton_;
    QPointer<ThumbnailCloseButton> closeButton_;
    QPointer<ThumbnailCloseButton> settingsButton_;
    QPointer<ThumbnailFadingLabel> sizeLabel_;
    QPointer<BannerBodyLabel> headerTitleField_;
    QPointer<ThumbnailImageView> previewImage_;
    double swipeOffset_ = 0;
    std::optional<Rect> swipeHome_;
    CardActions actions_;
    std::optional<uint64_t> revealWhenSaved_;
    bool dragging_ = false;
    bool dragMaking_ = false;
    std::function<bool(const QString&, const QPixmap&, const QPoint&)> fileDrag_;
    // Done asked again: only the latest edit asked reaches the clipboard and the card.
    std::shared_ptr<int> editsAsked_ = std::make_shared<int>(0);
    std::unique_ptr<QuickCanvas> quickCanvas_;
    std::optional<CapturedShot> quickSource_;  // the unedited grab quick edit draws on
    CardMarks quickMarks_;                      // kept between openings
    std::map<QString, QPointer<ThumbnailActionButton>> quickToolButtons_;
    QPointer<ThumbnailActionButton> quickUndoButton_;
    QTimer* quickRefusalTimer_ = nullptr;
    bool showsEdit_ = false;  // Done made the shot the edited picture
};

} // namespace tw
