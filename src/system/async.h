#pragma once
// Threads and queues: the GUI thread is the main thread; background work runs
// on pools by priority or on serial queues, captures values only and hands
// results back with onMain(). Also the rule for coroutines that belong to an
// object (AwaitGuard, OwnedScopeExit).
#include "system/work_threads.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>
#include <type_traits>

namespace tw {

enum class Priority { UserInitiated, Utility, Background };

// The pool for work of the given priority.
QThreadPool* pool(Priority p);

// Moves the calling thread to the lowest class for good (nice 19, as work
// in batches): it has a core only for a small share of the time the user's
// work leaves, and never takes one from that work as it wakes. An ordinary
// thread cannot come back from there, so only threads that exist for
// background work call it; such a thread must not hold a lock that others
// wait for while it works. Not the idle class: on a busy machine a thread of
// that class waits seconds for a core, even to end once the program exits,
// and the process is gone only when every thread of it has ended.
//
// A thread inherits the class and the nice value of the thread that makes
// it, and could never leave them: an idle thread must make no thread that
// serves anyone else. So the shared pools' threads are made (and kept) by
// ordinary threads only: Qt's global pool is filled before the first thread
// goes idle, and work an idle thread starts on our pools is started for it
// by an ordinary thread (runOn, startOn, ordinaryThread below).
void makeThreadIdle();
// The same preparation, done by the GUI thread at start (Qt's global pool
// belongs to the application, so it is made on the application's thread).
void prepareThreads();
// Whether the calling thread runs in the idle class or at a raised nice
// value, whoever put it there.
bool threadIsIdle();
// Runs `fn` on a thread of the ordinary class and waits for it: on the
// calling thread when that is ordinary, else on one kept for the purpose.
void onOrdinaryThread(const std::function<void()>& fn);
// A new thread of the ordinary class, whatever the class of the caller.
std::thread ordinaryThread(std::function<void()> fn);
// Starts a job on a pool; from an idle thread, an ordinary thread starts it,
// so that a pool thread made for it is ordinary too. A job of the user's
// pools is marked as the user's work while it runs.
void startOn(QThreadPool* pool, std::function<void()> job);

namespace detail {
// Marks a job of the user's pools (userInitiated, grabs, encodes) as the
// user's work while it runs: the text index sleeps meanwhile (work::UserWork).
class UserJob {
public:
    explicit UserJob(bool user) {
        if (user) mark_.emplace();
    }

private:
    std::optional<work::UserWork> mark_;
};
} // namespace detail

// Runs fn on a pool (of a priority, or one of work_threads.h) and returns
// its future; `co_await` it inside a QCoro::Task started on the GUI thread
// to resume there. An idle thread never waits on the future (result() would
// run a job still queued on the waiting thread itself): it uses runAndWait.
template <typename F> auto runOn(QThreadPool* on, F&& fn) {
    auto job = [user = work::isUsersPool(on), fn = std::forward<F>(fn)]() mutable {
        const detail::UserJob mark(user);
        return fn();
    };
    if (!threadIsIdle()) return QtConcurrent::run(on, std::move(job));
    decltype(QtConcurrent::run(on, std::move(job))) future;
    onOrdinaryThread([&] { future = QtConcurrent::run(on, std::move(job)); });
    return future;
}
template <typename F> auto runOn(Priority p, F&& fn) { return runOn(pool(p), std::forward<F>(fn)); }

// Runs fn on a pool and waits for its result. The job always runs on the
// pool, never on the waiting thread: an idle thread may wait for work done
// at the pool's own priority, under a lock the pool's other work shares.
namespace detail {
// Hands a job that runs fn to `start` and waits for fn's result.
template <typename F, typename Start> auto startAndWait(F& fn, Start&& start) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::promise<R> done;
    std::future<R> result = done.get_future();
    start([&fn, &done] {
        if constexpr (std::is_void_v<R>) {
            fn();
            done.set_value();
        } else {
            done.set_value(fn());
        }
    });
    return result.get();
}
} // namespace detail
template <typename F> auto runAndWait(Priority p, F&& fn) -> std::invoke_result_t<F&> {
    return detail::startAndWait(fn, [p](std::function<void()> job) { startOn(pool(p), std::move(job)); });
}

// Waits (up to `atMost` in all) for the work queued on every pool, so that
// work in flight, such as writing a grab, finishes before the program ends;
// true once every pool is idle. Reads and previews (below) are not waited for.
bool drainPools(std::chrono::milliseconds atMost = std::chrono::seconds(30));

// What is drawn for the screen only (an editor's flattened previews): made
// on a pool of its own that the quit does not wait for, since nothing the
// user made depends on it and it is made again when asked; the program
// ends without its libraries' teardown, which the work would meet.
void startPreview(std::function<void()> job);
// Previews queued or under way now, on any thread.
int previewsUnderWay();

