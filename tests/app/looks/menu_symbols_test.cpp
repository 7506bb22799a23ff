// Every row of the tray menu shows a symbol, the rows of pins and grabs
// too, whatever the icon theme holds: the menu is rendered under a plain
// theme and read back, and saved for a person to look at.
#include "app/status_menu.h"
#include "support/test_env.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QSet>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>

namespace tw {
namespace {

int inked(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y).alpha() > 60;
    return n;
}

TEST(MenuSymbols, ThePinAndGrabRowsHaveSymbols) {
    StatusMenu::Handlers h;
    h.openImage = h.openClipboard = h.pinClipboard = h.reopenLastEditor = h.showLastGrab = h.closeAllPins = [] {};
    h.showHistory = h.showSettings = h.quit = [] {};
    StatusMenu menu(StatusMenu::BuildState{}, h);
    const auto& it = menu.items();
    for (QAction* row : {it.pinClipboard, it.reopenLastEditor, it.showLastGrab, it.closeAllPins}) {
        SCOPED_TRACE(row->text().toStdString());
        ASSERT_FALSE(row->icon().isNull()) << "a row without a symbol";
        EXPECT_GT(inked(row->icon().pixmap(QSize(16, 16)).toImage()), 12);
    }
    // Close All Pins is off without pins: its symbol dims with its title.
    StatusMenu::OpenState open;
    open.hasPins = false;
    menu.refresh(open);
    EXPECT_FALSE(it.closeAllPins->isEnabled());
    const QImage off = it.closeAllPins->icon().pixmap(QSize(16, 16), QIcon::Disabled).toImage();
    EXPECT_LT(inked(off), inked(it.closeAllPins->icon().pixmap(QSize(16, 16)).toImage()) + 1);

    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/menu-look");
    QDir().mkpath(out);
    menu.menu()->adjustSize();
    EXPECT_TRUE(menu.menu()->grab().save(out + QStringLiteral("/tray-menu.png")));
}

// Pixels of a menu row's symbol column that stand out from the row's ground
// (the column's commonest colour); the menu's frame at its edge is not counted.
int symbolInk(const QImage& menu, const QRect& row, int column) {
    const QRect area = QRect(row.left() + 2, row.top(), column - 2, row.height()).intersected(menu.rect());
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[menu.pixel(x, y)];
    if (counts.empty()) return 0;
    const QColor ground(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first);
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = menu.pixelColor(x, y);
            n += std::max({std::abs(c.red() - ground.red()), std::abs(c.green() - ground.green()),
                           std::abs(c.blue() - ground.blue())}) > 24;
        }
    return n;
}

TEST(MenuSymbols, UnderAPlainThemeEveryRowWithASymbolShowsOne) {
    // A theme that holds one of the menu's icons and none of the others.
    const QString themes = test::freshDir(QStringLiteral("themes"));
    QDir().mkpath(themes + QStringLiteral("/plain/16x16/actions"));
    QFile index(themes + QStringLiteral("/plain/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Plain\nDirectories=16x16/actions\n\n[16x16/actions]\nSize=16\nType=Fixed\n");
    index.close();
    QImage paste(16, 16, QImage::Format_ARGB32);
    paste.fill(QColor(220, 30, 30));
    ASSERT_TRUE(paste.save(themes + QStringLiteral("/plain/16x16/actions/edit-paste.png")));
    const QStringList searchBefore = QIcon::themeSearchPaths();
    const QString themeBefore = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes});
    QIcon::setThemeName(QStringLiteral("plain"));
    ASSERT_TRUE(QIcon::hasThemeIcon(QStringLiteral("edit-paste")));
    ASSERT_FALSE(QIcon::hasThemeIcon(QStringLiteral("video-display")));

    // Every row offered, the permission row and a key warning among them.
    StatusMenu::Handlers h;
    for (const QList<HotkeyCenter::Action>& group : StatusMenu::menuGroups())
        for (HotkeyCenter::Action a : group) h.actions[a] = [] {};
    h.timedArea = h.timedScreen = [](int) {};
    h.openScreenRecordingSettings = [] {};
    h.openImage = h.openClipboard = h.pinClipboard = h.reopenLastEditor = h.showLastGrab = h.closeAllPins = [] {};
    h.showHistory = h.showSettings = h.showAbout = h.checkForUpdates = h.quit = [] {};
    StatusMenu::BuildState state;
    state.screenRecordingGranted = false;
    state.failed = {HotkeyCenter::Action::copyScreen};
    StatusMenu menu(state, h);
    QMenu* m = menu.menu();
    m->resize(m->sizeHint());
    const QImage shot = m->grab().toImage();
    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/menu-look");
    QDir().mkpath(out);
    shot.save(out + QStringLiteral("/tray-menu-plain-theme.png"));

    // The symbol column: what lies left of the rows' words.
    const int column = 24;
    QSet<QAction*> checked;
    for (QAction* row : m->actions()) {
        if (row->isSeparator() || !row->isVisible()) continue;
        SCOPED_TRACE(row->text().toStdString());
        const QRect at = m->actionGeometry(row);
        EXPECT_TRUE(shot.rect().contains(at)) << "the row is drawn whole";
        if (menu.items().failedWarnings.contains(row)) {
            EXPECT_EQ(symbolInk(shot, at, column), 0) << "a warning has no symbol, and no words in the column";
            continue;
        }
        checked.insert(row);
        EXPECT_GT(symbolInk(shot, at, column), 12) << "a row without its symbol";
    }
    // Every row the menu names was among them: shown, drawn, checked.
    const StatusMenu::Items& it = menu.items();
    QList<QAction*> named{it.permission,   it.areaAfter,   it.screenAfter,  it.openImage, it.editClipboard,
                          it.pinClipboard, it.reopenLastEditor, it.showLastGrab, it.closeAllPins, it.history,
                          it.settings,     it.about,       it.checkForUpdates, it.quit};
    for (const auto& [action, row] : it.actions) named << row;
    for (QAction* row : named) {
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(checked.contains(row)) << row->text().toStdString() << " is not a shown row with a symbol";
    }
    // The theme's own icon is drawn where it has one.
    const QRect pasteRow = m->actionGeometry(menu.items().editClipboard);
    bool red = false;
    for (int y = pasteRow.top(); y <= pasteRow.bottom() && !red; ++y)
        for (int x = pasteRow.left(); x < pasteRow.left() + column && !red; ++x)
            red = shot.pixelColor(x, y) == QColor(220, 30, 30);
    EXPECT_TRUE(red) << "the theme's icon, not ours";

    QIcon::setThemeName(themeBefore);
    QIcon::setThemeSearchPaths(searchBefore);
}

} // namespace
} // namespace tw
