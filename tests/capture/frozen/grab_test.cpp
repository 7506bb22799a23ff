// The frozen grab's pure rules, the display-content cache over a fake
// listing, and the parallel grab over a fake per-display grabber whose
// displays complete (or fail) when the test says so.
#include "capture/display_content_cache.h"
#include "capture/frozen_grab.h"
#include "support/test_env.h"
#include "system/log.h"

#include <QCoreApplication>
#include <QPromise>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using namespace tw;
using FrozenGrab::PictureResult;

namespace {

FrozenPicture picture(int w, int h, QRgb fill = 0xff336699) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return FrozenPicture{img, nullptr};
}

CaptureTarget target(uint32_t id, Rect frame, int pw, int ph) {
    CaptureTarget t;
    t.displayID = id;
    t.screenFrame = frame;
    t.globalRect = frame;
    t.localRect = Rect(0, 0, frame.width(), frame.height());
    t.pixelWidth = pw;
    t.pixelHeight = ph;
    return t;
}

// Captures log lines for the duration of a test.
struct LogLines {
    std::vector<QString> lines;
    LogLines() {
        Log::setSink([this](LogLevel, const QString& l) { lines.push_back(l); });
    }
    ~LogLines() { Log::setSink({}); }
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& l : lines) n += l.startsWith(prefix);
        return n;
    }
};

} // namespace

