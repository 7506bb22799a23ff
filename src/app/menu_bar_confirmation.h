#pragma once
// The checkmark on the status item after anything is copied or saved. This
// is the hook callers signal; the status item installs the handler that
// shows the mark. `note()` may be called from any thread.
#include <functional>

namespace tw {

struct MenuBarConfirmation {
    static void note();
    // The handler runs on the thread that calls note(); nullptr removes it.
    static void setHandler(std::function<void()> handler);
};

} // namespace tw
