// The Escape hold: what ends it (time, a click elsewhere, another
// application), that holding again replaces a hold completely, and that a
// stale owner's release leaves a newer owner's Escape in place, both with a
// fake input and with the process's real input (offscreen: the claims work,
// nothing is grabbed).
#include "cards/thumbnail_escape_hold.h"
#include "platform/input.h"
#include "support/test_env.h"
#include "thumbnail_test_util.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::FakeInput;
using tw::test::spin;
using tw::test::waitFor;

namespace {

constexpr double kShort = 0.05;  // seconds a hold lasts in these tests

int32_t ownPid() {
    return int32_t(QCoreApplication::applicationPid());
}

} // namespace

TEST(EscapeHold, EscapeRunsTheActionWhileHeldAndTheHoldEndsByItself) {
    FakeInput fake;
    ThumbnailEscapeHold hold(fake.input(), kShort);
    int closed = 0;
    hold.hold({4242}, [&] { ++closed; });
    EXPECT_TRUE(hold.isHeld());
    EXPECT_TRUE(fake.escapeHeld());
    EXPECT_EQ(hold.homePIDs(), (std::set<int32_t>{4242, ownPid()}));
    fake.pressEscape();
    EXPECT_EQ(closed, 1);

    // After its time Escape goes back to the application in front.
    ASSERT_TRUE(waitFor([&] { return !hold.isHeld(); }, 10000));
    EXPECT_FALSE(fake.escapeHeld());
    EXPECT_EQ(fake.livePressWatches + fake.liveActivationWatches, 0);
    fake.pressEscape();
    EXPECT_EQ(closed, 1);
}

TEST(EscapeHold, AClickElsewhereOrAnotherApplicationEndsIt) {
    struct Case {
        const char* what;
        std::function<void(FakeInput&)> act;
        bool ends;
    };
    const Case cases[] = {
        {"a click in another application", [](FakeInput& f) { f.clickElsewhere(); }, true},
        {"a foreign application comes to the front", [](FakeInput& f) { f.activate(777); }, true},
        {"an activation that names no process", [](FakeInput& f) { f.activate(0); }, true},
        {"the application the grab was made over", [](FakeInput& f) { f.activate(4242); }, false},
        {"this application", [](FakeInput& f) { f.activate(ownPid()); }, false},
    };
    for (const Case& c : cases) {
        FakeInput fake;
        ThumbnailEscapeHold hold(fake.input(), 60);
        hold.hold({4242}, [] {});
        c.act(fake);
        EXPECT_EQ(!hold.isHeld(), c.ends) << c.what;
        EXPECT_EQ(!fake.escapeHeld(), c.ends) << c.what;
    }
}

TEST(EscapeHold, HoldingTwiceReplacesTheFirstHoldCompletely) {
    FakeInput fake;
    ThumbnailEscapeHold hold(fake.input(), 60);
    int first = 0, second = 0;
    hold.hold({1}, [&] { ++first; });
    hold.hold({2}, [&] { ++second; });
    EXPECT_EQ(fake.livePressWatches, 1);
    EXPECT_EQ(fake.liveActivationWatches, 1);
    EXPECT_EQ(hold.homePIDs(), (std::set<int32_t>{2, ownPid()}));
    fake.pressEscape();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    // The first hold's home process is not home any more.
    fake.activate(1);
    EXPECT_FALSE(hold.isHeld());
}

TEST(EscapeHold, AStaleReleaseLeavesTheNewerOwnersEscape) {
    FakeInput fake;
    ThumbnailEscapeHold cards(fake.input(), 60), takeCard(fake.input(), 60);
    int cardClosed = 0, takeClosed = 0;
    cards.hold({}, [&] { ++cardClosed; });
    takeCard.hold({}, [&] { ++takeClosed; });
    EXPECT_FALSE(cards.ownsEscape());
    EXPECT_TRUE(takeCard.ownsEscape());

    cards.release();  // the older owner lets go late
    EXPECT_TRUE(fake.escapeHeld());
    fake.pressEscape();
    EXPECT_EQ(takeClosed, 1);
    EXPECT_EQ(cardClosed, 0);

    // Releasing an idle hold is harmless too.
    ThumbnailEscapeHold idle(fake.input(), 60);
    idle.release();
    EXPECT_TRUE(takeCard.ownsEscape());
    takeCard.release();
    EXPECT_FALSE(fake.escapeHeld());
}

TEST(EscapeHold, TheProcessInputHandsEscapeToTheNewestClaim) {
    GlobalInput& in = GlobalInput::shared();
    int a = 0, b = 0;
    auto first = in.claimEscape([&] { ++a; });
    auto second = in.claimEscape([&] { ++b; });
    EXPECT_FALSE(first->owns());
    EXPECT_TRUE(second->owns());
    first.reset();
    EXPECT_TRUE(second->owns());
    second.reset();

    // Two holds over the real input behave the same.
    ThumbnailEscapeHold older, newer;
    older.hold({}, [] {});
    newer.hold({}, [] {});
    older.release();
    EXPECT_TRUE(newer.ownsEscape());
    newer.release();
    EXPECT_FALSE(newer.isHeld());
    spin(10);
}
