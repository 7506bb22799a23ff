/*
 * Keeps one open journey in static state and gathers its timings until it is closed and stored.
 * begin() resets the marks and tallies, then starts the main-loop meter and the input watch, whose
 * hooks fill the record or the tallies. overlayFinished() stops both, which copies the tallies
 * into the record; a cancel closes the journey there, while a copy is closed later by copied().
 * close() takes the record out, completes it and adds it to the stored list. Hooks that write to
 * the record first test that one is open, so a call after closing changes no record.
 */
#include "diagnostics/journey_receipt.h"

#include "core/screen_geometry.h"
#include "diagnostics/use_receipts.h"
#include "platform/screens.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QAbstractEventDispatcher>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <ctime>
#include <glib.h>

namespace tw {

std::optional<JourneyRecord> JourneyReceipt::current;
double JourneyReceipt::startedAt = 0;
// Zero means the moment has not come; copied() and releaseWaited() test for it before measuring
// from these marks.
double JourneyReceipt::closedAt = 0;
double JourneyReceipt::releasedAt = 0;
StallTally JourneyReceipt::stalls;
MoveLagTally JourneyReceipt::moveLag;
int64_t JourneyReceipt::drawFrames = 0;
double JourneyReceipt::drawMsMax = 0;
uint32_t JourneyReceipt::startedUptimeMs32 = 0;
// Zero while no turn is being timed.
double JourneyReceipt::turnStartedAt = 0;

namespace {

std::optional<JourneyReceipt::Clock> gClock;
std::function<std::optional<JourneyReceipt::PointerDisplay>()> gPointerDisplay;
QMetaObject::Connection gAwake, gAboutToBlock, gActive;
// Holds a reference of its own, given up in removeTurnObserver().
GSource* gTurnSource = nullptr;

// A glib source whose prepare and check callbacks run just before the main
// loop waits and just after it wakes: the ends of one main-loop turn.
gboolean turnPrepare(GSource*, gint* timeout) {
    *timeout = -1;
    // A timeout of -1 and FALSE from both callbacks mean the source neither shortens the loop's
    // wait nor gets dispatched; it only watches.
    JourneyReceipt::turnAboutToBlock();
    return FALSE;
}
gboolean turnCheck(GSource*) {
    JourneyReceipt::turnAwake();
    return FALSE;
}
// Fills the dispatch slot of the table; TRUE would keep the source attached if it were called.
gboolean turnDispatch(GSource*, GSourceFunc, gpointer) { return TRUE; }
GSourceFuncs gTurnFuncs = {turnPrepare, turnCheck, turnDispatch, nullptr, nullptr, nullptr};

// The cast keeps the low 32 bits, so the value wraps after about 49.7 days. 5 s and 250000000 ns
// give 5250.
uint32_t monotonicMs32() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint32_t uptimeMs32() { return gClock ? gClock->uptimeMs32() : monotonicMs32(); }

// Listens to presses and pointer moves without consuming any of them.
class InputMonitor : public QObject {
public:
    bool press = false, move = false;
    bool eventFilter(QObject* obj, QEvent* e) override {
        // Every press reaches the top-level QWindow first, then its widgets: count it there only.
        if (!obj->isWindowType()) return false;
        if (press && e->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            JourneyReceipt::pressed(obj);
        else if (move && e->type() == QEvent::MouseMove)
            JourneyReceipt::moved(static_cast<uint32_t>(static_cast<QMouseEvent*>(e)->timestamp()));
        return false;
    }
};

// Made on first use and then reused; the QPointer turns null if the object is deleted, and the
// next call makes a new one.
InputMonitor* monitor() {
    static QPointer<InputMonitor> m;
    if (!m) m = new InputMonitor();
    return m;
}

bool appIsActive() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

std::optional<JourneyReceipt::PointerDisplay> defaultPointerDisplay() {
    const auto s = ScreenGeometry::screenHoldingPointer();
    if (!s) return std::nullopt;
    return JourneyReceipt::PointerDisplay{s->displayID, s->frame.minX() == 0 && s->frame.minY() == 0};
}

int64_t roundAway(double v) { return static_cast<int64_t>(std::round(v)); }

} // namespace

// The test on earlyAtMs lets the first early turn in even at 0 ms. Turns of 40 ms begun at 200 and
// 90 ms begun at 1600 give maxMs 90, earlyMaxMs 40, earlyAtMs 200 and two slow turns.
void StallTally::record(int64_t durationMs, int64_t startedMs) {
    maxMs = std::max(maxMs, durationMs);
    if (startedMs < JourneyReceipt::kEarlyWindowMs && (durationMs > earlyMaxMs || !earlyAtMs)) {
        earlyMaxMs = durationMs;
        earlyAtMs = startedMs;
    }
    if (durationMs >= JourneyReceipt::kSlowTurnMs) ++slowTurns;
}

void MoveLagTally::record(int64_t lagMs, int64_t eventMs) {
    if (eventMs >= JourneyReceipt::kEarlyWindowMs) return;
    ++moves;
    // The first move is noted even without lag, a negative lag is stored as 0, and a tie keeps the
    // earlier event. Lags of 5, 12 and 12 at 100, 200 and 300 ms give maxLagMs 12 and atMs 200.
    if (maxLagMs < lagMs || !atMs) {
        maxLagMs = std::max<int64_t>(lagMs, 0);
        atMs = eventMs;
    }
}

PresentTurnTimer::PresentTurnTimer() : last(JourneyReceipt::absoluteNow()) {}

// Laps of the same part add up, and moving last to now leaves no gap between phases. Each lap is
// rounded by itself, so two of 1.4 ms count as 1 each.
void PresentTurnTimer::lap(int64_t PresentTurnParts::*part) {
    const double now = JourneyReceipt::absoluteNow();
    parts.*part += roundAway((now - last) * 1000.0);
    last = now;
}

// Marks already taken are not converted, so a clock should be set before begin() and not during a
// journey.
void JourneyReceipt::setClock(std::optional<Clock> clock) { gClock = std::move(clock); }

double JourneyReceipt::absoluteNow() {
    if (gClock) return gClock->absolute();
    using namespace std::chrono;
    // A steady clock, so a change of the wall time does not distort the spans.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void JourneyReceipt::setPointerDisplayProvider(std::function<std::optional<PointerDisplay>()> provider) {
    gPointerDisplay = std::move(provider);
}

int64_t JourneyReceipt::msSince(double mark) { return UseReceipts::msBetween(mark, absoluteNow()); }

void JourneyReceipt::begin(double nowSince1970) {
    JourneyRecord r;
    r.at = nowSince1970;
    r.build = UseReceipts::build();
    current = r;  // an open journey is dropped unwritten
    startedAt = absoluteNow();
    // The same start on the clock of the input events, which lets moved() place an event within
    // the journey.
    startedUptimeMs32 = uptimeMs32();
    moveLag = MoveLagTally{};
    closedAt = 0;
    releasedAt = 0;
    // Ends the watch of a dropped journey. Without this, startWatching() could overwrite gActive
    // and leave the old connection with no handle to disconnect it.
    stopWatching();
    stalls = StallTally{};
    drawFrames = 0;
    drawMsMax = 0;
    startStallMeter();
    const auto pd = gPointerDisplay ? gPointerDisplay() : defaultPointerDisplay();
    if (pd) {
        current->pointerDisplayID = pd->id;
        current->pointerDisplayAtOrigin = pd->atOrigin;
    }
    startWatching();
}

void JourneyReceipt::overlayExcluded(bool excluded) {
    if (current) current->overlayExcluded = excluded;
}

void JourneyReceipt::otherWindowsPrepared(int64_t ms, int64_t made) {
    if (!current) return;
    current->otherWindowsMs = ms;
    current->windowsMade = made;
}

void JourneyReceipt::frozen() {
    // Only the first freeze counts here, while frozenDisplay() overwrites its value on each call.
    // With frozen() at 30 ms and frozenDisplay() at 30 and 55, freezeMs is 30 and lastFrozenMs 55.
    if (current && !current->freezeMs) current->freezeMs = msSince(startedAt);
}

void JourneyReceipt::frozenDisplay() {
    if (current) current->lastFrozenMs = msSince(startedAt);
}

void JourneyReceipt::presentTurn(const PresentTurnParts& parts) {
    if (!current) return;
    // The list is made with the first turn, so a journey without one leaves the field empty. Turns
    // beyond the first eight are dropped.
    if (!current->presentTurns) current->presentTurns.emplace();
    if (current->presentTurns->size() < static_cast<size_t>(kMaxPresentTurns)) current->presentTurns->push_back(parts);
}

void JourneyReceipt::presented(int64_t ms) {
    if (current) current->presentMs = ms;
}

void JourneyReceipt::selectionReleased() { releasedAt = absoluteNow(); }

// Pairs with selectionReleased(). Clearing the mark makes a second call do nothing until the next
// release.
void JourneyReceipt::releaseWaited() {
    if (releasedAt <= 0) return;
    if (current) current->releaseWaitMs = msSince(releasedAt);
    releasedAt = 0;
}

void JourneyReceipt::dragStarted() {
    if (current) ++current->dragStarts;
}

void JourneyReceipt::overlayFinished(bool cancelled) {
    // Must run before close(), because it copies the tallies into the record that close() takes
    // away. Without a cancel the record stays open for copied().
    stopStallMeter();
    stopWatching();
    closedAt = absoluteNow();
    if (cancelled) close(QStringLiteral("cancelled"), false, Defaults::standard());
}

void JourneyReceipt::copied() {
    // Measured from the end of the overlay; if overlayFinished() has not run in this journey,
    // copyMs stays empty.
    if (closedAt > 0 && current) current->copyMs = msSince(closedAt);
    close(QStringLiteral("copied"), true, Defaults::standard());
}

std::vector<JourneyRecord> JourneyReceipt::appending(const JourneyRecord& r, std::vector<JourneyRecord> list,
                                                     int keep) {
    return UseReceipts::appending(r, std::move(list), keep);
}

void JourneyReceipt::close(const QString& outcome, bool clipboard, Defaults& defaults) {
    // A second close finds no open record and stores nothing.
    if (!current) return;
    JourneyRecord r = *current;
    current.reset();
    r.outcome = outcome;
    r.clipboard = clipboard;
    // True when the counts match and are not zero: one press with one drag start is true, two
    // presses with one drag start false, none at all false.
    r.firstPressDragged = r.dragStarts > 0 && r.presses == r.dragStarts;
    r.totalMs = msSince(startedAt);
    const QString key = QStringLiteral("journey.regionGrab");
    UseReceipts::store(appending(r, UseReceipts::records<JourneyRecord>(key, defaults), kKeep), key, defaults);
    // In the log line, -1 stands for a time that was not recorded.
    twLog.info("journey %{public}s: presses %{public}ld, drag starts %{public}ld, present %{public}ld ms, "
               "active %{public}ld ms, freeze %{public}ld ms, copy %{public}ld ms",
               outcome, static_cast<long long>(r.presses), static_cast<long long>(r.dragStarts),
               static_cast<long long>(r.presentMs.value_or(-1)), static_cast<long long>(r.activeMs.value_or(-1)),
               static_cast<long long>(r.freezeMs.value_or(-1)), static_cast<long long>(r.copyMs.value_or(-1)));
}

// --- meters ---------------------------------------------------------------

namespace {
// Handles both kinds of observer and does nothing harmful when neither is set. Destroying the
// source detaches it from its context; the unref then drops the reference from g_source_new().
void removeTurnObserver() {
    QObject::disconnect(gAwake);
    QObject::disconnect(gAboutToBlock);
    gAwake = {};
    gAboutToBlock = {};
    if (gTurnSource) {
        g_source_destroy(gTurnSource);
        g_source_unref(gTurnSource);
        gTurnSource = nullptr;
    }
}
} // namespace

void JourneyReceipt::startStallMeter() {
    removeTurnObserver();
    turnStartedAt = 0;
    QCoreApplication* app = QCoreApplication::instance();
    QAbstractEventDispatcher* d = app ? QAbstractEventDispatcher::instance(app->thread()) : nullptr;
    // With no application or dispatcher the meter stays off, and drew() then counts nothing.
    if (!d) return;
    // The class name decides the method: one containing Glib, such as QEventDispatcherGlib, means
    // the loop runs GLib sources.
    if (QByteArray(d->metaObject()->className()).contains("Glib")) {
        gTurnSource = g_source_new(&gTurnFuncs, sizeof(GSource));
        // GLib goes through sources by priority and stops at lower ones once a higher one is
        // ready, so a low-priority observer would miss busy turns.
        g_source_set_priority(gTurnSource, G_PRIORITY_HIGH);
        g_source_attach(gTurnSource, g_main_context_default());
        return;
    }
    // Without glib, Qt's own dispatcher says when it wakes and when it is about to wait.
    gAwake = QObject::connect(d, &QAbstractEventDispatcher::awake, d, &JourneyReceipt::turnAwake, Qt::DirectConnection);
    gAboutToBlock = QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, d, &JourneyReceipt::turnAboutToBlock,
                                     Qt::DirectConnection);
}

bool JourneyReceipt::stallMeterRunning() { return gTurnSource || static_cast<bool>(gAwake); }

void JourneyReceipt::stopStallMeter() {
    // A second stop returns here and leaves the values already copied as they are.
    if (!stallMeterRunning()) return;
    removeTurnObserver();
    if (!current) return;
    current->stallMsMax = stalls.maxMs;
    current->stallMsMax1s = stalls.earlyMaxMs;
    current->stallAtMs = stalls.earlyAtMs;
    current->slowTurns = stalls.slowTurns;
    current->drawFrames = drawFrames;
    // Kept to two decimals: 3.14159 becomes 3.14.
    current->drawMsMax = std::round(drawMsMax * 100.0) / 100.0;
    current->pointerMoves1s = moveLag.moves;
    // With no early move the lag is left empty, so it cannot be mistaken for a measured 0.
    current->moveLagMsMax1s = moveLag.atMs ? std::optional<int64_t>(moveLag.maxLagMs) : std::nullopt;
    current->moveLagAtMs = moveLag.atMs;
}

void JourneyReceipt::turnAwake() { turnStartedAt = absoluteNow(); }

void JourneyReceipt::turnAboutToBlock() {
    // The turn that started the meter has no wake mark, since startStallMeter() cleared it, and so
    // is not measured.
    if (turnStartedAt <= 0) return;
    const double now = absoluteNow();
    // Fractions are cut off, so a turn of 31.9 ms counts as 31 and stays below the slow limit of
    // 32.
    const auto durationMs = static_cast<int64_t>(std::trunc((now - turnStartedAt) * 1000.0));
    const auto startedMs = static_cast<int64_t>(std::trunc((turnStartedAt - startedAt) * 1000.0));
    stalls.record(durationMs, startedMs);
    turnStartedAt = 0;
}

void JourneyReceipt::drew(double ms) {
    if (!stallMeterRunning()) return;
    ++drawFrames;
    drawMsMax = std::max(drawMsMax, ms);
}

void JourneyReceipt::startWatching() {
    // An application that is already active gets 0 ms; otherwise the change to active is awaited
    // and timed by becameActive().
    if (appIsActive()) {
        if (current) current->activeMs = 0;
    } else if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        gActive = QObject::connect(app, &QGuiApplication::applicationStateChanged, app, [](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive) JourneyReceipt::becameActive();
        });
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        InputMonitor* m = monitor();
        m->press = true;
        m->move = true;
        // Taken off and put back, the filter is installed once and as the newest. Qt calls the
        // newest filter first, so it sees an event before older application filters can stop it.
        app->removeEventFilter(m);
        app->installEventFilter(m);
    }
}

