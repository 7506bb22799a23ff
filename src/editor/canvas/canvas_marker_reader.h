#pragma once
// The word lines of one picture, read once in the background for the
// marker's snapping to text. Shared between the canvas (GUI thread) and the
// one job that reads; a canvas that drops it for a new picture lets a
// running reading finish into it unseen.
#include "core/marker_text_snap.h"

#include <QImage>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tw {

class MarkerTextReader : public std::enable_shared_from_this<MarkerTextReader> {
public:
    using Lines = std::vector<MarkerTextSnap::Line>;
    using Read = std::function<Lines(const QImage& picture)>;
    using Runner = std::function<void(std::function<void()> job)>;

    // Starts reading `picture` with `read` through `run`, unless this reader
    // has started already; returns at once.
    void start(const QImage& picture, const Read& read, const Runner& run);
    // The lines read so far; none while reading.
    std::optional<Lines> lines() const;
    // Waits up to `ms` for a started reading to finish; true when lines are
    // there.
    bool wait(int ms) const;
    bool started() const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable done_;
    bool started_ = false;
    std::optional<Lines> lines_;
};

} // namespace tw
