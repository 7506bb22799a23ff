#pragma once
// Takes with both sounds on, for the end-to-end sound tests: a private sound
// server whose null output, the computer's sound, hears a steady 440 Hz tone
// (its monitor sends its first sound a second or two after it is asked for,
// and in bursts when the machine is busy), and whose microphone hears 880
// Hz. Each tone is measured in every quarter second of a saved take from its
// first picture to its last, never from where it is first heard to where it
// is last heard (which passes with the head and the tail missing).
#include "record_kill_e2e.h"
#include "sound_server.h"

#include <cmath>
#include <cstring>
#include <string>

namespace tw::test::record {

constexpr double kComputerHz = 440;
constexpr double kMicrophoneHz = 880;
// Both tones are played at half of full scale; a quarter second that holds
// a tone for less than about a third of its length falls below this.
constexpr double kHeard = 0.15;
// The area of the takes.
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

// The level of a tone in one channel of sound from `from` to `to` seconds:
// its amplitude, for a steady sine.
inline double toneLevel(const std::vector<float>& s, double hz, double from, double to) {
    const size_t first = size_t(std::max(0.0, from) * 48000), last = std::min(s.size(), size_t(std::max(0.0, to) * 48000));
    double re = 0, im = 0;
    for (size_t i = first; i < last; ++i) {
        const double w = 2 * M_PI * hz * double(i) / 48000;
        re += s[i] * std::cos(w);
        im += s[i] * std::sin(w);
    }
    return last > first ? 2 * std::sqrt(re * re + im * im) / double(last - first) : 0;
}

// Each tone in the quarter seconds from 0 to `to` (the last one ending at
// `to`): how many lack it, and every slice's levels to show where.
struct Slices {
    int withoutComputer = 0;
    int withoutMicrophone = 0;
    int count = 0;
    std::string levels;
};
inline Slices measureSlices(const std::vector<float>& sound, double to) {
    Slices out;
    for (double at = 0; at < to - 1e-6; at += 0.25) {
        const double from = std::min(at, to - 0.25);
        const double computer = toneLevel(sound, kComputerHz, from, from + 0.25);
        const double microphone = toneLevel(sound, kMicrophoneHz, from, from + 0.25);
        ++out.count;
        out.withoutComputer += computer < kHeard;
        out.withoutMicrophone += microphone < kHeard;
        char line[64];
        std::snprintf(line, sizeof line, "%.2f: %.2f %.2f%s\n", from, computer, microphone,
                      computer < kHeard || microphone < kHeard ? "  <-" : "");
        out.levels += line;
    }
    return out;
}

// The program with both sounds on, and the sound server they come from.
class RecordSoundE2E : public RecordE2E {
protected:
    void SetUp() override {
        server = std::make_unique<tw::test::PrivateSoundServer>(true);
        ASSERT_TRUE(server->ok()) << server->error().toStdString();
        // Played all through, as the computer and the room go on.
        if (tones) {
            ASSERT_TRUE(server->playInBackground(kComputerHz, 600, 0.5));
            ASSERT_TRUE(server->playInBackground(kMicrophoneHz, 600, 0.5, QStringLiteral("tw_micsink")));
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
    bool tones = true;  // the two tones play from the start; else the test plays its own
};

} // namespace tw::test::record
