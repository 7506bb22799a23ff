#pragma once
// The on-screen window list read in the background when an overlay session
// starts, for window picking and for naming the application under a grab.
// The newest begin() or drop() wins over any read still in flight.
#include "platform/windows.h"

#include <functional>
#include <mutex>
#include <optional>

namespace tw {

class WindowListSnapshot {
public:
    struct Hooks {
        std::function<std::optional<WindowList>()> read;       // on a background thread
        std::function<double()> now;                           // seconds
        std::function<void(std::function<void()>)> background;
    };
    static WindowListSnapshot& shared();
    explicit WindowListSnapshot(Hooks hooks = {});

    void begin();
    // The list when stored at most maxAge seconds ago; none while a read runs.
    std::optional<WindowList> recentList(double maxAge);
    void drop();

private:
    Hooks hooks_;
    std::mutex lock_;
    std::optional<WindowList> list_;
    double readAt_ = 0;
    int generation_ = 0;
};

} // namespace tw
