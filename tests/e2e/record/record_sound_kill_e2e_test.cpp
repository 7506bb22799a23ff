// Takes with the computer's sound and a microphone, killed 1 s and 3 s after
// they said they started: at the next start each is saved with its sound to
// within half a second of its picture, each tone in every quarter second of
// that, as a kill costs the picture only its last fragment. (A take whose
// sound began only after its first second kept none of it.)
#include "record_sound_e2e.h"

using namespace tw::test::record;

TEST_F(RecordSoundE2E, AKilledTakeKeepsItsSoundToWithinHalfASecondOfItsPicture) {
    const QString saved = saveDir + QStringLiteral("/take.mp4");
    for (const int killAfterMs : {1000, 3000}) {
        SCOPED_TRACE("killed " + std::to_string(killAfterMs) + " ms after it started");
        const int before = rows();
        log.clear();
        ASSERT_TRUE(startTake(QStringLiteral("ctrl+alt+7"), kSoundArea)) << "no recording bar";
        ASSERT_TRUE(waitFor([&] { return started() >= 1; }, 20000)) << log.constData();
        spin(killAfterMs);  // the moment of the kill, not a wait for anything
        ASSERT_NO_FATAL_FAILURE(killApp());
        ASSERT_NO_FATAL_FAILURE(startApp());
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(saved) && rows() == before + 1; }, 90000))
            << "the killed take was not saved at the next start: " << files(saveDir).join(' ').toStdString();

        const double picture = pictureEnd(saved);
        const std::vector<float> sound = monoSound(saved);
        const double heard = double(sound.size()) / 48000;
        // The kill costs the picture at most its last half second.
        EXPECT_GE(picture, killAfterMs / 1000.0 - 0.5);
        EXPECT_GE(heard, picture - 0.5) << "seconds of sound beside " << picture << " s of picture";
        const Slices slices = measureSlices(sound, std::min(heard, picture));
        EXPECT_EQ(slices.withoutComputer, 0) << "quarter seconds without the computer's tone, of " << slices.count
                                             << ":\n" << slices.levels;
        EXPECT_EQ(slices.withoutMicrophone, 0) << "quarter seconds without the microphone's tone, of " << slices.count
                                               << ":\n" << slices.levels;
        std::fprintf(stderr, "killed after %d ms: %.2f s of picture, %.2f s of sound, slices without 440 Hz %d, 880 Hz %d\n",
                     killAfterMs, picture, heard, slices.withoutComputer, slices.withoutMicrophone);
        QFile::remove(saved);
    }
}
