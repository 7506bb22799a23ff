// The frozen session offscreen: two displays side by side, the desktop
// replaced by hooks and every display's grab by a fake whose grabs complete
// (or fail) when the test says so.
#include "capture/display_content_cache.h"
#include "capture/frozen_grab.h"
#include "capture/overlay_controller.h"
#include "capture/overlay_probe.h"
#include "capture/overlay_view.h"
#include "platform/access.h"
#include "platform/hotkeys.h"
#include "platform/keys.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPromise>
#include <QScreen>
#include <gtest/gtest.h>
#include <memory>

using namespace tw;
using FrozenGrab::PictureResult;

namespace {

// One solid colour lets a single pixel tell which display a cut came from. The image owns its
// pixels, so there is no surface to keep alive with it.
FrozenPicture picture(int w, int h, QRgb fill) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return FrozenPicture{img, nullptr};
}

// One pixel per point: the pixel size equals the frame's size, so view coordinates can be read
// directly as picture coordinates. Only the local rectangle starts at zero; the other two keep the
// display's place on the desktop.
CaptureTarget target(uint32_t id, Rect frame) {
    CaptureTarget t;
    t.displayID = id;
    t.screenFrame = frame;
    t.globalRect = frame;
    t.localRect = Rect(0, 0, frame.width(), frame.height());
    t.pixelWidth = int(frame.width());
    t.pixelHeight = int(frame.height());
    return t;
}

// The screens, the targets and the cache listing must describe the same two displays: id 1 at 1000
// by 600 and id 2 to its right at 800 by 600. The hooks read the fixture's fields when called, so
// a test can change pointer or access after SetUp, as long as it does so before begin().
struct FrozenSessionTest : ::testing::Test {
    // One started grab, in the order the session asked. The promise is shared because QPromise can
    // only be moved, while both this record and the grab hook hold it.
    struct Call {
        uint32_t displayID;
        std::shared_ptr<QPromise<PictureResult>> promise;
    };
    std::vector<OverlayScreen> screens;
    std::vector<CaptureTarget> targets;
    Point pointer{100, 500};
    bool access = true;
    int accessAsked = 0;
    std::vector<Call> calls;
    std::vector<QString> logLines;
    // Kept from the last refresh the session asked for. A test calls it with the displays now
    // taken over, more than once if it likes, to play the answer arriving mid-session.
    std::function<void(DisplayIDSet)> takenOverDone;
    // The last hook runs its job at once in the caller, so the listing needs no other thread and
    // no waiting.
    DisplayContentCache cache{DisplayContentCache::Hooks{
        [] {
            DisplayContentCache::Listing l;
            l.displays.push_back({1, QRect(0, 0, 1000, 600), 1});
            l.displays.push_back({2, QRect(1000, 0, 800, 600), 1});
            return DisplayContentCache::ListResult(l);
        },
        [] { return true; }, [](std::function<void()> j) { j(); }}};
    std::unique_ptr<OverlayController> c;
    std::vector<OverlaySelection> selected;
    int cancels = 0;
    std::vector<QWidget*> inputTakers;
    int inputReleases = 0;
    // A copy of the hooks from SetUp. A test that needs other hooks changes this copy and builds a
    // new controller from it.
    OverlayController::Hooks hooks;

