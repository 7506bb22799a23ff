// The scroll-stitch session over scripted reads, a scripted clock and a
// pause that only moves that clock: when a session ends, what it delivers,
// and how it answers stops.
#include "scroll/scroll_stitch_coordinator.h"
#include "scroll/stitch_test_util.h"
#include "scroll/tall_page.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <functional>
#include <memory>

using tw::Point;
using tw::Rect;
using tw::ScrollFrameRead;
using tw::ScrollStitchCoordinator;
using tw::StitchFrame;
using tw::StitchProgress;
using tw::StitchSessionEvent;
using Kind = StitchSessionEvent::Kind;
using namespace tw::test;

namespace {

// What the reads return, in order; the last entry repeats.
struct Script {
    double now = 100;
    double readCost = 0.05; // clock seconds each read takes
    bool waited = false;    // the reads say they waited for a change
    std::function<QImage(int)> picture;
    std::function<bool(int)> fails = [](int) { return false; };
    std::function<void(int, Script&)> onRead; // after each read (scroll input, ...)
    int reads = 0;
    std::vector<double> pauses;
};

QCoro::Task<ScrollStitchCoordinator::ReadResult> scriptedRead(Script* s) {
    const int i = s->reads++;
    s->now += s->readCost;
    auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await turn;
    if (s->onRead) s->onRead(i, *s);
    if (s->fails(i)) co_return tl::unexpected(QStringLiteral("grab %1 failed").arg(i));
    ScrollFrameRead read;
    read.image = s->picture(i);
    read.waitedForChange = s->waited;
    co_return read;
}

QCoro::Task<> scriptedPause(Script* s, double seconds) {
    s->pauses.push_back(seconds);
    s->now += seconds;
    auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await turn;
}

struct Session {
    Script script;
    std::unique_ptr<ScrollStitchCoordinator> c;
    std::vector<StitchSessionEvent> events;
    int completions = 0;
    std::optional<QImage> result;
    Point pointer{-1000, -1000};

    Session() {
        Script* s = &script;
        c = std::make_unique<ScrollStitchCoordinator>([s](Rect) { return scriptedRead(s); },
                                                      [s](double d) { return scriptedPause(s, d); });
        c->setClock([s] { return s->now; });
        c->setPointerLocation([this] { return pointer; });
    }
    void start(const Rect& area, ScrollStitchCoordinator::Limits limits) {
        c->start(area, limits, [this](const StitchSessionEvent& e) { events.push_back(e); },
                 [this](std::optional<QImage> img) {
                     ++completions;
                     result = std::move(img);
                 });
    }
    bool finish(int ms = 20000) { return waitFor([&] { return completions > 0; }, ms); }
    int count(Kind k) const {
        return int(std::count_if(events.begin(), events.end(), [k](const StitchSessionEvent& e) { return e.kind == k; }));
    }
};

// A page scrolled to the given offsets, one per read; the last one stays.
std::function<QImage(int)> scrolled(const TallPage& page, std::vector<int> offsets) {
    return [&page, offsets](int i) {
        WindowState w;
        w.offset = offsets[size_t(std::min<int>(i, int(offsets.size()) - 1))];
        return page.window(w);
    };
}

const Rect kArea(200, 300, 320, 300); // points, the page's pixel size

ScrollStitchCoordinator::Limits limits(double timeout = 60, int maxFrames = 1000, double settle = 2.5,
                                       std::optional<double> stuck = 1.0) {
    return {0.12, maxFrames, timeout, settle, stuck};
}

} // namespace

