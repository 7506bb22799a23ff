// The movie writer end to end: synthetic takes written through the real
// encoder and read back with ffprobe and ffmpeg.
#include "movie_check.h"
#include "log_lines.h"
#include "recording/recording_output.h"
#include "recording/take_movie.h"
#include "support/sanitized.h"
#include "support/test_env.h"
#include "system/log.h"
#include "system/memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <qcoro/qcorotask.h>
#include <random>
#include <set>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

using namespace tw;
using namespace tw::test;
using media::kSecond;
using media::Nanos;

namespace {

// Capture stamps are on the monotonic clock, far from zero.
constexpr Nanos kBase = 5000 * kSecond;

std::shared_ptr<RecordingOutput> make(const RecordingOutput::Settings& s) {
    auto out = RecordingOutput::create(s);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().description().toStdString());
    return out ? *out : nullptr;
}

tl::expected<QString, RecordingError> finish(RecordingOutput& out) { return QCoro::waitFor(out.finish()); }

double number(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString().toDouble(); }
QString text(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

// The program's heap settings, made as the program makes them before its
// threads start: the buffers counted below are mapped as the program maps them.
const bool kProgramHeap = (memory::configureHeap(), true);

// The threads of this process now, by their ids.
std::set<pid_t> threadsNow() {
    std::set<pid_t> out;
    for (const QString& name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        out.insert(pid_t(name.toInt()));
    return out;
}

// The minor page faults the given threads of this process have made so far
// (those of no other thread: a thread of an earlier test, or of Qt, that
// runs meanwhile on a busy machine does not count).
long minorFaultsOf(const std::set<pid_t>& threads) {
    long sum = 0;
    for (pid_t tid : threads) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // After the name in parentheses: state, ppid, pgrp, session, tty,
        // tpgid, flags, then minflt.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 7) sum += fields[7].toLong();
    }
    return sum;
}

// Settings for a take timed by the real monotonic clock, read on the
// samples' timeline: it shows kBase when the take is made. (The machine's
// own uptime is far from the stamps, and a still screen is measured from
// the first stamp to the clock.)
RecordingOutput::Settings liveTakeSettings(const QString& path, bool audio = false, bool microphone = false) {
    RecordingOutput::Settings s = takeSettings(path, 30, audio, microphone);
    const auto made = std::chrono::steady_clock::now();
    s.clock = [made] {
        return kBase + Nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - made).count());
    };
    return s;
}

// The root mean square of decoded 48 kHz stereo sound between two times.
double soundLevel(const std::vector<float>& sound, double from, double to) {
    const auto first = sound.begin() + std::lround(from * 48000) * 2, last = sound.begin() + std::lround(to * 48000) * 2;
    double sum = 0;
    for (auto it = first; it != last; ++it) sum += double(*it) * *it;
    return std::sqrt(sum / double(last - first));
}

} // namespace

TEST(RecordingOutput, ATakeIsAStandardMovieWithItsFramesTimesAndColourTags) {
    const QString path = freshDir() + QStringLiteral("/tarnwick-take-A.mp4");
    std::atomic<Nanos> clock{kBase};
    auto out = make(takeSettings(path, 30, true, false, &clock));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->elapsed(), 0.0);  // nothing yet
    EXPECT_TRUE(out->isRecording());
    const Nanos fi = kSecond / 30;
    for (int i = 0; i < 30; ++i) {
        deliver(*out, screenSample(counterFrame(W, H, i), kBase + i * fi, fi), StreamOutputType::screen);
        // The sound of this frame's interval, 1600 frames at 48 kHz.
        deliver(*out, soundSample(sine(440, 0.3, i * 1600, 1600), kBase + i * fi), StreamOutputType::audio);
    }
    EXPECT_EQ(out->framesWritten(), 30);
    clock = kBase + kSecond / 2;
    EXPECT_DOUBLE_EQ(out->elapsed(), 0.5);
    // Finished half a second after the first sample: the samples' own end
    // (one second) is later, so the movie keeps exactly its 30 frames.
    auto done = finish(*out);
    ASSERT_TRUE(done.has_value()) << done.error().description().toStdString();
    EXPECT_EQ(*done, path);
    clock = kBase + kSecond;
    EXPECT_DOUBLE_EQ(out->elapsed(), 0.5);  // frozen at finishing
    EXPECT_FALSE(out->isRecording());

    const QJsonObject p = probe(path);
    const QJsonObject format = p.value(QStringLiteral("format")).toObject();
    EXPECT_TRUE(text(format, "format_name").contains(QStringLiteral("mp4")));
    EXPECT_NEAR(number(format, "duration"), 1.0, 0.005);
    const auto videos = streamsOf(p, QStringLiteral("video"));
    const auto audios = streamsOf(p, QStringLiteral("audio"));
    ASSERT_EQ(videos.size(), 1u);
    ASSERT_EQ(audios.size(), 1u);
    const QJsonObject& v = videos[0];
    EXPECT_EQ(text(v, "codec_name"), QStringLiteral("h264"));
    EXPECT_EQ(text(v, "pix_fmt"), QStringLiteral("yuv420p"));
    EXPECT_EQ(v.value(QStringLiteral("width")).toInt(), W);
    EXPECT_EQ(v.value(QStringLiteral("height")).toInt(), H);
    EXPECT_EQ(text(v, "color_space"), QStringLiteral("bt709"));
    EXPECT_EQ(text(v, "color_transfer"), QStringLiteral("bt709"));
    EXPECT_EQ(text(v, "color_primaries"), QStringLiteral("bt709"));
    EXPECT_EQ(text(v, "color_range"), QStringLiteral("tv"));
    EXPECT_EQ(text(v, "nb_read_frames"), QStringLiteral("30"));
    EXPECT_EQ(text(v, "avg_frame_rate"), QStringLiteral("30/1"));
    EXPECT_NEAR(number(v, "duration"), 1.0, 0.001);
    const QJsonObject& a = audios[0];
    EXPECT_EQ(text(a, "codec_name"), QStringLiteral("aac"));
    EXPECT_EQ(text(a, "sample_rate"), QStringLiteral("48000"));
    EXPECT_EQ(a.value(QStringLiteral("channels")).toInt(), 2);
    EXPECT_NEAR(number(a, "duration"), 1.0, 0.001);

    const auto packets = videoPackets(path);
    ASSERT_EQ(packets.size(), 30u);
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_NEAR(packets[i].time, double(i) / 30, 1e-4) << i;
        EXPECT_NEAR(packets[i].duration, 1.0 / 30, 1e-4) << i;
    }
    std::vector<int> want(30);
    for (int i = 0; i < 30; ++i) want[size_t(i)] = i;
    EXPECT_EQ(counters(path, W, H), want);

    // Red stored with BT.709 limited-range coefficients: Y 63, Cb 102, Cr 240
    // (BT.601 would give 81, 90, 240).
    const Yuv red = storedYuv(path, W, H, 160, 150);
    EXPECT_NEAR(red.y, 63, 3);
    EXPECT_NEAR(red.u, 102, 3);
    EXPECT_NEAR(red.v, 240, 3);

    // Recorded in fragments, finished as one plain movie with its index at
    // the end; the copy made for that is gone.
    const QStringList boxes = topLevelBoxes(path);
    EXPECT_FALSE(boxes.contains(QStringLiteral("moof"))) << boxes.join(' ').toStdString();
    EXPECT_EQ(boxes.value(boxes.size() - 1), QStringLiteral("moov")) << boxes.join(' ').toStdString();
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
}

