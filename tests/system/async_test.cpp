// The rule for coroutines that belong to an object: after an await the
// coroutine goes on only while its owner exists and its session is still
// the owner's current one, and the busy flag it holds is cleared on every
// way out, unless the owner is gone. Reads from outside never wait behind
// reads that do not end. The quit waits for the user's work, never for
// previews.
#include "support/test_env.h"
#include "system/async.h"
#include "system/work_threads.h"

#include <QPromise>
#include <QScopeGuard>
#include <QThread>
#include <qcoro/qcorofuture.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

using namespace tw;

namespace {

// What an owner's coroutine did, kept outside the owner so it can be read
// after the owner is gone.
struct Trace {
    int wentOn = 0;
    int clearedBusy = 0;
};

class Owner : public QObject {
public:
    explicit Owner(Trace& trace) : trace_(trace) {}
    int session = 1;
    bool busy = false;

    QCoro::Task<> work(QFuture<int> value) {
        busy = true;
        const OwnedScopeExit idle(this, [this] {
            busy = false;
            ++trace_.clearedBusy;
        });
        const int id = session;
        const AwaitGuard alive(this, [this, id] { return session == id; });
        const int v = co_await value;
        if (!alive) co_return;
        last = v;
        ++trace_.wentOn;
    }
    int last = 0;

private:
    Trace& trace_;
};

struct Pending {
    QPromise<int> promise;
    Pending() { promise.start(); }
    QFuture<int> future() { return promise.future(); }
    void complete(int v) {
        promise.addResult(v);
        promise.finish();
        test::spin(50);
    }
};

} // namespace

TEST(AwaitGuard, TheOwnerGoesOnAfterTheAwaitWhileItAndItsSessionLast) {
    Trace trace;
    Owner owner(trace);
    Pending p;
    owner.work(p.future());
    EXPECT_TRUE(owner.busy);
    p.complete(7);
    EXPECT_EQ(trace.wentOn, 1);
    EXPECT_EQ(owner.last, 7);
    EXPECT_FALSE(owner.busy);
    EXPECT_EQ(trace.clearedBusy, 1);
}

TEST(AwaitGuard, AnOwnerDeletedDuringTheAwaitSeesNothingAfterIt) {
    Trace trace;
    auto* owner = new Owner(trace);
    Pending p;
    owner->work(p.future());
    delete owner;
    // Without the guard the coroutine would write into the deleted owner.
    p.complete(7);
    EXPECT_EQ(trace.wentOn, 0);
    EXPECT_EQ(trace.clearedBusy, 0) << "the busy flag of a gone owner is not touched";
}

TEST(AwaitGuard, ASessionEndedDuringTheAwaitStopsTheCoroutineAndClearsBusy) {
    Trace trace;
    Owner owner(trace);
    Pending p;
    owner.work(p.future());
    owner.session = 2;
    p.complete(7);
    EXPECT_EQ(trace.wentOn, 0);
    EXPECT_EQ(owner.last, 0);
    EXPECT_FALSE(owner.busy) << "cleared on the early way out too";
    EXPECT_EQ(trace.clearedBusy, 1);
}

