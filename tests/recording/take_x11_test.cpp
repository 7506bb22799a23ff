// Real takes under a private X server through the program's own take
// source: a window changing colour recorded for two seconds, the pointer
// drawn where it moved, the computer's sound and a microphone from a
// private sound server, and a take made without any sound server. Every
// movie is read back with ffprobe and ffmpeg.
#include "flipper.h"
#include "movie_check.h"
#include "platform/screens.h"
#include "recording/screen_recorder.h"
#include "recording/take_movie.h"
#include "recording/take_source.h"
#include "recording/ui/recording_control_bar.h"
#include "recording/ui/recording_flow.h"
#include "recording/ui/recording_session.h"
#include "sound_server.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace tw;

namespace {

// Root pixels of the recorded area (the test screen has scale 1).
const QRect kArea(300, 200, 320, 180);

CaptureTarget targetOf(const QRect& native) {
    screens::refreshPixelMap();
    const double h = QGuiApplication::primaryScreen()->geometry().height();
    const Rect global(native.x(), h - native.y() - native.height(), native.width(), native.height());
    const auto t = ScreenGeometry::target(global, ScreenGeometry::currentScreens());
    EXPECT_TRUE(t.has_value());
    return t.value_or(CaptureTarget{});
}

QUrl movieURL() {
    return QUrl::fromLocalFile(test::freshDir(QStringLiteral("takes")) + QStringLiteral("/take.mp4"));
}

void warpPointer(int x, int y) {
    static xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_warp_pointer(c, XCB_NONE, s->root, 0, 0, 0, 0, int16_t(x), int16_t(y));
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Records for `ms` and gives the finished movie's path (empty on failure).
QString record(ScreenRecorder& r, const QRect& area, RecordingOptions o, int ms,
               const std::function<void()>& during = {}) {
    const QUrl url = movieURL();
    const auto started = QCoro::waitFor(r.start(targetOf(area), {}, o, url));
    EXPECT_TRUE(started) << (started ? "" : started.error().description().toStdString());
    if (!started) return {};
    if (during) during();
    test::spin(ms);
    const auto stopped = QCoro::waitFor(r.stop());
    EXPECT_TRUE(stopped) << (stopped ? "" : stopped.error().description().toStdString());
    return stopped ? stopped->toLocalFile() : QString();
}

double toneLevel(const std::vector<float>& s, double hz, size_t from, size_t to) {
    double re = 0, im = 0;
    to = std::min(to, s.size() / 2);
    for (size_t i = from; i < to; ++i) {
        const double w = 2 * M_PI * hz * double(i) / 48000;
        re += s[2 * i] * std::cos(w);
        im += s[2 * i] * std::sin(w);
    }
    return to > from ? 2 * std::sqrt(re * re + im * im) / double(to - from) : 0;
}

// The same within half a percent of `hz`: the take keeps a source's sound on
// the clock by stretching it that much at most, which moves its pitch.
double toneLevelNear(const std::vector<float>& s, double hz, size_t from, size_t to) {
    double best = 0;
    for (int step = -2; step <= 2; ++step) best = std::max(best, toneLevel(s, hz * (1 + 0.0025 * step), from, to));
    return best;
}


} // namespace

TEST(TakeX11, AWindowChangingColourEveryFrameIsRecordedInOrder) {
    test::Flipper flip(kArea);
    ASSERT_TRUE(flip.ok());
    const int band = kArea.width() / 4;
    flip.countInBand(band);
    ScreenRecorder r(systemTakeSource());
    RecordingOptions o;
    o.framesPerSecond = 30;
    o.showsCursor = false;
    const QString movie = record(r, kArea, o, 2000, [&] { flip.start(media::kSecond / 60); });
    flip.stop();
    ASSERT_FALSE(movie.isEmpty());

    // A frame for each thirtieth of a second the take lasted, however late
    // a busy machine stopped it.
    const auto video = test::streamsOf(test::probe(movie), QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1u);
    const int frames = video[0].value(QStringLiteral("nb_read_frames")).toString().toInt();
    EXPECT_GE(r.elapsed(), 1.9);
    EXPECT_NEAR(frames, r.elapsed() * 30, 3);
    EXPECT_GE(r.framesWritten(), frames - 1);  // the last frame may be shown again at the end
    EXPECT_LE(r.framesWritten(), frames);

    const std::vector<QImage> pictures = test::colourFrames(movie, kArea.width(), kArea.height());
    ASSERT_EQ(int(pictures.size()), frames);
    int last = -1, repeats = 0;
    for (size_t i = 0; i + 1 < pictures.size(); ++i) {
        const int count = test::countOf(pictures[i], band);
        ASSERT_GE(count, 0) << "frame " << i;
        if (i > 0) {
            // Two steps a frame; more only when a busy machine delayed a
            // grab, never backwards. The count wraps after 2.4 s: a step
            // past half of that would be one back.
            constexpr int kCounts = test::kPaletteSize * test::kPaletteSize;
            const int step = (count - last + kCounts) % kCounts;
            EXPECT_LE(step, kCounts / 2) << "frame " << i << " goes back";
            repeats += step == 0;
        }
        last = count;
    }
    EXPECT_LE(repeats, 2);  // every frame shows the window's next colours
}

TEST(TakeX11, ThePointerIsDrawnWhereItMoved) {
    test::Flipper flip(kArea);
    flip.show(8);  // white
    const QColor white = test::paletteColor(8);
    const QPoint first(kArea.x() + 60, kArea.y() + 50), second(kArea.x() + 220, kArea.y() + 110);
    warpPointer(first.x(), first.y());
    ScreenRecorder r(systemTakeSource());
    const QString movie = record(r, kArea, RecordingOptions(), 900, [&] {
        // The take's first part with the pointer at the first place.
        test::spin(400);
        warpPointer(second.x(), second.y());
    });
    ASSERT_FALSE(movie.isEmpty());
    const std::vector<QImage> pictures = test::colourFrames(movie, kArea.width(), kArea.height());
    ASSERT_GE(pictures.size(), 2u);
    // The cursor hangs down and right of its hot spot.
    const auto near = [&](QPoint p) { return QRect(p - kArea.topLeft() - QPoint(4, 4), QSize(20, 24)); };
    const QImage& start = pictures.front();
    const QImage& end = pictures.back();
    EXPECT_GT(test::pixelsNot(start, near(first), white, 40), 10);
    EXPECT_EQ(test::pixelsNot(start, near(second), white, 40), 0);
    EXPECT_GT(test::pixelsNot(end, near(second), white, 40), 10);
    EXPECT_EQ(test::pixelsNot(end, near(first), white, 40), 0);
    // Without the pointer asked for, there is none.
    ScreenRecorder bare(systemTakeSource());
    RecordingOptions o;
    o.showsCursor = false;
    const QString plain = record(bare, kArea, o, 300);
    const std::vector<QImage> plainPictures = test::colourFrames(plain, kArea.width(), kArea.height());
    ASSERT_FALSE(plainPictures.empty());
    EXPECT_EQ(test::pixelsNot(plainPictures.back(), plainPictures.back().rect(), white, 40), 0);
}

TEST(TakeX11, TheComputersSoundAndTheMicrophoneAreInTheMovie) {
    test::PrivateSoundServer server(true);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    test::Flipper flip(kArea);
    flip.show(2);

    // The computer's sound alone: one AAC track with the tone played.
    ScreenRecorder r(systemTakeSource());
    RecordingOptions o;
    o.capturesSystemAudio = true;
    const QString movie = record(r, kArea, o, 100, [&] { ASSERT_TRUE(server.play(440, 1.2)); });
    ASSERT_FALSE(movie.isEmpty());
    const QJsonObject probed = test::probe(movie);
    const auto audio = test::streamsOf(probed, QStringLiteral("audio"));
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_EQ(audio[0].value(QStringLiteral("sample_rate")).toString(), QStringLiteral("48000"));
    EXPECT_EQ(audio[0].value(QStringLiteral("channels")).toInt(), 2);
    const std::vector<float> sound = test::decodedSound(movie, 0);
    ASSERT_GT(sound.size(), size_t(48000));
    EXPECT_GT(toneLevel(sound, 440, 0, sound.size() / 2), 0.1);
    EXPECT_LT(toneLevel(sound, 660, 0, sound.size() / 2), 0.01);

    // Both: the two tracks are mixed into one that carries both tones.
    ScreenRecorder both(systemTakeSource());
    o.capturesMicrophone = true;
    o.microphoneDeviceID = QStringLiteral("tw_mic");
    const QString mixed = record(both, kArea, o, 100, [&] {
        ASSERT_TRUE(server.playInBackground(660, 1.2, 0.5, QStringLiteral("tw_micsink")));
        ASSERT_TRUE(server.play(440, 1.2));
    });
    ASSERT_FALSE(mixed.isEmpty());
    ASSERT_EQ(test::streamsOf(test::probe(mixed), QStringLiteral("audio")).size(), 1u);
    const std::vector<float> mix = test::decodedSound(mixed, 0);
    EXPECT_GT(toneLevel(mix, 440, 0, mix.size() / 2), 0.05);
    EXPECT_GT(toneLevel(mix, 660, 0, mix.size() / 2), 0.05);
}

// A microphone that delivers two seconds of sound at a time, in pieces of
// any size (a pipe the test fills in bursts, as a null output's monitor can
// deliver), with the computer's sound coming steadily: the take's one track
// holds both in every quarter second from its first picture to its last,
// where a mix that waited only briefly kept a quarter of the bursts, and a
// Stop that did not wait lost the burst still on its way.
TEST(TakeX11, AMicrophoneThatDeliversInBurstsIsWhollyInTheMix) {
    test::PrivateSoundServer server(false);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    const QString fifo = test::freshDir(QStringLiteral("burst")) + QStringLiteral("/microphone");
    ASSERT_EQ(server.pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                            QStringLiteral("source_name=tw_burst"), QStringLiteral("file=") + fifo,
                            QStringLiteral("format=float32le"), QStringLiteral("rate=48000"),
                            QStringLiteral("channels=2")}),
              0);
    test::Flipper flip(kArea);
    flip.show(2);

    static constexpr int kBursts = 3;
    // Both sounds run before the take: the take waits for its sources'
    // first sound, and the last burst comes after Stop.
    ASSERT_TRUE(server.playInBackground(440, 2 * kBursts + 10));
    std::atomic<bool> ending{false};
    std::thread feeder([&ending, path = QFile::encodeName(fifo)] {
        const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        std::vector<float> burst(size_t(2 * 48000 * 2));
        // On the clock, so that each burst brings as much sound as time
        // passed; the first at once, as a source that has been running.
        const auto began = std::chrono::steady_clock::now();
        for (int b = 0; !ending; ++b) {
            const auto due = began + std::chrono::seconds(2 * b);
            while (!ending && std::chrono::steady_clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (size_t i = 0; i < burst.size() / 2; ++i) {
                const double frame = double(size_t(b) * 96000 + i);
                burst[2 * i] = burst[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 660 * frame / 48000));
            }
            const auto* bytes = reinterpret_cast<const char*>(burst.data());
            for (size_t done = 0, size = burst.size() * sizeof(float); done < size && !ending;) {
                const ssize_t n = ::write(fd, bytes + done, size - done);
                if (n > 0)
                    done += size_t(n);
                else if (errno == EAGAIN || errno == EINTR)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                else
                    break;
            }
        }
        ::close(fd);
    });
    ScreenRecorder r(systemTakeSource());
    RecordingOptions o;
    o.capturesSystemAudio = true;
    o.capturesMicrophone = true;
    o.microphoneDeviceID = QStringLiteral("tw_burst");
    const QString movie = record(r, kArea, o, 2000 * kBursts + 700);
    ending = true;
    feeder.join();
    ASSERT_FALSE(movie.isEmpty());
    ASSERT_EQ(test::streamsOf(test::probe(movie), QStringLiteral("audio")).size(), 1u);
    const std::vector<float> mix = test::decodedSound(movie, 0);
    double picture = 0;
    for (const test::PacketTime& p : test::videoPackets(movie)) picture = std::max(picture, p.time + p.duration);
    ASSERT_GT(picture, 2.0 * kBursts);
    EXPECT_NEAR(double(mix.size()) / 2 / 48000, picture, 0.1);

    // Each tone in every quarter second from the first picture to the last.
    constexpr size_t kWindow = 12000;
    const size_t last = size_t(picture * 48000);
    for (const double hz : {440.0, 660.0}) {
        int missing = 0, slices = 0;
        std::string levels;  // to show where a hole is
        for (size_t from = 0; from < last; from += kWindow) {
            const size_t first = std::min(from, last - kWindow);
            const double level = toneLevelNear(mix, hz, first, first + kWindow);
            ++slices;
            missing += level <= 0.2;
            levels += QString::number(level, 'f', 2).toStdString() + (level <= 0.2 ? "! " : " ");
        }
        EXPECT_EQ(missing, 0) << hz << " Hz, each quarter second of " << slices << ": " << levels;
    }
}

