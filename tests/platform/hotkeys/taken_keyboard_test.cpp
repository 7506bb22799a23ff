// A hot key whose press opens a session that holds the keyboard takes the
// keyboard the moment the key goes down, on the hot keys' own thread,
// before the GUI thread has seen the press: what is typed next is kept
// while the GUI thread is busy and then comes to the session that claims
// it, never to the window in front. A press that should not take it, or
// that no session claims, leaves the keyboard to the window in front; so
// does a GUI thread busy for longer than a moment, and what is typed after
// that reaches the window in front.
#include "platform/hotkeys.h"
#include "platform/keys.h"
#include "support/test_env.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QProcess>
#include <QWidget>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace tw;

namespace {

// The window the user types into.
class Typed : public QWidget {
public:
    QStringList keys;

protected:
    void keyPressEvent(QKeyEvent* e) override { keys << QKeySequence(e->key()).toString(); }
};

constexpr uint32_t kId = 1;
constexpr uint32_t kNine = 10;  // the evdev code of the 9 key

class TakenKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.setGeometry(100, 100, 300, 200);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(test::waitFor([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }));
        backend = HotkeyBackend::system();
        ASSERT_TRUE(backend->available());
        backend->setTakesKeyboard(kId, [this] { return wanted; });
        ASSERT_EQ(backend->grab(kId, kNine, HotkeyCtrl | HotkeyShift), 0);
        QObject::connect(backend.get(), &HotkeyBackend::pressed, [this](uint32_t) {
            ++presses;
            if (claims)
                claimed = TakenKeyboard::claim([this](const TakenKey& k) {
                    if (k.press) taken.push_back(k);
                });
            // The session on screen at once, before it is told anything.
            if (claimed && showsAtClaim) TakenKeyboard::shown();
        });
    }
    void TearDown() override {
        TakenKeyboard::release();
        backend.reset();
    }

    // The hot key and then `keys`, typed while this program is busy (its GUI
    // thread does not turn for a while, as on a loaded machine).
    void typeWhileBusy(const QStringList& keys) {
        QProcess typing;
        typing.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("ctrl+shift+9")} + keys);
        ASSERT_TRUE(typing.waitForFinished(5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // A shell line of keys typed while the GUI thread is busy for `busyMs`.
    void typeWhileBusyFor(const QString& script, int busyMs) {
        QProcess typing;
        typing.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
        ASSERT_TRUE(typing.waitForStarted(5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(busyMs));
        ASSERT_TRUE(typing.waitForFinished(10000));
    }
    QStringList takenBases() const {
        QStringList out;
        for (const TakenKey& k : taken) out << (k.base.isEmpty() ? QString::number(k.xKeycode) : k.base);
        return out;
    }
    QStringList windowKeysButModifiers() const {
        QStringList got = window.keys;
        got.removeIf([](const QString& k) { return k == QLatin1String("Control") || k == QLatin1String("Shift"); });
        return got;
    }

    Typed window;
    std::unique_ptr<HotkeyBackend> backend;
    bool wanted = true;
    bool claims = true;
    bool showsAtClaim = false;
    bool claimed = false;
    int presses = 0;
    std::vector<TakenKey> taken;
};

} // namespace

TEST_F(TakenKeyboardTest, WhatIsTypedAfterThePressIsTheSessions) {
    typeWhileBusy({QStringLiteral("x"), QStringLiteral("shift+Escape")});
    // x, then Shift going down, then Escape with Shift.
    ASSERT_TRUE(test::waitFor([&] { return taken.size() >= 3; }, 10000)) << takenBases().join(QLatin1Char(' ')).toStdString();
    test::spin(200);
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(claimed);
    ASSERT_EQ(taken.size(), 3u) << takenBases().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(taken[0].base, QStringLiteral("x"));
    EXPECT_EQ(keys::carbonForXKeycode(taken[2].xKeycode), 53u);  // Escape
    EXPECT_EQ(taken[2].modifiers, uint32_t(HotkeyShift));
    EXPECT_TRUE(windowKeysButModifiers().isEmpty()) << windowKeysButModifiers().join(QLatin1Char(' ')).toStdString();

    // Given back: the window has the keyboard again.
    TakenKeyboard::release();
    EXPECT_FALSE(TakenKeyboard::taken());
    test::output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("y")});
    EXPECT_TRUE(test::waitFor([&] { return window.keys.contains(QStringLiteral("Y")); }, 10000));
    EXPECT_EQ(taken.size(), 3u);
}

TEST_F(TakenKeyboardTest, APressThatOpensNoSessionLeavesTheKeyboard) {
    wanted = false;
    test::spin(50);  // what a press would open is read when the GUI thread is idle
    typeWhileBusy({QStringLiteral("x")});
    EXPECT_TRUE(test::waitFor([&] { return window.keys.contains(QStringLiteral("X")); }, 10000));
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(claimed);
    EXPECT_FALSE(TakenKeyboard::taken());
}

TEST_F(TakenKeyboardTest, AKeyboardNoSessionClaimsGoesBackAfterThePress) {
    claims = false;
    typeWhileBusy({});
    ASSERT_TRUE(test::waitFor([&] { return presses == 1; }, 10000));
    EXPECT_TRUE(test::waitFor([] { return !TakenKeyboard::taken(); }, 10000));
    test::output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("z")});
    EXPECT_TRUE(test::waitFor([&] { return window.keys.contains(QStringLiteral("Z")); }, 10000));
    EXPECT_TRUE(taken.empty());
}

