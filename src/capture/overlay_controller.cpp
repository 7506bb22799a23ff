#include "capture/overlay_controller.h"

#include "capture/frozen_grab.h"
#include "capture/overlay_view.h"
#include "capture/taken_over_cache.h"
#include "capture/window_candidates.h"
#include "capture/window_list_snapshot.h"
#include "core/screen_geometry.h"
#include "diagnostics/journey_receipt.h"
#include "platform/access.h"
#include "platform/async.h"
#include "platform/capture.h"
#include "platform/defaults.h"
#include "platform/keys.h"
#include "platform/log.h"
#include "platform/screens.h"
#include "platform/x11.h"

#include <QCursor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <qguiapplication_platform.h>
#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <xcb/xcb.h>

namespace tw {

using namespace OverlayGeometry;

std::optional<int32_t> OverlayController::lastGrabbedOverPID;

namespace {

QString rectText(const Rect& r) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(r.minX()).arg(r.minY()).arg(r.width()).arg(r.height());
}

// Waits until the X server has handled every request sent so far (the maps
// of the overlay windows), so the present time means "on screen".
void syncWithServer() {
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

OverlayKey OverlayKey::of(const QKeyEvent& e) {
    OverlayKey k;
    if (e.nativeScanCode() != 0)
        if (auto code = keys::carbonForXKeycode(e.nativeScanCode())) k.code = *code;
    if (k.code == 0) {
        switch (e.key()) {
        case Qt::Key_Escape: k.code = OverlayKeyCode::escape; break;
        case Qt::Key_Space: k.code = OverlayKeyCode::space; break;
        case Qt::Key_Left: k.code = OverlayKeyCode::left; break;
        case Qt::Key_Right: k.code = OverlayKeyCode::right; break;
        case Qt::Key_Down: k.code = OverlayKeyCode::down; break;
        case Qt::Key_Up: k.code = OverlayKeyCode::up; break;
        default: break;
        }
    }
    if (e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z) k.chars = QChar(u'a' + (e.key() - Qt::Key_A));
    else k.chars = e.text().toLower();
    k.shift = e.modifiers().testFlag(Qt::ShiftModifier);
    return k;
}

std::vector<OverlayScreen> OverlayController::systemUsableScreens() {
    std::vector<OverlayScreen> out;
    for (QScreen* s : ScreenGeometry::usableScreens()) {
        const auto info = screens::info(s);
        if (!info) continue;
        out.push_back({s, info->displayID.value_or(0), info->frame, s->geometry(), info->scale});
    }
    return out;
}

OverlayController::OverlayController(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
    loadCandidates = [](double primaryHeight) { return WindowCandidates::load(primaryHeight); };
    if (!hooks_.usableScreens) hooks_.usableScreens = &OverlayController::systemUsableScreens;
    if (!hooks_.mainHeight) hooks_.mainHeight = [] { return screens::mainHeight(); };
    if (!hooks_.pointer)
        hooks_.pointer = [this] {
            const QPoint p = QCursor::pos();
            return Point(p.x(), mainHeight() - p.y());
        };
    if (!hooks_.warp)
        hooks_.warp = [this](const Point& g) { return OverlayX::warpPointer(screens::globalToList(g, mainHeight())); };
    if (!hooks_.frontmost) hooks_.frontmost = &OverlayX::activeWindow;
    if (!hooks_.windowAlive) hooks_.windowAlive = &OverlayX::windowExists;
    if (!hooks_.reactivate) hooks_.reactivate = &OverlayX::requestActivation;
    if (!hooks_.takeInput) hooks_.takeInput = &OverlayX::grabInput;
    if (!hooks_.releaseInput) hooks_.releaseInput = &OverlayX::releaseInput;
    if (!hooks_.compositing) hooks_.compositing = [] {
        auto* x = x11::Connection::shared();
        return x && x->compositingManagerRunning();
    };
    if (!hooks_.captureAccess) hooks_.captureAccess = &access::screenCaptureGranted;
    if (!hooks_.takenOver) hooks_.takenOver = [] { return TakenOverCache::shared().current(); };
    if (!hooks_.refreshTakenOver)
        hooks_.refreshTakenOver = [](std::function<void(DisplayIDSet)> done) {
            TakenOverCache::shared().refresh(std::move(done));
        };
    if (!hooks_.frozenTargets)
        hooks_.frozenTargets = [](const DisplayIDSet& taken) { return FrozenGrab::wholeDisplayTargets(taken); };
    if (!hooks_.beginWindowList) hooks_.beginWindowList = [] { WindowListSnapshot::shared().begin(); };
    if (!hooks_.backdrop)
        hooks_.backdrop = [](const OverlayScreen& s) -> std::optional<QImage> {
            const auto area = s.displayID ? screens::area(s.displayID) : std::nullopt;
            const QRect native = area ? area->native
                                      : QRect(s.listFrame.topLeft() * s.scale, s.listFrame.size() * s.scale);
            auto grabbed = xcapture::grabRootShm(native);
            if (!grabbed) return std::nullopt;
            return grabbed->image;
        };
}

OverlayController::~OverlayController() {
    for (OverlayWindow* w : windows) delete w;
    for (auto& [id, w] : kept) delete w;
}

OverlayController& OverlayController::shared() {
    static OverlayController* c = new OverlayController();
    return *c;
}

bool OverlayController::frozenAccess() { return access::screenCaptureGrantedOnce(hooks_.captureAccess); }

Point OverlayController::pointerLocation() const { return hooks_.pointer(); }
double OverlayController::mainHeight() const { return hooks_.mainHeight(); }

std::vector<OverlayView*> OverlayController::views() const {
    std::vector<OverlayView*> out;
    for (OverlayWindow* w : windows)
        if (auto* v = dynamic_cast<OverlayView*>(w->contentView())) out.push_back(v);
    return out;
}

bool OverlayController::start(Completion completion, Cancel onCancel) {
    if (isActive) return false;
    completion_ = std::move(completion);
    onCancel_ = std::move(onCancel);
    sessionID = QUuid::createUuid();
    candidates.clear();
    candidatesLoaded = false;
    windowPickingEnabled = false;
    droppedDisplays.clear();
    otherWindowsBuilt = false;
    isActive = true;
    startedAt = JourneyReceipt::absoluteNow();
    previousApp = hooks_.frontmost();
    if (previousApp && previousApp->pid && *previousApp->pid == int32_t(getpid())) previousApp.reset();
    lastGrabbedOverPID = previousApp ? previousApp->pid : std::nullopt;
    tookInput_ = false;
    pointerPressed = false;
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    return true;
}

void OverlayController::begin(Kind kind, std::function<void(const Rect&)> completion, Cancel onCancel) {
    auto done = [completion = std::move(completion)](const OverlaySelection& s) {
        if (completion) completion(s.rect);
    };
    beginSelection(kind, std::move(done), std::move(onCancel));
}

void OverlayController::beginSelection(Kind, Completion completion, Cancel onCancel) {
    if (!start(std::move(completion), std::move(onCancel))) return;
    prepareWindows(hooks_.usableScreens(), false);
    if (!windows.empty()) presentWindows(windows, nullptr);
    else finish(std::nullopt);
}

void OverlayController::startLive(const std::vector<OverlayScreen>& usable) {
    prepareWindows(usable, false);
    if (!windows.empty()) presentWindows(windows, nullptr);
    else finish(std::nullopt);
}

void OverlayController::beginFrozen(Kind, std::map<uint32_t, FrozenPicture> prepared, Completion completion,
                                    Cancel onCancel) {
    if (!start(std::move(completion), std::move(onCancel))) return;
    // Activation on X11 is taking the keyboard and the pointer, which the
    // presentation of the key window does.
    const DisplayIDSet taken = hooks_.takenOver();
    std::vector<OverlayScreen> usable;
    for (const OverlayScreen& s : hooks_.usableScreens())
        if (!taken.count(s.displayID)) usable.push_back(s);
    const std::vector<CaptureTarget> targets = hooks_.frozenTargets(taken);
    if (!frozenAccess() || targets.empty()) {
        twLog.error("Frozen overlay: Screen Recording access missing; using live selection");
        startLive(usable);
        return;
    }
    std::vector<Rect> frames;
    for (const CaptureTarget& t : targets) frames.push_back(t.screenFrame);
    const std::vector<int> order = FrozenGrab::freezeOrder(frames, pointerLocation());
    const CaptureTarget first = targets[size_t(order.front())];
    std::vector<CaptureTarget> rest;
    for (size_t i = 1; i < order.size(); ++i) rest.push_back(targets[size_t(order[i])]);
    std::optional<size_t> firstIndex;
    for (size_t i = 0; i < usable.size() && !firstIndex; ++i)
        if (usable[i].displayID != 0 && usable[i].displayID == first.displayID) firstIndex = i;
    if (!firstIndex) {
        startLive(usable);
        return;
    }
    std::vector<OverlayScreen> others;
    for (size_t i = 0; i < usable.size(); ++i)
        if (i != *firstIndex) others.push_back(usable[i]);
    prepareWindows(std::vector<OverlayScreen>(1, usable[*firstIndex]), true);
    if (windows.empty()) {
        finish(std::nullopt);
        return;
    }
    // Without a compositing manager the window cannot show the screen
    // through itself: it comes on screen with its picture, never black.
    if (windows.front()->isSeeThrough()) presentWindows(windows, nullptr);
    hooks_.beginWindowList();
    const QUuid id = *sessionID;
    QPointer<OverlayController> self(this);
    hooks_.refreshTakenOver([self, id, taken](DisplayIDSet fresh) {
        if (self && self->isActive && self->sessionID == id) self->reconcileTakenOver(taken, fresh);
    });
    captureTask = FrozenGrab::makeCancelFlag();
    frozenSession(id, captureTask, std::move(prepared), first, std::move(rest), std::move(others));
}

bool OverlayController::stillRunning(const QUuid& id, const CancelFlag& flag) const {
    return isActive && sessionID == id && !(flag && flag->load());
}

QCoro::Task<> OverlayController::frozenSession(QUuid id, CancelFlag flag, std::map<uint32_t, FrozenPicture> prepared,
                                               CaptureTarget first, std::vector<CaptureTarget> rest,
                                               std::vector<OverlayScreen> others) {
    QPointer<OverlayController> self(this);
    // Nothing of the overlay on screen yet (no compositing manager): there
    // is nothing of ours to leave out, and every display is grabbed at once.
    bool onScreen = false;
    std::set<uint32_t> ids;
    for (OverlayWindow* w : windows) {
        onScreen = onScreen || w->isVisible();
        const auto n = static_cast<int64_t>(w->winId());
        if (FrozenGrab::usableWindowNumber(n)) ids.insert(uint32_t(n));
    }
    std::optional<WindowList> own = WindowList();
    if (onScreen) {
        auto naming = FrozenGrab::ownWindows(ids);
        own = co_await naming;
        if (!self || !stillRunning(id, flag)) co_return;
    }
    JourneyReceipt::overlayExcluded(own.has_value());
    if (!own) {
        twLog.error("Frozen overlay: could not name the overlay windows to the grab; hiding them until the "
                    "picture is in");
        for (OverlayWindow* w : windows) w->orderOut();
        // An unmapped window loses its keyboard grab; the picture's
        // presentation takes it again.
        tookInput_ = false;
        own = WindowList();
    }
    auto excluding = FrozenGrab::frozenExclusions(*own);
    WindowList exclusions = co_await excluding;
    if (!self || !stillRunning(id, flag)) co_return;

    std::optional<PictureMap> firstPictures = FrozenGrab::preparedPicture(prepared, first);
    std::optional<QCoro::Task<FrozenGrab::MapResult>> firstGrab;
    // Its own flag: a failed first grab must not read as an ended session.
    if (!firstPictures) {
        std::vector<CaptureTarget> one(1, first);
        firstGrab.emplace(FrozenGrab::captureDisplays(std::move(one), exclusions, FrozenGrab::makeCancelFlag()));
    }
    // With nothing of ours on screen the other displays are grabbed now too,
    // while their windows are built.
    std::map<uint32_t, QCoro::Task<FrozenGrab::MapResult>> early;
    if (!onScreen)
        for (const CaptureTarget& t : rest)
            if (!FrozenGrab::preparedPicture(prepared, t)) {
                std::vector<CaptureTarget> one(1, t);
                early.emplace(t.displayID,
                              FrozenGrab::captureDisplays(std::move(one), exclusions, FrozenGrab::makeCancelFlag()));
            }

    QElapsedTimer building;
    building.start();
    const int made = prepareWindows(others, true);
    JourneyReceipt::otherWindowsPrepared(building.elapsed(), made);
    otherWindowsBuilt = true;
    if (windows.empty()) {
        finish(std::nullopt);
        co_return;
    }

    if (!firstPictures) {
        FrozenGrab::MapResult grabbed = co_await *firstGrab;
        if (!self || !stillRunning(id, flag)) co_return;
        if (!grabbed) {
            liveFallback(grabbed.error().description());
            co_return;
        }
        firstPictures = std::move(*grabbed);
    }
    if (!stillRunning(id, flag)) co_return;
    JourneyReceipt::frozen();
    JourneyReceipt::frozenDisplay();
    windowPickingEnabled = false;
    showFrozen(*firstPictures);
    if (!stillRunning(id, flag)) co_return;

    std::vector<CaptureTarget> missing;
    for (const CaptureTarget& t : rest) {
        if (auto picture = FrozenGrab::preparedPicture(prepared, t)) {
            JourneyReceipt::frozenDisplay();
            showFrozen(*picture);
            if (!stillRunning(id, flag)) co_return;
        } else {
            missing.push_back(t);
        }
    }
    if (missing.empty()) {
        captureTask.reset();
        co_return;
    }
    auto remaining = std::make_shared<int>(int(missing.size()));
    for (const CaptureTarget& t : missing) {
        auto it = early.find(t.displayID);
        if (it != early.end()) {
            frozenOther(id, flag, t, std::move(it->second), remaining);
        } else {
            // Its own flag: one display's failure leaves the others' grabs running.
            std::vector<CaptureTarget> one(1, t);
            frozenOther(id, flag, t,
                        FrozenGrab::captureDisplays(std::move(one), exclusions, FrozenGrab::makeCancelFlag()),
                        remaining);
        }
    }
}

QCoro::Task<> OverlayController::frozenOther(QUuid id, CancelFlag flag, CaptureTarget target,
                                             QCoro::Task<FrozenGrab::MapResult> grabbing,
                                             std::shared_ptr<int> remaining) {
    QPointer<OverlayController> self(this);
    FrozenGrab::MapResult grabbed = co_await grabbing;
    --*remaining;
    if (!self || !stillRunning(id, flag)) co_return;
    if (grabbed) {
        JourneyReceipt::frozenDisplay();
        showFrozen(*grabbed);
    } else {
        twLog.error("Frozen overlay: display %u grab failed; that display is live", target.displayID);
        showLive(target.displayID);
    }
    if (*remaining == 0 && sessionID == id) captureTask.reset();
}

void OverlayController::liveFallback(const QString& why) {
    twLog.error("Frozen overlay capture failed: %{public}s; using live selection", why);
    const QUuid id = sessionID.value_or(QUuid());
    // A selection finished while the picture was awaited completes here,
    // live, and ends the session.
    for (OverlayWindow* w : std::vector<OverlayWindow*>(windows)) {
        if (!isActive || sessionID != id) return;
        if (auto* v = dynamic_cast<OverlayView*>(w->contentView())) v->setFrozen(std::nullopt);
    }
    if (!isActive || sessionID != id) return;
    candidates.clear();
    windowPickingEnabled = false;
    captureTask.reset();
    fillBackdrops(windows);
    if (!windows.empty()) presentWindows(windows, nullptr);
    else finish(std::nullopt);
}

void OverlayController::fillBackdrops(const std::vector<OverlayWindow*>& list) {
    // Only opaque windows that are not on screen yet: a grab of a display
    // under our own window would show the overlay itself.
    std::vector<std::pair<OverlayView*, OverlayScreen>> wanted;
    std::vector<OverlayScreen> screenList;
    for (OverlayWindow* w : list) {
        auto* v = dynamic_cast<OverlayView*>(w->contentView());
        if (!v || w->isSeeThrough() || w->isVisible() || v->frozenImage) continue;
        if (screenList.empty()) screenList = hooks_.usableScreens();
        for (const OverlayScreen& s : screenList)
            if (s.displayID == v->displayID) wanted.emplace_back(v, s);
    }
    // The displays are grabbed at once, each on its own pool thread.
    std::vector<QFuture<std::optional<QImage>>> grabs;
    for (const auto& [v, s] : wanted) grabs.push_back(runOn(Priority::UserInitiated, [grab = hooks_.backdrop, s] { return grab(s); }));
    for (size_t i = 0; i < wanted.size(); ++i)
        if (std::optional<QImage> picture = grabs[i].result()) wanted[i].first->setBackdrop(*picture);
}

void OverlayController::reconcileTakenOver(const DisplayIDSet& used, const DisplayIDSet& fresh) {
    DisplayIDSet newly;
    for (uint32_t id : fresh)
        if (!used.count(id)) newly.insert(id);
    if (newly.empty()) {
        if (fresh != used)
            twLog.info("overlay: a taken-over display was freed during the grab; its overlay starts with the next "
                       "grab");
        return;
    }
    droppedDisplays.insert(newly.begin(), newly.end());
    std::vector<OverlayWindow*> keep;
    for (OverlayWindow* w : windows) {
        auto* v = dynamic_cast<OverlayView*>(w->contentView());
        if (v && newly.count(v->displayID)) {
            w->orderOut();
            w->setContentView(nullptr);
            w->controller = nullptr;
            w->deleteLater();
        } else {
            keep.push_back(w);
        }
    }
    windows = keep;
    twLog.info("overlay: %ld display(s) taken over since the last reading; their overlay was dropped",
               long(newly.size()));
    if (windows.empty() && otherWindowsBuilt) {
        finish(std::nullopt);
        return;
    }
    // The server let the grab go with its unmapped window.
    if (tookInput_ && (!inputWindow_ || !inputWindow_->isVisible())) moveInput();
}

void OverlayController::moveInput() {
    tookInput_ = false;
    inputWindow_.clear();
    hooks_.releaseInput();
    const Point ptr = pointerLocation();
    const double H = mainHeight();
    OverlayWindow* next = nullptr;
    for (OverlayWindow* w : windows) {
        if (!w->isVisible()) continue;
        if (!next) next = w;
        if (screens::listToGlobal(Rect::fromQt(QRectF(w->geometry())), H).contains(ptr)) {
            next = w;
            break;
        }
    }
    // None on screen yet: the next presentation picks the key window and takes it.
    if (!next) return;
    if (auto* v = dynamic_cast<OverlayView*>(next->contentView())) v->setFocus(Qt::OtherFocusReason);
    takeInputSoon(next, 50);
}

bool OverlayController::fits(const OverlayWindow* w, const OverlayScreen& s, bool seeThrough) {
    return w && w->geometry() == s.listFrame && w->backingScale() == s.scale && w->isSeeThrough() == seeThrough;
}

OverlayWindow* OverlayController::buildWindow(const OverlayScreen& s, bool seeThrough) {
    return new OverlayWindow(s.screen, s.listFrame, seeThrough);
}

int OverlayController::prepareWindows(const std::vector<OverlayScreen>& screenList, bool awaitingPicture) {
    int built = 0;
    std::vector<OverlayWindow*> made;
    const bool seeThrough = hooks_.compositing();
    for (const OverlayScreen& s : screenList) {
        const uint32_t id = s.displayID;
        if (droppedDisplays.count(id)) continue;
        OverlayWindow* w = nullptr;
        if (auto it = kept.find(id); it != kept.end()) {
            w = it->second;
            kept.erase(it);
            if (!fits(w, s, seeThrough)) {
                delete w;
                w = nullptr;
            }
        }
        if (!w) {
            w = buildWindow(s, seeThrough);
            ++built;
        }
        w->controller = this;
        auto* view = new OverlayView(Rect(0, 0, s.listFrame.width(), s.listFrame.height()), this, id, s.scale);
        w->setContentView(view);
        view->base()->setSeeThrough(w->isSeeThrough());
        view->awaitingPicture = awaitingPicture;
        windows.push_back(w);
        made.push_back(w);
    }
    // Without a compositing manager the window cannot show the screen
    // through; a live one shows a picture of it taken before any overlay maps.
    if (!awaitingPicture) fillBackdrops(made);
    return built;
}

void OverlayController::presentWindows(const std::vector<OverlayWindow*>& list, PresentTurnTimer* timer) {
    if (list.empty()) return;
    bool first = true;
    for (OverlayWindow* w : windows)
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
    auto viewOf = [](OverlayWindow* w) { return dynamic_cast<OverlayView*>(w->contentView()); };
    for (OverlayWindow* w : list) {
        if (w == key) continue;
        if (auto* v = viewOf(w)) v->movePointer(ptr);
        if (timer) timer->lap(&PresentTurnParts::pointer);
        w->orderFront();
        w->repaint();
        if (timer) timer->lap(&PresentTurnParts::order);
    }
    if (key) {
        OverlayView* v = viewOf(key);
        if (v) v->movePointer(ptr);
        if (timer) timer->lap(&PresentTurnParts::pointer);
        key->orderFront();
        if (v) v->setFocus(Qt::OtherFocusReason);
        key->repaint();
        syncWithServer();
        if (timer) timer->lap(&PresentTurnParts::order);
        takeInputSoon(key, 50);
        const auto ms = static_cast<int64_t>(std::floor((JourneyReceipt::absoluteNow() - startedAt) * 1000.0));
        Defaults::standard().set(QStringLiteral("overlay.lastPresentMs"), PlistValue(ms));
        JourneyReceipt::presented(ms);
        twLog.info("overlay presented in %{public}ld ms, app active %{bool,public}d", static_cast<long>(ms),
                   tookInput_);
    }
    if (timer) timer->lap(&PresentTurnParts::key);
}

void OverlayController::takeInputSoon(QPointer<OverlayWindow> w, int triesLeft) {
    if (!isActive || !w || tookInput_) return;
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
    const QUuid id = sessionID.value_or(QUuid());
    QTimer::singleShot(20, this, [this, w, triesLeft, id] {
        if (sessionID == id) takeInputSoon(w, triesLeft - 1);
    });
}

void OverlayController::showFrozen(const std::map<uint32_t, FrozenPicture>& pictures) {
    PresentTurnTimer timer;
    std::vector<OverlayWindow*> collected;
    const std::vector<OverlayWindow*> list = windows;
    for (OverlayWindow* w : list) {
        auto* v = dynamic_cast<OverlayView*>(w->contentView());
        if (!v) continue;
        auto it = pictures.find(v->displayID);
        if (it == pictures.end()) continue;
        v->setFrozen(it->second);
        collected.push_back(w);
    }
    timer.lap(&PresentTurnParts::picture);
    if (isActive) presentWindows(collected, &timer);
    timer.lap(&PresentTurnParts::commit);
    JourneyReceipt::presentTurn(timer.parts);
}

void OverlayController::showLive(uint32_t displayID) {
    std::vector<OverlayWindow*> collected;
    const std::vector<OverlayWindow*> list = windows;
    for (OverlayWindow* w : list) {
        auto* v = dynamic_cast<OverlayView*>(w->contentView());
        if (!v || v->displayID != displayID) continue;
        v->setFrozen(std::nullopt);
        collected.push_back(w);
    }
    fillBackdrops(collected);
    if (isActive) presentWindows(collected, nullptr);
}

void OverlayController::finish(std::optional<OverlaySelection> selection) {
    if (!isActive) return;
    isActive = false;
    sessionID.reset();
    Completion completion = std::move(completion_);
    Cancel onCancel = std::move(onCancel_);
    completion_ = {};
    onCancel_ = {};
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    const bool tookInput = tookInput_;
    tookInput_ = false;
    inputWindow_.clear();
    pointerPressed = false;
    hooks_.releaseInput();
    keepWindows();
    candidates.clear();
    windowPickingEnabled = false;
    if (previousApp && tookInput && hooks_.windowAlive(previousApp->window)) {
        // The window manager reacts to the ungrab and the unmaps by itself;
        // ask for the activation only after the server has seen them, so
        // the request is the last word.
        syncWithServer();
        hooks_.reactivate(previousApp->window);
    }
    previousApp.reset();
    if (captureTask) captureTask->store(true);
    captureTask.reset();
    JourneyReceipt::overlayFinished(!selection);
    if (!selection) {
        WindowListSnapshot::shared().drop();
        if (onCancel) onCancel();
    } else if (completion) {
        completion(*selection);
    }
}

bool OverlayController::handleKey(const OverlayKey& key) {
    if (key.code == OverlayKeyCode::escape) {
        finish(std::nullopt);
        return true;
    }
    const std::vector<OverlayView*> vs = views();
    const Point ptr = pointerLocation();
    if (key.code == OverlayKeyCode::space) {
        bool anyFrozen = false;
        for (OverlayView* v : vs) anyFrozen = anyFrozen || v->frozenImage.has_value();
        if (anyFrozen) {
            windowPickingEnabled = !windowPickingEnabled;
            for (OverlayView* v : vs) v->movePointer(ptr);
            return true;
        }
    }
    OverlayView* target = nullptr;
    for (OverlayView* v : vs)
        if (v->dragStart) {
            target = v;
            break;
        }
    if (!target)
        for (OverlayView* v : vs)
            if (v->windowFrame().contains(ptr)) {
                target = v;
                break;
            }
    if (!target) return false;
    if (key.chars == QLatin1String("c")) {
        if (key.shift) target->copyContrastLine();
        else target->copyPixelHex();
        return true;
    }
    if (key.chars == QLatin1String("f")) {
        const LoupeColorFormat f = LoupeColorFormats::next(LoupeColorFormats::current());
        LoupeColorFormats::setCurrent(f);
        target->showColorFormat(f);
        for (OverlayView* v : vs)
            if (v != target) v->movePointer(ptr);
        return true;
    }
    if (key.chars == QLatin1String("r")) {
        rulerEnabled = !rulerEnabled;
        for (OverlayView* v : vs) v->refresh();
        return true;
    }
    const auto step = arrowStep(key.code, key.shift);
    if (!step) return false;
    Point p = ptr + *step;
    if (!target->dragStart) {
        const Rect F = target->windowFrame();
        p = clamp(p, F);
    }
    if (hooks_.warp(p)) {
        if (target->dragStart) {
            for (OverlayView* v : vs) v->movePointer(p);
        } else {
            target->movePointer(p);
        }
    }
    return true;
}

std::optional<OverlayWindowCandidate> OverlayController::candidate(const Point& p) {
    if (!windowPickingEnabled) return std::nullopt;
    if (!candidatesLoaded) {
        candidatesLoaded = true;
        const auto all = screens::list();
        candidates = loadCandidates ? loadCandidates(all.empty() ? 0 : all.front().frame.height())
                                    : std::vector<OverlayWindowCandidate>{};
    }
    for (const OverlayWindowCandidate& c : candidates)
        if (c.rect.contains(p)) return c;
    return std::nullopt;
}

bool OverlayController::eventFilter(QObject* watched, QEvent* event) {
    if (isActive && event->type() == QEvent::KeyPress && watched->isWindowType()) {
        // Each key press reaches the filter once per receiver; take it at
        // the window that the X event came to.
        return handleKey(OverlayKey::of(*static_cast<QKeyEvent*>(event)));
    }
    return QObject::eventFilter(watched, event);
}

void OverlayController::prewarmWindows() {
    if (!screenObserved_) {
        screenObserved_ = true;
        QPointer<OverlayController> self(this);
        connect(screens::Watcher::instance(), &screens::Watcher::changed, this, [this] {
            for (auto& [id, w] : kept) delete w;
            kept.clear();
            prewarmTried.clear();
            prewarmWindows();
        });
    }
    if (prewarmQueued) return;
    prewarmQueued = true;
    QTimer::singleShot(600, this, [this] {
        prewarmQueued = false;
        prewarmNext();
    });
}

void OverlayController::prewarmNext() {
    if (isActive) return;
    const bool seeThrough = hooks_.compositing();
    const std::vector<OverlayScreen> list = hooks_.usableScreens();
    std::vector<ScreenDesc> descs;
    for (const OverlayScreen& s : list)
        if (s.displayID != 0) descs.push_back({s.displayID, s.frame, s.scale});
    std::map<uint32_t, KeptDesc> keptDescs;
    const double H = mainHeight();
    for (auto& [id, w] : kept)
        // A window made for the other compositing state does not fit either.
        if (w->isSeeThrough() == seeThrough)
            keptDescs[id] = {screens::listToGlobal(Rect::fromQt(QRectF(w->geometry())), H), w->backingScale()};
    const auto next = nextPrewarm(descs, keptDescs, prewarmTried);
    if (!next) return;
    prewarmTried.insert(*next);
    const OverlayScreen* s = nullptr;
    for (const OverlayScreen& e : list)
        if (e.displayID == *next) s = &e;
    if (!s) return;
    OverlayWindow* w = buildWindow(*s, seeThrough);
    if (auto it = kept.find(*next); it != kept.end()) delete it->second;
    kept[*next] = w;
    // Without a compositing manager every session starts with a grab of the
    // screen; the first grab of a size pays for mapping its memory, so pay now.
    if (!seeThrough) hooks_.backdrop(*s);
    const Rect wf = screens::listToGlobal(Rect::fromQt(QRectF(w->geometry())), H);
    if (!(wf == s->frame) || w->backingScale() != s->scale) {
        Defaults::standard().set(QStringLiteral("overlay.prewarmMisfit"),
                                 PlistValue(QStringLiteral("display %1 window %2 screen %3 at %4")
                                                .arg(*next)
                                                .arg(rectText(wf), rectText(s->frame),
                                                     QDateTime::currentDateTime().toString())));
    }
    QTimer::singleShot(0, this, [this] { prewarmNext(); });
}

void OverlayController::keepWindows() {
    for (OverlayWindow* w : windows) {
        w->orderOut();
        auto* v = dynamic_cast<OverlayView*>(w->contentView());
        if (v && v->displayID != 0) {
            const uint32_t id = v->displayID;
            w->setContentView(nullptr);
            w->controller = nullptr;
            if (auto it = kept.find(id); it != kept.end() && it->second != w) delete it->second;
            kept[id] = w;
        } else {
            w->deleteLater();
        }
    }
    windows.clear();
    if (screenObserved_) prewarmWindows();
}

} // namespace tw
