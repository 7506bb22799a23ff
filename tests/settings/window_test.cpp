// The window shell: building once, the page size rules, following the
// selected tab, and reloading when a setting changes here or in the
// settings file by another process.
#include "settings/settings_controls.h"
#include "settings/settings_kit.h"
#include "settings/settings_tabs.h"
#include "settings_test_util.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::spin;
using tw::test::waitFor;

namespace {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::pinFont();
        Defaults::setStandard(Defaults::inMemory());
    }
    void TearDown() override { Defaults::setStandard(nullptr); }
};

QWidget* fixedHeight(int h) {
    auto* w = new QWidget;
    w->setFixedSize(520, h);
    return w;
}

int windowHeightFor(SettingsWindow& s, int tab) {
    return s.tabs()->barHeight() + s.tabSize(tab).height();
}

} // namespace

TEST_F(ShellTest, APageIsItsNaturalHeightPlusEightHeldBetween240And720) {
    EXPECT_EQ(SettingsWindow::tabContentHeight(100), 240);
    EXPECT_EQ(SettingsWindow::tabContentHeight(231.9), 240);
    EXPECT_EQ(SettingsWindow::tabContentHeight(300.2), 309);
    EXPECT_EQ(SettingsWindow::tabContentHeight(500), 508);
    EXPECT_EQ(SettingsWindow::tabContentHeight(712), 720);
    EXPECT_EQ(SettingsWindow::tabContentHeight(900), 720);

    // Measured from the page column: 16 + the view + 16.
    struct Case {
        int view;
        int height;
    };
    for (const Case c : {Case{68, 240}, Case{400, 440}, Case{868, 720}}) {
        std::unique_ptr<QWidget> page(SettingsKit::page({fixedHeight(c.view)}));
        EXPECT_EQ(SettingsWindow::tabContentSize(page.get()), QSize(560, c.height)) << c.view;
    }
}

TEST_F(ShellTest, TabSizeBuildsTheWindowAndAnswersTheLargestBeyondTheLastTab) {
    auto s = tw::test::makeSettings();
    EXPECT_EQ(s->window(), nullptr);
    EXPECT_TRUE(s->pages().isEmpty());
    EXPECT_EQ(s->tabSize(7), QSize(560, 720));
    ASSERT_NE(s->window(), nullptr);
    EXPECT_FALSE(s->window()->isVisible()); // measuring shows nothing
    EXPECT_EQ(s->tabSize(-1), QSize(560, 720));
    const QSize general = s->tabSize(0);
    EXPECT_EQ(general.width(), 560);
    EXPECT_GT(general.height(), 240);
    EXPECT_LE(general.height(), 720);
    EXPECT_EQ(s->tabSize(1), QSize(560, 240)); // a tab without its page
}

TEST_F(ShellTest, TheFirstShowingBuildsEveryPageAndLaterOnesOnlyReload) {
    auto s = tw::test::makeSettings();
    s->showAndFocus(std::nullopt);
    QWidget* window = s->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tarnwick Settings"));
    ASSERT_EQ(s->pages().size(), 7);
    ASSERT_EQ(s->tabs()->count(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(s->tabs()->tabButton(i)->text(), SettingsWindow::tabTitles()[i]);
        EXPECT_EQ(s->tabs()->tabButton(i)->symbol(), SettingsWindow::tabSymbols()[i]);
        EXPECT_EQ(s->tabs()->page(i), s->pages()[i]);
    }
    // Only tabs whose page this build has are in the toolbar.
    // (Shortcuts needs the program's hot keys, which this window was not given.)
    for (int i : {0, 2, 3, 4, 5, 6}) EXPECT_TRUE(s->tabs()->tabButton(i)->isVisibleTo(window)) << i;
    EXPECT_FALSE(s->tabs()->tabButton(1)->isVisibleTo(window));
    const QList<QWidget*> pages = s->pages();
    QComboBox* popup = s->thumbnailSecondsPopup();

    Defaults::standard().set(QStringLiteral("thumbnailSeconds"), 12);
    s->showAndFocus(std::nullopt);
    EXPECT_EQ(s->window(), window);
    EXPECT_EQ(s->pages(), pages);
    EXPECT_EQ(s->thumbnailSecondsPopup(), popup);
    EXPECT_EQ(popup->currentIndex(), 2); // reloaded
}

TEST_F(ShellTest, TheWindowTakesTheSizeOfTheSelectedTabAndKeepsItsTab) {
    auto s = tw::test::makeSettings();
    s->showAndFocus(std::nullopt);
    QWidget* w = s->window();
    EXPECT_EQ(s->tabs()->selectedIndex(), 0);
    EXPECT_EQ(w->size(), QSize(560, windowHeightFor(*s, 0)));
    EXPECT_EQ(s->tabs()->preferredContentSize(), s->tabSize(0));

    s->showAndFocus(5);
    EXPECT_EQ(s->tabs()->selectedIndex(), 5);
    EXPECT_EQ(w->size(), QSize(560, windowHeightFor(*s, 5)));
    EXPECT_NE(s->tabSize(5), s->tabSize(0));

    // Closed and shown again without a tab: the same tab.
    w->close();
    EXPECT_FALSE(w->isVisible());
    s->showAndFocus(std::nullopt);
    EXPECT_EQ(s->window(), w);
    EXPECT_EQ(s->tabs()->selectedIndex(), 5);
    EXPECT_EQ(w->height(), windowHeightFor(*s, 5));

    // Tab 0 brings General back with its size.
    s->showAndFocus(0);
    EXPECT_EQ(s->tabs()->selectedIndex(), 0);
    EXPECT_EQ(w->size(), QSize(560, windowHeightFor(*s, 0)));

    // A click on a tab does the same.
    s->tabs()->tabButton(5)->click();
    EXPECT_EQ(s->tabs()->selectedIndex(), 5);
    EXPECT_EQ(w->height(), windowHeightFor(*s, 5));
    s->tabs()->tabButton(0)->click();
    EXPECT_EQ(w->height(), windowHeightFor(*s, 0));
}

TEST_F(ShellTest, ClosingTheWindowClosesTheColourPanelItOpened) {
    auto s = tw::test::makeSettings();
    s->showAndFocus(std::nullopt);
    s->windowGroundWell()->click();
    ASSERT_TRUE(s->windowGroundWell()->isPanelOpen());
    s->window()->close();
    EXPECT_FALSE(s->windowGroundWell()->isPanelOpen());
}

// The real settings file, changed by another program while the window is open.
class FileShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::pinFont();
        QFile::remove(Defaults::standardFilePath());
        Defaults::setStandard(nullptr);
    }
    void TearDown() override {
        Defaults::setStandard(nullptr);
        QFile::remove(Defaults::standardFilePath());
    }

    // Another process replaces the file the way a settings store does.
    static void writeElsewhere(const QString& pythonDict) {
        const QString script = QStringLiteral(
                                   "import os, plistlib, sys\n"
                                   "path = sys.argv[1]\n"
                                   "os.makedirs(os.path.dirname(path), exist_ok=True)\n"
                                   "with open(path + '.new', 'wb') as f:\n"
                                   "    plistlib.dump(%1, f)\n"
                                   "os.replace(path + '.new', path)\n")
                                   .arg(pythonDict);
        ASSERT_EQ(
            tw::test::run(QStringLiteral("python3"), {QStringLiteral("-c"), script, Defaults::standardFilePath()}), 0);
    }
};

