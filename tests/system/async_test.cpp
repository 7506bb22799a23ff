// The rule for coroutines that belong to an object: after an await the
// coroutine goes on only while its owner exists and its session is still
// the owner's current one, and the busy flag it holds is cleared on every
// way out, unless the owner is gone.
#include "support/test_env.h"
#include "system/async.h"

#include <QPromise>
#include <qcoro/qcorofuture.h>
#include <gtest/gtest.h>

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
