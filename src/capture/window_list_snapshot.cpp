/*
 * Keeps at most one window list behind a mutex and hands it out only while young enough; begin()
 * and drop() clear it and advance a generation counter, which decides whether a running background
 * job may still store what it read.
 */
#include "capture/window_list_snapshot.h"

#include "system/async.h"

#include <chrono>

namespace tw {

WindowListSnapshot& WindowListSnapshot::shared() {
    // Never deleted, so a job still holding `this` keeps a live object.
    static WindowListSnapshot* s = new WindowListSnapshot();
    return *s;
}

WindowListSnapshot::WindowListSnapshot(Hooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.read) hooks_.read = [] { return windows::read(); };
    if (!hooks_.now)
        hooks_.now = [] {
            using namespace std::chrono;
            return duration<double>(steady_clock::now().time_since_epoch()).count();
        };
    if (!hooks_.background)
        hooks_.background = [](std::function<void()> job) { pool(Priority::UserInitiated)->start(std::move(job)); };
}

void WindowListSnapshot::begin() {
    int mine = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        list_.reset();
        mine = ++generation_;
    }
    auto read = hooks_.read;
    auto now = hooks_.now;
    hooks_.background([this, mine, read, now] {
        std::optional<WindowList> result = read();
        std::lock_guard<std::mutex> g(lock_);
        // A job started as 1 finds 2 after a drop() and leaves without storing.
        if (generation_ != mine) return;
        list_ = std::move(result);
        // Age counts from the end of the read, not from begin().
        readAt_ = now();
    });
}

std::optional<WindowList> WindowListSnapshot::recentList(double maxAge) {
    const double now = hooks_.now();
    std::lock_guard<std::mutex> g(lock_);
    if (list_ && now - readAt_ <= maxAge) return list_;
    return std::nullopt;
}

void WindowListSnapshot::drop() {
    std::lock_guard<std::mutex> g(lock_);
    list_.reset();
    ++generation_;
}

} // namespace tw
