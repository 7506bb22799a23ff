#include "cards/thumbnail_stack.h"

#include "cards/global_space.h"

#include <algorithm>

namespace tw {

ThumbnailStack& ThumbnailStack::shared() {
    static ThumbnailStack* stack = new ThumbnailStack();  // lives as long as the process
    return *stack;
}

ThumbnailStack::ThumbnailStack(CardEnv env, QObject* parent)
    : QObject(parent), env_(std::move(env)), escapeHold_(env_.input, ThumbnailEscapeHold::kSeconds * env_.timeScale) {}

ThumbnailStack::~ThumbnailStack() = default;  // the cards are children

void ThumbnailStack::setGrabbedOverPID(std::function<std::optional<int32_t>()> fn) {
    env_.grabbedOverPID = std::move(fn);
}

void ThumbnailStack::setOpenSettings(std::function<void()> fn) {
    env_.openSettings = std::move(fn);
}

void ThumbnailStack::setCloseTakeCard(std::function<void()> fn) {
    closeTakeCard_ = std::move(fn);
}

void ThumbnailStack::setOnPin(std::function<void(const CapturedShot&)> fn) {
    onPin_ = std::move(fn);
}

void ThumbnailStack::closeTakeCard() {
    if (closeTakeCard_)
        closeTakeCard_();
}

ThumbnailController* ThumbnailStack::makeCard() {
    auto* card = new ThumbnailController(env_, this);
    card->setStack(this);
    QPointer<ThumbnailStack> self(this);
    card->setOnPin([self](const CapturedShot& shot) {
        if (self && self->onPin_)
            self->onPin_(shot);
    });
    return card;
}

void ThumbnailStack::show(const CapturedShot& shot, bool reopened) {
    closeTakeCard();
    // Quick edit keeps its card alone; a new grab ends it.
    // (Cards enter quick edit with the card actions; none does yet.)
    while (int(cards_.size()) >= std::max(kCap, 1)) {
        ThumbnailController* oldest = cards_.front();
        oldest->dismiss();  // comes back through cardClosed()
        if (!cards_.empty() && cards_.front() == oldest) {
            cards_.erase(cards_.begin());  // it had no panel to close
            oldest->deleteLater();
        }
    }

    ThumbnailController* card = makeCard();
    card->setStackOrder(nextOrder_++);
    cards_.push_back(card);
    card->show(shot, reopened);

    QPointer<ThumbnailController> target(card);
    escapeHold_.hold(card->escapeHomePIDs(), [target] {
        if (target)
            target->dismiss();
    });
    escapeCard_ = card;
}

void ThumbnailStack::attach(uint64_t shotID, std::optional<int64_t> historyID, std::optional<QString> savedPath,
                            std::optional<QString> appName) {
    if (lastClosed_ && lastClosed_->id == shotID)
        ThumbnailController::takeResults(*lastClosed_, historyID, savedPath, appName);
    // Every card of that grab takes them; closes meanwhile do no harm.
    const std::vector<ThumbnailController*> copy = cards_;
    for (ThumbnailController* card : copy)
        if (card->shot() && card->shot()->id == shotID)
            card->attach(shotID, historyID, savedPath, appName);
}

void ThumbnailStack::prepareForGrab() {
    closeTakeCard();
    escapeHold_.release();
    escapeCard_ = nullptr;
    // A card in quick edit would close here; cards do not edit yet.
}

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
            const bool open = card && std::find(self->cards_.begin(), self->cards_.end(), card.data()) !=
                                          self->cards_.end();
            if (open && card->panel())
                card->panel()->orderFront();
        }
    };
    return out;
}

bool ThumbnailStack::showLastClosed() {
    if (!cards_.empty() && cards_.back()->panel())
        return cards_.back()->showLastClosed();
    if (!lastClosed_)
        return false;
    show(ThumbnailController::asReopened(*lastClosed_), true);
    return true;
}

void ThumbnailStack::dismiss() {
    closeTakeCard();
    const std::vector<ThumbnailController*> copy = cards_;
    for (ThumbnailController* card : copy)
        card->dismiss();
    cards_.clear();
    escapeHold_.release();
    escapeCard_ = nullptr;
}

void ThumbnailStack::cardClosed(ThumbnailController* card, const std::optional<CapturedShot>& shot) {
    const auto it = std::remove(cards_.begin(), cards_.end(), card);
    const bool listed = it != cards_.end();
    cards_.erase(it, cards_.end());
    if (shot)
        lastClosed_ = shot;
    if (!escapeCard_ || escapeCard_ == card) {
        escapeHold_.release();
        escapeCard_ = nullptr;
    }
    if (listed)
        card->deleteLater();  // the stack made it; nothing refers to it any more
}

std::vector<uint32_t> ThumbnailStack::cardWindowNumbers() const {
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

std::optional<Rect> ThumbnailStack::frameForCheck() const {
    if (cards_.empty() || !cards_.back()->panel())
        return std::nullopt;
    return GlobalSpace::fromQt(cards_.back()->panel()->geometry());
}

} // namespace tw
