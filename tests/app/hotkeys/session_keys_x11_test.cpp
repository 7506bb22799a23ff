// Every hot key pressed over every kind of selection session does nothing:
// no action runs, no setting changes, the session keeps its state and
// still has the keyboard (Repeat Last Area's Ctrl+Alt+R used to toggle the
// ruler, and store it). Sessions opened by a hot key (the keyboard taken
// at the press) and from elsewhere alike, on a real X server with presses
// sent through XTEST. A session whose program hangs gives the keyboard back.
#include "app/hotkey_center.h"
#include "capture/overlay_controller.h"
#include "core/key_layout.h"
#include "platform/defaults.h"
#include "platform/hotkeys.h"
#include "platform/log.h"
#include "support/test_env.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

using tw::Defaults;
using tw::HotkeyCenter;
using tw::OverlayController;
using Action = HotkeyCenter::Action;
using Kind = OverlayController::Kind;

namespace {

// The nine default combinations, as xdotool names them.
const QStringList kAllHotKeys{
    QStringLiteral("ctrl+shift+2"), QStringLiteral("ctrl+shift+1"), QStringLiteral("ctrl+alt+3"),
    QStringLiteral("ctrl+shift+l"), QStringLiteral("ctrl+alt+5"),   QStringLiteral("ctrl+alt+6"),
    QStringLiteral("ctrl+alt+r"),   QStringLiteral("ctrl+alt+7"),   QStringLiteral("ctrl+alt+8")};

// Typed while the event loop keeps turning, as a user's keys come: a GUI
// thread that stops answering loses a session's keyboard.
void xdotool(const QStringList& args) { tw::test::output(QStringLiteral("xdotool"), args); }

// Settings of the test's own, and the US layout the hot keys are named in.
std::shared_ptr<Defaults> freshSettingsAndUsLayout() {
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    Defaults::setStandard(defaults);
    tw::KeyLayout::reset();
    tw::test::run(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
    return defaults;
}

struct Case {
    const char* name;
    Kind kind;
    bool frozen;
    bool byHotKey; // opened by Copy Area's hot key, else directly
};

class SessionKeysX11 : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
        defaults = freshSettingsAndUsLayout();
        tw::Log::setSink([this](tw::LogLevel, const QString& line) { logLines << line; });
        center = std::make_unique<HotkeyCenter>();
        HotkeyCenter::Handlers h;
        for (Action a : HotkeyCenter::bindable()) h[a] = [this, a] { ++presses[a]; };
        h[Action::copyArea] = [this] {
            ++presses[Action::copyArea];
            open();
        };
        ASSERT_TRUE(center->install(h).isEmpty());
        center->setKeyboardTakers({{Action::copyArea, [this] { return !overlay.isActive(); }}});
    }
    void TearDown() override {
        overlay.finish(std::nullopt);
        tw::Log::setSink(nullptr);
        center.reset();
        Defaults::setStandard(nullptr);
    }

    void open() {
        const Case& c = GetParam();
        auto done = [this](const tw::OverlaySelection&) { ++selections; };
        auto cancelled = [this] { ++cancels; };
        if (c.frozen)
            overlay.beginFrozen(c.kind, {}, done, cancelled);
        else
            overlay.beginSelection(c.kind, done, cancelled);
    }
    bool presented() const { return logLines.filter(QStringLiteral("overlay presented in")).size() == 1; }

    std::shared_ptr<Defaults> defaults;
    std::unique_ptr<HotkeyCenter> center;
    OverlayController overlay;
    std::map<Action, int> presses;
    int selections = 0, cancels = 0;
    QStringList logLines;
};

} // namespace

TEST_P(SessionKeysX11, EveryHotKeyOverTheSessionDoesNothing) {
    const Case& c = GetParam();
    QCursor::setPos(700, 500);
    if (c.byHotKey)
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
    else
        open();
    ASSERT_TRUE(tw::test::waitFor([&] { return overlay.isActive() && presented(); }))
        << logLines.join('\n').toStdString();
    if (c.byHotKey) {
        ASSERT_TRUE(tw::TakenKeyboard::taken());
    }
    // The overlay holds the keyboard before anything is typed over it.
    ASSERT_TRUE(tw::test::waitFor([] { return tw::test::keyboardGrabbed(); }));

    const tw::PlistDict settings = defaults->snapshot();
    const auto session = overlay.sessionID();
    const bool ruler = overlay.rulerEnabled(), picking = overlay.windowPickingEnabled();
    const std::map<Action, int> pressed = presses;
    const QPoint at = QCursor::pos();

    // Every hot key, then Up: the session moves the pointer a point up once
    // it has had every key before it.
    xdotool(QStringList{QStringLiteral("key")} + kAllHotKeys + QStringList{QStringLiteral("Up")});
    ASSERT_TRUE(tw::test::waitFor([&] { return QCursor::pos() == at - QPoint(0, 1); }, 10000))
        << "Up did not reach the session";
    tw::test::drainXEvents();

    EXPECT_TRUE(overlay.isActive());
    EXPECT_EQ(overlay.sessionID(), session);
    EXPECT_EQ(overlay.rulerEnabled(), ruler);
    EXPECT_EQ(overlay.windowPickingEnabled(), picking);
    EXPECT_EQ(presses, pressed);
    EXPECT_EQ(defaults->snapshot(), settings);

    // The session still has the keyboard: Escape ends it.
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(tw::test::waitFor([&] { return !overlay.isActive(); }, 10000));
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(selections, 0);
    EXPECT_EQ(overlay.rulerEnabled(), ruler);
    EXPECT_EQ(defaults->snapshot(), settings);
}

