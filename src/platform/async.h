#pragma once
// Threads and queues: the GUI thread is the main thread; background work runs
// on pools by priority or on serial queues, captures values only and hands
// results back with onMain(). Also the rule for coroutines that belong to an
// object (AwaitGuard, OwnedScopeExit).
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tw {

enum class Priority { UserInitiated, Utility, Background };

// The pool for work of the given priority.
QThreadPool* pool(Priority p);

// Runs fn on a pool and returns its future; `co_await` it inside a
// QCoro::Task started on the GUI thread to resume there.
template <typename F> auto runOn(Priority p, F&& fn) { return QtConcurrent::run(pool(p), std::forward<F>(fn)); }

// Waits (up to `ms` each) for the work queued on every pool, so that work
// in flight, such as writing a grab, finishes before the program ends.
void drainPools(int ms = 30000);

// Moves the calling thread to the idle CPU class for good: it runs only on
// cores nothing else wants. An ordinary thread cannot come back from there,
// so only threads that exist for background work call it; such a thread must
// not hold a lock that others wait for while it works.
void makeThreadIdle();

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
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
    const char* name_;
};

} // namespace tw
