// Sound capture against a private PulseAudio: the microphone list, the
// computer's sound from the default output's monitor with its time stamps,
// a microphone, the server going away, and no server at all.
#include "media/audio.h"
#include "media/clock.h"
#include "sound_server.h"
#include "support/test_env.h"
#include "e2e/start/busy_cores.h"

#include <QThread>
#include <atomic>
#include <functional>
#include <limits>
#include <string>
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

// How a capture's pieces are placed, over a table of ways sources deliver
// and ways the clock reads: each piece goes where the one before it ended
// (its sound never cut nor padded), except where the server said sound was
// lost or paused, or a source paused or began in a burst; and the places
// follow the clock where it tells the truth: through reads late on a busy
// machine, a sound card's drift, a server that held its sound up, a first
// read that came late. The count is mended by stretching the sound, never
// by more than half a percent.
namespace placing {

using media::Nanos;
constexpr Nanos kMs = 1'000'000;
constexpr Nanos kStart = 5000 * media::kSecond;

struct Piece {
    Nanos truth;  // when its first sample was heard
    int frames;
    Nanos measured;  // what the clock says of it when it is read
    bool afterLoss = false;
};

struct Case {
    std::string name;
    std::vector<Piece> pieces;
    int restarts = 1;             // the count begun afresh (the first piece's included)
    int breaks = 0;               // where the sound does not join on
    Nanos near = kMs;             // every place within this of the truth,
    std::pair<Nanos, Nanos> unsure{0, 0};  // but in this stretch of the sound;
    Nanos nearEnd = kMs;          // at the end within this
    bool stretches = true;        // whether the count may be stretched at all
};

Nanos frames(int n) { return Nanos(n) * media::kSecond / 48000; }

// `seconds` of 20 ms pieces heard from `from` on (at `rate` times the
// clock's speed), each read `late(i)` after it ends: the clock, less the
// piece's own length that waits, puts it that late.
std::vector<Piece> steady(double seconds, const std::function<Nanos(int)>& late, Nanos from = kStart, double rate = 1.0) {
    std::vector<Piece> out;
    for (int i = 0; i < int(seconds * 50); ++i) {
        const Nanos t = from + Nanos(double(i * frames(960)) / rate);
        out.push_back({t, 960, t + late(i)});
    }
    return out;
}

std::function<Nanos(int)> jitter(int ms) {
    return [ms](int i) { return Nanos((i * 7919) % (ms + 1)) * kMs; };
}

std::vector<Case> cases() {
    std::vector<Case> all;
    {
        Case c{"read up to 30 ms late, the first on time", steady(60, [](int i) { return i == 0 ? 0 : jitter(30)(i); })};
        c.stretches = false;
        all.push_back(c);
    }
    {  // a busy machine: every read 5 to 60 ms late, the first the latest:
       // the count begins at the earliest read of its first moments
        Case c{"every read late, the first most", steady(60, [](int i) { return i == 0 ? 60 * kMs : 5 * kMs + jitter(55)(i); })};
        c.near = c.nearEnd = 10 * kMs;
        c.stretches = false;
        all.push_back(c);
    }
    {  // the first read held up by a third of a second
        Case c{"the first read very late", steady(30, [](int i) { return i == 0 ? 330 * kMs : jitter(20)(i); })};
        c.stretches = false;
        all.push_back(c);
    }
    {  // the count's first moments all read 60 ms late, the rest on time:
       // it is mended by stretching
        Case c{"a late start", steady(60, [](int i) { return i < 50 ? 60 * kMs : jitter(5)(i); })};
        c.near = 61 * kMs;
        c.nearEnd = 3 * kMs;
        all.push_back(c);
    }
    for (const double rate : {1.0005, 0.9995}) {  // a sound card's clock 0.05 % fast or slow, for five minutes
        Case c{rate > 1 ? "a clock that runs fast" : "a clock that runs slow", steady(300, jitter(5), kStart, rate)};
        c.near = 20 * kMs;
        c.nearEnd = 20 * kMs;
        all.push_back(c);
    }
    {  // now and then the server sends nothing for up to 0.7 s, then what it
       // held, piece by piece as it comes
        Case c{"held up and sent late", {}};
        Nanos t = kStart, readAt = kStart;
        for (int i = 0; i < 3000; ++i) {
            const Nanos heldUp = i % 250 == 100 ? Nanos(150 + (i / 250) * 50) * kMs : 0;
            readAt = std::max(readAt + kMs, t + frames(960) + heldUp);
            c.pieces.push_back({t, 960, readAt - frames(960) + Nanos((i * 7919) % 7) * kMs});
            t += frames(960);
        }
        c.stretches = false;
        all.push_back(c);
    }
    {  // two seconds at a time in pieces of 511 and 1 frames, read as they
       // come: the first burst tells where the count begins only as it ends
        Case c{"bursts of two seconds", {}};
        Nanos t = kStart;
        for (int b = 0; b < 30; ++b) {
            const Nanos arrives = kStart + (b + 1) * 2 * media::kSecond + (b % 3) * 20 * kMs;
            for (int n = 0; n < 96000;) {
                const int size = n % 512 == 0 ? std::min(511, 96000 - n) : 1;
                c.pieces.push_back({t, size, arrives - frames(size)});
                t += frames(size);
                n += size;
            }
        }
        c.stretches = false;
        all.push_back(c);
    }
    {  // a pause of a second the server tells of (the source suspended), then samples lost
        Case c{"a pause and a loss told", {}};
        Nanos t = kStart;
        for (int i = 0; i < 300; ++i) {
            if (i == 100) t += media::kSecond;
            if (i == 200) t += 300 * kMs;
            c.pieces.push_back({t, 960, t + Nanos(i % 3) * kMs, i == 100 || i == 200});
            t += frames(960);
        }
        c.restarts = 3;
        c.breaks = 2;
        c.near = c.nearEnd = 3 * kMs;
        c.stretches = false;
        all.push_back(c);
    }
    for (const int pause : {1, 5}) {  // a source that pauses and says nothing
        Case c{pause == 1 ? "a pause of a second untold" : "a long pause untold", steady(10, jitter(10))};
        const std::vector<Piece> after = steady(20, jitter(10), kStart + (10 + pause) * media::kSecond);
        c.pieces.insert(c.pieces.end(), after.begin(), after.end());
        c.breaks = 1;
        // A short pause is taken for a late machine until every reading
        // of the last seconds says otherwise; a long one starts afresh.
        if (pause == 1) c.unsure = {10 * media::kSecond, 21 * media::kSecond};
        c.restarts = pause == 1 ? 1 : 2;
        all.push_back(c);
    }
    return all;
}

} // namespace placing

