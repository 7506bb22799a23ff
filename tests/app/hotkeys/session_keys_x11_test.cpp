// Every hot key pressed over every kind of selection session does nothing:
// no action runs, no setting changes, the session keeps its state and
// still has the keyboard (Repeat Last Area's Ctrl+Alt+R used to toggle the
// ruler, and store it). Sessions opened by a hot key (the keyboard taken
// at the press) and from elsewhere alike, on a real X server with presses
// sent through XTEST. A session whose program hangs gives the keyboard back,
// and no hot key pressed while a session is asked for or up grabs anything.
#include "app/app_delegate.h"
#include "app/delivery.h"
#include "app/hotkey_center.h"
#include "capture/overlay_controller.h"
#include "cards/thumbnail_stack.h"
#include "core/app_settings.h"
#include "core/key_layout.h"
#include "history/history_store.h"
#include "platform/hotkeys.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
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
    EXPECT_TRUE(tw::test::waitFor([&] { return front.keys.contains(QStringLiteral("b")); }, 10000))
        << logLines.join('\n').toStdString();
    EXPECT_TRUE(overlay.isActive());
    // Turning again: the session's keyboard, and no hot key acted.
    ASSERT_TRUE(tw::test::waitFor([] { return tw::test::keyboardGrabbed(); }, 10000));
    tw::test::drainPostedEvents();
    EXPECT_EQ(presses, (std::map<Action, int>{}));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(tw::test::waitFor([&] { return !overlay.isActive(); }, 10000));
    EXPECT_EQ(cancels, 1);
    tw::Log::setSink(nullptr);
    Defaults::setStandard(nullptr);
}

namespace {

// The program's own capture actions on their hot keys, delivering to a
// History of the test's own; what a grab would leave is read back as a user
// finds it: the clipboard as another program pastes it, the cards on
// screen, the History's rows.
class ProgramKeys {
public:
    ProgramKeys() {
        defaults_ = freshSettingsAndUsLayout();
        tw::Log::setSink([this](tw::LogLevel, const QString& line) {
            std::lock_guard l(mu_);
            lines_ << line;
        });
        auto store = tw::HistoryStore::open(tw::test::freshDir(QStringLiteral("history")) +
                                            QStringLiteral("/history.sqlite"));
        if (store) history = *store;
        delegate.delivery().env().history = history;
        delegate.delivery().onShown = [this](const tw::CapturedShot&) { ++delivered; };
        center.setKeyboardTakers(delegate.keyboardTakers());
        // The program's handlers, each press that reaches one counted.
        HotkeyCenter::Handlers handlers = delegate.hotkeyHandlers();
        for (auto& [action, handler] : handlers)
            handler = [this, a = action, run = handler] {
                ++dispatched[a];
                run();
            };
        failed = center.install(handlers);
        // Something of the user's on the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QCursor::setPos(700, 500);
    }
    ~ProgramKeys() {
        OverlayController::shared().finish(std::nullopt);
        tw::test::drainPostedEvents();
        tw::Log::setSink(nullptr);
        Defaults::setStandard(nullptr);
    }

    QStringList log() const {
        std::lock_guard l(mu_);
        return lines_;
    }
    int sessions() const { return int(log().filter(QStringLiteral("overlay presented in")).size()); }
    // The clipboard's kinds as another program asks for them, and its text.
    static QByteArray clipboard(const QString& target) {
        return tw::test::output(QStringLiteral("xclip"),
                                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"),
                                 QStringLiteral("-t"), target});
    }
    // Nothing was grabbed: the clipboard holds the user's text and no
    // picture, no card came, the History has no row.
    void expectNothingGrabbed() const {
        EXPECT_EQ(delivered, 0);
        EXPECT_FALSE(clipboard(QStringLiteral("TARGETS")).contains("image/png"));
        EXPECT_EQ(clipboard(QStringLiteral("UTF8_STRING")), QByteArray("before"));
        EXPECT_TRUE(tw::ThumbnailStack::shared().cards().empty());
        ASSERT_TRUE(history);
        EXPECT_EQ(history->count(), 0);
    }

    std::shared_ptr<tw::HistoryStore> history;
    tw::AppDelegate delegate;
    HotkeyCenter center;
    QList<Action> failed;
    std::map<Action, int> dispatched;
    int delivered = 0;

private:
    std::shared_ptr<Defaults> defaults_;
    mutable std::mutex mu_;
    QStringList lines_;
};

} // namespace