// What is on disk while a take records plays: a kill leaves a movie of all
// but its last fragment (a tenth of a second) and the frame the encoder holds.
TEST(RecordingOutput, WhatATakeRecordedPlaysFromItsFileBeforeItIsFinished) {
    const QString path = freshDir() + QStringLiteral("/live.mp4");
    auto out = make(liveTakeSettings(path, true));
    ASSERT_TRUE(out);
    const Nanos fi = kSecond / 30;
    for (int i = 0; i < 45; ++i) {
        deliver(*out, screenSample(counterFrame(W, H, i), kBase + i * fi, fi), StreamOutputType::screen);
        deliver(*out, soundSample(sine(440, 0.3, int64_t(i) * 1600, 1600), kBase + i * fi), StreamOutputType::audio);
    }
    // A copy of the bytes on disk now, as a kill would leave them.
    const QString killed = freshDir() + QStringLiteral("/killed.mp4");
    ASSERT_TRUE(waitFor(
        [&] {
            QFile::remove(killed);
            QByteArray read;
            return QFile::copy(path, killed) &&
                   run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-show_packets"), killed},
                       &read) == 0 &&
                   read.count("codec_type=video") >= 40;
        },
        20000))
        << "fewer than 40 frames play";
    const std::vector<int> seen = counters(killed, W, H);
    EXPECT_GE(seen.size(), 40u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], int(i));
    EXPECT_EQ(streamsOf(probe(killed), QStringLiteral("audio")).size(), 1u);
    ASSERT_TRUE(finish(*out).has_value());
}

// With the computer's sound and the microphone, the take has one sound
// track that sums them, written as they come: what is on disk while the take
// runs holds the mix (so Stop has no mix to make). A source behind the other
// (a little or well behind, or sending in bursts that are handed over all at
// once, as a null output's monitor does) is summed at its times, every piece
// of it; one that sends nothing holds the other back only as long as the mix
// waits.
TEST(RecordingOutput, TheComputersSoundAndTheMicrophoneAreMixedIntoOneTrackAsTheyCome) {
    constexpr double kLength = 4.5;  // longer than the mix waits
    constexpr int kPiece = 960;      // 20 ms
    const double waits = double(media::MovieWriter::kMixWait) / double(kSecond);
    struct Source {
        double from;   // when its sound starts; it never sends when negative
        double lag;    // how long after its time each piece of it arrives
        double burst;  // it arrives in bursts this long (0: piece by piece)
    };
    struct Case {
        const char* name;
        Source computer, microphone;
        double bothFrom;  // both are heard from here to the end (the computer's alone before)
    } cases[] = {
        {"the microphone from half a second, a little behind", {0, 0.02, 0}, {0.5, 0.04, 0}, 0.5},
        {"the microphone in bursts of 0.4 s", {0, 0.02, 0}, {0.5, 0.02, 0.4}, 0.5},
        {"the computer's sound in bursts of 2 s", {0, 0.01, 2.0}, {0, 0.02, 0}, 0},
        // Its first piece comes when the computer's sound is 0.7 s on. The
        // file's first fragment may not wait that long: the microphone's
        // first few hundredths of a second may be silent.
        {"the microphone 0.7 s behind all along", {0, 0.02, 0}, {0, 0.7, 0}, 0.1},
        {"the microphone sends nothing", {0, 0.02, 0}, {-1, 0, 0}, kLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = freshDir() + QStringLiteral("/mixed.mp4");
        auto out = make(liveTakeSettings(path, true, true));
        ASSERT_TRUE(out);
        // Every sample by the moment it arrives; a burst's pieces are handed
        // over at once, without waiting for the encoder.
        struct Arrival {
            double at;
            StreamOutputType type;
            CaptureSample sample;
            bool atOnce = false;
        };
        std::vector<Arrival> arrivals;
        const Nanos fi = kSecond / 30;
        for (int i = 0; i < int(kLength * 30); ++i)
            arrivals.push_back({i / 30.0, StreamOutputType::screen, screenSample(counterFrame(W, H, i), kBase + i * fi, fi)});
        const auto send = [&](const Source& s, StreamOutputType type, double hz) {
            if (s.from < 0) return;
            for (int64_t k = std::lround(s.from * 48000); k < int64_t(kLength * 48000); k += kPiece) {
                const double time = double(k) / 48000;
                const double at = s.burst > 0 ? std::ceil((time + s.lag) / s.burst) * s.burst : time + s.lag;
                arrivals.push_back(
                    {at, type, soundSample(sine(hz, 0.3, k, kPiece), kBase + k * kSecond / 48000), s.burst > 0});
            }
        };
        send(c.computer, StreamOutputType::audio, 440);
        send(c.microphone, StreamOutputType::microphone, 1000);
        std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
        for (const Arrival& a : arrivals) {
            if (!a.atOnce) {
                deliver(*out, a.sample, a.type);
                continue;
            }
            RecordingOutput* o = out.get();
            out->queue().async([o, sample = a.sample, type = a.type] { o->consume(sample, type); });
        }

        // On disk before Stop: one sound track, reaching to within half a
        // second of the take's end, or of how far the mix waits.
        const double expected = c.microphone.from < 0 ? kLength - waits - 0.6 : kLength - 0.6;
        const QString killed = freshDir() + QStringLiteral("/killed.mp4");
        double onDisk = 0;
        waitFor(
            [&] {
                QFile::remove(killed);
                if (!QFile::copy(path, killed)) return false;
                const std::vector<QJsonObject> sounds = streamsOf(probe(killed), QStringLiteral("audio"));
                onDisk = sounds.size() == 1 ? number(sounds[0], "duration") : 0;
                return onDisk >= expected;
            },
            20000);
        EXPECT_GE(onDisk, expected);
        EXPECT_EQ(streamsOf(probe(killed), QStringLiteral("audio")).size(), 1u);

        ASSERT_TRUE(finish(*out).has_value());
        const QJsonObject p = probe(path);
        const std::vector<QJsonObject> sounds = streamsOf(p, QStringLiteral("audio"));
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_EQ(text(sounds[0], "sample_rate"), QStringLiteral("48000"));
        EXPECT_EQ(sounds[0].value(QStringLiteral("channels")).toInt(), 2);
        const std::vector<float> sound = decodedSound(path, 0);
        ASSERT_GE(sound.size(), size_t(kLength * 48000 * 2) - 4800);
        // Heard through the whole take, every quarter of a second of it.
        const double alone = 0.3 / std::sqrt(2.0), both = 0.3;  // sines of different pitch add in power
        for (double from = 0.1; from + 0.25 <= c.bothFrom - 0.05; from += 0.25)
            EXPECT_NEAR(soundLevel(sound, from, from + 0.25), alone, 0.02) << "from " << from << " s";
        for (double from = c.bothFrom + 0.05; from + 0.25 <= kLength - 0.05; from += 0.25)
            EXPECT_NEAR(soundLevel(sound, from, from + 0.25), both, 0.02) << "from " << from << " s";
    }
}

// Which samples a take keeps: only complete screen frames with a picture,
// times after the start and strictly later than the last of their own kind.
TEST(RecordingOutput, DropRulesDecideWhichFramesTheMovieShows) {
    const QString path = freshDir() + QStringLiteral("/drops.mp4");
    std::atomic<Nanos> clock{kBase};
    auto out = make(takeSettings(path, 30, true, false, &clock));
    ASSERT_TRUE(out);
    const Nanos ms = kSecond / 1000;
    const Nanos t0 = kBase;
    struct Step {
        CaptureSample sample;
        StreamOutputType type;
    };
    CaptureSample notReady = screenSample(counterFrame(W, H, 900), t0 + 1 * ms);
    notReady.dataReady = false;
    CaptureSample noTime = screenSample(counterFrame(W, H, 901), 0);
    noTime.time.reset();
    const std::vector<Step> steps = {
        {screenSample(counterFrame(W, H, 902), t0 - 5 * ms, {}, int(FrameStatus::idle)), StreamOutputType::screen},
        {screenSample(counterFrame(W, H, 903), t0 - 4 * ms, {}, std::nullopt), StreamOutputType::screen},
        {notReady, StreamOutputType::screen},
        {noTime, StreamOutputType::screen},
        // Sound comes first and starts the timeline.
        {soundSample(sine(440, 0.2, 0, 480), t0), StreamOutputType::audio},
        {screenSample(counterFrame(W, H, 904), t0 - 1 * ms), StreamOutputType::screen},  // before the start
        {screenSample(counterFrame(W, H, 1), t0 + 10 * ms), StreamOutputType::screen},
        {screenSample(counterFrame(W, H, 905), t0 + 10 * ms), StreamOutputType::screen},  // same time
        {screenSample(counterFrame(W, H, 906), t0 + 5 * ms), StreamOutputType::screen},   // earlier
        {screenSample(QImage(), t0 + 20 * ms), StreamOutputType::screen},                 // no picture
        {screenSample(counterFrame(W, H, 907), t0 + 25 * ms, {}, int(FrameStatus::blank)), StreamOutputType::screen},
        {soundSample(sine(440, 0.2, 0, 480), t0), StreamOutputType::audio},  // same time as the last sound
        {soundSample(sine(1000, 0.2, 0, 480), t0 + 10 * ms), StreamOutputType::microphone},  // no microphone track
        {screenSample(counterFrame(W, H, 2), t0 + 43 * ms), StreamOutputType::screen},
        {soundSample(sine(440, 0.2, 480, 480), t0 + 10 * ms), StreamOutputType::audio},
        {screenSample(counterFrame(W, H, 3), t0 + 76 * ms, kSecond / 30), StreamOutputType::screen},
    };
    for (const Step& s : steps) deliver(*out, s.sample, s.type);
    EXPECT_EQ(out->framesWritten(), 3);
    auto done = finish(*out);
    ASSERT_TRUE(done.has_value()) << done.error().description().toStdString();

    // Finished at once: the end is the last frame's own end, so the movie
    // shows exactly the kept frames, at their times from the sound's start;
    // the first one shows from the start, there being no earlier picture.
    const std::vector<int> want = {1, 2, 3};
    EXPECT_EQ(counters(path, W, H), want);
    const auto packets = videoPackets(path);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_NEAR(packets[0].time, 0, 1e-4);
    EXPECT_NEAR(packets[1].time, 0.043, 1e-4);
    EXPECT_NEAR(packets[2].time, 0.076, 1e-4);
    EXPECT_NEAR(packets[2].duration, 1.0 / 30, 1e-4);
}

TEST(RecordingOutput, AStillScreenLastsUntilTheMomentOfFinishing) {
    const QString path = freshDir() + QStringLiteral("/still.mp4");
    std::atomic<Nanos> clock{kBase};
    auto out = make(takeSettings(path, 30, false, false, &clock));
    ASSERT_TRUE(out);
    deliver(*out, screenSample(counterFrame(W, H, 7), kBase), StreamOutputType::screen);
    clock = kBase + kSecond * 4 / 10;
    auto done = finish(*out);
    ASSERT_TRUE(done.has_value()) << done.error().description().toStdString();
    EXPECT_DOUBLE_EQ(out->elapsed(), 0.4);
    EXPECT_EQ(out->framesWritten(), 1);  // the repeated last frame is not counted

    EXPECT_NEAR(number(probe(path).value(QStringLiteral("format")).toObject(), "duration"), 0.4, 1e-3);
    const auto packets = videoPackets(path);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_NEAR(packets[1].time, 0.4 - 1.0 / 30, 1e-4);
    EXPECT_NEAR(packets[1].duration, 1.0 / 30, 1e-4);
    EXPECT_EQ(counters(path, W, H), (std::vector<int>{7, 7}));
}

// Frames that come faster than the encoder takes them (a busy machine, a
// slow encode) wait for it in converted pictures, up to the backlog. Those
// pictures are made when the take starts: a burst makes none, so the queue
// that converts never pays a fresh buffer's page faults (some 340 for a
// 720p picture) just when the encoder has fallen behind. The frames that
// fit are in the movie, in order.
TEST(RecordingOutput, FramesThatOutrunTheEncoderMakeNoNewPictures) {
    constexpr int w = 1280, h = 720, fps = 60, burst = 24;
    const QString path = freshDir() + QStringLiteral("/burst.mp4");
    std::atomic<Nanos> clock{kBase};  // stands still: the movie ends with its last frame
    auto settings = takeSettings(path, fps, false, false, &clock);
    settings.width = w;
    settings.height = h;
    auto out = make(settings);
    ASSERT_TRUE(out);
    const Nanos fi = kSecond / fps;
    std::vector<QImage> frames;
    for (int i = 0; i <= burst; ++i) frames.push_back(counterFrame(w, h, i));
    deliver(*out, screenSample(frames[0], kBase), StreamOutputType::screen);  // the converter is set up

    // The samples are the stream's, made before: only the output's own work
    // is counted.
    std::vector<CaptureSample> samples;
    for (int i = 1; i <= burst; ++i) samples.push_back(screenSample(frames[size_t(i)], kBase + i * fi));
    long faults = -1;
    out->queue().sync([&] {
        const auto minorFaults = [] {
            struct rusage u;
            getrusage(RUSAGE_THREAD, &u);
            return u.ru_minflt;
        };
        const long before = minorFaults();
        for (const CaptureSample& sample : samples) out->consume(sample, StreamOutputType::screen);
        faults = minorFaults() - before;
    });
    const long picturePages = long(w) * h * 3 / 2 / 4096;
    const qint64 written = out->framesWritten();
    EXPECT_GE(written, 3);  // the backlog took a few at least
    ASSERT_TRUE(finish(*out).has_value());

    const std::vector<int> shown = counters(path, w, h);
    ASSERT_EQ(qint64(shown.size()), written);
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]) << i;
    EXPECT_EQ(shown.front(), 0);
    ASSERT_TRUE(kProgramHeap);
    if (kSanitized) GTEST_SKIP() << kHeapMeasuredInThePlainBuild;
    // A new picture costs a fault per page, and a burst that made its
    // backlog anew would make several; the program's heap, which gives freed
    // pages back at once, costs some 230-330 pages of small buffers besides.
    EXPECT_LT(faults, 2 * picturePages) << "the burst made new picture buffers";
}

