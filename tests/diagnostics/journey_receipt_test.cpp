/*
 * Drives one screen-grab journey at a time through the static hooks of JourneyReceipt and reads
 * back the record it leaves in the defaults store. A journey opens with begin(), gathers presses,
 * drags, draws and pointer moves, and is written when the overlay finishes as cancelled or, after
 * an overlay that was not cancelled, when copied() is called. The open journey, clock, store and
 * log sink are all process-wide, so the fixture replaces them before each test and puts them back
 * after. The tallies and the turn timer are also tested alone, and one last test runs the stall
 * meter on a real event loop.
 */
#include "diagnostics/journey_receipt.h"
#include "diagnostics/use_receipts.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tw;

namespace {

const QString kKey = QStringLiteral("journey.regionGrab");

// A clock the test moves by hand, and the standard store swapped for memory.
struct JourneyTest : ::testing::Test {
    double now = 1024;  // steps below are binary fractions, so spans are exact
    // Milliseconds, on the same scale as the event timestamps given to moved(); it is separate
    // from now, which counts seconds.
    uint32_t uptime = 50000;
    std::shared_ptr<Defaults> store = Defaults::inMemory();
    std::vector<QString> lines;

    void SetUp() override {
        // The clock and the log sink capture this fixture, so TearDown has to replace them before
        // the fixture is destroyed.
        JourneyReceipt::setClock(JourneyReceipt::Clock{[this] { return now; }, [this] { return uptime; }});
        JourneyReceipt::setPointerDisplayProvider(
            [] { return JourneyReceipt::PointerDisplay{7u, true}; });
        Defaults::setStandard(store);
        Log::setSink([this](LogLevel, const QString& l) {
            if (l.startsWith(QStringLiteral("journey "))) lines.push_back(l);
        });
        // The open journey is static and could otherwise carry over from an earlier test.
        JourneyReceipt::current.reset();
    }
    void TearDown() override {
        JourneyReceipt::stopStallMeter();
        JourneyReceipt::stopWatching();
        JourneyReceipt::current.reset();
        JourneyReceipt::setClock(std::nullopt);
        JourneyReceipt::setPointerDisplayProvider(nullptr);
        Defaults::setStandard(nullptr);
        Log::setSink(nullptr);
    }
    std::vector<JourneyRecord> saved() { return UseReceipts::records<JourneyRecord>(kKey, *store); }
    // Reads the raw JSON, where a key left out can be told from one that is present. A list must
    // already be saved, since the optional text is dereferenced unchecked.
    QJsonObject savedObject(int i) {
        return QJsonDocument::fromJson(store->stringValue(kKey)->toUtf8()).array().at(i).toObject();
    }
};

} // namespace

TEST_F(JourneyTest, CancelBeforeAnyClickThenALateCopyWritesOneRecord) {
    JourneyReceipt::begin(1765000000.5);
    now += 0.25;
    JourneyReceipt::overlayFinished(true);
    JourneyReceipt::copied();  // no journey open any more: nothing written, nothing logged
    const auto list = saved();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].outcome, QStringLiteral("cancelled"));
    EXPECT_FALSE(list[0].clipboard);
    EXPECT_EQ(list[0].presses, 0);
    EXPECT_FALSE(list[0].firstPressDragged);
    EXPECT_EQ(list[0].totalMs, 250);
    const QJsonObject o = savedObject(0);
    for (const char* absent : {"appActive", "keyWindowUnderPointer", "overlayFitsDisplay", "copyMs", "presentMs"})
        EXPECT_FALSE(o.contains(QLatin1String(absent))) << absent;
    EXPECT_EQ(o.value(QStringLiteral("pointerDisplayID")).toInt(), 7);
    ASSERT_EQ(lines.size(), 1u);
    // The active time is taken from the record rather than fixed here. A journey still open would
    // give an empty string and fail the comparison; in the log line -1 stands for a time that was
    // never measured.
    const QString active = JourneyReceipt::current ? QString() : QString::number(list[0].activeMs.value_or(-1));
    EXPECT_EQ(lines[0], QStringLiteral("journey cancelled: presses 0, drag starts 0, present -1 ms, active %1 ms, "
                                       "freeze -1 ms, copy -1 ms").arg(active));
}

