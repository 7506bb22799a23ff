// The overlay session offscreen, with the desktop replaced by hooks: two
// displays side by side, a pointer, a window that was in front. Covers the
// session's life, the key table, window keeping and prewarming, the
// parked release of a frozen display, and the layer shapes.
#include "capture/overlay_controller.h"
#include "capture/overlay_layers.h"
#include "capture/overlay_probe.h"
#include "capture/overlay_view.h"
#include "capture/overlay_window.h"
#include "diagnostics/journey_receipt.h"
#include "platform/hotkeys.h"
#include "support/test_env.h"
#include "system/defaults.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>
#include <QScreen>
#include <functional>
#include <set>
#include <string>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tw;

namespace {

struct Desk {
    std::vector<OverlayScreen> screens;
    Point pointer{100, 500};
    std::vector<Point> warps;
    bool warpOK = true;
    std::optional<OverlayX::ActiveWindow> front = OverlayX::ActiveWindow{77, 4242};
    std::vector<uint32_t> reactivated;
    int inputTaken = 0, inputReleased = 0;
    std::optional<bool> button;  // the primary button as the server has it
    bool compositing = true;
    // The keyboard a hot key took: what was typed on it before the session
    // claimed it (told at the claim), and where later keys go.
    std::vector<TakenKey> typedBeforeClaim;
    std::function<void(const TakenKey&)> sink;
    int shownTold = 0;
    // Presses (X key code, X state) that are hot keys inert in sessions.
    std::set<std::pair<uint32_t, uint32_t>> inert;

    Desk() {
        QScreen* s = QGuiApplication::primaryScreen();
        // Main display 1000 x 600 at the origin, a second one to its right.
        screens.push_back({s, 1, Rect(0, 0, 1000, 600), QRect(0, 0, 1000, 600), 1});
        screens.push_back({s, 2, Rect(1000, 0, 800, 600), QRect(1000, 0, 800, 600), 1});
    }
    OverlayController::Hooks hooks() {
        OverlayController::Hooks h;
        h.usableScreens = [this] { return screens; };
        h.pointer = [this] { return pointer; };
        h.warp = [this](const Point& p) {
            warps.push_back(p);
            if (warpOK) pointer = p;
            return warpOK;
        };
        h.frontmost = [this] { return front; };
        h.windowAlive = [](uint32_t) { return true; };
        h.reactivate = [this](uint32_t w) { reactivated.push_back(w); };
        h.takeInput = [this](QWidget*) { return ++inputTaken, true; };
        h.releaseInput = [this] { ++inputReleased; };
        h.buttonDown = [this] { return button; };
        h.compositing = [this] { return compositing; };
        h.backdrop = [](const OverlayScreen&) { return std::nullopt; };
        h.mainHeight = [] { return 600.0; };
        h.claimKeys = [this](std::function<void(const TakenKey&)> s) {
            sink = s;
            for (const TakenKey& k : typedBeforeClaim) s(k);
            return true;
        };
        h.keysShown = [this] { ++shownTold; };
        h.inertKey = [this](uint32_t code, uint32_t state) { return inert.count({code, state}) != 0; };
        return h;
    }
};

OverlayKey key(uint32_t code, QString chars = {}, bool shift = false) { return {code, chars, shift}; }

struct SessionTest : ::testing::Test {
    void SetUp() override { Defaults::setStandard(Defaults::inMemory()); }
    void TearDown() override { Defaults::setStandard(nullptr); }
    Desk desk;
    OverlayController c{desk.hooks()};
    OverlayControllerProbe probe{c};
    OverlayWindowPool& pool() { return probe.pool(); }
    std::vector<Rect> selected;
    int cancels = 0;

    void begin() {
        c.begin(OverlayController::Kind::area, [this](const Rect& r) { selected.push_back(r); },
                [this] { ++cancels; });
    }
    OverlayView* view(size_t i) { return c.views().at(i); }
};

} // namespace