TEST(PieceStamps, PiecesJoinUpAndFollowTheClockHoweverTheyArrive) {
    using namespace placing;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        audio::PieceStamps stamps;
        Nanos end = 0, worst = 0, last = 0;
        int breaks = 0, restarts = 0, stretched = 0;
        bool first = true;
        double carry = 0;  // the resampler's part of a frame
        // Read and stretched, not yet placed: each piece's frames out, and
        // how far into the sound it began.
        struct Held {
            size_t piece;
            int out;
            Nanos sound;
        };
        std::vector<Held> held;
        const auto handOver = [&] {
            for (const Held& h : held) {
                const Nanos at = stamps.place(h.out);
                if (!first && std::abs(at - end) > 1000) ++breaks;
                first = false;
                const bool unsure = h.sound >= c.unsure.first && h.sound < c.unsure.second;
                last = std::abs(at - c.pieces[h.piece].truth);
                if (!unsure) worst = std::max(worst, last);
                end = at + frames(h.out);
            }
            held.clear();
        };
        Nanos sound = 0;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const Piece& p = c.pieces[i];
            if (stamps.startsAfresh(p.measured, p.afterLoss)) handOver();
            const audio::PieceStamps::Step step = stamps.arrived(p.measured, p.frames, p.afterLoss);
            restarts += step.restart;
            stretched += step.stretch != 0;
            EXPECT_LE(std::abs(step.stretch), 0.005) << "piece " << i;
            // The piece as the resampler stretches it.
            if (step.restart) carry = 0;
            carry += double(p.frames) * (1 + step.stretch);
            const int out = int(std::floor(carry));
            carry -= out;
            if (out > 0) held.push_back({i, out, sound});
            sound += frames(p.frames);
            if (stamps.settled()) handOver();
        }
        handOver();
        EXPECT_EQ(restarts, c.restarts);
        EXPECT_EQ(breaks, c.breaks);
        EXPECT_LE(worst, c.near) << "ms: " << double(worst) / kMs;
        EXPECT_LE(last, c.nearEnd) << "ms: " << double(last) / kMs;
        if (!c.stretches) {
            EXPECT_EQ(stretched, 0);
        }
    }
}

