/*
 * Keeps the last reading of the displays covered by full-screen windows and renews it in the
 * background. `start` hooks up screen changes and wake-ups, which go through `invalidate` to
 * `refresh`; `current` answers from the cache and starts a refresh once the set is too old. The
 * mutex guards the cached set, its time and the refreshing flag, and is not held during a reading.
 */
#include "capture/taken_over_cache.h"

#include "platform/screens.h"
#include "system/async.h"

#include <QDBusConnection>
#include <chrono>

namespace tw {

namespace {
double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

// Allocated once and not deleted, so the background jobs that use `this` cannot outlive it.
TakenOverCache& TakenOverCache::shared() {
    static TakenOverCache* cache = new TakenOverCache();
    return *cache;
}

TakenOverCache::TakenOverCache(Hooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.snapshot) hooks_.snapshot = [] { return ScreenGeometry::displaySnapshot(); };
    if (!hooks_.read) hooks_.read = [](const Displays& d) { return ScreenGeometry::readTakenOverDisplayIDs(d); };
    if (!hooks_.now) hooks_.now = monotonicSeconds;
    if (!hooks_.background)
        hooks_.background = [](std::function<void()> job) { pool(Priority::Utility)->start(std::move(job)); };
    if (!hooks_.main) hooks_.main = [](std::function<void()> job) { onMain(std::move(job)); };
}

void TakenOverCache::start() {
    if (started_) return;
    started_ = true;
    // Only the shared cache becomes the provider; one built with other hooks leaves the global
    // setting alone.
    if (this == &shared())
        ScreenGeometry::setTakenOverProvider([] { return TakenOverCache::shared().current(); });
    connect(screens::Watcher::instance(), &screens::Watcher::changed, this, &TakenOverCache::invalidate);
    // Waking from sleep may bring other monitors and other windows.
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    refresh();
}

void TakenOverCache::onPrepareForSleep(bool sleeping) {
    // login1 sends true before sleeping and false after waking; only the waking matters here.
    if (!sleeping) invalidate();
}

void TakenOverCache::invalidate() {
    {
        std::lock_guard<std::mutex> g(lock_);
        cached_.reset();
    }
    // Called after the lock is released, because `refresh` takes the same non-recursive mutex.
    refresh();
}

DisplayIDSet TakenOverCache::current() {
    std::optional<DisplayIDSet> cached;
    double readAt = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        cached = cached_;
        readAt = readAt_;
    }
    const double now = hooks_.now();
    if (!cached) {
        const DisplayIDSet set = hooks_.read(hooks_.snapshot());
        std::lock_guard<std::mutex> g(lock_);
        cached_ = set;
        readAt_ = hooks_.now();
        return set;
    }
    // An old set is still returned at once: read at 100 and asked at 131, it starts a refresh and
    // the caller gets the old value.
    if (now - readAt > kMaxAge) refresh();
    return *cached;
}

void TakenOverCache::refresh(std::function<void(DisplayIDSet)> done) {
    Displays displays = hooks_.snapshot();
    bool wasRefreshing = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        wasRefreshing = refreshing_;
        refreshing_ = true;
    }
    // A caller with `done` gets a reading of its own even while another runs, since its callback
    // must be answered.
    if (wasRefreshing && !done) return;
    auto read = hooks_.read;
    auto now = hooks_.now;
    auto main = hooks_.main;
    // The snapshot was taken on the calling thread, so the job only reads windows. It still stores
    // through `this`, so the cache must outlive it.
    hooks_.background([this, displays = std::move(displays), done = std::move(done), read, now, main] {
        const DisplayIDSet set = read(displays);
        {
            std::lock_guard<std::mutex> g(lock_);
            cached_ = set;
            readAt_ = now();
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            refreshing_ = false;
        }
        if (done) main([done, set] { done(set); });
    });
}

} // namespace tw
