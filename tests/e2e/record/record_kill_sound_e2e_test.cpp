// Takes with the computer's sound and a microphone on, killed in their
// first second, where a quiet sound (an output nothing plays into sends
// nothing) once held the whole take back from the disk: at the next start
// the take is saved as a stopped take is, with both its picture and its
// sound, the sound from the take's start and every bit of the microphone's
// that had reached the disk; a take killed before anything of it reached
// the disk is told once.
#include "record_sound_e2e.h"

#include <cmath>
#include <cstdio>

using namespace tw::test::record;

namespace {

double level(const std::vector<float>& sound, double from, double to) {
    const size_t first = size_t(std::max(0.0, from) * 48000), last = std::min(sound.size(), size_t(std::max(0.0, to) * 48000));
    if (last <= first) return 0;
    double sum = 0;
    for (size_t i = first; i < last; ++i) sum += double(sound[i]) * sound[i];
    return std::sqrt(sum / double(last - first));
}

class RecordKillSoundE2E : public RecordSoundE2E {
protected:
    RecordKillSoundE2E() { tones = false; }
};

} // namespace

TEST_F(RecordKillSoundE2E, ATakeWithSoundKilledInItsFirstSecondIsKeptWithItsSoundOrTold) {
    // The microphone hears a tone all along; the computer plays nothing.
    ASSERT_TRUE(server->playInBackground(660, 240, 0.5, QStringLiteral("tw_micsink")));
    struct Case {
        const char* name;
        int afterStartMs;  // the kill this long after the take said it started;
                           // when negative, as soon as the microphone's tone is on disk
        bool mustKeep;     // else kept, or told once that it could not be; a
                           // take whose picture had reached the disk is kept
    } cases[] = {
        {"killed as it starts", 0, false},
        // On a quiet machine its first picture is on disk by then; on a
        // busy one the take's clock may not have got that far.
        {"killed 0.3 s in", 300, false},
        {"killed 1 s in", 1000, true},
        {"killed once the microphone's sound is on disk", -1, true},
    };
    // Any tone in a take's sound (the computer plays nothing: the tone is the microphone's).
    const auto hasTone = [](const std::vector<float>& heard) {
        for (double at = 0; at + 0.1 <= double(heard.size()) / 48000; at += 0.05)
            if (level(heard, at, at + 0.1) >= 0.3) return true;
        return false;
    };
    const QString saved = saveDir + QStringLiteral("/take.mp4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = rows();
        log.clear();
        ASSERT_TRUE(startTake(QStringLiteral("ctrl+alt+7"), kSmallArea)) << "no recording bar";
        ASSERT_TRUE(waitFor([&] { return started() >= 1; }, 20000)) << log.constData();
        // What was on disk a moment before the kill: the kept take holds at
        // least this.
        const QString onDisk = tw::test::freshDir(QStringLiteral("before-kill")) + QStringLiteral("/take.mp4");
        const auto copyOnDisk = [&] {
            const QString movie = takeMovie(takesDir);
            QFile::remove(onDisk);
            return !movie.isEmpty() && QFile::copy(movie, onDisk);
        };
        bool copied = false;
        if (c.afterStartMs >= 0) {
            spin(c.afterStartMs);  // the moment of the kill, not a wait for anything
            copied = copyOnDisk();
        } else {
            ASSERT_TRUE(waitFor([&] { return (copied = copyOnDisk()) && hasTone(monoSound(onDisk)); }, 30000))
                << "the microphone's tone never reached the take's movie";
            // Mixed as the take records: one sound track on disk already.
            int onDiskSounds = 0;
            for (const QJsonValue& v : probe(onDisk).value(QStringLiteral("streams")).toArray())
                onDiskSounds += v.toObject().value(QStringLiteral("codec_type")).toString() == QStringLiteral("audio");
            EXPECT_EQ(onDiskSounds, 1);
        }
        ASSERT_NO_FATAL_FAILURE(killApp());
        int picturesOnDisk = 0;
        if (copied)
            for (const QJsonValue& v : probe(onDisk).value(QStringLiteral("streams")).toArray())
                if (v.toObject().value(QStringLiteral("codec_type")).toString() == QStringLiteral("video"))
                    picturesOnDisk = v.toObject().value(QStringLiteral("nb_read_frames")).toString().toInt();
        log.clear();
        ASSERT_NO_FATAL_FAILURE(startApp());
        const QByteArray lost = "banner shown: Take lost";
        ASSERT_TRUE(waitFor([&] { return (QFileInfo::exists(saved) && rows() == before + 1) || log.contains(lost); }, 90000))
            << "the take was neither saved nor told: " << files(saveDir).join(' ').toStdString();
        EXPECT_TRUE(waitFor([&] { return files(takesDir).isEmpty(); }, 10000)) << files(takesDir).join(' ').toStdString();
        if (!QFileInfo::exists(saved)) {
            EXPECT_FALSE(c.mustKeep) << "a take with sound killed this late was not kept";
            EXPECT_EQ(picturesOnDisk, 0) << "a take whose picture had reached the disk was not kept";
            spin(500);
            EXPECT_EQ(log.count(lost), 1);
            EXPECT_EQ(rows(), before);
            continue;
        }
        EXPECT_FALSE(log.contains(lost));
        // The picture and the sound, both from the start of the take.
        const QJsonObject probed = probe(saved);
        QJsonObject video, audio;
        int audioTracks = 0;
        for (const QJsonValue& v : probed.value(QStringLiteral("streams")).toArray()) {
            const QJsonObject s = v.toObject();
            if (s.value(QStringLiteral("codec_type")).toString() == QStringLiteral("video")) video = s;
            if (s.value(QStringLiteral("codec_type")).toString() == QStringLiteral("audio")) {
                audio = s;
                ++audioTracks;
            }
        }
        ASSERT_EQ(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
        ASSERT_EQ(audioTracks, 1);  // the computer's and the microphone's, mixed
        EXPECT_EQ(audio.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
        EXPECT_GE(video.value(QStringLiteral("nb_read_frames")).toString().toInt(), 1);
        EXPECT_NEAR(number(audio, "start_time"), 0.0, 0.001);
        EXPECT_NEAR(number(video, "start_time"), 0.0, 0.001);
        const double length = number(probed.value(QStringLiteral("format")).toObject(), "duration");
        EXPECT_GT(length, 0.0);
        const QString complaints = decodeComplaints(saved);
        EXPECT_TRUE(complaints.isEmpty()) << complaints.toStdString();
        // One plain movie with its index at the end, as a stopped take is.
        const QStringList boxes = boxesOf(saved);
        EXPECT_FALSE(boxes.contains(QStringLiteral("moof"))) << boxes.join(' ').toStdString();
        EXPECT_EQ(boxes.value(boxes.size() - 1), QStringLiteral("moov")) << boxes.join(' ').toStdString();
        // The sound that had reached the disk is kept: wherever the
        // microphone's tone was on disk before the kill, it is in the kept
        // take's mixed sound, and the sound lasts as long. (A microphone may
        // send nothing for its first second: the test's, a server's remapped
        // output, sends its first sound 1.4 s after a recorder asks for it,
        // so what comes before is the silence the take starts with.)
        const std::vector<float> sound = monoSound(saved);
        EXPECT_NEAR(double(sound.size()) / 48000, number(audio, "duration"), 0.05);
        if (copied && QFileInfo(onDisk).size() > 0) {
            const std::vector<float> heard = monoSound(onDisk);  // the take's one sound track, both mixed
            const double heardFor = double(heard.size()) / 48000;
            EXPECT_GE(double(sound.size()) / 48000, heardFor - 0.05);
            for (double at = 0; at + 0.1 <= heardFor - 0.05; at += 0.05)
                if (level(heard, at, at + 0.1) >= 0.3) {  // tone through the window
                    EXPECT_GT(level(sound, at, at + 0.1), 0.1) << "the tone on disk at " << at << " s was not kept";
                }
            if (!hasTone(heard)) std::fprintf(stderr, "%s: the microphone's tone had not reached the disk\n", c.name);
        }
        // Its History row.
        const QStringList row =
            sql(QStringLiteral("SELECT kind, file_path FROM captures ORDER BY id DESC LIMIT 1")).split(QLatin1Char('|'));
        ASSERT_EQ(row.size(), 2);
        EXPECT_EQ(row[0], QStringLiteral("recording"));
        EXPECT_EQ(row[1], saved);
        QFile::remove(saved);
    }
}
