// The settings window under a real window manager: it opens in front with
// the focus, showAndFocus selects the asked tab, and the tray menu's
// "Settings…" row opens it. The Shortcuts tab over the real X key grabs:
// keys typed on the keyboard are recorded, and a combination another X
// client holds shows "In use by another app".
#include "app/app_delegate.h"
#include "app/status_menu.h"
#include "core/key_layout.h"
#include "hotkeys_fixture.h"
#include "settings/settings_kit.h"
#include "settings/settings_tabs.h"
#include "settings/shortcut_recorder.h"
#include "settings_test_util.h"
#include "system/log.h"

#include <QAction>
#include <QGuiApplication>
#include <QLineEdit>
#include <QWindow>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace tw;
using tw::test::spin;
using tw::test::waitFor;

namespace {

using tw::test::activeWindowId;
using tw::test::hexWindowId;

class SettingsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::pinFont();
        Defaults::setStandard(Defaults::inMemory());
        work_ = std::make_unique<QLineEdit>();
        work_->setWindowTitle(QStringLiteral("the user's work"));
        work_->setGeometry(100, 100, 400, 120);
        takeFocusBack();
    }
    void TearDown() override {
        work_.reset();
        Defaults::setStandard(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void takeFocusBack() {
        work_->show();
        work_->raise();
        work_->activateWindow();
        ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(work_.get()); }));
    }
    bool hasFocus(QWidget* w) {
        // A loaded machine may keep the window manager busy for a while.
        return waitFor(
            [&] { return QGuiApplication::focusWindow() == w->windowHandle() && activeWindowId() == hexWindowId(w); });
    }

    std::unique_ptr<QLineEdit> work_;
};

} // namespace

TEST_F(SettingsX11Test, TheWindowOpensInFrontWithTheFocusOnTheAskedTab) {
    auto s = tw::test::makeSettings();
    s->showAndFocus(std::nullopt);
    QWidget* w = s->window();
    ASSERT_TRUE(waitFor([&] { return w->isVisible(); }));
    EXPECT_TRUE(hasFocus(w));
    EXPECT_EQ(s->tabs()->selectedIndex(), 0);
    EXPECT_EQ(w->size(), QSize(560, s->tabs()->barHeight() + s->tabSize(0).height()));

    // Behind the user's work: the next showing brings it forward again, on the asked tab.
    takeFocusBack();
    s->showAndFocus(5);
    EXPECT_TRUE(hasFocus(w));
    EXPECT_EQ(s->tabs()->selectedIndex(), 5);
    EXPECT_TRUE(waitFor([&] { return w->height() == s->tabs()->barHeight() + s->tabSize(5).height(); }));

    // Closed, then opened without a tab: the same tab, the same window.
    w->close();
    ASSERT_TRUE(waitFor([&] { return !w->isVisible(); }));
    takeFocusBack();
    s->showAndFocus(std::nullopt);
    EXPECT_EQ(s->window(), w);
    EXPECT_TRUE(hasFocus(w));
    EXPECT_EQ(s->tabs()->selectedIndex(), 5);
    s->showAndFocus(0);
    EXPECT_EQ(s->tabs()->selectedIndex(), 0);
    EXPECT_TRUE(waitFor([&] { return w->height() == s->tabs()->barHeight() + s->tabSize(0).height(); }));
}

// Ctrl+W and Escape close the window, as Ctrl+W closes History and the
// editor; a shortcut recorder that listens takes them as keys instead.
TEST_F(SettingsX11Test, CtrlWAndEscapeCloseTheWindow) {
    auto s = tw::test::makeSettings();
    for (const char* keys : {"ctrl+w", "Escape"}) {
        SCOPED_TRACE(keys);
        s->showAndFocus(0);
        QWidget* w = s->window();
        ASSERT_TRUE(hasFocus(w));
        ASSERT_EQ(tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)}), 0);
        EXPECT_TRUE(waitFor([&] { return !w->isVisible(); }));
        takeFocusBack();
    }
}

TEST_F(SettingsX11Test, TheTrayMenuRowOpensTheWindow) {
    AppDelegate delegate;
    delegate.installStatusItem({});
    QAction* row = delegate.statusMenu()->items().settings;
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(row->text(), QStringLiteral("Settings\u2026"));
    ASSERT_NE(delegate.settingsWindow(), nullptr);
    EXPECT_EQ(delegate.settingsWindow()->window(), nullptr); // built on first use
    row->trigger();
    QWidget* w = delegate.settingsWindow()->window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(hasFocus(w));
    w->close();
}