// The encoder makes its frames and starts its threads on its first
// pictures, which then cost several times the rest: a take's first frames
// piled up behind them and were lost. Warmed up before the take, the
// encoder has all that when the first frames come: they make no new
// buffers, and the movie still starts with a keyframe and holds only the
// take's own pictures, each as it was.
TEST(MovieWriter, AWarmedUpEncoderTakesItsFirstPicturesWithoutNewBuffers) {
    constexpr int w = 1920, h = 1080, fps = 60, count = 6;
    const QString path = freshDir() + QStringLiteral("/warm.mp4");
    const std::set<pid_t> before = threadsNow();
    auto made = media::MovieWriter::create(path);
    ASSERT_TRUE(made);
    media::MovieWriter& writer = **made;
    const int track = writer.addVideo({w, h, fps});
    ASSERT_GE(track, 0);
    ASSERT_TRUE(writer.start());
    std::vector<QImage> frames;
    for (int i = 0; i < count; ++i) frames.push_back(counterFrame(w, h, i));
    { media::VideoPicture converterSetUp = writer.convert(track, frames[0]); }
    ASSERT_TRUE(writer.warmUp(track));

    // This thread, which writes, and the encoder's own threads (those the
    // writer started); no other.
    std::set<pid_t> writing{pid_t(gettid())};
    for (pid_t tid : threadsNow())
        if (!before.count(tid)) writing.insert(tid);
    const long faultsBefore = minorFaultsOf(writing);
    for (int i = 0; i < count; ++i) ASSERT_TRUE(writer.writeVideo(track, frames[size_t(i)], i * kSecond / fps));
    const long faults = minorFaultsOf(writing) - faultsBefore;
    ASSERT_TRUE(writer.finish(count * kSecond / fps));

    const auto packets = videoPackets(path);
    ASSERT_EQ(packets.size(), size_t(count));
    EXPECT_TRUE(packets[0].keyframe);
    EXPECT_NEAR(packets[0].time, 0, 1e-6);
    std::vector<int> want(count);
    for (int i = 0; i < count; ++i) want[size_t(i)] = i;
    EXPECT_EQ(counters(path, w, h), want);
    ASSERT_TRUE(kProgramHeap);
    if (kSanitized) GTEST_SKIP() << kHeapMeasuredInThePlainBuild;
    // Cold, the first pictures fault some 800 pages in.
    EXPECT_LT(faults, 200);
}