TEST_F(SessionTest, LiveDragSelectsAndGivesActivationBack) {
    desk.pointer = Point(1500, 300);  // on the second display
    begin();
    ASSERT_TRUE(c.isActive());
    ASSERT_EQ(c.windows().size(), 2u);
    EXPECT_EQ(c.lastGrabbedOverPID(), 4242);
    EXPECT_EQ(desk.inputTaken, 1);
    // The key window is the one under the pointer, and only it takes input.
    EXPECT_TRUE(Defaults::standard().intValue("overlay.lastPresentMs").has_value());
    // A second start is refused and changes nothing.
    const auto id = c.sessionID();
    EXPECT_FALSE(c.start([](const OverlaySelection&) {}, [] {}));
    EXPECT_EQ(c.sessionID(), id);

    OverlayView* v = view(1);
    EXPECT_EQ(v->displayID, 2u);
    v->pressAt({100, 50});
    v->dragTo({2000, 80});  // past the display's edge: the rectangle stops there
    EXPECT_EQ(v->currentRect, Rect(100, 50, 700, 30));
    EXPECT_GT(v->dragDistance, 1800);
    v->releaseAt({300, 250});
    EXPECT_FALSE(c.isActive());
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], Rect(1100, 350, 200, 200));  // global, y up
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(desk.reactivated, std::vector<uint32_t>{77});
    EXPECT_GE(desk.inputReleased, 1);
    // The windows are kept off screen, without views, under their displays.
    EXPECT_TRUE(c.windows().empty());
    ASSERT_EQ(pool().keptCount(), 2u);
    EXPECT_FALSE(pool().kept(1)->isVisible());
    EXPECT_EQ(pool().kept(2)->contentView(), nullptr);
    // A late release or Escape calls nothing.
    v->releaseAt({10, 10});
    EXPECT_TRUE(c.handleKey(key(53)));
    EXPECT_EQ(selected.size(), 1u);
    EXPECT_EQ(cancels, 0);
}

// A release that never reaches the overlay (it went to a window being
// replaced, or to another program) still ends the drag, where the pointer
// is, once the button is seen up for a while; a button still held, or one
// whose state cannot be told, leaves the drag alone.
TEST_F(SessionTest, ADragWhoseReleaseWentAstrayEndsWhereThePointerIs) {
    desk.button = true;
    begin();
    OverlayView* v = view(0);
    v->pressAt({100, 100});
    v->dragTo({300, 200});
    tw::test::spin(400);
    EXPECT_TRUE(c.isActive()) << "the button is still held";
    desk.button = std::nullopt;
    tw::test::spin(400);
    EXPECT_TRUE(c.isActive()) << "the button's state cannot be told";
    desk.pointer = Point(320, 390);  // view point (320, 210)
    desk.button = false;
    EXPECT_TRUE(tw::test::waitFor([&] { return !c.isActive(); }, 10000)) << "the drag never ended";
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], Rect(100, 390, 220, 110));
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(c.pointerPressed());
}

TEST_F(SessionTest, SmallDragsClicksAndEscapeCancel) {
    for (int round = 0; round < 3; ++round) {
        begin();
        OverlayView* v = view(0);
        if (round == 0) {
            v->pressAt({10, 10});
            v->releaseAt({110, 13});  // 100 x 3
        } else if (round == 1) {
            v->pressAt({10, 10});
            v->releaseAt({10, 10});   // a click, window picking off
        } else {
            JourneyReceipt::begin(0);
            EXPECT_TRUE(c.handleKey(key(53)));
            const auto journeys = Defaults::standard().value("journey.regionGrab");
            EXPECT_TRUE(journeys.has_value());  // closed as cancelled
        }
        EXPECT_FALSE(c.isActive());
        EXPECT_EQ(cancels, round + 1);
    }
    EXPECT_TRUE(selected.empty());
    // The windows built in the first session were reused by the others.
    EXPECT_EQ(pool().keptCount(), 2u);
}

