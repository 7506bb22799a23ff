/*
 * Turns whole displays into still pictures: it checks the targets against the display list, starts
 * one background grab per display and gathers the results into a map. A failed grab fails the
 * whole call, which may then be tried once more over a freshly read list. The windows to leave out
 * are collected beforehand from the caller's own, the cards and, by setting, the desktop icons.
 * The grabber, the display count and the window readings come from one replaceable set of
 * functions that no lock guards, so swap it on the thread that uses it and not during a grab.
 */
#include "capture/frozen_grab.h"

#include "capture/capture_engine.h"
#include "capture/desktop_clutter.h"
#include "capture/taken_over_cache.h"
#include "platform/access.h"
#include "platform/capture.h"
#include "platform/screens.h"
#include "system/async.h"
#include "system/work_threads.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QSize>
#include <qcoro/qcorofuture.h>

namespace tw::FrozenGrab {

namespace {

// The number is preferred and the client id is the fallback, which the records made by
// `cardWindows` rely on. An entry with neither is skipped.
std::vector<uint32_t> idsOf(const WindowList& list) {
    std::vector<uint32_t> out;
    for (const WindowRecord& w : list) {
        if (w.number) out.push_back(*w.number);
        else if (w.client) out.push_back(w.client);
    }
    return out;
}

Env realEnv() {
    Env e;
    e.grab = [](const CaptureTarget& t, const WindowList& excluding, CancelFlag cancel) {
        // The grabs' pool, which nothing else holds (work_threads.h).
        return runOn(work::pool(work::Pool::grabs), [t, excluding, cancel]() -> PictureResult {
            // The flag is looked at once, when the job reaches a pool thread: a grab still queued
            // ends without reading the screen, and one already under way runs to its end.
            if (cancel && cancel->load())
                return tl::unexpected(CaptureError::sckFailed(QStringLiteral("The grab was cancelled.")));
            return capturePicture(t, excluding);
        });
    };
    e.activeDisplayCount = [] {
        int n = 0;
        for (const screens::PixelArea& a : screens::pixelMap())
            if (a.displayID != 0) ++n;
        return n;
    };
    e.cardWindowNumbers = [] { return std::vector<int64_t>{}; };
    // An unreadable list gives nothing instead of an empty list, so `ownWindows` can tell the two
    // apart. Windows without a process id are not taken as ours.
    e.processWindows = []() -> std::optional<WindowList> {
        WindowListOptions opts;
        opts.excludeDesktopElements = false;
        auto list = windows::read(opts);
        if (!list) return std::nullopt;
        WindowList mine;
        const int32_t pid = windows::ownPid();
        for (const WindowRecord& w : *list)
            if (w.pid && *w.pid == pid) mine.push_back(w);
        return mine;
    };
    return e;
}

Env& envStorage() {
    static Env e = realEnv();
    return e;
}

DisplayContentCache& cache() {
    return envStorage().cache ? *envStorage().cache : DisplayContentCache::shared();
}

// The listed windows that the ids name, in the listing's order.
WindowList named(const WindowList& list, const std::set<uint32_t>& ids) {
    WindowList out;
    for (const WindowRecord& w : list)
        for (uint32_t id : ids)
            if (w.is(id)) {
                // One entry per window, even when it answers to two of the ids: `ownWindows`
                // compares counts, and a double would hide a missing window.
                out.push_back(w);
                break;
            }
    return out;
}

bool hidingDesktopIcons() {
    return Defaults::standard().boolValue(QStringLiteral("hideDesktopIcons")).value_or(false);
}

} // namespace

Env& env() { return envStorage(); }
// Assigns over the same object, so references handed out by `env` stay valid.
void resetEnv() { envStorage() = realEnv(); }

// Checked before the cast to 32 bits in `cardWindows`, where 4294967303 would wrap to 7 and name
// another window.
bool usableWindowNumber(int64_t n) { return n >= 1 && n <= int64_t(4294967295LL); }

// With three frames and the pointer in the third the order is 2, 0, 1; with the pointer in none it
// is 0, 1, 2. Where frames overlap, the lowest index wins.
std::vector<int> freezeOrder(const std::vector<Rect>& frames, Point pointer) {
    std::vector<int> order;
    std::optional<int> first;
    for (int i = 0; i < int(frames.size()) && !first; ++i)
        if (frames[i].contains(pointer)) first = i;
    if (first) order.push_back(*first);
    for (int i = 0; i < int(frames.size()); ++i)
        if (!first || i != *first) order.push_back(i);
    return order;
}

std::optional<PictureMap> preparedPicture(const PictureMap& pictures, const CaptureTarget& target) {
    const auto it = pictures.find(target.displayID);
    if (it == pictures.end()) return std::nullopt;
    // A picture from before a resolution change no longer fits: 1920x1080 against a target of
    // 2560x1440 gives nothing.
    if (it->second.image.size() != QSize(target.pixelWidth, target.pixelHeight)) return std::nullopt;
    return PictureMap{{it->first, it->second}};
}

std::vector<CaptureTarget> wholeDisplayTargets(const std::vector<ScreenGeometry::ScreenInfo>& screens) {
    std::vector<CaptureTarget> out;
    // A screen that yields no target is skipped, so indexes in the result need not match those of
    // the screens.
    for (const ScreenGeometry::ScreenInfo& s : screens)
        if (auto t = ScreenGeometry::target(s.frame, screens)) out.push_back(*t);
    return out;
}

std::vector<CaptureTarget> wholeDisplayTargets(const DisplayIDSet& taken) {
    return wholeDisplayTargets(ScreenGeometry::currentScreens(taken));
}

// Returns the first picture that fits: the shared segment read in place, then a plain copy in the
// same pixel formats, then a second grab, converted and scaled to the target's size. A first grab
// that fails outright ends the call without trying the second.
PictureResult capturePicture(const CaptureTarget& target, const WindowList& excluding) {
    const std::vector<uint32_t> ids = idsOf(excluding);
    // X11 draws no top strip of its own, so there is never a strip to grab
    // beside the display and copy back in.
    (void)DesktopClutter::menuBarPatch(excluding, target, std::nullopt, false);
    auto buffer = CaptureEngine::shared().captureBuffer(target, ids);
    if (!buffer) return tl::unexpected(buffer.error());
    const QSize want(target.pixelWidth, target.pixelHeight);
    if (auto picture = FrozenPicture::make(*buffer); picture && picture->image.size() == want) return *picture;
    // A picture composed without windows in the way is a copy, not shared
    // memory: used as it is, without a segment.
    const QImage& img = buffer->image;
    if (!img.isNull() && img.size() == want &&
        (img.format() == QImage::Format_RGB32 || img.format() == QImage::Format_ARGB32_Premultiplied))
        return FrozenPicture{img, nullptr};
    twLog.error("frozen grab: display %u sample buffer is not an IOSurface in 32BGRA; grabbing a CGImage",
                target.displayID);
    auto plain = CaptureEngine::shared().captureSCK(target, ids);
    if (!plain) return tl::unexpected(plain.error());
    QImage out = plain->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (out.size() != want) out = out.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return FrozenPicture{out, nullptr};
}

QCoro::Task<MapResult> captureDisplays(std::vector<CaptureTarget> targets, DisplayContentCache::Displays displays,
                                       WindowList excluding, CancelFlag cancel) {
    // The first failure needs a flag to stop the grabs still queued, so a call without one gets
    // its own.
    if (!cancel) cancel = makeCancelFlag();
    // The listed displays that some target names, in the list's order, each
    // with the first target naming it.
    std::vector<const CaptureTarget*> wanted;
    for (const DisplayContentCache::Display& d : displays)
        for (const CaptureTarget& t : targets)
            if (t.displayID == d.displayID) {
                // Points into `targets`, which the coroutine frame owns, so the pointers hold
                // across the awaits as long as the vector is left unchanged.
                wanted.push_back(&t);
                break;
            }
    // Fails when a target's display is not listed, and also when two targets name one display:
    // targets 1, 1 over displays 1, 2 give one entry against two targets.
    if (wanted.size() != targets.size()) co_return tl::unexpected(CaptureError::noDisplay());

    std::vector<QFuture<PictureResult>> pending;
    std::vector<uint32_t> pendingIDs;
    for (const CaptureTarget* t : wanted) {
        pending.push_back(env().grab(*t, excluding, cancel));
        pendingIDs.push_back(t->displayID);
    }
    PictureMap map;
    while (!pending.empty()) {
        // Takes whichever grab ends first, so a failure is seen without waiting for slower
        // displays. The two vectors must lose the same entry to stay in step: with ids 1, 2, 3 and
        // `i` = 1, display 2 is done and 1, 3 remain.
        auto anyDone = QtFuture::whenAny(pending.begin(), pending.end());
        auto any = co_await anyDone;
        const auto i = size_t(any.index);
        PictureResult r = any.future.result();
        pending.erase(pending.begin() + qsizetype(i));
        const uint32_t id = pendingIDs[i];
        pendingIDs.erase(pendingIDs.begin() + qsizetype(i));
        if (!r) {
            // The others are not wanted any more; the call ends only once
            // they have, and gives no partial map.
            cancel->store(true);
            for (QFuture<PictureResult>& f : pending) (void)co_await f;
            co_return tl::unexpected(r.error());
        }
        map.emplace(id, std::move(*r));
    }
    co_return map;
}

QCoro::Task<MapResult> captureDisplays(std::vector<CaptureTarget> targets, WindowList excluding, CancelFlag cancel) {
    if (targets.empty()) co_return tl::unexpected(CaptureError::noDisplay());
    DisplayIDSet ids;
    for (const CaptureTarget& t : targets) ids.insert(t.displayID);
    // A missing function or a negative count becomes 0, which matches no cached list that holds
    // displays, so a listing is read.
    const int count = env().activeDisplayCount ? std::max(0, env().activeDisplayCount()) : 0;
    auto listing = cache().displays(count, ids, false);
    auto displays = co_await listing;
    if (!displays) co_return tl::unexpected(displays.error());
    // Targets and exclusions are passed as copies because a second attempt needs them again.
    auto firstGrab = captureDisplays(targets, *displays, excluding, cancel);
    auto first = co_await firstGrab;
    if (first) co_return first;
    if (cancel && cancel->load()) co_return first;
    twLog.error("frozen grab with cached displays failed: %{public}s; reading them again", first.error().description());
    // The cached list may be older than the last screen change, so this reading goes past the
    // cache. It happens once; a second failure goes to the caller.
    auto relisting = cache().displays(count, ids, true);
    auto again = co_await relisting;
    if (!again) co_return tl::unexpected(again.error());
    auto secondGrab = captureDisplays(targets, *again, excluding, cancel);
    MapResult second = co_await secondGrab;
    co_return second;
}

QCoro::Task<std::optional<WindowList>> ownWindows(std::set<uint32_t> ids) {
    // Copied here so that the pool thread does not reach into the environment itself.
    auto list = env().processWindows;
    auto naming = runOn(work::pool(work::Pool::grabs), [ids, list]() -> std::optional<WindowList> {
        const auto mine = list();
        if (!mine) return std::nullopt;
        WindowList found = named(*mine, ids);
        // Every window must be found, or the grab cannot leave them all out.
        if (found.size() != ids.size()) return std::nullopt;
        return found;
    });
    std::optional<WindowList> r = co_await naming;
    co_return r;
}

QCoro::Task<WindowList> cardWindows() {
    // A window is named to an X11 grab by its id alone: the grab finds it in
    // the window list it reads for itself and passes over ids not on screen.
    // Reading a list here too would hold every grab with a card up for a
    // round of X requests before it could start.
    WindowList out;
    std::set<uint32_t> seen;
    if (env().cardWindowNumbers)
        for (int64_t n : env().cardWindowNumbers())
            if (usableWindowNumber(n) && seen.insert(uint32_t(n)).second) {
                WindowRecord w;
                w.client = uint32_t(n);
                out.push_back(w);
            }
    co_return out;
}

QCoro::Task<WindowList> frozenExclusions(WindowList own) {
    auto naming = cardWindows();
    WindowList cards = co_await naming;
    WindowList out = std::move(own);
    out.insert(out.end(), cards.begin(), cards.end());
    // Answered from the cache when it holds the icons. If they cannot be read the list is empty,
    // and the grab goes ahead with the icons left in the picture.
    if (hidingDesktopIcons()) {
        auto listing = cache().desktopIcons();
        WindowList icons = co_await listing;
        out.insert(out.end(), icons.begin(), icons.end());
    }
    co_return out;
}

// No access, no display to grab and a failed grab all end in the same empty map, so the caller has
// one case to test and no error to handle.
QCoro::Task<PictureMap> pictureBeforeActivation() {
    if (!access::screenCaptureGrantedOnce()) co_return PictureMap{};
    const auto targets = wholeDisplayTargets(TakenOverCache::shared().current());
    if (targets.empty()) co_return PictureMap{};
    auto excluding = frozenExclusions(WindowList());
    WindowList exclusions = co_await excluding;
    auto grabbing = captureDisplays(targets, exclusions);
    auto r = co_await grabbing;
    if (!r) {
        twLog.error("picture before activation failed: %{public}s; the overlay grabs after it", r.error().description());
        co_return PictureMap{};
    }
    co_return std::move(*r);
}

} // namespace tw::FrozenGrab
