#pragma once
// Tells a key's first press from the presses its auto-repeat makes while it
// is held. A client that asked the X server for detectable auto-repeat gets
// a held key as presses without releases; any other client gets a release
// and a press with the same server time before each repeat. Both read as
// repeats here; a press after a real release (a later time) is a new press.
// One thread at a time.
#include <cstdint>
#include <map>

namespace tw {

class KeyRepeatFilter {
public:
    // The key went down at this server time: true for a new press, false
    // for an auto-repeat.
    bool press(uint32_t key, uint32_t time);
    // The key went up at this server time, or seemed to: a press at the
    // same time shows it was the first half of a repeat.
    void release(uint32_t key, uint32_t time);
    // Whether the key is down now, as far as this filter saw.
    bool isDown(uint32_t key) const;
    // Forgets every key (the keyboard map changed).
    void clear() { keys_.clear(); }

private:
    struct State {
        bool down = false;
        bool released = false;
        uint32_t releasedAt = 0;
    };
    std::map<uint32_t, State> keys_;
};

} // namespace tw
