#include "platform/quit_signals.h"

#include "platform/log.h"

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

constexpr int kSignals[] = {SIGTERM, SIGINT};

extern "C" void onQuitSignal(int sig) {
    const int saved = errno;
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
    sigemptyset(&sa.sa_mask);
    // Once caught, the next one of the same kind takes its usual course.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    for (const int sig : kSignals) {
        // Leave alone a handler that is no longer ours (it reset itself).
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == onQuitSignal) ::signal(sig, SIG_DFL);
    }
    gWriteFd.store(-1);
    ::close(fds_[0]);
    ::close(fds_[1]);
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
