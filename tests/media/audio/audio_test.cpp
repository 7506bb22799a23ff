// Sound capture against a private PulseAudio: the microphone list, the
// computer's sound from the default output's monitor with its time stamps,
// a microphone, the server going away, and no server at all.
#include "media/audio.h"
#include "media/clock.h"
#include "sound_server.h"
#include "support/test_env.h"

#include <QThread>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>

using namespace tw;
using tw::audio::SoundCapture;
using tw::audio::SoundPiece;
using tw::audio::SourceKind;

namespace {

// The strength of one frequency in interleaved stereo floats (left channel).
double toneLevel(const std::vector<float>& samples, double hz, int rate = 48000) {
    const size_t frames = samples.size() / 2;
    if (frames == 0) return 0;
    double re = 0, im = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double w = 2 * M_PI * hz * double(i) / rate;
        re += samples[2 * i] * std::cos(w);
        im += samples[2 * i] * std::sin(w);
    }
    return 2 * std::sqrt(re * re + im * im) / double(frames);
}

// Collects what a capture hands over.
struct Collected {
    std::mutex mu;
    std::vector<SoundPiece> pieces;
    std::atomic<int> failures{0};
    QString why;

    SoundCapture::Handlers handlers() {
        SoundCapture::Handlers h;
        h.sound = [this](SoundPiece p) {
            std::lock_guard lock(mu);
            pieces.push_back(std::move(p));
        };
        h.failed = [this](const QString& w) {
            std::lock_guard lock(mu);
            why = w;
            ++failures;
        };
        return h;
    }
    std::vector<float> samples() {
        std::lock_guard lock(mu);
        std::vector<float> all;
        for (const SoundPiece& p : pieces) all.insert(all.end(), p.sound.samples.begin(), p.sound.samples.end());
        return all;
    }
};

} // namespace

// How a capture's pieces are stamped, over a table of ways sources deliver:
// the stamps only ever grow, each piece joins the one before (a step of the
// clock's correction apart at most, which the movie writer joins up), and
// the stamps follow the clock where it tells the truth: through jitter and
// a sound card's drift, not through a burst nor through sound sent late,
// afresh after a pause or a loss the server tells of.
TEST(PieceStamps, PiecesJoinUpAndFollowTheClockHoweverTheyArrive) {
    using media::Nanos;
    constexpr Nanos kMs = 1'000'000;
    constexpr Nanos kStart = 5000 * media::kSecond;
    struct Piece {
        Nanos truth;     // when its first sample was heard (or plays)
        Nanos length;
        Nanos measured;  // what the clock says of it when it is read
        bool afterLoss = false;
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        Nanos near;  // every stamp within this of the truth (after the first)
    };
    auto frames = [](int n) { return Nanos(n) * media::kSecond / 48000; };
    std::vector<Case> cases;
    {  // 20 ms pieces read up to 30 ms late on a busy machine
        Case c{"steady with jitter", {}, 20 * kMs};
        for (int i = 0; i < 3000; ++i) {
            const Nanos t = kStart + i * frames(960);
            c.pieces.push_back({t, frames(960), t + Nanos((i * 7919) % 31) * kMs});
        }
        cases.push_back(c);
    }
    for (const Nanos per : {Nanos(1003), Nanos(997)}) {  // a sound card's clock 0.3 % fast or slow, for two minutes
        Case c{per > 1000 ? "a clock that runs fast" : "a clock that runs slow", {}, 20 * kMs};
        for (int i = 0; i < 6000; ++i) {
            const Nanos t = kStart + i * frames(960) * 1000 / per;
            c.pieces.push_back({t, frames(960), t + Nanos((i * 13) % 5) * kMs});
        }
        cases.push_back(c);
    }
    {  // two seconds at a time in pieces of 511 and 1 frames, read as they come
        Case c{"bursts of two seconds", {}, 2100 * kMs};
        Nanos t = kStart;
        for (int b = 0; b < 10; ++b) {
            const Nanos arrives = kStart + (b + 1) * 2 * media::kSecond + (b % 3) * 20 * kMs;
            for (int n = 0; n < 96000;) {
                const int size = n % 512 == 0 ? std::min(511, 96000 - n) : 1;
                c.pieces.push_back({t, frames(size), arrives - frames(size)});
                t += frames(size);
                n += size;
            }
        }
        cases.push_back(c);
    }
    {  // a pause of a second the server tells of (the source suspended), then samples lost
        Case c{"a pause and a loss", {}, 20 * kMs};
        Nanos t = kStart;
        for (int i = 0; i < 300; ++i) {
            if (i == 100) t += media::kSecond;
            if (i == 200) t += 300 * kMs;
            c.pieces.push_back({t, frames(960), t + 5 * kMs, i == 100 || i == 200});
            t += frames(960);
        }
        cases.push_back(c);
    }
    {  // a busy machine: now and then the server sends nothing for up to
       // 0.7 s, then what it held, piece by piece as it comes
        Case c{"held up and sent late", {}, 20 * kMs};
        Nanos t = kStart, readAt = kStart;
        for (int i = 0; i < 3000; ++i) {
            const Nanos heldUp = i % 250 == 100 ? Nanos(150 + (i / 250) * 50) * kMs : 0;
            readAt = std::max(readAt + kMs, t + frames(960) + heldUp);
            c.pieces.push_back({t, frames(960), readAt - frames(960) + Nanos((i * 7919) % 7) * kMs});
            t += frames(960);
        }
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio::PieceStamps stamps;
        Nanos last = 0, end = 0;
        int breaks = 0, off = 0;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const Piece& p = c.pieces[i];
            const Nanos at = stamps.next(p.measured, p.length, p.afterLoss);
            if (i > 0) {
                EXPECT_GT(at, last) << "piece " << i;
                if (std::abs(at - end) > 2 * kMs) ++breaks;
            }
            if (i > 0 && std::abs(at - p.truth) > c.near) ++off;
            last = at;
            end = at + p.length;
        }
        EXPECT_LE(breaks, c.name == std::string("a pause and a loss") ? 2 : 0);
        EXPECT_EQ(off, 0);
    }
}