TEST_F(FileShellTest, AnotherProcessChangingTheSettingsFileIsShown) {
    // The folder does not exist yet: the window waits for it.
    QDir(QFileInfo(Defaults::standardFilePath()).absolutePath()).removeRecursively();
    auto s = tw::test::makeSettings();
    s->showAndFocus(std::nullopt);
    ASSERT_TRUE(s->thumbnailBox()->isChecked());
    ASSERT_EQ(s->thumbnailPlacementPopup()->currentIndex(), 5);

    writeElsewhere(QStringLiteral("{'showThumbnail': False, 'thumbnailPlacement': 'topLeft'}"));
    EXPECT_TRUE(
        waitFor([&] { return !s->thumbnailBox()->isChecked() && s->thumbnailPlacementPopup()->currentIndex() == 1; }));
    EXPECT_FALSE(s->thumbnailPlacementPopup()->isEnabled());

    // Our own change, then another one from outside: both shown.
    s->thumbnailBox()->click();
    EXPECT_EQ(Defaults::standard().boolValue(QStringLiteral("showThumbnail")), std::optional<bool>(true));
    writeElsewhere(
        QStringLiteral("{'showThumbnail': True, 'hideDesktopIcons': True, "
                       "'windowCapture.mode': 'shadowColor'}"));
    EXPECT_TRUE(waitFor([&] {
        return s->desktopIconsBox()->isChecked() && s->windowLookPopup()->currentIndex() == 2 &&
               !s->windowGroundRow()->isHidden();
    }));
    // The page grew by the ground row and the window with it.
    EXPECT_EQ(s->window()->height(), s->tabs()->barHeight() + s->tabSize(0).height());

    // What this process writes is not taken for another process's change:
    // nothing reloads (a control put out of step stays so) until one comes.
    s->swipeBox()->setChecked(false);
    Defaults::standard().set(QStringLiteral("lastArea"), QStringLiteral("{{0, 0}, {10, 10}}"));
    spin(400);
    EXPECT_FALSE(s->swipeBox()->isChecked());
    writeElsewhere(
        QStringLiteral("{'showThumbnail': True, 'hideDesktopIcons': True, "
                       "'windowCapture.mode': 'shadowColor', 'stampEnabled': True}"));
    EXPECT_TRUE(waitFor([&] { return s->swipeBox()->isChecked(); }));

    // While the window is closed nothing reloads; showing it does.
    s->window()->close();
    writeElsewhere(QStringLiteral("{'thumbnailSeconds': 3}"));
    spin(400);
    EXPECT_EQ(s->thumbnailSecondsPopup()->currentIndex(), 1);
    s->showAndFocus(std::nullopt);
    EXPECT_EQ(s->thumbnailSecondsPopup()->currentIndex(), 0);
    EXPECT_FALSE(s->desktopIconsBox()->isChecked());
    EXPECT_EQ(s->windowLookPopup()->currentIndex(), 0);

    // The file gone: every control shows its default.
    ASSERT_TRUE(QFile::remove(Defaults::standardFilePath()));
    EXPECT_TRUE(waitFor([&] { return s->thumbnailSecondsPopup()->currentIndex() == 1; }));
}
