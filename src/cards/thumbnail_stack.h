#pragma once
// The one owner of the after-grab cards: it opens a card for each grab and
// keeps at most three open over all displays, stacks each display's cards in
// a column at the chosen corner (newest at the corner), wires the cards'
// buttons to the application's flows, gives Escape to the newest card for a
// few seconds, keeps a saved card's place for the banner that says where it
// went, clears the way before a grab (the take card, the Escape hold, a card
// in quick edit), hides the cards while a fallback grab reads the screen,
// remembers the shot of the card that closed last so it can be shown again,
// and routes the late results of a grab to its card by the shot's id. The
// application installs its hooks once at launch. GUI thread only.
#include "cards/thumbnail_controller.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tw {

class ThumbnailStack;

// A place kept open in a column after its card went (the "Saved to" banner
// sits there). It sorts among the cards by the order of the card whose
// place it took, and moves with the column as the cards around it come
// and go.
class SlotHold {
public:
    SlotHold(ThumbnailStack* stack, int order, const Rect& frame, uint32_t displayID, const Rect& visibleFrame);

    ThumbnailStack* stack() const { return stack_; }
    int order() const { return order_; }
    const Rect& frame() const { return frame_; }
    uint32_t displayID() const { return displayID_; }
    const Rect& visibleFrame() const { return visibleFrame_; }

    // Runs whenever a layout gives the place a new frame.
    std::function<void(const Rect&)> onMove;

private:
    friend class ThumbnailStack;
    QPointer<ThumbnailStack> stack_;
    int order_;
    Rect frame_;
    uint32_t displayID_;
    Rect visibleFrame_;
};

class ThumbnailStack : public QObject {
    Q_OBJECT
public:
    // Most cards open at once, over all displays together.
    static constexpr int kCap = 3;
    // The column's inset from the screen's edges and the gap between items, in points.
    static constexpr double kInset = 16;
    static constexpr double kGap = 8;

    // The process's stack, made on first use over the system's input.
    static ThumbnailStack& shared();
    explicit ThumbnailStack(CardEnv env = {}, QObject* parent = nullptr);
    ~ThumbnailStack() override;

    // Hooks from above, installed at launch: the process the selection
    // overlay came up over, the settings window, the canvas of quick edit,
    // and closing the take card of a recording.
    void setGrabbedOverPID(std::function<std::optional<int32_t>()> fn);
    void setOpenSettings(std::function<void()> fn);
    void setMakeQuickCanvas(std::function<std::unique_ptr<QuickCanvas>(const QuickCanvasSetup&)> fn);
    void setCloseTakeCard(std::function<void()> fn);

    // The application's flows behind the cards' buttons, installed once at
    // launch before the first card (a card offers Pin and Edit only when
    // their flow is set as it opens). Save runs with the saving card known,
    // so the flow may keep its place (holdSavingSlot()).
    void setOnSave(std::function<void(const CapturedShot&)> fn) { onSave_ = std::move(fn); }
    void setOnPin(std::function<void(const CapturedShot&)> fn) { onPin_ = std::move(fn); }
    void setOnEdit(std::function<void(const CapturedShot&, const CardMarks&)> fn) { onEdit_ = std::move(fn); }
    void setOnCopyText(std::function<void(const CapturedShot&, std::function<void(const QString&)>)> fn) {
        onCopyText_ = std::move(fn);
    }
    // Puts PNG bytes on the clipboard; the clipboard itself by default.
    void setWriteClipboard(std::function<void(const QByteArray&)> fn);

