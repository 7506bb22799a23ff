// The mix a take makes of the computer's sound and the microphone as they
// come, checked against the plain sum of the two whole sounds: the real movie
// writer, fed in the order a take's sources deliver in (steadily, in bursts,
// late, in ragged pieces, never), written in fragments as a take is, and
// decoded back with ffmpeg.
#include "media/media.h"
#include "movie_check.h"
#include "recording/take_movie.h"
#include "support/test_env.h"

#include <QFile>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>

using namespace tw;
using namespace tw::test;
using media::kSecond;
using media::Nanos;

namespace {

constexpr int kRate = 48000;
constexpr double kLength = 7.0;  // longer than the mix ever waits
constexpr int64_t kFrames = int64_t(kLength * kRate);
constexpr double kFragment = 0.1;  // as a take cuts them
constexpr media::SoundEncoding kMixed{kRate, 2, 192000};

enum class Delivery { steady, bursts, late, ragged, never };

const char* nameOf(Delivery d) {
    switch (d) {
    case Delivery::steady: return "steadily";
    case Delivery::bursts: return "in bursts of 2 s";
    case Delivery::late: return "1.5 s late";
    case Delivery::ragged: return "in ragged pieces";
    case Delivery::never: return "never";
    }
    return "";
}

// A source's sound at a stereo frame: noise of its own in each channel, so
// that a sample out of place, lost or twice shows in the decoded sum; loud
// enough that the two together are sometimes clamped.
float soundAt(int source, int channel, int64_t frame) {
    uint64_t x = uint64_t(frame) * 0x9E3779B97F4A7C15ull + uint64_t(source * 2 + channel + 1) * 0xD1B54A32D192ED03ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return float(double(x >> 11) / double(1ull << 53) * 1.2 - 0.6);
}

media::Sound soundOf(int source, int64_t first, int frames) {
    media::Sound s;
    s.samples.resize(qsizetype(frames) * 2);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) s.samples[qsizetype(i) * 2 + c] = soundAt(source, c, first + i);
    return s;
}

Nanos timeOf(int64_t frame) { return frame * kSecond / kRate; }

// One delivery to the writer: a source's piece of sound, or a picture.
struct Arrival {
    double at = 0;    // when it reaches the writer, seconds into the take
    int source = -1;  // -1: a picture
    int64_t first = 0;
    int frames = 0;
};

// The pieces a source sends and when each arrives, in the order it sends them.
std::vector<Arrival> piecesOf(int source, Delivery how) {
    std::vector<Arrival> out;
    if (how == Delivery::never) return out;
    static const int kRagged[] = {441, 1023, 17, 2000, 960, 1, 4096};
    double last = 0;
    for (int64_t first = 0, i = 0; first < kFrames; ++i) {
        const int size = how == Delivery::ragged ? kRagged[i % 7] : 960;  // 20 ms, as the sound server sends
        const int frames = int(std::min<int64_t>(size, kFrames - first));
        const double end = double(first + frames) / kRate;
        double at = end + 0.02;
        if (how == Delivery::bursts) at = std::ceil(end / 2.0 - 1e-9) * 2.0 + 0.01;  // two seconds at once
        if (how == Delivery::late) at = end + 1.5;
        if (how == Delivery::ragged) at = end + 0.01 + 0.07 * double(i % 3);
        last = std::max(last, at);  // a source sends in order
        out.push_back({last, source, first, frames});
        first += frames;
    }
    return out;
}

