/*
 * Reads the displays and the desktop-icon windows in one listing, keeps the pair in memory and
 * hands out copies. A call that the stored pair cannot answer runs a listing, on the calling
 * thread or, in the task forms, on the grabs' pool, and stores both halves. Screen changes and
 * wake-ups drop the pair and list again; a new client list is read first and replaces the pair
 * unless the icon windows are the same. The mutex guards only the stored values and is not held
 * during a listing.
 */
#include "capture/display_content_cache.h"

#include "capture/desktop_clutter.h"
#include "capture/frozen_grab.h"
#include "platform/access.h"
#include "platform/screens.h"
#include "platform/x11.h"
#include "system/async.h"
#include "system/work_threads.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <qcoro/qcorofuture.h>
#include <xcb/xcb.h>

namespace tw {

namespace {

// Windows without a number are left out, and as sets two listings compare equal whatever the order
// of their windows.
std::set<uint32_t> numbersOf(const WindowList& list) {
    std::set<uint32_t> out;
    for (const WindowRecord& w : list)
        if (w.number) out.insert(*w.number);
    return out;
}

// Watches the root window's client list on the GUI connection: a program
// that draws the desktop icons shows up there when it starts. Qt already
// selects property changes on the root window.
class ClientListFilter final : public QObject, public QAbstractNativeEventFilter {
public:
    // The cache is the parent, so it deletes the filter with itself; as the connection's context
    // it also makes the handler run in its own thread.
    explicit ClientListFilter(DisplayContentCache* cache) : QObject(cache), cache_(cache) {
        settle_.setSingleShot(true);
        settle_.setInterval(250);  // a starting program maps several windows at once
        connect(&settle_, &QTimer::timeout, cache_, [c = cache_] { c->desktopWindowsMayHaveChanged(); });
        qApp->installNativeEventFilter(this);
    }
    ~ClientListFilter() override {
        if (qApp) qApp->removeNativeEventFilter(this);
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        // The top bit marks an event sent through SendEvent; masking it off lets both kinds match.
        if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        // Looked up at the first property change and kept. Without a working connection the atom
        // stays 0, so the next property change tries again.
        if (!atom_) {
            x11::Connection* x = x11::Connection::shared();
            if (!x || !x->ok()) return false;
            atom_ = x->atom("_NET_CLIENT_LIST");
            root_ = x->root();
        }
        // Starting a running timer restarts it: changes at 0, 100 and 200 ms give one call, about
        // 450 ms after the first.
        if (p->window == root_ && p->atom == atom_) settle_.start();
        return false;
    }

private:
    DisplayContentCache* cache_;
    QTimer settle_;
    xcb_atom_t atom_ = 0;
    xcb_window_t root_ = 0;
};

void benchLine(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool benchFailed(const CaptureError& e) {
    benchLine(QStringLiteral("freeze-bench FAILED: ") + e.description());
    return false;
}

} // namespace

// Created at first use and never deleted, so a background job still holding `this` at exit does
// not meet a destroyed cache.
DisplayContentCache& DisplayContentCache::shared() {
    static DisplayContentCache* cache = new DisplayContentCache();
    return *cache;
}

// Each hook is filled in on its own, so a test can replace one and keep the others. The other
// methods then call them without checking for an empty one.
DisplayContentCache::DisplayContentCache(Hooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.list) hooks_.list = &DisplayContentCache::listNow;
    if (!hooks_.granted) hooks_.granted = [] { return access::screenCaptureGranted(); };
    if (!hooks_.background)
        hooks_.background = [](std::function<void()> job) { pool(Priority::Utility)->start(std::move(job)); };
}

DisplayContentCache::ListResult DisplayContentCache::listNow() {
    Listing out;
    for (const screens::PixelArea& a : screens::pixelMap())
        out.displays.push_back(Display{a.displayID, a.native, a.scale});
    WindowListOptions opts;
    opts.excludeDesktopElements = false;
    const auto list = windows::read(opts);
    // Fails the whole listing, displays included, so that an unread window list is not cached as a
    // desktop without icons.
    if (!list) return tl::unexpected(CaptureError::sckFailed(QStringLiteral("The window list cannot be read.")));
    out.icons = DesktopClutter::windows(*list, true);
    return out;
}

void DisplayContentCache::start() {
    // A second call would connect the signals again and install another filter, and each event
    // would be handled twice.
    if (started_) return;
    started_ = true;
    connect(screens::Watcher::instance(), &screens::Watcher::changed, this, &DisplayContentCache::dropAndWarm);
    // logind sends this with true before sleep and false after waking. The string-based SLOT form
    // finds the handler by name, so it must stay a declared slot with this signature.
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    if (QCoreApplication::instance() && x11::Connection::shared()) filter_ = new ClientListFilter(this);
    if (hooks_.granted()) warm();
}

void DisplayContentCache::onPrepareForSleep(bool sleeping) {
    if (!sleeping) dropAndWarm();
}

void DisplayContentCache::drop() {
    std::lock_guard<std::mutex> g(lock_);
    cached_.reset();
    icons_.reset();
}

void DisplayContentCache::dropAndWarm() {
    drop();
    if (hooks_.granted()) warm();
}

void DisplayContentCache::desktopWindowsMayHaveChanged() {
    hooks_.background([this] {
        // Listed before anything is dropped, so a failed reading leaves the old pair in place.
        auto fresh = hooks_.list();
        if (!fresh) return;
        std::optional<WindowList> icons;
        {
            std::lock_guard<std::mutex> g(lock_);
            icons = icons_;
        }
        // Only a change of the desktop-icon windows counts as the icon
        // program starting; other programs leave the cache alone.
        if (icons && numbersOf(*icons) == numbersOf(fresh->icons)) return;
        // Also reached when no icons are cached, which fills an empty cache. The listing just read
        // is stored directly instead of being read again through `warm`; without access the cache
        // stays empty.
        drop();
        if (!hooks_.granted()) return;
        std::lock_guard<std::mutex> g(lock_);
        cached_ = fresh->displays;
        icons_ = fresh->icons;
    });
}

void DisplayContentCache::warm() {
    // The 0 and the empty set play no part: with `fresh` true the listing runs whatever is cached.
    hooks_.background([this] { (void)displaysNow(0, {}, true); });
}

DisplayContentCache::DisplaysResult DisplayContentCache::displaysNow(int count, const DisplayIDSet& containing,
                                                                     bool fresh) {
    if (!fresh) {
        std::optional<Displays> cached;
        {
            std::lock_guard<std::mutex> g(lock_);
            cached = cached_;
        }
        // With displays 1 and 2 cached, a count of 2 with {2} is answered here; a count of 3, or
        // {5}, goes on to a listing.
        if (cached && int(cached->size()) == count) {
            bool all = true;
            for (uint32_t id : containing) {
                bool found = false;
                for (const Display& d : *cached) found = found || d.displayID == id;
                all = all && found;
            }
            if (all) return *cached;
        }
    }
    auto listing = hooks_.list();  // never under the lock
    if (!listing) return tl::unexpected(listing.error());
    // Both halves are stored in one hold of the lock, so they come from the same listing. The
    // result is not tested against `count` or `containing`; the caller has to do that.
    std::lock_guard<std::mutex> g(lock_);
    cached_ = listing->displays;
    icons_ = listing->icons;
    return listing->displays;
}

// The ids are taken by value because the caller's set may be gone when the task resumes.
QCoro::Task<DisplayContentCache::DisplaysResult> DisplayContentCache::displays(int count, DisplayIDSet containing,
                                                                               bool fresh) {
    if (!fresh) {
        // Answered from the cache without leaving the calling thread.
        std::optional<Displays> cached;
        {
            std::lock_guard<std::mutex> g(lock_);
            cached = cached_;
        }
        if (cached && int(cached->size()) == count) {
            bool all = true;
            for (uint32_t id : containing) {
                bool found = false;
                for (const Display& d : *cached) found = found || d.displayID == id;
                all = all && found;
            }
            if (all) co_return *cached;
        }
    }
    // Awaited into a local first: g++ 12 mishandles `co_return co_await` of a temporary.
    // On the grabs' pool: a hot key's grab never waits behind an encoding.
    auto listing =
        runOn(work::pool(work::Pool::grabs), [this, ids = containing, count] { return displaysNow(count, ids, true); });
    DisplaysResult r = co_await listing;
    co_return r;
}

WindowList DisplayContentCache::desktopIconsNow() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (icons_) return *icons_;
    }
    (void)displaysNow(0, {}, true);
    // Read from the cache because the call above returns only displays. After a failed listing, or
    // a drop in between, nothing is stored and the empty list is given.
    std::lock_guard<std::mutex> g(lock_);
    return icons_.value_or(WindowList{});
}

