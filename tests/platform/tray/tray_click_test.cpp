// The tray icon in a real XEmbed tray: a left click opens the menu, and so
// does a click that comes within the double-click time of the one before
// (the menu closed in between), which the toolkit reports as a double
// click. A double click leaves the menu its first click opened open.
#include "platform/tray.h"
#include "support/test_env.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include <memory>

using tw::test::waitFor;

namespace {

int xdotool(const QStringList& args) { return tw::test::run(QStringLiteral("xdotool"), args); }

// An icon docked in the session's tray, with the pointer on it and a menu
// that a click opens.
class TrayClick : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(waitFor([] { return tw::Tray::hostAvailable(); }, 20000)) << "no tray host";
        QPixmap px(22, 22);
        px.fill(Qt::darkBlue);
        tray = std::make_unique<tw::Tray>(QIcon(px));
        menu.addAction(QStringLiteral("Copy Area"));
        menu.addAction(QStringLiteral("Quit"));
        tray->setMenu(&menu);
        QObject::connect(tray.get(), &tw::Tray::menuAboutToShow, [this] { ++shown; });
        tray->show();
        // Docked once the tray has placed it and it stays put.
        QRect icon, last;
        ASSERT_TRUE(waitFor([&] {
            last = icon;
            icon = tray->systemTrayIcon()->geometry();
            return icon.isValid() && icon.width() > 4 && icon == last;
        })) << "the icon never docked";
        tw::test::spin(300);
        icon = tray->systemTrayIcon()->geometry();
        const QString x = QString::number(icon.center().x()), y = QString::number(icon.center().y());
        ASSERT_EQ(xdotool({QStringLiteral("mousemove"), x, y}), 0);

        // A click opens it (a tray that has only just docked may miss the first).
        for (int tries = 0; tries < 5 && !menu.isVisible(); ++tries) {
            xdotool({QStringLiteral("click"), QStringLiteral("1")});
            waitFor([&] { return menu.isVisible(); }, 2000);
        }
        ASSERT_TRUE(menu.isVisible()) << "a click opened no menu";
        ASSERT_TRUE(waitFor([] { return tw::test::keyboardGrabbed(); }, 10000));
    }
    void TearDown() override {
        menu.hide();
        tray.reset();
    }

    // Closes the menu with Escape, as the user does.
    void closeMenu() {
        ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}), 0);
        ASSERT_TRUE(waitFor([&] { return !menu.isVisible() && !tw::test::keyboardGrabbed(); }, 10000))
            << "Escape left the menu open";
    }

    QMenu menu;
    std::unique_ptr<tw::Tray> tray;
    int shown = 0;
};

} // namespace

TEST_F(TrayClick, EveryLeftClickOpensTheMenuAQuickSecondOneToo) {
    // Long enough that every second click below is a double click, however
    // busy the machine.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(4000);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Closed with Escape, and clicked again within the double-click
        // time of the click that opened it.
        const int before = shown;
        closeMenu();
        ASSERT_EQ(xdotool({QStringLiteral("click"), QStringLiteral("1")}), 0);
        EXPECT_TRUE(waitFor([&] { return shown == before + 1 && menu.isVisible(); }, 10000))
            << "the quick second click opened no menu";
        ASSERT_TRUE(waitFor([] { return tw::test::keyboardGrabbed(); }, 10000));
    }
}

// Two left clicks on the icon, closer together than the desktop's
// double-click time: the first opens the menu, and the second, which comes
// while it is up, leaves it open. Half a second later it is still on the
// screen, once, and holds the keyboard for its keys.
TEST_F(TrayClick, ADoubleClickLeavesTheMenuOpen) {
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(400);
    for (const int gapMs : {150, 100, 300}) {
        SCOPED_TRACE(gapMs);
        closeMenu();
        const int before = shown;
        ASSERT_EQ(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                           QStringLiteral("--delay"), QString::number(gapMs), QStringLiteral("1")}),
                  0);
        tw::test::spin(500);
        EXPECT_TRUE(tw::test::menuShown()) << "the menu is not on the screen";
        EXPECT_TRUE(menu.isVisible());
        EXPECT_EQ(shown, before + 1) << "the menu closed and opened again";
        EXPECT_TRUE(tw::test::keyboardGrabbed());
        if (!menu.isVisible())
            for (int tries = 0; tries < 5 && !menu.isVisible(); ++tries) {
                xdotool({QStringLiteral("click"), QStringLiteral("1")});
                waitFor([&] { return menu.isVisible(); }, 2000);
            }
    }
    // Past the double-click time a click on the icon closes the menu, as a
    // click anywhere outside it does (the clicks' own times count, however
    // late the program reads them).
    ASSERT_TRUE(menu.isVisible());
    tw::test::spin(600);
    ASSERT_EQ(xdotool({QStringLiteral("click"), QStringLiteral("1")}), 0);
    EXPECT_TRUE(waitFor([&] { return !menu.isVisible() && !tw::test::menuShown(); }, 10000))
        << "a later click left the menu open";
    tw::test::spin(500);
    EXPECT_FALSE(menu.isVisible()) << "the later click opened the menu again";
}
