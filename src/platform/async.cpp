/*
 * Moves work between threads: three shared pools by priority, a queued hop to the application's
 * thread, and SerialQueue, whose single thread runs jobs in the order they were added. The queue's
 * job list and stop flag are guarded by one mutex, which is released while a job runs, so a job
 * may add others.
 */
#include "platform/async.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tw {

QThreadPool* pool(Priority p) {
    static QThreadPool* pools[3] = {nullptr, nullptr, nullptr};
    static std::once_flag once;
    std::call_once(once, [] {
        // Eight cores give 8, 4 and 2 threads; a single core counts as two and gives 2, 2 and 2.
        const int cores = std::max(2, QThread::idealThreadCount());
        pools[0] = new QThreadPool();
        pools[0]->setMaxThreadCount(cores);
        pools[0]->setThreadPriority(QThread::HighPriority);
        pools[1] = new QThreadPool();
        pools[1]->setMaxThreadCount(std::max(2, cores / 2));
        pools[2] = new QThreadPool();
        pools[2]->setMaxThreadCount(2);
        pools[2]->setThreadPriority(QThread::LowPriority);
    });
    // The enum's value is the index, so its order must match the order built above.
    return pools[static_cast<int>(p)];
}

void drainPools(int ms) {
    // The limit applies to each pool in turn, so the whole wait can last three times `ms`.
    for (Priority p : {Priority::UserInitiated, Priority::Utility, Priority::Background}) pool(p)->waitForDone(ms);
}

void makeThreadIdle() {
    thread_local bool idle = false;
    if (idle) return;
    idle = true;
    // The lowest nice value as well, for kernels without the idle class.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
    // SCHED_IDLE accepts only priority 0, hence the zeroed struct.
    sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
}

void onMain(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Queued even when called on the main thread: `fn` runs from the event loop later, not inside
    // this call. Without an application it is dropped.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

SerialQueue::SerialQueue(const char* name) : name_(name) {
    thread_ = std::thread([this] { loop(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mu_);
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialQueue::async(std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

// Must not be called from a job of the same queue, whose thread would then wait for itself;
// isCurrent() tells.
void SerialQueue::sync(const std::function<void()>& job) {
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    async([&] {
        job();
        // Held through the notify, so the waiting caller cannot return and destroy `m` and `done`
        // while they are in use here.
        std::lock_guard l(m);
        finished = true;
        done.notify_one();
    });
    std::unique_lock l(m);
    done.wait(l, [&] { return finished; });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::loop() {
    // Linux refuses thread names over 15 bytes, so longer ones are cut.
    pthread_setname_np(pthread_self(), QByteArray(name_).left(15).constData());
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            // Empty after the wait means stop was asked. Jobs still queued at that point run
            // first, so the destructor waits for them.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace tw
