// The settings window under a real window manager: it opens in front with
// the focus, showAndFocus selects the asked tab, and the tray menu's
// "Settings…" row opens it.
#include "app/app_delegate.h"
#include "app/status_menu.h"
#include "settings/settings_tabs.h"
#include "settings_test_util.h"

#include <QAction>
#include <QGuiApplication>
#include <QLineEdit>
#include <QWindow>
#include <gtest/gtest.h>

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
        spin(30);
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