    void SetUp() override {
        Defaults::setStandard(Defaults::inMemory());
        Log::setSink([this](LogLevel, const QString& l) { logLines.push_back(l); });
        // A grant once seen is remembered beyond one controller. Without forgetting it here, an
        // earlier test's grant would spoil the count in accessAsked.
        access::forgetScreenCaptureGrant();
        QScreen* s = QGuiApplication::primaryScreen();
        // Both entries borrow the one offscreen QScreen; the displays differ only by id and
        // rectangles.
        screens.push_back({s, 1, Rect(0, 0, 1000, 600), QRect(0, 0, 1000, 600), 1});
        screens.push_back({s, 2, Rect(1000, 0, 800, 600), QRect(1000, 0, 800, 600), 1});
        targets = {target(1, Rect(0, 0, 1000, 600)), target(2, Rect(1000, 0, 800, 600))};

        FrozenGrab::Env& e = FrozenGrab::env();
        e.cache = &cache;
        e.activeDisplayCount = [] { return 2; };
        // No window list means the session cannot name its own overlay windows to the grab. That
        // is what brings the logged line several tests count, and sends the overlay off screen
        // until the picture.
        e.processWindows = []() -> std::optional<WindowList> { return std::nullopt; };
        // Returns a future that is started but not finished, so the session stays suspended at the
        // grab until complete() or TearDown resolves the promise.
        e.grab = [this](const CaptureTarget& t, const WindowList&, FrozenGrab::CancelFlag) {
            auto p = std::make_shared<QPromise<PictureResult>>();
            p->start();
            calls.push_back({t.displayID, p});
            return p->future();
        };

        OverlayController::Hooks h;
        h.usableScreens = [this] { return screens; };
        h.pointer = [this] { return pointer; };
        h.warp = [](const Point&) { return true; };
        h.frontmost = [] { return std::nullopt; };
        h.windowAlive = [](uint32_t) { return false; };
        h.reactivate = [](uint32_t) {};
        // The comma operator records the widget and then reports success, so the last entry is the
        // window that took the input most recently.
        h.takeInput = [this](QWidget* w) { return inputTakers.push_back(w), true; };
        h.releaseInput = [this] { ++inputReleases; };
        h.compositing = [] { return true; };
        h.backdrop = [](const OverlayScreen&) { return std::nullopt; };
        h.mainHeight = [] { return 600.0; };
        // Counts the question before answering it, so refused requests are counted too.
        h.captureAccess = [this] { return ++accessAsked, access; };
        h.takenOver = [] { return DisplayIDSet(); };
        h.refreshTakenOver = [this](std::function<void(DisplayIDSet)> done) { takenOverDone = std::move(done); };
        h.frozenTargets = [this](const DisplayIDSet&) { return targets; };
        h.beginWindowList = [] {};
        hooks = h;
        c = std::make_unique<OverlayController>(h);
    }
    void TearDown() override {
        // The session ends first, so that the failures delivered below reach a finished session
        // instead of turning a running one live.
        if (c && c->isActive()) c->finish(std::nullopt);
        // A promise left open would keep its task suspended. Each is resolved and the event loop
        // run while the controller, the cache and the hooks still exist.
        for (Call& k : calls)
            if (!k.promise->future().isFinished()) {
                k.promise->addResult(failure());
                k.promise->finish();
            }
        test::spin(20);
        c.reset();
        // The environment and the log sink hold pointers into this fixture, so both must be
        // cleared before it is destroyed.
        FrozenGrab::resetEnv();
        Log::setSink({});
        Defaults::setStandard(nullptr);
    }

    void begin(PictureMap prepared = {}) {
        c->beginFrozen(OverlayController::Kind::area, std::move(prepared),
                       [this](const OverlaySelection& s) { selected.push_back(s); }, [this] { ++cancels; });
    }
    bool running() const { return OverlayControllerProbe(*c).frozen().captureTaskRunning(); }
    // Counts calls since the last clear(), not grabs still open. It returns as soon as n is
    // reached, so a test that wants to rule out a further grab has to spin afterwards.
    bool grabsStarted(size_t n) {
        return test::waitFor([&] { return calls.size() >= n; });
    }
    // Resolves the oldest open grab of that display and then runs the event loop, so the session
    // has acted on the result by the time this returns. With no open grab for the id it only
    // spins.
    void complete(uint32_t id, PictureResult r) {
        for (Call& k : calls)
            if (k.displayID == id && !k.promise->future().isFinished()) {
                k.promise->addResult(std::move(r));
                k.promise->finish();
                // The result has been moved into the promise, so a second match must not be served
                // from it.
                break;
            }
        test::spin(20);
    }
    // Null when the display has no view, for example after it was dropped.
    OverlayView* viewOf(uint32_t id) {
        for (OverlayView* v : c->views())
            if (v->displayID == id) return v;
        return nullptr;
    }
    // Adds each comparison as 0 or 1. The lines pile up over the whole test, so a test with
    // several rounds clears them or compares with an earlier count.
    int logged(const QString& prefix) const {
        int n = 0;
        for (const QString& l : logLines) n += l.startsWith(prefix);
        return n;
    }
    static PictureResult failure() {
        return tl::unexpected(CaptureError::sckFailed(QStringLiteral("no picture")));
    }
};

} // namespace

