#pragma once
// The one owner of the after-grab cards: it opens a card for each grab,
// gives Escape to the newest card for a few seconds, clears the way before
// a grab (the take card, the Escape hold, a card in quick edit), hides the
// cards while a fallback grab reads the screen, remembers the shot of the
// card that closed last so it can be shown again, and routes the late
// results of a grab to its card by the shot's id. The application installs
// its hooks once at launch. GUI thread only.
#include "cards/thumbnail_controller.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tw {

class ThumbnailStack : public QObject {
    Q_OBJECT
public:
    // Most cards open at once, over all displays. One until the column
    // layout that stacks several cards at a corner exists.
    static constexpr int kCap = 1;

    // The process's stack, made on first use over the system's input.
    static ThumbnailStack& shared();
    explicit ThumbnailStack(CardEnv env = {}, QObject* parent = nullptr);
    ~ThumbnailStack() override;

    // Hooks from above, installed at launch: the process the selection
    // overlay came up over, the settings window, and closing the take card
    // of a recording.
    void setGrabbedOverPID(std::function<std::optional<int32_t>()> fn);
    void setOpenSettings(std::function<void()> fn);
    void setCloseTakeCard(std::function<void()> fn);
    // What a card's Pin button does with its shot (the pins, from above).
    void setOnPin(std::function<void(const CapturedShot&)> fn);

    // Opens a card for a shot (closing the take card, a card in quick edit
    // and the oldest cards beyond the cap first) and gives it Escape.
    void show(const CapturedShot& shot, bool reopened);
    // The late results of the grab with this shot id.
    void attach(uint64_t shotID, std::optional<int64_t> historyID, std::optional<QString> savedPath,
                std::optional<QString> appName);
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
    // Shows the newest card again, or the last closed shot as a new card;
    // false when there is neither.
    bool showLastClosed();
    // Closes every card.
    void dismiss();
    // A card reports that it closed, with the shot it showed (none for previews).
    void cardClosed(ThumbnailController* card, const std::optional<CapturedShot>& shot);

    const std::vector<ThumbnailController*>& cards() const { return cards_; }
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
    ThumbnailController* makeCard();
    void closeTakeCard();

    CardEnv env_;
    ThumbnailEscapeHold escapeHold_;
    std::function<void()> closeTakeCard_;
    std::function<void(const CapturedShot&)> onPin_;
    std::vector<ThumbnailController*> cards_;  // oldest first; children of the stack
    std::optional<CapturedShot> lastClosed_;
    QPointer<ThumbnailController> escapeCard_;
    int nextOrder_ = 0;
};

} // namespace tw
