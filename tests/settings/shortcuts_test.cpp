// The Shortcuts tab over the program's real hot-key centre, grabbing on a
// stand-in X server: recording with key presses (Escape keeps, Delete turns
// off, clashes and plain keys are refused), the global keys pausing while a
// recorder records, keys another program holds, Restore Defaults, and rows
// only for the actions the program offers.
#include "hotkeys_fixture.h"
#include "settings/settings_kit.h"
#include "settings/settings_tabs.h"
#include "settings/shortcut_recorder.h"
#include "settings_test_util.h"
#include "system/log.h"

#include <QPushButton>
#include <gtest/gtest.h>

using namespace tw;
using Action = HotkeyCenter::Action;
using tw::test::id;
using tw::test::pressKey;

namespace {

constexpr uint32_t kCmd = Shortcut::command, kShift = Shortcut::shift, kOpt = Shortcut::option;
// Store key of Copy Area. The table test gets its keys from HotkeyCenter::settingsKey instead, so
// a renumbered action would show up there and in the tests that use this literal.
const QString kArea = QStringLiteral("shortcut.1");

// The combinations of the stand-in keyboard (Apple key codes).
struct Key {
    // A press carries both the physical key and the Qt key. The physical code is what ends up in
    // the store, as in "25:2304" for code 25.
    uint32_t code;
    int qt;
    Qt::KeyboardModifiers mods;
};
const Key kEscape{53, Qt::Key_Escape, {}};
const Key kBackspace{51, Qt::Key_Backspace, {}};
const Key kForwardDelete{117, Qt::Key_Delete, {}};
// With Shift held, Qt reports the shifted symbol, so the 1 key arrives as Key_Exclam and the 2 key
// as Key_At, while the codes 18 and 19 stay those of the physical keys.
const Key kCtrlShift1{18, Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier};
const Key kCtrlShift2{19, Qt::Key_At, Qt::ControlModifier | Qt::ShiftModifier};
const Key kCtrlAlt9{25, Qt::Key_9, Qt::ControlModifier | Qt::AltModifier};
// Code 0 is a real key, the letter A, so zero cannot be taken to mean "no key".
const Key kShiftA{0, Qt::Key_A, Qt::ShiftModifier};
const Key kPlainA{0, Qt::Key_A, {}};
const Key kF5{96, Qt::Key_F5, {}};
const Key kCtrlOnly{59, Qt::Key_Control, Qt::ControlModifier};

// Each test starts on an empty in-memory store with seven offered actions. Tests call
// keys->install() before open(), since open() only builds the window over the bridge and grabs
// nothing itself.
class ShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::pinFont();
        Defaults::setStandard(Defaults::inMemory());
        Log::setSink([this](LogLevel, const QString& line) { logLines << line; });
        auto backend = std::make_unique<tw::test::FakeGrabs>();
        // Taken before the move, because Hotkeys then holds the backend. The pointer is good only
        // as long as that object lives, so a test that replaces keys must not touch grabs
        // afterwards.
        grabs = backend.get();
        // Everything but Pin Area and Scroll Capture, whose flows are not here.
        keys = std::make_unique<tw::test::Hotkeys>(
            std::move(backend),
            std::set<Action>{Action::copyArea, Action::copyScreen, Action::captureWindow, Action::ocr,
                             Action::repeatArea, Action::recordArea, Action::recordGIF});
    }
    // The window goes first because its environment refers to the bridge of keys. The log sink and
    // the beep handler capture this fixture, so neither may outlive it.
    void TearDown() override {
        settings.reset();
        keys.reset();
        Log::setSink(nullptr);
        Defaults::setStandard(nullptr);
    }
    // Shows tab 1, Shortcuts. The new window is built before the assignment drops an old one, so a
    // test that opens twice resets settings first and never has two windows at once.
    void open() {
        SettingsEnv env;
        env.hotkeys = keys->bridge;
        env.beep = [this] { ++beeps; };
        settings = tw::test::makeSettings(env);
        settings->showAndFocus(1);
    }
    ShortcutRecorder* rec(Action a) { return settings->recorder(id(a)); }
    void press(const Key& k) { pressKey(settings->window(), k.code, k.qt, k.mods); }
    // "-" stands for an absent entry, which means the default key applies. That differs from a
    // stored "off", which means the action has no key.
    QString stored(const QString& key) { return Defaults::standard().stringValue(key).value_or(QStringLiteral("-")); }

    tw::test::FakeGrabs* grabs = nullptr;
    std::unique_ptr<tw::test::Hotkeys> keys;
    std::unique_ptr<SettingsWindow> settings;
    int beeps = 0;
    QStringList logLines;
};

} // namespace