TEST_F(FrozenSessionTest, PointerDisplayIsShownAndFrozenFirstThenTheOthers) {
    pointer = Point(1500, 300);  // on display 2
    begin();
    ASSERT_TRUE(c->isActive());
    ASSERT_TRUE(running());
    ASSERT_TRUE(grabsStarted(1));
    // Gives a second grab the chance to start. Without this the count below would hold merely
    // because grabsStarted(1) returns at the first one.
    test::spin(20);
    ASSERT_EQ(calls.size(), 1u) << "the others wait for the first picture";
    EXPECT_EQ(calls[0].displayID, 2u);
    ASSERT_EQ(c->windows().size(), 2u) << "the other display's window is built while the first grab runs";
    EXPECT_TRUE(OverlayControllerProbe(*c).frozen().otherWindowsBuilt());
    EXPECT_TRUE(viewOf(2)->awaitingPicture);
    EXPECT_FALSE(viewOf(1)->window()->isVisible()) << "off screen until its picture";

    complete(2, picture(800, 600, 0xff0000ff));
    ASSERT_TRUE(viewOf(2)->frozenImage);
    EXPECT_EQ(viewOf(2)->frozenImage->size(), QSize(800, 600));
    ASSERT_TRUE(grabsStarted(2));
    EXPECT_EQ(calls[1].displayID, 1u);
    EXPECT_TRUE(running()) << "still running";
    complete(1, picture(1000, 600, 0xff00ff00));
    ASSERT_TRUE(viewOf(1)->frozenImage);
    EXPECT_TRUE(viewOf(1)->window()->isVisible());
    EXPECT_FALSE(running()) << "cleared once every display is in";
    EXPECT_EQ(logged("Frozen overlay: could not name the overlay windows"), 1);

    // A second start changes nothing: no new windows, no new grab.
    const auto id = c->sessionID();
    begin();
    test::spin(20);
    EXPECT_EQ(c->sessionID(), id);
    EXPECT_EQ(c->windows().size(), 2u);
    EXPECT_EQ(calls.size(), 2u);

    // The selection is cut from the frozen picture of its display.
    OverlayView* v = viewOf(1);
    // The drag from (10, 10) to (110, 60) gives a cut of 100 by 50 pixels. Its green fill shows
    // that it came from display 1 and not from the blue picture of display 2.
    v->pressAt({10, 10});
    v->releaseAt({110, 60});
    ASSERT_EQ(selected.size(), 1u);
    ASSERT_TRUE(selected[0].image);
    EXPECT_EQ(selected[0].image->size(), QSize(100, 50));
    EXPECT_EQ(selected[0].image->pixel(5, 5), 0xff00ff00u);
}

TEST_F(FrozenSessionTest, ReleaseBeforeThePictureCompletesWhenItArrives) {
    begin();
    ASSERT_TRUE(grabsStarted(1));
    EXPECT_EQ(calls[0].displayID, 1u);
    OverlayView* v = viewOf(1);
    v->pressAt({100, 100});
    // With no picture to cut from, the release is parked: nothing is selected and the session
    // stays open until complete() below.
    v->releaseAt({150, 120});
    EXPECT_TRUE(selected.empty());
    EXPECT_TRUE(c->isActive());
    complete(1, picture(1000, 600, 0xff123456));
    ASSERT_EQ(selected.size(), 1u);
    // View points count down from the top, the selection's rectangle up from the bottom: the
    // release at y 120 on a display 600 high gives 600 - 120 = 480 as the lower edge, with width
    // 150 - 100 = 50 and height 120 - 100 = 20.
    EXPECT_EQ(selected[0].rect, Rect(100, 480, 50, 20));
    ASSERT_TRUE(selected[0].image);
    EXPECT_EQ(selected[0].image->size(), QSize(50, 20));
    EXPECT_FALSE(c->isActive());
    test::spin(20);
    EXPECT_EQ(calls.size(), 1u) << "an ended session grabs nothing more";
}

