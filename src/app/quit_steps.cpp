#include "app/quit_steps.h"

#include "platform/clipboard.h"
#include "platform/metered_application.h"
#include "platform/panels.h"
#include "platform/x11.h"
#include "system/async.h"
#include "system/log.h"
#include "system/quit_signals.h"
#include "text/text_indexer.h"

#include <QApplication>
#include <QClipboard>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tw {

namespace {

// The steps a lost X connection runs. exit() reaches nothing but what a
// plain function can: this, set while the steps' owner lives.
std::atomic<QuitSteps*> gWhenXIsLost{nullptr};

// Qt's X plugin calls exit(1) on the GUI thread as it finds its connection
// broken, and exit tears the statics down in the reverse order of their
// making while the pools still work with them. This runs before the
// statics made until it was last registered are torn down: it marks the
// quit, lets go (the launch's marks taken back among it) and ends the
// process there, without the teardown under the work. That work is not
// waited for: it may meet statics made later and torn down already. A grab
// anybody saw is on disk before its card showed; the next start finishes it.
void onExit() {
    if (!isMainThread() || !x11::applicationConnectionBroken()) return;
    QuitSteps* steps = gWhenXIsLost.exchange(nullptr);
    if (!steps) return;
    twLog.error("quit: the X connection was lost; the program ends now, its grabs kept for the next start");
    steps->begin();
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace

QuitSteps::QuitSteps(std::function<void()> letGo) : letGo_(std::move(letGo)) {}

QuitSteps::~QuitSteps() {
    QuitSteps* self = this;
    gWhenXIsLost.compare_exchange_strong(self, nullptr);
}

void QuitSteps::begin() {
    if (std::exchange(begun_, true)) return;
    // First of all, before anything can hold the GUI thread up.
    QuitSignals::markQuit();
    until_ = QDeadlineTimer(kWaits);
    twLog.info("quit: begun");
    if (letGo_) letGo_();
}

bool QuitSteps::drain() {
    if (until_.isForever()) until_ = QDeadlineTimer(kWaits);
    const auto left = [this] { return std::chrono::milliseconds(std::max<qint64>(0, until_.remainingTime())); };
    // The text of grabs still being read is given up (their rows stay without
    // it). A reading starved on a busy machine (it runs at the lowest
    // priority) may take many seconds to see that: the quit waits a moment
    // only, and the end comes without the libraries' teardown under it. The
    // kernel still gives the reading's threads a core to end on before the
    // process is gone, up to a second on such a machine.
    if (!TextIndexer::shared().stopWithin(std::min<std::chrono::milliseconds>(left(), std::chrono::milliseconds(250))))
        twLog.info("quit: the text reading under way has not stopped yet");
    // A grab still being written to the history or the save folder finishes
    // while the quit's time lasts; one cut short has its pixels and record
    // beside the History, kept before its card showed, and the next start
    // finishes it. Reads of pictures from outside are not waited for: they
    // run on a pool of their own.
    const bool idle = drainPools(left());
    if (!idle) twLog.info("quit: work under way has not ended in the quit's time; the program ends without it");
    // The look at panels hidden a moment ago runs on a thread of its own
    // (a second at most): it ends before the program's teardown.
    OwnPanels::awaitSettled();
    return idle;
}

int QuitSteps::end(int status, std::optional<MeteredApplication>& application) {
    // A picture whose PNG is not made yet cannot be handed on to a
    // clipboard manager as the application goes: nothing of it is there,
    // and the hand-over would wait for it.
    if (application && clipboard::inMaking(clipboard::contents()))
        QApplication::clipboard()->clear(QClipboard::Clipboard);
    // A text reading, or a read of a picture from outside, still under way
    // would meet the libraries' statics as they are torn down at exit: the
    // application goes first, as it would at the return (handing the
    // clipboard on), and the program ends without that teardown. So would
    // work on the pools that the quit's time cut short, and an editor's
    // preview, which the quit does not wait for.
    const bool textStopped = TextIndexer::shared().stopWithin(std::chrono::milliseconds(0));
    const bool poolsIdle = drainPools(std::chrono::milliseconds(0));
    if (textStopped && poolsIdle && readsUnderWay() == 0 && previewsUnderWay() == 0) return status;
    application.reset();
    twLog.info(!textStopped              ? "quit without waiting for the text reading"
               : !poolsIdle              ? "quit without waiting for the work under way"
               : readsUnderWay() != 0    ? "quit without waiting for a read under way"
                                         : "quit without waiting for a preview under way");
    std::fflush(nullptr);
    std::_Exit(status);
}

void QuitSteps::runWhenXIsLost() {
    // Registered again each time: exit runs the last registered first, so
    // this stays ahead of the statics made since (a grab's first encoding
    // makes some). It runs once however often it is registered.
    std::atexit(onExit);
    gWhenXIsLost.store(this);
}

} // namespace tw