TEST_F(ShortcutsTest, ThePageListsTheOfferedActionsWithTheirKeys) {
    keys->install();
    open();
    QWidget* page = settings->pages()[1];
    EXPECT_TRUE(settings->tabs()->tabButton(1)->isVisibleTo(settings->window()));
    QStringList shown, titles;
    // bindable() also covers actions that are not offered: they still have a recorder, but their
    // row is hidden. That is why the recorder is asserted for each one while only rows that aren't
    // hidden are collected.
    for (uint32_t a : keys->bridge->bindable()) {
        ASSERT_NE(settings->recorder(a), nullptr);
        if (!settings->shortcutRow(a)->isHidden()) shown << keys->bridge->title(a);
    }
    // Reads the titles a second way, from the labels themselves, so a hidden row whose title still
    // showed would be caught.
    for (auto* l : page->findChildren<SettingsLabel*>())
        if (l->objectName() == QString(SettingsKit::commandTitleID) && l->isVisibleTo(page)) titles << l->text();
    const QStringList expected{QStringLiteral("Copy Area"),        QStringLiteral("Copy Screen"),
                               QStringLiteral("Copy Window"),      QStringLiteral("Copy Text"),
                               QStringLiteral("Repeat Last Area"), QStringLiteral("Record Area"),
                               QStringLiteral("Record Area as GIF")};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(titles, expected);
    EXPECT_TRUE(settings->shortcutRow(id(Action::pinImage))->isHidden());
    EXPECT_TRUE(settings->shortcutRow(id(Action::stitch))->isHidden());

    EXPECT_EQ(rec(Action::copyArea)->text(), QStringLiteral("Ctrl+Shift+2"));
    EXPECT_EQ(rec(Action::ocr)->text(), QStringLiteral("Ctrl+Shift+L"));
    EXPECT_EQ(rec(Action::repeatArea)->text(), QStringLiteral("Ctrl+Alt+R"));
    EXPECT_EQ(rec(Action::copyArea)->width(), 130);
    EXPECT_EQ(rec(Action::copyArea)->toolTip(), QStringLiteral("Delete turns it off. Esc keeps the old one."));
    EXPECT_EQ(rec(Action::copyArea)->accessibleName(), QStringLiteral("Copy Area"));
    EXPECT_EQ(settings->shortcutNote(id(Action::copyArea))->text(), QString());
    EXPECT_EQ(settings->restoreShortcutsButton()->text(), QStringLiteral("Restore Defaults"));
    bool footnote = false;
    for (auto* l : page->findChildren<SettingsLabel*>())
        footnote = footnote || l->text() == QStringLiteral("Click a shortcut and press the new keys.");
    EXPECT_TRUE(footnote);
}

