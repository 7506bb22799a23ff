#include "cards/card_fade.h"

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>

#include <chrono>
#include <utility>

namespace tw::CardFade {

QTimer* startTimer(QObject* owner, qint64 ms, std::function<void()> fire) {
    if (ms <= 0) return nullptr;
    auto* t = new QTimer(owner);
    t->setSingleShot(true);
    t->setTimerType(Qt::PreciseTimer);
    QObject::connect(t, &QTimer::timeout, owner, std::move(fire));
    t->start(std::chrono::milliseconds(ms));
    return t;
}

void dropTimer(QTimer*& timer) {
    if (QTimer* t = std::exchange(timer, nullptr)) {
        t->stop();
        t->deleteLater();
    }
}

void setAlphas(QObject* owner, const std::vector<std::pair<QObject*, double>>& targets, bool animated, int ms) {
    QParallelAnimationGroup* group = animated ? new QParallelAnimationGroup(owner) : nullptr;
    for (const auto& [view, alpha] : targets) {
        if (!view) continue;
        if (!group) {
            view->setProperty("alpha", alpha);
            continue;
        }
        auto* a = new QPropertyAnimation(view, "alpha", group);
        a->setDuration(ms);
        a->setEndValue(alpha);
        group->addAnimation(a);
        // A view that goes (its card closed, or turned into the trim player)
        // ends the fade: a running group would start its animation again,
        // without a target.
        QObject::connect(view, &QObject::destroyed, group, [group] { group->stop(); });
    }
    if (group) group->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace tw::CardFade
