#include "system/async.h"

#include "system/work_threads.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>
#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tw {

namespace {

// The nice value the program was started with (a user may start it with
// `nice`): a thread above it was lowered by us, or made by one that was.
const int kStartNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));

// Set while the ordinary maker thread itself is being made.
thread_local bool tMakingMaker = false;

std::atomic<int> gReads{0};
std::atomic<int> gPreviews{0};

// An ordinary thread, made before any thread goes idle, that makes threads
// and starts pool work for idle ones. Kept to the end of the process.
SerialQueue& maker() {
    static SerialQueue* queue = [] {
        tMakingMaker = true;
        auto* q = new SerialQueue("tw.maker");
        tMakingMaker = false;
        return q;
    }();
    return *queue;
}

// Makes every thread a pool may have, now, and keeps them for good: a thread
// the pool made later would be made by whichever thread started work then,
// and take that thread's class. Each job holds its thread until all are
// started, so every start finds no free thread and makes one (or, with the
// pool full, finds that they all exist already).
void fillAndKeep(QThreadPool* p) {
    p->setExpiryTimeout(-1);
    struct Gate {
        std::mutex mu;
        std::condition_variable open;
        bool opened = false;
    };
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < p->maxThreadCount(); ++i)
        p->start([gate] {
            std::unique_lock l(gate->mu);
            gate->open.wait(l, [&] { return gate->opened; });
        });
    {
        std::lock_guard l(gate->mu);
        gate->opened = true;
    }
    gate->open.notify_all();
}

// Qt's global pool (QImage's conversions and scaling start work on it from
// whatever thread converts) filled by an ordinary thread, and the maker
// made, before the first thread goes idle.
void prepareForIdleThreads() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (threadIsIdle()) return;  // too late: whatever is made here would be idle too
        maker();
        fillAndKeep(QThreadPool::globalInstance());
    });
}

std::thread plainThread(std::function<void()> fn) {
    if (tMakingMaker || !threadIsIdle()) return std::thread(std::move(fn));
    return ordinaryThread(std::move(fn));
}

} // namespace

void prepareThreads() { prepareForIdleThreads(); }

bool threadIsIdle() {
    if (sched_getscheduler(0) == SCHED_IDLE) return true;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    return errno == 0 && nice > kStartNice;
}

void onOrdinaryThread(const std::function<void()>& fn) {
    if (!threadIsIdle() || maker().isCurrent()) {
        fn();
        return;
    }
    maker().sync(fn);
}

std::thread ordinaryThread(std::function<void()> fn) {
    std::thread made;
    onOrdinaryThread([&] { made = std::thread(std::move(fn)); });
    return made;
}

void startOn(QThreadPool* pool, std::function<void()> job) {
    if (work::isUsersPool(pool))
        job = [job = std::move(job)] {
            const work::UserWork mark;
            job();
        };
    onOrdinaryThread([&] { pool->start(std::move(job)); });
}

ReadUnderWay::ReadUnderWay() { gReads.fetch_add(1); }
ReadUnderWay::~ReadUnderWay() { gReads.fetch_sub(1); }

int readsUnderWay() { return gReads.load(); }

QThreadPool* readPool() {
    // Never drained: a read that does not end holds no one.
    return work::pool(work::Pool::reads);
}

void startRead(std::function<void()> job) {
    startOn(readPool(), [job = std::move(job)] {
        const ReadUnderWay reading;
        job();
    });
}

QThreadPool* pool(Priority p) {
    switch (p) {
    case Priority::UserInitiated: return work::pool(work::Pool::userInitiated);
    case Priority::Utility: return work::pool(work::Pool::utility);
    case Priority::Background: return work::pool(work::Pool::background);
    }
    return work::pool(work::Pool::utility);
}

bool drainPools(std::chrono::milliseconds atMost) {
    const QDeadlineTimer until(atMost);
    bool idle = true;
    using work::Pool;
    for (Pool p : {Pool::userInitiated, Pool::grabs, Pool::encodes, Pool::utility, Pool::background})
        idle = work::pool(p)->waitForDone(static_cast<int>(until.remainingTime())) && idle;
    return idle;
}

namespace {

// The moments lasting, by their ends; work gives way while one has not ended.
struct Moments {
    std::mutex mu;
    std::condition_variable changed;
    std::multiset<std::chrono::steady_clock::time_point> until;
    std::atomic<int> count{0};
    std::atomic<int> waiting{0};
};

Moments& moments() {
    static Moments* m = new Moments();
    return *m;
}

} // namespace

UserMoment::UserMoment(std::chrono::milliseconds bound) : until_(std::chrono::steady_clock::now() + bound) {
    Moments& m = moments();
    std::lock_guard l(m.mu);
    m.until.insert(until_);
    m.count.fetch_add(1);
}

UserMoment::~UserMoment() {
    Moments& m = moments();
    {
        std::lock_guard l(m.mu);
        m.until.erase(m.until.find(until_));
        m.count.fetch_sub(1);
    }
    m.changed.notify_all();
}

void giveWayToUserMoments() {
    Moments& m = moments();
    // The GUI thread never waits: the moment itself needs it to paint.
    if (m.count.load() == 0 || isMainThread()) return;
    std::unique_lock l(m.mu);
    m.waiting.fetch_add(1);
    // The latest end of those lasting: a moment that goes early wakes the waiters.
    while (!m.until.empty() && *m.until.rbegin() > std::chrono::steady_clock::now())
        m.changed.wait_until(l, *m.until.rbegin());
    m.waiting.fetch_sub(1);
}

int threadsGivingWay() { return moments().waiting.load(); }

void startPreview(std::function<void()> job) {
    gPreviews.fetch_add(1);
    struct Done {
        ~Done() { gPreviews.fetch_sub(1); }
    };
    // A job the pool never runs (the process ended first) is not counted
    // down, nor need it be.
    startOn(work::pool(work::Pool::previews), [job = std::move(job)] {
        const Done done;
        job();
    });
}

int previewsUnderWay() { return gPreviews.load(); }

void makeThreadIdle() {
    thread_local bool idle = false;
    if (idle) return;
    idle = true;
    prepareForIdleThreads();
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
    sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
}

void onMain(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

SerialQueue::SerialQueue(const char* name) : name_(name) {
    // Made by an idle thread, the queue's thread is still ordinary.
    thread_ = plainThread([this] { loop(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    ready_.release();
    if (thread_.joinable()) thread_.join();
}

void SerialQueue::async(std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
    }
    ready_.release();
}

void SerialQueue::sync(const std::function<void()>& job) {
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    async([&] {
        job();
        std::lock_guard l(m);
        finished = true;
        done.notify_one();
    });
    std::unique_lock l(m);
    done.wait(l, [&] { return finished; });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::loop() {
    pthread_setname_np(pthread_self(), QByteArray(name_).left(15).constData());
    while (true) {
        ready_.acquire();
        std::function<void()> job;
        bool ended = false;
        const auto take = [&] {
            std::lock_guard lock(mu_);
            if (jobs_.empty()) {
                ended = stop_;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        };
        // The list's lock is the callers' too: a queue thread of the idle
        // class (the text indexer's) has an ordinary thread take its job, so
        // that a caller never waits for it to get a core back.
        if (threadIsIdle())
            onOrdinaryThread(take);
        else
            take();
        if (ended) return;
        if (job) job();
    }
}

} // namespace tw
