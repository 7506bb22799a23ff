/*
 * Swaps the tray icon for a checkmark and later puts the earlier icon back, cross-fading unless
 * motion is reduced. attach() builds the closures that read and write the tray, and confirm(),
 * withdraw() and setLook() work through them. The icon to put back sits in restoring_, which also
 * marks a confirmation as running. Two counters turn outdated timers away: generation_ for the
 * restore, fadeGeneration_ for the frames of a fade.
 */
#include "app/menu_bar_confirmation.h"

#include "platform/appearance.h"
#include "platform/panels.h"
#include "system/async.h"
#include "system/motion.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <mutex>

namespace tw {

namespace {

std::mutex gMu;
std::function<void()> gHandler;

// A checkmark in the ink of the normal icon (white on dark panels, black on light); an empty icon when it
// cannot be drawn.
QIcon checkIcon(Look look) {
    QIcon icon;
    for (int scale : {1, 2}) {
        const int side = 16 * scale;
        QPixmap pm(side, side);
        if (pm.isNull()) continue;
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(Appearance::ink(0.92, look), 2.2 * scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.drawPolyline(QPolygonF({QPointF(3.0 * scale, 8.5 * scale), QPointF(6.5 * scale, 12.0 * scale),
                                  QPointF(13.0 * scale, 4.0 * scale)}));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

QPixmap blend(const QIcon& from, const QIcon& to, double t, int side) {
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setOpacity(1 - t);
    from.paint(&p, 0, 0, side, side);
    p.setOpacity(t);
    to.paint(&p, 0, 0, side, side);
    return out;
}

} // namespace

MenuBarConfirmation& MenuBarConfirmation::shared() {
    static MenuBarConfirmation* instance = new MenuBarConfirmation();
    return *instance;
}

MenuBarConfirmation::MenuBarConfirmation(Schedule schedule, ReduceMotion reduceMotion)
    : schedule_(std::move(schedule)), reduceMotion_(std::move(reduceMotion)), check_(checkIcon(Appearance::current())) {
    if (!schedule_)
        schedule_ = [](double seconds, std::function<void()> cb) {
            QTimer::singleShot(int(seconds * 1000), QCoreApplication::instance(), std::move(cb));
        };
    if (!reduceMotion_) reduceMotion_ = [] { return Motion::reduce(); };
    check_.setIsMask(false);
}

MenuBarConfirmation::~MenuBarConfirmation() {
    *alive_ = false;
    // The withdrawal callback captures this, so it must not outlive the object.
    if (withdrawal_) OwnPanels::removeWithdrawal(withdrawal_);
}

void MenuBarConfirmation::note() {
    std::function<void()> handler;
    {
        // Copied under the lock and called after its release: a handler that calls setHandler() or
        // note() would otherwise lock the same mutex twice.
        std::lock_guard lock(gMu);
        handler = gHandler;
    }
    if (handler) handler();
    onMain([] { shared().confirm(); });
}

void MenuBarConfirmation::setHandler(std::function<void()> handler) {
    std::lock_guard lock(gMu);
    gHandler = std::move(handler);
}

void MenuBarConfirmation::attach(QSystemTrayIcon* tray) {
    QPointer<QSystemTrayIcon> weak(tray);
    read_ = [this, weak]() -> std::optional<QIcon> {
        if (!weak) return std::nullopt;
        // Mid-fade the tray holds a blended frame with a cache key of its own. Returning the
        // fade's goal lets comparisons with check_ hold from the start.
        if (target_) return target_;
        return weak->icon();
    };
    std::weak_ptr<bool> alive = alive_;
    write_ = [this, weak, alive](const QIcon& icon) {
        if (!weak) return;
        if (!alive.expired() && !reduceMotion_()) {
            fade(weak, icon);
            return;
        }
        // Outdates frames still queued, which would otherwise replace the icon set here.
        ++fadeGeneration_;
        target_.reset();
        weak->setIcon(icon);
    };
    writeAtOnce_ = [this, weak](const QIcon& icon) {
        if (!weak) return;
        ++fadeGeneration_;
        target_.reset();
        weak->setIcon(icon);
    };
    attached_ = true;
    // A restore still scheduled for the earlier icon finds this empty and does nothing.
    restoring_.reset();
    target_.reset();
    if (!withdrawal_) withdrawal_ = OwnPanels::addWithdrawal([this] {
        // The tray host repaints its own window, on its own time.
        withdraw();
        return QRegion();
    });
}

void MenuBarConfirmation::withdraw() {
    if (!attached_ || !restoring_) return;
    const QIcon normal = *restoring_;
    restoring_.reset();
    ++generation_;  // the scheduled restore finds nothing left to do
    const auto now = read_ ? read_() : std::nullopt;
    // Written without a fade, whose first frames would still show the checkmark.
    if (now && now->cacheKey() == check_.cacheKey() && writeAtOnce_) writeAtOnce_(normal);
}

// A short cross-fade in a few frames; the tray ends on the very icon asked for.
void MenuBarConfirmation::fade(QSystemTrayIcon* tray, const QIcon& to) {
    const QIcon from = tray->icon();
    const int gen = ++fadeGeneration_;
    target_ = to;
    constexpr int kFrames = 3;
    QPointer<QSystemTrayIcon> weak(tray);
    std::weak_ptr<bool> alive = alive_;
    for (int i = 1; i <= kFrames; ++i) {
        // With 120 ms and 3 frames the timers are set for 40, 80 and 120 ms: one third of the new
        // icon, two thirds, then `to` itself. The last must be no blend, since the restore knows
        // the checkmark by its cache key.
        QTimer::singleShot(kFadeMs * i / kFrames, tray, [this, weak, alive, gen, from, to, i] {
            if (alive.expired() || !weak || gen != fadeGeneration_) return;
            if (i == kFrames) {
                target_.reset();
                weak->setIcon(to);
            } else {
                weak->setIcon(QIcon(blend(from, to, double(i) / kFrames, 44)));
            }
        });
    }
}

void MenuBarConfirmation::setLook(Look look, const QIcon& normal) {
    // The new checkmark has a new cache key, so it must also reach the tray while one shows; the
    // restore would not recognise the old one.
    check_ = checkIcon(look);
    check_.setIsMask(false);
    if (!restoring_) return;
    restoring_ = normal;
    if (write_) write_(check_);
}

void MenuBarConfirmation::confirm() {
    if (!attached_) return;
    // Each call outdates earlier restores: after confirmations at 0 s and 0.5 s, the timer due at
    // 0.9 s finds generation 2 instead of 1 and returns, and the one due at 1.4 s restores.
    const int g = ++generation_;
    // While a confirmation runs the icon is not read again, or the checkmark would be kept as the
    // normal icon.
    if (!restoring_) {
        restoring_ = read_ ? read_() : std::nullopt;
        if (!restoring_) restoring_ = QIcon();
        write_(check_);
    }
    std::weak_ptr<bool> alive = alive_;
    schedule_(kSeconds, [this, alive, g] {
        if (alive.expired()) return;
        if (generation_ != g || !restoring_) return;
        const QIcon normal = *restoring_;
        restoring_.reset();
        const auto now = read_ ? read_() : std::nullopt;
        // Someone else changed the icon meanwhile: leave their change alone.
        if (now && now->cacheKey() == check_.cacheKey()) write_(normal);
    });
}

} // namespace tw