TEST_F(ShortcutsTest, RecordingKeysFollowsTheRulesOfTheRecorder) {
    struct Case {
        const char* what;
        Action action;
        QList<Key> keys;
        QString stored; // "shortcut.N" afterwards ("-" = absent)
        QString title;
        int beeps;
        bool stillRecording;
    };
    // Stored values are "key code:modifier mask" with Ctrl as 256, Shift as 512 and Alt as 2048.
    // Ctrl+Shift+2 is 19 with 256 + 512 = "19:768", Ctrl+Alt+9 is 25 with 256 + 2048 = "25:2304",
    // and F5 alone is "96:0". In the last case Shift+A beeps once, Ctrl+Shift+1 beeps again, and
    // Ctrl+Alt+9 is stored, which gives 2 beeps.
    const Case cases[] = {
        {"Escape keeps the old shortcut", Action::copyArea, {kEscape}, QStringLiteral("-"),
         QStringLiteral("Ctrl+Shift+2"), 0, false},
        {"Delete turns the key off", Action::copyArea, {kBackspace}, QStringLiteral("off"),
         QStringLiteral("Record Shortcut"), 0, false},
        {"Forward Delete turns it off too", Action::copyArea, {kForwardDelete}, QStringLiteral("off"),
         QStringLiteral("Record Shortcut"), 0, false},
        {"another action's default is refused", Action::copyArea, {kCtrlShift1}, QStringLiteral("-"),
         QStringLiteral("Used by Copy Screen"), 1, true},
        {"Shift and a letter is refused", Action::copyArea, {kShiftA}, QStringLiteral("-"),
         QStringLiteral("Type Keys"), 1, true},
        {"a plain letter is refused", Action::copyArea, {kPlainA}, QStringLiteral("-"), QStringLiteral("Type Keys"),
         1, true},
        {"a modifier alone is part of a combination", Action::copyArea, {kCtrlOnly}, QStringLiteral("-"),
         QStringLiteral("Type Keys"), 0, true},
        {"a function key alone is accepted", Action::copyArea, {kF5}, QStringLiteral("96:0"), QStringLiteral("F5"),
         0, false},
        {"its own shortcut is accepted again", Action::copyArea, {kCtrlShift2}, QStringLiteral("19:768"),
         QStringLiteral("Ctrl+Shift+2"), 0, false},
        {"a free combination is stored", Action::copyArea, {kCtrlAlt9}, QStringLiteral("25:2304"),
         QStringLiteral("Ctrl+Alt+9"), 0, false},
        {"a refusal keeps recording until a good one", Action::copyArea, {kShiftA, kCtrlShift1, kCtrlAlt9},
         QStringLiteral("25:2304"), QStringLiteral("Ctrl+Alt+9"), 2, false},
    };
    keys->install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Defaults::setStandard(Defaults::inMemory());
        // The centre outlives the loop, so it has to register again after the store is swapped.
        // Otherwise a case could start on the keys of the one before, such as Copy Area still
        // turned off.
        keys->center->reregister();
        beeps = 0;
        open();
        ShortcutRecorder* r = rec(c.action);
        r->click();
        ASSERT_TRUE(r->isRecording());
        EXPECT_EQ(r->text(), QStringLiteral("Type Keys"));
        // The presses are delivered directly to the window, so the results can be checked right
        // after them without waiting on the event loop.
        for (const Key& k : c.keys) press(k);
        const QString key = HotkeyCenter::settingsKey(c.action);
        EXPECT_EQ(stored(key), c.stored);
        EXPECT_EQ(r->text(), c.title);
        EXPECT_EQ(beeps, c.beeps);
        EXPECT_EQ(r->isRecording(), c.stillRecording);
        if (r->isRecording()) {
            // Nothing was stored by the refusals; Escape ends it.
            press(kEscape);
            EXPECT_FALSE(r->isRecording());
            // The fixed title holds because the cases that end still recording are all on Copy
            // Area with nothing stored, so Escape falls back to its default.
            EXPECT_EQ(r->text(), QStringLiteral("Ctrl+Shift+2"));
        }
        // The window was made over the standard store, which the next round replaces, so it has to
        // go first.
        settings.reset();
    }
}

