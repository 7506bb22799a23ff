// The listen-only taps of button presses and scrolling, and keys held from
// other programs, on a private X server, driven by xdotool through XTEST.
#include "platform/input.h"
#include "support/test_env.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>
#include <gtest/gtest.h>
#include <chrono>

using namespace tw;

namespace {

void xdotool(const QStringList& args) { test::output(QStringLiteral("xdotool"), args); }

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TEST(GlobalInput, ButtonPressesAreToldWithWhereAndWhen) {
    // (A watch's selection reaches the server before xdotool's first request.)
    std::vector<ButtonPress> presses;
    auto watch = GlobalInput::shared().watchButtons([&](const ButtonPress& p) { presses.push_back(p); });
    const int64_t before = nowNs();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("123"), QStringLiteral("456"), QStringLiteral("click"),
             QStringLiteral("1")});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("200"), QStringLiteral("click"),
             QStringLiteral("3")});
    // Wheel clicks are scrolling, not presses; then a middle click, the
    // marker: X hands the events over in order, so anything told for the
    // clicks before it (a release, a wheel click) comes before it.
    xdotool({QStringLiteral("click"), QStringLiteral("5")});
    xdotool({QStringLiteral("click"), QStringLiteral("2")});
    ASSERT_TRUE(test::waitFor([&] { return !presses.empty() && presses.back().button == 2; }, 10000));
    ASSERT_EQ(presses.size(), 3u);  // presses only, not releases, and no wheel
    EXPECT_EQ(presses[0].button, 1u);
    EXPECT_EQ(presses[0].root, QPoint(123, 456));
    EXPECT_EQ(presses[1].button, 3u);
    EXPECT_EQ(presses[1].root, QPoint(300, 200));
    EXPECT_GE(presses[0].time, before);
    EXPECT_LE(presses[1].time, nowNs());
    EXPECT_LE(presses[0].time, presses[1].time);

    // Gone with its watch: another watch's press comes, this one's does not.
    watch.reset();
    int marker = 0;
    auto other = GlobalInput::shared().watchButtons([&](const ButtonPress&) { ++marker; });
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(test::waitFor([&] { return marker == 1; }, 10000));
    EXPECT_EQ(presses.size(), 3u);
}

TEST(GlobalInput, WheelClicksAreScrollSteps) {
    std::vector<WheelStep> steps;
    auto watch = GlobalInput::shared().watchWheel([&](const WheelStep& s) { steps.push_back(s); });
    for (const char* button : {"5", "5", "4", "7"}) xdotool({QStringLiteral("click"), QString::fromLatin1(button)});
    // Moving the pointer is no scrolling; then a click to the left, the
    // marker (X hands the events over in order).
    xdotool({QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("10")});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("400"), QStringLiteral("300")});
    xdotool({QStringLiteral("click"), QStringLiteral("6")});
    ASSERT_TRUE(test::waitFor([&] { return !steps.empty() && steps.back().dx < 0; }, 10000));
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[0].dy, 1);
    EXPECT_EQ(steps[1].dy, 1);
    EXPECT_EQ(steps[2].dy, -1);
    EXPECT_EQ(steps[3].dx, 1);
    EXPECT_EQ(steps[3].dy, 0);
    EXPECT_EQ(steps[4].dx, -1);
    EXPECT_EQ(steps[4].dy, 0);
}

TEST(GlobalInput, KeyPressesAreToldOnceWithTheirModifiersAndWhatTheyType) {
    ASSERT_TRUE(GlobalInput::shared().canWatchKeys());
    std::vector<KeyPress> keys;
    auto watch = GlobalInput::shared().watchKeys([&](const KeyPress& k) { keys.push_back(k); });
    ASSERT_TRUE(watch);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c"), QStringLiteral("shift+a"), QStringLiteral("b")});
    // A held key repeats nothing: X auto-repeat sends presses without releases.
    xdotool({QStringLiteral("keydown"), QStringLiteral("x")});
    xdotool({QStringLiteral("keydown"), QStringLiteral("x")});
    xdotool({QStringLiteral("keyup"), QStringLiteral("x")});
    // The marker: X hands the keys over in order.
    xdotool({QStringLiteral("key"), QStringLiteral("m")});
    ASSERT_TRUE(test::waitFor([&] { return !keys.empty() && keys.back().typed == QStringLiteral("m"); }, 10000));
    // Control, c, Shift, a, b, x: modifiers alone are told too.
    ASSERT_EQ(keys.size(), 7u);
    EXPECT_EQ(keys[1].modifiers, KeyCtrl);
    EXPECT_EQ(keys[1].base, QStringLiteral("c"));
    EXPECT_EQ(keys[3].modifiers, KeyShift);
    EXPECT_EQ(keys[3].typed, QStringLiteral("A"));
    EXPECT_EQ(keys[3].base, QStringLiteral("a"));
    EXPECT_EQ(keys[4].modifiers, 0);
    EXPECT_EQ(keys[4].typed, QStringLiteral("b"));
    EXPECT_EQ(keys[5].typed, QStringLiteral("x"));
    EXPECT_LE(keys[0].time, keys[5].time);

    // Gone with its watch: another watch's key comes, this one's does not.
    watch.reset();
    int marker = 0;
    auto other = GlobalInput::shared().watchKeys([&](const KeyPress&) { ++marker; });
    ASSERT_TRUE(other);
    xdotool({QStringLiteral("key"), QStringLiteral("y")});
    ASSERT_TRUE(test::waitFor([&] { return marker == 1; }, 10000));
    EXPECT_EQ(keys.size(), 7u);
}