    // Opens a card for a shot (closing the take card, a card in quick edit
    // and the oldest cards beyond the cap first), lays the columns out and
    // gives the new card Escape.
    void show(const CapturedShot& shot, bool reopened);
    // The late results of the grab with this shot id; shows its saved file
    // when a card asked for it while the save was under way.
    void attach(uint64_t shotID, std::optional<int64_t> historyID, std::optional<QString> savedPath,
                std::optional<QString> appName, bool saveFailed = false);
    // Keeps the place of the card whose Save is running, for its banner:
    // nothing unless that card rests in a column beside at least one other.
    std::shared_ptr<SlotHold> holdSavingSlot();
    // Gives a kept place back; nothing when a layout dropped it already.
    void releaseHold(const std::shared_ptr<SlotHold>& hold);
    // Before a grab: closes the take card, ends the Escape hold and closes a
    // card in quick edit; other cards stay.
    void prepareForGrab();
    // Orders the visible cards out for a grab that cannot leave them out;
    // `restore` brings back those still open.
    struct Hidden {
        int count = 0;
        std::function<void()> restore;
    };
    Hidden hideForGrab();
    // Shows the newest card again, or the last closed shot as a new card
    // (once its kept PNG is decoded, off the GUI thread); false when there
    // is neither.
    bool showLastClosed();
    // Closes every card (the kept places stay).
    void dismiss();
    // A card reports that it closed, with the shot it showed (none for previews).
    void cardClosed(ThumbnailController* card, const std::optional<CapturedShot>& shot);
    // A card enters quick edit: it alone stays, and Escape is its canvas's.
    void cardWillQuickEdit(ThumbnailController* card);
    // A card whose automatic save is under way shows the file once it arrives.
    void setRevealWhenSaved(uint64_t shotID) { revealWhenSaved_ = shotID; }
    std::optional<uint64_t> revealWhenSaved() const { return revealWhenSaved_; }
    // Arranges every display's cards and kept places in its column, newest
    // at the corner; what no longer fits closes (cards) or goes (places),
    // oldest first, though the newest always stays.
    void layout(bool animated);

    // The frames of a column of items of these sizes, first at the corner
    // (y-up, inset 16, gap 8).
    static std::vector<Rect> stackedFrames(const std::vector<Size>& sizes, const Rect& visibleFrame,
                                           ThumbnailPlacement placement);
    // How many leading frames of a column lie within the visible frame (with
    // half a point to spare) from top to bottom; the first always counts.
    static int fittingCount(const std::vector<Rect>& frames, const Rect& visibleFrame);

    const std::vector<ThumbnailController*>& cards() const { return cards_; }
    const std::vector<std::shared_ptr<SlotHold>>& holds() const { return holds_; }
    // The shot of the last card closed; its picture is kept as its PNG
    // (`image` empty) once that is made.
    const std::optional<CapturedShot>& lastClosed() const { return lastClosed_; }
    // Forgets the last closed shot (its history was cleared).
    void forgetLastClosed() { lastClosed_.reset(); }
    ThumbnailEscapeHold& escapeHold() { return escapeHold_; }
    ThumbnailController* escapeCard() const { return escapeCard_; }
    // The X windows of the open cards, in card order, for grabs to leave out.
    std::vector<uint32_t> cardWindowNumbers() const;
    // The newest card's panel frame (y-up global space), when there is one.
    std::optional<Rect> frameForCheck() const;

private:
    // The actions a card of this stack gets: each runs the stack's flow of
    // that name while the stack lives.
    CardActions cardActions();
    ThumbnailController* makeCard();
    void closeTakeCard();
    void releaseEscape();
    // Closes a card and makes sure it has left the list.
    void closeCard(ThumbnailController* card);

    CardEnv env_;
    ThumbnailEscapeHold escapeHold_;
    std::function<void()> closeTakeCard_;
    std::function<void(const CapturedShot&)> onSave_;
    std::function<void(const CapturedShot&)> onPin_;
    std::function<void(const CapturedShot&, const CardMarks&)> onEdit_;
    std::function<void(const CapturedShot&, std::function<void(const QString&)>)> onCopyText_;
    std::function<void(const QByteArray&)> writeClipboard_;
    std::vector<ThumbnailController*> cards_;  // oldest first; children of the stack
    std::vector<std::shared_ptr<SlotHold>> holds_;
    std::optional<CapturedShot> lastClosed_;
    std::optional<uint64_t> revealWhenSaved_;
    QPointer<ThumbnailController> escapeCard_;
    QPointer<ThumbnailController> savingCard_;  // only while its Save runs
    bool closingAll_ = false;
    // The last closed shot whose PNG is being decoded to be shown again.
    std::optional<uint64_t> readingLast_;
    int nextOrder_ = 0;
};

} // namespace tw
