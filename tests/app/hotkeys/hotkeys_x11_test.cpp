// The hot keys on a real X server: grabs, presses sent through XTEST by
// xdotool, lock modifiers, a key held by another client, a layout switch,
// a key held down while the server repeats it, and Escape held by the
// hot-key centre and the input layer at once.
#include "app/app_delegate.h"
#include "app/hotkey_center.h"
#include "core/key_layout.h"
#include "platform/hotkeys.h"
#include "platform/input.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QObject>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <qguiapplication_platform.h>
#include <xcb/xcb.h>
// xkb.h names a field "explicit".
#define explicit dont_use_cxx_explicit
#include <xcb/xkb.h>
#undef explicit

using tw::Defaults;
using tw::HotkeyCenter;
using Action = HotkeyCenter::Action;

namespace {

// The modifier and lock state of the keyboard as the server has it now.
uint16_t serverModifiers() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    const uint16_t mask = reply ? reply->mask : 0;
    free(reply);
    xcb_disconnect(c);
    return mask & 0xff;
}

// A window of some other program that the user types into.
class KeyCatcher : public QWidget {
public:
    QStringList typed;  // "Ctrl+Shift+L", one per press of a non-modifier key
protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Control || e->key() == Qt::Key_Shift || e->key() == Qt::Key_Alt ||
            e->key() == Qt::Key_Meta)
            return;
        typed << QKeySequence(e->keyCombination()).toString();
    }
};

int xdotool(const QStringList& args) {
    return tw::test::run(QStringLiteral("xdotool"), args);
}

// Sets the application connection's detectable auto-repeat, as a server
// that grants it or one that refuses it leaves it; answers what is in force.
bool setDetectableRepeat(bool on) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    auto* r = xcb_xkb_per_client_flags_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, on ? flag : 0, 0, 0, 0), nullptr);
    const bool inForce = r && (r->value & flag);
    free(r);
    return inForce;
}

class HotkeysX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
        defaults = Defaults::inMemory();
        Defaults::setStandard(defaults);
        tw::KeyLayout::reset();
        tw::test::run(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
        tw::Log::setSink([this](tw::LogLevel, const QString& line) { logLines << line; });
        startCenter();
    }
    void startCenter() {
        center = std::make_unique<HotkeyCenter>();
        HotkeyCenter::Handlers h;
        for (Action a : HotkeyCenter::bindable())
            h[a] = [this, a] { ++presses[a]; };
        failed = center->install(h);
    }
    void TearDown() override {
        tw::Log::setSink(nullptr);
        center.reset();
        Defaults::setStandard(nullptr);
    }
    // Presses a combination, then a second one whose arrival shows that the
    // first was fully handled, so "exactly once" needs no sleeping.
    void pressAndSettle(const QString& keys) {
        const int before = presses[Action::copyScreen];
        ASSERT_EQ(xdotool({QStringLiteral("key"), keys}), 0);
        ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+1")}), 0);
        ASSERT_TRUE(tw::test::waitFor([&] { return presses[Action::copyScreen] == before + 1; })) << keys.toStdString();
    }
    QString receipt() const { return defaults->stringValue(QStringLiteral("hotkeys.receipt")).value_or(QString()); }

    std::shared_ptr<Defaults> defaults;
    std::unique_ptr<HotkeyCenter> center;
    std::map<Action, int> presses;
    QList<Action> failed;
    QStringList logLines;
};

} // namespace

