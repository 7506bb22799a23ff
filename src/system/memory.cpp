#include "system/memory.h"

#include "system/async.h"
#include "system/log.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tw::memory {

void configureHeap() {
    // Left to glibc, the size above which a buffer is mapped on its own
    // grows with the first large buffer freed (up to 32 MB), and every
    // picture below it then lands in a thread's heap, where it stays after
    // it is freed. Fixed, a picture's pages go back as it goes, and the
    // heaps' tops are trimmed as they empty.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
}

void trimHeaps() { malloc_trim(0); }

namespace {

// The helper's own stack, in the memory it keeps.
alignas(64) char gKeeperStack[64 * 1024];
// The process whose memory the helper keeps.
pid_t gKept = 0;

// The helper. It shares this process's memory but not its threads' state:
// system calls only, no library call that keeps state.
int keepMemoryUntilGone(void*) {
    // No signal reaches it (but SIGKILL), no descriptor of ours stays open
    // in it: the X server, the instance's lock and every file see this
    // process end as it ends.
    const unsigned long all = ~0UL;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, sizeof all);
    syscall(SYS_close_range, 0U, ~0U, 0U);
    syscall(SYS_prctl, PR_SET_NAME, "tw.giving-back", 0UL, 0UL, 0UL);
    // Its parent is this process until the last of its threads has ended.
    while (syscall(SYS_getppid) == gKept) {
        const timespec pause{0, 10'000'000};
        syscall(SYS_nanosleep, &pause, nullptr);
    }
    syscall(SYS_exit, 0);
    return 0;
}

} // namespace

void endProcess(int status) {
    gKept = ::getpid();
    // CLONE_VM alone: the memory shared, everything else its own copy.
    if (::clone(keepMemoryUntilGone, gKeeperStack + sizeof gKeeperStack, CLONE_VM | SIGCHLD, nullptr) < 0)
        twLog.error("the memory is given back as the process ends: no helper (%{public}s)", std::strerror(errno));
    std::_Exit(status);
}

QuietRelease::QuietRelease(std::chrono::milliseconds quiet) : quiet_(quiet) {}

QuietRelease::~QuietRelease() {
    {
        std::lock_guard l(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

QuietRelease& QuietRelease::shared() {
    static QuietRelease* release = new QuietRelease();  // its thread sleeps to the end
    return *release;
}

void QuietRelease::workEnded() {
    {
        std::lock_guard l(mu_);
        due_ = std::chrono::steady_clock::now() + quiet_;
        // Work may end on an idle-class thread: the releasing thread is made
        // ordinary all the same, since a trim holds the heaps' locks that
        // every thread's allocations take.
        if (!thread_.joinable()) thread_ = ordinaryThread([this] { loop(); });
    }
    cv_.notify_all();
}

void QuietRelease::addReleaser(std::function<void()> release) {
    std::lock_guard l(mu_);
    releasers_.push_back(std::move(release));
}

void QuietRelease::releaseNow() {
    std::vector<std::function<void()>> releasers;
    {
        std::lock_guard l(mu_);
        releasers = releasers_;
    }
    for (const auto& release : releasers) release();
    trimHeaps();
}

void QuietRelease::loop() {
    pthread_setname_np(pthread_self(), "tw.release");
    std::unique_lock l(mu_);
    while (!stop_) {
        if (!due_) {
            cv_.wait(l);
            continue;
        }
        if (std::chrono::steady_clock::now() < *due_) {
            cv_.wait_until(l, *due_);
            continue;
        }
        due_.reset();
        l.unlock();
        releaseNow();
        twLog.info("memory given back after a quiet spell");
        l.lock();
    }
}

} // namespace tw::memory
