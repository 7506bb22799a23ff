// A held key's repeats told from new presses, both as a server with
// detectable auto-repeat sends them (presses without releases) and as one
// without it does (a release and a press at the same time before each repeat).
#include "platform/key_repeat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Step {
    bool press;
    uint32_t key;
    uint32_t time;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string counted;  // per press in order: 'n' new, 'r' repeat
};

} // namespace

TEST(KeyRepeatFilter, HeldKeysCountOnce) {
    constexpr uint32_t A = 38, B = 56;
    const Case cases[] = {
        {"held with detectable repeat",
         {{true, A, 100}, {true, A, 760}, {true, A, 800}, {true, A, 840}, {false, A, 900}},
         "nrrr"},
        {"held without it: release and press share their time",
         {{true, A, 100}, {false, A, 760}, {true, A, 760}, {false, A, 800}, {true, A, 800}, {false, A, 900}},
         "nrr"},
        {"pressed again after a real release",
         {{true, A, 100}, {false, A, 150}, {true, A, 300}, {false, A, 350}, {true, A, 351}},
         "nnn"},
        {"two keys held at once keep apart",
         {{true, A, 100}, {true, B, 120}, {false, A, 760}, {true, A, 760}, {true, B, 780}, {false, B, 790}, {true, B, 900}},
         "nnrrn"},
        {"a repeat, then the real release, then a new press",
         {{true, A, 100}, {false, A, 760}, {true, A, 760}, {false, A, 770}, {true, A, 1500}},
         "nrn"},
    };
    for (const Case& c : cases) {
        tw::KeyRepeatFilter f;
        std::string counted;
        for (const Step& s : c.steps) {
            if (s.press)
                counted += f.press(s.key, s.time) ? 'n' : 'r';
            else
                f.release(s.key, s.time);
        }
        EXPECT_EQ(counted, c.counted) << c.name;
    }

    // Down until released; forgetting makes the next press new.
    tw::KeyRepeatFilter f;
    EXPECT_TRUE(f.press(A, 10));
    EXPECT_TRUE(f.isDown(A));
    EXPECT_FALSE(f.isDown(B));
    f.clear();
    EXPECT_FALSE(f.isDown(A));
    EXPECT_TRUE(f.press(A, 20));
}