TEST(RecordingOutput, AQuickTakeLastsAtLeastOneFrameInterval) {
    const QString path = freshDir() + QStringLiteral("/quick.mp4");
    std::atomic<Nanos> clock{kBase};
    auto out = make(takeSettings(path, 2, false, false, &clock));  // one frame every half second
    ASSERT_TRUE(out);
    deliver(*out, screenSample(counterFrame(W, H, 3), kBase), StreamOutputType::screen);
    clock = kBase + kSecond / 10;
    auto done = finish(*out);
    ASSERT_TRUE(done.has_value());
    EXPECT_NEAR(number(probe(path).value(QStringLiteral("format")).toObject(), "duration"), 0.5, 0.002);
    EXPECT_EQ(counters(path, W, H), (std::vector<int>{3}));
}

// Fifteen frames (the last at 0.467 s) and sound that ends later: the movie
// ends with the sound, and the last frame lasts until then, appended again
// one interval before the end when it would not otherwise reach it.
TEST(RecordingOutput, SoundThatEndsAfterTheLastFrameIsNotCut) {
    struct Case {
        double end;  // of the sound
        bool repeated;
    } cases[] = {
        {0.8, true},
        {14.0 / 30 + 0.01, false},  // ends within one interval of the last frame
    };
    for (const Case& c : cases) {
        const QString path = freshDir() + QStringLiteral("/tail.mp4");
        std::atomic<Nanos> clock{kBase};
        auto out = make(takeSettings(path, 30, true, false, &clock));
        ASSERT_TRUE(out);
        const Nanos fi = kSecond / 30;
        for (int i = 0; i < 15; ++i)
            deliver(*out, screenSample(counterFrame(W, H, i), kBase + i * fi), StreamOutputType::screen);
        const int total = int(std::lround(c.end * 48000));
        for (int at = 0; at < total; at += 1600)
            deliver(*out, soundSample(sine(440, 0.3, at, std::min(1600, total - at)), kBase + Nanos(at) * kSecond / 48000),
                    StreamOutputType::audio);
        auto done = finish(*out);
        ASSERT_TRUE(done.has_value());
        const QJsonObject p = probe(path);
        EXPECT_NEAR(number(p.value(QStringLiteral("format")).toObject(), "duration"), c.end, 0.002) << c.end;
        EXPECT_NEAR(number(streamsOf(p, QStringLiteral("video"))[0], "duration"), c.end, 0.0005) << c.end;
        std::vector<int> want;
        for (int i = 0; i < 15; ++i) want.push_back(i);
        if (c.repeated) want.push_back(14);
        EXPECT_EQ(counters(path, W, H), want) << c.end;
        const auto packets = videoPackets(path);
        ASSERT_FALSE(packets.empty());
        EXPECT_NEAR(packets.back().time + packets.back().duration, c.end, 0.0005) << c.end;
    }
}