// The caller's hand-over runs once, when a selection ends the session,
// while the overlay still holds the keyboard (before it lets go and before
// the completion); a cancelled session never runs it.
TEST_F(SessionTest, HandoverRunsBeforeTheOverlayLetsGoOfTheKeyboard) {
    struct Case {
        const char* name;
        std::function<void(OverlayView*)> end;
        int handovers;
    };
    const std::vector<Case> cases = {
        {"a drag selects", [](OverlayView* v) { v->pressAt({10, 10}); v->releaseAt({200, 150}); }, 1},
        {"a click cancels", [](OverlayView* v) { v->pressAt({10, 10}); v->releaseAt({10, 10}); }, 0},
        {"Escape cancels", [this](OverlayView*) { c.handleKey(key(53)); }, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        int handovers = 0, releasedAtHandover = -1;
        size_t selectedAtHandover = 99;
        c.begin(OverlayController::Kind::scroll, [this](const Rect& r) { selected.push_back(r); },
                [this] { ++cancels; },
                [&] {
                    ++handovers;
                    releasedAtHandover = desk.inputReleased;
                    selectedAtHandover = selected.size();
                });
        ASSERT_TRUE(c.isActive());
        const int released = desk.inputReleased;
        const size_t before = selected.size();
        k.end(view(0));
        EXPECT_FALSE(c.isActive());
        EXPECT_EQ(handovers, k.handovers);
        EXPECT_GT(desk.inputReleased, released);
        if (k.handovers) {
            EXPECT_EQ(releasedAtHandover, released) << "the overlay had let go already";
            EXPECT_EQ(selectedAtHandover, before) << "the completion ran first";
            EXPECT_EQ(selected.size(), before + 1);
        }
    }
}

TEST_F(SessionTest, OwnApplicationInFrontIsNotReactivated) {
    desk.front = OverlayX::ActiveWindow{55, int32_t(getpid())};
    begin();
    EXPECT_FALSE(probe.previousApp());
    EXPECT_FALSE(c.lastGrabbedOverPID());
    c.handleKey(key(53));
    EXPECT_TRUE(desk.reactivated.empty());
}

// The order in which the overlay windows show, by their display.
class ShowOrder : public QObject {
public:
    ShowOrder() { QCoreApplication::instance()->installEventFilter(this); }
    ~ShowOrder() override { QCoreApplication::instance()->removeEventFilter(this); }
    std::vector<uint32_t> displays;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show)
            if (auto* w = qobject_cast<OverlayWindow*>(o))
                if (auto* v = qobject_cast<OverlayView*>(w->contentView())) displays.push_back(v->displayID);
        return false;
    }
};

// The display under the pointer comes on screen first, wherever it is,
// with see-through windows and opaque ones alike.
TEST_F(SessionTest, ThePointersDisplayComesFirst) {
    struct Case {
        Point pointer;
        bool compositing;
        std::vector<uint32_t> shown;
    };
    const Case cases[] = {
        {Point(1500, 300), false, {2, 1}},
        {Point(100, 300), false, {1, 2}},
        {Point(1500, 300), true, {2, 1}},
        {Point(100, 300), true, {1, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.compositing ? "see-through" : "opaque") + ", pointer at x " +
                     std::to_string(int(k.pointer.x)));
        Desk d;
        d.pointer = k.pointer;
        d.compositing = k.compositing;
        OverlayController oc{d.hooks()};
        ShowOrder order;
        oc.begin(OverlayController::Kind::area, [](const Rect&) {}, [] {});
        ASSERT_EQ(oc.windows().size(), 2u);
        EXPECT_EQ(order.displays, k.shown);
        oc.finish(std::nullopt);
    }
}

TEST_F(SessionTest, LaterPresentationsNeitherTakeInputNorRecordTime) {
    begin();
    Defaults::standard().set("overlay.lastPresentMs", PlistValue(int64_t(-7)));
    c.presentWindows({c.windows()[1]}, nullptr);
    EXPECT_EQ(Defaults::standard().intValue("overlay.lastPresentMs"), -7);
    EXPECT_EQ(desk.inputTaken, 1);
    c.finish(std::nullopt);
}

