// Takes with the computer's sound and a microphone, killed 1 s and 3 s after
// they said they started: at the next start each is saved with its sound to
// within half a second of its picture, each sound whole in every 20 ms window
// of that, as a kill costs the picture only its last fragment. (A take whose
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
        const double heard = double(monoSound(saved).size()) / 48000;
        const SavedSound sound = scanSavedSound(saved, std::min(heard, picture));
        // The kill costs the picture at most its last half second.
        EXPECT_GE(sound.picture, killAfterMs / 1000.0 - 0.5);
        EXPECT_GE(sound.heard, sound.picture - 0.5) << sound.said();
        EXPECT_TRUE(sound.computer.clean()) << "the computer's sound: " << sound.said();
        EXPECT_TRUE(sound.microphone.clean()) << "the microphone: " << sound.said();
        std::fprintf(stderr, "killed after %d ms: %s", killAfterMs, sound.said().c_str());
        QFile::remove(saved);
    }
}
