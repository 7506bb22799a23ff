#pragma once
// Threads and queues: the GUI thread is the main thread; background work runs
// on pools by priority or on serial queues, captures values only and hands
// results back with onMain().
#include <QFuture>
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

// Queues fn to run on the GUI thread (from any thread).
void onMain(std::function<void()> fn);
bool isMainThread();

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
