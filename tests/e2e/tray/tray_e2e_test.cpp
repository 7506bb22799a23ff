// Without a tray host the program cannot show its menu: it logs that, and a
// banner names the hot keys. A tray that starts later gets the icon, drawn
// in the ink the tray announces; when the tray goes the user is told again.
#include "support/program_holds.h"
#include "support/test_env.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <gtest/gtest.h>

#include <optional>

namespace {

using tw::test::output;
using tw::test::waitFor;

class TrayE2E : public ::testing::Test {
protected:
    void SetUp() override {
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(qEnvironmentVariable("TW_APP"), {});
        ASSERT_TRUE(app.waitForStarted());
    }
    void TearDown() override {
        for (QProcess* p : {&tray, &app}) {
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
        }
        // The holds the program logged, its quit's included, said for the run's log.
        tw::test::sayHolds(logText(), "the program");
    }
    QString logText() {
        log += QString::fromUtf8(app.readAll());
        return log;
    }
    // At the bottom edge: our banners float above every window at the top
    // right, the tray's corner there.
    void startTray() {
        tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                                              QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                                              QStringLiteral("--width"), QStringLiteral("200"), QStringLiteral("--height"),
                                              QStringLiteral("28")});
        ASSERT_TRUE(tray.waitForStarted());
    }
    // How many pixels of the icon's place are near black and near white.
    std::pair<int, int> inkCount(const QRect& r) {
        const QImage img = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
        int dark = 0, light = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const int g = qGray(img.pixel(x, y));
                dark += g < 50;
                light += g > 235;
            }
        return {dark, light};
    }
    // Sets the colours the tray announces to its icons (normal ink first).
    void announce(const QString& ink) {
        const QByteArray owner = output(tw::test::sourceDir() + QStringLiteral("/scripts/x-ready"),
                                        {QStringLiteral("owner"), QStringLiteral("_NET_SYSTEM_TRAY_S0")}).trimmed();
        ASSERT_FALSE(owner.isEmpty());
        ASSERT_EQ(tw::test::run(QStringLiteral("xprop"),
                                {QStringLiteral("-id"), QString::fromLatin1(owner), QStringLiteral("-f"),
                                 QStringLiteral("_NET_SYSTEM_TRAY_COLORS"), QStringLiteral("32c"), QStringLiteral("-set"),
                                 QStringLiteral("_NET_SYSTEM_TRAY_COLORS"),
                                 ink + QStringLiteral(",65535,0,0,65535,65535,0,0,65535,0")}),
                  0);
    }

    QProcess app, tray;
    QString log;
};

TEST_F(TrayE2E, WithoutATrayTheHotKeysAreNamedAndALateTrayGetsTheIcon) {
    const QString note = QStringLiteral("banner shown: The tray menu is unavailable");
    ASSERT_TRUE(waitFor([&] { return logText().contains(note); })) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("no tray host: the tray menu is unavailable")));
    EXPECT_FALSE(tw::test::trayIconPlace());

    startTray();
    ASSERT_TRUE(waitFor([&] { return logText().contains(QStringLiteral("tray host available")); })) << logText().toStdString();
    std::optional<QRect> icon;
    ASSERT_TRUE(waitFor([&] { return (icon = tw::test::trayIconPlace()).has_value(); })) << "the icon never reached the late tray";

    // No colours announced and a light look: black ink.
    ASSERT_TRUE(waitFor([&] { return inkCount(*icon).first > 20; })) << "no black ink in the icon";
    EXPECT_EQ(inkCount(*icon).second, 0);
    // The tray asks for white ink: the icon is redrawn in it.
    announce(QStringLiteral("65535,65535,65535"));
    ASSERT_TRUE(waitFor([&] {
        const auto [dark, light] = inkCount(*icon);
        return dark == 0 && light > 20;
    })) << "the icon kept its black ink";
    announce(QStringLiteral("0,0,0"));
    ASSERT_TRUE(waitFor([&] {
        const auto [dark, light] = inkCount(*icon);
        return dark > 20 && light == 0;
    }));

    // The tray goes: said once more.
    tray.terminate();
    ASSERT_TRUE(tray.waitForFinished(10000));
    ASSERT_TRUE(waitFor([&] { return logText().count(note) == 2; })) << logText().toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
}

// Settings opened from the tray menu, then Quit from it: the program ends
// at once and says nothing on its way out (its windows used to be torn
// down after the application, and each combo box warned about a timer).
TEST_F(TrayE2E, QuitAfterSettingsEndsWithoutAWord) {
    startTray();
    std::optional<QRect> icon;
    ASSERT_TRUE(waitFor([&] { return (icon = tw::test::trayIconPlace()).has_value(); })) << logText().toStdString();
    ASSERT_TRUE(waitFor([&] { return logText().contains(QStringLiteral("tarnwick launched")); }));
    // The menu, from the bottom: Quit, Check for Updates, About, Settings.
    auto chooseFromTheBottom = [&](int steps) {
        const QPoint at = icon->center();
        // The open menu holds the keyboard. An icon the tray has only just
        // embedded may miss the first click: clicked again until it opens.
        bool open = false;
        for (int tries = 0; tries < 5 && !open; ++tries) {
            tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                                      QString::number(at.y()), QStringLiteral("click"), QStringLiteral("3")});
            open = waitFor([] { return tw::test::keyboardGrabbed(); }, 2000);
        }
        ASSERT_TRUE(open) << "the tray menu did not open";
        for (int i = 0; i < steps; ++i) tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Up")});
        tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    };
    chooseFromTheBottom(4);
    ASSERT_TRUE(waitFor([&] {
        return !output(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--name"), QStringLiteral("Settings$")})
                    .trimmed()
                    .isEmpty();
    })) << "the Settings window did not open\n" << logText().toStdString();
    const qsizetype before = logText().size();
    chooseFromTheBottom(1);
    ASSERT_TRUE(app.waitForFinished(20000)) << logText().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const QString said = logText().mid(before);
    EXPECT_FALSE(said.contains(QLatin1String("QBasicTimer"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QLatin1String("QObject::"))) << said.toStdString();
}

} // namespace
