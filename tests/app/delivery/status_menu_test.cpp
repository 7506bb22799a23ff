// The tray menu as built from the hot keys' state.
#include "app/status_menu.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <gtest/gtest.h>

namespace tw {
namespace {

using Action = HotkeyCenter::Action;

// The flows most of these tests offer: three actions and Quit. A row whose action has no entry
// here stays hidden, so a test adds entries to bring more rows into view. The pointer is captured
// as it is, so the counter has to outlive the menu; only Copy Screen counts.
StatusMenu::Handlers builtHandlers(int* fired = nullptr) {
    StatusMenu::Handlers h;
    h.actions[Action::copyScreen] = [fired] {
        if (fired) ++*fired;
    };
    h.actions[Action::captureWindow] = [] {};
    h.actions[Action::repeatArea] = [] {};
    h.quit = [] {};
    return h;
}

std::optional<Shortcut> defaults(Action a) { return HotkeyCenter::defaultShortcut(a); }

// Separators come out as "-", so a doubled, leading or trailing one makes a list comparison fail.
// The visibility read is each action's own flag, so the menu need not be open on the screen.
QStringList visibleTitles(QMenu* m) {
    QStringList out;
    for (QAction* a : m->actions())
        if (a->isVisible()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

TEST(StatusMenu, AllRowsInOrderWithUnbuiltOnesHidden) {
    StatusMenu::BuildState s;
    s.shortcut = defaults;
    StatusMenu menu(s, builtHandlers());
    // Collected without looking at visibility: rows with no flow are still created, and hidden, so
    // the order holds whatever handlers are given.
    QStringList all;
    for (QAction* a : menu.menu()->actions())
        if (!a->isSeparator()) all << a->text();
    EXPECT_EQ(all, (QStringList{QStringLiteral("Turn On Screen Recording\u2026"), QStringLiteral("Copy Area"),
                                QStringLiteral("Copy Screen"), QStringLiteral("Copy Window"),
                                QStringLiteral("Repeat Last Area"), QStringLiteral("Copy Area After"),
                                QStringLiteral("Copy Screen After"), QStringLiteral("Copy Text"), QStringLiteral("Pin Area"),
                                QStringLiteral("Scroll Capture"), QStringLiteral("Record Area"),
                                QStringLiteral("Record Area as GIF"), QStringLiteral("Open Image\u2026"),
                                QStringLiteral("Edit Clipboard Image"), QStringLiteral("Pin Clipboard Image"),
                                QStringLiteral("Reopen Last Editor"), QStringLiteral("Show Last Grab"),
                                QStringLiteral("Close All Pins"), QStringLiteral("History\u2026"),
                                QStringLiteral("Settings\u2026"), QStringLiteral("About Tarnwick"),
                                QStringLiteral("Check for Updates\u2026"), QStringLiteral("Quit Tarnwick")}));
    // Only what this program can do is shown, with no stray separators.
    EXPECT_EQ(visibleTitles(menu.menu()), (QStringList{QStringLiteral("Copy Screen"), QStringLiteral("Copy Window"),
                                                       QStringLiteral("Repeat Last Area"), QStringLiteral("-"),
                                                       QStringLiteral("Quit Tarnwick")}));
    // The item pointers let a test reach a row directly, also a hidden one, without searching by
    // title.
    const auto& it = menu.items();
    EXPECT_FALSE(it.permission->isVisible());
    EXPECT_FALSE(it.permissionSeparator->isVisible());
    EXPECT_FALSE(it.actions.at(Action::repeatArea)->isEnabled());  // no last area yet
    EXPECT_EQ(it.actions.at(Action::copyScreen)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+1")));
    EXPECT_EQ(it.quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    // With no failed key this separator is not created at all, so the pointer is tested and not
    // its visibility.
    EXPECT_FALSE(it.warningSeparator);
    // Both delay submenus carry the same three choices, built even though their parent rows are
    // hidden here. The number of seconds travels in the action's data, apart from the text: 3 goes
    // with "3 Seconds".
    for (const auto* delays : {&it.areaAfterDelays, &it.screenAfterDelays}) {
        ASSERT_EQ(delays->size(), 3);
        EXPECT_EQ((*delays)[0]->data().toInt(), 3);
        EXPECT_EQ((*delays)[1]->data().toInt(), 5);
        EXPECT_EQ((*delays)[2]->data().toInt(), 10);
        EXPECT_EQ((*delays)[0]->text(), QStringLiteral("3 Seconds"));
    }
}

TEST(StatusMenu, RowsRunTheirActions) {
    int fired = 0;
    StatusMenu::BuildState s;
    // The shortcut lookup is left unset here: a menu has to build and run its rows without one.
    StatusMenu menu(s, builtHandlers(&fired));
    // QAction::trigger does nothing on a disabled action, so a count of 1 also shows that the row
    // is enabled.
    menu.items().actions.at(Action::copyScreen)->trigger();
    EXPECT_EQ(fired, 1);
}

TEST(StatusMenu, FailedHotkeysAreWarnedAndShowNoKey) {
    StatusMenu::BuildState s;
    s.shortcut = defaults;
    // Copy Text has no flow here: its row is hidden, so is a warning about its key.
    s.failed = {Action::copyScreen, Action::ocr, Action::copyArea};
    StatusMenu::Handlers h = builtHandlers();
    // Gives Copy Area a flow, so that of the three failed keys two belong to rows on show and one,
    // Copy Text, does not.
    h.actions[Action::copyArea] = [] {};
    StatusMenu menu(s, h);
    const auto& it = menu.items();
    ASSERT_EQ(it.failedWarnings.size(), 2);
    // Warnings follow the order of the failed list and not that of the rows: Copy Screen comes
    // first here, though its row stands below Copy Area.
    EXPECT_EQ(it.failedWarnings[0]->text(), QStringLiteral("Copy Screen Hotkey In Use by Another App"));
    EXPECT_EQ(it.failedWarnings[1]->text(), QStringLiteral("Copy Area Hotkey In Use by Another App"));
    EXPECT_FALSE(it.failedWarnings[0]->isEnabled());
    ASSERT_TRUE(it.warningSeparator);
    EXPECT_TRUE(it.warningSeparator->isVisible());
    // The row of a failed key drops its shortcut, as pressing it would not reach this program; a
    // row whose key did not fail keeps its own.
    EXPECT_TRUE(it.actions.at(Action::copyScreen)->shortcut().isEmpty());
    EXPECT_FALSE(it.actions.at(Action::captureWindow)->shortcut().isEmpty());
    EXPECT_EQ(visibleTitles(menu.menu()).first(), QStringLiteral("Copy Screen Hotkey In Use by Another App"));
}

TEST(StatusMenu, KeysLeftToPikoraAreListedOnce) {
    StatusMenu::BuildState s;
    s.shortcut = defaults;
    s.leftToPikora = {Action::copyScreen, Action::ocr, Action::copyArea};
    StatusMenu::Handlers h = builtHandlers();
    h.actions[Action::copyArea] = [] {};
    {
        StatusMenu menu(s, h);
        ASSERT_TRUE(menu.items().pikoraKeeps);
        // Copy Text has no flow, so its key is left out. The other two come in row order, Copy
        // Area's Ctrl+Shift+2 before Copy Screen's Ctrl+Shift+1, although the test names Copy
        // Screen first.
        EXPECT_EQ(menu.items().pikoraKeeps->text(),
                  QStringLiteral("Pikora Keeps Ctrl+Shift+2, Ctrl+Shift+1 Until Screen Recording Is On"));
        EXPECT_FALSE(menu.items().pikoraKeeps->isEnabled());
        EXPECT_TRUE(menu.items().actions.at(Action::copyScreen)->shortcut().isEmpty());
    }
    s.shortcut = [](Action) { return std::optional<Shortcut>(); };  // both switched off
    // The same actions are still left to Pikora, but with no shortcut there is no key to name, so
    // neither the line nor its separator is created.
    StatusMenu menu(s, builtHandlers());
    EXPECT_FALSE(menu.items().pikoraKeeps);
    EXPECT_FALSE(menu.items().warningSeparator);
}

TEST(StatusMenu, OpeningRefreshesStates) {
    StatusMenu::BuildState s;
    StatusMenu::Handlers h = builtHandlers();
    h.actions[Action::recordArea] = [] {};
    h.actions[Action::recordGIF] = [] {};
    h.openScreenRecordingSettings = [] {};
    s.screenRecordingGranted = false;
    StatusMenu menu(s, h);
    // Taken once and used to the end of the test: refreshing changes the existing actions in place
    // and does not build new ones.
    const auto& it = menu.items();
    EXPECT_TRUE(it.permission->isVisible());
    EXPECT_TRUE(it.permissionSeparator->isVisible());

    StatusMenu::OpenState o;
    o.screenRecordingGranted = true;
    o.hasLastArea = true;
    // Three states in one optional: true is a GIF recording, false a movie, and no value means
    // nothing is being recorded.
    o.recordingGIF = false;  // a movie is being recorded
    menu.refresh(o);
    EXPECT_FALSE(it.permission->isVisible());
    EXPECT_FALSE(it.permissionSeparator->isVisible());
    EXPECT_TRUE(it.actions.at(Action::repeatArea)->isEnabled());
    // The row that started the recording becomes its stop button and must stay enabled. The other
    // keeps its title and is disabled, so a second recording cannot be started from it.
    EXPECT_EQ(it.actions.at(Action::recordArea)->text(), QStringLiteral("Stop Recording"));
    EXPECT_TRUE(it.actions.at(Action::recordArea)->isEnabled());
    EXPECT_EQ(it.actions.at(Action::recordGIF)->text(), QStringLiteral("Record Area as GIF"));
    EXPECT_FALSE(it.actions.at(Action::recordGIF)->isEnabled());

    // Updates the record rows alone, without a whole OpenState. No value puts the title back, so
    // the row that read "Stop Recording" offers a new recording again.
    menu.refreshRecordItems(std::nullopt);
    EXPECT_EQ(it.actions.at(Action::recordArea)->text(), QStringLiteral("Record Area"));
    EXPECT_TRUE(it.actions.at(Action::recordArea)->isEnabled());
}

} // namespace
} // namespace tw