TEST_F(JourneyTest, DragThenCopyAndTheOverlayHooks) {
    JourneyReceipt::begin(1);
    // Spans are cut to whole milliseconds, not rounded: 62.5 ms is saved as 62, and 31.25 ms more
    // makes 93.75, saved as 93.
    now += 0.0625;
    JourneyReceipt::presented(12);
    JourneyReceipt::frozen();
    JourneyReceipt::frozenDisplay();
    now += 0.03125;
    JourneyReceipt::frozen();         // keeps the first
    JourneyReceipt::frozenDisplay();  // keeps the last
    // Nine turns are offered and eight are kept.
    for (int i = 0; i < 9; ++i) JourneyReceipt::presentTurn(PresentTurnParts{i, 0, 0, 0, 0, 0});
    JourneyReceipt::pressed(nullptr);
    JourneyReceipt::dragStarted();
    // Finishing without cancelling leaves the journey open for the copy. The copy time runs from
    // here, so the 39.0625 ms step below gives 39 and not the time since begin().
    JourneyReceipt::overlayFinished(false);
    now += 0.0390625;
    JourneyReceipt::copied();
    const auto list = saved();
    ASSERT_EQ(list.size(), 1u);
    const JourneyRecord& r = list[0];
    EXPECT_EQ(r.freezeMs, 62);
    EXPECT_EQ(r.lastFrozenMs, 93);
    EXPECT_EQ(r.presentTurns->size(), 8u);
    EXPECT_EQ(r.presses, 1);
    EXPECT_EQ(r.dragStarts, 1);
    EXPECT_TRUE(r.firstPressDragged);
    EXPECT_TRUE(r.clipboard);
    EXPECT_EQ(r.outcome, QStringLiteral("copied"));
    EXPECT_EQ(r.copyMs, 39);
    EXPECT_FALSE(r.overlayFitsDisplay.value_or(true)) << "a press with no window does not fit";
}

TEST_F(JourneyTest, APressNoOverlaySawMeansTheFirstPressDidNotDrag) {
    JourneyReceipt::begin(1);
    JourneyReceipt::pressed(nullptr);
    JourneyReceipt::pressed(nullptr);
    // The drag follows the second press, so it is not credited to the first.
    JourneyReceipt::dragStarted();
    JourneyReceipt::overlayFinished(false);
    JourneyReceipt::copied();
    EXPECT_EQ(saved()[0].presses, 2);
    EXPECT_FALSE(saved()[0].firstPressDragged);
}

TEST_F(JourneyTest, ANewBeginDropsTheOpenJourneyAndTwentyAreKept) {
    JourneyReceipt::begin(1);
    // The journey begun at 1 is dropped without a record, so the single saved entry has at = 2.
    JourneyReceipt::begin(2);
    JourneyReceipt::overlayFinished(true);
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved()[0].at, 2);
    // With the record from above this makes 26. The oldest six go, that is at = 2 and 100 to 104,
    // which leaves 105 to 124.
    for (int i = 0; i < 25; ++i) {
        JourneyReceipt::begin(100 + i);
        JourneyReceipt::overlayFinished(true);
    }
    ASSERT_EQ(saved().size(), 20u);
    EXPECT_EQ(saved().back().at, 124);
    EXPECT_EQ(saved().front().at, 105);
}

TEST_F(JourneyTest, ReleaseWaitAndHooksWithoutAJourney) {
    JourneyReceipt::selectionReleased();  // no journey: still remembers the time
    JourneyReceipt::releaseWaited();
    // Waiting uses up the remembered release time, and 0 means none is pending.
    EXPECT_EQ(JourneyReceipt::releasedAt, 0);
    JourneyReceipt::dragStarted();
    JourneyReceipt::copied();
    EXPECT_FALSE(store->contains(kKey));

    JourneyReceipt::begin(1);
    JourneyReceipt::selectionReleased();
    now += 0.03125;
    JourneyReceipt::releaseWaited();
    // Nothing has finished this journey, so the value is read from the open one; 31.25 ms is cut
    // to 31.
    EXPECT_EQ(JourneyReceipt::current->releaseWaitMs, 31);
}

TEST(StallTally, SlowAndEarlyRules) {
    StallTally t;
    // The first argument is the length of the turn and the second its time since the start. A turn
    // counts as slow from 32 ms on.
    t.record(31, 0);
    EXPECT_EQ(t.slowTurns, 0);
    t.record(32, 10);
    EXPECT_EQ(t.slowTurns, 1);
    StallTally e;
    e.record(20, 100);
    e.record(20, 200);
    EXPECT_EQ(e.earlyAtMs, 100) << "of equal early turns the earliest stays";
    e.record(40, 1499);
    EXPECT_EQ(e.earlyMaxMs, 40);
    e.record(90, 1500);
    EXPECT_EQ(e.earlyMaxMs, 40) << "1500 ms is outside the early window";
    // The overall maximum takes in late turns as well; only the early figures stop at 1500 ms.
    EXPECT_EQ(e.maxMs, 90);
}

