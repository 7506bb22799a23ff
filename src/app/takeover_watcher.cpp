/*
 * Moves Pikora's keys over to this program and settles afterwards who holds them, with the stored
 * takeover state steering the launch watcher, the process watch and the settings button. At
 * launch, control runs from start() through attempt() into attemptTask(), where a working test
 * grab leads to the takeover and then its banner. A timer repeats attempt() until the state is
 * settled or ended_ is set. Process changes go through sync(), which works out afresh which
 * actions are left to Pikora. The probe only runs the grab and reports.
 */
#include "app/takeover_watcher.h"

#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/workspace.h"

#include <QTimer>

namespace tw {

namespace {

using State = PikoraTakeover::State;
using Action = HotkeyCenter::Action;

const QString kPromptShown = QStringLiteral("screenRecordingSystemPromptShown");
const QString kBannerShownAt = QStringLiteral("pikoraTakeover.bannerShownAt");
const QString kLastRequit = QStringLiteral("pikoraTakeover.lastRequit");

double nowSeconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Pending is the state that lets the watcher go on. Keys given back count as settled too, so a
// later launch does not take them again unasked.
bool settled(State s) {
    return s == State::done || s == State::givenBack;
}

} // namespace

Defaults& TakeoverEnv::store() const {
    return defaults ? *defaults : Defaults::standard();
}

HotkeyCenter& TakeoverEnv::centre() const {
    return keys ? *keys : HotkeyCenter::shared();
}

// ---- the watcher

TakeoverWatcher::TakeoverWatcher(TakeoverEnv env, QObject* parent) : QObject(parent), env_(std::move(env)) {}

TakeoverWatcher::~TakeoverWatcher() = default;

bool TakeoverWatcher::watching() const {
    return timer_ && timer_->isActive();
}

// Can run inside the timer's own timeout, through attempt(), hence deleteLater() rather than
// delete. The null pointer is what start() and watching() read as "no timer".
void TakeoverWatcher::stopTimer() {
    if (!timer_) return;
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
}

void TakeoverWatcher::start() {
    Defaults& d = env_.store();
    if (settled(PikoraTakeover::state(d))) return;
    // The system is asked on the first launch without the grant; the stored flag turns later
    // launches to the banner instead.
    if (!env_.granted()) {
        if (d.boolValue(kPromptShown).value_or(false)) {
            if (env_.showGrantNeeded) env_.showGrantNeeded();
            d.set(kBannerShownAt, nowSeconds());
        } else {
            d.set(kPromptShown, true);
            if (env_.requestGrant) env_.requestGrant();
            PikoraTakeover::noteWait(QStringLiteral("asked for the screen recording grant at launch"), d);
        }
    }
    // A QCoro task starts running at once, so a grab that never suspends can set ended_ before
    // this call returns; the check below then makes no timer.
    attempt();
    // The attempt may have settled things already.
    if (settled(PikoraTakeover::state(d)) || timer_ || ended_) return;
    timer_ = new QTimer(this);
    timer_->setInterval(kRetryMs);
    connect(timer_, &QTimer::timeout, this, &TakeoverWatcher::attempt);
    timer_->start();
}

void TakeoverWatcher::attempt() {
    Defaults& d = env_.store();
    if (settled(PikoraTakeover::state(d))) {
        stopTimer();
        return;
    }
    // One attempt at a time; a failed one leaves the timer to try again.
    if (running_) return;
    // Returns before running_ is set, so the timer keeps coming back here and a grant given
    // meanwhile is noticed within about 4 seconds.
    if (!env_.granted()) {
        PikoraTakeover::noteWait(QStringLiteral("no screen recording grant yet"), d);
        return;
    }
    // Set before the call: were the task to finish without suspending, setting it afterwards would
    // leave it true and block every later attempt.
    running_ = true;
    attemptTask();
}

QCoro::Task<> TakeoverWatcher::attemptTask() {
    const AwaitGuard alive(this);
    // Clears the flag on every way out, including the early returns, so the next tick can try
    // again.
    const OwnedScopeExit idle(this, [this] { running_ = false; });
    auto grabbing = env_.selfTestGrab();
    const TakeoverEnv::Grab grab = co_await grabbing;
    // The watcher may have been destroyed while the grab was awaited; env_ must not be touched
    // before this check.
    if (!alive) co_return;
    Defaults& d = env_.store();
    if (!grab.ok) {
        twLog.info("takeover waits: self-test grab %{public}s", grab.detail);
        PikoraTakeover::noteWait(QStringLiteral("self-test grab: ") + grab.detail, d);
        // A passing failure leaves ended_ false and the timer running; a lasting one ends the
        // retries without changing the stored state here.
        if (grab.lasting) {
            ended_ = true;
            stopTimer();
        }
        co_return;
    }
    // Done before the next await, which may hand control back to start(): with ended_ still false
    // it would make a retry timer for a takeover already under way.
    ended_ = true;
    stopTimer();
    auto taking = PikoraTakeover::takeOver(d, env_.host, env_.centre());
    const QStringList clashes = co_await taking;
    if (!alive) co_return;
    QStringList keys;
    // The banner names at most the first three bindable actions; those without a shortcut are
    // skipped, so the list may be shorter or empty.
    for (Action a : HotkeyCenter::bindable().mid(0, 3))
        if (const auto s = HotkeyCenter::shortcut(a, d)) keys << s->display();
    const PikoraTakeover::Toast toast =
        PikoraTakeover::takeoverToast(keys, clashes, d.boolValue(QString::fromLatin1(PikoraTakeover::kSealedKey)).value_or(false));
    BannerContent c;
    c.title = toast.title;
    c.body = toast.body;
    c.maxBodyLines = 4;
    c.showsAppName = true;
    // Shown in a turn of its own: the first banner of a run lays out its
    // words, which takes the GUI thread about as long again as the takeover.
    if (env_.showBanner) QTimer::singleShot(0, this, [show = env_.showBanner, c] { show(c, 7.0); });
}

// ---- the Pikora watch

PikoraWatch::PikoraWatch(TakeoverEnv env, int intervalMs, QObject* parent)
    : QObject(parent), env_(std::move(env)), launchedAt_(QDateTime::currentDateTimeUtc()) {
    const PikoraHost host = env_.host;
    processes_ = new workspace::ProcessWatch([host] { return host.executable(); }, intervalMs, this);
    connect(processes_, &workspace::ProcessWatch::changed, this, [this] { sync(true); });
}

PikoraWatch::~PikoraWatch() = default;

void PikoraWatch::start() {
    launchedAt_ = QDateTime::currentDateTimeUtc();
    // Settles the keys for the processes present now, before the watch begins to report changes.
    sync(false);
    processes_->start();
}

void PikoraWatch::sync(bool reregister) {
    Defaults& d = env_.store();
    const State state = PikoraTakeover::state(d);
    // Read once, before any quit request, so the last call below still counts that Pikora as
    // running.
    const qsizetype running = env_.host.running().size();
    const double since = double(launchedAt_.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
    // With the keys taken, a Pikora seen 45 seconds after start() is asked to quit; one seen at
    // 121 seconds stays.
    if (running > 0 && state == State::done && since <= kRequitSeconds) {
        env_.host.askToQuit();
        d.set(kLastRequit, nowSeconds());
        twLog.info("pikora came back after the takeover: quit it");
    }
    std::map<Action, Shortcut> ours;
    for (Action a : HotkeyCenter::bindable())
        if (const auto s = HotkeyCenter::shortcut(a, d)) ours.emplace(a, *s);
    QList<Shortcut> fallback;
    for (const auto& [action, name] : PikoraTakeover::pikoraNames())
        if (const auto s = HotkeyCenter::shortcut(action, d)) fallback << *s;
    const std::set<Shortcut> held = PikoraTakeover::pikoraHeldShortcuts(env_.host.readPikora(), fallback);
    env_.centre().setLeftToPikora(PikoraTakeover::actionsLeftToPikora(state, running > 0, held, ours), reregister);
}

// ---- the button and the probe

QCoro::Task<> takeoverButton(TakeoverEnv env, QPointer<QObject> owner, std::function<void()> refresh,
                             std::function<void(const QString&, const QString&)> alert) {
    Defaults& d = env.store();
    switch (PikoraTakeover::state(d)) {
    case State::done:
        PikoraTakeover::giveBack(d, env.host, env.centre());
        break;
    case State::givenBack: {
        auto taking = PikoraTakeover::takeOverAgain(d, env.host, env.centre());
        co_await taking;
        break;
    }
    case State::pending: {
        auto grabbing = env.selfTestGrab();
        const TakeoverEnv::Grab grab = co_await grabbing;
        if (grab.ok) {
            auto taking = PikoraTakeover::takeOver(d, env.host, env.centre());
            co_await taking;
        } else if (alert) {
            alert(QStringLiteral("Not yet"), QStringLiteral("A test grab did not work yet (") + grab.detail +
                                                 QStringLiteral("). Turn on Screen Recording for Tarnwick first."));
        }
        break;
    }
    }
    // The owner can vanish during an await; the key changes still finish and just the refresh is
    // dropped.
    if (owner && refresh) refresh();
}

// Grabs even when the preflight says no, so the line can show the two disagreeing.
QCoro::Task<bool> takeoverProbe(TakeoverEnv env, std::function<void(const QString&)> print) {
    auto grabbing = env.selfTestGrab();
    const TakeoverEnv::Grab grab = co_await grabbing;
    const Defaults& d = env.store();
    const QString wait = d.stringValue(QString::fromLatin1(PikoraTakeover::kLastWaitKey)).value_or(QStringLiteral("none"));
    auto word = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    print(QStringLiteral("takeover_probe preflight=") + word(env.granted()) + QStringLiteral(" ok=") + word(grab.ok) +
          u' ' + grab.detail + QStringLiteral(" state=") + PikoraTakeover::rawValue(PikoraTakeover::state(d)) +
          QStringLiteral(" last_wait=\"") + wait + QStringLiteral("\"\n"));
    co_return grab.ok;
}

} // namespace tw