TEST(ScrollStitchCoordinator, SettledPageEndsTheSessionAfterTheSettlePause) {
    const TallPage page;
    Session s;
    s.script.picture = scrolled(page, {0, 40, 80});
    s.start(kArea, limits());
    ASSERT_TRUE(s.finish());
    EXPECT_EQ(s.events.front(), StitchSessionEvent::started());
    // Reads 3 and 4 are the first still ones; read 4 is the first settled.
    ASSERT_GE(s.events.size(), 6u);
    EXPECT_EQ(s.events[4], StitchSessionEvent::frame(StitchProgress::needMore));
    EXPECT_EQ(s.events[5], StitchSessionEvent::frame(StitchProgress::settled));
    // Settling began at read 4; 2.5 s later (one-shot reads pause a poll
    // interval when the page stands) the session ended.
    const double settledAt = 100 + 5 * 0.05 + 0.12;
    EXPECT_GE(s.script.now, settledAt + 2.5);
    EXPECT_LT(s.script.now, settledAt + 2.5 + 0.12 + 0.05 + 1e-9);
    // Moving frames were not paused after; still ones a poll interval.
    EXPECT_EQ(s.script.pauses[0], 0);
    EXPECT_EQ(s.script.pauses[1], 0);
    EXPECT_EQ(s.script.pauses[2], 0);
    EXPECT_EQ(s.script.pauses[3], 0.12);
    ASSERT_TRUE(s.result);
    EXPECT_EQ(s.result->height(), 300 + 80);
    EXPECT_EQ(s.completions, 1);
    EXPECT_FALSE(s.c->isRunning());
}

TEST(ScrollStitchCoordinator, ReadsThatWaitedForAChangeAreNotPausedAfter) {
    const TallPage page;
    Session s;
    s.script.waited = true;
    s.script.picture = scrolled(page, {0, 40, 80});
    s.start(kArea, limits(60, 1000, 0.5));
    ASSERT_TRUE(s.finish());
    for (double p : s.script.pauses) EXPECT_EQ(p, 0);
}

TEST(ScrollStitchCoordinator, BudgetsAndClamps) {
    const TallPage page;
    {
        // A frame budget of 0 still allows one read.
        Session s;
        s.script.picture = scrolled(page, {0});
        s.start(kArea, {0.12, 0, 60, 2.5, std::nullopt});
        ASSERT_TRUE(s.finish());
        EXPECT_EQ(s.script.reads, 1);
        ASSERT_TRUE(s.result);
    }
    {
        // A poll interval of 0 becomes a millisecond (a failed read waits one).
        Session s;
        s.script.picture = scrolled(page, {0});
        s.script.fails = [](int i) { return i == 0; };
        s.start(kArea, {0, 1, 60, 2.5, std::nullopt});
        ASSERT_TRUE(s.finish());
        ASSERT_FALSE(s.script.pauses.empty());
        EXPECT_EQ(s.script.pauses[0], 0.001);
    }
    {
        // No time at all: no read, and a new engine has no picture.
        Session s;
        s.script.picture = scrolled(page, {0});
        s.start(kArea, limits(0));
        ASSERT_TRUE(s.finish());
        EXPECT_EQ(s.script.reads, 0);
        EXPECT_FALSE(s.result);
    }
    {
        // A settle pause of 0 ends on the first settled frame.
        Session s;
        s.script.picture = scrolled(page, {0, 40, 80});
        s.start(kArea, limits(60, 1000, 0));
        ASSERT_TRUE(s.finish());
        EXPECT_EQ(s.script.reads, 5);
    }
}

TEST(ScrollStitchCoordinator, ScrollingOnAtTheEndOfThePageEndsItAfterTheStuckSpan) {
    const TallPage page;
    // The user keeps scrolling (input every read) but the page stands.
    for (const auto stuck : {std::optional<double>(1.0), std::optional<double>()}) {
        SCOPED_TRACE(stuck.has_value());
        Session s;
        s.script.picture = scrolled(page, {0, 40, 80});
        s.script.onRead = [&s](int, Script& sc) { s.c->noteScrollInput(sc.now); };
        s.start(kArea, limits(60, 1000, 2.5, stuck));
        ASSERT_TRUE(s.finish());
        const double settledAt = 100 + 5 * 0.05 + 0.12;
        // With a stuck span the session ends a second after the first
        // settled frame; without one only settling ends it.
        const double end = settledAt + (stuck ? 1.0 : 2.5);
        EXPECT_GE(s.script.now, end);
        EXPECT_LT(s.script.now, end + 0.12 + 0.05 + 1e-9);
    }
    {
        // Scroll input older than half a second is not scrolling now.
        Session s;
        s.script.picture = scrolled(page, {0, 40, 80});
        s.script.onRead = [&s](int i, Script& sc) {
            if (i == 0) s.c->noteScrollInput(sc.now);
        };
        s.start(kArea, limits());
        ASSERT_TRUE(s.finish());
        EXPECT_GE(s.script.now, 100 + 5 * 0.05 + 0.12 + 2.5);
    }
}