TEST_F(FrozenSessionTest, FailedFirstGrabTurnsEveryDisplayLive) {
    // Both rounds share one controller, so the records are emptied at the start of each.
    for (bool parked : {false, true}) {
        SCOPED_TRACE(parked ? "with a parked release" : "without");
        calls.clear();
        selected.clear();
        logLines.clear();
        begin();
        ASSERT_TRUE(grabsStarted(1));
        if (parked) {
            viewOf(1)->pressAt({10, 10});
            viewOf(1)->releaseAt({60, 40});
        }
        complete(1, failure());
        EXPECT_EQ(logged("Frozen overlay capture failed: "), 1);
        EXPECT_EQ(calls.size(), 1u) << "no other display is grabbed";
        if (parked) {
            ASSERT_EQ(selected.size(), 1u);
            EXPECT_FALSE(selected[0].image) << "completed live";
            // The lower edge is 600 - 40 = 560; the size is 60 - 10 = 50 by 40 - 10 = 30.
            EXPECT_EQ(selected[0].rect, Rect(10, 560, 50, 30));
            EXPECT_FALSE(c->isActive());
        } else {
            ASSERT_TRUE(c->isActive());
            EXPECT_FALSE(running());
            EXPECT_FALSE(c->windowPickingEnabled());
            ASSERT_EQ(c->views().size(), 2u);
            for (OverlayView* v : c->views()) {
                EXPECT_FALSE(v->frozenImage);
                EXPECT_FALSE(v->awaitingPicture);
                EXPECT_TRUE(v->window()->isVisible());
            }
            // The live session has to end here, because begin() during a running session changes
            // nothing and the next round would never start its own.
            c->finish(std::nullopt);
        }
    }
}

TEST_F(FrozenSessionTest, OtherDisplaysFailingOrPreparedAndEscapeBeforeThePicture) {
    // A prepared picture of the right size spares the first display's grab;
    // one of another size does not spare the second's, whose grab fails.
    PictureMap prepared;
    prepared.emplace(1u, picture(1000, 600, 0xff111111));
    prepared.emplace(2u, picture(400, 300, 0xff222222));
    begin(prepared);
    ASSERT_TRUE(grabsStarted(1));
    // The pointer is on display 1, which would otherwise be grabbed first. Its prepared picture is
    // used at once, so the first grab recorded is already the other display's.
    EXPECT_EQ(calls[0].displayID, 2u);
    ASSERT_TRUE(viewOf(1)->frozenImage);
    complete(2, failure());
    EXPECT_EQ(logged("Frozen overlay: display 2 grab failed; that display is live"), 1);
    ASSERT_TRUE(c->isActive()) << "one display's failure does not end the session";
    EXPECT_FALSE(viewOf(2)->frozenImage);
    EXPECT_FALSE(viewOf(2)->awaitingPicture);
    EXPECT_TRUE(viewOf(1)->frozenImage);
    c->finish(std::nullopt);
    EXPECT_EQ(cancels, 1);

    // Escape before the first picture: the picture arriving later shows nothing.
    calls.clear();
    begin();
    ASSERT_TRUE(grabsStarted(1));
    // Key code 53 is Escape. It counts as the second cancel, after the finish(std::nullopt) above,
    // which also reported one.
    EXPECT_TRUE(c->handleKey({53, {}, false}));
    EXPECT_EQ(cancels, 2);
    EXPECT_FALSE(running());
    complete(1, picture(1000, 600, 0xff333333));
    EXPECT_TRUE(c->windows().empty());
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(selected.empty());
}

