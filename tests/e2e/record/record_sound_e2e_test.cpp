// Takes with the computer's sound and a microphone, stopped as a user stops
// them: the saved movie holds each tone in every quarter second from its
// first picture to its last. The microphone's first second, which its
// source sends late, and the computer's last moments, which its monitor
// sends after Stop, are where takes lost their sound.
#include "record_sound_e2e.h"

using namespace tw::test::record;

TEST_F(RecordSoundE2E, EveryTakeHoldsBothTonesFromItsFirstPictureToItsLast) {
    const QString saved = saveDir + QStringLiteral("/take.mp4");
    constexpr int kTakes = 5;
    for (int take = 0; take < kTakes; ++take) {
        SCOPED_TRACE("take " + std::to_string(take + 1));
        const int before = rows();
        const int startedBefore = started();
        ASSERT_TRUE(startTake(QStringLiteral("ctrl+alt+7"), kSoundArea)) << "no recording bar";
        ASSERT_TRUE(waitFor([&] { return started() > startedBefore; }, 20000)) << log.constData();
        spin(3500 + 250 * take);  // a take of a few seconds, each a little longer
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+7")});
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(saved) && rows() == before + 1; }, 60000))
            << "the take was not saved";

        const double picture = pictureEnd(saved);
        const std::vector<float> sound = monoSound(saved);
        const double heard = double(sound.size()) / 48000;
        EXPECT_GT(picture, 3.0);
        // The sound lasts as long as the picture.
        EXPECT_NEAR(heard, picture, 0.1) << "seconds of sound beside " << picture << " s of picture";
        const Slices slices = measureSlices(sound, picture);
        EXPECT_EQ(slices.withoutComputer, 0) << "quarter seconds without the computer's tone, of " << slices.count
                                             << ":\n" << slices.levels;
        EXPECT_EQ(slices.withoutMicrophone, 0) << "quarter seconds without the microphone's tone, of " << slices.count
                                               << ":\n" << slices.levels;
        std::fprintf(stderr, "take %d: %.2f s of picture, %.2f s of sound, slices without 440 Hz %d, 880 Hz %d\n",
                     take + 1, picture, heard, slices.withoutComputer, slices.withoutMicrophone);
        QFile::remove(saved);
    }
}

// The sound sources start while the area is chosen, so that they run when
// the take's first picture is taken; a choice given up with Escape leaves
// none of them open, nor does a take once it is saved.
TEST_F(RecordSoundE2E, TheSoundOpenedWhileTheAreaIsChosenEndsWithTheChoiceOrTheTake) {
    // The program's recordings on the sound server (the microphone's remap
    // of its output's monitor is one of the server's own).
    const auto recordings = [] {
        const QByteArray out = output(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                                                QStringLiteral("source-outputs")});
        return int(out.count("protocol-native"));
    };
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