TEST(SoundCapture, MicrophonesLeaveTheOutputsMonitorsOut) {
    test::PrivateSoundServer server;
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    const auto list = audio::microphones();
    ASSERT_TRUE(list) << list.error().text.toStdString();
    ASSERT_EQ(list->size(), 1u);  // neither output's monitor
    EXPECT_EQ(list->front().id, QStringLiteral("tw_mic"));
    EXPECT_FALSE(list->front().title.isEmpty());
}

// The computer's sound is stamped by counting its samples, so it plays on
// without a click. When the count and the clock drift apart (a busy machine
// holds the server back, then it catches up) the count is moved towards the
// clock in nudges of 2 ms, which nobody hears; those are not breaks.
TEST(SoundCapture, ComputerSoundIsTheDefaultOutputsMonitorStampedWhenHeard) {
    test::PrivateSoundServer server(false);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    Collected got;
    const media::Nanos before = monotonicNow();
    auto capture = SoundCapture::start(SourceKind::systemSound, std::nullopt, got.handlers());
    ASSERT_TRUE(capture) << capture.error().text.toStdString();
    EXPECT_EQ((*capture)->sourceName(), QStringLiteral("tw_null.monitor"));
    ASSERT_TRUE(server.play(440, 1.0));
    QThread::msleep(200);
    (*capture)->stop();
    const media::Nanos after = monotonicNow();

    std::vector<SoundPiece> pieces;
    {
        std::lock_guard lock(got.mu);
        pieces = got.pieces;
    }
    ASSERT_GT(pieces.size(), 20u);
    // 48 kHz stereo floats, continuous: each piece starts where the last
    // ended, or a nudge from there.
    constexpr media::Nanos kNudge = 2'000'000;
    int breaks = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].sound.sampleRate, 48000);
        EXPECT_EQ(pieces[i].sound.channels, 2);
        EXPECT_GE(pieces[i].time, before - media::kSecond / 2);
        EXPECT_LE(pieces[i].time, after);
        if (i == 0) continue;
        const media::Nanos gap = pieces[i].time - (pieces[i - 1].time + pieces[i - 1].sound.duration());
        if (std::abs(gap) > kNudge) ++breaks;
    }
    EXPECT_LE(breaks, 2);
    const std::vector<float> all = got.samples();
    EXPECT_GT(toneLevel(all, 440), 0.1);   // the tone is there (amplitude 0.5 for most of the take)
    EXPECT_LT(toneLevel(all, 1250), 0.01); // and nothing else
    EXPECT_EQ(got.failures.load(), 0);
}