// Writes a take of counter pictures with one sound track: the two sources
// mixed by the writer as they arrive, or (`plain`) their sum made here from
// the whole sounds and written in one piece. Fragments are cut every tenth
// of a second of arrivals.
struct SixSecondsIn {
    double onDisk = 0;  // how long the sound on disk plays
    double sent = 0;    // how far the source furthest ahead has sent
};
QString writeTake(const QString& path, Delivery computer, Delivery microphone, bool plain, Nanos firstFragmentWait,
                  SixSecondsIn* seen = nullptr) {
    auto made = media::MovieWriter::create(path);
    EXPECT_TRUE(made.has_value());
    if (!made) return {};
    media::MovieWriter& w = **made;
    const int video = w.addVideo({W, H, 30});
    const int sound = w.addSound(kMixed, plain ? 1 : 2);
    EXPECT_TRUE(video >= 0 && sound >= 0) << w.error().text.toStdString();
    w.writeInFragments(Nanos(kFragment * 1e9), firstFragmentWait);
    EXPECT_TRUE(w.start());

    std::vector<Arrival> arrivals;
    for (int i = 0; i < int(kLength * 30); ++i) arrivals.push_back({i / 30.0 + 0.005, -1, i, 0});
    if (plain) {
        media::Sound sum;
        sum.samples.resize(qsizetype(kFrames) * 2);
        for (int64_t f = 0; f < kFrames; ++f)
            for (int c = 0; c < 2; ++c) {
                float v = 0.0f;
                if (computer != Delivery::never) v += soundAt(0, c, f);
                if (microphone != Delivery::never) v += soundAt(1, c, f);
                sum.samples[qsizetype(f) * 2 + c] = std::clamp(v, -1.0f, 1.0f);
            }
        EXPECT_TRUE(w.writeSound(sound, sum, 0));
    } else {
        for (const Arrival& a : piecesOf(0, computer)) arrivals.push_back(a);
        for (const Arrival& a : piecesOf(1, microphone)) arrivals.push_back(a);
    }
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });

    double nextFragment = kFragment;
    bool checked = false;
    for (const Arrival& a : arrivals) {
        for (; nextFragment <= a.at; nextFragment += kFragment) EXPECT_TRUE(w.flushFragment());
        if (seen && !checked && a.at >= 6.0) {
            checked = true;
            const QString killed = freshDir() + QStringLiteral("/killed.mp4");
            EXPECT_TRUE(QFile::copy(path, killed));
            const std::vector<QJsonObject> sounds = streamsOf(probe(killed), QStringLiteral("audio"));
            seen->onDisk = sounds.size() == 1 ? sounds[0].value(QStringLiteral("duration")).toString().toDouble() : 0;
        }
        if (seen && !checked && a.source >= 0) seen->sent = std::max(seen->sent, double(a.first + a.frames) / kRate);
        if (a.source < 0)
            EXPECT_TRUE(w.writeVideo(video, counterFrame(W, H, int(a.first)), timeOf(a.first * kRate / 30)));
        else
            EXPECT_TRUE(w.writeSound(sound, soundOf(a.source, a.first, a.frames), timeOf(a.first), a.source));
    }
    EXPECT_TRUE(w.finish(timeOf(kFrames))) << w.error().text.toStdString();
    EXPECT_TRUE(TakeMovie::makePlain(path, false).has_value());  // as a finished take is kept
    return path;
}

// Where two decoded sounds first differ, in seconds; -1 when they agree.
double firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    const auto [i, j] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (i == a.end() && j == b.end()) return -1;
    return double(i - a.begin()) / 2 / kRate;
}

} // namespace

// However each source delivers, the mixed track holds every sample of both,
// exactly as the plain sum of the two whole sounds encodes; and while the
// take runs, the mix on disk is never further behind the source ahead than
// the mix waits for the other (one that never delivers holds it back that
// long only).
TEST(LiveMix, TheMixHoldsEverySampleOfBothSourcesHoweverTheyDeliver) {
    const struct {
        Delivery computer, microphone;
    } cases[] = {
        {Delivery::steady, Delivery::steady},
        {Delivery::bursts, Delivery::steady},  // a null output's monitor
        {Delivery::steady, Delivery::bursts},
        {Delivery::steady, Delivery::late},
        {Delivery::ragged, Delivery::late},
        {Delivery::bursts, Delivery::ragged},
        {Delivery::steady, Delivery::never},
        {Delivery::never, Delivery::bursts},
    };
    // The movie's header waits for every track's first packet; here it
    // waits long enough that no track has to start with silence.
    const Nanos headerWait = 10 * kSecond;
    std::map<std::pair<bool, bool>, std::vector<float>> plainSums;  // by which sources are heard
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("computer's sound ") + nameOf(c.computer) + ", microphone " + nameOf(c.microphone));
        SixSecondsIn seen;
        const QString mixed = writeTake(freshDir() + QStringLiteral("/mixed.mp4"), c.computer, c.microphone, false,
                                        headerWait, &seen);
        std::vector<float>& want = plainSums[{c.computer != Delivery::never, c.microphone != Delivery::never}];
        if (want.empty())
            want = decodedSound(writeTake(freshDir() + QStringLiteral("/plain.mp4"), c.computer, c.microphone, true, headerWait), 0);
        const std::vector<float> got = decodedSound(mixed, 0);
        ASSERT_GE(want.size(), size_t(kFrames * 2));
        EXPECT_EQ(got.size(), want.size());
        EXPECT_EQ(firstDifference(got, want), -1) << "seconds into the take";
        const double waits = double(media::MovieWriter::kMixWait) / double(kSecond);
        EXPECT_GE(seen.sent, 4.0);
        EXPECT_GE(seen.onDisk, seen.sent - waits - 2 * kFragment) << "seconds of sound on disk";
    }
}