// The program hangs. Copy Area is pressed: its press takes the keyboard for
// the selection it asks for, and gives it back a second later for want of
// an answer. Copy Screen and Copy Text are pressed after that, before the
// program turns. Once it turns, Copy Area's selection comes up, alone: the
// later presses came while that selection was asked for and are nobody's
// (Copy Screen would have grabbed the selection's own dimmed screen).
TEST(SessionKeysHang, AHotKeyPressedWhileASessionIsAskedForGrabsNothing) {
    ProgramKeys program;
    ASSERT_TRUE(program.failed.isEmpty());
    OverlayController& overlay = OverlayController::shared();

    // Hung from here until both presses have been read.
    QProcess area;
    area.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
    ASSERT_TRUE(area.waitForFinished(10000));
    const auto givenBack = [&] {
        return !program.log().filter(QStringLiteral("keyboard taken at a press is given back")).isEmpty();
    };
    for (int waited = 0; !givenBack() && waited < 10000; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(givenBack()) << program.log().join('\n').toStdString();
    // Copy Screen, and Copy Text, whose press would take the keyboard too.
    QProcess screen;
    screen.start(QStringLiteral("xdotool"),
                 {QStringLiteral("key"), QStringLiteral("ctrl+shift+1"), QStringLiteral("ctrl+shift+l")});
    ASSERT_TRUE(screen.waitForFinished(10000));
    // The hot keys' thread reads the press at once; it has a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Turning again: the selection comes up, and no grab is under way.
    ASSERT_TRUE(tw::test::waitFor([&] { return overlay.isActive() && program.sessions() == 1; }))
        << program.log().join('\n').toStdString();
    tw::test::drainPostedEvents();
    // Only the selection's own press reached the program.
    EXPECT_EQ(program.dispatched, (std::map<Action, int>{{Action::copyArea, 1}}));
    EXPECT_FALSE(program.delegate.busy()) << "a grab started over the selection";
    tw::test::spin(1500);
    EXPECT_TRUE(overlay.isActive());
    program.expectNothingGrabbed();

    // The selection still has the keyboard; Escape ends it, and nothing
    // comes after it.
    ASSERT_TRUE(tw::test::waitFor([] { return tw::test::keyboardGrabbed(); }, 10000));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(tw::test::waitFor([&] { return !overlay.isActive(); }, 10000));
    tw::test::spin(1000);
    EXPECT_EQ(program.sessions(), 1);
    EXPECT_FALSE(overlay.isActive());
    program.expectNothingGrabbed();
}

// The road a link or a menu row takes (and a press that reached the program
// before its selection took the keyboard): every capture asked for while a
// selection is up does nothing, and the selection goes on as it was.
TEST(SessionActions, EveryCaptureAskedWhileASelectionIsUpDoesNothing) {
    ProgramKeys program;
    Defaults::standard().set(QString(tw::settings_key::lastArea),
                             tw::PlistValue(tw::AppSettings::rectString(tw::Rect(100, 100, 200, 150))));
    OverlayController& overlay = OverlayController::shared();
    program.delegate.copyAreaAction();
    ASSERT_TRUE(tw::test::waitFor([&] { return overlay.isActive() && program.sessions() == 1; }))
        << program.log().join('\n').toStdString();
    const auto session = overlay.sessionID();

    program.delegate.copyScreenAction();
    program.delegate.captureWindowAction();
    program.delegate.repeatAreaAction();
    program.delegate.timedScreenAction(1);
    program.delegate.timedAreaAction(1);
    program.delegate.copyAreaAction();
    program.delegate.copyTextAction();
    program.delegate.pinAreaAction();
    program.delegate.scrollCaptureAction();
    program.delegate.recordAreaAction();
    EXPECT_FALSE(program.delegate.busy());
    EXPECT_FALSE(program.delegate.countdown());
    tw::test::spin(2000);  // past the countdown a timed grab would have run
    EXPECT_TRUE(overlay.isActive());
    EXPECT_EQ(overlay.sessionID(), session);
    EXPECT_EQ(program.sessions(), 1);
    EXPECT_FALSE(program.delegate.recording());
    program.expectNothingGrabbed();
    overlay.finish(std::nullopt);
}