// A sound server with one output and no input: its default input is the
// output's monitor, which is no microphone. Computer sound on and the
// default microphone chosen, the take keeps the computer's sound and leaves
// the microphone out, naming it and why.
TEST(TakeX11, AMicrophoneThatCannotStartLeavesTheComputersSoundInTheTake) {
    test::PrivateSoundServer server(false);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    test::Flipper flip(kArea);
    flip.show(2);
    const std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    const QString saveDir = test::freshDir(QStringLiteral("saved"));
    defaults->set(QStringLiteral("saveFolder"), saveDir);
    defaults->set(QStringLiteral("fileNamePattern"), QStringLiteral("take"));
    defaults->set(QStringLiteral("recordingComputerAudio"), true);
    defaults->set(QStringLiteral("recordingMicrophone"), QString());
    std::vector<QString> errors;
    Log::setSink([&errors](LogLevel level, const QString& line) {
        if (level == LogLevel::Error) errors.push_back(line);
    });
    struct Unsink {
        ~Unsink() { Log::setSink(nullptr); }
    } unsink;

    RecordingFlow::Env env;
    env.source = systemTakeSource();
    env.defaults = defaults.get();
    const QString work = test::freshDir(QStringLiteral("work"));
    env.workFolder = [work] { return tl::expected<QString, QString>(work); };
    env.recoveryFolder = [] { return test::freshDir(QStringLiteral("recovered")); };
    std::vector<SavedTake> shown;
    env.present = [&shown](const SavedTake& take) { shown.push_back(take); };
    RecordingFlow flow(std::move(env));
    screens::refreshPixelMap();
    const double h = QGuiApplication::primaryScreen()->geometry().height();
    flow.beginRecording(Rect(kArea.x(), h - kArea.y() - kArea.height(), kArea.width(), kArea.height()), false);
    const std::shared_ptr<RecordingSession> s = flow.recording();
    ASSERT_TRUE(s);
    ASSERT_TRUE(test::waitFor([&] { return s->recorder().phase() == ScreenRecorder::Phase::recording; }, 15000));
    ASSERT_TRUE(server.play(440, 1.2));
    s->bar().stopAction();
    ASSERT_TRUE(test::waitFor([&] { return !shown.empty(); }, 30000));

    EXPECT_EQ(shown[0].note, QStringLiteral("The microphone was left out. No microphone was found."));
    const QString movie = shown[0].url.toLocalFile();
    const auto audio = test::streamsOf(test::probe(movie), QStringLiteral("audio"));
    ASSERT_EQ(audio.size(), 1u);
    const std::vector<float> sound = test::decodedSound(movie, 0);
    EXPECT_GT(toneLevel(sound, 440, 0, sound.size()), 0.05);
    EXPECT_EQ(s->use.computerAudio, true);
    EXPECT_EQ(s->use.microphone, false);
    bool logged = false;
    for (const QString& line : errors)
        logged = logged || line.contains(QStringLiteral("recording microphone left out: No microphone was found."));
    EXPECT_TRUE(logged);
}

