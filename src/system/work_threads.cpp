#include "system/work_threads.h"

#include <QString>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>

namespace tw::work {

namespace {

int cores() { return QThread::idealThreadCount(); }

struct Shape {
    int threads;
    std::optional<int> expiryMs;  // Qt's own (30 s) when not said
};

Shape shapeOf(Pool which) {
    switch (which) {
    case Pool::userInitiated: return {std::max(2, cores()), {}};
    case Pool::grabs: return {std::max(2, cores()), {}};
    case Pool::encodes: return {std::max(2, cores()), {}};
    case Pool::previews: return {std::max(2, cores()), {}};
    case Pool::utility: return {std::max(2, cores() / 2), {}};
    case Pool::background: return {2, {}};
    // Reads wait on others, not on a core: never one behind another.
    case Pool::reads: return {std::numeric_limits<int>::max(), {}};
    case Pool::readings: return {std::max(2, cores()), {}};
    case Pool::readers: return {std::max(1, cores()), 60'000};
    case Pool::indexReaders: return {std::max(1, cores() / 4), 60'000};
    }
    return {1, {}};
}

constexpr int kPools = static_cast<int>(Pool::indexReaders) + 1;

// A job on the user's pools that no one marked is looked for again this
// often while the index waits.
constexpr auto kLookAgain = std::chrono::milliseconds(20);

// The marked jobs of the user's work under way, and the index's threads
// waiting for them to end.
struct UserWorkGate {
    std::mutex mu;
    std::condition_variable ended;
    int marked = 0;
};

UserWorkGate& gate() {
    static UserWorkGate* g = new UserWorkGate; // waited on until the end of the process
    return *g;
}

bool userPoolsBusy() {
    for (Pool p : {Pool::userInitiated, Pool::grabs, Pool::encodes, Pool::readings, Pool::readers})
        if (pool(p)->activeThreadCount() > 0) return true;
    return false;
}

} // namespace

QThreadPool* pool(Pool which) {
    // Never deleted: the quit drains some (async.h) and waits for no read,
    // and a pool's end would wait for a read that never ends.
    static QThreadPool* pools[kPools] = {};
    static std::once_flag once[kPools];
    const int i = static_cast<int>(which);
    std::call_once(once[i], [which, i] {
        const Shape shape = shapeOf(which);
        auto* p = new QThreadPool();
        p->setMaxThreadCount(shape.threads);
        if (shape.expiryMs) p->setExpiryTimeout(*shape.expiryMs);
        pools[i] = p;
    });
    return pools[i];
}

void setUp(QThreadPool& pool, OwnedPool which) {
    switch (which) {
    case OwnedPool::pictureReads: pool.setMaxThreadCount(4); break;
    case OwnedPool::editorWrites:
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1);
        break;
    case OwnedPool::gifPacking: pool.setMaxThreadCount(std::clamp(cores(), 1, 3)); break;
    case OwnedPool::scrollFrames:
        pool.setMaxThreadCount(1);
        pool.setObjectName(QStringLiteral("scroll-frame-stream"));
        break;
    }
}

bool isUsersPool(const QThreadPool* which) {
    return which == pool(Pool::userInitiated) || which == pool(Pool::grabs) || which == pool(Pool::encodes);
}

UserWork::UserWork() {
    UserWorkGate& g = gate();
    std::lock_guard l(g.mu);
    ++g.marked;
}

UserWork::~UserWork() {
    UserWorkGate& g = gate();
    std::lock_guard l(g.mu);
    if (--g.marked == 0) g.ended.notify_all();
}

bool userWorkUnderWay() {
    {
        UserWorkGate& g = gate();
        std::lock_guard l(g.mu);
        if (g.marked > 0) return true;
    }
    return userPoolsBusy();
}

void yieldToUserWork(const std::function<bool()>& stopped) {
    UserWorkGate& g = gate();
    std::unique_lock l(g.mu);
    for (;;) {
        if (stopped && stopped()) return;
        if (g.marked > 0) {
            g.ended.wait(l);
            continue;
        }
        l.unlock();
        const bool busy = userPoolsBusy();
        l.lock();
        if (!busy) return;
        g.ended.wait_for(l, kLookAgain);
    }
}

void wakeYielding() {
    UserWorkGate& g = gate();
    std::lock_guard l(g.mu);
    g.ended.notify_all();
}

} // namespace tw::work