TEST(MoveLagTally, EarlyEventsOnlyAndNeverNegative) {
    MoveLagTally t;
    t.record(-5, 10);  // handled before its own timestamp
    EXPECT_EQ(t.maxLagMs, 0);
    // A lag clamped to 0 still counts as a move and still sets the time of the maximum.
    EXPECT_EQ(t.atMs, 10);
    t.record(12, 1499);
    EXPECT_EQ(t.maxLagMs, 12);
    t.record(99, 1500);
    EXPECT_EQ(t.moves, 2);
    EXPECT_EQ(t.maxLagMs, 12);
}

TEST_F(JourneyTest, PointerLagFromEventTimestamps) {
    JourneyReceipt::begin(1);
    // Uptime goes from 50000 to 50030 and the event is stamped 50025: the lag is 5 ms, and its
    // place is 25 ms after the start, measured to the stamp and not to the handling.
    uptime += 30;  // handled 30 ms after the start; the event was stamped 5 ms earlier
    JourneyReceipt::moved(uptime - 5);
    JourneyReceipt::overlayFinished(true);
    const JourneyRecord r = saved()[0];
    EXPECT_EQ(r.pointerMoves1s, 1);
    EXPECT_EQ(r.moveLagMsMax1s, 5);
    EXPECT_EQ(r.moveLagAtMs, 25);
}

TEST_F(JourneyTest, DrawsRoundToTwoDecimalsAndNoMovesLeaveNoLagKeys) {
    JourneyReceipt::begin(1);
    JourneyReceipt::drew(1.0);
    JourneyReceipt::drew(3.14159);
    JourneyReceipt::overlayFinished(true);
    JourneyReceipt::drew(50);  // after the meter stopped: not counted
    const JourneyRecord r = saved()[0];
    EXPECT_EQ(r.drawFrames, 2);
    EXPECT_DOUBLE_EQ(*r.drawMsMax, 3.14);
    // No moves is saved as a count of 0, while the lag keys are left out because there was nothing
    // to measure.
    EXPECT_EQ(r.pointerMoves1s, 0);
    EXPECT_FALSE(savedObject(0).contains(QStringLiteral("moveLagMsMax1s")));
    EXPECT_FALSE(savedObject(0).contains(QStringLiteral("moveLagAtMs")));
    EXPECT_EQ(r.stallMsMax1s, 0);
    EXPECT_FALSE(savedObject(0).contains(QStringLiteral("stallAtMs")));
    JourneyReceipt::stopStallMeter();  // a second stop does nothing
}

TEST(PresentTurnTimer, LapRoundsHalfAway) {
    double now = 0;
    JourneyReceipt::setClock(JourneyReceipt::Clock{[&] { return now; }, [] { return 0u; }});
    // Both timers start at 0. Timer a laps at 2.4 ms and gets 2; b laps at 2.5 ms and gets 3, then
    // adds 1 ms for the second lap, making 4.
    PresentTurnTimer a, b;
    now = 0.0024;
    a.lap(&PresentTurnParts::picture);
    now = 0.0025;
    b.lap(&PresentTurnParts::commit);
    now = 0.0035;
    b.lap(&PresentTurnParts::commit);  // plus 1 ms more
    // This test has no fixture to restore the clock, and the lambda refers to a local variable, so
    // it must be removed before returning.
    JourneyReceipt::setClock(std::nullopt);
    EXPECT_EQ(a.parts.picture, 2);
    EXPECT_EQ(b.parts.commit, 4);
}

// With the real clock: a main-loop turn that sleeps 50 ms shows as one slow
// stall, and two begins leave one observer (the turn is not counted twice).
TEST(JourneyStallMeter, ASleepingTurnIsOneSlowStall) {
    auto store = Defaults::inMemory();
    Defaults::setStandard(store);
    JourneyReceipt::begin(1);
    JourneyReceipt::begin(2);
    bool slept = false;
    // The sleep happens inside a timer callback, so it holds up the main loop just as slow work in
    // a turn would.
    QTimer::singleShot(20, [&slept] {
        QThread::msleep(50);
        slept = true;
    });
    // The sleeping turn ran, and the loop turned once after it (where the
    // meter counts it).
    ASSERT_TRUE(tw::test::waitFor([&] { return slept; }, 10000));
    tw::test::drainPostedEvents();
    JourneyReceipt::overlayFinished(true);
    Defaults::setStandard(nullptr);
    const auto list = UseReceipts::records<JourneyRecord>(kKey, *store);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_GE(list[0].stallMsMax.value_or(0), 50);
    // 50 ms is past the 32 ms limit for a slow turn. Other turns on a busy machine may be slow
    // too, hence at least one and not exactly one.
    EXPECT_GE(list[0].slowTurns.value_or(0), 1);
    EXPECT_FALSE(JourneyReceipt::stallMeterRunning());
}
