/*
 * Keeps the open thumbnail cards, oldest first, and arranges them in one column per display. A new
 * card enters through show(), which makes room, wires the card's actions, lays out the columns and
 * gives it the Escape hold. Closes come back through cardClosed(), which unlists the card,
 * remembers its shot for reopening and lays out again unless closingAll_ is set. A place held for
 * a saving card's banner is stacked among the cards by the same order numbers. Cards are freed
 * with deleteLater(), so pointers in copied lists stay usable until control returns to the event
 * loop.
 */
#include "cards/thumbnail_stack.h"

#include "cards/global_space.h"
#include "core/clipboard.h"
#include "media/images.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/memory.h"
#include "system/workspace.h"

#include <QPointer>
#include <algorithm>
#include <utility>

namespace tw {

SlotHold::SlotHold(ThumbnailStack* stack, int order, const Rect& frame, uint32_t displayID, const Rect& visibleFrame)
    : stack_(stack), order_(order), frame_(frame), displayID_(displayID), visibleFrame_(visibleFrame) {}

ThumbnailStack& ThumbnailStack::shared() {
    static ThumbnailStack* stack = new ThumbnailStack();  // lives as long as the process
    return *stack;
}

// escapeHold_ reads env_, not the parameter, which has already been moved from; env_ must
// therefore stay declared before escapeHold_ in the class. The hold time scales with the
// environment: a timeScale of 0.5 halves it.
ThumbnailStack::ThumbnailStack(CardEnv env, QObject* parent)
    : QObject(parent), env_(std::move(env)), escapeHold_(env_.input, ThumbnailEscapeHold::kSeconds * env_.timeScale),
      writeClipboard_([](const QByteArray& png) { Clipboard::writePNG(png); }) {}

ThumbnailStack::~ThumbnailStack() = default;  // the cards are children

void ThumbnailStack::setGrabbedOverPID(std::function<std::optional<int32_t>()> fn) {
    env_.grabbedOverPID = std::move(fn);
}

void ThumbnailStack::setOpenSettings(std::function<void()> fn) {
    env_.openSettings = std::move(fn);
}

void ThumbnailStack::setMakeQuickCanvas(std::function<std::unique_ptr<QuickCanvas>(const QuickCanvasSetup&)> fn) {
    env_.makeQuickCanvas = std::move(fn);
}

void ThumbnailStack::setCloseTakeCard(std::function<void()> fn) {
    closeTakeCard_ = std::move(fn);
}

void ThumbnailStack::setWriteClipboard(std::function<void(const QByteArray&)> fn) {
    writeClipboard_ = std::move(fn);
}

void ThumbnailStack::closeTakeCard() {
    if (closeTakeCard_)
        closeTakeCard_();
}

void ThumbnailStack::releaseEscape() {
    escapeHold_.release();
    escapeCard_ = nullptr;
}

// Pin and edit are offered only if their flow is set when the card is made, so setting one later
// does not add it to cards already open. Replacing a flow that was set does reach them, because
// the closures look it up on each run.
CardActions ThumbnailStack::cardActions() {
    // Each action reads the stack's flow when it runs; the flow is copied
    // first, as running it may close the card and with it this closure.
    QPointer<ThumbnailStack> self(this);
    CardActions a;
    if (onPin_)
        a.pin = [self](const CapturedShot& shot) {
            if (auto pin = self ? self->onPin_ : nullptr)
                pin(shot);
        };
    if (onEdit_)
        a.edit = [self](const CapturedShot& shot, const CardMarks& marks) {
            if (auto edit = self ? self->onEdit_ : nullptr)
                edit(shot, marks);
        };
    a.copyText = [self](const CapturedShot& shot, std::function<void(const QString&)> done) {
        if (auto copy = self ? self->onCopyText_ : nullptr)
            copy(shot, std::move(done));
    };
    a.writeClipboard = [self](const QByteArray& png) {
        if (auto write = self ? self->writeClipboard_ : nullptr)
            write(png);
    };
    return a;
}

// The save action is added here rather than in cardActions() because it has to know which card is
// saving. savingCard_ is set just while the save flow runs, so holdSavingSlot() has to be called
// from inside that flow, not after it returns.
ThumbnailController* ThumbnailStack::makeCard() {
    auto* card = new ThumbnailController(env_, this);
    card->setStack(this);
    CardActions actions = cardActions();
    QPointer<ThumbnailStack> self(this);
    QPointer<ThumbnailController> saving(card);
    actions.save = [self, saving](const CapturedShot& shot) {
        auto save = self ? self->onSave_ : nullptr;
        if (!save)
            return;
        // The flow may keep this card's place for its banner meanwhile.
        self->savingCard_ = saving;
        save(shot);
        // Checked again, as the flow that just ran may have destroyed the stack.
        if (self)
            self->savingCard_ = nullptr;
    };
    card->setActions(std::move(actions));
    return card;
}

// For a card with a panel, dismiss() leads to cardClosed(), which unlists it and schedules its
// deletion, so the search below finds nothing. Either way the card is off the list on return,
// which the loop in show() relies on to end.
void ThumbnailStack::closeCard(ThumbnailController* card) {
    card->dismiss();  // comes back through cardClosed()
    const auto it = std::find(cards_.begin(), cards_.end(), card);
    if (it != cards_.end()) {
        cards_.erase(it);  // it had no panel to close
        card->deleteLater();
    }
}

void ThumbnailStack::show(const CapturedShot& shot, bool reopened) {
    closeTakeCard();
    // Quick edit keeps its card alone; a new grab ends it, unfinished marks and all.
    const auto editing =
        std::find_if(cards_.begin(), cards_.end(), [](ThumbnailController* c) { return c->inQuickEdit(); });
    if (editing != cards_.end())
        closeCard(*editing);
    // Leaves room for the card about to be added: with a kCap of 3 and three cards open, the
    // oldest closes and the new one becomes the third. The floor of 1 matters for a kCap of 0,
    // where the loop would otherwise go on to take front() of an empty list.
    while (int(cards_.size()) >= std::max(kCap, 1))
        closeCard(cards_.front());

    ThumbnailController* card = makeCard();
    card->setStackOrder(nextOrder_++);
    cards_.push_back(card);
    // The card is listed before it is shown, so a close from within show() would still be found by
    // cardClosed(). The layout has to follow, since it skips cards that have no shot or resting
    // frame.
    card->show(shot, reopened);
    layout(true);

    QPointer<ThumbnailController> target(card);
    escapeHold_.hold(card->escapeHomePIDs(), [target] {
        if (target)
            target->escapePressed();
    });
    // Remembers whose Escape this is, so that an older card closing later does not release it.
    escapeCard_ = card;
}

void ThumbnailStack::attach(uint64_t shotID, std::optional<int64_t> historyID, std::optional<QString> savedPath,
                            std::optional<QString> appName, bool saveFailed) {
    // A reveal asked for before the file existed is carried out here. The request is cleared even
    // when no path came, so it applies to one result.
    if (revealWhenSaved_ == shotID) {
        revealWhenSaved_.reset();
        if (savedPath) {
            if (env_.reveal)
                env_.reveal(*savedPath);
            else
                workspace::reveal(*savedPath);
        }
    }
    // Results can arrive after the card has closed; the remembered shot takes them too, so that
    // reopening it has them.
    if (lastClosed_ && lastClosed_->id == shotID)
        ThumbnailController::takeResults(*lastClosed_, historyID, savedPath, appName);
    // Every card of that grab takes them; closes meanwhile do no harm.
    const std::vector<ThumbnailController*> copy = cards_;
    for (ThumbnailController* card : copy)
        if (card->shot() && card->shot()->id == shotID)
            card->attach(shotID, historyID, savedPath, appName, saveFailed);
}

// Reserves the saving card's place in the column for its banner. Null means there is no place to
// keep: no save is running, the card has no shot or resting frame, or no other card is open.
std::shared_ptr<SlotHold> ThumbnailStack::holdSavingSlot() {
    ThumbnailController* card = savingCard_;
    if (!card || !card->restingFrame() || !card->shot())
        return nullptr;
    // The only card's banner goes to the usual banner place.
    if (std::none_of(cards_.begin(), cards_.end(), [card](ThumbnailController* c) { return c != card; }))
        return nullptr;
    const CaptureTarget& target = card->shot()->target;
    // The hold takes over the card's order number, so it sorts into the same position once the
    // card is gone. Frame and display are copied because the card will not be there to ask.
    auto hold = std::make_shared<SlotHold>(this, card->stackOrder(), *card->restingFrame(), target.displayID,
                                           target.visibleFrame);
    holds_.push_back(hold);
    // No layout: the saving card closes next, and that close lays out with
    // the hold standing where the card stood.
    return hold;
}

// Gives the place back and closes the gap. Releasing the same hold twice is harmless, as the
// second call finds nothing to remove.
void ThumbnailStack::releaseHold(const std::shared_ptr<SlotHold>& hold) {
    const auto it = std::remove(holds_.begin(), holds_.end(), hold);
    if (it == holds_.end())
        return;  // a layout dropped it already
    holds_.erase(it, holds_.end());
    layout(true);
}

void ThumbnailStack::prepareForGrab() {
    closeTakeCard();
    releaseEscape();
    const auto editing =
        std::find_if(cards_.begin(), cards_.end(), [](ThumbnailController* c) { return c->inQuickEdit(); });
    if (editing != cards_.end())
        closeCard(*editing);
}

// Takes the visible panels off screen without closing their cards, and returns how many there were
// with a closure that brings them back. Panels that were already hidden are left out, so restoring
// does not show them.
ThumbnailStack::Hidden ThumbnailStack::hideForGrab() {
    std::vector<QPointer<ThumbnailController>> hidden;
    for (ThumbnailController* card : cards_) {
        if (card->panel() && card->panel()->isVisible()) {
            card->panel()->orderOut();
            hidden.emplace_back(card);
        }
    }
    Hidden out;
    out.count = int(hidden.size());
    QPointer<ThumbnailStack> self(this);
    out.restore = [self, hidden] {
        if (!self)
            return;
        for (const QPointer<ThumbnailController>& card : hidden) {
            // The QPointer covers a card already deleted; the list search covers one that has
            // closed but is still waiting for deleteLater().
            const bool open = card && std::find(self->cards_.begin(), self->cards_.end(), card.data()) !=
                                          self->cards_.end();
            if (open && card->panel())
                card->panel()->orderFront();
        }
    };
    return out;
}

// True means the request was taken up, not that a card is already on screen: it is also returned
// while the picture is still being decoded. False comes from the newest card's own answer or from
// having no closed shot to show.
bool ThumbnailStack::showLastClosed() {
    if (!cards_.empty() && cards_.back()->panel())
        return cards_.back()->showLastClosed();
    if (!lastClosed_)
        return false;
    CapturedShot shot = ThumbnailController::asReopened(*lastClosed_);
    if (!shot.image.isNull()) {
        show(shot, true);
        return true;
    }
    // Kept as its PNG since its card closed: decoded on a pool (a long
    // scroll capture takes a while), the card comes once it is, unless
    // another card or another grab's shot came first.
    if (readingLast_ == shot.id)
        return true;
    // Marks which shot is being decoded. A repeated request for it starts no second decode, and if
    // a different shot is asked for meanwhile, the earlier result is discarded when it arrives.
    readingLast_ = shot.id;
    QPointer<ThumbnailStack> self(this);
    // Only the decode runs on the pool; the stack is looked at again back on the main thread,
    // where it may turn out to be gone.
    runOn(Priority::UserInitiated, [self, shot]() mutable {
        Result<QImage> picture = images::decode(shot.png.bytes());
        onMain([self, shot = std::move(shot), picture = std::move(picture)]() mutable {
            if (!self || self->readingLast_ != shot.id)
                return;
            self->readingLast_.reset();
            if (!picture) {
                twLog.error("last grab unreadable: %{public}s", picture.error().text);
                return;
            }
            const bool cardSince = !self->cards_.empty() && self->cards_.back()->panel();
            if (cardSince || !self->lastClosed_ || self->lastClosed_->id != shot.id)
                return;
            shot.image = std::move(*picture);
            self->show(shot, true);
        });
    });
    return true;
}

// closingAll_ keeps each close from laying out cards that are about to close too. The earlier
// value is put back rather than false, so a call made during another bulk close does not end that
// one's suppression. The loop runs over a copy because closeCard() erases from cards_.
void ThumbnailStack::dismiss() {
    closeTakeCard();
    const bool was = std::exchange(closingAll_, true);
    const std::vector<ThumbnailController*> copy = cards_;
    for (ThumbnailController* card : copy)
        closeCard(card);
    closingAll_ = was;
    cards_.clear();
    releaseEscape();
}

// Reached both from closeCard() and when a card closes by itself. A close without a shot leaves
// the previously remembered one in place.
void ThumbnailStack::cardClosed(ThumbnailController* card, const std::optional<CapturedShot>& shot) {
    const auto it = std::remove(cards_.begin(), cards_.end(), card);
    const bool listed = it != cards_.end();
    cards_.erase(it, cards_.end());
    if (shot) {
        // Kept for Show Last Grab as its PNG once that is made: the picture
        // itself goes, and is decoded again when it is shown.
        lastClosed_ = shot;
        // While the PNG is not ready, or is empty, the picture stays, as there would be nothing to
        // decode it from later.
        if (lastClosed_->png.isReady() && !lastClosed_->png.bytes().isEmpty())
            lastClosed_->image = QImage();
    }
    memory::QuietRelease::shared().workEnded();
    if (!escapeCard_ || escapeCard_ == card)
        releaseEscape();  // a newer card's Escape stays its own
    // Deletion is deferred because the card may still be running the code that led here. The
    // listed check keeps a card that was already taken off from being scheduled twice.
    if (listed)
        card->deleteLater();  // the stack made it; nothing refers to it any more
    if (!closingAll_)
        layout(true);
}

// Closes all cards but this one. No layout runs during or after the closes, so the card entering
// quick edit is not moved by them.
void ThumbnailStack::cardWillQuickEdit(ThumbnailController* card) {
    releaseEscape();
    const bool was = std::exchange(closingAll_, true);
    const std::vector<ThumbnailController*> copy = cards_;
    for (ThumbnailController* other : copy)
        if (other != card)
            closeCard(other);
    closingAll_ = was;
}

// ---------------------------------------------------------------- columns

std::vector<Rect> ThumbnailStack::stackedFrames(const std::vector<Size>& sizes, const Rect& visibleFrame,
                                                ThumbnailPlacement placement) {
    // Sizes come newest first, and the first frame sits at the corner itself. Heights of 100 and
    // 80 put the second item 100 + kGap from the corner and a third 180 + 2 * kGap. A top
    // placement subtracts that distance and a bottom one adds it, so both columns grow inward from
    // their edge.
    std::vector<Rect> out;
    out.reserve(sizes.size());
    const bool top = isTop(placement);
    double run = 0;  // the heights and gaps of the items before
    for (const Size& size : sizes) {
        const Point corner = origin(placement, size, visibleFrame, kInset);
        out.emplace_back(corner.x, top ? corner.y - run : corner.y + run, size.width, size.height);
        run += size.height + kGap;
    }
    return out;
}

int ThumbnailStack::fittingCount(const std::vector<Rect>& frames, const Rect& visibleFrame) {
    if (frames.empty())
        return 0;
    // Half a unit of slack on each side keeps rounding from dropping an item: with the room
    // starting at 0, a frame at -0.4 still fits and one at -0.6 does not.
    const Rect room = visibleFrame.insetBy(-0.5, -0.5);
    int n = 1;  // the newest stays even when it alone does not fit
    // Only the vertical extent is tested, and counting stops at the first item that does not fit,
    // so the result is an unbroken run from the newest.
    while (n < int(frames.size()) && frames[n].minY() >= room.minY() && frames[n].maxY() <= room.maxY())
        ++n;
    return n;
}

// Rebuilds every display's column from the current cards and holds, drops what no longer fits and
// moves the rest. Safe to call with nothing open, as there are then no groups.
void ThumbnailStack::layout(bool animated) {
    const ThumbnailPlacement where =
        AppSettings::thumbnailPlacement(env_.defaults ? *env_.defaults : Defaults::standard());

    // Either card or hold is set, not both; the steps below tell the two kinds apart by testing
    // card.
    struct Entry {
        int order;
        Size size;
        ThumbnailController* card;
        std::shared_ptr<SlotHold> hold;
    };
    struct Group {
        uint32_t displayID;
        Rect visible;  // as the display was at the grab of the group's first item
        std::vector<Entry> entries;
    };
    std::vector<Group> groups;
    // The returned reference is good only until the next call, since adding a group may move the
    // others. Both loops below use it at once.
    auto groupOf = [&](uint32_t id, const Rect& visible) -> Group& {
        for (Group& g : groups)
            if (g.displayID == id)
                return g;
        return groups.emplace_back(Group{id, visible, {}});
    };
    // Resting frames are used for the sizes, so a card in the middle of a move is stacked by where
    // it settles.
    for (ThumbnailController* card : cards_)
        if (card->shot() && card->restingFrame())
            groupOf(card->shot()->target.displayID, card->shot()->target.visibleFrame)
                .entries.push_back({card->stackOrder(), card->restingFrame()->size, card, nullptr});
    for (const std::shared_ptr<SlotHold>& hold : holds_)
        groupOf(hold->displayID_, hold->visibleFrame_).entries.push_back({hold->order_, hold->frame_.size, nullptr, hold});

    for (Group& g : groups) {
        // Higher order numbers are newer, so this puts the newest nearest the corner, as
        // stackedFrames() and fittingCount() expect. Holds fall in among the cards by the number
        // they took over.
        std::sort(g.entries.begin(), g.entries.end(), [](const Entry& a, const Entry& b) { return a.order > b.order; });
        std::vector<Size> sizes;
        for (const Entry& e : g.entries)
            sizes.push_back(e.size);
        const std::vector<Rect> frames = stackedFrames(sizes, g.visible, where);
        const int n = fittingCount(frames, g.visible);

        // What does not fit goes, oldest first; a dropped place is never moved again.
        const bool was = std::exchange(closingAll_, true);
        // With five entries and room for three, indexes 4 and then 3 go. closingAll_ is set
        // meanwhile because each close would otherwise start another layout inside this one.
        for (int i = int(g.entries.size()) - 1; i >= n; --i) {
            if (g.entries[i].card)
                closeCard(g.entries[i].card);
            else
                holds_.erase(std::remove(holds_.begin(), holds_.end(), g.entries[i].hold), holds_.end());
        }
        closingAll_ = was;

        for (int i = 0; i < n; ++i) {
            const Entry& e = g.entries[i];
            if (e.card) {
                e.card->place(frames[i], animated);
            } else if (!(e.hold->frame_ == frames[i])) {
                // A hold has no panel to move, so its owner is told through onMove, and only when
                // the place really changed. The new frame is stored first, and the callback is
                // copied so that it survives being replaced during its own call.
                e.hold->frame_ = frames[i];
                if (auto move = e.hold->onMove)
                    move(frames[i]);
            }
        }
    }
}

// ---------------------------------------------------------------- checks

std::vector<uint32_t> ThumbnailStack::cardWindowNumbers() const {
    // Window numbers are handed out as 32 bits, so an id of 0 or one above 0xFFFFFFFF is left out
    // rather than cut short.
    std::vector<uint32_t> out;
    for (ThumbnailController* card : cards_) {
        if (!card->panel())
            continue;
        const WId id = card->panel()->winId();
        if (id >= 1 && id <= 0xFFFFFFFFu)
            out.push_back(uint32_t(id));
    }
    return out;
}

// Reports the newest card's actual panel geometry, converted from Qt's coordinates, rather than
// the frame that layout() aimed for; the two can differ during an animated move.
std::optional<Rect> ThumbnailStack::frameForCheck() const {
    if (cards_.empty() || !cards_.back()->panel())
        return std::nullopt;
    return GlobalSpace::fromQt(cards_.back()->panel()->geometry());
}

} // namespace tw