namespace {

// A page that scrolled once, then a box under the pointer that scrolls by
// itself one row per read while the page stands.
QImage boxFrame(int i) {
    const int offset = i == 0 ? 0 : 30;
    const int inner = i < 2 ? -1 : i; // no box on the first two reads
    const StitchFrame f = cellFrame(64, 100, [&](int y, int b) {
        if (inner >= 0 && y >= 10 && y < 60) return pageCell(inner + y, b, 77);
        return pageCell(offset + y, b);
    });
    QImage img(f.width, f.height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < f.height; ++y) std::memcpy(img.scanLine(y), f.rowBytes(y), size_t(f.width) * 4);
    return img;
}

} // namespace

// Settled frames while the user scrolls and the content under the pointer
// moves: the user still works the page, the session does not end by
// settling (only its time budget ends it).
TEST(ScrollStitchCoordinator, ChangeUnderThePointerWhileScrollingKeepsTheSessionGoing) {
    const Rect area(0, 0, 64, 100);
    for (bool scrolling : {true, false}) {
        SCOPED_TRACE(scrolling);
        Session s;
        s.script.picture = boxFrame;
        s.pointer = Point{20, 100 - 35}; // x 20, row 35 of the picture
        if (scrolling) s.script.onRead = [&s](int, Script& sc) { s.c->noteScrollInput(sc.now); };
        s.start(area, limits(8, 100000, 2.5, 1.0));
        ASSERT_TRUE(s.finish());
        EXPECT_TRUE(s.c->engine().lastStillChangedUnderPointer);
        EXPECT_GT(s.count(Kind::frame), 3);
        if (scrolling)
            EXPECT_GE(s.script.now, 108.0); // the time budget
        else
            EXPECT_LT(s.script.now, 100 + 4.0);
    }
}

TEST(ScrollStitchCoordinator, FailedReads) {
    const TallPage page;
    {
        // Every read fails: one event each, a poll interval between them,
        // and no picture when the time is up.
        Session s;
        s.script.picture = scrolled(page, {0});
        s.script.fails = [](int) { return true; };
        s.start(kArea, limits(1.0));
        ASSERT_TRUE(s.finish());
        EXPECT_EQ(s.count(Kind::failed), s.script.reads);
        EXPECT_GT(s.script.reads, 3);
        for (double p : s.script.pauses) EXPECT_EQ(p, 0.12);
        EXPECT_EQ(s.events[1], StitchSessionEvent::failed(QStringLiteral("grab 0 failed")));
        EXPECT_FALSE(s.result);
    }
    {
        // Some fail, later ones succeed: the picture comes (from the
        // first read that succeeded, at offset 40).
        Session s;
        s.script.picture = scrolled(page, {0, 0, 0, 40, 80});
        s.script.fails = [](int i) { return i < 3; };
        s.start(kArea, limits());
        ASSERT_TRUE(s.finish());
        ASSERT_TRUE(s.result);
        EXPECT_EQ(s.result->height(), 300 + 40);
    }
}