// Sound keeps its place against the picture: a late start and a gap in the
// stream become silence, a piece stamped over sound already written loses
// the overlap.
TEST(RecordingOutput, SoundStaysAtItsTimesThroughGapsAndOverlaps) {
    const QString path = freshDir() + QStringLiteral("/gaps.mp4");
    std::atomic<Nanos> clock{kBase};
    auto out = make(takeSettings(path, 30, true, false, &clock));
    ASSERT_TRUE(out);
    const Nanos fi = kSecond / 30;
    for (int i = 0; i < 30; ++i)
        deliver(*out, screenSample(counterFrame(W, H, i), kBase + i * fi, fi), StreamOutputType::screen);
    auto tone = [&](double from, double to, double stampedAt) {
        const int frames = int(std::lround((to - from) * 48000));
        deliver(*out, soundSample(sine(1000, 0.5, std::lround(from * 48000), frames), kBase + Nanos(stampedAt * 1e9)),
                StreamOutputType::audio);
    };
    tone(0.3, 0.5, 0.3);
    tone(0.7, 0.9, 0.7);
    tone(0.8, 1.0, 0.8);  // its first 0.1 s were already written
    ASSERT_TRUE(finish(*out).has_value());

    const std::vector<float> sound = decodedSound(path, 0);
    auto level = [&](double from, double to) { return soundLevel(sound, from, to); };
    ASSERT_GE(sound.size(), size_t(48000 * 2));
    EXPECT_LT(level(0.02, 0.28), 0.01);
    EXPECT_NEAR(level(0.32, 0.48), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_LT(level(0.52, 0.68), 0.01);
    EXPECT_NEAR(level(0.72, 0.98), 0.5 / std::sqrt(2.0), 0.03);
    // The overlap was cut, not appended: the track ends with the sound.
    EXPECT_NEAR(number(streamsOf(probe(path), QStringLiteral("audio"))[0], "duration"), 1.0, 0.001);
}

// A piece of sound that began before the take's first picture (a source
// that delivers in bursts hands over seconds in one piece) keeps what it
// holds after the start, at its times; only what came before is left out.
TEST(RecordingOutput, SoundBegunBeforeTheFirstPictureKeepsWhatFollowsIt) {
    const QString path = freshDir() + QStringLiteral("/begun.mp4");
    std::atomic<Nanos> clock{kBase};
    auto out = make(takeSettings(path, 30, true, false, &clock));
    ASSERT_TRUE(out);
    const Nanos fi = kSecond / 30;
    deliver(*out, screenSample(counterFrame(W, H, 0), kBase, fi), StreamOutputType::screen);
    // 0.5 s before the start to 0.4 s after it; then on from 0.6 s.
    deliver(*out, soundSample(sine(1000, 0.5, 0, 43200), kBase - kSecond / 2), StreamOutputType::audio);
    deliver(*out, soundSample(sine(1000, 0.5, 52800, 19200), kBase + kSecond * 6 / 10), StreamOutputType::audio);
    for (int i = 1; i < 30; ++i)
        deliver(*out, screenSample(counterFrame(W, H, i), kBase + i * fi, fi), StreamOutputType::screen);
    ASSERT_TRUE(finish(*out).has_value());

    const std::vector<float> sound = decodedSound(path, 0);
    ASSERT_GE(sound.size(), size_t(48000 * 2));
    EXPECT_NEAR(soundLevel(sound, 0.02, 0.38), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_LT(soundLevel(sound, 0.42, 0.58), 0.01);
    EXPECT_NEAR(soundLevel(sound, 0.62, 0.98), 0.5 / std::sqrt(2.0), 0.03);
    // The tone goes on across the start as it was heard, not shifted.
    std::vector<float> tone(sound.begin() + 2 * 4800, sound.begin() + 2 * 9600);
    const media::Sound heard = sine(1000, 0.5, 24000 + 4800, 4800);
    double diff = 0;
    for (size_t k = 0; k < tone.size(); ++k) diff += std::pow(double(tone[k]) - heard.samples[qsizetype(k)], 2);
    EXPECT_LT(std::sqrt(diff / double(tone.size())), 0.02);
    EXPECT_NEAR(number(streamsOf(probe(path), QStringLiteral("audio"))[0], "duration"), 1.0, 0.001);
}

// A take's fragments are cut on a timer, its sound comes when it comes: a
// fragment due before the sound's first packet (a late sound, a busy
// machine) still leaves the sound at its times, not one encoder frame late,
// and what is on disk plays both tracks once the sound is there.
TEST(MovieWriter, SoundThatComesAfterAFragmentIsDueKeepsItsTimes) {
    const QString path = freshDir() + QStringLiteral("/late-sound.mp4");
    auto made = media::MovieWriter::create(path);
    ASSERT_TRUE(made);
    media::MovieWriter& writer = **made;
    const int video = writer.addVideo({W, H, 30});
    const int audio = writer.addSound({48000, 2, 128000});
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    writer.writeInFragments(kSecond / 10);
    ASSERT_TRUE(writer.start());
    ASSERT_TRUE(writer.flushFragment());  // due before anything came
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(writer.writeVideo(video, counterFrame(W, H, i), i * kSecond / 30));
        ASSERT_TRUE(writer.flushFragment());
    }
    auto tone = [&](double from, double to) {
        const int64_t first = std::lround(from * 48000);
        return writer.writeSound(audio, sine(1000, 0.5, first, int(std::lround(to * 48000) - first)), Nanos(from * 1e9));
    };
    ASSERT_TRUE(tone(0.3, 0.5));
    ASSERT_TRUE(tone(0.7, 1.0));
    ASSERT_TRUE(writer.flushFragment());
    // A copy of the bytes on disk now, as a kill would leave them.
    const QString killed = freshDir() + QStringLiteral("/killed.mp4");
    ASSERT_TRUE(QFile::copy(path, killed));
    std::vector<int> shown(29);  // the last picture waits for the next
    for (int i = 0; i < 29; ++i) shown[size_t(i)] = i;
    EXPECT_EQ(counters(killed, W, H), shown);
    EXPECT_EQ(streamsOf(probe(killed), QStringLiteral("audio")).size(), 1u);
    ASSERT_TRUE(writer.finish(kSecond));
    ASSERT_TRUE(TakeMovie::makePlain(path, false).has_value());  // as a finished take is kept

    const std::vector<float> sound = decodedSound(path, 0);
    ASSERT_GE(sound.size(), size_t(48000 * 2));
    EXPECT_LT(soundLevel(sound, 0.02, 0.28), 0.01);
    EXPECT_NEAR(soundLevel(sound, 0.32, 0.48), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_LT(soundLevel(sound, 0.502, 0.698), 0.01);
    EXPECT_NEAR(soundLevel(sound, 0.72, 0.98), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(number(streamsOf(probe(path), QStringLiteral("audio"))[0], "duration"), 1.0, 0.001);
}

// A sound that sends nothing (a source slow to start, or quiet) holds the
// first fragment back only so far: past that, what was recorded is on disk
// with a sound track that plays nothing yet, as a kill would find it, and
// the sound that then comes keeps its times.
TEST(MovieWriter, ASoundThatSendsNothingHoldsTheFirstFragmentBackOnlySoFar) {
    const QString path = freshDir() + QStringLiteral("/quiet-sound.mp4");
    auto made = media::MovieWriter::create(path);
    ASSERT_TRUE(made);
    media::MovieWriter& writer = **made;
    const int video = writer.addVideo({W, H, 30});
    const int audio = writer.addSound({48000, 2, 128000});
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    writer.writeInFragments(kSecond / 10, kSecond / 4);
    ASSERT_TRUE(writer.start());
    const QString killed = freshDir() + QStringLiteral("/killed.mp4");
    for (int i = 0; i < 18; ++i) {
        ASSERT_TRUE(writer.writeVideo(video, counterFrame(W, H, i), i * kSecond / 30));
        ASSERT_TRUE(writer.flushFragment());
        if (i == 5) {  // a fifth of a second in: still waiting for the sound
            ASSERT_TRUE(QFile::copy(path, killed));
            EXPECT_FALSE(topLevelBoxes(killed).contains(QStringLiteral("moov")));
            QFile::remove(killed);
        }
    }
    // Six tenths of a second in, without a sound packet: what a kill leaves plays.
    ASSERT_TRUE(QFile::copy(path, killed));
    std::vector<int> shown(17);  // the last picture waits for the next
    for (int i = 0; i < 17; ++i) shown[size_t(i)] = i;
    EXPECT_EQ(counters(killed, W, H), shown);
    ASSERT_EQ(streamsOf(probe(killed), QStringLiteral("audio")).size(), 1u);
    ASSERT_TRUE(TakeMovie::makePlain(killed, true).has_value());  // as the next start keeps it
    // No sound had come: the track plays none (its packets are silence
    // before the start, which the header cuts off as the encoder's delay).
    const std::vector<float> before = decodedSound(killed, 0);
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](float v) { return std::abs(v) < 0.001f; }));

    for (int i = 18; i < 30; ++i) {
        ASSERT_TRUE(writer.writeVideo(video, counterFrame(W, H, i), i * kSecond / 30));
        ASSERT_TRUE(writer.flushFragment());
    }
    const int64_t first = std::lround(0.7 * 48000);
    ASSERT_TRUE(writer.writeSound(audio, sine(1000, 0.5, first, 48000 - int(first)), Nanos(0.7 * 1e9)));
    ASSERT_TRUE(writer.flushFragment());
    ASSERT_TRUE(writer.finish(kSecond));
    ASSERT_TRUE(TakeMovie::makePlain(path, false).has_value());
    const std::vector<float> sound = decodedSound(path, 0);
    ASSERT_GE(sound.size(), size_t(48000 * 2));
    EXPECT_LT(soundLevel(sound, 0.0, 0.698), 0.01);
    EXPECT_NEAR(soundLevel(sound, 0.702, 0.98), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(number(streamsOf(probe(path), QStringLiteral("audio"))[0], "duration"), 1.0, 0.001);
    EXPECT_NEAR(number(streamsOf(probe(path), QStringLiteral("audio"))[0], "start_time"), 0.0, 0.001);
}

// Sound that had begun but not yet made a packet when the first fragment
// went out: the silence put before it to make one does not push it late.
TEST(MovieWriter, SoundBegunBeforeTheFirstFragmentGoesOutKeepsItsTimes) {
    const QString path = freshDir() + QStringLiteral("/begun-sound.mp4");
    auto made = media::MovieWriter::create(path);
    ASSERT_TRUE(made);
    media::MovieWriter& writer = **made;
    const int video = writer.addVideo({W, H, 30});
    const int audio = writer.addSound({48000, 2, 128000});
    ASSERT_GE(audio, 0);
    writer.writeInFragments(kSecond / 10, kSecond / 10);
    ASSERT_TRUE(writer.start());
    const auto tone = [&](int64_t first, int count) {
        return writer.writeSound(audio, sine(1000, 0.5, first, count), first * kSecond / 48000);
    };
    ASSERT_TRUE(tone(0, 1000));  // less than the encoder needs for a packet
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(writer.writeVideo(video, counterFrame(W, H, i), i * kSecond / 30));
        ASSERT_TRUE(writer.flushFragment());
        if (i != 5) continue;
        // The rest of the tone, to 0.3 s, in pieces at their times.
        for (int64_t at = 1000; at < 14400; at += 480) ASSERT_TRUE(tone(at, int(std::min<int64_t>(480, 14400 - at))));
    }
    ASSERT_TRUE(tone(std::lround(0.7 * 48000), 48000 - int(std::lround(0.7 * 48000))));
    ASSERT_TRUE(writer.finish(kSecond));
    ASSERT_TRUE(TakeMovie::makePlain(path, false).has_value());
    const std::vector<float> sound = decodedSound(path, 0);
    ASSERT_GE(sound.size(), size_t(48000 * 2));
    EXPECT_NEAR(soundLevel(sound, 0.1, 0.298), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_LT(soundLevel(sound, 0.302, 0.698), 0.01);  // not one encoder frame late
    EXPECT_NEAR(soundLevel(sound, 0.702, 0.98), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(number(streamsOf(probe(path), QStringLiteral("audio"))[0], "duration"), 1.0, 0.001);
}

// Sound that reaches the writer only after the first fragment had to go out
// (a busy machine, a source that sends in bursts), held back that far past
// the header's wait, as a take writes: each source's sound goes at its
// times from the take's first sample, none of it given up to the silence
// that made the header's packets. A track of one sound and a mixed one.
TEST(MovieWriter, SoundHeldBackPastTheFirstFragmentGoesAtItsTimes) {
    constexpr int kRate = 48000;
    constexpr double kLength = 1.0;
    constexpr Nanos kHeaderWait = kSecond / 2;  // as a take waits
    const double hz[2] = {440, 712};
    const struct {
        int sources;
        bool computerHeld;  // the second source, when there is one, is always held
        double heldBack;    // past the header's wait, seconds
        int onTime;         // samples of each held source that came before the rest was held back
    } cases[] = {
        {1, true, 0.05, 0},   {1, true, 0.1, 0},    {1, true, 0.3, 0},   {1, true, 0.1, 1000},
        {2, true, 0.05, 0},   {2, true, 0.1, 0},    {2, true, 0.3, 0},   {2, false, 0.1, 0},
        {2, true, 0.1, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sources << " source(s), held back " << std::lround(c.heldBack * 1000) << " ms, "
                                        << (c.computerHeld ? "all held" : "the first on time") << ", " << c.onTime
                                        << " samples on time");
        const QString path = freshDir() + QStringLiteral("/held-back.mp4");
        auto made = media::MovieWriter::create(path);
        ASSERT_TRUE(made);
        media::MovieWriter& writer = **made;
        const int video = writer.addVideo({W, H, 30});
        const int audio = writer.addSound({kRate, 2, 192000}, c.sources);
        ASSERT_GE(video, 0);
        ASSERT_GE(audio, 0);
        writer.writeInFragments(kSecond / 10, kHeaderWait);
        ASSERT_TRUE(writer.start());

        struct Arrival {
            double at;
            int source;  // -1: a picture
            int64_t first;
            int frames;
            bool late = false;
        };
        std::vector<Arrival> arrivals;
        for (int i = 0; i < int(kLength * 30); ++i) arrivals.push_back({i / 30.0, -1, i, 0});
        const double release = double(kHeaderWait) / double(kSecond) + c.heldBack;
        for (int source = 0; source < c.sources; ++source) {
            const bool held = source == 1 || c.computerHeld;
            for (int64_t first = 0; first < int64_t(kLength * kRate);) {
                const int frames = first == 0 && held && c.onTime > 0 ? c.onTime : 960;
                const double end = double(first + frames) / kRate;
                const bool onTime = !held || first + frames <= c.onTime;
                arrivals.push_back({onTime ? end + 0.01 : std::max(end + 0.01, release), source, first, frames, !onTime});
                first += frames;
            }
        }
        std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
        bool headerBeforeSound = false;
        for (const Arrival& a : arrivals) {
            if (a.source < 0) {
                ASSERT_TRUE(writer.writeVideo(video, counterFrame(W, H, int(a.first)), a.first * kSecond / 30));
                ASSERT_TRUE(writer.flushFragment());  // a fragment due after every picture
                continue;
            }
            if (a.late && !headerBeforeSound)
                headerBeforeSound = topLevelBoxes(path).contains(QStringLiteral("moov"));
            ASSERT_TRUE(writer.writeSound(audio, sine(hz[a.source], 0.3, a.first, a.frames), a.first * kSecond / kRate,
                                          a.source));
        }
        EXPECT_TRUE(headerBeforeSound) << "the header waited for the held-back sound";
        ASSERT_TRUE(writer.finish(kSecond));
        ASSERT_TRUE(TakeMovie::makePlain(path, false).has_value());  // as a finished take is kept

        const std::vector<float> sound = decodedSound(path, 0);
        ASSERT_GE(sound.size(), size_t(kLength * kRate * 2));
        // Sample by sample against the sources' sum, from the take's first.
        const auto misfit = [&](double from, double to) {
            double sum = 0;
            const size_t a = size_t(from * kRate), b = size_t(to * kRate);
            for (size_t i = a; i < b; ++i) {
                double want = 0;
                for (int source = 0; source < c.sources; ++source)
                    want += 0.3 * std::sin(2 * M_PI * hz[source] * double(i) / kRate);
                sum += std::pow(double(sound[2 * i]) - want, 2);
            }
            return std::sqrt(sum / double(b - a));
        };
        EXPECT_LT(misfit(0, 0.005), 0.03) << "the first 5 ms";
        EXPECT_LT(misfit(0, 0.1), 0.02) << "the first 0.1 s";
        EXPECT_LT(misfit(0.1, 0.95), 0.02);
        const std::vector<QJsonObject> tracks = streamsOf(probe(path), QStringLiteral("audio"));
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_NEAR(number(tracks[0], "start_time"), 0.0, 0.001);
        EXPECT_NEAR(number(tracks[0], "duration"), kLength, 0.001);
    }
}

TEST(RecordingOutput, ATakeWithoutFramesFailsWithTheReason) {
    {  // sound only
        const QString path = freshDir() + QStringLiteral("/nothing.mp4");
        auto out = make(liveTakeSettings(path, true));
        ASSERT_TRUE(out);
        deliver(*out, soundSample(sine(440, 0.3, 0, 4800), kBase), StreamOutputType::audio);
        auto done = finish(*out);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), RecordingError::noFrames());
        EXPECT_EQ(done.error().description(), QStringLiteral("No video frames were recorded."));
        QCoro::waitFor(out->discard());
        EXPECT_FALSE(QFile::exists(path));
    }
    {  // the stream stopped before any frame
        const QString path = freshDir() + QStringLiteral("/stopped.mp4");
        auto out = make(liveTakeSettings(path));
        ASSERT_TRUE(out);
        out->streamStopped(QStringLiteral("The display was disconnected."));
        auto done = finish(*out);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), RecordingError::captureFailed(QStringLiteral("The display was disconnected.")));
        QCoro::waitFor(out->discard());
    }
}

