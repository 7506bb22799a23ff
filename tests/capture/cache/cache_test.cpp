// The taken-over cache and the window-list snapshot with a fake clock and
// background jobs that run only when the test says so.
#include "capture/taken_over_cache.h"
#include "capture/window_list_snapshot.h"

#include <gtest/gtest.h>

using namespace tw;

namespace {

// Drives the taken-over cache and the window-list snapshot through injected hooks, so time and
// background work move only when a test moves them. Each sink stores the posted job, and runAll
// later plays the queue in order on the test's own thread. Leaving a job queued therefore stands
// for a read still in progress, which lets a test act before the result lands.
struct Jobs {
    std::vector<std::function<void()>> queued;
    void runAll() {
        // Moved out first, so a job that posts another doesn't grow the list being walked; the new
        // one waits for the next runAll.
        auto q = std::move(queued);
        queued.clear();
        for (auto& j : q) j();
    }
    std::function<void(std::function<void()>)> sink() {
        return [this](std::function<void()> j) { queued.push_back(std::move(j)); };
    }
};

struct TakenFixture {
    double clock = 1000;
    int reads = 0;
    DisplayIDSet next{2};
    Jobs bg, main;
    // Declared last because its hooks use the members above, which must be constructed before it.
    // They capture this, so the fixture must stay where it was built.
    TakenOverCache cache{TakenOverCache::Hooks{
        [] { return TakenOverCache::Displays{{1, Rect(0, 0, 10, 10)}, {2, Rect(10, 0, 10, 10)}}; },
        [this](const TakenOverCache::Displays&) {
            ++reads;
            return next;
        },
        [this] { return clock; }, bg.sink(), main.sink()}};
};

} // namespace

TEST(TakenOverCacheTest, FirstReadIsSynchronousThenFreshForThirtySeconds) {
    TakenFixture f;
    EXPECT_EQ(f.cache.current(), DisplayIDSet{2});
    EXPECT_EQ(f.reads, 1);
    EXPECT_TRUE(f.bg.queued.empty());

    f.next = {1};
    f.clock += 30;  // still fresh
    EXPECT_EQ(f.cache.current(), DisplayIDSet{2});
    EXPECT_TRUE(f.bg.queued.empty());

    // The set was read at 1000: age 30 still counts as fresh, 31 does not.
    f.clock += 1;  // 31 s: the old set, one background refresh
    EXPECT_EQ(f.cache.current(), DisplayIDSet{2});
    EXPECT_EQ(f.bg.queued.size(), 1u);
    EXPECT_EQ(f.cache.current(), DisplayIDSet{2});
    EXPECT_EQ(f.bg.queued.size(), 1u) << "no second anonymous refresh while one runs";

    f.bg.runAll();
    // The main queue hasn't run, so the background job itself must have stored the new set.
    EXPECT_EQ(f.cache.current(), DisplayIDSet{1});
    EXPECT_EQ(f.reads, 2);
    // The refresh ended, so a stale cache may refresh again.
    f.clock += 40;
    f.cache.current();
    EXPECT_EQ(f.bg.queued.size(), 1u);
}

TEST(TakenOverCacheTest, RefreshWithDoneAlwaysRunsAndAnswersOnTheMainQueue) {
    TakenFixture f;
    f.cache.refresh();
    std::optional<DisplayIDSet> got;
    // A refresh with a callback is queued even though one is already pending, unlike the repeated
    // current() calls above.
    f.cache.refresh([&](DisplayIDSet s) { got = s; });
    EXPECT_EQ(f.bg.queued.size(), 2u);
    f.bg.runAll();
    EXPECT_FALSE(got) << "done waits for the main queue";
    f.main.runAll();
    EXPECT_EQ(got, DisplayIDSet{2});
}

TEST(TakenOverCacheTest, ScreenChangeDuringARefreshEmptiesWithoutASecondRead) {
    TakenFixture f;
    f.cache.refresh();
    ASSERT_EQ(f.bg.queued.size(), 1u);
    f.cache.invalidate();
    EXPECT_EQ(f.bg.queued.size(), 1u) << "the running refresh is enough";
    f.next = {1};
    f.bg.runAll();
    EXPECT_EQ(f.reads, 1);
    EXPECT_EQ(f.cache.current(), DisplayIDSet{1});
    EXPECT_EQ(f.reads, 1) << "the refresh stored its result";
}

namespace {
struct SnapFixture {
    double clock = 500;
    int counter = 0;
    Jobs bg;
    WindowListSnapshot snap{WindowListSnapshot::Hooks{
        [this] {
            WindowRecord w;
            // Numbers each read, so a test can tell which one supplied the list.
            w.number = static_cast<uint32_t>(++counter);
            return std::optional<WindowList>(WindowList{w});
        },
        [this] { return clock; }, bg.sink()}};
};
} // namespace

TEST(WindowListSnapshotTest, TheNewestBeginOrDropWins) {
    {
        SnapFixture f;
        f.snap.begin();
        EXPECT_FALSE(f.snap.recentList(120)) << "nothing while the read runs";
        // The queued read still runs afterwards, but its result must be discarded.
        f.snap.drop();
        f.bg.runAll();
        EXPECT_FALSE(f.snap.recentList(120));
    }
    {
        SnapFixture f;
        f.snap.begin();
        f.snap.begin();
        ASSERT_EQ(f.bg.queued.size(), 2u);
        // The reads land in order: the first reads window 1, the second window 2.
        f.bg.runAll();
        const auto list = f.snap.recentList(120);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->front().number, 2u);
    }
}

TEST(WindowListSnapshotTest, RecentListHonoursTheAge) {
    SnapFixture f;
    f.snap.begin();
    f.bg.runAll();
    f.clock += 120;
    EXPECT_TRUE(f.snap.recentList(120));
    // Age 121 misses a limit of 120, yet the list is kept, so the wider limit of 200 still finds
    // it.
    f.clock += 1;
    EXPECT_FALSE(f.snap.recentList(120));
    EXPECT_TRUE(f.snap.recentList(200));
}