// Sound stretched towards the clock has no seam: a pair of steady tones fed
// in pieces of all sizes while the stretch rises to its most, turns to its
// least and comes back as the placing lets it (half a percent a second) is
// whole in every 20 ms window, and as much longer or shorter as asked.
TEST(SoundStretcher, StretchesEvenlyAndLeavesNoSeam) {
    audio::SoundStretcher stretcher;
    ASSERT_TRUE(stretcher.ok());
    constexpr int kRate = 48000;
    const test::TonePair tones = test::kMicrophoneTones;
    std::vector<float> in(size_t(12 * kRate) * 2);
    for (size_t i = 0; i < in.size() / 2; ++i)
        in[2 * i] = in[2 * i + 1] = float(test::kToneAmplitude * (std::sin(2 * M_PI * tones.low * double(i) / kRate) +
                                                                   std::sin(2 * M_PI * tones.high * double(i) / kRate)));
    // Still for two seconds, then towards +0.5 %, -0.5 % and back to none.
    const auto wanted = [](double t) {
        if (t < 2) return 0.0;
        if (t < 5) return 0.005;
        if (t < 8) return -0.005;
        return 0.0;
    };
    std::vector<float> left;
    double stretch = 0, asked = 0;
    const int sizes[] = {960, 441, 1, 1024, 333, 2048};
    for (size_t at = 0, k = 0; at < in.size() / 2; ++k) {
        const int frames = int(std::min<size_t>(size_t(sizes[k % 6]), in.size() / 2 - at));
        const double t = double(at) / kRate, most = 0.005 * frames / kRate;
        stretch = std::clamp(wanted(t), stretch - most, stretch + most);
        asked += frames * stretch;
        const QList<float> out = stretcher.run(in.data() + 2 * at, frames, stretch);
        for (qsizetype i = 0; i < out.size(); i += 2) left.push_back(out[i]);
        at += size_t(frames);
    }
    // What the resampler holds back is a few frames.
    EXPECT_NEAR(double(left.size()), double(in.size() / 2) + asked, 64);
    const test::ToneScan scan = test::scanTones(left, kRate, tones, test::kToneAmplitude, 0.05, double(left.size()) / kRate);
    EXPECT_TRUE(scan.clean()) << scan.windows << " windows, " << scan.holes << " holes, " << scan.splices << " splices:\n"
                              << scan.faults;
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

// The computer's sound is placed by counting its samples, so it plays on
// without a click: each piece starts where the last ended.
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
    // 48 kHz stereo floats, continuous.
    int breaks = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].sound.sampleRate, 48000);
        EXPECT_EQ(pieces[i].sound.channels, 2);
        EXPECT_GE(pieces[i].time, before - media::kSecond / 2);
        EXPECT_LE(pieces[i].time, after);
        if (i == 0) continue;
        const media::Nanos gap = pieces[i].time - (pieces[i - 1].time + pieces[i - 1].sound.duration());
        if (std::abs(gap) > 1000) ++breaks;
    }
    EXPECT_EQ(breaks, 0);
    const std::vector<float> all = got.samples();
    EXPECT_GT(toneLevel(all, 440), 0.1);   // the tone is there (amplitude 0.5 for most of the take)
    EXPECT_LT(toneLevel(all, 1250), 0.01); // and nothing else
    EXPECT_EQ(got.failures.load(), 0);
}

