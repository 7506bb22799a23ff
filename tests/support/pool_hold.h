#pragma once
// A pool's every thread held until opened, as long encodings or stalled
// reads hold them.
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tw::test {

// Holds every thread of a pool but `leave` until opened; a watchdog opens it
// after `bound` (far beyond any machine's pace) and says so, so that a test
// whose awaited step only comes once the pool is free fails instead of hanging.
class PoolHold {
public:
    PoolHold(QThreadPool* pool, std::chrono::seconds bound, int leave = 0) {
        const int n = pool->maxThreadCount() - leave;
        for (int i = 0; i < n; ++i)
            pool->start([this] {
                std::unique_lock l(mu_);
                ++holding_;
                changed_.notify_all();
                changed_.wait(l, [this] { return open_; });
                --holding_;
                changed_.notify_all();
            });
        watchdog_ = std::thread([this, bound] {
            std::unique_lock l(mu_);
            if (!changed_.wait_for(l, bound, [this] { return open_; })) {
                timedOut_ = true;
                open_ = true;
                changed_.notify_all();
            }
        });
        std::unique_lock l(mu_);
        changed_.wait(l, [this, n] { return holding_ == n; });
    }
    // Waits until every holder has let its thread go: they touch this
    // object until then.
    ~PoolHold() {
        open();
        watchdog_.join();
        std::unique_lock l(mu_);
        changed_.wait(l, [this] { return holding_ == 0; });
    }
    void open() {
        std::lock_guard l(mu_);
        open_ = true;
        changed_.notify_all();
    }
    // Held here too until opened, on any thread.
    void wait() {
        std::unique_lock l(mu_);
        changed_.wait(l, [this] { return open_; });
    }
    bool timedOut() const {
        std::lock_guard l(mu_);
        return timedOut_;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable changed_;
    int holding_ = 0;
    bool open_ = false;
    bool timedOut_ = false;
    std::thread watchdog_;
};

} // namespace tw::test
