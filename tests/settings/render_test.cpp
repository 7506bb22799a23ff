// The window drawn in the light and dark looks: its grounds read back from
// the pixels, and PNGs kept under the test folder for a person to look at
// (settings-renders/).
#include "hotkeys_fixture.h"
#include "platform/appearance.h"
#include "recording_fakes.h"
#include "settings/settings_upload.h"
#include "settings/settings_kit.h"
#include "settings/shortcut_recorder.h"
#include "settings/settings_tabs.h"
#include "settings_test_util.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

using namespace tw;

namespace {

// Each test runs once per Look. The parameter is put in force in SetUp, so a test body can take
// GetParam() as the look its windows are drawn in and compare pixels against that look's colours.
class RenderTest : public ::testing::TestWithParam<Look> {
protected:
    void SetUp() override {
        tw::test::pinFont();
        // A new in-memory store for each test: the settings written below reach neither the next
        // test nor the settings kept on the machine.
        Defaults::setStandard(Defaults::inMemory());
        // The override has to stand before a test body builds its first window, since the pictures
        // are compared with this look's ground.
        Appearance::setOverride(GetParam());
    }
    void TearDown() override {
        // The override and the standard store are shared by the whole process. Left in place, they
        // would carry over into whichever test runs next.
        Appearance::setOverride(std::nullopt);
        Defaults::setStandard(nullptr);
    }
};

// Uses TW_TEST_TMP when it is set and not empty, otherwise the system's temporary folder. mkpath
// also succeeds for a folder that is already there, so every picture can ask for the path again. A
// folder that can't be made shows up as a failed save in the caller.
QString rendersDir() {
    QString base = qEnvironmentVariable("TW_TEST_TMP");
    if (base.isEmpty()) base = QDir::tempPath();
    const QString dir = base + QStringLiteral("/settings-renders");
    QDir().mkpath(dir);
    return dir;
}

QImage shoot(QWidget* w) {
    // Layout and repaints are queued as events, so the event loop gets a moment before the picture
    // is taken.
    tw::test::spin(50);
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST_P(RenderTest, TheGeneralTabInBothLooks) {
    const Look look = GetParam();
    auto s = tw::test::makeSettings();
    s->showAndFocus(std::nullopt);
    const QImage plain = shoot(s->window());
    ASSERT_EQ(plain.width(), 560);
    ASSERT_TRUE(
        plain.save(rendersDir() + QStringLiteral("/general-") + Appearance::name(look) + QStringLiteral(".png")));

    // The window's ground at the page's left margin, under the toolbar.
    const int y = s->tabs()->barHeight() + 30;
    // Widget coordinates serve directly as image coordinates here and below, which holds only at a
    // device pixel ratio of 1.
    EXPECT_EQ(plain.pixelColor(8, y), SettingsKit::windowGround(look));
    EXPECT_EQ(qAlpha(plain.pixel(8, y)), 255);
    // A card's ground, composed over the window ground, inside the first card.
    QWidget* card = s->pages()[0]->findChildren<SettingsCardView*>().first();
    // A point 80 pixels in from the card's right edge at half its height, carried over into the
    // window's coordinates because the picture is of the whole window.
    const QPoint inside = card->mapTo(s->window(), QPoint(card->width() - 80, card->height() / 2));
    const QColor seen = plain.pixelColor(inside);
    if (look == Look::Light) {
        EXPECT_EQ(seen, QColor(255, 255, 255));
    } else {
        // White at 7 % over the dark ground.
        const QColor g = SettingsKit::windowGround(Look::Dark);
        // A ground channel of 30 would give 30 + 0.07 * 225 = 45.75, so 44 to 47 pass. The margin
        // of 2 takes up rounding in the blend.
        EXPECT_NEAR(seen.red(), g.red() + 0.07 * (255 - g.red()), 2);
    }

    // Every row shown: access asked for and refused, Pikora's keys taken, a ground colour.
    SettingsEnv env;
    env.accessAsksUser = [] { return true; };
    env.screenCaptureGranted = [] { return false; };
    env.pikoraInstalled = [] { return true; };
    env.pikoraSharedKeys = [] { return QStringList{QStringLiteral("Ctrl+Shift+2"), QStringLiteral("Ctrl+Shift+1")}; };
    env.loginAvailable = [] { return false; };
    // Stored before the second window is built, so that it opens with these values already there.
    Defaults::standard().set(QStringLiteral("pikoraTakeover.state"), QStringLiteral("done"));
    Defaults::standard().set(QStringLiteral("windowCapture.mode"), QStringLiteral("shadowColor"));
    Defaults::standard().set(QStringLiteral("showThumbnail"), false);
    auto full = tw::test::makeSettings(env);
    full->showAndFocus(std::nullopt);
    const QImage all = shoot(full->window());
    ASSERT_TRUE(
        all.save(rendersDir() + QStringLiteral("/general-all-") + Appearance::name(look) + QStringLiteral(".png")));
    // The first picture is the yardstick: the extra rows have to make the window taller.
    EXPECT_GT(all.height(), plain.height());

    // A tab without its page (Shortcuts, without the program's hot keys): the least height.
    full->showAndFocus(1);
    const QImage empty = shoot(full->window());
    // 240 is the least page height under the toolbar. The test of the other tabs uses the same
    // number to show that their pages are taller than this floor.
    EXPECT_EQ(empty.height(), full->tabs()->barHeight() + 240);
}

TEST_P(RenderTest, TheShortcutsSavingStampAndTextTabsInBothLooks) {
    const Look look = GetParam();
    const QString suffix = QStringLiteral("-") + Appearance::name(look) + QStringLiteral(".png");
    using Action = HotkeyCenter::Action;
    auto grabs = std::make_unique<tw::test::FakeGrabs>();
    // Another program holds the window key.
    grabs->taken.insert({keys::evdevForCarbon(20).value(), uint32_t(HotkeyCtrl | HotkeyAlt)});
    tw::test::Hotkeys keys(std::move(grabs),
                           {Action::copyArea, Action::copyScreen, Action::captureWindow, Action::ocr,
                            Action::repeatArea, Action::recordArea, Action::recordGIF});
    keys.install();
    SettingsEnv env;
    env.hotkeys = keys.bridge;
    // Keeps the refused shortcut below silent.
    env.beep = [] {};
    Defaults::standard().set(QStringLiteral("stampEnabled"), true);
    Defaults::standard().set(QStringLiteral("fileNamePattern"), QStringLiteral("{yyyy}-{MM}-{dd} {method} {app}"));
    auto s = tw::test::makeSettings(env);
    s->showAndFocus(1);
    // One recorder refusing a clash, as the user sees it.
    s->recorder(uint32_t(Action::copyScreen))->click();
    // The picture that follows is taken before Escape is sent, while the recorder still shows its
    // answer to this key.
    tw::test::pressKey(s->window(), 19, Qt::Key_At, Qt::ControlModifier | Qt::ShiftModifier);
    const QImage shortcuts = shoot(s->window());
    ASSERT_TRUE(shortcuts.save(rendersDir() + QStringLiteral("/shortcuts") + suffix));
    tw::test::pressKey(s->window(), 53, Qt::Key_Escape);

    // Indexed by tab number. The first two entries only pad the array, as the loop starts at 2.
    const char* names[] = {"", "", "saving", "stamp", "text"};
    for (int tab = 2; tab <= 4; ++tab) {
        s->showAndFocus(tab);
        const QImage shot = shoot(s->window());
        // The window fits itself to each tab, so its height is the toolbar plus that tab's own
        // height and changes from one round to the next.
        EXPECT_EQ(shot.height(), s->tabs()->barHeight() + s->tabSize(tab).height());
        EXPECT_GT(s->tabSize(tab).height(), 240);
        EXPECT_LT(s->tabSize(tab).height(), 720); // nothing cut off
        EXPECT_EQ(shot.pixelColor(8, s->tabs()->barHeight() + 30), SettingsKit::windowGround(look));
        ASSERT_TRUE(shot.save(rendersDir() + QStringLiteral("/") + QLatin1String(names[tab]) + suffix));
    }
    // Stamping off: the dimmed page.
    s->stampBox()->click();
    s->showAndFocus(3);
    ASSERT_TRUE(shoot(s->window()).save(rendersDir() + QStringLiteral("/stamp-off") + suffix));
}

TEST_P(RenderTest, TheRecordingAndUploadTabsInBothLooks) {
    const Look look = GetParam();
    const QString suffix = QStringLiteral("-") + Appearance::name(look) + QStringLiteral(".png");
    tw::test::FakeDesk desk;
    desk.cameras = {{QStringLiteral("/dev/video0"), QStringLiteral("Integrated Camera")}};
    desk.microphones = {{QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone")}};
    SettingsEnv env;
    env.recording = desk.readers();
    auto s = tw::test::makeSettings(env);
    s->showAndFocus(5);
    const QImage plain = shoot(s->window());
    EXPECT_EQ(plain.height(), s->tabs()->barHeight() + s->tabSize(5).height());
    EXPECT_EQ(plain.pixelColor(8, s->tabs()->barHeight() + 30), SettingsKit::windowGround(look));
    ASSERT_TRUE(plain.save(rendersDir() + QStringLiteral("/recording") + suffix));

    // Every row that can show: all keys, a camera and a microphone refused,
    // the Do Not Disturb helper missing.
    desk.keystrokeAccess = false;
    desk.cameraAccess = DeviceAccess::denied;
    desk.microphoneAccess = DeviceAccess::denied;
    desk.quietHold = true;
    desk.presence = {QuietPresence::Kind::missing, QString()};
    Defaults& d = Defaults::standard();
    d.set(QStringLiteral("recordingKeystrokes"), QStringLiteral("all"));
    d.set(QStringLiteral("recordingCamera"), QStringLiteral("/dev/video0"));
    d.set(QStringLiteral("recordingMicrophone"), QStringLiteral("alsa_input.usb"));
    d.set(QStringLiteral("recordingDoNotDisturb"), true);
    SettingsEnv fullEnv;
    fullEnv.recording = desk.readers();
    auto full = tw::test::makeSettings(fullEnv);
    full->showAndFocus(5);
    // The row about the helper can appear later than the tab itself, so the test waits for it
    // instead of taking the picture at once.
    ASSERT_TRUE(tw::test::waitFor([&] { return full->recordingTab()->quietSetupRow().view->isVisible(); }));
    // Shown again with the late row in place, so that the picture and both height checks are about
    // the complete page.
    full->showAndFocus(5);
    const QImage all = shoot(full->window());
    EXPECT_GT(all.height(), plain.height());
    EXPECT_LE(full->tabSize(5).height(), 720);
    ASSERT_TRUE(all.save(rendersDir() + QStringLiteral("/recording-all") + suffix));

    // Upload: nothing stored, then settings, a stored secret and a result.
    s->showAndFocus(6);
    const QImage upload = shoot(s->window());
    EXPECT_EQ(upload.height(), s->tabs()->barHeight() + s->tabSize(6).height());
    ASSERT_TRUE(upload.save(rendersDir() + QStringLiteral("/upload") + suffix));
    UploadTab* tab = full->uploadTab();
    full->showAndFocus(6);
    tab->field(QStringLiteral("bucket"))->setText(QStringLiteral("shots"));
    tab->commit(tab->field(QStringLiteral("bucket")));
    tab->field(QStringLiteral("accessKey"))->setText(QStringLiteral("AKIDEXAMPLE"));
    tab->commit(tab->field(QStringLiteral("accessKey")));
    tab->secretField()->setText(QStringLiteral("secret"));
    // setText emits textChanged but not textEdited, which Qt keeps for typing, so the signal is
    // sent by hand.
    Q_EMIT tab->secretField()->textEdited(QStringLiteral("secret"));
    tab->commit(tab->secretField());
    tab->linkPopup()->setCurrentIndex(0);
    // Likewise, setCurrentIndex doesn't emit activated, which stands for a choice made by the
    // user.
    Q_EMIT tab->linkPopup()->activated(0);
    // The result is handed in directly, so no upload has to run. The long failure text shows how
    // the page copes with several lines.
    tab->showTest(QStringLiteral("The file went up, but its link answers HTTP 403, so a link you share won't open. "
                                 "It could not be removed, so tarnwick-upload-test.txt stays in the bucket."),
                  false);
    const QImage result = shoot(full->window());
    ASSERT_TRUE(result.save(rendersDir() + QStringLiteral("/upload-result") + suffix));
}

INSTANTIATE_TEST_SUITE_P(Looks, RenderTest, ::testing::Values(Look::Light, Look::Dark),
                         [](const ::testing::TestParamInfo<Look>& info) {
                             // Google Test puts this after the test's name, as in
                             // TheGeneralTabInBothLooks/Dark. The names must be unique and made of
                             // letters, digits and underscores.
                             return info.param == Look::Dark ? std::string("Dark") : std::string("Light");
                         });