TEST(FreezeOrderTest, PointerDisplayFirstThenTheOthersAscending) {
    const std::vector<Rect> sideBySide{Rect(0, 0, 1920, 1080), Rect(1920, 0, 1920, 1080), Rect(3840, 0, 1280, 1024)};
    struct Case {
        const char* what;
        Point pointer;
        std::vector<int> order;
    } cases[] = {
        {"on the first", {10, 10}, {0, 1, 2}},
        {"on the second", {2000, 500}, {1, 0, 2}},
        {"on the third", {4000, 20}, {2, 0, 1}},
        {"on the shared edge: the display whose minimum edge it is", {1920, 500}, {1, 0, 2}},
        {"on the last display's maximum edge: outside", {5120, 10}, {0, 1, 2}},
        {"outside every frame", {-5, -5}, {0, 1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(FrozenGrab::freezeOrder(sideBySide, c.pointer), c.order) << c.what;
    EXPECT_TRUE(FrozenGrab::freezeOrder({}, {0, 0}).empty());
    // Overlapping frames: the first that holds the point wins.
    EXPECT_EQ(FrozenGrab::freezeOrder({Rect(0, 0, 100, 100), Rect(50, 0, 100, 100)}, {60, 10}),
              (std::vector<int>{0, 1}));
}

TEST(PreparedPictureTest, OnlyAPictureOfExactlyTheTargetsPixelSize) {
    const CaptureTarget t = target(7, Rect(0, 0, 1440, 900), 288, 180);
    struct Case {
        const char* what;
        PictureMap map;
        bool used;
    } cases[] = {
        {"exact size", {{7, picture(288, 180)}, {8, picture(10, 10)}}, true},
        {"one pixel narrower", {{7, picture(287, 180)}}, false},
        {"one pixel shorter", {{7, picture(288, 179)}}, false},
        {"another display only", {{8, picture(288, 180)}}, false},
        {"empty map", {}, false},
    };
    for (const Case& c : cases) {
        const auto r = FrozenGrab::preparedPicture(c.map, t);
        EXPECT_EQ(r.has_value(), c.used) << c.what;
        if (r) {
            ASSERT_EQ(r->size(), 1u) << c.what;
            EXPECT_EQ(r->begin()->first, 7u);
        }
    }
}

TEST(FrozenGrabRulesTest, UsableWindowNumbers) {
    EXPECT_FALSE(FrozenGrab::usableWindowNumber(0));
    EXPECT_FALSE(FrozenGrab::usableWindowNumber(-1));
    EXPECT_TRUE(FrozenGrab::usableWindowNumber(1));
    EXPECT_TRUE(FrozenGrab::usableWindowNumber(4294967295LL));
    EXPECT_FALSE(FrozenGrab::usableWindowNumber(4294967296LL));
}

// ---- the display-content cache over a fake listing

namespace {

struct FakeListing {
    int lists = 0;
    bool fail = false;
    bool granted = true;
    std::vector<std::function<void()>> jobs;
    DisplayContentCache::Listing next;
    DisplayContentCache cache{DisplayContentCache::Hooks{
        [this]() -> DisplayContentCache::ListResult {
            ++lists;
            if (fail) return tl::unexpected(CaptureError::sckFailed(QStringLiteral("listing refused")));
            return next;
        },
        [this] { return granted; }, [this](std::function<void()> j) { jobs.push_back(std::move(j)); }}};

    FakeListing() { next = listing({1, 2}, {100}); }
    static DisplayContentCache::Listing listing(std::vector<uint32_t> ids, std::vector<uint32_t> icons) {
        DisplayContentCache::Listing l;
        for (uint32_t id : ids) l.displays.push_back({id, QRect(0, 0, 10, 10), 1});
        for (uint32_t n : icons) {
            WindowRecord w;
            w.number = n;
            l.icons.push_back(w);
        }
        return l;
    }
    void runJobs() {
        auto q = std::move(jobs);
        jobs.clear();
        for (auto& j : q) j();
    }
};

std::vector<uint32_t> idsOf(const DisplayContentCache::Displays& d) {
    std::vector<uint32_t> out;
    for (const auto& x : d) out.push_back(x.displayID);
    return out;
}

} // namespace

TEST(DisplayContentCacheTest, CachedListAnswersOnlyMatchingCountAndIDs) {
    FakeListing f;
    ASSERT_TRUE(f.cache.displaysNow(2, {1}, false));  // cold: lists on demand
    EXPECT_EQ(f.lists, 1);
    struct Case {
        const char* what;
        int count;
        DisplayIDSet containing;
        int listsAfter;
    } cases[] = {
        {"two displays containing 1", 2, {1}, 1},
        {"two displays containing both", 2, {1, 2}, 1},
        {"two displays, nothing named", 2, {}, 1},
        {"three displays", 3, {1}, 2},
        {"an id it lacks", 2, {9}, 3},
        {"count 0 with a non-empty cache", 0, {}, 4},
    };
    for (const Case& c : cases) {
        const auto r = f.cache.displaysNow(c.count, c.containing, false);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(idsOf(*r), (std::vector<uint32_t>{1, 2})) << c.what;
        EXPECT_EQ(f.lists, c.listsAfter) << c.what;
    }
    // Fresh always lists.
    ASSERT_TRUE(f.cache.displaysNow(2, {1}, true));
    EXPECT_EQ(f.lists, 5);
}

TEST(DisplayContentCacheTest, CountZeroIsAnsweredFromAnEmptyCachedList) {
    FakeListing f;
    f.next = FakeListing::listing({}, {});
    ASSERT_TRUE(f.cache.displaysNow(0, {}, false));
    ASSERT_TRUE(f.cache.displaysNow(0, {}, false));
    EXPECT_EQ(f.lists, 1);
}

TEST(DisplayContentCacheTest, AFailedListingLeavesTheCacheAsItWas) {
    FakeListing f;
    ASSERT_TRUE(f.cache.displaysNow(2, {}, true));
    f.fail = true;
    const auto r = f.cache.displaysNow(2, {}, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description(), QStringLiteral("listing refused"));
    EXPECT_EQ(f.cache.desktopIconsNow().size(), 1u);
    EXPECT_TRUE(f.cache.displaysNow(2, {1, 2}, false)) << "still cached";
    EXPECT_EQ(f.lists, 2);
}

TEST(DisplayContentCacheTest, DesktopIconsOnAColdCacheWhoseListingFailsAreEmpty) {
    FakeListing f;
    f.fail = true;
    EXPECT_TRUE(f.cache.desktopIconsNow().empty());
    f.fail = false;
    EXPECT_EQ(f.cache.desktopIconsNow().size(), 1u);
    EXPECT_EQ(f.cache.desktopIconsNow().size(), 1u);
    EXPECT_EQ(f.lists, 2) << "the second call is served from the cache";
}

TEST(DisplayContentCacheTest, DropAndWarmRelistsOnlyWithAccess) {
    FakeListing f;
    ASSERT_TRUE(f.cache.displaysNow(2, {}, true));
    f.granted = false;
    f.cache.dropAndWarm();
    EXPECT_TRUE(f.jobs.empty()) << "no background listing without access";
    f.granted = true;
    f.cache.dropAndWarm();
    ASSERT_EQ(f.jobs.size(), 1u);
    f.next = FakeListing::listing({1, 2, 3}, {});
    f.runJobs();
    EXPECT_EQ(f.lists, 2);
    ASSERT_TRUE(f.cache.displaysNow(3, {3}, false));
    EXPECT_EQ(f.lists, 2) << "the warm listing filled the cache";
}

TEST(DisplayContentCacheTest, OnlyAChangeOfTheDesktopIconWindowsDropsTheCache) {
    FakeListing f;
    ASSERT_TRUE(f.cache.displaysNow(2, {}, true));
    // Another program's windows: the icons are the same.
    f.next = FakeListing::listing({1, 2, 3}, {100});
    f.cache.desktopWindowsMayHaveChanged();
    f.runJobs();
    const auto same = f.cache.displaysNow(2, {1}, false);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->size(), 2u) << "left alone";
    // The icon program started again: new icon windows.
    f.next = FakeListing::listing({1, 2, 3}, {200});
    f.cache.desktopWindowsMayHaveChanged();
    f.runJobs();
    const auto icons = f.cache.desktopIconsNow();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(*icons[0].number, 200u);
}

// ---- the parallel grab over a fake per-display grabber

namespace {

struct FakeGrabber {
    struct Call {
        uint32_t displayID;
        WindowList excluding;
        FrozenGrab::CancelFlag cancel;
        std::shared_ptr<QPromise<PictureResult>> promise;
    };
    std::vector<Call> calls;
    FakeListing listing;
    int activeDisplays = 2;

    FakeGrabber() {
        FrozenGrab::Env& e = FrozenGrab::env();
        e.cache = &listing.cache;
        e.activeDisplayCount = [this] { return activeDisplays; };
        // Warm, as at launch.
        (void)listing.cache.displaysNow(2, {}, true);
        e.grab = [this](const CaptureTarget& t, const WindowList& ex, FrozenGrab::CancelFlag c) {
            auto p = std::make_shared<QPromise<PictureResult>>();
            p->start();
            calls.push_back({t.displayID, ex, c, p});
            return p->future();
        };
    }
    ~FakeGrabber() {
        for (Call& c : calls)
            if (!c.promise->future().isFinished()) c.promise->finish();
        FrozenGrab::resetEnv();
    }
    Call* call(uint32_t id) {
        for (Call& c : calls)
            if (c.displayID == id && !c.promise->future().isFinished()) return &c;
        return nullptr;
    }
    bool running(size_t n) {
        return test::waitFor([&] {
            size_t live = 0;
            for (Call& c : calls) live += !c.promise->future().isFinished();
            return live == n;
        });
    }
    void complete(uint32_t id, PictureResult r) {
        Call* c = call(id);
        ASSERT_NE(c, nullptr) << "no grab running for display " << id;
        c->promise->addResult(std::move(r));
        c->promise->finish();
        test::spin(20);
    }
};

const std::vector<CaptureTarget> kTwo{target(1, Rect(0, 0, 100, 50), 200, 100),
                                      target(2, Rect(100, 0, 100, 50), 100, 50)};

} // namespace

TEST(CaptureDisplaysTest, GrabsAllDisplaysAtOnceAndKeysThemByDisplay) {
    FakeGrabber g;
    WindowRecord own;
    own.number = 42;
    auto task = FrozenGrab::captureDisplays(kTwo, WindowList{own});
    ASSERT_TRUE(g.running(2)) << "both grabs run before either completes";
    EXPECT_EQ(*g.calls[1].excluding.at(0).number, 42u) << "the same exclusions for every display";
    g.complete(2, picture(100, 50));
    EXPECT_FALSE(task.isReady());
    g.complete(1, picture(200, 100));
    const auto r = QCoro::waitFor(std::move(task));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ(r->at(1).image.width(), 200);
    EXPECT_EQ(r->at(2).image.width(), 100);
    EXPECT_EQ(g.listing.lists, 1) << "served from the warm cache";
}

TEST(CaptureDisplaysTest, TheFirstFailureCancelsTheOthersWaitsForThemAndGivesNoPartialMap) {
    FakeGrabber g;
    g.listing.fail = false;
    auto task = FrozenGrab::captureDisplays(kTwo, {});
    ASSERT_TRUE(g.running(2));
    g.listing.fail = true;  // the retry's fresh listing fails too
    g.complete(1, tl::unexpected(CaptureError::sckFailed(QStringLiteral("display gone"))));
    EXPECT_TRUE(g.calls[1].cancel->load()) << "the sibling is told to stop";
    EXPECT_FALSE(task.isReady()) << "the call waits for the sibling";
    g.complete(2, picture(100, 50));
    ASSERT_TRUE(test::waitFor([&] { return task.isReady(); }));
    EXPECT_EQ(g.calls.size(), 2u) << "no second grab when the fresh listing fails";
    const auto r = QCoro::waitFor(std::move(task));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description(), QStringLiteral("listing refused"));
}

TEST(CaptureDisplaysTest, AFailureWithTheCachedListIsRetriedOnceWithAFreshList) {
    FakeGrabber g;
    LogLines log;
    auto task = FrozenGrab::captureDisplays(kTwo, {});
    ASSERT_TRUE(g.running(2));
    g.complete(2, tl::unexpected(CaptureError::sckFailed(QStringLiteral("stale"))));
    g.complete(1, picture(200, 100));
    ASSERT_TRUE(g.running(2));
    EXPECT_EQ(g.calls.size(), 4u) << "a second grab of both displays";
    g.complete(1, picture(200, 100));
    g.complete(2, picture(100, 50));
    const auto r = QCoro::waitFor(std::move(task));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 2u);
    EXPECT_EQ(g.listing.lists, 2) << "the second read was fresh";
    EXPECT_EQ(log.count(QStringLiteral("frozen grab with cached displays failed: ")), 1);
}