// The GUI thread busy for seconds after the press: the keyboard the press
// took goes back after a moment, and what is typed then reaches the window
// in front while the GUI thread is still busy. The session that comes once
// it turns again gets what was typed before that, and the keyboard.
TEST_F(TakenKeyboardTest, AKeyboardNotTakenOverWithinAMomentGoesBack) {
    typeWhileBusyFor(QStringLiteral("xdotool key ctrl+shift+9; sleep 0.2; xdotool key a; sleep 1.6; xdotool key b"), 3500);
    EXPECT_TRUE(test::waitFor([&] { return window.keys.contains(QStringLiteral("B")); }, 10000))
        << windowKeysButModifiers().join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(test::waitFor([&] { return !taken.empty(); }, 10000));
    EXPECT_TRUE(claimed);
    EXPECT_EQ(takenBases(), QStringList{QStringLiteral("a")});
    EXPECT_FALSE(window.keys.contains(QStringLiteral("A")));
    // The session has the keyboard again.
    EXPECT_TRUE(TakenKeyboard::taken());
    test::output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("c")});
    EXPECT_TRUE(test::waitFor([&] { return takenBases().contains(QStringLiteral("c")); }, 10000));
    EXPECT_FALSE(window.keys.contains(QStringLiteral("C")));
}

// A hot key made inert in sessions, pressed while a session holds the
// keyboard, is nobody's: it neither acts nor comes to the session, and the
// keys around it still do. A key not made inert comes to the session.
TEST_F(TakenKeyboardTest, AnInertHotKeyOverASessionIsNobodys) {
    constexpr uint32_t kInert = 2, kPlain = 3, kEight = 9, kSeven = 8;  // evdev codes of 8 and 7
    backend->setInertInSessions(kInert, true);
    ASSERT_EQ(backend->grab(kInert, kEight, HotkeyCtrl | HotkeyShift), 0);
    ASSERT_EQ(backend->grab(kPlain, kSeven, HotkeyCtrl | HotkeyShift), 0);
    // The combination as the overlay's own grab would see it (X key code, state).
    EXPECT_TRUE(HotkeyBackend::inertInSessions(kEight + 8, 0x5));
    EXPECT_TRUE(HotkeyBackend::inertInSessions(kEight + 8, 0x5 | 0x2));  // with Caps Lock
    EXPECT_FALSE(HotkeyBackend::inertInSessions(kEight + 8, 0x1));
    EXPECT_FALSE(HotkeyBackend::inertInSessions(kSeven + 8, 0x5));

    typeWhileBusy({QStringLiteral("x"), QStringLiteral("ctrl+shift+8"), QStringLiteral("ctrl+shift+7"), QStringLiteral("y")});
    ASSERT_TRUE(test::waitFor([&] { return takenBases().contains(QStringLiteral("y")); }, 10000))
        << takenBases().join(QLatin1Char(' ')).toStdString();
    test::spin(100);
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(takenBases().contains(QStringLiteral("x")));
    EXPECT_FALSE(takenBases().contains(QStringLiteral("8"))) << takenBases().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(takenBases().contains(QStringLiteral("7"))) << takenBases().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(windowKeysButModifiers().isEmpty()) << windowKeysButModifiers().join(QLatin1Char(' ')).toStdString();
}

// The keys read before the session said it was on screen come marked
// early; those after it do not.
TEST_F(TakenKeyboardTest, KeysReadBeforeTheSessionShowedAreEarly) {
    showsAtClaim = true;
    typeWhileBusy({QStringLiteral("a")});
    ASSERT_TRUE(test::waitFor([&] { return takenBases().contains(QStringLiteral("a")); }, 10000));
    test::output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("b")});
    ASSERT_TRUE(test::waitFor([&] { return takenBases().contains(QStringLiteral("b")); }, 10000));
    ASSERT_EQ(takenBases(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(taken[0].early);
    EXPECT_FALSE(taken[1].early);
}

// A session's GUI thread that stops turning keeps no one from their keys:
// after a second without an answer the keyboard goes back, what is typed
// then reaches the window in front, and the session has the keyboard again
// once the thread turns.
TEST_F(TakenKeyboardTest, ASessionWhoseProgramHangsGivesTheKeyboardBack) {
    typeWhileBusy({});
    ASSERT_TRUE(test::waitFor([&] { return claimed; }, 10000));
    test::spin(300);
    ASSERT_TRUE(test::keyboardGrabbed());
    // Hung for 3 s; "b" is typed 2 s in.
    typeWhileBusyFor(QStringLiteral("sleep 2; xdotool key b"), 3000);
    EXPECT_TRUE(test::waitFor([&] { return window.keys.contains(QStringLiteral("B")); }, 10000))
        << takenBases().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(takenBases().contains(QStringLiteral("b")));
    // Turning again: the session's keyboard.
    EXPECT_TRUE(TakenKeyboard::taken());
    ASSERT_TRUE(test::waitFor([] { return test::keyboardGrabbed(); }, 10000));
    test::output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("c")});
    EXPECT_TRUE(test::waitFor([&] { return takenBases().contains(QStringLiteral("c")); }, 10000));
    EXPECT_FALSE(window.keys.contains(QStringLiteral("C")));
}
