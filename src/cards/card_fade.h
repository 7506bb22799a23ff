#pragma once
// What every card does alike while it waits to fade: a one-shot timer of
// the cards' seconds, and the alphas of the marks a hover swaps (the close
// mark in, the size or length out), animated or set at once. GUI thread.
#include <QObject>
#include <functional>
#include <utility>
#include <vector>

class QTimer;

namespace tw::CardFade {

// A one-shot timer of `ms` milliseconds, owned by `owner`, that runs `fire`;
// none (nullptr) when `ms` is not above 0.
QTimer* startTimer(QObject* owner, qint64 ms, std::function<void()> fire);
// Stops the timer and lets it go later (it may be the one firing now);
// leaves `timer` null. Harmless when there is none.
void dropTimer(QTimer*& timer);
// Gives each view's "alpha" its value: over `ms` milliseconds when
// animated, else at once. Views that are gone (null) are passed over.
void setAlphas(QObject* owner, const std::vector<std::pair<QObject*, double>>& targets, bool animated, int ms);

} // namespace tw::CardFade
