#include "capture/overlay_controller.h"

#include "capture/overlay_frozen_session.h"
#include "capture/overlay_view.h"
#include "capture/overlay_window_pool.h"
#include "capture/window_list_snapshot.h"
#include "diagnostics/journey_receipt.h"
#include "platform/access.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/screens.h"
#include "system/async.h"
#include "system/work_threads.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <qguiapplication_platform.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <xcb/xcb.h>

namespace tw {

namespace {

// Waits until the X server has handled every request sent so far (the maps
// of the overlay windows), so the present time means "on screen".
void syncWithServer() {
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Whether the key of this X key code is down now.
bool keyIsDown(uint32_t xKeycode) {
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || xKeycode > 255) return false;
    xcb_query_keymap_reply_t* keys = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    const bool down = keys && (keys->keys[xKeycode / 8] & (1u << (xKeycode % 8)));
    free(keys);
    return down;
}

bool escapeIsDown() {
    const auto evdev = keys::evdevForCarbon(OverlayKeyCode::escape);
    return evdev && keyIsDown(*evdev + 8);
}

// How often the button is looked at while a press lasts, and how many
// looks in a row must find it up before its release counts as lost.
constexpr int kReleaseLookMs = 50;
constexpr int kReleaseLooks = 4;

OverlayView* viewOf(const OverlayWindow* w) {
    return w ? qobject_cast<OverlayView*>(w->contentView()) : nullptr;
}

} // namespace

OverlayController::OverlayController(Hooks hooks, QObject* parent)
    : QObject(parent),
      hooks_(hooks.withSystemDefaults()),
      pool_(std::make_unique<OverlayWindowPool>(hooks_, [this] { return isActive_; })),
      frozen_(std::make_unique<OverlayFrozenSession>(*this, hooks_)) {}

OverlayController::~OverlayController() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

OverlayController& OverlayController::shared() {
    // Lives as long as the process: its windows must not outlive the
    // application object, which a static's destructor would make them do.
    static OverlayController* c = new OverlayController();
    return *c;
}

bool OverlayController::frozenAccess() {
    return access::screenCaptureGrantedOnce(hooks_.captureAccess);
}

Point OverlayController::pointerLocation() const {
    return hooks_.pointer();
}
double OverlayController::mainHeight() const {
    return hooks_.mainHeight();
}

std::vector<OverlayWindow*> OverlayController::windows() const {
    std::vector<OverlayWindow*> out;
    out.reserve(windows_.size());
    for (const auto& w : windows_) out.push_back(w.get());
    return out;
}

std::vector<OverlayView*> OverlayController::views() const {
    std::vector<OverlayView*> out;
    for (const auto& w : windows_)
        if (OverlayView* v = viewOf(w.get())) out.push_back(v);
    return out;
}

bool OverlayController::start(Completion completion, Cancel onCancel, Handover handover) {
    if (isActive_) return false;
    completion_ = std::move(completion);
    onCancel_ = std::move(onCancel);
    handover_ = std::move(handover);
    sessionID_ = QUuid::createUuid();
    candidates_.clear();
    candidatesLoaded_ = false;
    windowPickingEnabled_ = false;
    droppedDisplays_.clear();
    isActive_ = true;
    startedAt_ = JourneyReceipt::absoluteNow();
    opening_.emplace();
    previousApp_ = hooks_.frontmost();
    if (previousApp_ && previousApp_->pid && *previousApp_->pid == int32_t(getpid())) previousApp_.reset();
    lastGrabbedOverPID_ = previousApp_ ? previousApp_->pid : std::nullopt;
    tookInput_ = false;
    presented_ = false;
    setPointerPressed(false);
    keyRepeats_.clear();
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    // A hot key that opened this session took the keyboard as it went
    // down: what was typed since is this session's, told in order.
    hooks_.claimKeys(keySink());
    return true;
}

std::function<void(const TakenKey&)> OverlayController::keySink() {
    return [self = QPointer<OverlayController>(this), id = sessionID_.value_or(QUuid())](const TakenKey& k) {
        if (self) self->takenKey(k, id);
    };
}

void OverlayController::takenKey(const TakenKey& t, const QUuid& session) {
    if (!isActive_ || sessionID_ != session) return;
    if (!t.press) {
        keyRepeats_.release(t.xKeycode, t.time);
        return;
    }
    OverlayKey k = OverlayKey::of(t);
    k.repeat = !keyRepeats_.press(t.xKeycode, t.time);
    // Typed before the overlay was on screen (the program was busy): the
    // user saw nothing it would act on, and may have been typing into the
    // window in front. Only a key that ends or confirms counts.
    const bool endsOrConfirms = k.code == OverlayKeyCode::escape || k.code == OverlayKeyCode::returnKey ||
                                k.code == OverlayKeyCode::keypadEnter;
    if ((!presented_ || t.early) && !endsOrConfirms) {
        twLog.info("overlay: a key typed before the overlay showed is dropped");
        return;
    }
    handleKey(k);
}

void OverlayController::begin(Kind kind, std::function<void(const Rect&)> completion, Cancel onCancel,
                              Handover handover) {
    auto done = [completion = std::move(completion)](const OverlaySelection& s) {
        if (completion) completion(s.rect);
    };
    beginSelection(kind, std::move(done), std::move(onCancel), std::move(handover));
}

void OverlayController::beginSelection(Kind, Completion completion, Cancel onCancel, Handover handover) {
    if (!start(std::move(completion), std::move(onCancel), std::move(handover))) return;
    prepareWindows(hooks_.usableScreens(), false);
    if (!windows_.empty())
        presentWindows(windows(), nullptr);
    else
        finish(std::nullopt);
}

void OverlayController::beginFrozen(Kind, std::map<uint32_t, FrozenPicture> prepared, Completion completion,
                                    Cancel onCancel) {
    frozen_->begin(std::move(prepared), std::move(completion), std::move(onCancel));
}

int OverlayController::prepareWindows(const std::vector<OverlayScreen>& screenList, bool awaitingPicture) {
    int built = 0;
    std::vector<OverlayWindow*> made;
    const bool seeThrough = hooks_.compositing();
    for (const OverlayScreen& s : screenList) {
        const uint32_t id = s.displayID;
        if (droppedDisplays_.count(id)) continue;
        OverlayWindowPool::Taken taken = pool_->take(s, seeThrough);
        if (taken.built) ++built;
        OverlayWindow* w = taken.window.get();
        w->controller = this;
        // A reused window always gets a new view: nothing of the last
        // session's drag or picture carries over.
        auto* view = new OverlayView(Rect(0, 0, s.listFrame.width(), s.listFrame.height()), this, id, s.scale);
        w->setContentView(view);
        view->base()->setSeeThrough(w->isSeeThrough());
        view->awaitingPicture = awaitingPicture;
        windows_.push_back(std::move(taken.window));
        made.push_back(w);
    }
    // Without a compositing manager the window cannot show the screen
    // through; a live one shows a picture of it taken before any overlay maps.
    if (!awaitingPicture) fillBackdrops(made);
    return built;
}

void OverlayController::presentWindows(const std::vector<OverlayWindow*>& list, PresentTurnTimer* timer) {
    if (list.empty()) return;
    // Only the first presentation of a session picks a key window, takes
    // the input and records the present time.
    bool first = true;
    for (const auto& w : windows_)
        if (w->isVisible()) first = false;
    // Activation on X11 is taking the keyboard and the pointer, which needs
    // the key window mapped; it happens with the key window below.
    if (timer) timer->lap(&PresentTurnParts::activate);
    const Point ptr = pointerLocation();
    const double H = mainHeight();
    OverlayWindow* key = nullptr;
    if (first) {
        for (OverlayWindow* w : list)
            if (screens::listToGlobal(Rect::fromQt(QRectF(w->geometry())), H).contains(ptr)) {
                key = w;
                break;
            }
        if (!key) key = list.front();
    }
    // The pointer's display first: it is the one the user looks at.
    std::vector<OverlayWindow*> ordered;
    ordered.reserve(list.size());
    if (key) ordered.push_back(key);
    for (OverlayWindow* w : list)
        if (w != key) ordered.push_back(w);
    for (OverlayWindow* w : ordered)
        if (auto* v = viewOf(w)) v->movePointer(ptr);
    if (timer) timer->lap(&PresentTurnParts::pointer);
    // An opaque window mapped before it paints shows what the screen showed
    // there, which is its frozen picture: all of them map at once and then
    // paint, so no display waits for another's painting. A see-through
    // window has nothing to show until it paints, so each paints as it maps.
    if (key) {
        // Going on screen: the keys read before this were typed with nothing
        // of the overlay to see; those from here on answer it.
        presented_ = true;
        opening_.reset();
        hooks_.keysShown();
    }
    const bool opaque = std::none_of(ordered.begin(), ordered.end(), [](OverlayWindow* w) { return w->isSeeThrough(); });
    if (opaque)
        for (OverlayWindow* w : ordered) w->orderFront();
    for (OverlayWindow* w : ordered) {
        if (!opaque) w->orderFront();
        if (w == key)
            if (OverlayView* v = viewOf(w)) v->setFocus(Qt::OtherFocusReason);
        w->repaint();
    }
    syncWithServer();
    if (timer) timer->lap(&PresentTurnParts::order);
    if (key) {
        takeInputSoon(key, 50);
        const auto ms = static_cast<int64_t>(std::floor((JourneyReceipt::absoluteNow() - startedAt_) * 1000.0));
        Defaults::standard().set(QStringLiteral("overlay.lastPresentMs"), PlistValue(ms));
        JourneyReceipt::presented(ms);
        twLog.info("overlay presented in %{public}ld ms, app active %{bool,public}d", static_cast<long>(ms),
                   tookInput_);
    }
    if (timer) timer->lap(&PresentTurnParts::key);
}

void OverlayController::setPointerPressed(bool pressed) {
    pointerPressed_ = pressed;
    upLooks_ = 0;
    if (!pressed) {
        if (releaseWatch_) releaseWatch_->stop();
        return;
    }
    if (!releaseWatch_) {
        releaseWatch_ = new QTimer(this);
        releaseWatch_->setInterval(kReleaseLookMs);
        connect(releaseWatch_, &QTimer::timeout, this, &OverlayController::checkRelease);
    }
    releaseWatch_->start();
}

void OverlayController::checkRelease() {
    if (!isActive_ || !pointerPressed_) {
        releaseWatch_->stop();
        return;
    }
    const std::optional<bool> down = hooks_.buttonDown();
    if (!down || *down) {
        upLooks_ = 0;
        return;
    }
    // The button is up and no release came yet: it may still be on its
    // way. After a round trip everything the server sent before is in this
    // process's queue, and the event loop turns between two looks; a
    // release missing for several looks went elsewhere.
    if (++upLooks_ < kReleaseLooks) {
        syncWithServer();
        return;
    }
    releaseWatch_->stop();
    OverlayView* dragging = nullptr;
    for (OverlayView* v : views())
        if (v->dragStart) {
            dragging = v;
            break;
        }
    if (!dragging) {
        setPointerPressed(false);
        return;
    }
    twLog.error("overlay: the release of a drag never came; the drag ends where the pointer is");
    dragging->releaseAt(OverlayGeometry::globalToView(pointerLocation(), dragging->windowFrame()));
}

void OverlayController::takeInputSoon(QPointer<OverlayWindow> w, int triesLeft) {
    if (!isActive_ || !w || tookInput_) return;
    // The keyboard is held by the hot keys' thread, for a session opened
    // from the menu too: that thread gives it back while this one hangs.
    // The windows then take only the pointer.
    hooks_.holdKeys(keySink());
    if (hooks_.takeInput(w)) {
        tookInput_ = true;
        inputWindow_ = w;
        return;
    }
    // Another client (a menu closing, a key still held elsewhere) may hold
    // the keyboard for a moment; try again shortly.
    if (triesLeft <= 0) {
        twLog.error("overlay could not take the keyboard and the pointer");
        return;
    }
    const QUuid id = sessionID_.value_or(QUuid());
    QTimer::singleShot(20, this, [this, w, triesLeft, id] {
        if (sessionID_ == id) takeInputSoon(w, triesLeft - 1);
    });
}

void OverlayController::showFrozen(const std::map<uint32_t, FrozenPicture>& pictures) {
    PresentTurnTimer timer;
    std::vector<OverlayWindow*> collected;
    // A picture may complete a parked release and end the session midway:
    // the list is the one the call began with.
    for (OverlayWindow* w : windows()) {
        OverlayView* v = viewOf(w);
        if (!v) continue;
        auto it = pictures.find(v->displayID);
        if (it == pictures.end()) continue;
        v->setFrozen(it->second);
        collected.push_back(w);
    }
    timer.lap(&PresentTurnParts::picture);
    if (isActive_) presentWindows(collected, &timer);
    timer.lap(&PresentTurnParts::commit);
    JourneyReceipt::presentTurn(timer.parts);
}

void OverlayController::showLive(uint32_t displayID) {
    std::vector<OverlayWindow*> shown;
    for (OverlayWindow* w : windows())
        if (OverlayView* v = viewOf(w); v && v->displayID == displayID) shown.push_back(w);
    turnLive(shown);
}

void OverlayController::showAllLive() {
    turnLive(windows());
}

void OverlayController::turnLive(const std::vector<OverlayWindow*>& list) {
    const std::optional<QUuid> id = sessionID_;
    std::vector<OverlayWindow*> turned;
    for (OverlayWindow* w : list) {
        // A release parked for the picture completes live here and may end
        // the session.
        if (!isActive_ || sessionID_ != id) return;
        if (OverlayView* v = viewOf(w)) {
            v->setFrozen(std::nullopt);
            turned.push_back(w);
        }
    }
    if (!isActive_ || sessionID_ != id) return;
    fillBackdrops(turned);
    presentWindows(turned, nullptr);
}

void OverlayController::fillBackdrops(const std::vector<OverlayWindow*>& list) {
    // Only opaque windows that are not on screen yet: a grab of a display
    // under our own window would show the overlay itself.
    std::vector<std::pair<OverlayView*, OverlayScreen>> wanted;
    std::vector<OverlayScreen> screenList;
    for (OverlayWindow* w : list) {
        OverlayView* v = viewOf(w);
        if (!v || w->isSeeThrough() || w->isVisible() || v->frozenImage) continue;
        if (screenList.empty()) screenList = hooks_.usableScreens();
        for (const OverlayScreen& s : screenList)
            if (s.displayID == v->displayID) wanted.emplace_back(v, s);
    }
    // The displays are grabbed at once, each on a thread of the grabs' pool,
    // where nothing else runs: the wait here is the X server's alone.
    std::vector<QFuture<std::optional<QImage>>> grabs;
    for (const auto& [v, s] : wanted)
        grabs.push_back(runOn(work::pool(work::Pool::grabs), [grab = hooks_.backdrop, s = s] { return grab(s); }));
    for (size_t i = 0; i < wanted.size(); ++i)
        if (std::optional<QImage> picture = grabs[i].result()) wanted[i].first->setBackdrop(*picture);
}

void OverlayController::hideWindows() {
    for (const auto& w : windows_) w->orderOut();
    // An unmapped window loses its keyboard grab; the picture's
    // presentation takes it again. Until then the keys stay the session's,
    // taken on the root.
    tookInput_ = false;
    if (isActive_) hooks_.holdKeys(keySink());
}

void OverlayController::stopWindowPicking() {
    candidates_.clear();
    windowPickingEnabled_ = false;
}

void OverlayController::dropDisplays(const std::set<uint32_t>& displayIDs) {
    droppedDisplays_.insert(displayIDs.begin(), displayIDs.end());
    std::vector<std::unique_ptr<OverlayWindow>> keep;
    for (auto& w : windows_) {
        OverlayView* v = viewOf(w.get());
        if (v && displayIDs.count(v->displayID)) {
            w->orderOut();
            w->setContentView(nullptr);
            w->controller = nullptr;
            // Not now: the window may be in the middle of an event.
            w.release()->deleteLater();
        } else {
            keep.push_back(std::move(w));
        }
    }
    windows_ = std::move(keep);
}

void OverlayController::keepInputOnScreen() {
    if (tookInput_ && (!inputWindow_ || !inputWindow_->isVisible())) moveInput();
}

void OverlayController::moveInput() {
    tookInput_ = false;
    inputWindow_.clear();
    hooks_.releaseInput();
    const Point ptr = pointerLocation();
    const double H = mainHeight();
    OverlayWindow* next = nullptr;
    for (const auto& w : windows_) {
        if (!w->isVisible()) continue;
        if (!next) next = w.get();
        if (screens::listToGlobal(Rect::fromQt(QRectF(w->geometry())), H).contains(ptr)) {
            next = w.get();
            break;
        }
    }
    // None on screen yet: the next presentation picks the key window and takes it.
    if (!next) return;
    if (OverlayView* v = viewOf(next)) v->setFocus(Qt::OtherFocusReason);
    takeInputSoon(next, 50);
}

void OverlayController::finish(std::optional<OverlaySelection> selection) {
    if (!isActive_) return;
    isActive_ = false;
    sessionID_.reset();
    opening_.reset();
    // The callbacks run last, on an idle controller, so they may start the
    // next session.
    Completion completion = std::move(completion_);
    Cancel onCancel = std::move(onCancel_);
    Handover handover = std::move(handover_);
    completion_ = {};
    onCancel_ = {};
    handover_ = {};
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    const bool tookInput = tookInput_;
    tookInput_ = false;
    inputWindow_.clear();
    setPointerPressed(false);
    if (selection && handover) handover();
    hooks_.releaseInput();
    hooks_.releaseKeys();
    keepWindows();
    stopWindowPicking();
    if (previousApp_ && tookInput && hooks_.windowAlive(previousApp_->window)) {
        // The window manager reacts to the ungrab and the unmaps by itself;
        // ask for the activation only after the server has seen them, so
        // the request is the last word.
        syncWithServer();
        hooks_.reactivate(previousApp_->window);
    }
    previousApp_.reset();
    frozen_->cancel();
    JourneyReceipt::overlayFinished(!selection);
    if (!selection) {
        WindowListSnapshot::shared().drop();
        if (onCancel) onCancel();
    } else if (completion) {
        completion(*selection);
    }
}

void OverlayController::keepWindows() {
    for (auto& w : windows_) {
        w->orderOut();
        OverlayView* v = viewOf(w.get());
        if (v && v->displayID != 0) {
            const uint32_t id = v->displayID;
            w->setContentView(nullptr);
            w->controller = nullptr;
            pool_->keep(id, std::move(w));
        } else {
            // Not now: the session may end inside this window's own event.
            w.release()->deleteLater();
        }
    }
    windows_.clear();
    pool_->sessionEnded();
}

void OverlayController::prewarmWindows() {
    pool_->prewarmWindows();
}

bool OverlayController::handleKey(const OverlayKey& key) {
    return OverlayKeyTable::handle(key, *this);
}

bool OverlayController::warpPointer(const Point& global) {
    return hooks_.warp(global);
}
void OverlayController::cancelSession() {
    keepHeldEscape();
    finish(std::nullopt);
}

void OverlayController::keepHeldEscape() {
    if (!escapeIsDown()) return;
    heldEscape_ = GlobalInput::shared().holdKeys({{OverlayKeyCode::escape, [] {}}});
    if (!heldEscapeCheck_) {
        heldEscapeCheck_ = new QTimer(this);
        heldEscapeCheck_->setInterval(30);
        connect(heldEscapeCheck_, &QTimer::timeout, this, [this] {
            // A key stuck down (a lost release) is given back all the same.
            if (escapeIsDown() && heldEscapeSince_.elapsed() < 10000) return;
            heldEscapeCheck_->stop();
            heldEscape_.reset();
        });
    }
    heldEscapeSince_.start();
    heldEscapeCheck_->start();
}
void OverlayController::toggleWindowPicking() {
    windowPickingEnabled_ = !windowPickingEnabled_;
}
void OverlayController::toggleRuler() {
    rulerEnabled_ = !rulerEnabled_;
}

std::optional<OverlayWindowCandidate> OverlayController::candidate(const Point& p) {
    if (!windowPickingEnabled_) return std::nullopt;
    // Read once per session, on first use.
    if (!candidatesLoaded_) {
        candidatesLoaded_ = true;
        const auto all = screens::list();
        candidates_ = hooks_.loadCandidates(all.empty() ? 0 : all.front().frame.height());
    }
    for (const OverlayWindowCandidate& c : candidates_)
        if (c.rect.contains(p)) return c;
    return std::nullopt;
}

bool OverlayController::eventFilter(QObject* watched, QEvent* event) {
    const bool press = event->type() == QEvent::KeyPress, release = event->type() == QEvent::KeyRelease;
    if (isActive_ && (press || release) && watched->isWindowType()) {
        // Keys typed before the overlay held the keyboard come first.
        hooks_.drainKeys();
        if (!isActive_) return true;
        // Each key event reaches the filter once per receiver; take it at
        // the window that the X event came to.
        const auto* e = static_cast<QKeyEvent*>(event);
        const uint32_t key = e->nativeScanCode() != 0 ? e->nativeScanCode() : uint32_t(e->key());
        const auto time = uint32_t(e->timestamp());
        if (release) {
            keyRepeats_.release(key, time);
            return false;
        }
        OverlayKey k = OverlayKey::of(*e);
        k.repeat = !keyRepeats_.press(key, time) || e->isAutoRepeat();
        // The overlay's own grab hides the hot keys' grabs: a hot key comes
        // here as a plain key, and does nothing over a session.
        if (e->nativeScanCode() != 0 && hooks_.inertKey(e->nativeScanCode(), e->nativeModifiers())) return true;
        return handleKey(k);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tw