TEST_F(SessionTest, KeyTable) {
    begin();
    // Space on a live overlay is not the overlay's.
    EXPECT_FALSE(c.handleKey(key(49, " ")));
    EXPECT_FALSE(c.windowPickingEnabled());
    // "f" five times comes back to the first format, storing each.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(c.handleKey(key(3, "f")));
    EXPECT_EQ(Defaults::standard().stringValue("loupeColorFormat"), QStringLiteral("hex"));
    EXPECT_TRUE(c.handleKey(key(15, "r")));
    EXPECT_TRUE(c.rulerEnabled());
    EXPECT_TRUE(c.handleKey(key(8, "c")));
    EXPECT_FALSE(c.handleKey(key(0, "a")));
    // Arrows: 1 point, 10 with Shift; up is y plus.
    desk.pointer = Point(500, 300);
    EXPECT_TRUE(c.handleKey(key(126)));
    EXPECT_EQ(desk.pointer, Point(500, 301));
    EXPECT_TRUE(c.handleKey(key(123, {}, true)));
    EXPECT_EQ(desk.pointer, Point(490, 301));
    // Without a drag the pointer stays on its display's right edge.
    desk.pointer = Point(1000 - 0.5, 300);
    EXPECT_TRUE(c.handleKey(key(124, {}, true)));
    EXPECT_EQ(desk.pointer, Point(1000, 300));
    // A failed warp moves nothing but the key is still taken.
    desk.warpOK = false;
    EXPECT_TRUE(c.handleKey(key(125)));
    desk.warpOK = true;
    // During a drag the pointer may leave the display.
    desk.pointer = Point(995, 300);
    view(0)->pressAt({995, 300});
    EXPECT_TRUE(c.handleKey(key(124, {}, true)));
    EXPECT_EQ(desk.pointer, Point(1005, 300));
    EXPECT_EQ(view(0)->currentRect, Rect(995, 300, 5, 0));  // clamped to the view
    view(0)->releaseAt({995, 300});
    // Outside every overlay and without a drag, the keys are not taken.
    begin();
    desk.pointer = Point(5000, 5000);
    for (const OverlayKey& k : {key(8, "c"), key(3, "f"), key(15, "r"), key(124)}) EXPECT_FALSE(c.handleKey(k));
    c.finish(std::nullopt);
}

// Ctrl, Alt or Super make a letter some other program's or a hot key's:
// no command, nothing stored (Ctrl+Alt+R is Repeat Last Area's). Shift
// alone keeps the letter a command.
TEST_F(SessionTest, LettersWithCtrlAltOrSuperAreNoCommands) {
    desk.pointer = Point(500, 300);
    begin();
    const PlistDict before = Defaults::standard().snapshot();
    for (const char* letter : {"c", "f", "r"}) {
        for (bool repeat : {false, true}) {
            OverlayKey k = key(0, QString::fromLatin1(letter));
            k.chord = true;
            k.repeat = repeat;
            EXPECT_FALSE(c.handleKey(k)) << letter;
        }
    }
    // As Qt delivers them: Ctrl+Alt+R, Super+F, Alt+C.
    QWindow* w = c.windows()[0]->windowHandle();
    ASSERT_NE(w, nullptr);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        uint32_t scan;
        const char* text;
    } chords[] = {{Qt::Key_R, Qt::ControlModifier | Qt::AltModifier, 27, "\x12"},
                  {Qt::Key_F, Qt::MetaModifier, 41, "f"},
                  {Qt::Key_C, Qt::AltModifier, 54, "c"}};
    uint32_t time = 100;
    for (const auto& ch : chords) {
        QKeyEvent press(QEvent::KeyPress, ch.key, ch.mods, ch.scan, 0, 0, QString::fromLatin1(ch.text));
        press.setTimestamp(time++);
        QCoreApplication::sendEvent(w, &press);
        QKeyEvent up(QEvent::KeyRelease, ch.key, ch.mods, ch.scan, 0, 0, QString::fromLatin1(ch.text));
        up.setTimestamp(time++);
        QCoreApplication::sendEvent(w, &up);
    }
    EXPECT_FALSE(c.rulerEnabled());
    EXPECT_EQ(Defaults::standard().snapshot(), before);
    EXPECT_TRUE(c.handleKey(key(8, "c", true)));  // Shift+C: the contrast line
    EXPECT_TRUE(c.isActive());
    c.finish(std::nullopt);
}

