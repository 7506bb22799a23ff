// Which windows the overlay offers for picking, and which one a point hits.
#include "capture/window_candidates.h"
#include "capture/window_list_snapshot.h"

#include <gtest/gtest.h>

using namespace tw;

namespace {

// Must differ from the default pid of 100 in win(), or every record would be dropped as the
// overlay's own window.
constexpr int32_t kOwn = 4000;

// Leaving out layer, alpha or pid gives an ordinary window; passing std::nullopt gives a record
// that lacks the value. The cases below rely on that difference.
WindowRecord win(uint32_t id, Rect bounds, std::optional<int> layer = 0, std::optional<double> alpha = 1.0,
                 std::optional<int32_t> pid = 100) {
    WindowRecord w;
    w.number = id;
    // Kept different from the number, so that a candidate built from the wrong one of the two ids
    // fails the windowID checks.
    w.client = id + 1;
    w.layer = layer;
    w.alpha = alpha;
    w.pid = pid;
    w.bounds = bounds;
    w.ownerName = QStringLiteral("App%1").arg(id);
    return w;
}

// A candidate without an id shows up as 0, so it still counts towards the list's length instead of
// vanishing.
std::vector<uint32_t> ids(const std::vector<OverlayWindowCandidate>& list) {
    std::vector<uint32_t> out;
    for (const auto& c : list) out.push_back(c.windowID.value_or(0));
    return out;
}

} // namespace

TEST(WindowCandidates, OnlyVisibleNormalWindowsOfOtherProcessesOfAtLeast40Points) {
    struct Case {
        const char* what;
        WindowRecord record;
        bool kept;
    };
    const Rect ok(0, 0, 300, 200);
    WindowRecord noBounds = win(11, ok);
    // win() takes a plain Rect, so a record with no bounds at all has to be made by clearing them
    // afterwards. It is a separate case from a null rectangle.
    noBounds.bounds.reset();
    const std::vector<Case> cases = {
        {"plain window", win(1, ok), true},
        {"no layer", win(2, ok, std::nullopt), false},
        {"floating level", win(3, ok, WindowLevel::Floating), false},
        {"override-redirect level", win(4, ok, WindowLevel::ScreenSaver), false},
        {"alpha 0", win(5, ok, 0, 0.0), false},
        {"no alpha", win(6, ok, 0, std::nullopt), false},
        {"half transparent", win(7, ok, 0, 0.5), true},
        {"own process", win(8, ok, 0, 1.0, kOwn), false},
        {"no process id", win(9, ok, 0, 1.0, std::nullopt), true},
        {"null bounds", win(10, Rect::null()), false},
        {"no bounds", noBounds, false},
        {"39 wide", win(12, Rect(0, 0, 39, 40)), false},
        {"39 high", win(13, Rect(0, 0, 40, 39)), false},
        {"exactly 40 by 40", win(14, Rect(0, 0, 40, 40)), true},
    };
    for (const Case& c : cases) {
        // Each record is listed alone, so the size of the result tells whether that one was kept.
        // The height 1080 only serves to turn y round and plays no part in the choice.
        const auto got = WindowCandidates::fromList({c.record}, 1080, kOwn);
        EXPECT_EQ(got.size(), c.kept ? 1u : 0u) << c.what;
    }
}

TEST(WindowCandidates, FramesTurnIntoGlobalPointsInListOrder) {
    WindowRecord anon = win(3, Rect(0, 0, 50, 50));
    anon.ownerName.reset();
    anon.number.reset();
    const WindowList list = {win(1, Rect(100, 50, 800, 600)), win(2, Rect(10, -400, 500, 300)), anon};
    const auto got = WindowCandidates::fromList(list, 1080, kOwn);
    ASSERT_EQ(got.size(), 3u);
    // List y runs down from the top and global y runs up from the bottom, so y becomes height - y
    // - window height: 1080 - 50 - 600 = 430. The size and x stay as they are.
    EXPECT_EQ(got[0].rect, Rect(100, 430, 800, 600));
    EXPECT_EQ(got[0].ownerName, QStringLiteral("App1"));
    EXPECT_EQ(got[0].windowID, 1u);
    // A display above the primary one: negative list y, global y above H.
    EXPECT_EQ(got[1].rect, Rect(10, 1180, 500, 300));
    // A missing name or number does not drop the window; the candidate just carries the gap on.
    EXPECT_FALSE(got[2].ownerName);
    EXPECT_FALSE(got[2].windowID);
}

TEST(WindowCandidates, PointAnswersTheFrontWindowWithMinimumEdgesInside) {
    const auto list = WindowCandidates::fromList(
        {win(1, Rect(100, 100, 200, 200)), win(2, Rect(0, 0, 1000, 1000))}, 1000, kOwn);
    // Global rectangles: front (100, 700, 200, 200), back (0, 0, 1000, 1000).
    EXPECT_EQ(WindowCandidates::at(list, Point(150, 750))->windowID, 1u);
    EXPECT_EQ(WindowCandidates::at(list, Point(100, 700))->windowID, 1u);  // minimum corner is in
    EXPECT_EQ(WindowCandidates::at(list, Point(300, 750))->windowID, 2u);  // maximum edge is out
    EXPECT_EQ(WindowCandidates::at(list, Point(50, 50))->windowID, 2u);
    // x = 1000 is the back window's maximum edge, 0 + 1000, so the point hits nothing.
    EXPECT_FALSE(WindowCandidates::at(list, Point(1000, 10)));
    EXPECT_FALSE(WindowCandidates::at({}, Point(1, 1)));
}

TEST(WindowCandidates, SnapshotIsUsedUpTo120SecondsThenTheListIsReadAgain) {
    double now = 1000;
    int snapshotReads = 0;
    WindowListSnapshot::Hooks hooks;
    hooks.read = [&]() -> std::optional<WindowList> {
        ++snapshotReads;
        return WindowList{win(1, Rect(0, 0, 100, 100))};
    };
    // Captured by reference, so assigning `now` further down moves the snapshot's clock without
    // waiting.
    hooks.now = [&] { return now; };
    // Running the job at once means begin() has stored its list, stamped 1000, before it returns.
    hooks.background = [](std::function<void()> job) { job(); };
    WindowListSnapshot snapshot(hooks);
    snapshot.begin();

    int freshReads = 0;
    WindowCandidates::Sources src;
    src.snapshot = &snapshot;
    src.readNow = [&]() -> std::optional<WindowList> {
        ++freshReads;
        return WindowList{win(2, Rect(0, 0, 100, 100))};
    };
    src.ownPid = [] { return kOwn; };

    // 1120 - 1000 = 120 seconds is still accepted; one second more makes load() call readNow. The
    // different window numbers, 1 and 2, show which source answered.
    now = 1120;
    EXPECT_EQ(ids(WindowCandidates::load(600, src)), std::vector<uint32_t>{1});
    EXPECT_EQ(freshReads, 0);
    now = 1121;
    EXPECT_EQ(ids(WindowCandidates::load(600, src)), std::vector<uint32_t>{2});
    EXPECT_EQ(freshReads, 1);
    // The fresh read is not stored back into the snapshot.
    const auto stored = snapshot.recentList(1000);
    // The limit of 1000 seconds lets the 121-second-old list through, so its contents can be
    // looked at.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->front().number, 1u);
    EXPECT_EQ(snapshotReads, 1);

    // The clock still stands at 1121, so the snapshot is too old. When the fresh read fails,
    // load() returns an empty list and does not go back to the old one.
    src.readNow = [] { return std::optional<WindowList>(); };
    EXPECT_TRUE(WindowCandidates::load(600, src).empty());
}