namespace {
// A window of another program that the user types into.
class Typed : public QWidget {
public:
    QStringList keys;

protected:
    void keyPressEvent(QKeyEvent* e) override { keys << QKeySequence(e->key()).toString(); }
};
} // namespace

// Return and Escape held for a while: their presses run the actions, once
// however long a key is held, and reach no other program; an Escape claim
// made before keeps its hold when the newer one goes; with every hold gone
// the keys are the focused window's again.
TEST(GlobalInput, HeldKeysAreTakenUntilTheHoldGoes) {
    Typed window;
    window.setGeometry(100, 100, 300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(test::waitFor([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }));

    int claimed = 0, returns = 0, escapes = 0;
    auto claim = GlobalInput::shared().claimEscape([&] { ++claimed; });
    auto hold = GlobalInput::shared().holdKeys({{36, [&] { ++returns; }}, {53, [&] { ++escapes; }}});
    ASSERT_TRUE(hold);
    xdotool({QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("Escape")});
    ASSERT_TRUE(test::waitFor([&] { return returns == 1 && escapes == 1; }, 10000));
    // Held for a second while the server repeats it: still one.
    test::run(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("on")});
    xdotool({QStringLiteral("keydown"), QStringLiteral("Return")});
    test::spin(1000);
    xdotool({QStringLiteral("keyup"), QStringLiteral("Return")});
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    // The Escape after it comes once every repeat of it is in.
    ASSERT_TRUE(test::waitFor([&] { return escapes == 2; }, 10000));
    EXPECT_EQ(returns, 2);
    EXPECT_EQ(claimed, 0);

    // The hold goes: the older claim still holds Escape; Return is the window's.
    hold.reset();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("Return")});
    ASSERT_TRUE(test::waitFor([&] { return claimed == 1 && window.keys.contains(QStringLiteral("Return")); }, 10000));
    EXPECT_EQ(escapes, 2);
    EXPECT_FALSE(window.keys.contains(QStringLiteral("Esc")));

    claim.reset();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(test::waitFor([&] { return window.keys.contains(QStringLiteral("Esc")); }, 10000));
    EXPECT_EQ(claimed, 1);
    EXPECT_EQ(returns, 2);
}

// A hold takes its keys with every modifier held or not, and with Caps Lock
// or Num Lock on: the holder gives the modifiers no meaning, so none of
// these may reach the window in front. Alt+Escape is the window manager's
// own (openbox lowers the window with it): left to it.
TEST(GlobalInput, HeldKeysAreTakenWithEveryModifierAndLock) {
    Typed window;
    window.setGeometry(100, 100, 300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(test::waitFor([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }));

    int returns = 0, escapes = 0;
    auto hold = GlobalInput::shared().holdKeys(
        {{36, [&] { ++returns; }}, {76, [&] { ++returns; }}, {53, [&] { ++escapes; }}});
    ASSERT_TRUE(hold);
    const QStringList returnKeys{QStringLiteral("shift+Return"), QStringLiteral("ctrl+Return"),
                                 QStringLiteral("alt+Return"), QStringLiteral("super+Return"),
                                 QStringLiteral("ctrl+shift+alt+super+Return"), QStringLiteral("KP_Enter"),
                                 QStringLiteral("shift+KP_Enter"), QStringLiteral("ctrl+KP_Enter")};
    const QStringList escapeKeys{QStringLiteral("shift+Escape"), QStringLiteral("ctrl+Escape"),
                                 QStringLiteral("super+Escape"), QStringLiteral("ctrl+shift+Escape")};
    struct Lock {
        const char* name;
        const char* toggle;  // pressed before and after, none: no lock
    };
    const Lock locks[] = {{"no lock", nullptr}, {"Caps Lock", "Caps_Lock"}, {"Num Lock", "Num_Lock"}};
    int wantReturns = 0, wantEscapes = 0;
    for (const Lock& lock : locks) {
        SCOPED_TRACE(lock.name);
        if (lock.toggle) xdotool({QStringLiteral("key"), QLatin1String(lock.toggle)});
        for (const QString& k : returnKeys) {
            SCOPED_TRACE(k.toStdString());
            xdotool({QStringLiteral("key"), k});
            ++wantReturns;
            EXPECT_TRUE(test::waitFor([&] { return returns == wantReturns; }, 10000)) << "not held";
            returns = wantReturns;
        }
        for (const QString& k : escapeKeys) {
            SCOPED_TRACE(k.toStdString());
            xdotool({QStringLiteral("key"), k});
            ++wantEscapes;
            EXPECT_TRUE(test::waitFor([&] { return escapes == wantEscapes; }, 10000)) << "not held";
            escapes = wantEscapes;
        }
        if (lock.toggle) xdotool({QStringLiteral("key"), QLatin1String(lock.toggle)});
    }
    test::spin(200);
    QStringList got = window.keys;
    got.removeIf([](const QString& k) {
        return k == QLatin1String("Shift") || k == QLatin1String("Control") || k == QLatin1String("Alt") ||
               k == QLatin1String("Meta") || k == QLatin1String("CapsLock") || k == QLatin1String("NumLock");
    });
    EXPECT_TRUE(got.isEmpty()) << "the window got " << got.join(QLatin1Char(' ')).toStdString();

    // With the hold gone every one of them is the window's again.
    hold.reset();
    window.keys.clear();
    xdotool({QStringLiteral("key"), QStringLiteral("shift+Return"), QStringLiteral("KP_Enter"),
             QStringLiteral("ctrl+Escape")});
    EXPECT_TRUE(test::waitFor([&] { return window.keys.size() >= 3 && window.keys.contains(QStringLiteral("Esc")); }, 10000))
        << window.keys.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(returns, wantReturns);
    EXPECT_EQ(escapes, wantEscapes);
}