TEST(RecordingOutput, AStreamThatStopsEndsTheTakeOnceAndItStillFinishes) {
    LogLines log;
    const QString path = freshDir() + QStringLiteral("/ended.mp4");
    std::atomic<Nanos> clock{kBase};
    auto out = make(takeSettings(path, 30, false, false, &clock));
    ASSERT_TRUE(out);
    std::atomic<int> calls{0};
    std::atomic<bool> onQueue{false};
    out->setOnStreamEnded([&] {
        ++calls;
        onQueue = out->queue().isCurrent();
    });
    const Nanos start = kBase;
    deliver(*out, screenSample(counterFrame(W, H, 1), start), StreamOutputType::screen);
    clock = kBase + kSecond / 4;
    EXPECT_FALSE(out->endedEarly());
    out->streamStopped(QStringLiteral("first"));
    out->streamStopped(QStringLiteral("second"));
    out->queue().sync([] {});
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(onQueue.load());
    EXPECT_EQ(log.count(QStringLiteral("recording stream stopped: ")), 2);
    EXPECT_TRUE(out->endedEarly());
    EXPECT_FALSE(out->isRecording());
    clock = kBase + kSecond;
    EXPECT_DOUBLE_EQ(out->elapsed(), 0.25);  // frozen when the stream stopped
    // Frames after the stop are not taken.
    deliver(*out, screenSample(counterFrame(W, H, 2), start + kSecond / 10), StreamOutputType::screen);
    EXPECT_EQ(out->framesWritten(), 1);
    auto done = finish(*out);
    ASSERT_TRUE(done.has_value()) << done.error().description().toStdString();
    EXPECT_TRUE(out->endedEarly());
    EXPECT_EQ(counters(path, W, H), (std::vector<int>{1, 1}));  // shown until the stop
    EXPECT_NEAR(number(probe(path).value(QStringLiteral("format")).toObject(), "duration"), 0.25, 1e-3);
}

TEST(RecordingOutput, DiscardLeavesNoFileWhateverCameBefore) {
    LogLines log;
    {  // while writing
        const QString path = freshDir() + QStringLiteral("/cancel.mp4");
        auto out = make(liveTakeSettings(path, true));
        ASSERT_TRUE(out);
        for (int i = 0; i < 5; ++i)
            deliver(*out, screenSample(counterFrame(W, H, i), kBase + i * kSecond / 30), StreamOutputType::screen);
        QCoro::waitFor(out->discard());
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_FALSE(out->isRecording());
        deliver(*out, screenSample(counterFrame(W, H, 9), kBase + kSecond), StreamOutputType::screen);
        EXPECT_FALSE(QFile::exists(path));
        // Finishing a thrown-away take fails and writes nothing.
        auto late = finish(*out);
        ASSERT_FALSE(late.has_value());
        EXPECT_EQ(late.error().description(), QStringLiteral("The encoder stopped writing."));
        EXPECT_FALSE(QFile::exists(path));
    }
    {  // after a finish that a cancel overtook
        const QString path = freshDir() + QStringLiteral("/overtaken.mp4");
        auto out = make(liveTakeSettings(path));
        ASSERT_TRUE(out);
        deliver(*out, screenSample(counterFrame(W, H, 0), kBase), StreamOutputType::screen);
        ASSERT_TRUE(finish(*out).has_value());
        ASSERT_TRUE(QFile::exists(path));
        QCoro::waitFor(out->discard());
        EXPECT_FALSE(QFile::exists(path));
    }
    {  // nothing left to remove: nothing logged
        const QString path = freshDir() + QStringLiteral("/gone.mp4");
        auto out = make(liveTakeSettings(path));
        ASSERT_TRUE(out);
        QFile::remove(path);
        QCoro::waitFor(out->discard());
    }
    EXPECT_EQ(log.count(QStringLiteral("recording cleanup")), 0);
}