QCoro::Task<WindowList> DisplayContentCache::desktopIcons() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (icons_) co_return *icons_;
    }
    // The job looks in the cache once more, so a listing stored while it waited in the pool saves
    // another.
    auto listing = runOn(work::pool(work::Pool::grabs), [this] { return desktopIconsNow(); });
    WindowList r = co_await listing;
    co_return r;
}

QCoro::Task<bool> DisplayContentCache::bench(int runs) {
    runs = std::max(1, runs);
    std::vector<CaptureTarget> targets;
    const auto all = ScreenGeometry::currentScreens(DisplayIDSet{});
    for (const ScreenGeometry::ScreenInfo& s : all)
        if (auto t = ScreenGeometry::target(s.frame, all)) targets.push_back(*t);

    // Nothing to grab is not a failure of the grab.
    if (targets.empty()) co_return true;
    QElapsedTimer clock;
    for (int run = 1; run <= runs; ++run) {
        // Makes the first grab of the pair pay for a listing, which it stores for the second; the
        // gap between the two times is roughly the cost of that listing.
        shared().drop();
        clock.start();
        {
            auto grabbing = FrozenGrab::captureDisplays(targets, WindowList());
            auto r = co_await grabbing;
            if (!r) co_return benchFailed(r.error());
        }
        const qint64 uncached = clock.elapsed();
        clock.start();
        {
            auto grabbing = FrozenGrab::captureDisplays(targets, WindowList());
            auto r = co_await grabbing;
            if (!r) co_return benchFailed(r.error());
        }
        const qint64 cached = clock.elapsed();
        benchLine(QStringLiteral("freeze-bench run=%1 displays=%2 uncached_ms=%3 cached_ms=%4")
                 .arg(run)
                 .arg(targets.size())
                 .arg(uncached)
                 .arg(cached));
    }
    for (const CaptureTarget& t : targets) {
        // The cache is not dropped here, so the stored listing can serve these grabs and the time
        // is mostly that of the one display.
        clock.start();
        {
            // No braced list here: g++ 12 cannot keep one in a coroutine frame.
            std::vector<CaptureTarget> one(1, t);
            auto grabbing = FrozenGrab::captureDisplays(std::move(one), WindowList());
            auto r = co_await grabbing;
            if (!r) co_return benchFailed(r.error());
        }
        benchLine(QStringLiteral("freeze-bench one display=%1 px=%2x%3 ms=%4")
                 .arg(t.displayID)
                 .arg(t.pixelWidth)
                 .arg(t.pixelHeight)
                 .arg(clock.elapsed()));
    }
    co_return true;
}

} // namespace tw
