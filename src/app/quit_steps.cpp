#include "app/quit_steps.h"

#include "platform/clipboard.h"
#include "platform/metered_application.h"
#include "platform/panels.h"
#include "platform/x11.h"
#include "system/async.h"
#include "system/log.h"
#include "system/memory.h"
#include "system/quit_signals.h"
#include "text/text_indexer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tw {

namespace {

// How long the end waits for Qt's pool before it hands the clipboard on.
// How long the end waits for a writer of the History before it closes it.
constexpr std::chrono::milliseconds kHistoryWait{150};

// The steps a lost X connection runs. exit() reaches nothing but what a
// plain function can: this, set while the steps' owner lives.
std::atomic<QuitSteps*> gWhenXIsLost{nullptr};

void run(const std::function<void()>& part) {
    if (part) part();
}

// Qt's X plugin calls exit(1) on the GUI thread as it finds its connection
// broken, and exit tears the statics down in the reverse order of their
// making while the pools still work with them. This runs before the
// statics made until it was last registered are torn down: it marks the
// quit, lets go (the launch's marks taken back among it), writes the
// editors' sessions out and ends the process there, without the teardown
// under the work. That work is not waited for: it may meet statics made
// later and torn down already. A grab anybody saw is on disk before its
// card showed; the next start finishes it.
void onExit() {
    if (!isMainThread() || !x11::applicationConnectionBroken()) return;
    QuitSteps* steps = gWhenXIsLost.exchange(nullptr);
    if (!steps) return;
    twLog.error("quit: the X connection was lost; the program ends now, its grabs kept for the next start");
    steps->begin();
    steps->keepSessions();
    std::fflush(nullptr);
    memory::endProcess(1);
}

} // namespace

QuitSteps::QuitSteps(Parts parts) : parts_(std::move(parts)) {}

QuitSteps::~QuitSteps() {
    QuitSteps* self = this;
    gWhenXIsLost.compare_exchange_strong(self, nullptr);
}

void QuitSteps::setPlace(std::function<void()> place) { parts_.place = std::move(place); }

void QuitSteps::begin() {
    if (std::exchange(begun_, true)) return;
    // First of all, before anything can hold the GUI thread up.
    QuitSignals::markQuit();
    until_ = QDeadlineTimer(kWaits);
    twLog.info("quit: begun");
    // A start meanwhile becomes the instance and has its keys, however long
    // the rest of this process lingers.
    run(parts_.place);
    twLog.info("quit: hot keys and the instance given up");
    // The launch's finishing is no crash of what it finishes: its marks go
    // now, and the next launch finishes the work.
    run(parts_.launch);
    run(parts_.editors);
}

void QuitSteps::keepSessions() {
    if (!std::exchange(sessionsKept_, true)) run(parts_.sessions);
}

bool QuitSteps::drain() {
    if (until_.isForever()) until_ = QDeadlineTimer(kWaits);
    const auto left = [this] { return std::chrono::milliseconds(std::max<qint64>(0, until_.remainingTime())); };
    // The text of grabs still being read is given up (their rows stay without
    // it). A reading starved on a busy machine (it runs at the lowest
    // priority) may take many seconds to see that: the quit waits a moment
    // only, and the end does not wait for it.
    if (!TextIndexer::shared().stopWithin(std::min<std::chrono::milliseconds>(left(), std::chrono::milliseconds(250))))
        twLog.info("quit: the text reading under way has not stopped yet");
    // A grab still being written to the history or the save folder finishes
    // while the quit's time lasts; one cut short has its pixels and record
    // beside the History, kept before its card showed, and the next start
    // finishes it. Reads of pictures from outside and previews are not
    // waited for: they run on pools of their own.
    const bool idle = drainPools(left());
    if (!idle) twLog.info("quit: work under way has not ended in the quit's time; the program ends without it");
    // Marks changed in the last second are written out.
    keepSessions();
    // The clipboard outlives the program in a clipboard manager, when one
    // runs and takes it in what is left of the quit's time: only a whole
    // offer (a picture whose PNG is not made yet has nothing to hand over).
    if (clipboard::handOverAtQuit(left())) twLog.info("quit: the clipboard handed to the clipboard manager");
    // The look at panels hidden a moment ago runs on a thread of its own
    // (a second at most): it ends before the program does.
    OwnPanels::awaitSettled();
    return idle;
}

void QuitSteps::end(int status, std::optional<MeteredApplication>& /*application*/) {
    begin();
    drain();
    // No writer is waited for longer: one still at it (another program
    // holds the file) leaves its log beside it, played at the next opening.
    if (parts_.history) parts_.history(kHistoryWait);
    const bool textStopped = TextIndexer::shared().stopWithin(std::chrono::milliseconds(0));
    const bool poolsIdle = drainPools(std::chrono::milliseconds(0));
    if (!textStopped) twLog.info("quit without waiting for the text reading");
    if (!poolsIdle) twLog.info("quit without waiting for the work under way");
    if (readsUnderWay() != 0) twLog.info("quit without waiting for a read under way");
    if (previewsUnderWay() != 0) twLog.info("quit without waiting for a preview under way");
    twLog.info("quit: the program ends with status %d", status);
    std::fflush(nullptr);
    memory::endProcess(status);
}

void QuitSteps::runWhenXIsLost() {
    // Registered again each time: exit runs the last registered first, so
    // this stays ahead of the statics made since (a grab's first encoding
    // makes some). It runs once however often it is registered.
    std::atexit(onExit);
    gWhenXIsLost.store(this);
}

} // namespace tw