namespace {

// Another program on the same X server, holding key grabs of its own.
class OtherClient {
public:
    OtherClient() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~OtherClient() { xcb_disconnect(c_); }
    bool ok() const { return !xcb_connection_has_error(c_); }
    // Grabs the key with this Apple key code; the X error code, 0 when held.
    int grab(uint32_t carbonKey, uint16_t mods) {
        const auto keycode = keys::xKeycodeForCarbon(carbonKey);
        if (!keycode) return -1;
        xcb_generic_error_t* e = xcb_request_check(
            c_, xcb_grab_key_checked(c_, 0, root_, mods, uint8_t(*keycode), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const int code = e ? e->error_code : 0;
        free(e);
        return code;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

} // namespace

TEST_F(SettingsX11Test, RecordedKeysAreGrabbedAndOnesAnotherClientHoldsAreNoted) {
    tw::test::run(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
    KeyLayout::reset();
    QStringList logLines;
    Log::setSink([&](LogLevel, const QString& line) { logLines << line; });
    using Action = HotkeyCenter::Action;
    // Another program holds Ctrl+Shift+2 before we start.
    OtherClient other;
    ASSERT_TRUE(other.ok());
    ASSERT_EQ(other.grab(19, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT), 0);

    tw::test::Hotkeys keys(nullptr, {Action::copyArea, Action::copyScreen, Action::ocr, Action::recordArea});
    std::map<Action, int> ran;
    HotkeyCenter::Handlers handlers;
    for (Action a : keys.offered) handlers[a] = [&ran, a] { ++ran[a]; };
    const QList<Action> failed = keys.center->install(handlers);
    ASSERT_TRUE(keys.center->isInstalled());
    EXPECT_EQ(failed, QList<Action>{Action::copyArea});

    SettingsEnv env;
    env.hotkeys = keys.bridge;
    env.beep = [] {};
    auto s = tw::test::makeSettings(env);
    s->showAndFocus(1);
    QWidget* w = s->window();
    ASSERT_TRUE(hasFocus(w));
    SettingsLabel* areaNote = s->shortcutNote(uint32_t(Action::copyArea));
    EXPECT_EQ(areaNote->text(), QStringLiteral("In use by another app"));
    EXPECT_TRUE(areaNote->isVisible());
    EXPECT_EQ(s->shortcutNote(uint32_t(Action::copyScreen))->text(), QString());

    // While a recorder records, a bound key reaches it instead of its action.
    ShortcutRecorder* screen = s->recorder(uint32_t(Action::copyScreen));
    screen->click();
    ASSERT_EQ(tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+l")}), 0);
    EXPECT_TRUE(waitFor([&] { return screen->text() == QStringLiteral("Used by Copy Text"); }));
    EXPECT_EQ(ran[Action::ocr], 0);
    ASSERT_EQ(tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}), 0);
    ASSERT_TRUE(waitFor([&] { return !screen->isRecording(); }));
    EXPECT_EQ(screen->text(), QStringLiteral("Ctrl+Shift+1"));
    EXPECT_TRUE(w->isVisible()) << "the recorder's Escape does not close the window";

    // Copy Area moves to a free combination typed on the keyboard: held, the note gone.
    ShortcutRecorder* area = s->recorder(uint32_t(Action::copyArea));
    area->click();
    ASSERT_EQ(tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+9")}), 0);
    ASSERT_TRUE(waitFor([&] { return !area->isRecording(); }));
    EXPECT_EQ(Defaults::standard().stringValue(QStringLiteral("shortcut.1")), QStringLiteral("25:2304"));
    EXPECT_EQ(area->text(), QStringLiteral("Ctrl+Alt+9"));
    EXPECT_EQ(areaNote->text(), QString());
    EXPECT_TRUE(keys.center->isRegistered(Action::copyArea));
    // The new key works from anywhere.
    takeFocusBack();
    ASSERT_EQ(tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+9")}), 0);
    EXPECT_TRUE(waitFor([&] { return ran[Action::copyArea] == 1; }));

    // Copy Text onto a combination the other program then takes: stored, noted.
    ASSERT_EQ(other.grab(29, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), 0); // Ctrl+Alt+0
    s->showAndFocus(1);
    ASSERT_TRUE(hasFocus(w));
    ShortcutRecorder* text = s->recorder(uint32_t(Action::ocr));
    text->click();
    // The other program's grab takes the real press, so the press arrives
    // as the X11 platform would hand it over.
    tw::test::pressKey(w, 29, Qt::Key_0, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(text->isRecording());
    EXPECT_EQ(Defaults::standard().stringValue(QStringLiteral("shortcut.3")), QStringLiteral("29:2304"));
    EXPECT_EQ(s->shortcutNote(uint32_t(Action::ocr))->text(), QStringLiteral("In use by another app"));
    EXPECT_FALSE(keys.center->isRegistered(Action::ocr));
    EXPECT_TRUE(logLines.contains(QStringLiteral("shortcuts in use: ocr")));

    // Restore Defaults: Copy Area back on the held Ctrl+Shift+2, Copy Text free again.
    s->restoreShortcutsButton()->click();
    EXPECT_EQ(areaNote->text(), QStringLiteral("In use by another app"));
    EXPECT_EQ(s->shortcutNote(uint32_t(Action::ocr))->text(), QString());
    EXPECT_TRUE(logLines.contains(QStringLiteral("shortcuts in use: copyArea")));
    w->close();
    Log::setSink(nullptr);
}
