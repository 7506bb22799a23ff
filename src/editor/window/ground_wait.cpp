#include "editor/window/ground_wait.h"

#include "system/log.h"

#include <algorithm>

namespace tw {

GroundWait::GroundWait(QObject* parent, int boundMs) : QObject(parent), boundMs_(boundMs) {
    bound_.setSingleShot(true);
    connect(&bound_, &QTimer::timeout, this, [this] { gaveUp(); });
}

void GroundWait::run(const QString& what, std::function<void()> output) {
    if (!output) return;
    if (queued_.empty() && (!ready || ready())) {
        output();
        return;
    }
    const auto same = std::find_if(queued_.begin(), queued_.end(), [&](const auto& q) { return q.first == what; });
    if (same != queued_.end()) {
        same->second = std::move(output);
        return;
    }
    queued_.emplace_back(what, std::move(output));
    if (queued_.size() == 1) bound_.start(boundMs_);
    // Ready meanwhile (an output asked from inside another's run).
    check();
}

void GroundWait::check() {
    if (queued_.empty() || (ready && !ready())) return;
    bound_.stop();
    // An output may ask for another (or close the window): the list is taken first.
    std::vector<std::pair<QString, std::function<void()>>> due;
    due.swap(queued_);
    for (auto& [what, output] : due) output();
}

void GroundWait::clear() {
    bound_.stop();
    queued_.clear();
}

void GroundWait::gaveUp() {
    if (queued_.empty()) return;
    QStringList words;
    for (const auto& q : queued_) words << q.first;
    queued_.clear();
    twLog.error("editor outputs not made, the backdrop picture still read after %d ms: %{public}s", boundMs_,
                words.join(QStringLiteral(", ")));
    if (onGaveUp) onGaveUp(words);
}

} // namespace tw