// The keys a hot key took as it went down, typed before the overlay held
// the keyboard itself, are the session's: claimed at the start, kept taken
// on the root while the overlay's windows are off screen (they lose their
// grab), told to the key table in order (an Escape ends the session), and
// the keyboard is given back at the end.
TEST_F(FrozenSessionTest, KeysTypedBeforeTheOverlayHoldsTheKeyboardAreTheSessions) {
    std::function<void(const TakenKey&)> claimedSink, heldSink;
    int released = 0;
    hooks.claimKeys = [&](std::function<void(const TakenKey&)> sink) {
        claimedSink = std::move(sink);
        return true;
    };
    hooks.holdKeys = [&](std::function<void(const TakenKey&)> sink) {
        heldSink = std::move(sink);
        return true;
    };
    hooks.drainKeys = [] {};
    hooks.releaseKeys = [&] { ++released; };
    // The controller from SetUp was built without the key hooks, so it is replaced before the
    // session begins.
    c = std::make_unique<OverlayController>(hooks);
    pointer = Point(500, 300);  // on display 1
    begin();
    ASSERT_TRUE(c->isActive());
    ASSERT_TRUE(claimedSink) << "the session did not claim the keys";
    // The overlay's windows could not be named to the grab and went off
    // screen until the picture: the keyboard stays taken for the session.
    ASSERT_TRUE(grabsStarted(1));
    ASSERT_EQ(logged("Frozen overlay: could not name the overlay windows"), 1);
    ASSERT_TRUE(heldSink) << "the keyboard was left to the window in front";

    // Builds a key as the X server would report it: the Carbon code the overlay works with is
    // turned back into an X keycode, or 0 if the layout has none. The press flag tells a key going
    // down from one coming up.
    auto typed = [](uint32_t carbon, const char* base, bool press = true) {
        TakenKey k;
        k.xKeycode = keys::xKeycodeForCarbon(carbon).value_or(0);
        k.base = QString::fromLatin1(base);
        k.press = press;
        k.time = 100;
        return k;
    };
    // Remembered rather than assumed, since the key only toggles the ruler; the checks then hold
    // whichever state it began in.
    const bool ruler = c->rulerEnabled();
    claimedSink(typed(15, "r"));  // "r": the pixel ruler
    EXPECT_NE(c->rulerEnabled(), ruler);
    // The release must not toggle the ruler a second time or end the session, so the keyboard is
    // still held afterwards.
    claimedSink(typed(15, "r", false));
    EXPECT_EQ(released, 0);
    heldSink(typed(53, ""));  // Escape
    EXPECT_FALSE(c->isActive());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(released, 1) << "the keyboard was not given back";
    // A key of the ended session changes nothing.
    claimedSink(typed(15, "r"));
    EXPECT_NE(c->rulerEnabled(), ruler);
    c->setRulerEnabled(ruler);
}

TEST_F(FrozenSessionTest, WithoutAccessEveryDisplayIsLiveAndAccessIsAskedAgain) {
    access = false;
    begin();
    EXPECT_EQ(logged("Frozen overlay: Screen Recording access missing; using live selection"), 1);
    ASSERT_EQ(c->views().size(), 2u);
    for (OverlayView* v : c->views()) EXPECT_FALSE(v->awaitingPicture);
    test::spin(20);
    EXPECT_TRUE(calls.empty());
    c->finish(std::nullopt);
    access = true;
    begin();
    ASSERT_TRUE(grabsStarted(1));
    // One question was refused and one granted. The grant is then remembered, so the third session
    // starts without asking.
    EXPECT_EQ(accessAsked, 2);
    c->finish(std::nullopt);
    begin();
    EXPECT_EQ(accessAsked, 2) << "seen granted once, not asked again";
}

TEST_F(FrozenSessionTest, DisplayTakenOverDuringTheSessionLosesItsOverlay) {
    begin();
    ASSERT_TRUE(grabsStarted(1));
    ASSERT_TRUE(takenOverDone);
    ASSERT_EQ(c->windows().size(), 2u);
    // Only display 2 is named, so display 1 keeps its window and the session goes on.
    takenOverDone(DisplayIDSet{2});
    EXPECT_EQ(logged("overlay: 1 display(s) taken over"), 1);
    ASSERT_EQ(c->windows().size(), 1u);
    EXPECT_EQ(viewOf(1)->displayID, 1u);
    EXPECT_TRUE(OverlayControllerProbe(*c).droppedDisplays().count(2));
    // The last window going ends the session as cancelled.
    takenOverDone(DisplayIDSet{1, 2});
    EXPECT_FALSE(c->isActive());
    EXPECT_EQ(cancels, 1);
}

