// Takes with the computer's sound and a microphone, stopped as a user stops
// them, with a busy loop on every core while each records: each sound of
// the saved movie is whole in every 20 ms window from its first picture to
// its last, not a hole and not a splice in it. The microphone's first
// second, which its source sends late, the computer's last moments, which
// its monitor sends after Stop, and a machine too busy to read the sound
// the moment it comes are where takes lost their sound. (Five more, longer,
// are in their own program, so that each runs well inside its limit.)
#include "record_sound_e2e.h"

using namespace tw::test::record;

TEST_F(RecordSoundE2E, EveryTakeOnABusyMachineHoldsBothSoundsWholeFromItsFirstPictureToItsLast) {
    recordWholeTakesOnABusyMachine(5, 6.0);
}

// The sound sources start while the area is chosen, so that they run when
// the take's first picture is taken; a choice given up with Escape leaves
// none of them open, nor does a take once it is saved.
TEST_F(RecordSoundE2E, TheSoundOpenedWhileTheAreaIsChosenEndsWithTheChoiceOrTheTake) {
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+7")});
    ASSERT_TRUE(overlayUp());
    EXPECT_TRUE(waitFor([&] { return recordings() == 2; }, 10000)) << recordings() << " recordings while the area is chosen";
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([&] { return recordings() == 0; }, 10000)) << recordings() << " recordings after Escape";

    const QString saved = saveDir + QStringLiteral("/take.mp4");
    const int before = rows();
    ASSERT_TRUE(startTake(QStringLiteral("ctrl+alt+7"), kSoundArea)) << "no recording bar";
    ASSERT_TRUE(waitFor([&] { return started() >= 1; }, 20000)) << log.constData();
    EXPECT_EQ(recordings(), 2);
    spin(1000);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+7")});
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(saved) && rows() == before + 1; }, 60000)) << "the take was not saved";
    EXPECT_TRUE(waitFor([&] { return recordings() == 0; }, 10000)) << recordings() << " recordings after the take";
}