// Can be called with no watch running: removing a filter that is not installed and disconnecting
// an empty connection have no effect.
void JourneyReceipt::stopWatching() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        InputMonitor* m = monitor();
        m->press = false;
        m->move = false;
        app->removeEventFilter(m);
    }
    QObject::disconnect(gActive);
    gActive = {};
}

void JourneyReceipt::becameActive() {
    // Tests whether a value is present, not its size, so the 0 set by startWatching() also counts
    // and is kept.
    if (current && !current->activeMs) current->activeMs = msSince(startedAt);
}

void JourneyReceipt::pressed(QObject* receiver) {
    if (!current) return;
    // The state of the application and window is taken at the first press only; later presses just
    // raise the count.
    if (current->presses == 0) {
        current->appActive = appIsActive();
        auto* window = qobject_cast<QWindow*>(receiver);
        const QPoint p = QCursor::pos();
        current->keyWindowUnderPointer =
            window && window == QGuiApplication::focusWindow() && window->frameGeometry().contains(p);
        bool fits = false;
        if (window) {
            // The first screen holding the pointer decides. On a 1920 by 1080 screen, a window of
            // 1920 by 1050 does not fit.
            for (QScreen* s : QGuiApplication::screens()) {
                if (!s->geometry().contains(p)) continue;
                fits = s->geometry() == window->frameGeometry();
                break;
            }
        }
        current->overlayFitsDisplay = fits;
    }
    ++current->presses;
}

// Feeds the tally without looking for an open record. With the clock at 5 and an event stamped
// 4294967290, just before the wrap, the lag comes out as 11 ms.
void JourneyReceipt::moved(uint32_t eventTimestampMs) {
    // 32-bit millisecond clocks wrap; their differences stay right as signed values.
    const auto lagMs = static_cast<int64_t>(static_cast<int32_t>(uptimeMs32() - eventTimestampMs));
    const auto eventMs = static_cast<int64_t>(static_cast<int32_t>(eventTimestampMs - startedUptimeMs32));
    moveLag.record(lagMs, eventMs);
}

} // namespace tw