// A combination bound to a hot key (Shift+R here) comes to the overlay as
// a plain key while the overlay's own grab hides the hot keys' grabs: it
// does nothing there, while R alone still turns the ruler on.
TEST_F(SessionTest, AHotKeysCombinationDoesNothingOverTheSession) {
    desk.pointer = Point(500, 300);
    desk.inert.insert({27, 1});  // R with Shift
    begin();
    QWindow* w = c.windows()[0]->windowHandle();
    ASSERT_NE(w, nullptr);
    auto type = [&](Qt::KeyboardModifiers mods, uint32_t state, const char* text, uint32_t time) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_R, mods, 27, 0, state, QString::fromLatin1(text));
        press.setTimestamp(time);
        QCoreApplication::sendEvent(w, &press);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_R, mods, 27, 0, state, QString::fromLatin1(text));
        up.setTimestamp(time + 1);
        QCoreApplication::sendEvent(w, &up);
    };
    type(Qt::ShiftModifier, 1, "R", 100);
    EXPECT_FALSE(c.rulerEnabled());
    type(Qt::NoModifier, 0, "r", 200);
    EXPECT_TRUE(c.rulerEnabled());
    c.finish(std::nullopt);
}

// Keys a hot key's keyboard read before the overlay was on screen (the
// program busy, the user typing into the window in front) are no
// commands: only Escape and Return count. Those read after it showed act.
TEST_F(SessionTest, KeysTypedBeforeTheOverlayShowedAreNoCommands) {
    auto taken = [](uint32_t xKeycode, const char* base, bool early = false) {
        TakenKey k;
        k.xKeycode = xKeycode;
        k.base = QString::fromLatin1(base);
        k.early = early;
        return k;
    };
    desk.pointer = Point(500, 300);
    // Told at the claim, before the first presentation: r, f, c, Up, Space, Return.
    desk.typedBeforeClaim = {taken(27, "r"), taken(41, "f"), taken(54, "c"), taken(111, ""), taken(65, " "),
                             taken(36, "\r")};
    const PlistDict before = Defaults::standard().snapshot();
    begin();
    ASSERT_TRUE(desk.sink);
    EXPECT_EQ(desk.shownTold, 1);
    EXPECT_FALSE(c.rulerEnabled());
    EXPECT_TRUE(desk.warps.empty());
    EXPECT_TRUE(c.isActive());
    // Told after the presentation but read before it: the same.
    uint32_t time = 10;
    auto tap = [&](TakenKey k) {
        k.time = time++;
        desk.sink(k);
        k.press = false;
        k.time = time++;
        desk.sink(k);
    };
    for (const TakenKey& k : {taken(27, "r", true), taken(41, "f", true), taken(111, "", true)}) tap(k);
    EXPECT_FALSE(c.rulerEnabled());
    EXPECT_TRUE(desk.warps.empty());
    const PlistDict presented = Defaults::standard().snapshot();  // the present time is stored
    EXPECT_EQ(presented.size(), before.size() + 1);
    // Read after it showed: a command.
    tap(taken(27, "r"));
    EXPECT_TRUE(c.rulerEnabled());
    // An early Escape still ends the session.
    tap(taken(9, "\x1b", true));
    EXPECT_FALSE(c.isActive());
    EXPECT_EQ(cancels, 1);
}