TEST(RecordingOutput, ASecondFinishFailsAndKeepsTheFirstMovie) {
    const QString path = freshDir() + QStringLiteral("/twice.mp4");
    auto out = make(liveTakeSettings(path));
    ASSERT_TRUE(out);
    for (int i = 0; i < 3; ++i)
        deliver(*out, screenSample(counterFrame(W, H, i), kBase + i * kSecond / 30, kSecond / 30), StreamOutputType::screen);
    ASSERT_TRUE(finish(*out).has_value());
    const QByteArray first = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    auto again = finish(*out);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), RecordingError::writingFailed(QStringLiteral("The encoder stopped writing.")));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), first);
    EXPECT_EQ(counters(path, W, H), (std::vector<int>{0, 1, 2}));
}

TEST(RecordingOutput, AWriterThatCannotStartSaysWhyAndLeavesNothing) {
    const QString dir = freshDir();
    // A place this process can not write in, also when it runs as root.
    QString locked = dir + QStringLiteral("/locked");
    QDir().mkpath(locked);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    if (::geteuid() == 0) locked = QStringLiteral("/sys");
    const QString existing = dir + QStringLiteral("/existing.mp4");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    const QString target = dir + QStringLiteral("/target.mp4");
    ASSERT_TRUE(QFile::link(target, dir + QStringLiteral("/link.mp4")));

    struct Case {
        const char* name;
        RecordingOutput::Settings settings;
        RecordingError error;
    } cases[] = {
        {"missing folder", takeSettings(dir + QStringLiteral("/no/such/folder/take.mp4")),
         RecordingError::writingFailed(QStringLiteral("The folder for the movie does not exist."))},
        {"unwritable folder", takeSettings(locked + QStringLiteral("/take.mp4")),
         RecordingError::writingFailed(QStringLiteral("The movie can not be written in that folder."))},
        {"existing file", takeSettings(existing), RecordingError::outputExists()},
        {"link", takeSettings(dir + QStringLiteral("/link.mp4")), RecordingError::outputExists()},
        {"odd size",
         [&] {
             auto s = takeSettings(dir + QStringLiteral("/odd.mp4"));
             s.width = 321;
             return s;
         }(),
         RecordingError::writingFailed(QStringLiteral("The movie encoder could not create its tracks."))},
    };
    for (const Case& c : cases) {
        auto out = RecordingOutput::create(c.settings);
        ASSERT_FALSE(out.has_value()) << c.name;
        EXPECT_EQ(out.error(), c.error) << c.name << ": " << out.error().description().toStdString();
    }
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
    EXPECT_FALSE(QFile::exists(target));  // the link was not followed
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/odd.mp4")));
}

// A disk that fills up during the take: the failure is what finishing
// reports, the take never counts as finished, and discarding removes it.
TEST(RecordingOutput, AFullDiskIsReportedAsTheTakesError) {
    const QString path = freshDir() + QStringLiteral("/full.mp4");
    auto out = make(liveTakeSettings(path));
    ASSERT_TRUE(out);
    // Noise does not compress: each frame adds tens of kilobytes.
    std::mt19937 rng(7);
    QImage noise(W, H, QImage::Format_RGB32);
    auto* px = reinterpret_cast<uint32_t*>(noise.bits());
    for (qsizetype i = 0; i < qsizetype(W) * H; ++i) px[i] = rng();

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 300 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int fed = 0;
    for (; fed < 400 && out->isRecording(); ++fed)
        deliver(*out, screenSample(noise, kBase + fed * kSecond / 30), StreamOutputType::screen);
    auto done = finish(*out);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_LT(fed, 400) << "the take never noticed the full disk";
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), RecordingError::writingFailed(QStringLiteral("There is not enough disk space for the movie.")));
    QCoro::waitFor(out->discard());
    EXPECT_FALSE(QFile::exists(path));
}

TEST(RecordingOutput, StripRowsAreCopiedOverTheTopOfFramesThatTheyFit) {
    LogLines log;
    const QString path = freshDir() + QStringLiteral("/strip.mp4");
    auto settings = liveTakeSettings(path);
    settings.patchTopRows = [](QImage& frame, const QImage& strip) {
        if (frame.width() != strip.width() || strip.height() > frame.height() || frame.format() != strip.format()) return false;
        for (int y = 0; y < strip.height(); ++y) std::memcpy(frame.scanLine(y), strip.constScanLine(y), size_t(strip.bytesPerLine()));
        return true;
    };
    auto out = make(settings);
    ASSERT_TRUE(out);
    QImage white(W, 20, QImage::Format_RGB32);
    white.fill(Qt::white);
    QImage narrow(W / 2, 20, QImage::Format_RGB32);
    narrow.fill(Qt::white);
    QImage incomplete = white;
    const Nanos fi = kSecond / 30;
    auto frame = [&](int i) { deliver(*out, screenSample(counterFrame(W, H, i, Qt::black), kBase + i * fi), StreamOutputType::screen); };
    auto strip = [&](const QImage& s, int status = 0) {
        const CaptureSample sample = screenSample(s, kBase, {}, status);
        out->queue().sync([&] { out->keepBarRows(sample); });
    };
    frame(0);                                   // no strip yet
    strip(incomplete, int(FrameStatus::idle));  // not a complete strip frame: ignored
    frame(1);
    strip(white);
    frame(2);  // patched
    frame(3);  // patched
    strip(narrow);
    frame(4);  // does not fit: logged, the strip dropped
    frame(5);  // no strip any more, nothing logged
    strip(white);
    frame(6);  // patched again
    ASSERT_TRUE(finish(*out).has_value());

    EXPECT_EQ(log.count(QStringLiteral("recording: the menu bar strip did not fit the frame; the take keeps what the stream saw")), 1);
    const auto frames = greyFrames(path, W, H);
    ASSERT_EQ(frames.size(), 7u);
    const bool patched[] = {false, false, true, true, false, false, true};
    for (size_t i = 0; i < frames.size(); ++i) {
        const int top = uint8_t(frames[i][qsizetype(10) * W + 100]);
        EXPECT_EQ(top > 128, patched[i]) << "frame " << i << " top " << top;
        EXPECT_EQ(readCounter(frames[i], W), int(i));
    }
}

// A screen that stops changing gives its last picture to the file once it
// has been still a moment, so a kill then loses nothing of it; the next
// change still shows at its own time in the finished movie.
TEST(RecordingOutput, AStillScreensLastPictureReachesTheFileAndTheNextKeepsItsTime) {
    const QString path = freshDir() + QStringLiteral("/still.mp4");
    std::atomic<Nanos> clock{kBase};
    auto out = make(takeSettings(path, 30, false, false, &clock));
    ASSERT_TRUE(out);
    deliver(*out, screenSample(counterFrame(W, H, 0), kBase), StreamOutputType::screen);
    clock = kBase + kSecond;  // a second of still screen
    const QString killed = freshDir() + QStringLiteral("/killed.mp4");
    ASSERT_TRUE(waitFor(
        [&] {
            QFile::remove(killed);
            QByteArray read;
            return QFile::copy(path, killed) &&
                   run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-show_packets"), killed},
                       &read) == 0 &&
                   read.contains("codec_type=video");
        },
        10000))
        << "the still picture never reached the file";
    EXPECT_EQ(counters(killed, W, H), std::vector<int>{0});
    EXPECT_GE(number(probe(killed).value(QStringLiteral("format")).toObject(), "duration"), 0.5);

    deliver(*out, screenSample(counterFrame(W, H, 1), kBase + kSecond * 3 / 2), StreamOutputType::screen);
    clock = kBase + kSecond * 2;
    ASSERT_TRUE(finish(*out).has_value());
    const auto packets = videoPackets(path);
    ASSERT_EQ(packets.size(), 3u);  // the two pictures and the second again at the end
    EXPECT_NEAR(packets[0].time, 0, 1e-4);
    EXPECT_NEAR(packets[0].duration, 1.5, 1e-4);
    EXPECT_NEAR(packets[1].time, 1.5, 1e-4);
    EXPECT_NEAR(packets[2].time + packets[2].duration, 2.0, 1e-3);
    EXPECT_EQ(counters(path, W, H), (std::vector<int>{0, 1, 1}));
}

