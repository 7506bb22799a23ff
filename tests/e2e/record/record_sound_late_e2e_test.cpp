// A take whose microphone sends its sound late and in bursts (a source that
// holds what it hears and sends half a second of it at a time), stopped
// while the last of it is still on its way: Stop waits for that sound, and
// the saved take holds the microphone whole to its last picture. The test
// feeds the microphone itself and holds its last sound back until the
// program says it waits for it, so the wait is seen, not guessed at.
#include "record_sound_e2e.h"
#include "e2e/start/busy_cores.h"

#include <QElapsedTimer>
#include <memory>

using namespace tw::test::record;

namespace {

class RecordLateSoundE2E : public RecordSoundE2E {
protected:
    RecordLateSoundE2E() { fedMicrophone = true; }
};

} // namespace

TEST_F(RecordLateSoundE2E, StopWaitsForTheSoundStillOnItsWayAndTheTakeHoldsIt) {
    const QString saved = saveDir + QStringLiteral("/take.mp4");
    const int before = rows();
    tw::test::MicrophoneFeed feed(server->microphonePipe(), kMicrophoneTones);
    // A busy loop on every core while the sound comes in bursts; gone before
    // Stop, so that the test answers the program's wait at once.
    auto busy = std::make_unique<tw::test::BusyCores>();
    // Both sounds open as the area is chosen; from then on the microphone
    // hears, and sends what it heard whenever the test says.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+7")});
    ASSERT_TRUE(overlayUp());
    ASSERT_TRUE(waitFor([&] { return recordings() == 2; }, 20000)) << recordings() << " recordings while the area is chosen";
    feed.start();
    const auto sendingFor = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (!feed.sendHeard()) return false;
            spin(20);
        }
        return true;
    };
    ASSERT_TRUE(sendingFor(200));
    drag(kSoundArea.topLeft(), kSoundArea.bottomRight() + QPoint(1, 1));
    ASSERT_TRUE(waitFor([&] { return feed.sendHeard() && started() >= 1; }, 30000)) << log.constData();
    // A second and a half sent as heard, then two seconds in bursts.
    ASSERT_TRUE(sendingFor(1500));
    for (int burst = 0; burst < 4; ++burst) {
        spin(500);
        ASSERT_TRUE(feed.sendHeard());
    }
    // Stop while the microphone holds back what it heard since its last burst.
    spin(400);
    busy.reset();
    const double sentAtStop = feed.sent();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+7")});
    ASSERT_TRUE(waitFor([&] { return log.contains("recording: waiting for the take's last sound"); }, 20000))
        << "Stop did not wait for the microphone's last sound: " << log.constData();
    EXPECT_FALSE(QFileInfo::exists(saved)) << "the take was saved without the microphone's last sound";
    // What it heard up to now, Stop's moment and more: all the take needs.
    const double heardAtRelease = feed.heard();
    EXPECT_TRUE(feed.sendHeard()) << "the program stopped hearing the microphone before its last sound came";
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(saved) && rows() == before + 1; }, 60000)) << "the take was not saved";
    EXPECT_FALSE(log.contains("had not sent the take's last sound")) << log.constData();
    std::fprintf(stderr, "the microphone had sent %.2f s at Stop; its last burst, sent %.2f s in, came after Stop\n",
                 sentAtStop, heardAtRelease);

    const SavedSound sound = scanSavedSound(saved);
    EXPECT_GT(sound.picture, 3.0);
    EXPECT_NEAR(sound.heard, sound.picture, 0.1) << sound.said();
    EXPECT_TRUE(sound.computer.clean()) << "the computer's sound: " << sound.said();
    EXPECT_TRUE(sound.microphone.clean()) << "the microphone: " << sound.said();
    std::fprintf(stderr, "%s", sound.said().c_str());
}
