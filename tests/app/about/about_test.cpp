// The About panel: what it lists (the shortcuts of the offered actions in
// Linux key names, none for a switched-off key) and how it looks in the
// light and dark looks (PNGs kept in about-renders/ for a person to look at).
#include "app/about_panel.h"
#include "app/app_delegate.h"
#include "cards/cards_test_util.h"
#include "core/shortcut.h"
#include "platform/appearance.h"
#include "support/test_env.h"
#include "system/defaults.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>

using namespace tw;

namespace {

class About : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::pinFont();
        Defaults::setStandard(Defaults::inMemory());
    }
    void TearDown() override {
        Appearance::setOverride(std::nullopt);
        Defaults::setStandard(nullptr);
    }
};

QString rendersDir() {
    QString base = qEnvironmentVariable("TW_TEST_TMP");
    if (base.isEmpty()) base = QDir::tempPath();
    const QString dir = base + QStringLiteral("/about-renders");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

TEST_F(About, ListsTheShortcutsOfTheOfferedActionsInLinuxKeyNames) {
    AboutOptions o = AppDelegate::aboutOptions();
    EXPECT_EQ(o.name, QStringLiteral("Tarnwick"));
    EXPECT_FALSE(o.version.isEmpty());
    EXPECT_FALSE(o.icon.isNull());
    EXPECT_EQ(o.credits, QStringList({QStringLiteral("Copy Area   Ctrl+Shift+2"), QStringLiteral("Copy Screen   Ctrl+Shift+1"),
                                      QStringLiteral("Copy Window   Ctrl+Alt+3"),
                                      QStringLiteral("Copy Text   Ctrl+Shift+L"), QStringLiteral("Pin Area   Ctrl+Alt+5"),
                                      QStringLiteral("Scroll Capture   Ctrl+Alt+6"),
                                      QStringLiteral("Repeat Last Area   Ctrl+Alt+R"),
                                      QStringLiteral("Record Area   Ctrl+Alt+7"),
                                      QStringLiteral("Record Area as GIF   Ctrl+Alt+8")}));

    // A key switched off is left out; one moved shows where it went.
    Defaults& d = Defaults::standard();
    HotkeyCenter::setShortcut(std::nullopt, HotkeyCenter::Action::copyScreen, d);
    HotkeyCenter::setShortcut(Shortcut(96, Shortcut::control | Shortcut::option), HotkeyCenter::Action::copyArea, d);
    o = AppDelegate::aboutOptions();
    EXPECT_EQ(o.credits, QStringList({QStringLiteral("Copy Area   Super+Alt+F5"), QStringLiteral("Copy Window   Ctrl+Alt+3"),
                                      QStringLiteral("Copy Text   Ctrl+Shift+L"), QStringLiteral("Pin Area   Ctrl+Alt+5"),
                                      QStringLiteral("Scroll Capture   Ctrl+Alt+6"),
                                      QStringLiteral("Repeat Last Area   Ctrl+Alt+R"),
                                      QStringLiteral("Record Area   Ctrl+Alt+7"),
                                      QStringLiteral("Record Area as GIF   Ctrl+Alt+8")}));

    AboutOptions withBuild = o;
    EXPECT_EQ(AboutPanel::versionLine(withBuild), QStringLiteral("Version ") + o.version);
    withBuild.build = QStringLiteral("417");
    EXPECT_EQ(AboutPanel::versionLine(withBuild), QStringLiteral("Version ") + o.version + QStringLiteral(" (417)"));
}

TEST_F(About, ThePanelInBothLooks) {
    const AboutOptions options = AppDelegate::aboutOptions();
    for (const Look look : {Look::Light, Look::Dark}) {
        SCOPED_TRACE(Appearance::name(look).toStdString());
        Appearance::setOverride(look);
        AboutPanel panel;
        panel.setOptions(options);
        EXPECT_EQ(panel.windowTitle(), QStringLiteral("About Tarnwick"));
        panel.show();
        tw::test::spin(50);
        const QImage shot = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_TRUE(shot.save(rendersDir() + QStringLiteral("/about-") + Appearance::name(look) + QStringLiteral(".png")));
        EXPECT_EQ(shot.width(), AboutPanel::kWidth);

        // The window's ground in the look, and text that stands out from it.
        const QColor ground = shot.pixelColor(4, shot.height() - 4);
        EXPECT_EQ(ground, Appearance::palette(look).color(QPalette::Window));
        EXPECT_EQ(look == Look::Dark, ground.lightness() < 128);
        // The shortcut lines fill the lower part of the panel, in the secondary colour.
        int ink = 0;
        for (int y = shot.height() / 2; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (std::abs(c.lightness() - ground.lightness()) > 60) ++ink;
            }
        EXPECT_GT(ink, 300);
        // The icon sits centred at the top.
        const QLabel* icon = panel.findChild<QLabel*>();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->size(), QSize(AboutPanel::kIconSide, AboutPanel::kIconSide));
        EXPECT_LE(std::abs(icon->geometry().center().x() - shot.width() / 2), 1);
        panel.hide();
    }
}