// A moment the user waits for on the screen (an overlay opening on a hot
// key): work that can wait its turn, a PNG's strips, pauses between its
// pieces while one lasts, so that the moment has the cores (on a loaded
// machine, an 8K grab's strips took most of them from the overlay's grab
// and its painting). A moment lasts until it goes, at most `bound` from its
// start. Any thread.
class UserMoment {
public:
    explicit UserMoment(std::chrono::milliseconds bound = std::chrono::seconds(2));
    ~UserMoment();
    UserMoment(const UserMoment&) = delete;
    UserMoment& operator=(const UserMoment&) = delete;

private:
    std::chrono::steady_clock::time_point until_;
};
// Called by such work between its pieces: returns once no moment lasts (at
// once on the GUI thread).
void giveWayToUserMoments();
// Threads pausing in giveWayToUserMoments() now.
int threadsGivingWay();

// Reading what comes from outside (a file, the clipboard, a drop, a picture
// handed over) may take seconds, or never end, and nothing is lost when the
// program quits in the middle of one. Reads run on a pool of their own that
// the quit never waits for; a read on a pool of some other owner marks
// itself with a ReadUnderWay (readsUnderWay(): the quit says what it cut).
class ReadUnderWay {
public:
    ReadUnderWay();
    ~ReadUnderWay();
    ReadUnderWay(const ReadUnderWay&) = delete;
    ReadUnderWay& operator=(const ReadUnderWay&) = delete;
};
// Reads under way now, on any thread.
int readsUnderWay();
// The reads' own pool.
QThreadPool* readPool();
// Runs a read on the reads' pool and returns its future.
template <typename F> auto runRead(F&& fn) {
    return QtConcurrent::run(readPool(), [fn = std::forward<F>(fn)]() {
        const ReadUnderWay reading;
        return fn();
    });
}
// Starts a read on the reads' pool.
void startRead(std::function<void()> job);

// Runs a read on the reads' pool and waits for its result, from any thread.
// The read runs in the ordinary class, started by an ordinary thread: a
// lock its library takes (Qt's list of picture plugins) is never held by an
// idle-class thread, which a busy machine may keep from a core for minutes
// while the quit waits for that lock.
template <typename F> auto readAndWait(F&& fn) -> std::invoke_result_t<F&> {
    return detail::startAndWait(fn, [](std::function<void()> job) { startRead(std::move(job)); });
}

// Queues fn to run on the GUI thread (from any thread).
void onMain(std::function<void()> fn);
bool isMainThread();

// A coroutine that belongs to an object asks its guard after every
// co_await whether it may go on: only while the object still exists and,
// when the coroutine serves one session of the object, while that session
// is still the object's current one. Otherwise it stops and does nothing
// more: the object, or the session, it would act on is gone.
//
//     const AwaitGuard alive(this, [this, id] { return sessionID_ == id; });
//     auto grabbing = grab();            // named first, never awaited inline
//     const auto picture = co_await grabbing;
//     if (!alive) co_return;
class AwaitGuard {
public:
    // `current` is asked only while the owner exists, so it may use it.
    explicit AwaitGuard(const QObject* owner, std::function<bool()> current = {})
        : owner_(owner), current_(std::move(current)) {}
    bool mayGoOn() const { return owner_ && (!current_ || current_()); }
    explicit operator bool() const { return mayGoOn(); }

private:
    QPointer<const QObject> owner_;
    std::function<bool()> current_;
};

// Runs `fn` when its scope ends, however it ends (a return on any path, a
// coroutine stopped by its guard), but only while `owner` still exists. The
// way a busy flag is cleared:
//
//     const OwnedScopeExit idle(this, [this] { setBusy(false); });
template <class F>
class [[nodiscard]] OwnedScopeExit {
public:
    OwnedScopeExit(const QObject* owner, F fn) : owner_(owner), fn_(std::move(fn)) {}
    ~OwnedScopeExit() {
        if (owner_) fn_();
    }
    OwnedScopeExit(const OwnedScopeExit&) = delete;
    OwnedScopeExit& operator=(const OwnedScopeExit&) = delete;

private:
    QPointer<const QObject> owner_;
    F fn_;
};

// One worker thread running jobs in the order they were queued.
class SerialQueue {
public:
    explicit SerialQueue(const char* name = "tw.serial");
    ~SerialQueue();  // runs the jobs already queued, then joins
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> job);
    void sync(const std::function<void()>& job);  // waits for the job; never call from the queue itself
    bool isCurrent() const;

private:
    void loop();
    std::mutex mu_;
    // One count a job, and one for the end: the queue's thread waits on it
    // without the list's lock, which an idle-class queue thread never takes
    // itself (its callers take it).
    std::counting_semaphore<> ready_{0};
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
    const char* name_;
};

} // namespace tw
