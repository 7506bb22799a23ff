#pragma once
// A one-slot box that keeps only the newest value: a producer (the grab
// thread of a frame stream) puts values at its own pace, one reader takes
// them, so a slow reader never works through a backlog and older values are
// released unread. A read waits a bounded time for a value.
//
// next() blocks its thread while it waits: call it off the GUI thread. One
// reader at a time; a second concurrent read takes the wait over and the
// first one is answered "nothing new" at once, so no reader is left waiting.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace tw {

template <typename T> class LatestFrameMailbox {
public:
    enum class ReadKind {
        fresh,      // a value arrived (carried in `value`)
        nothingNew, // the wait ran out, or a newer read took it over
        closed,     // the mailbox is closed
    };
    struct Read {
        ReadKind kind = ReadKind::nothingNew;
        std::optional<T> value;
    };

    // Offers a value: hands it to the waiting reader, or keeps it in place
    // of an older one. Dropped once closed. Any thread.
    void put(T value) {
        {
            std::lock_guard lock(mu_);
            if (closed_) return;
            newest_ = std::move(value);
        }
        cv_.notify_all();
    }

    // Takes the newest value, waiting up to `waitSeconds` for one.
    Read next(double waitSeconds) {
        std::unique_lock lock(mu_);
        if (closed_) return {ReadKind::closed, std::nullopt};
        if (newest_) return take();
        const uint64_t number = ++waitNumber_;
        cv_.notify_all(); // a read still waiting is displaced now
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
                std::max(0.0, waitSeconds)));
        cv_.wait_until(lock, deadline, [&] { return closed_ || newest_ || waitNumber_ != number; });
        // A newer read took the wait over: it gets what comes.
        if (waitNumber_ != number) return {ReadKind::nothingNew, std::nullopt};
        if (closed_) return {ReadKind::closed, std::nullopt};
        if (newest_) return take();
        return {ReadKind::nothingNew, std::nullopt};
    }

    // Ends the mailbox: the value held is released, a waiting reader is
    // answered "closed", later values are dropped. Any thread.
    void close() {
        std::optional<T> dropped;
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            dropped = std::exchange(newest_, std::nullopt);
        }
        cv_.notify_all();
    }

    bool isClosed() const {
        std::lock_guard lock(mu_);
        return closed_;
    }

private:
    Read take() { return {ReadKind::fresh, std::exchange(newest_, std::nullopt)}; }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::optional<T> newest_;
    bool closed_ = false;
    uint64_t waitNumber_ = 0;
};

} // namespace tw
