#include "system/hold_meter.h"

#include "system/log.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QEvent>
#include <QMetaEnum>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <glib.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace tw {

namespace {

using Clock = std::chrono::steady_clock;

qint64 nsSince(Clock::time_point t, Clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now - t).count();
}

QString eventName(QEvent::Type type) {
    const char* key = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return key ? QString::fromLatin1(key) : QString::number(static_cast<int>(type));
}

} // namespace

// The loop's side: a glib source that is never ready, at the highest
// priority so that glib asks it first at every turn. Its prepare runs as
// the loop is about to wait, its check as the wait is over.
struct HoldMeter::Loop {
    GSource base;
    HoldMeter* meter;

    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        reinterpret_cast<Loop*>(source)->meter->waitBegins();
        return FALSE;
    }
    static gboolean check(GSource* source) {
        reinterpret_cast<Loop*>(source)->meter->waitEnds();
        return FALSE;
    }
    static gboolean dispatch(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }
    static GSourceFuncs* funcs() {
        static GSourceFuncs f = {&Loop::prepare, &Loop::check, &Loop::dispatch, nullptr, nullptr, nullptr};
        return &f;
    }
};

struct HoldMeter::State {
    struct Frame {
        Clock::time_point entered;
        QEvent::Type type;
        const char* className;
        QString objectName;
    };
    // The time one kind of work took in the stretch: the outermost events
    // of one type to one class, or the loop's work outside events named
    // alike.
    struct Kind {
        QEvent::Type type = QEvent::None;
        const char* className = nullptr;  // or what the loop did outside events
        bool outside = false;
        QString objectName;
        qint64 ns = 0;
        int count = 0;
    };
    GSource* source = nullptr;
    GMainContext* context = nullptr;
    int schedstat = -1;
    // The GUI thread. The application's notify runs for the events of
    // every thread with an event loop; only the GUI thread's are measured,
    // and nothing here is touched from any other.
    std::thread::id owner = std::this_thread::get_id();
    bool mine() const { return source && std::this_thread::get_id() == owner; }

    bool inStretch = false;
    Clock::time_point stretchStart;
    qint64 waitAtStart = 0;
    std::vector<Frame> frames;
    // Frames at this depth or less are the stretch's outermost.
    std::size_t topDepth = 0;
    std::vector<Kind> kinds;
    // Work outside any event under way: what, and since when.
    const char* outsideWhat = nullptr;
    Clock::time_point outsideSince;

    // The server's schedstat, when known.
    int serverSchedstat = -1;
    qint64 ranAtStart = 0;
    qint64 serverWaitAtStart = 0;

    // A schedstat's "<ran ns> <waited ns> <slices>"; zeros where the kernel
    // keeps none, so that the meter then counts wall time.
    struct Counts {
        qint64 ran = 0;
        qint64 waited = 0;
    };
    static Counts counts(int fd) {
        if (fd < 0) return {};
        char buf[96];
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        if (n <= 0) return {};
        buf[n] = '\0';
        char* p = nullptr;
        Counts c;
        c.ran = std::strtoll(buf, &p, 10);
        c.waited = std::strtoll(p, nullptr, 10);
        return c;
    }

    void add(QEvent::Type type, const char* className, bool isOutside, const QString& objectName, qint64 ns) {
        for (Kind& k : kinds) {
            if (k.type == type && k.className == className && k.outside == isOutside) {
                k.ns += ns;
                ++k.count;
                return;
            }
        }
        kinds.push_back({type, className, isOutside, objectName, ns, 1});
    }
    void consider(const Frame& f, Clock::time_point now) {
        add(f.type, f.className, false, f.objectName, nsSince(std::max(f.entered, stretchStart), now));
    }
    void endOutside(Clock::time_point now) {
        if (!outsideWhat) return;
        add(QEvent::None, outsideWhat, true, {}, nsSince(std::max(outsideSince, stretchStart), now));
        outsideWhat = nullptr;
    }
    // The kind that took most of the stretch.
    const Kind* most() const {
        const Kind* best = nullptr;
        for (const Kind& k : kinds)
            if (!best || k.ns > best->ns) best = &k;
        return best;
    }
};

HoldMeter::HoldMeter(Logging logging) : state_(std::make_unique<State>()), logged_(logging == Logging::logged) {
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
        twLog.notice("hold meter off: this event loop is not glib's");
        return;
    }
    const long tid = ::syscall(SYS_gettid);
    const QByteArray path = "/proc/self/task/" + QByteArray::number(static_cast<qlonglong>(tid)) + "/schedstat";
    state_->schedstat = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (state_->schedstat < 0) twLog.notice("hold meter counts wall time: the kernel keeps no run-queue wait");
    state_->context = g_main_context_ref_thread_default();
    state_->source = g_source_new(Loop::funcs(), sizeof(Loop));
    reinterpret_cast<Loop*>(state_->source)->meter = this;
    g_source_set_priority(state_->source, G_MININT / 2);
    g_source_set_can_recurse(state_->source, TRUE);
    g_source_attach(state_->source, state_->context);
}

