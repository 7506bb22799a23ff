/*
 * Keeps a state per key, in which release leaves the server time that the next press is compared
 * with.
 */
#include "platform/key_repeat.h"

namespace tw {

bool KeyRepeatFilter::press(uint32_t key, uint32_t time) {
    State& s = keys_[key];
    // Released at 500, a press at 500 is a repeat; one at 530 is new.
    const bool repeat = s.down || (s.released && s.releasedAt == time);
    s.down = true;
    s.released = false;
    return !repeat;
}

void KeyRepeatFilter::release(uint32_t key, uint32_t time) {
    State& s = keys_[key];
    s.down = false;
    s.released = true;
    s.releasedAt = time;
}

bool KeyRepeatFilter::isDown(uint32_t key) const {
    const auto it = keys_.find(key);
    return it != keys_.end() && it->second.down;
}

} // namespace tw
