#pragma once
// The one monotonic clock of a take: the screen stream stamps its frames
// with it and the sound its chunks, so the two line up.
#include "media/media.h"

namespace tw {

// Now, in nanoseconds.
media::Nanos monotonicNow();

} // namespace tw