TEST_F(ShortcutsTest, WhileARecorderRecordsEveryGlobalKeyIsOff) {
    EXPECT_TRUE(keys->install().isEmpty());
    open();
    // One grab for each of the seven actions offered in SetUp.
    EXPECT_EQ(grabs->held.size(), 7u);
    ShortcutRecorder* r = rec(Action::copyScreen);
    r->click();
    EXPECT_TRUE(keys->center->isSuspended());
    EXPECT_TRUE(grabs->held.empty());
    // The bound combination of another action reaches the recorder, and is refused.
    press(kCtrlShift2);
    EXPECT_EQ(r->text(), QStringLiteral("Used by Copy Area"));
    // A refusal leaves the recorder recording, so the grabs must stay released until a key is
    // accepted or the recording is ended.
    EXPECT_TRUE(grabs->held.empty());
    press(kCtrlAlt9);
    EXPECT_FALSE(keys->center->isSuspended());
    EXPECT_EQ(grabs->held.size(), 7u);
    // The new combination is the one grabbed.
    const auto g = grabs->held.at(id(Action::copyScreen));
    EXPECT_EQ(g.evdev, keys::evdevForCarbon(25).value());
    // A grab uses the Hotkey masks and an evdev code, not the stored form: the same combination is
    // "25:2304" in the store.
    EXPECT_EQ(g.mods, uint32_t(HotkeyCtrl | HotkeyAlt));
    EXPECT_EQ(stored(QStringLiteral("shortcut.2")), QStringLiteral("25:2304"));

    // A second click on a recording recorder ends it like Escape.
    r->click();
    EXPECT_TRUE(grabs->held.empty());
    r->click();
    EXPECT_FALSE(r->isRecording());
    EXPECT_EQ(r->text(), QStringLiteral("Ctrl+Alt+9"));
    EXPECT_EQ(grabs->held.size(), 7u);
}

TEST_F(ShortcutsTest, ATurnedOffKeyStaysOffUntilRestoreDefaults) {
    keys->install();
    open();
    rec(Action::copyArea)->click();
    press(kBackspace);
    EXPECT_EQ(stored(kArea), QStringLiteral("off"));
    EXPECT_EQ(grabs->held.count(id(Action::copyArea)), 0u);
    // Seven offered actions less the one turned off.
    EXPECT_EQ(grabs->held.size(), 6u);
    // A new window on the same settings (a relaunch) shows it off.
    settings.reset();
    open();
    EXPECT_EQ(rec(Action::copyArea)->text(), QStringLiteral("Record Shortcut"));

    // Another key changed too, then both come back.
    Defaults::standard().set(QStringLiteral("shortcut.3"), QStringLiteral("25:2304"));
    settings->restoreShortcutsButton()->click();
    // Restoring removes the entries instead of writing the defaults into them, so an absent entry
    // keeps meaning "default".
    EXPECT_FALSE(Defaults::standard().contains(kArea));
    EXPECT_FALSE(Defaults::standard().contains(QStringLiteral("shortcut.3")));
    EXPECT_EQ(rec(Action::copyArea)->text(), QStringLiteral("Ctrl+Shift+2"));
    EXPECT_EQ(rec(Action::ocr)->text(), QStringLiteral("Ctrl+Shift+L"));
    EXPECT_EQ(grabs->held.size(), 7u);
    EXPECT_EQ(grabs->held.at(id(Action::copyArea)).evdev, keys::evdevForCarbon(19).value());
}

TEST_F(ShortcutsTest, AKeyAnotherProgramHoldsIsStoredAndNoted) {
    // Another program holds Ctrl+Alt+9.
    grabs->taken.insert({keys::evdevForCarbon(25).value(), uint32_t(HotkeyCtrl | HotkeyAlt)});
    keys->install();
    open();
    // No offered action has Ctrl+Alt+9 as its default, so the foreign grab causes no note until a
    // recorder picks that combination.
    for (uint32_t a : keys->bridge->bindable()) EXPECT_EQ(settings->shortcutNote(a)->text(), QString());
    rec(Action::ocr)->click();
    press(kCtrlAlt9);
    // The choice is stored even though the grab fails. The failure shows only in the note and the
    // log.
    EXPECT_EQ(stored(QStringLiteral("shortcut.3")), QStringLiteral("25:2304"));
    EXPECT_EQ(rec(Action::ocr)->text(), QStringLiteral("Ctrl+Alt+9"));
    SettingsLabel* note = settings->shortcutNote(id(Action::ocr));
    EXPECT_EQ(note->text(), QStringLiteral("In use by another app"));
    EXPECT_EQ(note->role(), SettingsTextRole::Red);
    EXPECT_TRUE(note->isVisibleTo(settings->window()));
    EXPECT_EQ(settings->shortcutNote(id(Action::copyArea))->text(), QString());
    EXPECT_TRUE(logLines.contains(QStringLiteral("shortcuts in use: ocr")));

    // Back to its default: the note goes.
    rec(Action::ocr)->click();
    press({37, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier});
    EXPECT_EQ(settings->shortcutNote(id(Action::ocr))->text(), QString());
}

