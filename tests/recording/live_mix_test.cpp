// The mix a take makes of the computer's sound and the microphone as they
// come, checked against the plain sum of the two whole sounds: the real movie
// writer, fed in the order a take's sources deliver in (steadily, in bursts,
// late, in ragged pieces, never), written in fragments as a take is, and
// decoded back with ffmpeg. Then the take's writer stopped while a source
// still has sound on its way, each tone measured per quarter second.
#include "media/media.h"
#include "movie_check.h"
#include "recording/take_movie.h"
#include "support/test_env.h"

#include <QFile>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <qcoro/qcorotask.h>
#include <thread>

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

namespace {

// A source of a take that records through the take's writer: pieces of 20
// ms of its own tone; in bursts of `burst` seconds when above 0; each piece
// or burst reaching the writer `behind` seconds after it was heard.
struct HeardSource {
    double hz = 440;
    double burst = 0;
    double behind = 0;
    bool never = false;
};

constexpr double kTake = 3.0;     // Stop this far into the take
constexpr double kHeardTo = 3.6;  // the sources go on past Stop until stopped
constexpr double kTone = 0.3;

std::vector<Arrival> arrivalsOf(int source, const HeardSource& s) {
    std::vector<Arrival> out;
    if (s.never) return out;
    // Sound from half a second before the first picture, as a source opened
    // ahead of it sends.
    const int64_t from = -kRate / 2, to = int64_t(kHeardTo * kRate);
    for (int64_t first = from; first < to; first += 960) {
        const int frames = int(std::min<int64_t>(960, to - first));
        const double end = double(first + frames) / kRate;
        double at = s.burst > 0 ? std::ceil(end / s.burst - 1e-9) * s.burst + 0.01 : end + 0.02;
        out.push_back({at + s.behind, source, first, frames});
    }
    return out;
}

// The level of a tone in a stretch of decoded stereo sound (its amplitude
// for a steady sine), from seconds `from` to `to`.
double toneLevel(const std::vector<float>& s, double hz, double from, double to) {
    const size_t first = size_t(from * kRate), last = std::min(s.size() / 2, size_t(to * kRate));
    double re = 0, im = 0;
    for (size_t i = first; i < last; ++i) {
        const double w = 2 * M_PI * hz * double(i) / kRate;
        re += s[2 * i] * std::cos(w);
        im += s[2 * i] * std::sin(w);
    }
    return last > first ? 2 * std::sqrt(re * re + im * im) / double(last - first) : 0;
}

} // namespace