// Both sounds come whole, each piece where the last ended and not a sample
// lost or put in: beside a busy loop on every core, and when the program's
// reader is held up for seconds (the server keeps what it could not hand
// over). Each sound is a pair of steady tones, scanned in 20 ms windows.
TEST(SoundCapture, BothSoundsComeWholeOnABusyMachineAndPastAHeldUpReader) {
    struct Case {
        const char* name;
        bool busy;
        int holdMs;  // the reader held up this long, once, in its first second
    };
    const Case cases[] = {
        {"beside a busy loop on every core", true, 0},
        {"the reader held up for three seconds", false, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateSoundServer server(true);
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        ASSERT_TRUE(server.playInBackground(test::kComputerTones, 60));
        ASSERT_TRUE(server.playInBackground(test::kMicrophoneTones, 60, test::kToneAmplitude, QStringLiteral("tw_micsink")));
        std::unique_ptr<test::BusyCores> busy;
        if (c.busy) busy = std::make_unique<test::BusyCores>();

        struct Source {
            SourceKind kind;
            test::TonePair tones;
            Collected got;
            std::vector<media::Nanos> handedAt;  // when each piece came, by the clock
            std::unique_ptr<SoundCapture> capture;
        };
        Source sources[2] = {{SourceKind::systemSound, test::kComputerTones, {}, {}, {}},
                             {SourceKind::microphone, test::kMicrophoneTones, {}, {}, {}}};
        std::atomic<bool> held{false};
        for (Source& s : sources) {
            SoundCapture::Handlers h = s.got.handlers();
            h.sound = [&s, &held, hold = c.holdMs](SoundPiece p) {
                {
                    std::lock_guard lock(s.got.mu);
                    s.handedAt.push_back(monotonicNow());
                    s.got.pieces.push_back(std::move(p));
                }
                // The sound thread stops here, as a busy machine may stop it.
                if (hold > 0 && s.kind == SourceKind::systemSound && s.handedAt.size() == 25 && !held.exchange(true))
                    QThread::msleep(ulong(hold));
            };
            auto capture = SoundCapture::start(s.kind, std::nullopt, h);
            ASSERT_TRUE(capture) << capture.error().text.toStdString();
            s.capture = std::move(*capture);
        }
        // Eight seconds of each sound, however long the machine takes.
        const auto seconds = [](Source& s) {
            std::lock_guard lock(s.got.mu);
            media::Nanos total = 0;
            for (const SoundPiece& p : s.got.pieces) total += p.sound.duration();
            return double(total) / double(media::kSecond);
        };
        EXPECT_TRUE(test::waitFor([&] { return seconds(sources[0]) >= 8 && seconds(sources[1]) >= 8; }, 60000));
        for (Source& s : sources) s.capture->stop();
        busy.reset();
        if (c.holdMs > 0) {
            EXPECT_TRUE(held.load());
        }

        for (Source& s : sources) {
            SCOPED_TRACE(s.kind == SourceKind::systemSound ? "the computer's sound" : "the microphone");
            std::lock_guard lock(s.got.mu);
            const std::vector<SoundPiece>& pieces = s.got.pieces;
            ASSERT_GT(pieces.size(), 50u);
            int breaks = 0;
            for (size_t i = 1; i < pieces.size(); ++i)
                breaks += std::abs(pieces[i].time - (pieces[i - 1].time + pieces[i - 1].sound.duration())) > 1000;
            EXPECT_EQ(breaks, 0);
            // Placed when heard: never after it came, and where the reader
            // kept up best, within a moment of it (however late the others
            // were read, the count was not placed early).
            media::Nanos closest = std::numeric_limits<media::Nanos>::max();
            for (size_t i = 0; i < pieces.size(); ++i) {
                const media::Nanos end = pieces[i].time + pieces[i].sound.duration();
                EXPECT_LE(end, s.handedAt[i] + 50'000'000) << "piece " << i;
                closest = std::min(closest, s.handedAt[i] - end);
            }
            EXPECT_LT(closest, 250'000'000) << "ms: " << double(closest) / 1e6;

            std::vector<float> left;
            for (const SoundPiece& p : pieces)
                for (qsizetype k = 0; k < p.sound.samples.size(); k += 2) left.push_back(p.sound.samples[k]);
            const double end = double(left.size()) / 48000;
            const double from = test::toneStart(left, 48000, s.tones, test::kToneAmplitude);
            ASSERT_GE(from, 0) << "the tones never sounded";
            EXPECT_LT(from, end - 5) << "fewer than five seconds of the tones";
            const test::ToneScan scan = test::scanTones(left, 48000, s.tones, test::kToneAmplitude, from, end);
            EXPECT_TRUE(scan.clean()) << scan.windows << " windows, " << scan.holes << " holes, " << scan.splices
                                      << " splices:\n" << scan.faults;
        }
    }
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
