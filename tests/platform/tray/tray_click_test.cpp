// The tray icon in a real XEmbed tray: a left click opens the menu, and so
// does a click that comes within the double-click time of the one before
// (the menu closed in between), which the toolkit reports as a double click.
#include "platform/tray.h"
#include "support/test_env.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

using tw::test::waitFor;

namespace {

int xdotool(const QStringList& args) {
    return tw::test::run(QStringLiteral("xdotool"), args);
}

} // namespace

TEST(TrayClick, EveryLeftClickOpensTheMenuAQuickSecondOneToo) {
    ASSERT_TRUE(waitFor([] { return tw::Tray::hostAvailable(); }, 20000)) << "no tray host";
    // Long enough that every second click below is a double click, however
    // busy the machine.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(4000);
    QPixmap px(22, 22);
    px.fill(Qt::darkBlue);
    tw::Tray tray{QIcon(px)};
    QMenu menu;
    menu.addAction(QStringLiteral("Copy Area"));
    menu.addAction(QStringLiteral("Quit"));
    tray.setMenu(&menu);
    int shown = 0;
    QObject::connect(&tray, &tw::Tray::menuAboutToShow, [&] { ++shown; });
    tray.show();
    // Docked once the tray has placed it and it stays put.
    QRect icon, last;
    ASSERT_TRUE(waitFor([&] {
        last = icon;
        icon = tray.systemTrayIcon()->geometry();
        return icon.isValid() && icon.width() > 4 && icon == last;
    })) << "the icon never docked";
    tw::test::spin(300);
    icon = tray.systemTrayIcon()->geometry();
    const QString x = QString::number(icon.center().x()), y = QString::number(icon.center().y());
    ASSERT_EQ(xdotool({QStringLiteral("mousemove"), x, y}), 0);

    // A click opens it (a tray that has only just docked may miss the first).
    for (int tries = 0; tries < 5 && !menu.isVisible(); ++tries) {
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        waitFor([&] { return menu.isVisible(); }, 2000);
    }
    ASSERT_TRUE(menu.isVisible()) << "a click opened no menu";
    ASSERT_TRUE(waitFor([] { return tw::test::keyboardGrabbed(); }, 5000));

    for (int round = 0; round < 3; ++round) {
        // Closed with Escape, and clicked again within the double-click
        // time of the click that opened it.
        const int before = shown;
        ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}), 0);
        ASSERT_TRUE(waitFor([&] { return !menu.isVisible() && !tw::test::keyboardGrabbed(); }, 5000))
            << "round " << round << ": Escape left the menu open";
        ASSERT_EQ(xdotool({QStringLiteral("click"), QStringLiteral("1")}), 0);
        EXPECT_TRUE(waitFor([&] { return shown == before + 1 && menu.isVisible(); }, 5000))
            << "round " << round << ": the quick second click opened no menu";
        ASSERT_TRUE(waitFor([] { return tw::test::keyboardGrabbed(); }, 5000));
    }
    menu.hide();
}