TEST(SoundCapture, TheChosenMicrophoneOrTheDefaultOneButNeverAMonitor) {
    test::PrivateSoundServer server(true);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    for (const std::optional<QString>& device : {std::optional<QString>(QStringLiteral("tw_mic")), std::optional<QString>()}) {
        Collected got;
        auto mic = SoundCapture::start(SourceKind::microphone, device, got.handlers());
        ASSERT_TRUE(mic) << mic.error().text.toStdString();
        EXPECT_EQ((*mic)->sourceName(), QStringLiteral("tw_mic"));
        ASSERT_TRUE(server.play(660, 0.6, 0.5, QStringLiteral("tw_micsink")));
        (*mic)->stop();
        EXPECT_GT(toneLevel(got.samples(), 660), 0.1);
        EXPECT_LT(toneLevel(got.samples(), 440), 0.01);
    }
    Collected none;
    auto gone = SoundCapture::start(SourceKind::microphone, QStringLiteral("unplugged"), none.handlers());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text, QStringLiteral("The microphone was not found."));
    // With only a monitor as the default input there is no microphone.
    ASSERT_EQ(server.pactl({QStringLiteral("set-default-source"), QStringLiteral("tw_null.monitor")}), 0);
    auto monitor = SoundCapture::start(SourceKind::microphone, std::nullopt, none.handlers());
    ASSERT_FALSE(monitor);
    EXPECT_EQ(monitor.error().text, QStringLiteral("No microphone was found."));
    auto named = SoundCapture::start(SourceKind::microphone, QStringLiteral("tw_null.monitor"), none.handlers());
    ASSERT_FALSE(named);
    EXPECT_EQ(none.failures.load(), 0);  // a refused start reports nothing later
}

TEST(SoundCapture, TheServerGoingAwayEndsTheCaptureOnce) {
    test::PrivateSoundServer server(false);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    Collected got;
    auto capture = SoundCapture::start(SourceKind::systemSound, std::nullopt, got.handlers());
    ASSERT_TRUE(capture) << capture.error().text.toStdString();
    QThread::msleep(200);
    server.kill();
    for (int i = 0; i < 100 && got.failures.load() == 0; ++i) QThread::msleep(20);
    EXPECT_EQ(got.failures.load(), 1);
    EXPECT_FALSE(got.why.isEmpty());
    (*capture)->stop();
    EXPECT_EQ(got.failures.load(), 1);
}

TEST(SoundCapture, TheOutputBeingRemovedEndsTheCapture) {
    test::PrivateSoundServer server(false);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    Collected got;
    auto capture = SoundCapture::start(SourceKind::systemSound, std::nullopt, got.handlers());
    ASSERT_TRUE(capture) << capture.error().text.toStdString();
    ASSERT_EQ(server.pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")}), 0);
    for (int i = 0; i < 100 && got.failures.load() == 0; ++i) QThread::msleep(20);
    EXPECT_EQ(got.failures.load(), 1);
    EXPECT_EQ(got.why, QStringLiteral("The sound device was removed."));
}

TEST(SoundCapture, WithoutAServerEveryCallSaysSoAndNothingIsStarted) {
    test::NoSoundServer none;
    Collected got;
    const auto list = audio::microphones();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().text, QStringLiteral("No sound server is running."));
    EXPECT_TRUE(list.error().is(Error::Code::unsupported));
    auto capture = SoundCapture::start(SourceKind::systemSound, std::nullopt, got.handlers());
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().text, QStringLiteral("No sound server is running."));
    EXPECT_TRUE(capture.error().is(Error::Code::unsupported));
    EXPECT_EQ(got.failures.load(), 0);
}