TEST(TakeX11, WithoutASoundServerTheTakeIsMadeWithoutSoundAndSaysSo) {
    test::NoSoundServer none;
    test::Flipper flip(kArea);
    flip.show(5);
    ScreenRecorder r(systemTakeSource());
    RecordingOptions o;
    o.capturesSystemAudio = true;
    const QUrl url = movieURL();
    const auto refused = QCoro::waitFor(r.start(targetOf(kArea), {}, o, url));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RecordingError::Kind::captureFailed);
    EXPECT_EQ(refused.error().description(),
              QStringLiteral("The computer's sound cannot be recorded: No sound server is running."));
    EXPECT_FALSE(QFile::exists(url.toLocalFile()));
    EXPECT_EQ(r.phase(), ScreenRecorder::Phase::idle);
    // The take then goes on without sound, as the recording session retries it.
    o.capturesSystemAudio = false;
    const QString movie = record(r, kArea, o, 500);
    ASSERT_FALSE(movie.isEmpty());
    const QJsonObject probed = test::probe(movie);
    EXPECT_EQ(test::streamsOf(probed, QStringLiteral("audio")).size(), 0u);
    EXPECT_EQ(test::streamsOf(probed, QStringLiteral("video")).size(), 1u);
}

TEST(TakeX11, AnAreaOnNoDisplayIsRefused) {
    ScreenRecorder r(systemTakeSource());
    CaptureTarget t = targetOf(kArea);
    t.displayID = 0xdeadbeef;
    const auto refused = QCoro::waitFor(r.start(t, {}, RecordingOptions(), movieURL()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RecordingError::Kind::noDisplay);
}

// A real take killed 1 s and 3 s in, of a still screen or a busy one, with
// the computer's sound and a microphone or without sound: the file on disk
// at that moment (copied, never finished, made playable as the next launch
// makes it) holds picture to within half a second of it, and sound too: the
// sound runs from the take's first picture, though its streams here send
// their first sound a second or two after they are asked for.
TEST(TakeX11, AKilledTakeKeepsOnDiskAllButItsLastHalfSecond) {
    test::PrivateSoundServer server(true);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    test::Flipper flip(kArea);
    struct Case {
        const char* name;
        int ms;
        bool busy;
        bool sound;  // both sounds
    } cases[] = {
        {"1 s of a still screen", 1000, false, false},
        {"1 s of a still screen with both sounds", 1000, false, true},
        {"3 s of a busy screen with both sounds", 3000, true, true},
        {"3 s of a still screen", 3000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flip.show(3);
        ScreenRecorder r(systemTakeSource());
        RecordingOptions o;
        o.capturesSystemAudio = c.sound;
        o.capturesMicrophone = c.sound;
        if (c.sound) o.microphoneDeviceID = QStringLiteral("tw_mic");
        const QUrl url = movieURL();
        if (c.sound) {
            ASSERT_TRUE(server.playInBackground(660, c.ms / 1000.0 + 2, 0.5, QStringLiteral("tw_micsink")));
            ASSERT_TRUE(server.playInBackground(440, c.ms / 1000.0 + 2, 0.5));
        }
        const auto started = QCoro::waitFor(r.start(targetOf(kArea), {}, o, url));
        ASSERT_TRUE(started) << (started ? "" : started.error().description().toStdString());
        if (c.busy) flip.start(media::kSecond / 30);
        test::spin(c.ms);
        const QString killed = test::freshDir(QStringLiteral("killed")) + QStringLiteral("/take.mp4");
        ASSERT_TRUE(QFile::copy(url.toLocalFile(), killed));
        if (c.busy) flip.stop();
        QCoro::waitFor(r.cancel());

        const auto plain = TakeMovie::makePlain(killed, true);
        ASSERT_TRUE(plain.has_value()) << plain.error().toStdString();
        double pictureEnd = 0;
        for (const test::PacketTime& p : test::videoPackets(killed)) pictureEnd = std::max(pictureEnd, p.time + p.duration);
        const double seconds = c.ms / 1000.0;
        EXPECT_GE(pictureEnd, seconds - 0.5);
        EXPECT_LE(pictureEnd, seconds + 0.3);
        const auto audio = test::streamsOf(test::probe(killed), QStringLiteral("audio"));
        ASSERT_EQ(audio.size(), c.sound ? 1u : 0u);
        if (c.sound) {
            const std::vector<float> sound = test::decodedSound(killed, 0);
            const double heard = double(sound.size()) / 2 / 48000;
            EXPECT_GE(heard, seconds - 0.5);
            // Both tones from the first picture on.
            for (size_t from = 0; from + 12000 <= sound.size() / 2; from += 12000) {
                EXPECT_GT(toneLevel(sound, 440, from, from + 12000), 0.2) << double(from) / 48000 << " s";
                EXPECT_GT(toneLevel(sound, 660, from, from + 12000), 0.2) << double(from) / 48000 << " s";
            }
        }
    }
}