// A held key as the X server repeats it: presses without releases (the
// program asks for that), or a release and a press at the same time. A
// held toggle acts once; a held arrow keeps moving the pointer.
TEST_F(SessionTest, HeldKeysActOnceButArrowsRepeat) {
    desk.pointer = Point(500, 300);
    begin();
    c.windows()[0]->winId();
    QWindow* w = c.windows()[0]->windowHandle();
    ASSERT_NE(w, nullptr);
    auto send = [&](QEvent::Type type, Qt::Key key, uint32_t scan, const QString& text, uint32_t time) {
        QKeyEvent e(type, key, Qt::NoModifier, scan, 0, 0, text);
        e.setTimestamp(time);
        QCoreApplication::sendEvent(w, &e);
    };
    constexpr uint32_t kR = 27, kUp = 111;  // X keycodes of "r" and Up
    // Detectable repeat: "r" held, then pressed again after its release.
    send(QEvent::KeyPress, Qt::Key_R, kR, QStringLiteral("r"), 100);
    for (uint32_t t = 760; t < 1000; t += 40) send(QEvent::KeyPress, Qt::Key_R, kR, QStringLiteral("r"), t);
    EXPECT_TRUE(c.rulerEnabled());
    send(QEvent::KeyRelease, Qt::Key_R, kR, QStringLiteral("r"), 1100);
    send(QEvent::KeyPress, Qt::Key_R, kR, QStringLiteral("r"), 1300);
    EXPECT_FALSE(c.rulerEnabled());
    // Release-and-press pairs: still once.
    send(QEvent::KeyRelease, Qt::Key_R, kR, QStringLiteral("r"), 1400);
    send(QEvent::KeyPress, Qt::Key_R, kR, QStringLiteral("r"), 1500);
    for (uint32_t t = 2160; t < 2400; t += 40) {
        send(QEvent::KeyRelease, Qt::Key_R, kR, QStringLiteral("r"), t);
        send(QEvent::KeyPress, Qt::Key_R, kR, QStringLiteral("r"), t);
    }
    EXPECT_TRUE(c.rulerEnabled());
    // A held arrow moves a point per repeat.
    send(QEvent::KeyPress, Qt::Key_Up, kUp, {}, 3000);
    send(QEvent::KeyPress, Qt::Key_Up, kUp, {}, 3660);
    send(QEvent::KeyRelease, Qt::Key_Up, kUp, {}, 3700);
    send(QEvent::KeyPress, Qt::Key_Up, kUp, {}, 3700);
    EXPECT_EQ(desk.pointer, Point(500, 303));
    c.finish(std::nullopt);
}

TEST_F(SessionTest, KeptWindowThatNoLongerFitsIsRebuilt) {
    begin();
    c.finish(std::nullopt);
    ASSERT_TRUE(c.start([](const OverlaySelection&) {}));
    EXPECT_EQ(c.prepareWindows(desk.screens, false), 0);
    c.finish(std::nullopt);
    desk.screens[1].listFrame = QRect(1000, 0, 1024, 600);
    desk.screens[1].frame = Rect(1000, 0, 1024, 600);
    ASSERT_TRUE(c.start([](const OverlaySelection&) {}));
    EXPECT_EQ(c.prepareWindows(desk.screens, false), 1);
    // A screen without a display number gets a window for display 0, not kept.
    c.finish(std::nullopt);
    desk.screens.push_back({QGuiApplication::primaryScreen(), 0, Rect(0, 600, 500, 500), QRect(0, -500, 500, 500), 1});
    ASSERT_TRUE(c.start([](const OverlaySelection&) {}));
    EXPECT_EQ(c.prepareWindows(desk.screens, false), 1);
    EXPECT_EQ(c.views().back()->displayID, 0u);
    c.finish(std::nullopt);
    EXPECT_EQ(pool().kept(0), nullptr);
}