TEST(ScrollStitchCoordinator, StopsFromOutside) {
    const TallPage page;
    {
        // Done before anything was stitched: cancelled, and no picture.
        Session s;
        s.script.picture = scrolled(page, {0});
        s.start(kArea, limits());
        s.c->stop(true);
        EXPECT_EQ(s.completions, 1);
        EXPECT_EQ(s.events.back(), StitchSessionEvent::cancelled());
        EXPECT_FALSE(s.result);
        // A second stop does nothing; the loop ends without a word.
        s.c->stop(true);
        spin(50);
        EXPECT_EQ(s.completions, 1);
        EXPECT_EQ(s.count(Kind::cancelled), 1);
    }
    {
        // Done while scrolling: the picture so far. Cancel: none.
        for (bool deliver : {true, false}) {
            Session s;
            s.script.picture = scrolled(page, {0, 40, 80, 120, 160, 200});
            s.script.onRead = [&s, deliver](int i, Script&) {
                if (i == 3) s.c->stop(deliver);
            };
            s.start(kArea, limits());
            ASSERT_TRUE(s.finish());
            spin(50);
            EXPECT_EQ(s.completions, 1);
            EXPECT_EQ(s.result.has_value(), deliver);
            // The read in flight when Done came was dropped.
            if (deliver) {
                EXPECT_EQ(s.result->height(), 300 + 80);
            }
        }
    }
    {
        // A stop after the loop ended by itself does nothing.
        Session s;
        s.script.picture = scrolled(page, {0, 40, 80});
        s.start(kArea, limits(60, 1000, 0));
        ASSERT_TRUE(s.finish());
        s.c->stop(false);
        EXPECT_EQ(s.completions, 1);
        EXPECT_EQ(s.count(Kind::cancelled), 0);
    }
    {
        // A second start while one runs is refused; the first goes on.
        Session s;
        s.script.picture = scrolled(page, {0, 40, 80});
        s.start(kArea, limits(60, 1000, 0));
        std::vector<StitchSessionEvent> refused;
        int refusedCompletions = 0;
        std::optional<QImage> refusedImage = QImage(1, 1, QImage::Format_RGB32);
        s.c->start(kArea, limits(), [&](const StitchSessionEvent& e) { refused.push_back(e); },
                   [&](std::optional<QImage> img) {
                       ++refusedCompletions;
                       refusedImage = img;
                   });
        EXPECT_EQ(refused, std::vector<StitchSessionEvent>{
                               StitchSessionEvent::failed(QStringLiteral("a scroll session is already running"))});
        EXPECT_EQ(refusedCompletions, 1);
        EXPECT_FALSE(refusedImage);
        ASSERT_TRUE(s.finish());
        EXPECT_TRUE(s.result);
    }
    {
        // The coordinator going ends its loop without callbacks.
        Session s;
        s.script.picture = scrolled(page, {0, 40, 80});
        s.start(kArea, limits(1e6, 1000000, 1e6));
        spin(20);
        s.c.reset();
        spin(100);
        EXPECT_EQ(s.completions, 0);
    }
}

TEST(ScrollStitchCoordinator, PointerIsFedOnlyInsideTheArea) {
    const TallPage page;
    struct Case {
        Rect area;
        Point pointer;
        bool fed;
    };
    const Case cases[] = {
        {kArea, Point{300, 450}, true},
        {kArea, Point{100, 450}, false},
        {Rect(200, 300, 0, 300), Point{200, 450}, false},
    };
    for (const Case& c : cases) {
        Session s;
        s.pointer = c.pointer;
        s.script.picture = scrolled(page, {0, 40, 80});
        s.start(c.area, limits(60, 1000, 0));
        ASSERT_TRUE(s.finish());
        EXPECT_EQ(!s.c->engine().pointerReads.empty(), c.fed);
        if (c.fed) {
            // x 100 of 320, y (600 - 450) = 150 rows from the top; the
            // engine notes canvas rows, so only the band is fixed.
            EXPECT_EQ(s.c->engine().pointerReads.back().band, 100 / (320 / 8));
        }
    }
}

// A picture twice as wide in pixels as the area in points comes out at the
// area's width in points and half its pixel height.
TEST(ScrollStitchCoordinator, PictureIsSizedInPoints) {
    const TallPage page;
    Session s;
    s.script.picture = scrolled(page, {0, 40, 80});
    s.start(Rect(0, 0, 160, 150), limits(60, 1000, 0));
    ASSERT_TRUE(s.finish());
    ASSERT_TRUE(s.result);
    EXPECT_EQ(s.result->devicePixelRatio(), 2.0);
    EXPECT_EQ(s.result->deviceIndependentSize(), QSizeF(160, 190));
    EXPECT_EQ(s.c->currentResult()->size(), s.result->size());
}