TEST_F(HotkeysX11, DefaultInstallHoldsEveryKeyAndPressesRunOnce) {
    ASSERT_TRUE(center->isInstalled());
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_EQ(receipt(), QStringLiteral("held=Ctrl+Shift+2 Ctrl+Shift+1 Ctrl+Alt+3 Ctrl+Shift+L Ctrl+Alt+5 "
                                        "Ctrl+Alt+6 Ctrl+Alt+R Ctrl+Alt+7 Ctrl+Alt+8 left_to_pikora= failed="));
    pressAndSettle(QStringLiteral("ctrl+shift+2"));
    EXPECT_EQ(presses[Action::copyArea], 1);
    pressAndSettle(QStringLiteral("shift+2"));  // not the combination
    pressAndSettle(QStringLiteral("ctrl+alt+shift+2"));
    EXPECT_EQ(presses[Action::copyArea], 1);

    // Num Lock and Caps Lock on: the same keys still work.
    ASSERT_EQ(serverModifiers(), 0);
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")}), 0);
    ASSERT_EQ(serverModifiers(), XCB_MOD_MASK_2);
    pressAndSettle(QStringLiteral("ctrl+shift+2"));
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")}), 0);
    ASSERT_EQ(serverModifiers(), XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK);
    pressAndSettle(QStringLiteral("ctrl+shift+2"));
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")}), 0);
    pressAndSettle(QStringLiteral("ctrl+shift+2"));
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")}), 0);
    ASSERT_EQ(serverModifiers(), 0);
    EXPECT_EQ(presses[Action::copyArea], 4);
    pressAndSettle(QStringLiteral("ctrl+alt+8"));
    EXPECT_EQ(presses[Action::recordGIF], 1);

    // Escape only while someone asks for it.
    int escapes = 0;
    center->setEscapeHandler([&] { ++escapes; });
    pressAndSettle(QStringLiteral("Escape"));
    EXPECT_EQ(escapes, 1);
    center->setEscapeHandler(nullptr);
    pressAndSettle(QStringLiteral("Escape"));
    EXPECT_EQ(escapes, 1);

    // Suspended keys do nothing.
    center->suspend();
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+8")}), 0);
    center->resume();
    pressAndSettle(QStringLiteral("ctrl+alt+7"));
    EXPECT_EQ(presses[Action::recordGIF], 1);
    EXPECT_EQ(presses[Action::recordArea], 1);
}