TEST_F(SessionTest, PrewarmBuildsOneDisplayPerTurnAndNeverDuringASession) {
    pool().prewarmNext();
    EXPECT_EQ(pool().keptCount(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(pool().keptCount(), 2u);
    EXPECT_EQ(pool().prewarmTried(), (std::set<uint32_t>{1, 2}));
    // Sessions reuse them.
    ASSERT_TRUE(c.start([](const OverlaySelection&) {}));
    EXPECT_EQ(c.prepareWindows(desk.screens, false), 0);
    pool().forget();
    pool().prewarmNext();
    EXPECT_EQ(pool().keptCount(), 0u);
    c.finish(std::nullopt);
    // Two calls within the delay schedule a single pass.
    c.prewarmWindows();
    EXPECT_TRUE(pool().prewarmQueued());
    c.prewarmWindows();
    EXPECT_TRUE(pool().prewarmQueued());
}

TEST_F(SessionTest, ReleaseBeforeThePictureIsCompletedWhenItArrives) {
    std::vector<OverlaySelection> got;
    ASSERT_TRUE(c.start([&](const OverlaySelection& s) { got.push_back(s); }));
    c.prepareWindows({desk.screens[0]}, true);
    OverlayView* v = view(0);
    ASSERT_TRUE(v->awaitingPicture);
    v->pressAt({10, 10});
    v->releaseAt({20, 20});
    v->pressAt({100, 100});
    v->releaseAt({150, 120});  // replaces the first
    EXPECT_TRUE(got.empty());
    QImage pic(2000, 1200, QImage::Format_RGB32);
    pic.fill(Qt::blue);
    FrozenPicture fp{pic, nullptr};
    c.showFrozen({{1u, fp}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rect, Rect(100, 480, 50, 20));
    ASSERT_TRUE(got[0].image);
    EXPECT_EQ(got[0].image->size(), QSize(100, 40));
    EXPECT_FALSE(c.isActive());
}

TEST_F(SessionTest, DisplayTurnedLiveGivesASelectionWithoutPicture) {
    std::vector<OverlaySelection> got;
    ASSERT_TRUE(c.start([&](const OverlaySelection& s) { got.push_back(s); }));
    c.prepareWindows(desk.screens, true);
    view(1)->pressAt({0, 0});
    view(1)->releaseAt({40, 40});
    c.showLive(2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].image);
    EXPECT_EQ(got[0].rect, Rect(1000, 560, 40, 40));
}

TEST(OverlayLayers, ShapesOfASpec) {
    OverlayBaseSpec s;
    s.size = Size(400, 300);
    s.frozen = true;
    auto shapes = OverlayLayerShapes::of(s);
    EXPECT_TRUE(shapes.ring.isEmpty());
    EXPECT_TRUE(shapes.border.isEmpty());
    EXPECT_TRUE(shapes.tint.isEmpty());
    EXPECT_TRUE(shapes.dim.contains(QPointF(200, 150)));  // no hole
    EXPECT_DOUBLE_EQ(shapes.dimAlpha, 0.32);
    s.selected = Rect(100, 100, 50, 50);
    shapes = OverlayLayerShapes::of(s);
    EXPECT_FALSE(shapes.dim.contains(QPointF(120, 120)));  // the hole
    EXPECT_TRUE(shapes.tintBlue);
    s.dragging = true;
    EXPECT_TRUE(OverlayLayerShapes::of(s).tint.isEmpty());
    s.frozen = false;
    s.awaiting = true;
    shapes = OverlayLayerShapes::of(s);
    EXPECT_DOUBLE_EQ(shapes.dimAlpha, 0.012);
    EXPECT_TRUE(shapes.dim.contains(QPointF(120, 120)));  // live: the selection is dimmed too
    EXPECT_FALSE(shapes.tint.isEmpty());
    EXPECT_FALSE(shapes.tintBlue);
    EXPECT_EQ(shapes.border.boundingRect(), QRectF(101.25, 101.25, 47.5, 47.5));
    EXPECT_TRUE(shapes.ruler.isEmpty());
    s.ruler = RulerLines{10, 90, 20, 80, 50, 40};
    shapes = OverlayLayerShapes::of(s);
    EXPECT_EQ(shapes.ruler.boundingRect(), QRectF(10, 20, 80, 60));
}

TEST(OverlayLayers, EqualSpecsRedrawNothingAndMovesRedrawLittle) {
    OverlayBaseView base;
    base.resize(1000, 800);
    OverlayBaseSpec s;
    s.size = Size(1000, 800);
    EXPECT_FALSE(base.apply(s).isEmpty());
    EXPECT_TRUE(base.apply(s).isEmpty());
    s.dragging = true;
    s.selected = Rect(100, 100, 400, 300);
    base.apply(s);
    s.selected = Rect(100, 100, 401, 300);
    const QRegion dirty = base.apply(s);
    // Growing a big rectangle by a point touches its edges, not its inside.
    EXPECT_FALSE(dirty.contains(QPoint(300, 250)));
    EXPECT_TRUE(dirty.contains(QPoint(500, 250)));
    EXPECT_TRUE(dirty.contains(QPoint(100, 250)));
}