// ---------------------------------------------------------------- a killed take's movie

// A movie a kill left, whole or torn anywhere in its last fragment, is made
// one plain movie of every frame that lay whole in it, in order, that the
// decoder reads without a complaint; one cut inside its header cannot be
// played and is left as it was. Without leave to cut, a torn movie is left
// as it was too.
TEST(TakeMovie, AKilledTakesMovieIsMadePlainWithEveryFrameThatLayWholeInIt) {
    struct Case {
        const char* name;
        qint64 cut;       // bytes torn off the end; negative: all but this many
        bool acceptCut;
        int atLeast;      // frames kept; -1: the movie cannot be played
    } cases[] = {
        {"whole", 0, true, 53},
        {"torn by a byte", 1, true, 50},
        {"torn inside a frame", 700, true, 45},
        {"torn through a fragment", 6000, true, 35},
        {"cut inside its header", -200, true, -1},
        {"torn, without leave to cut", 700, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = freshDir();
        const QString path = dir + QStringLiteral("/tarnwick-take-K.mp4");
        killedMovie(path, 60, 30, 0, true);
        if (c.cut < 0) {
            QFile f(path);
            ASSERT_TRUE(f.resize(-c.cut));
        } else if (c.cut > 0) {
            QFile f(path);
            ASSERT_TRUE(f.resize(f.size() - c.cut));
        }
        QFile before(path);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        before.close();

        const tl::expected<TakeMovie::Plain, QString> plain = TakeMovie::makePlain(path, c.acceptCut);
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()})
            << "the copy stayed";
        if (c.atLeast < 0) {
            EXPECT_FALSE(plain);
            QFile after(path);
            ASSERT_TRUE(after.open(QIODevice::ReadOnly));
            EXPECT_EQ(after.readAll(), bytes) << "the movie was changed";
            continue;
        }
        ASSERT_TRUE(plain) << plain.error().toStdString();
        EXPECT_EQ(plain->cutShort, c.cut != 0);
        EXPECT_GE(plain->pictures, c.atLeast);
        const std::vector<int> seen = counters(path, W, H);
        EXPECT_EQ(int64_t(seen.size()), plain->pictures);
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], int(i));
        EXPECT_TRUE(decodeComplaints(path).isEmpty()) << decodeComplaints(path).toStdString();
        const QStringList boxes = topLevelBoxes(path);
        EXPECT_FALSE(boxes.contains(QStringLiteral("moof"))) << boxes.join(' ').toStdString();
        // Its sound stays with it, no longer than its pictures and the piece written with the last.
        const auto audio = streamsOf(probe(path), QStringLiteral("audio"));
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_LE(number(audio[0], "duration"), double(seen.size() + 2) / 30);
    }
}

// ---------------------------------------------------------------- what a kill keeps

namespace {

// What a kill now would leave of the take: a copy of the file as it is on
// disk, made playable as the next launch makes it; how far its pictures
// reach (the last one's end) and how much sound decodes from it.
struct OnDisk {
    double pictureEnd = 0;
    double sound = 0;
};
OnDisk onDiskNow(const QString& path) {
    const QString killed = freshDir() + QStringLiteral("/killed.mp4");
    EXPECT_TRUE(QFile::copy(path, killed));
    const auto plain = TakeMovie::makePlain(killed, true);
    EXPECT_TRUE(plain.has_value()) << (plain ? "" : plain.error().toStdString());
    OnDisk got;
    for (const PacketTime& p : videoPackets(killed)) got.pictureEnd = std::max(got.pictureEnd, p.time + p.duration);
    if (!streamsOf(probe(killed), QStringLiteral("audio")).empty()) {
        got.sound = double(decodedSound(killed, 0).size()) / 2 / 48000;
    }
    return got;
}

Nanos steadyNow() {
    return Nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace

// A take killed a moment in keeps on disk all that reached its writer up to
// half a second before. The samples come at the pace of a real capture:
// sound every 20 ms, and a picture each time the screen changes (every
// frame of a busy screen; once a second, as a clock ticking in the area; or
// only at the start of a still one, whose picture must last in the file as
// the take goes on). The file is read the moment the take is that long, as
// a kill would leave it, the writer never finished.
TEST(RecordingOutput, AKilledTakeKeepsOnDiskAllButItsLastHalfSecond) {
    constexpr Nanos kBusy = kSecond / 30, kTicking = kSecond, kStill = 3600 * kSecond;
    struct Case {
        const char* name;
        double seconds;
        Nanos changes;  // how often the screen changes
        bool audio;
        bool microphone;
    } cases[] = {
        {"1 s of a still screen", 1, kStill, false, false},
        {"1 s of a still screen with sound", 1, kStill, true, false},
        {"1 s of a busy screen with both sounds", 1, kBusy, true, true},
        {"3 s of a busy screen", 3, kBusy, false, false},
        {"3 s of a ticking clock with sound", 3, kTicking, true, false},
        {"3 s of a still screen with both sounds", 3, kStill, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = freshDir() + QStringLiteral("/tarnwick-take-L.mp4");
        // The take's clock shows kBase when its first sample comes.
        auto began = std::make_shared<std::atomic<Nanos>>(steadyNow());
        RecordingOutput::Settings settings = takeSettings(path, 30, c.audio, c.microphone);
        settings.clock = [began] { return kBase + steadyNow() - began->load(); };
        auto out = make(settings);
        ASSERT_TRUE(out);
        began->store(steadyNow());
        auto now = [&] { return steadyNow() - began->load(); };
        const Nanos length = Nanos(c.seconds * double(kSecond)), piece = kSecond / 50;
        int frame = 0;
        int64_t sound = 0;  // pieces of sound handed over
        while (true) {
            const Nanos nextFrame = frame * c.changes, nextSound = c.audio ? sound * piece : length;
            const Nanos next = std::min(nextFrame, nextSound);
            if (next >= length) break;
            if (const Nanos wait = next - now(); wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
            if (nextFrame <= nextSound) {
                deliver(*out, screenSample(counterFrame(W, H, frame), kBase + nextFrame), StreamOutputType::screen);
                ++frame;
            } else {
                deliver(*out, soundSample(sine(440, 0.3, sound * 960, 960), kBase + nextSound), StreamOutputType::audio);
                if (c.microphone)
                    deliver(*out, soundSample(sine(660, 0.3, sound * 960, 960), kBase + nextSound), StreamOutputType::microphone);
                ++sound;
            }
        }
        if (const Nanos rest = length - now(); rest > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(rest));
        // A busy machine may hand the samples over late: the take is as
        // long as the later of its length and the moment of the copy.
        const double atMost = double(std::max(length, now())) / double(kSecond);
        const OnDisk got = onDiskNow(path);
        EXPECT_GE(got.pictureEnd, c.seconds - 0.5);
        EXPECT_LE(got.pictureEnd, atMost + 0.05);
        if (c.audio) {
            EXPECT_GE(got.sound, c.seconds - 0.5);
            EXPECT_LE(got.sound, atMost + 0.05);
        }
        QCoro::waitFor(out->discard());
    }
}