HoldMeter::~HoldMeter() {
    if (state_->source) {
        g_source_destroy(state_->source);
        g_source_unref(state_->source);
    }
    if (state_->context) g_main_context_unref(state_->context);
    if (state_->schedstat >= 0) ::close(state_->schedstat);
    if (state_->serverSchedstat >= 0) ::close(state_->serverSchedstat);
}

bool HoldMeter::running() const { return state_->source != nullptr; }

void HoldMeter::serverIs(qint64 pid) {
    State& s = *state_;
    if (!s.mine() || s.serverSchedstat >= 0 || pid <= 0) return;
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/schedstat";
    s.serverSchedstat = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
}

void HoldMeter::enter(const QObject* receiver, const QEvent* event) {
    State& s = *state_;
    if (!s.mine()) return;
    const Clock::time_point now = Clock::now();
    if (s.frames.size() <= s.topDepth) s.endOutside(now);
    s.frames.push_back({now, event->type(), receiver->metaObject()->className(), receiver->objectName()});
}

void HoldMeter::outside(const char* what) {
    State& s = *state_;
    if (!s.mine() || !s.inStretch || s.frames.size() > s.topDepth) return;
    const Clock::time_point now = Clock::now();
    s.endOutside(now);
    s.outsideWhat = what;
    s.outsideSince = now;
}

void HoldMeter::leave() {
    State& s = *state_;
    if (!s.mine() || s.frames.empty()) return;
    const State::Frame f = std::move(s.frames.back());
    s.frames.pop_back();
    const std::size_t depth = s.frames.size();
    if (!s.inStretch || depth > s.topDepth) return;
    s.topDepth = depth;
    s.consider(f, Clock::now());
}

void HoldMeter::waitEnds() {
    State& s = *state_;
    // Only the GUI thread's turns of its loop (another thread may run the
    // same glib context, where it is the default one).
    if (!s.mine()) return;
    s.inStretch = true;
    s.stretchStart = Clock::now();
    const State::Counts own = State::counts(s.schedstat);
    s.waitAtStart = own.waited;
    s.ranAtStart = own.ran;
    s.serverWaitAtStart = State::counts(s.serverSchedstat).waited;
    s.topDepth = s.frames.size();
    s.kinds.clear();
    s.outsideWhat = nullptr;
}

void HoldMeter::waitBegins() {
    if (state_->mine() && state_->inStretch) endStretch();
}

void HoldMeter::endStretch() {
    State& s = *state_;
    s.inStretch = false;
    const Clock::time_point now = Clock::now();
    const qint64 wallNs = nsSince(s.stretchStart, now);
    const qint64 limitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(kLogAbove).count();
    if (wallNs <= limitNs) return;
    const State::Counts own = State::counts(s.schedstat);
    qint64 heldNs = wallNs - (own.waited - s.waitAtStart);
    // The server's waits for a core lengthened the thread's waits for it,
    // at most; what the thread ran stays its own whatever the server did.
    if (s.serverSchedstat >= 0) {
        const qint64 serverWaitNs = State::counts(s.serverSchedstat).waited - s.serverWaitAtStart;
        heldNs = std::max(own.ran - s.ranAtStart, heldNs - std::max<qint64>(serverWaitNs, 0));
    }
    if (heldNs <= limitNs) return;
    s.endOutside(now);
    // Work that a nested loop interrupts is the outermost open frame's.
    if (s.frames.size() > s.topDepth) s.consider(s.frames[s.topDepth], now);
    else if (!s.frames.empty() && s.topDepth > 0) s.consider(s.frames[s.topDepth - 1], now);
    Hold hold;
    hold.ms = heldNs / 1000000;
    hold.wallMs = wallNs / 1000000;
    qint64 namedNs = 0;
    for (const State::Kind& k : s.kinds) namedNs += k.ns;
    // Time no event and no X event had (code that runs the loop itself and
    // blocks between its turns, say) may be the most of it.
    const State::Kind* k = s.most();
    if (k && k->ns >= wallNs - namedNs) {
        hold.event = k->outside ? QString::fromLatin1(k->className) : eventName(k->type);
        if (k->count > 1) hold.event += QStringLiteral(" x%1").arg(k->count);
        hold.receiver = k->outside ? QStringLiteral("the event loop") : QString::fromLatin1(k->className);
        if (!k->outside && !k->objectName.isEmpty()) hold.receiver += u' ' + k->objectName;
    } else {
        hold.event = QStringLiteral("none");
        hold.receiver = QStringLiteral("the event loop");
    }
    if (logged_)
        twLog.warning("gui thread held %{public}lld ms by %{public}s to %{public}s (wall %{public}lld ms)", hold.ms,
                  hold.event, hold.receiver, hold.wallMs);
    std::lock_guard lock(mu_);
    holds_.push_back(std::move(hold));
}

std::size_t HoldMeter::count() const {
    std::lock_guard lock(mu_);
    return holds_.size();
}

std::vector<HoldMeter::Hold> HoldMeter::holdsFrom(std::size_t from) const {
    std::lock_guard lock(mu_);
    if (from >= holds_.size()) return {};
    return {holds_.begin() + static_cast<std::ptrdiff_t>(from), holds_.end()};
}

} // namespace tw
