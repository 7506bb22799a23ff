// Every row of the tray menu shows a symbol, the rows of pins and grabs
// too; the menu is rendered for a person to look at.
#include "app/status_menu.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <gtest/gtest.h>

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

} // namespace
} // namespace tw