INSTANTIATE_TEST_SUITE_P(AllSessions, SessionKeysX11,
                         ::testing::Values(Case{"AreaLiveByHotKey", Kind::area, false, true},
                                           Case{"AreaFrozenByHotKey", Kind::area, true, true},
                                           Case{"AreaFrozenFromTheMenu", Kind::area, true, false},
                                           Case{"TextFrozenByHotKey", Kind::text, true, true},
                                           Case{"TextLiveFromTheMenu", Kind::text, false, false},
                                           Case{"PinFrozenByHotKey", Kind::pin, true, true},
                                           Case{"PinLiveFromTheMenu", Kind::pin, false, false},
                                           Case{"ScrollLiveByHotKey", Kind::scroll, false, true},
                                           Case{"ScrollLiveFromTheMenu", Kind::scroll, false, false},
                                           Case{"RecordingLiveByHotKey", Kind::recording, false, true},
                                           Case{"RecordingLiveFromTheMenu", Kind::recording, false, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

namespace {

// The window of another program that the user types into.
class Typed : public QWidget {
public:
    QStringList keys;

protected:
    void keyPressEvent(QKeyEvent* e) override { keys << e->text(); }
};

} // namespace

// A session opened from the menu (no hot key took the keyboard) whose GUI
// thread hangs: after a second the keyboard goes back and what is typed
// reaches the window in front, while the hot keys still do nothing (the
// session is still open); once the thread turns the session has the
// keyboard again, and Escape ends it.
TEST(SessionKeysHang, ASessionFromTheMenuGivesTheKeyboardBackWhileTheProgramHangs) {
    const std::shared_ptr<Defaults> defaults = freshSettingsAndUsLayout();
    Typed front;
    front.setGeometry(100, 100, 300, 200);
    front.show();
    front.activateWindow();
    ASSERT_TRUE(tw::test::waitFor([&] { return QGuiApplication::focusWindow() == front.windowHandle(); }));
    QStringList logLines;
    tw::Log::setSink([&](tw::LogLevel, const QString& line) { logLines << line; });
    // The hot keys, as the program has them from its start.
    std::map<Action, int> presses;
    HotkeyCenter center;
    HotkeyCenter::Handlers handlers;
    for (Action a : HotkeyCenter::bindable()) handlers[a] = [&presses, a] { ++presses[a]; };
    ASSERT_TRUE(center.install(handlers).isEmpty());
    OverlayController overlay;
    int cancels = 0;
    overlay.beginSelection(Kind::area, [](const tw::OverlaySelection&) {}, [&] { ++cancels; });
    ASSERT_TRUE(tw::test::waitFor([&] { return tw::TakenKeyboard::taken() && tw::test::keyboardGrabbed(); }))
        << logLines.join('\n').toStdString();

    // Hung for 3 s; "b" and every hot key are typed 2 s in.
    QProcess typing;
    typing.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("sleep 2; xdotool key b ") + kAllHotKeys.join(QLatin1Char(' '))});
    ASSERT_TRUE(typing.waitForStarted());
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    ASSERT_TRUE(typing.waitForFinished(10000));
    EXPECT_TRUE(tw::test::waitFor([&] { return front.keys.contains(QStringLiteral("b")); }, 5000))
        << logLines.join('\n').toStdString();
    EXPECT_TRUE(overlay.isActive());
    // Turning again: the session's keyboard, and no hot key acted.
    ASSERT_TRUE(tw::test::waitFor([] { return tw::test::keyboardGrabbed(); }, 5000));
    tw::test::drainPostedEvents();
    EXPECT_EQ(presses, (std::map<Action, int>{}));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(tw::test::waitFor([&] { return !overlay.isActive(); }, 5000));
    EXPECT_EQ(cancels, 1);
    tw::Log::setSink(nullptr);
    Defaults::setStandard(nullptr);
}