// Reads that never end (each waits on a pipe no one writes), more of them
// than the machine has cores: a read started beside them starts at once,
// whether its data is there (it ends with it) or not (its own bound, which
// runs from its start, ends it), while they all still hang. They end once
// their pipes close.
TEST(Reads, AReadStartsAtOnceBesideReadsThatNeverEnd) {
    struct Pipe {
        int read = -1, write = -1;
    };
    const auto opened = [] {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        return Pipe{fds[0], fds[1]};
    };
    const int before = readsUnderWay();
    std::vector<Pipe> held(static_cast<size_t>(2 * QThread::idealThreadCount() + 2));
    // However the test ends, the held reads meet the end of their pipes and end.
    const auto letGo = qScopeGuard([&] {
        for (Pipe& p : held)
            if (p.write >= 0) ::close(p.write);
        EXPECT_TRUE(test::waitFor([&] { return readsUnderWay() == before; }, 60000));
    });
    for (Pipe& p : held) {
        p = opened();
        startRead([fd = p.read] {
            char c;
            (void)::read(fd, &c, 1);
            ::close(fd);
        });
    }
    ASSERT_TRUE(test::waitFor([&] { return readsUnderWay() == before + int(held.size()); }, 60000))
        << "not every held read started: " << readsUnderWay() - before;

    // One whose data is there.
    Pipe ready = opened();
    ASSERT_EQ(::write(ready.write, "x", 1), 1);
    ::close(ready.write);
    const QFuture<char> given = runRead([fd = ready.read] {
        char c = 0;
        (void)::read(fd, &c, 1);
        ::close(fd);
        return c;
    });
    // One whose data never comes, bounded by itself.
    Pipe silent = opened();
    const QFuture<bool> bounded = runRead([fd = silent.read] {
        pollfd wait{fd, POLLIN, 0};
        return ::poll(&wait, 1, 300) == 0;
    });
    const auto closeSilent = qScopeGuard([&] {
        ::close(silent.write);
        if (bounded.isFinished()) ::close(silent.read);
    });

    EXPECT_TRUE(test::waitFor([&] { return given.isFinished() && bounded.isFinished(); }, 60000))
        << "a read waited behind reads that never end";
    if (given.isFinished()) {
        EXPECT_EQ(given.result(), 'x');
    }
    if (bounded.isFinished()) {
        EXPECT_TRUE(bounded.result()) << "its bound ended it";
    }
    EXPECT_EQ(readsUnderWay(), before + int(held.size())) << "the held reads still hang";
}

// The quit's drain waits for the user's work on every pool it runs on (a
// grab, its PNG, the screen's reads for an overlay, a History sweep), and
// not for what is drawn for the screen only: an editor's preview, made
// again when asked, held here in the middle (as a flatten of a huge framed
// picture lasts seconds). Judged by the drain's answer with each job held,
// never by how long it took.
TEST(Quit, TheDrainWaitsForTheUsersWorkAndNotForPreviews) {
    const struct {
        const char* name;
        std::function<void(std::function<void()>)> start;
        bool waited;
    } cases[] = {
        {"userInitiated", [](std::function<void()> j) { startOn(pool(Priority::UserInitiated), std::move(j)); }, true},
        {"grabs", [](std::function<void()> j) { startOn(work::pool(work::Pool::grabs), std::move(j)); }, true},
        {"encodes", [](std::function<void()> j) { startOn(work::pool(work::Pool::encodes), std::move(j)); }, true},
        {"utility", [](std::function<void()> j) { startOn(pool(Priority::Utility), std::move(j)); }, true},
        {"a preview", [](std::function<void()> j) { startPreview(std::move(j)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(drainPools(std::chrono::seconds(60)));
        ASSERT_EQ(previewsUnderWay(), 0);
        std::mutex mu;
        std::condition_variable changed;
        bool started = false, open = false;
        c.start([&] {
            std::unique_lock l(mu);
            started = true;
            changed.notify_all();
            changed.wait(l, [&] { return open; });
        });
        const auto letGo = qScopeGuard([&] {
            {
                std::lock_guard l(mu);
                open = true;
            }
            changed.notify_all();
            EXPECT_TRUE(drainPools(std::chrono::seconds(60)));
            EXPECT_TRUE(test::waitFor([] { return previewsUnderWay() == 0; }, 60000));
        });
        {
            std::unique_lock l(mu);
            ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(60), [&] { return started; }));
        }
        // Held: the drain answers at once either way.
        EXPECT_EQ(drainPools(std::chrono::milliseconds(0)), !c.waited);
        EXPECT_EQ(previewsUnderWay(), c.waited ? 0 : 1) << "the quit's end looks for previews under way";
    }
}
