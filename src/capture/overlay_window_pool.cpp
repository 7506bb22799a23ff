#include "capture/overlay_window_pool.h"

#include "platform/screens.h"
#include "system/async.h"
#include "system/defaults.h"

#include <QDateTime>
#include <QTimer>

namespace tw {

using namespace OverlayGeometry;

namespace {

QString rectText(const Rect& r) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(r.minX()).arg(r.minY()).arg(r.width()).arg(r.height());
}

std::unique_ptr<OverlayWindow> build(const OverlayScreen& s, bool seeThrough) {
    return std::make_unique<OverlayWindow>(s.screen, s.listFrame, seeThrough);
}

} // namespace

OverlayWindowPool::OverlayWindowPool(const OverlayDesktop& desktop, std::function<bool()> sessionRunning,
                                     QObject* parent)
    : QObject(parent),
      desktop_(desktop),
      sessionRunning_(std::move(sessionRunning)) {}

OverlayWindowPool::~OverlayWindowPool() = default;

bool OverlayWindowPool::fits(const OverlayWindow& w, const OverlayScreen& s, bool seeThrough) {
    return w.geometry() == s.listFrame && w.backingScale() == s.scale && w.isSeeThrough() == seeThrough;
}

OverlayWindowPool::Taken OverlayWindowPool::take(const OverlayScreen& s, bool seeThrough) {
    Taken t;
    if (auto it = kept_.find(s.displayID); it != kept_.end()) {
        std::unique_ptr<OverlayWindow> w = std::move(it->second);
        kept_.erase(it);
        if (fits(*w, s, seeThrough)) t.window = std::move(w);
    }
    if (!t.window) {
        t.window = build(s, seeThrough);
        t.built = true;
    }
    return t;
}

void OverlayWindowPool::keep(uint32_t displayID, std::unique_ptr<OverlayWindow> window) {
    kept_[displayID] = std::move(window);
}

OverlayWindow* OverlayWindowPool::kept(uint32_t displayID) const {
    auto it = kept_.find(displayID);
    return it == kept_.end() ? nullptr : it->second.get();
}

void OverlayWindowPool::forget() {
    kept_.clear();
    tried_.clear();
}

void OverlayWindowPool::prewarmWindows() {
    if (!observing_) {
        observing_ = true;
        connect(screens::Watcher::instance(), &screens::Watcher::changed, this, [this] {
            forget();
            prewarmWindows();
        });
    }
    if (queued_) return;
    queued_ = true;
    QTimer::singleShot(600, this, [this] {
        queued_ = false;
        if (desktop_.compositing()) desktop_.learnDesktop();
        prewarmNext();
    });
}

void OverlayWindowPool::sessionEnded() {
    if (observing_) prewarmWindows();
}

void OverlayWindowPool::prewarmNext() {
    // A session's end schedules the next pass.
    if (sessionRunning_()) return;
    const bool seeThrough = desktop_.compositing();
    const std::vector<OverlayScreen> list = desktop_.usableScreens();
    std::vector<ScreenDesc> descs;
    for (const OverlayScreen& s : list)
        if (s.displayID != 0) descs.push_back({s.displayID, s.frame, s.scale});
    std::map<uint32_t, KeptDesc> keptDescs;
    const double H = desktop_.mainHeight();
    for (const auto& [id, w] : kept_)
        // A window made for the other compositing state does not fit either.
        if (w->isSeeThrough() == seeThrough)
            keptDescs[id] = {screens::listToGlobal(Rect::fromQt(QRectF(w->geometry())), H), w->backingScale()};
    const auto next = nextPrewarm(descs, keptDescs, tried_);
    if (!next) return;
    // Tried once per screen layout, fitting or not, so a window the system
    // will not place exactly is not rebuilt over and over.
    tried_.insert(*next);
    const OverlayScreen* s = nullptr;
    for (const OverlayScreen& e : list)
        if (e.displayID == *next) s = &e;
    if (!s) return;
    std::unique_ptr<OverlayWindow> made = build(*s, seeThrough);
    OverlayWindow& w = *made;
    kept_[*next] = std::move(made);
    // Without a compositing manager every session starts with a grab of the
    // screen; the first grab of a size pays for mapping its memory, so pay
    // now, on a pool (a grab takes the GUI thread a good part of a second's
    // tenth).
    if (!seeThrough) startOn(pool(Priority::Utility), [warm = desktop_.backdrop, screen = *s] { warm(screen); });
    const Rect wf = screens::listToGlobal(Rect::fromQt(QRectF(w.geometry())), H);
    if (!(wf == s->frame) || w.backingScale() != s->scale) {
        Defaults::standard().set(
            QStringLiteral("overlay.prewarmMisfit"),
            PlistValue(QStringLiteral("display %1 window %2 screen %3 at %4")
                           .arg(*next)
                           .arg(rectText(wf), rectText(s->frame), QDateTime::currentDateTime().toString())));
    }
    // One full-screen window per turn of the event loop.
    QTimer::singleShot(0, this, [this] { prewarmNext(); });
}

} // namespace tw
