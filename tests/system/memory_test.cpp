// Memory goes back once work has ended: the releasers run once a quiet
// spell follows the last piece of work, never while work keeps ending, and
// once for a whole burst; and what the heap kept of freed work is then
// handed back to the system.
#include "support/sanitized.h"
#include "system/memory.h"

#include <QFile>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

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

// The process's resident anonymous memory, in kB.
long residentAnonKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:")) return line.mid(8).trimmed().split(' ').value(0).toLong();
    return -1;
}

TEST(QuietRelease, ReleasesOnceAQuietSpellFollowsTheLastWork) {
    constexpr auto quiet = 2s;
    tw::memory::QuietRelease release(quiet);
    std::atomic<int> ran{0};
    release.addReleaser([&] { ++ran; });

    // Nothing happens before any work has ended.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ran, 0);

    // A burst: work keeps ending, far more often than the quiet spell.
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longestGap{};
    for (int i = 0; i < 20; ++i) {
        release.workEnded();
        const auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
        std::this_thread::sleep_for(50ms);
    }
    // (A machine that held this thread back for a whole quiet spell made
    // one: a release then is right.)
    if (longestGap < quiet) {
        EXPECT_EQ(ran, 0) << "released while work kept ending";
    }

    // Quiet: one release for the whole burst, and no more after it.
    ASSERT_TRUE(waitUntil([&] { return ran >= 1; }, 20s));
    const int afterBurst = ran;
    std::this_thread::sleep_for(quiet + 500ms);
    EXPECT_EQ(ran, afterBurst);

    // Work again, another release.
    release.workEnded();
    ASSERT_TRUE(waitUntil([&] { return ran == afterBurst + 1; }, 20s));
}

// Small blocks live in the heap; freed below a block still in use at its
// top, their pages stay with the process (free() trims only the top) until
// the quiet release hands them back.
TEST(QuietRelease, FreedHeapPagesGoBackToTheSystem) {
    if (tw::test::kSanitized) GTEST_SKIP() << tw::test::kHeapMeasuredInThePlainBuild;
    tw::memory::QuietRelease release(200ms);
    std::atomic<int> ran{0};
    release.addReleaser([&] { ++ran; });

    constexpr size_t kBlock = 16 * 1024, kBlocks = 4096;  // 64 MB
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    for (size_t i = 0; i < kBlocks; ++i) {
        void* b = std::malloc(kBlock);
        ASSERT_TRUE(b);
        std::memset(b, 0x5a, kBlock);  // resident
        blocks.push_back(b);
    }
    void* top = std::malloc(kBlock);  // holds the heap's top
    std::memset(top, 0x5a, kBlock);
    for (void* b : blocks) std::free(b);
    const long kept = residentAnonKb();
    ASSERT_GT(kept, 0);

    release.workEnded();
    ASSERT_TRUE(waitUntil([&] { return ran == 1; }, 20s));
    const long after = residentAnonKb();
    std::free(top);
    EXPECT_LT(after, kept - 32 * 1024) << "kept " << kept << " kB, then " << after << " kB";
}

} // namespace
