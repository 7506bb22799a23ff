// Memory goes back once work has ended: the releasers run once a quiet
// spell follows the last piece of work, never while work keeps ending, and
// once for a whole burst.
#include "platform/memory.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(QuietRelease, ReleasesOnceAQuietSpellFollowsTheLastWork) {
    tw::memory::QuietRelease release(2s);
    std::atomic<int> ran{0};
    release.addReleaser([&] { ++ran; });

    // Nothing happens before any work has ended.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ran, 0);

    // A burst: work keeps ending, far more often than the quiet spell.
    for (int i = 0; i < 20; ++i) {
        release.workEnded();
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(ran, 0) << "released while work kept ending";

    // Quiet: one release for the whole burst, and no more after it.
    ASSERT_TRUE(waitUntil([&] { return ran == 1; }, 20s));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(release.releases(), 1);

    // Work again, another release.
    release.workEnded();
    ASSERT_TRUE(waitUntil([&] { return ran == 2; }, 20s));
}

} // namespace