TEST_F(ShortcutsTest, ClosingTheWindowEndsARecordingKeepingTheOldKey) {
    keys->install();
    open();
    ShortcutRecorder* r = rec(Action::recordArea);
    r->click();
    EXPECT_TRUE(grabs->held.empty());
    // Closing only hides the window here; settings still owns it, so the recorder can be read
    // afterwards.
    settings->window()->close();
    EXPECT_FALSE(r->isRecording());
    EXPECT_FALSE(keys->center->isSuspended());
    EXPECT_EQ(grabs->held.size(), 7u);
    EXPECT_EQ(r->text(), QStringLiteral("Ctrl+Alt+7"));
    // No key monitor is left: a key press reaches the program as before.
    press(kCtrlAlt9);
    // The recorder had been listening for Record Area, shortcut.8, so a monitor left behind would
    // have stored "25:2304" here.
    EXPECT_EQ(stored(QStringLiteral("shortcut.8")), QStringLiteral("-"));
}

TEST_F(ShortcutsTest, WithoutInstalledKeysAChangeIsStoredAndTheFailuresStand) {
    // No X server to grab on: every offered key failed at launch.
    keys = std::make_unique<tw::test::Hotkeys>(std::make_unique<tw::test::NoGrabs>(), keys->offered);
    // The replacement Hotkeys read the offered set from the old one, which is destroyed only once
    // the new one is built. From here on grabs points to nothing usable.
    keys->install();
    open();
    EXPECT_EQ(settings->shortcutNote(id(Action::copyArea))->text(), QStringLiteral("In use by another app"));
    rec(Action::copyArea)->click();
    press(kCtrlAlt9);
    EXPECT_EQ(stored(kArea), QStringLiteral("25:2304"));
    // Ctrl+Alt+9 is no more grabbable than the default was, so changing the key must not clear the
    // note.
    EXPECT_EQ(settings->shortcutNote(id(Action::copyArea))->text(), QStringLiteral("In use by another app"));
}

TEST_F(ShortcutsTest, ALongTitleIsCutToTheButton) {
    keys->install();
    open();
    ShortcutRecorder* r = rec(Action::copyArea);
    r->click();
    // Accepting a key ends the recording, so the click that follows starts a new one instead of
    // cancelling.
    press(kCtrlShift2); // its own: accepted
    r->click();
    press({28, Qt::Key_8, Qt::ControlModifier | Qt::AltModifier}); // Record Area as GIF's
    EXPECT_EQ(r->text(), QStringLiteral("Used by Record Area as GIF"));
    // text() keeps the whole title, while shownText() is what fits the button, ending in an
    // ellipsis when cut.
    EXPECT_TRUE(r->shownText().endsWith(QChar(0x2026)));
    EXPECT_LT(r->shownText().size(), r->text().size());
    // A title a little too long for the button is drawn smaller, not cut.
    r->setText(QStringLiteral("Used by Copy Area"));
    EXPECT_EQ(r->shownText(), QStringLiteral("Used by Copy Area"));
    press(kEscape);
}

TEST_F(ShortcutsTest, NoHotKeysNoShortcutsTab) {
    auto s = tw::test::makeSettings();
    s->showAndFocus(std::nullopt);
    EXPECT_FALSE(s->tabs()->tabButton(1)->isVisibleTo(s->window()));
    // Without a hot-key bridge there are no recorders, so a lookup gives null even for an id that
    // otherwise has one.
    EXPECT_EQ(s->recorder(1), nullptr);
}
