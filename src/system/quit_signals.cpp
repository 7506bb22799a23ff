#include "system/quit_signals.h"

#include "system/log.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

namespace tw {

namespace {

// The pipe's write end. A signal handler can reach nothing but a global,
// and may do nothing but write to it.
std::atomic<int> gWriteFd{-1};
// The signals caught here, one bit each: one the process was started to
// ignore (nohup's SIGHUP) stays ignored.
std::atomic<unsigned> gCaught{0};
// Set by the handler as a signal comes (a lock-free atomic is safe there).
std::atomic<bool> gAsked{false};
// Written to by the handler as a signal comes (markOnQuit).
std::atomic<int> gMarkFd{-1};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// What every quit does first, a signal's or the menu's: asked from now on,
// and marked where a start looks. Safe in a signal handler.
void markAsked() {
    gAsked.store(true, std::memory_order_relaxed);
    if (const int mark = gMarkFd.load(std::memory_order_relaxed); mark >= 0) (void)!::write(mark, "q", 1);
}

extern "C" void onQuitSignal(int sig) {
    const int saved = errno;
    markAsked();
    // Once one is caught, the next of any kind takes its usual course and
    // ends the process at once (sigaction is safe in a handler).
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    const unsigned caught = gCaught.load(std::memory_order_relaxed);
    for (const int s : kSignals)
        if (caught & (1u << s)) ::sigaction(s, &usual, nullptr);
    const int fd = gWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(sig);
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

// What /proc says of one thread of this process: its state letter and how
// long it has had a core (ns; where the kernel keeps no such count, its
// context switches, which also move only once it has run).
struct ThreadNow {
    char state = '?';
    qint64 ran = -1;
};

std::optional<ThreadNow> threadNow(qint64 tid) {
    const QString dir = QStringLiteral("/proc/self/task/%1/").arg(tid);
    QFile status(dir + QStringLiteral("status"));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    ThreadNow now;
    qint64 switches = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("State:")) {
            const QByteArray state = line.mid(6).trimmed();
            if (!state.isEmpty()) now.state = state.front();
        } else if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:")) {
            switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    QFile stats(dir + QStringLiteral("schedstat"));
    bool ok = false;
    if (stats.open(QIODevice::ReadOnly)) now.ran = stats.readAll().split(' ').value(0).toLongLong(&ok);
    if (!ok) now.ran = switches;
    return now;
}

// A thread in one of these states may have taken a signal and not yet run
// its handler: it waits for a core (R), is stopped (T, t), or waits on the
// disk for the handler's first page (D). One asleep in a call came back
// from the kernel since it last took a signal, and ran its handler then.
bool mayHoldOne(char state) { return state == 'R' || state == 'T' || state == 't' || state == 'D'; }

} // namespace

QuitSignals::Handlers::Handlers() {
    const qint64 self = ::syscall(SYS_gettid);
    for (const QString& name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const qint64 tid = name.toLongLong();
        if (tid == self) continue;
        if (const std::optional<ThreadNow> now = threadNow(tid); now && mayHoldOne(now->state))
            waiting_.push_back({tid, now->ran});
    }
}

bool QuitSignals::Handlers::settled() {
    std::erase_if(waiting_, [](const Noted& n) {
        const std::optional<ThreadNow> now = threadNow(n.thread);
        return !now || !mayHoldOne(now->state) || now->ran != n.ran;
    });
    return waiting_.empty();
}

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (gWriteFd.load() >= 0) {
        twLog.error("quit signals: already caught elsewhere");
        return;
    }
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        twLog.error("quit signals not caught: %{public}s", QString::fromLocal8Bit(std::strerror(errno)));
        fds_[0] = fds_[1] = -1;
        return;
    }
    gWriteFd.store(fds_[1]);
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drain);
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    // While one is handled the others wait, and then meet the usual course.
    sigemptyset(&sa.sa_mask);
    for (const int sig : kSignals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    unsigned caught = 0;
    for (const int sig : kSignals) {
        struct sigaction before {};
        if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        caught |= 1u << sig;
    }
    gCaught.store(caught);
    for (const int sig : kSignals)
        if (caught & (1u << sig)) ::sigaction(sig, &sa, nullptr);
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    for (const int sig : kSignals) {
        // Leave alone a handler that is no longer ours (a signal reset them).
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == onQuitSignal) ::signal(sig, SIG_DFL);
    }
    gWriteFd.store(-1);
    gCaught.store(0);
    ::close(fds_[0]);
    ::close(fds_[1]);
}

bool QuitSignals::quitAsked() {
    if (gAsked.load(std::memory_order_relaxed)) return true;
    // Sent and not yet taken: the kernel holds it for the process (for
    // this thread, or for whichever thread of ours takes it first).
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    const unsigned caught = gCaught.load(std::memory_order_relaxed);
    for (const int sig : kSignals)
        if ((caught & (1u << sig)) && ::sigismember(&pending, sig) == 1) return true;
    return false;
}

bool QuitSignals::pendingIn(qint64 pid) {
    if (pid <= 0) return false;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    // SigPnd: those sent to its first thread; ShdPnd: those sent to the
    // process, for any of its threads. Bit n - 1 is signal n. A signal it
    // ignores is never held, so one held here will reach it.
    quint64 held = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigPnd:") && !line.startsWith("ShdPnd:")) continue;
        bool ok = false;
        const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        if (ok) held |= mask;
    }
    for (const int sig : kSignals)
        if (held & (quint64(1) << (sig - 1))) return true;
    return false;
}

void QuitSignals::markOnQuit(int fd) { gMarkFd.store(fd); }

void QuitSignals::markQuit() {
    const int saved = errno;
    markAsked();
    errno = saved;
}

void QuitSignals::drain() {
    unsigned char buf[16];
    for (;;) {
        const ssize_t n = ::read(fds_[0], buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) Q_EMIT received(int(buf[i]));
    }
}

} // namespace tw
