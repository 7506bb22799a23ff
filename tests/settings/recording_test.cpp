// The Recording tab: every control writes its key and shows it again, the
// device lists (a fake desktop, and the real sound server's inputs under a
// private PulseAudio), unplugged devices, refused access, the Do Not
// Disturb helper's look-ups and the window following rows that appear.
#include "recording/recording_settings.h"
#include "recording_fakes.h"
#include "settings/settings_controls.h"
#include "settings/settings_kit.h"
#include "settings/settings_tabs.h"
#include "settings_test_util.h"
#include "sound_server.h"
#include "system/log.h"

#include <QComboBox>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::FakeDesk;
using tw::test::spin;
using tw::test::choose;
using tw::test::items;
using tw::test::waitFor;

namespace {

// The tab's position in the window, used both to open it and to ask for its size.
constexpr int kRecordingTab = 5;

// Gives each test its own settings in memory and a fake desktop with two cameras and two
// microphones. The desk is a member, so it outlives the windows that a test body creates and that
// call into it.
class RecordingTest : public ::testing::Test {
protected:
    // The font is pinned because tests compare window heights. The standard settings are replaced
    // before any window opens, since the tab reads and writes them there.
    void SetUp() override {
        tw::test::pinFont();
        Defaults::setStandard(Defaults::inMemory());
        desk.cameras = {{QStringLiteral("/dev/video0"), QStringLiteral("Integrated Camera")},
                        {QStringLiteral("/dev/video2"), QStringLiteral("USB Camera")}};
        desk.microphones = {{QStringLiteral("alsa_input.pci"), QStringLiteral("Built-in Audio")},
                            {QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone")}};
    }
    void TearDown() override { Defaults::setStandard(nullptr); }

    // Opens a window wired to the fake desk. The readers point to the desk, so changes a test
    // makes after this call still count at the next reload.
    std::unique_ptr<SettingsWindow> open(std::optional<int> tab = kRecordingTab) {
        SettingsEnv env;
        env.recording = desk.readers();
        auto s = tw::test::makeSettings(env);
        s->showAndFocus(tab);
        return s;
    }
    static Defaults& d() { return Defaults::standard(); }
    // isHidden() tells the row's own state whatever its parents are doing, so a row counts as
    // shown even when the window is not on screen. A missing row counts as not shown.
    static bool shown(QWidget* row) { return row && !row->isHidden(); }

    FakeDesk desk;
};

} // namespace

TEST_F(RecordingTest, NothingStoredShowsTheDefaultsWithTheDependentRowsHidden) {
    auto s = open();
    RecordingTab* t = s->recordingTab();
    EXPECT_EQ(items(t->ratePopup()), (QStringList{QStringLiteral("30 fps"), QStringLiteral("60 fps")}));
    EXPECT_EQ(t->ratePopup()->currentIndex(), 0);
    EXPECT_TRUE(t->pointerBox()->isChecked());
    EXPECT_FALSE(t->clicksBox()->isChecked());
    EXPECT_FALSE(t->audioBox()->isChecked());
    EXPECT_EQ(t->keysPopup()->currentText(), QStringLiteral("Off"));
    EXPECT_FALSE(shown(t->keysAccessRow()));
    for (QWidget* row : t->keysLookRows()) EXPECT_FALSE(shown(row));
    EXPECT_EQ(items(t->cameraPopup()), (QStringList{QStringLiteral("Off"), QStringLiteral("Integrated Camera"),
                                                    QStringLiteral("USB Camera")}));
    EXPECT_EQ(t->cameraPopup()->currentIndex(), 0);
    EXPECT_FALSE(shown(t->cameraAccessRow()));
    for (QWidget* row : t->cameraLookRows()) EXPECT_FALSE(shown(row));
    // This list has "System Default" after "Off" and the camera list does not. The first device is
    // therefore item 2 here and item 1 among the cameras; the indexes in the tests below rest on
    // that.
    EXPECT_EQ(items(t->microphonePopup()),
              (QStringList{QStringLiteral("Off"), QStringLiteral("System Default"), QStringLiteral("Built-in Audio"),
                           QStringLiteral("USB Microphone")}));
    EXPECT_EQ(t->microphonePopup()->currentIndex(), 0);
    EXPECT_FALSE(shown(t->microphoneAccessRow()));
    // No Do Not Disturb hold on this desktop: its rows are not on the page.
    EXPECT_FALSE(t->quietAvailable());
    // isVisibleTo() also takes the parents up to the window into account, so the box counts as
    // absent even if it is not hidden itself.
    EXPECT_FALSE(t->quietBox()->isVisibleTo(s->window()));
    EXPECT_TRUE(d().keys().isEmpty()); // showing writes nothing
    // The page fits the window.
    EXPECT_EQ(s->window()->height(), s->tabs()->barHeight() + s->tabSize(kRecordingTab).height());
}

// Each case acts on one control, checks the stored value, then opens a second window and checks
// that the control shows it.
TEST_F(RecordingTest, EveryControlWritesItsKeyAndShowsItAgain) {
    // With the hold available and its helper ready, the Do Not Disturb box is on the page and the
    // last case can click it.
    desk.quietHold = true;
    desk.presence = {QuietPresence::Kind::ready, QStringLiteral("id-1")};
    struct Case {
        const char* what;
        std::function<void(RecordingTab*)> act;
        QString key;
        PlistValue stored;
        std::function<bool(RecordingTab*)> shows;
    };
    // The cases share one store and build on each other. Keystrokes are switched on before their
    // place and size are chosen, and a camera before its size and shape, because those rows depend
    // on them. Where two cases write the same key, the later one stands at the end.
    const QList<Case> cases{
        {"rate", [](RecordingTab* t) { choose(t->ratePopup(), 1); }, QStringLiteral("recordingFramesPerSecond"),
         PlistValue(int64_t(60)), [](RecordingTab* t) { return t->ratePopup()->currentIndex() == 1; }},
        {"pointer", [](RecordingTab* t) { t->pointerBox()->click(); }, QStringLiteral("recordingShowsPointer"),
         PlistValue(false), [](RecordingTab* t) { return !t->pointerBox()->isChecked(); }},
        {"clicks", [](RecordingTab* t) { t->clicksBox()->click(); }, QStringLiteral("recordingShowsClicks"),
         PlistValue(true), [](RecordingTab* t) { return t->clicksBox()->isChecked(); }},
        {"audio", [](RecordingTab* t) { t->audioBox()->click(); }, QStringLiteral("recordingComputerAudio"),
         PlistValue(true), [](RecordingTab* t) { return t->audioBox()->isChecked(); }},
        {"keys", [](RecordingTab* t) { choose(t->keysPopup(), 1); }, QStringLiteral("recordingKeystrokes"),
         PlistValue(QStringLiteral("shortcuts")), [](RecordingTab* t) { return t->keysPopup()->currentIndex() == 1; }},
        {"all keys", [](RecordingTab* t) { choose(t->keysPopup(), 2); }, QStringLiteral("recordingKeystrokes"),
         PlistValue(QStringLiteral("all")), [](RecordingTab* t) { return t->keysPopup()->currentIndex() == 2; }},
        {"place", [](RecordingTab* t) { choose(t->keysPlacePopup(), 1); }, QStringLiteral("recordingKeystrokePlace"),
         PlistValue(QStringLiteral("top")), [](RecordingTab* t) { return t->keysPlacePopup()->currentIndex() == 1; }},
        {"key size", [](RecordingTab* t) { choose(t->keysSizePopup(), 2); }, QStringLiteral("recordingKeystrokeSize"),
         PlistValue(QStringLiteral("large")), [](RecordingTab* t) { return t->keysSizePopup()->currentIndex() == 2; }},
        {"camera", [](RecordingTab* t) { choose(t->cameraPopup(), 2); }, QStringLiteral("recordingCamera"),
         PlistValue(QStringLiteral("/dev/video2")), [](RecordingTab* t) { return t->cameraPopup()->currentIndex() == 2; }},
        {"camera size", [](RecordingTab* t) { choose(t->cameraSizePopup(), 0); }, QStringLiteral("recordingCameraSize"),
         PlistValue(QStringLiteral("small")), [](RecordingTab* t) { return t->cameraSizePopup()->currentIndex() == 0; }},
        {"camera shape", [](RecordingTab* t) { choose(t->cameraShapePopup(), 1); },
         QStringLiteral("recordingCameraShape"), PlistValue(QStringLiteral("roundedSquare")),
         [](RecordingTab* t) { return t->cameraShapePopup()->currentIndex() == 1; }},
        {"system microphone", [](RecordingTab* t) { choose(t->microphonePopup(), 1); },
         QStringLiteral("recordingMicrophone"), PlistValue(QString()),
         [](RecordingTab* t) { return t->microphonePopup()->currentIndex() == 1; }},
        {"microphone", [](RecordingTab* t) { choose(t->microphonePopup(), 3); }, QStringLiteral("recordingMicrophone"),
         PlistValue(QStringLiteral("alsa_input.usb")),
         [](RecordingTab* t) { return t->microphonePopup()->currentIndex() == 3; }},
        {"do not disturb", [](RecordingTab* t) { t->quietBox()->click(); }, QStringLiteral("recordingDoNotDisturb"),
         PlistValue(true), [](RecordingTab* t) { return t->quietBox()->isChecked(); }},
    };
    for (const Case& c : cases) {
        {
            // This block closes the first window before the next one opens, so what the new window
            // shows can only come from the store.
            auto s = open();
            c.act(s->recordingTab());
            EXPECT_EQ(d().value(c.key), c.stored) << c.what;
        }
        // A window made afresh reads it back.
        auto again = open();
        EXPECT_TRUE(c.shows(again->recordingTab())) << c.what;
    }
    // The whole record, as a take reads it.
    const RecordingSettings r(d());
    // The record holds what the cases left behind: 60 frames from item 1 of the rate list, "all"
    // because it was chosen after "shortcuts", and the USB microphone because it came after the
    // system one.
    EXPECT_EQ(r.framesPerSecond, 60);
    EXPECT_FALSE(r.showsPointer);
    EXPECT_EQ(r.keystrokes, KeystrokeMode::all);
    EXPECT_EQ(r.camera, QStringLiteral("/dev/video2"));
    EXPECT_EQ(r.cameraShape, CameraBubbleShape::roundedSquare);
    EXPECT_EQ(r.microphone, QStringLiteral("alsa_input.usb"));
    EXPECT_TRUE(r.doNotDisturb);

    // "Off" removes the device keys.
    auto s = open();
    choose(s->recordingTab()->cameraPopup(), 0);
    choose(s->recordingTab()->microphonePopup(), 0);
    EXPECT_FALSE(d().contains(QStringLiteral("recordingCamera")));
    EXPECT_FALSE(d().contains(QStringLiteral("recordingMicrophone")));
}

// Stored values that fit no choice show the first item: 45 is neither 30 nor 60, "All" differs
// from "all" in its capital letter, and "square" is not a known shape.
TEST_F(RecordingTest, UnknownStoredValuesShowTheirFallbacks) {
    d().set(QStringLiteral("recordingFramesPerSecond"), int64_t(45));
    d().set(QStringLiteral("recordingKeystrokes"), QStringLiteral("All"));
    d().set(QStringLiteral("recordingCameraShape"), QStringLiteral("square"));
    auto s = open();
    RecordingTab* t = s->recordingTab();
    EXPECT_EQ(t->ratePopup()->currentIndex(), 0);
    EXPECT_EQ(t->keysPopup()->currentIndex(), 0);
    EXPECT_EQ(t->cameraShapePopup()->currentIndex(), 0);
    EXPECT_EQ(d().integer(QStringLiteral("recordingFramesPerSecond")), 45); // showing changes nothing
}

TEST_F(RecordingTest, KeystrokeRowsFollowTheModeAndAllKeysWarnsAboutPasswords) {
    auto s = open();
    RecordingTab* t = s->recordingTab();
    const QString usual = t->keysHint()->text();
    EXPECT_EQ(usual, QStringLiteral("Shortcuts are keys pressed with Ctrl, Super or Alt."));
    // The height with the keystroke rows hidden, which the window has to return to exactly at the
    // end.
    const int before = s->window()->height();

    choose(t->keysPopup(), 1);
    for (QWidget* row : t->keysLookRows()) EXPECT_TRUE(shown(row));
    EXPECT_FALSE(shown(t->keysAccessRow())); // X hands keys to every client
    EXPECT_EQ(desk.keystrokeAsks, 0);
    // The window follows the rows that appeared.
    EXPECT_GT(s->window()->height(), before);
    // The window's height is the tab bar plus the current page, so it has to be worked out again
    // whenever rows appear or go.
    EXPECT_EQ(s->window()->height(), s->tabs()->barHeight() + s->tabSize(kRecordingTab).height());

    choose(t->keysPopup(), 2);
    // Checked by fragments, so the rest of the warning can be reworded without breaking the test.
    EXPECT_TRUE(t->keysHint()->text().contains(QStringLiteral("passwords")));
    EXPECT_TRUE(t->keysHint()->text().contains(QStringLiteral("burned into the movie")));
    choose(t->keysPopup(), 0);
    EXPECT_EQ(t->keysHint()->text(), usual);
    for (QWidget* row : t->keysLookRows()) EXPECT_FALSE(shown(row));
    EXPECT_EQ(s->window()->height(), before);
}

// The two lists treat a missing device differently. A camera gets an extra item saying it is not
// connected, while a microphone is shown as "System Default"; in both cases the stored id is kept
// until the user chooses something else.
TEST_F(RecordingTest, UnpluggedDevicesStayStoredAndVisible) {
    d().set(QStringLiteral("recordingCamera"), QStringLiteral("/dev/video9"));
    d().set(QStringLiteral("recordingMicrophone"), QStringLiteral("alsa_input.gone"));
    auto s = open();
    RecordingTab* t = s->recordingTab();
    EXPECT_EQ(t->cameraPopup()->currentText(), QStringLiteral("Camera not connected"));
    // cameraIDs() runs parallel to the list's items. The extra item comes last and carries the
    // stored id.
    EXPECT_EQ(t->cameraIDs().back(), QStringLiteral("/dev/video9"));
    for (QWidget* row : t->cameraLookRows()) EXPECT_TRUE(shown(row));
    EXPECT_EQ(t->microphonePopup()->currentText(), QStringLiteral("System Default"));
    EXPECT_EQ(d().stringValue(QStringLiteral("recordingMicrophone")), QStringLiteral("alsa_input.gone"));

    // Choosing "Off" removes the stored id, and the reload that follows the save then has no
    // reason to list the missing camera.
    choose(t->cameraPopup(), 0);
    EXPECT_FALSE(d().contains(QStringLiteral("recordingCamera")));
    EXPECT_FALSE(items(t->cameraPopup()).contains(QStringLiteral("Camera not connected")));
    // This item is already the one shown, yet choosing it has to replace the id of the missing
    // microphone.
    choose(t->microphonePopup(), 1);
    EXPECT_EQ(d().stringValue(QStringLiteral("recordingMicrophone")), QString());

    // The camera comes back: it is listed under its own name again.
    d().set(QStringLiteral("recordingCamera"), QStringLiteral("/dev/video2"));
    // Writing to the store directly does not reload the tab, so the reload is asked for here.
    s->refreshRecording();
    EXPECT_EQ(t->cameraPopup()->currentText(), QStringLiteral("USB Camera"));
}

// Two devices with one name are told apart by a number in the list, while the choice is stored by
// id. Item 3 is the second device after "Off" and "System Default", hence mic-b.
TEST_F(RecordingTest, DevicesOfOneNameStayTwoItems) {
    desk.microphones = {{QStringLiteral("mic-a"), QStringLiteral("USB Audio")},
                        {QStringLiteral("mic-b"), QStringLiteral("USB Audio")}};
    auto s = open();
    RecordingTab* t = s->recordingTab();
    EXPECT_EQ(items(t->microphonePopup()).mid(2),
              (QStringList{QStringLiteral("USB Audio"), QStringLiteral("USB Audio (2)")}));
    choose(t->microphonePopup(), 3);
    EXPECT_EQ(d().stringValue(QStringLiteral("recordingMicrophone")), QStringLiteral("mic-b"));
    EXPECT_EQ(t->microphonePopup()->currentIndex(), 3);
}

// Counts the reads, since each reload of the tab looks at the devices again: once on opening, and
// once more after a save.
TEST_F(RecordingTest, TheDeviceListsAreReadAtEveryReloadOfTheTabOnly) {
    auto s = open();
    const int cameras = desk.cameraReads, mics = desk.microphoneReads;
    EXPECT_EQ(cameras, 1);
    s->showAndFocus(std::nullopt); // the window's reload leaves this tab alone
    EXPECT_EQ(desk.cameraReads, cameras);
    // This changes only the fake desktop; the open list learns of it at the next reload.
    desk.cameras.push_back({QStringLiteral("/dev/video4"), QStringLiteral("Capture Card")});
    choose(s->recordingTab()->ratePopup(), 1); // a save reloads the tab
    EXPECT_EQ(desk.cameraReads, cameras + 1);
    EXPECT_EQ(desk.microphoneReads, mics + 1);
    EXPECT_TRUE(items(s->recordingTab()->cameraPopup()).contains(QStringLiteral("Capture Card")));
}

// Three states at once: keystrokes refused, a camera whose access is still undecided and will be
// refused, and a microphone already refused. Only the undecided one may lead to a request for
// access.
TEST_F(RecordingTest, RefusedAccessShowsItsRowAndAnUnaskedDeviceIsAskedFor) {
    desk.keystrokeAccess = false;
    desk.cameraAccess = DeviceAccess::notDetermined;
    desk.cameraAnswer = DeviceAccess::denied;
    desk.microphoneAccess = DeviceAccess::denied;
    auto s = open();
    RecordingTab* t = s->recordingTab();

    // Keystrokes without access: asked once, and the row leads to the settings.
    choose(t->keysPopup(), 1);
    EXPECT_EQ(desk.keystrokeAsks, 1);
    ASSERT_TRUE(shown(t->keysAccessRow()));
    // The button is found by its object name inside the row, so the test depends on that name and
    // not on the button's text.
    t->keysAccessRow()->findChild<QPushButton*>(QStringLiteral("recording.keystrokesAccess"))->click();
    ASSERT_EQ(desk.panesOpened.size(), 1u);
    EXPECT_EQ(desk.panesOpened[0], PrivacyPane::inputMonitoring);

    // A camera never asked for: the request, then the answer shows the row.
    choose(t->cameraPopup(), 1);
    EXPECT_EQ(desk.cameraRequests, 1);
    // The answer is still waiting in the event loop and the access is undecided, so there is
    // nothing to warn about yet.
    EXPECT_FALSE(shown(t->cameraAccessRow()));
    // Waiting runs the event loop, which delivers the refusal; the request's callback then makes
    // the tab show the row.
    ASSERT_TRUE(waitFor([&] { return shown(t->cameraAccessRow()); }, 10000));
    // Refused now: choosing again asks nothing more.
    choose(t->cameraPopup(), 2);
    // The access is now denied and no longer undecided, so the second choice leads to no request.
    EXPECT_EQ(desk.cameraRequests, 1);

    // A refused microphone, "System Default" included, shows its row at once.
    choose(t->microphonePopup(), 1);
    // The refusal was known from the start, so the row appears without a request and without
    // waiting for the event loop.
    EXPECT_EQ(desk.microphoneRequests, 0);
    EXPECT_TRUE(shown(t->microphoneAccessRow()));
    choose(t->microphonePopup(), 0);
    EXPECT_FALSE(shown(t->microphoneAccessRow()));
}

// Follows the helper through missing, duplicated and ready, and counts the look-ups. At most one
// may run at a time, however many reloads ask for it.
TEST_F(RecordingTest, TheDoNotDisturbHelperIsLookedUpOnceAtATime) {
    desk.quietHold = true;
    desk.presence = {QuietPresence::Kind::missing, QString()};
    // Long enough for the two reloads below to arrive while the first look-up is still waiting.
    desk.presenceDelayMs = 60;
    auto s = open();
    RecordingTab* t = s->recordingTab();
    ASSERT_TRUE(t->quietAvailable());
    EXPECT_EQ(desk.presenceReads, 0); // nothing to look at while the hold is off
    // A reference into the tab, so it must not be used once the window is gone.
    const SettingsKit::Row& row = t->quietSetupRow();
    EXPECT_FALSE(shown(row.view));

    // On: one look-up, even for two reloads in quick succession.
    t->quietBox()->click();
    // The click has already started a look-up that waits 60 ms. These two reloads find it running
    // and start no other, so the count stays at 1.
    s->refreshRecording();
    s->refreshRecording();
    EXPECT_EQ(desk.presenceReads, 1);
    EXPECT_FALSE(shown(row.view)); // not known yet
    ASSERT_TRUE(waitFor([&] { return shown(row.view); }, 10000));
    EXPECT_EQ(t->quietSetupButton()->text(), QStringLiteral("Add Shortcut"));
    EXPECT_EQ(row.hint->text(), QStringLiteral("The desktop lets apps turn this on only through Shortcuts."));
    t->quietSetupButton()->click();
    EXPECT_EQ(desk.shortcutsAdded, 1);
    // The reload after the answer looks once more and finds nothing new.
    ASSERT_TRUE(waitFor([&] { return !t->quietReadRunning(); }, 10000));
    // A new answer reloads the tab, and that reload looks again. The second answer equals the
    // first, so no further reload follows: two reads in all, not an endless round.
    const int reads = desk.presenceReads;
    EXPECT_EQ(reads, 2);

    // Two of them: the other hint and button; coming back to the window looks again.
    desk.presence = {QuietPresence::Kind::duplicated, QString()};
    // Stands for the user coming back after changing something in the other program, which is when
    // the helper may have changed.
    s->windowDidBecomeKey();
    ASSERT_TRUE(waitFor([&] { return t->quietSetupButton()->text() == QStringLiteral("Open Shortcuts"); }, 10000));
    EXPECT_EQ(row.hint->text(), QStringLiteral("Two shortcuts share its name, so delete one in Shortcuts."));
    t->quietSetupButton()->click();
    EXPECT_EQ(desk.shortcutsOpened, 1);

    // Exactly one: the row goes.
    desk.presence = {QuietPresence::Kind::ready, QStringLiteral("ABC")};
    s->windowDidBecomeKey();
    ASSERT_TRUE(waitFor([&] { return !shown(row.view); }, 10000));
    // The row goes at the new answer, but the look-up that follows it may still be running. It has
    // to end before the next step, so that the last look-up is a fresh one.
    ASSERT_TRUE(waitFor([&] { return !t->quietReadRunning(); }, 10000));

    // A closed window drops a late answer.
    desk.presence = {QuietPresence::Kind::missing, QString()};
    // Starts a look-up that is still waiting when the next line destroys the window.
    s->windowDidBecomeKey();
    s.reset();
    // At 150 ms this outlasts the 60 ms delay, so the answer arrives while the test is still
    // running and must not touch the destroyed tab.
    spin(150);
}

// The desktop offers the hold, so it is the distribution alone that takes the rows away. No
// look-up may run either, even with the setting stored as on.
TEST_F(RecordingTest, TheStoreBuildHasNoDoNotDisturbRows) {
    desk.quietHold = true;
    // Built by hand because open() leaves the distribution at its default.
    SettingsEnv env;
    env.recording = desk.readers();
    env.distribution = Distribution::Store;
    auto s = tw::test::makeSettings(env);
    s->showAndFocus(kRecordingTab);
    EXPECT_FALSE(s->recordingTab()->quietAvailable());
    EXPECT_FALSE(s->recordingTab()->quietBox()->isVisibleTo(s->window()));
    d().set(QStringLiteral("recordingDoNotDisturb"), true);
    s->windowDidBecomeKey();
    s->refreshRecording();
    EXPECT_EQ(desk.presenceReads, 0);
    // The hidden box still follows the store, which shows that the reload did not stop early.
    EXPECT_TRUE(s->recordingTab()->quietBox()->isChecked()); // still reloaded
}

// Runs without the fixture, since it needs the real readers and not the fake desk; it therefore
// sets up and releases the standard settings itself.
TEST(RecordingDevices, TheSoundServersInputsWithoutTheOutputsMonitors) {
    tw::test::pinFont();
    Defaults::setStandard(Defaults::inMemory());
    // Started before the window opens, so that the tab's first read of the inputs already finds
    // it.
    tw::test::PrivateSoundServer server(false);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    // Loads an input with a known name, so the test does not depend on the machine's sound
    // hardware.
    ASSERT_EQ(server.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                            QStringLiteral("source_name=tw_quiet")}),
              0);
    // The default readers: the real sound server and Qt Multimedia's cameras.
    auto s = tw::test::makeSettings();
    s->showAndFocus(kRecordingTab);
    RecordingTab* t = s->recordingTab();
    const auto& ids = t->microphoneIDs();
    // "Off", "System Default" and the one loaded input make three. A monitor of an output, which
    // the sound server also lists as a source, would make the list longer.
    ASSERT_EQ(ids.size(), 3u) << items(t->microphonePopup()).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(ids[2], QStringLiteral("tw_quiet"));
    for (int i = 0; i < t->microphonePopup()->count(); ++i)
        EXPECT_FALSE(items(t->microphonePopup())[i].contains(QStringLiteral("Monitor")));
    choose(t->microphonePopup(), 2);
    EXPECT_EQ(Defaults::standard().stringValue(QStringLiteral("recordingMicrophone")), QStringLiteral("tw_quiet"));
    EXPECT_EQ(t->cameraPopup()->itemText(0), QStringLiteral("Off"));
    // Ids and items must stay the same in number, because an item's index is what picks the id to
    // store. The number of cameras depends on the machine, so it is not fixed here.
    EXPECT_EQ(t->cameraIDs().size(), size_t(t->cameraPopup()->count()));

    // The server goes away: the stored choice stays, shown as "System Default".
    server.kill();
    s->refreshRecording();
    // With no server to ask, only "Off" and "System Default" are left. The stored id matches
    // neither, so the second is shown while the id stays for when the device returns.
    EXPECT_EQ(t->microphonePopup()->count(), 2);
    EXPECT_EQ(t->microphonePopup()->currentIndex(), 1);
    EXPECT_EQ(Defaults::standard().stringValue(QStringLiteral("recordingMicrophone")), QStringLiteral("tw_quiet"));
    // The window goes first, because its tab works on the standard settings that the next line
    // takes away.
    s.reset();
    Defaults::setStandard(nullptr);
}