TEST_F(HotkeysX11, KeyHeldByAnotherClientFails) {
    // While we hold Ctrl+Shift+2 (keycode 11), the server refuses it to a second client.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    auto grab = [&] {
        xcb_generic_error_t* e = xcb_request_check(
            other, xcb_grab_key_checked(other, 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, 11,
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const int code = e ? e->error_code : 0;
        free(e);
        return code;
    };
    ASSERT_EQ(grab(), 10);
    // Once we let go, the other client takes it first; our next start fails on it.
    center.reset();
    ASSERT_EQ(grab(), 0);
    startCenter();
    EXPECT_EQ(failed, QList<Action>{Action::copyArea});

    QObject ctx;
    int changed = 0;
    QObject::connect(center.get(), &HotkeyCenter::hotkeysChanged, &ctx, [&] { ++changed; });
    EXPECT_EQ(center->reregister(), QList<Action>{Action::copyArea});
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(receipt().startsWith(QStringLiteral("held=Ctrl+Shift+1 ")));
    EXPECT_TRUE(receipt().endsWith(QStringLiteral(" left_to_pikora= failed=Ctrl+Shift+2")));
    EXPECT_TRUE(logLines.contains(QStringLiteral("hotkey register 1 failed xerror=10")));
    pressAndSettle(QStringLiteral("ctrl+shift+2"));  // goes to the other client
    EXPECT_EQ(presses[Action::copyArea], 0);

    // The other client lets go (a checked request: the server has done it when it answers).
    free(xcb_request_check(other, xcb_ungrab_key_checked(other, 11, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT)));
    xcb_disconnect(other);
    EXPECT_TRUE(center->reregister().isEmpty());
    pressAndSettle(QStringLiteral("ctrl+shift+2"));
    EXPECT_EQ(presses[Action::copyArea], 1);
}

TEST_F(HotkeysX11, LayoutSwitchMovesTheRepeatKey) {
    EXPECT_EQ(HotkeyCenter::shortcut(Action::repeatArea, *defaults), tw::Shortcut(15, 2304));
    QObject ctx;
    int changed = 0;
    QObject::connect(center.get(), &HotkeyCenter::hotkeysChanged, &ctx, [&] { ++changed; });
    ASSERT_EQ(tw::test::run(QStringLiteral("setxkbmap"), {QStringLiteral("us"), QStringLiteral("dvorak")}), 0);
    ASSERT_TRUE(tw::test::waitFor([&] { return changed > 0; }));
    EXPECT_EQ(HotkeyCenter::shortcut(Action::repeatArea, *defaults), tw::Shortcut(31, 2304));
    EXPECT_TRUE(receipt().contains(QStringLiteral(" Ctrl+Alt+R ")));
    pressAndSettle(QStringLiteral("ctrl+alt+r"));
    EXPECT_EQ(presses[Action::repeatArea], 1);
    // Stored keys stay on their place: Ctrl+Alt with the key that typed "3" still copies the window.
    pressAndSettle(QStringLiteral("ctrl+alt+3"));
    EXPECT_EQ(presses[Action::captureWindow], 1);

    ASSERT_EQ(tw::test::run(QStringLiteral("setxkbmap"), {QStringLiteral("us")}), 0);
    ASSERT_TRUE(tw::test::waitFor([&] { return changed > 1; }));
    EXPECT_EQ(HotkeyCenter::shortcut(Action::repeatArea, *defaults), tw::Shortcut(15, 2304));
    pressAndSettle(QStringLiteral("ctrl+alt+r"));
    EXPECT_EQ(presses[Action::repeatArea], 2);
}

// The program grabs only the keys of the actions it has: the default keys of
// the others still reach the window the user works in. Every action has its
// flow now, so two are left without a handler here.
TEST_F(HotkeysX11, KeysOfActionsWithoutAFlowReachTheFocusedWindow) {
    center.reset();  // the fixture's centre holds all nine keys
    center = std::make_unique<HotkeyCenter>();
    for (Action a : HotkeyCenter::bindable()) EXPECT_TRUE(tw::AppDelegate::flows().count(a)) << int(a);
    HotkeyCenter::Handlers h;
    for (const auto& [action, flow] : tw::AppDelegate::flows())
        if (action != Action::ocr && action != Action::pinImage) h[action] = [this, a = action] { ++presses[a]; };
    ASSERT_TRUE(h.count(Action::copyScreen));  // pressAndSettle's marker key
    ASSERT_TRUE(center->install(h).isEmpty());

    KeyCatcher helper;
    helper.setWindowTitle(QStringLiteral("another program"));
    helper.setGeometry(100, 100, 300, 200);
    helper.show();
    helper.activateWindow();
    ASSERT_TRUE(tw::test::waitFor([&] { return QGuiApplication::focusWindow() == helper.windowHandle(); }));

    const std::map<Action, std::pair<QString, QString>> defaults{
        {Action::copyArea, {QStringLiteral("ctrl+shift+2"), QStringLiteral("Ctrl+Shift+@")}},
        {Action::captureWindow, {QStringLiteral("ctrl+alt+3"), QStringLiteral("Ctrl+Alt+3")}},
        {Action::ocr, {QStringLiteral("ctrl+shift+l"), QStringLiteral("Ctrl+Shift+L")}},
        {Action::pinImage, {QStringLiteral("ctrl+alt+5"), QStringLiteral("Ctrl+Alt+5")}},
        {Action::stitch, {QStringLiteral("ctrl+alt+6"), QStringLiteral("Ctrl+Alt+6")}},
        {Action::repeatArea, {QStringLiteral("ctrl+alt+r"), QStringLiteral("Ctrl+Alt+R")}},
        {Action::recordArea, {QStringLiteral("ctrl+alt+7"), QStringLiteral("Ctrl+Alt+7")}},
        {Action::recordGIF, {QStringLiteral("ctrl+alt+8"), QStringLiteral("Ctrl+Alt+8")}},
    };
    QStringList reachedHelper;
    int unbuilt = 0;
    for (const auto& [action, keys] : defaults) {
        pressAndSettle(keys.first);
        const bool built = h.count(action) != 0;
        EXPECT_EQ(center->isRegistered(action), built) << keys.first.toStdString();
        EXPECT_EQ(presses[action], built ? 1 : 0) << keys.first.toStdString();
        if (!built) {
            reachedHelper << keys.second;
            ++unbuilt;
        }
    }
    EXPECT_GT(unbuilt, 0) << "every action has its flow: this test has nothing left to check";
    ASSERT_TRUE(tw::test::waitFor([&] { return helper.typed.size() >= reachedHelper.size(); }));
    EXPECT_EQ(helper.typed, reachedHelper);
}

// A hot key held down for 1.5 s while the server repeats it is one press,
// whether the server sends the repeats as presses alone (detectable
// auto-repeat, which the program asks for) or, as a server that refuses
// sends them, as a release and a press at the same time.
TEST_F(HotkeysX11, HeldHotKeyActsOnce) {
    ASSERT_EQ(tw::test::run(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("on")}), 0);
    // The repeat is real: a window of ours sees it arrive.
    KeyCatcher helper;
    helper.setGeometry(100, 100, 300, 200);
    helper.show();
    helper.activateWindow();
    ASSERT_TRUE(tw::test::waitFor([&] { return QGuiApplication::focusWindow() == helper.windowHandle(); }));
    for (const bool detectable : {true, false}) {
        SCOPED_TRACE(detectable ? "detectable auto-repeat" : "a server that refuses it");
        EXPECT_EQ(setDetectableRepeat(detectable), detectable);
        helper.typed.clear();
        ASSERT_EQ(xdotool({QStringLiteral("keydown"), QStringLiteral("x")}), 0);
        const bool repeated = tw::test::waitFor([&] { return helper.typed.size() > 3; });
        ASSERT_EQ(xdotool({QStringLiteral("keyup"), QStringLiteral("x")}), 0);
        ASSERT_TRUE(repeated) << "the server does not repeat keys";

        presses.clear();
        ASSERT_EQ(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+shift+2")}), 0);
        tw::test::spin(1500);
        ASSERT_EQ(xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+shift+2")}), 0);
        pressAndSettle(QStringLiteral("ctrl+alt+8"));
        EXPECT_EQ(presses[Action::copyArea], 1);
        // Pressed again after the release: a second press.
        pressAndSettle(QStringLiteral("ctrl+shift+2"));
        EXPECT_EQ(presses[Action::copyArea], 2);
        // Escape held for the centre's handler: one call as well.
        int escapes = 0;
        center->setEscapeHandler([&] { ++escapes; });
        ASSERT_EQ(xdotool({QStringLiteral("keydown"), QStringLiteral("Escape")}), 0);
        tw::test::spin(1500);
        ASSERT_EQ(xdotool({QStringLiteral("keyup"), QStringLiteral("Escape")}), 0);
        pressAndSettle(QStringLiteral("ctrl+alt+8"));
        EXPECT_EQ(escapes, 1);
        center->setEscapeHandler(nullptr);
    }
    setDetectableRepeat(true);
}

// The hot-key centre and the input layer both hold Escape on the program's
// one X connection. Letting go of one leaves the other's in place; the
// newest holder gets the press; with both gone Escape reaches the window
// in front again.
TEST_F(HotkeysX11, EscapeHeldByTwoOwnersStaysWithTheOther) {
    KeyCatcher helper;
    helper.setGeometry(100, 100, 300, 200);
    helper.show();
    helper.activateWindow();
    ASSERT_TRUE(tw::test::waitFor([&] { return QGuiApplication::focusWindow() == helper.windowHandle(); }));

    int centre = 0, layer = 0;
    center->setEscapeHandler([&] { ++centre; });
    auto claim = tw::GlobalInput::shared().claimEscape([&] { ++layer; });
    pressAndSettle(QStringLiteral("Escape"));
    EXPECT_EQ(layer, 1) << "the newest holder";
    EXPECT_EQ(centre, 0);

    // The centre lets go first: the claim keeps Escape.
    center->setEscapeHandler(nullptr);
    pressAndSettle(QStringLiteral("Escape"));
    EXPECT_EQ(layer, 2);

    // The centre holds again, the claim lets go: the centre keeps it.
    center->setEscapeHandler([&] { ++centre; });
    claim.reset();
    pressAndSettle(QStringLiteral("Escape"));
    EXPECT_EQ(centre, 1);
    EXPECT_EQ(layer, 2);
    EXPECT_TRUE(helper.typed.isEmpty()) << helper.typed.join(QLatin1Char(' ')).toStdString();

    // Both gone: Escape is the window's.
    center->setEscapeHandler(nullptr);
    pressAndSettle(QStringLiteral("Escape"));
    ASSERT_TRUE(tw::test::waitFor([&] { return helper.typed.contains(QStringLiteral("Esc")); }));
    EXPECT_EQ(centre, 1);
    EXPECT_EQ(layer, 2);
}

// A keyboard map that moves Alt to another modifier bit makes the server's
// grabs of Ctrl+Alt keys be taken again there. When another client holds
// one of them at its new place, the server refuses it: the key is gone, and
// the centre says so in its failed list (the tray menu marks it) instead of
// counting it held. Once the other client lets go, the next re-registration
// takes it again and it works under the new map.
TEST_F(HotkeysX11, AKeyLostToAKeyboardMapChangeIsMarkedFailedThenTakenAgain) {
    QObject ctx;
    // Another holder on the program's connection hears when the grabs have
    // been moved to the new map.
    const std::unique_ptr<tw::HotkeyBackend> watcher = tw::HotkeyBackend::system();
    int keyboardChanges = 0;
    QObject::connect(watcher.get(), &tw::HotkeyBackend::keyboardChanged, &ctx, [&] { ++keyboardChanges; });
    int changed = 0;
    QObject::connect(center.get(), &HotkeyCenter::hotkeysChanged, &ctx, [&] { ++changed; });

    // Alt moves to Mod3: every Ctrl+Alt key follows it, and works there.
    ASSERT_EQ(tw::test::run(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("remove mod1 = Alt_L Alt_R Meta_L"),
                                                        QStringLiteral("-e"), QStringLiteral("add mod3 = Alt_L Alt_R")}),
              0);
    ASSERT_TRUE(tw::test::waitFor([&] { return keyboardChanges > 0; }));
    pressAndSettle(QStringLiteral("ctrl+alt+3"));
    EXPECT_EQ(presses[Action::captureWindow], 1);
    EXPECT_TRUE(center->failed().isEmpty());

    // Another client takes Ctrl+Alt+3 where the standard map puts it (Mod1).
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const uint16_t ctrlMod1 = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    xcb_generic_error_t* e = xcb_request_check(
        other, xcb_grab_key_checked(other, 0, root, ctrlMod1, 12, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(e, nullptr);

    // The standard map again: Copy Window's key cannot move back, and says so.
    const int before = changed;
    ASSERT_EQ(tw::test::run(QStringLiteral("setxkbmap"), {QStringLiteral("us")}), 0);
    ASSERT_TRUE(tw::test::waitFor([&] { return changed > before; })) << logLines.join('\n').toStdString();
    EXPECT_EQ(center->failed(), QList<Action>{Action::captureWindow});
    EXPECT_FALSE(center->isRegistered(Action::captureWindow));
    EXPECT_TRUE(receipt().endsWith(QStringLiteral(" left_to_pikora= failed=Ctrl+Alt+3"))) << receipt().toStdString();
    EXPECT_TRUE(logLines.contains(QStringLiteral("hotkey regrab 6 failed xerror=10"))) << logLines.join('\n').toStdString();
    EXPECT_TRUE(logLines.contains(QStringLiteral("hotkey register 6 failed xerror=10"))) << logLines.join('\n').toStdString();
    // The other Ctrl+Alt keys came back to Mod1 and work.
    pressAndSettle(QStringLiteral("ctrl+alt+8"));
    EXPECT_EQ(presses[Action::recordGIF], 1);

    // The other client lets go: the next re-registration takes it again.
    free(xcb_request_check(other, xcb_ungrab_key_checked(other, 12, root, ctrlMod1)));
    xcb_disconnect(other);
    EXPECT_TRUE(center->reregister().isEmpty());
    EXPECT_TRUE(center->isRegistered(Action::captureWindow));
    pressAndSettle(QStringLiteral("ctrl+alt+3"));
    EXPECT_EQ(presses[Action::captureWindow], 2);
}

// The other way round: the key is lost because another client holds the
// combination where a modifier change puts it. Once that client has quit
// and the modifiers are put back, the key is taken again by the change
// itself, with no other re-registration: the menu's warning row goes.
TEST_F(HotkeysX11, AKeyLostToAModifierChangeIsTakenAgainWhenTheChangeIsUndone) {
    QObject ctx;
    const std::unique_ptr<tw::HotkeyBackend> watcher = tw::HotkeyBackend::system();
    int keyboardChanges = 0;
    QObject::connect(watcher.get(), &tw::HotkeyBackend::keyboardChanged, &ctx, [&] { ++keyboardChanges; });
    int changed = 0;
    QObject::connect(center.get(), &HotkeyCenter::hotkeysChanged, &ctx, [&] { ++changed; });

    // Another client holds Ctrl+Mod3+3: where Copy Window's Ctrl+Alt+3 goes
    // once Alt moves to Mod3.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const uint16_t ctrlMod3 = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_3;
    xcb_generic_error_t* e = xcb_request_check(
        other, xcb_grab_key_checked(other, 0, root, ctrlMod3, 12, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(e, nullptr);

    ASSERT_EQ(tw::test::run(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("remove mod1 = Alt_L Alt_R Meta_L"),
                                                        QStringLiteral("-e"), QStringLiteral("add mod3 = Alt_L Alt_R")}),
              0);
    ASSERT_TRUE(tw::test::waitFor([&] { return center->failed() == QList<Action>{Action::captureWindow}; }))
        << logLines.join('\n').toStdString();
    EXPECT_FALSE(center->isRegistered(Action::captureWindow));

    // The other client quits, and the modifiers are put back.
    free(xcb_request_check(other, xcb_ungrab_key_checked(other, 12, root, ctrlMod3)));
    xcb_disconnect(other);
    const int changesBefore = keyboardChanges, before = changed;
    ASSERT_EQ(tw::test::run(QStringLiteral("setxkbmap"), {QStringLiteral("us")}), 0);
    ASSERT_TRUE(tw::test::waitFor([&] { return keyboardChanges > changesBefore; }));
    EXPECT_TRUE(tw::test::waitFor([&] { return changed > before && center->failed().isEmpty(); }))
        << "Copy Window's key stayed lost\n" << logLines.join('\n').toStdString();
    EXPECT_TRUE(center->isRegistered(Action::captureWindow));
    EXPECT_TRUE(receipt().endsWith(QStringLiteral(" failed="))) << receipt().toStdString();
    EXPECT_TRUE(logLines.contains(QStringLiteral("hotkey 6 taken again after a keyboard change")))
        << logLines.join('\n').toStdString();
    pressAndSettle(QStringLiteral("ctrl+alt+3"));
    EXPECT_EQ(presses[Action::captureWindow], 1);
}