// Stop comes while a source still has the take's last sound on its way (its
// last burst, or all it heard in the last second and more, sent after
// Stop): the take ends at Stop, each source is waited for until its sound
// reaches the end, for as long as the wait allows, and the last mix takes
// what arrived. Each tone is then in every quarter second from the take's
// first picture to its last; a source whose sound comes only after the wait
// is silence there, nothing else; sound heard after Stop is not the take's.
TEST(LiveMix, SoundStillOnItsWayAtStopIsWaitedForAndMixed) {
    const struct {
        const char* name;
        HeardSource computer, microphone;
        double wait;        // what Stop waits at most, seconds
        double computerTo;  // the computer's tone is heard up to here; the rest is silence
    } cases[] = {
        {"the computer's last burst 0.6 s after Stop", {440, 1.0, 0.6}, {880}, 2.0, kTake},
        {"the microphone's last 1.2 s after Stop", {440}, {880, 0, 1.2}, 2.0, kTake},
        {"the computer's last burst after Stop, no microphone", {440, 1.0, 0.6}, {880, 0, 0, true}, 2.0, kTake},
        {"the computer's last burst later than Stop waits", {440, 1.0, 0.6}, {880}, 0.3, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = freshDir() + QStringLiteral("/stopped.mp4");
        std::atomic<Nanos> clock{0};
        const Nanos base = 100 * kSecond;  // the samples' clock
        auto made = RecordingOutput::create(takeSettings(path, 30, true, true, &clock));
        ASSERT_TRUE(made.has_value());
        const std::shared_ptr<RecordingOutput> out = *made;

        std::vector<Arrival> arrivals;
        // Pictures come 5 ms after they are taken, the last taken at Stop
        // itself and handed over at once.
        for (int i = 1; i <= int(kTake * 30); ++i)
            arrivals.push_back({i == int(kTake * 30) ? kTake : i / 30.0 + 0.005, -1, i, 0});
        for (const Arrival& a : arrivalsOf(0, c.computer)) arrivals.push_back(a);
        for (const Arrival& a : arrivalsOf(1, c.microphone)) arrivals.push_back(a);
        std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
        const double hz[2] = {c.computer.hz, c.microphone.hz};
        const auto send = [&](const Arrival& a) {
            clock = base + Nanos(a.at * 1e9);
            if (a.source < 0) {
                deliver(*out, screenSample(counterFrame(W, H, int(a.first)), base + timeOf(a.first * kRate / 30)),
                        StreamOutputType::screen);
                return;
            }
            const media::Sound sound = sine(hz[a.source], kTone, a.first, a.frames);
            deliver(*out, soundSample(sound, base + timeOf(a.first)),
                    a.source == 0 ? StreamOutputType::audio : StreamOutputType::microphone);
        };
        // The first picture starts the take; the sound held until then follows it.
        send({0, -1, 0, 0});
        size_t next = 0;
        for (; next < arrivals.size() && arrivals[next].at <= kTake; ++next) send(arrivals[next]);

        clock = base + Nanos(kTake * 1e9);
        const std::optional<Nanos> end = QCoro::waitFor(out->endNow());
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(*end, base + Nanos(kTake * 1e9));
        // What comes after Stop comes at its own pace while Stop waits.
        std::atomic<bool> stopped{false};
        const auto stopAt = std::chrono::steady_clock::now();
        std::thread late([&] {
            for (size_t i = next; i < arrivals.size() && !stopped; ++i) {
                std::this_thread::sleep_until(stopAt + std::chrono::duration<double>(arrivals[i].at - kTake));
                if (!stopped) send(arrivals[i]);
            }
        });
        const bool allThere = QCoro::waitFor(out->awaitSound(Nanos(c.wait * 1e9)));
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
        stopped = true;
        late.join();
        const auto finished = QCoro::waitFor(out->finish());
        ASSERT_TRUE(finished.has_value()) << finished.error().description().toStdString();

        EXPECT_EQ(allThere, c.computerTo >= kTake);
        EXPECT_LT(waited, c.wait + 1.0);
        const QJsonObject probed = probe(path);
        EXPECT_NEAR(probed.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble(),
                    kTake, 0.05);
        const std::vector<float> sound = decodedSound(path, 0);
        EXPECT_NEAR(double(sound.size()) / 2 / kRate, kTake, 0.05) << "seconds of sound";
        // The last picture, taken at Stop itself, does not outlast the take
        // (and its sound).
        const std::vector<PacketTime> pictures = videoPackets(path);
        ASSERT_FALSE(pictures.empty());
        double pictureEnd = 0;
        for (const PacketTime& p : pictures) pictureEnd = std::max(pictureEnd, p.time + p.duration);
        EXPECT_NEAR(pictureEnd, kTake, 0.001);
        std::string levels;
        for (double at = 0; at + 0.25 <= kTake + 1e-9; at += 0.25) {
            const double computer = toneLevel(sound, c.computer.hz, at, at + 0.25);
            const double microphone = toneLevel(sound, c.microphone.hz, at, at + 0.25);
            levels += QStringLiteral("%1: %2 %3  ").arg(at).arg(computer, 0, 'f', 2).arg(microphone, 0, 'f', 2).toStdString();
            if (at + 0.25 <= c.computerTo + 1e-9) {
                EXPECT_GT(computer, kTone / 2) << at << " s: " << levels;
            }
            if (at >= c.computerTo) {
                EXPECT_LT(computer, 0.02) << at << " s: " << levels;
            }
            if (c.microphone.never) {
                EXPECT_LT(microphone, 0.02) << at << " s: " << levels;
            } else {
                EXPECT_GT(microphone, kTone / 2) << at << " s: " << levels;
            }
        }
    }
}
