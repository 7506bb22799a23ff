/*
 * Reads the steady clock, which changes to the wall time don't move.
 */
#include "media/clock.h"

#include <chrono>

namespace tw {

media::Nanos monotonicNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace tw
