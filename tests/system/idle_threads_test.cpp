// A thread of the lowest CPU class leaves no other thread in that class: the
// pools everyone waits on (ours and Qt's global one, which QImage's
// conversions use), the threads and queues it makes and the thread that
// gives memory back all stay ordinary, and a job it waits for runs on its
// pool, never on the idle thread itself. Reads are not waited for by the
// quit's drain.
#include "support/test_env.h"
#include "system/async.h"
#include "system/memory.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QThreadPool>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tw;
using namespace std::chrono_literals;

namespace {

pid_t tid() { return pid_t(::syscall(SYS_gettid)); }

// A thread's CPU class as the kernel has it.
struct ThreadClass {
    pid_t tid = 0;
    QString name;
    bool idle = false;
    int nice = 0;
};

ThreadClass classOf(pid_t t) {
    ThreadClass c;
    c.tid = t;
    const int policy = ::sched_getscheduler(t);
    c.idle = policy == SCHED_IDLE || policy == SCHED_BATCH;
    errno = 0;
    c.nice = ::getpriority(PRIO_PROCESS, id_t(t));
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(t));
    if (comm.open(QIODevice::ReadOnly)) c.name = QString::fromUtf8(comm.readAll().trimmed());
    return c;
}

std::vector<pid_t> threadsOfProcess() {
    std::vector<pid_t> out;
    for (const QString& t : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        out.push_back(pid_t(t.toInt()));
    return out;
}

std::string describe(const ThreadClass& c) {
    return QStringLiteral("thread %1 \"%2\": %3, nice %4")
        .arg(c.tid)
        .arg(c.name, c.idle ? QStringLiteral("lowest class") : QStringLiteral("ordinary class"))
        .arg(c.nice)
        .toStdString();
}

// Occupies every thread a pool may have at once, from the calling thread,
// so that the pool makes all of them; each notes the class it runs in.
void occupyAll(Priority p, const std::function<void()>& note) {
    const int n = pool(p)->maxThreadCount();
    std::promise<void> open;
    const std::shared_future<void> opened = open.get_future().share();
    auto running = std::make_shared<std::atomic<int>>(0);
    std::vector<QFuture<void>> jobs;
    for (int i = 0; i < n; ++i)
        jobs.push_back(runOn(p, [note, opened, running] {
            note();
            ++*running;
            opened.wait_for(5s);
        }));
    test::waitFor([&] { return running->load() == n; }, 5000);
    open.set_value();
    // Waited for without result(), which could run a queued job here.
    for (const QFuture<void>& f : jobs)
        while (!f.isFinished()) std::this_thread::sleep_for(1ms);
}

} // namespace

TEST(IdleThreads, WorkAnIdleThreadStartsLeavesNoOtherThreadOfTheIdleClass) {
    const int startNice = classOf(tid()).nice;
    std::mutex mu;
    std::vector<ThreadClass> served;  // the threads that did the idle thread's work
    const auto note = [&] {
        const ThreadClass c = classOf(tid());
        std::lock_guard l(mu);
        served.push_back(c);
    };
    memory::QuietRelease release(10ms);
    std::atomic<bool> released{false};
    release.addReleaser([&] {
        note();
        released = true;
    });

    pid_t idleTid = 0;
    pid_t waitedJobTid = 0;
    SerialQueue reader("test.idle");
    reader.sync([&] {
        makeThreadIdle();
        idleTid = tid();
        ASSERT_TRUE(threadIsIdle()) << "the kernel has no idle class here";
        // Each of our pools, every thread it may have.
        for (Priority p : {Priority::UserInitiated, Priority::Utility, Priority::Background}) occupyAll(p, note);
        // Qt's global pool: a 4K conversion and scaling, split over its
        // threads, and work started on it directly.
        QImage big(3840, 2160, QImage::Format_ARGB32);
        big.fill(Qt::darkCyan);
        EXPECT_FALSE(big.convertToFormat(QImage::Format_Grayscale8).isNull());
        EXPECT_FALSE(big.scaled(1920, 1080, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).isNull());
        QThreadPool* global = QThreadPool::globalInstance();
        for (int i = 0; i < global->maxThreadCount(); ++i)
            global->start([note] {
                note();
                std::this_thread::sleep_for(20ms);
            });
        global->waitForDone();
        // A thread and a queue of its own making.
        std::thread made = ordinaryThread(note);
        made.join();
        {
            SerialQueue queue("test.made");
            queue.sync(note);
        }
        // A job it waits for while its pool is full runs there once a thread
        // is free, not here.
        {
            const int n = pool(Priority::Utility)->maxThreadCount();
            std::promise<void> open;
            const std::shared_future<void> opened = open.get_future().share();
            for (int i = 0; i < n; ++i) startOn(pool(Priority::Utility), [opened] { opened.wait_for(5s); });
            std::thread opener([&open] {
                std::this_thread::sleep_for(200ms);
                open.set_value();
            });
            waitedJobTid = runAndWait(Priority::Utility, [] { return tid(); });
            opener.join();
        }
        // Work ended here: memory is given back a moment later.
        release.workEnded();
    });
    ASSERT_TRUE(test::waitFor([&] { return released.load(); }, 10000)) << "memory was never given back";

    EXPECT_NE(waitedJobTid, idleTid) << "the job waited for ran on the idle thread";
    {
        std::lock_guard l(mu);
        ASSERT_FALSE(served.empty());
        for (const ThreadClass& c : served) {
            EXPECT_NE(c.tid, idleTid) << describe(c);
            EXPECT_FALSE(c.idle) << describe(c);
            EXPECT_EQ(c.nice, startNice) << describe(c);
        }
    }
    // Every thread of the program but the idle one is ordinary.
    int others = 0;
    for (const pid_t t : threadsOfProcess()) {
        if (t == idleTid) continue;
        const ThreadClass c = classOf(t);
        ++others;
        EXPECT_FALSE(c.idle) << describe(c);
        EXPECT_EQ(c.nice, startNice) << describe(c);
    }
    EXPECT_GT(others, QThreadPool::globalInstance()->maxThreadCount()) << "the pools' threads are there to look at";
}

// The quit's drain waits for work in flight (a grab being written), never
// for a read: a read that does not end holds nothing up, and counts as
// under way until it ends.
TEST(Reads, AReadIsCountedAndTheDrainDoesNotWaitForIt) {
    std::promise<void> end;
    const std::shared_future<void> ended = end.get_future().share();
    std::atomic<bool> started{false};
    QFuture<int> read = runRead([ended, &started] {
        started = true;
        ended.wait();
        return 7;
    });
    ASSERT_TRUE(test::waitFor([&] { return started.load(); }, 10000));
    EXPECT_EQ(readsUnderWay(), 1);
    std::atomic<bool> written{false};
    runOn(Priority::UserInitiated, [&written] { written = true; });
    std::atomic<bool> drained{false};
    std::thread drain([&drained] {
        drainPools();
        drained = true;
    });
    EXPECT_TRUE(test::waitFor([&] { return drained.load(); }, 20000)) << "the drain waited for the read";
    EXPECT_TRUE(written.load()) << "the drain waited for other work";
    end.set_value();
    drain.join();
    ASSERT_TRUE(test::waitFor([&] { return read.isFinished(); }, 10000));
    EXPECT_EQ(read.result(), 7);
    EXPECT_TRUE(test::waitFor([] { return readsUnderWay() == 0; }, 10000));
}