TEST(CaptureDisplaysTest, NoDisplayCases) {
    FakeGrabber g;
    struct Case {
        const char* what;
        std::vector<CaptureTarget> targets;
    } cases[] = {
        {"no targets", {}},
        {"a display the listing lacks", {target(9, Rect(0, 0, 10, 10), 10, 10)}},
        {"two targets on one display", {kTwo[0], kTwo[0]}},
    };
    for (const Case& c : cases) {
        const auto r = QCoro::waitFor(FrozenGrab::captureDisplays(c.targets, {}));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), CaptureError::noDisplay()) << c.what;
    }
    EXPECT_TRUE(g.calls.empty()) << "nothing was grabbed";
}

TEST(CaptureDisplaysTest, AnUnreadableDisplayCountAsksTheCacheWithZero) {
    FakeGrabber g;
    g.activeDisplays = 0;
    g.listing.next = FakeListing::listing({1, 2}, {});
    // Two cached displays never answer a count of 0: the cache lists afresh.
    auto task = FrozenGrab::captureDisplays({kTwo[0]}, {});
    ASSERT_TRUE(g.running(1));
    g.complete(1, picture(200, 100));
    ASSERT_TRUE(QCoro::waitFor(std::move(task)));
    EXPECT_EQ(g.listing.lists, 2);
}
