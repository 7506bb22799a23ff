#include "system/quit_signals.h"

#include "system/log.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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

extern "C" void onQuitSignal(int sig) {
    const int saved = errno;
    gAsked.store(true, std::memory_order_relaxed);
    // Once one is caught, the next of any kind takes its usual course and
    // ends the process at once (sigaction is safe in a handler).
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    const unsigned caught = gCaught.load(std::memory_order_relaxed);
    for (const int s : kSignals)
        if (caught & (1u << s)) ::sigaction(s, &usual, nullptr);
    if (const int mark = gMarkFd.load(std::memory_order_relaxed); mark >= 0) (void)!::write(mark, "q", 1);
    const int fd = gWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(sig);
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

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

bool QuitSignals::quitAsked() { return gAsked.load(std::memory_order_relaxed); }

void QuitSignals::markOnQuit(int fd) { gMarkFd.store(fd); }

void QuitSignals::drain() {
    unsigned char buf[16];
    for (;;) {
        const ssize_t n = ::read(fds_[0], buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) Q_EMIT received(int(buf[i]));
    }
}

} // namespace tw
