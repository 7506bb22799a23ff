#pragma once
// Takes with both sounds on, for the end-to-end sound tests: a private sound
// server whose null output, the computer's sound, hears a steady pair of
// tones (its monitor sends its first sound a second or two after it is
// asked for), and whose microphone hears another pair, or is fed by the
// test. Each pair is scanned in every 20 ms window of a saved take from its
// first picture to its last, never from where it is first heard to where it
// is last heard (which passes with the head and the tail missing): no window
// may be a hole or hold a splice.
#include "e2e/start/busy_cores.h"
#include "record_kill_e2e.h"
#include "sound_server.h"
#include "tone_scan.h"

#include <cstring>
#include <string>

namespace tw::test::record {

using tw::test::kComputerTones;
using tw::test::kMicrophoneTones;
using tw::test::kToneAmplitude;
// The area the takes record.
const QRect kSoundArea(100, 100, 400, 300);

// One channel of a movie's sound at 48 kHz.
inline std::vector<float> monoSound(const QString& movie) {
    const QByteArray raw = output(QStringLiteral("ffmpeg"),
                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie,
                                   QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-ac"), QStringLiteral("1"),
                                   QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-f"),
                                   QStringLiteral("f32le"), QStringLiteral("-")},
                                  60000);
    std::vector<float> out(size_t(raw.size()) / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

// Where a movie's picture ends: its last frame's time and duration.
inline double pictureEnd(const QString& movie) {
    const QByteArray out = output(QStringLiteral("ffprobe"),
                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                   QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                   QStringLiteral("packet=pts_time,duration_time"), QStringLiteral("-of"),
                                   QStringLiteral("csv=p=0"), movie},
                                  30000);
    double end = 0;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() >= 2) end = std::max(end, f[0].toDouble() + f[1].toDouble());
    }
    return end;
}

// A saved take's sound (both sounds mixed in its one track, which starts
// with its first picture), each pair scanned from 0 to `to` seconds.
struct SavedSound {
    double picture = 0;  // seconds of picture
    double heard = 0;    // seconds of sound
    tw::test::ToneScan computer;
    tw::test::ToneScan microphone;

    std::string said() const {
        char line[160];
        std::snprintf(line, sizeof line, "%.2f s of picture, %.2f s of sound, 20 ms windows %d: computer %d holes %d splices, "
                                         "microphone %d holes %d splices\n",
                      picture, heard, computer.windows, computer.holes, computer.splices, microphone.holes, microphone.splices);
        return line + computer.faults + microphone.faults;
    }
};
inline SavedSound scanSavedSound(const QString& movie, std::optional<double> to = std::nullopt) {
    SavedSound s;
    s.picture = pictureEnd(movie);
    const std::vector<float> sound = monoSound(movie);
    s.heard = double(sound.size()) / 48000;
    const double end = to.value_or(s.picture);
    s.computer = tw::test::scanTones(sound, 48000, kComputerTones, kToneAmplitude, 0, end);
    s.microphone = tw::test::scanTones(sound, 48000, kMicrophoneTones, kToneAmplitude, 0, end);
    return s;
}

// The program with both sounds on, and the sound server they come from.
class RecordSoundE2E : public RecordE2E {
protected:
    void SetUp() override {
        using Microphone = tw::test::PrivateSoundServer::Microphone;
        server = std::make_unique<tw::test::PrivateSoundServer>(fedMicrophone ? Microphone::fed : Microphone::heard);
        ASSERT_TRUE(server->ok()) << server->error().toStdString();
        // Played all through, as the computer and the room go on.
        if (tones) {
            ASSERT_TRUE(server->playInBackground(kComputerTones, 480));
            if (!fedMicrophone) {
                ASSERT_TRUE(server->playInBackground(kMicrophoneTones, 480, kToneAmplitude, QStringLiteral("tw_micsink")));
            }
        }
        tw::Defaults& d = tw::Defaults::standard();
        d.set(QStringLiteral("recordingComputerAudio"), true);
        d.set(QStringLiteral("recordingMicrophone"), QStringLiteral("tw_mic"));
        RecordE2E::SetUp();
    }
    void TearDown() override {
        RecordE2E::TearDown();
        server.reset();
    }
    std::unique_ptr<tw::test::PrivateSoundServer> server;
    // Takes of `seconds` and on (each a quarter second longer than the
    // last), each recorded beside a busy loop on every core and stopped as a
    // user stops it: each sound of each saved take is whole in every 20 ms
    // window from its first picture to its last.
    void recordWholeTakesOnABusyMachine(int takes, double seconds) {
        const QString saved = saveDir + QStringLiteral("/take.mp4");
        int whole = 0;
        for (int take = 0; take < takes; ++take) {
            SCOPED_TRACE("take " + std::to_string(take + 1));
            const int before = rows();
            const int startedBefore = started();
            {
                const tw::test::BusyCores busy;
                ASSERT_GT(busy.count(), 0u);
                ASSERT_TRUE(startTake(QStringLiteral("ctrl+alt+7"), kSoundArea)) << "no recording bar";
                ASSERT_TRUE(waitFor([&] { return started() > startedBefore; }, 30000)) << log.constData();
                spin(int(seconds * 1000) + 250 * take);  // the take's length, not a wait for anything
                xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+7")});
                ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(saved) && rows() == before + 1; }, 60000))
                    << "the take was not saved";
            }
            const SavedSound sound = scanSavedSound(saved);
            EXPECT_GT(sound.picture, seconds - 0.5);
            // The sound lasts as long as the picture.
            EXPECT_NEAR(sound.heard, sound.picture, 0.1) << sound.said();
            EXPECT_TRUE(sound.computer.clean()) << "the computer's sound: " << sound.said();
            EXPECT_TRUE(sound.microphone.clean()) << "the microphone: " << sound.said();
            whole += sound.computer.clean() && sound.microphone.clean();
            std::fprintf(stderr, "take %d: %s", take + 1, sound.said().c_str());
            QFile::remove(saved);
        }
        EXPECT_EQ(whole, takes);
    }

    // The program's recordings on the sound server (a remapped output's
    // monitor is one of the server's own).
    static int recordings() {
        const QByteArray out =
            output(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
        return int(out.count("protocol-native"));
    }
    bool tones = true;  // the tones play from the start; else the test plays its own
    bool fedMicrophone = false;  // the microphone is fed by the test (MicrophoneFeed)
};

} // namespace tw::test::record