TEST_F(FrozenSessionTest, DroppingTheKeyWindowMovesTheInputToARemainingWindow) {
    pointer = Point(1500, 300);  // on display 2: its window takes the input
    begin();
    ASSERT_TRUE(grabsStarted(1));
    complete(2, picture(800, 600, qRgb(1, 2, 3)));
    ASSERT_TRUE(grabsStarted(2));
    complete(1, picture(1000, 600, qRgb(4, 5, 6)));
    // The input may be taken only after the event loop has run, so the test waits for an entry
    // before looking at the last one.
    ASSERT_TRUE(test::waitFor([&] { return !inputTakers.empty(); }));
    ASSERT_EQ(inputTakers.back(), viewOf(2)->window());
    QWidget* remaining = viewOf(1)->window();
    ASSERT_TRUE(remaining->isVisible());
    // The count so far, because earlier steps may already have released the input; only a further
    // release proves that the dropped window let go.
    const int releasesBefore = inputReleases;

    takenOverDone(DisplayIDSet{2});
    ASSERT_EQ(c->windows().size(), 1u);
    EXPECT_TRUE(c->isActive());
    ASSERT_TRUE(test::waitFor([&] { return inputTakers.back() == remaining; })) << "the keyboard went nowhere";
    EXPECT_GT(inputReleases, releasesBefore);
    // Escape still ends the session.
    OverlayKey esc;
    esc.code = 53;
    EXPECT_TRUE(c->handleKey(esc));
    EXPECT_FALSE(c->isActive());
}

// Without a compositing manager a window cannot show the screen through
// itself: nothing maps before its picture, and every display is grabbed at
// once instead of one after the other. The displays then come on screen
// together, in one presentation, not the other display a repaint later;
// one whose grab fails comes up live beside the others.
TEST_F(FrozenSessionTest, WithoutCompositingNothingMapsBeforeItsPicture) {
    const bool otherFails[] = {false, true};
    for (bool fails : otherFails) {
        SCOPED_TRACE(fails ? "the other display's grab fails" : "both grabs come");
        // Ends the session the previous round left open before its controller is replaced. All its
        // grabs were resolved by then, so clearing the calls leaves no task waiting.
        c->finish(std::nullopt);
        calls.clear();
        hooks.compositing = [] { return false; };
        c = std::make_unique<OverlayController>(hooks);
        pointer = Point(1500, 300);
        begin();
        ASSERT_TRUE(grabsStarted(2)) << "the other display is grabbed alongside the first";
        for (OverlayWindow* w : c->windows()) EXPECT_FALSE(w->isVisible()) << "a window came up without its picture";
        complete(2, picture(800, 600, qRgb(1, 2, 3)));
        ASSERT_TRUE(viewOf(1) && viewOf(2));
        EXPECT_FALSE(viewOf(2)->window()->isVisible()) << "the pointer's display waits for the other's picture";
        EXPECT_FALSE(viewOf(1)->window()->isVisible());
        // Presentations logged in the earlier round are still in logLines, so only the increase
        // counts.
        const int presented = logged(QStringLiteral("overlay presented in"));
        complete(1, fails ? failure() : picture(1000, 600, qRgb(4, 5, 6)));
        EXPECT_TRUE(viewOf(2)->window()->isVisible());
        EXPECT_TRUE(viewOf(2)->frozenImage);
        EXPECT_TRUE(viewOf(1)->window()->isVisible()) << (fails ? "live, over a picture of its display" : "frozen");
        // The other display is frozen exactly when its grab came; after a failure it is visible
        // but holds no picture.
        EXPECT_EQ(bool(viewOf(1)->frozenImage), !fails);
        EXPECT_EQ(logged(QStringLiteral("overlay presented in")), presented + 1) << "one presentation";
        EXPECT_FALSE(running());
    }
}

// The session's task awaits the first grab when its controller goes: the
// picture arriving later finds nothing to act on and calls nothing.
TEST_F(FrozenSessionTest, ControllerDeletedDuringTheGrabIsLeftAlone) {
    begin();
    ASSERT_TRUE(grabsStarted(1));
    // Destroyed without finish(), with the grab still open. The promise survives in calls, so the
    // picture can arrive after the controller is gone.
    c.reset();
    complete(1, picture(1000, 600, 0xff445566));
    EXPECT_EQ(calls.size(), 1u) << "no other display is grabbed for a gone controller";
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(cancels, 0);
}
