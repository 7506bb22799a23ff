// Mixing a take's two sound tracks into one, checked on real files.
#include "media/media.h"
#include "movie_check.h"
#include "recording/movie_audio_mix.h"
#include "support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <sys/resource.h>

using namespace tw;
using namespace tw::test;
using media::kSecond;
using media::Nanos;

namespace {


// A one-second movie with the computer's sound and the microphone as two
// tones on tracks of their own (either may be left out), as takes kept
// them before their sounds were mixed while recording.
QString recordTake(const QString& path, std::optional<std::pair<double, double>> system,
                   std::optional<std::pair<double, double>> microphone) {
    // Tracks are added before start(), the computer's sound first, so with both tones present the
    // tests read it as audio stream 0 and the microphone as stream 1.
    auto made = media::MovieWriter::create(path);
    EXPECT_TRUE(made.has_value());
    // EXPECT_TRUE records a failure but does not leave the function, so this return is what keeps
    // the dereference below from touching a result that holds no writer.
    if (!made) return {};
    media::MovieWriter& w = **made;
    const int video = w.addVideo({W, H, 30});
    // The -1 of a tone left out never reaches writeSound(), because the loop tests the same
    // optional before each write.
    const int systemTrack = system ? w.addSound({48000, 2, 128000}) : -1;
    const int microphoneTrack = microphone ? w.addSound({48000, 2, 128000}) : -1;
    EXPECT_TRUE(video >= 0 && w.start()) << w.error().text.toStdString();
    // Each picture goes with 48000 / 30 = 1600 sound frames: picture 15 carries sound frames 24000
    // to 25599, and thirty rounds make exactly one second of sound.
    const Nanos fi = kSecond / 30;
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(w.writeVideo(video, counterFrame(W, H, i), i * fi));
        if (system) {
            EXPECT_TRUE(w.writeSound(systemTrack, sine(system->first, system->second, i * 1600, 1600), i * fi));
        }
        if (microphone) {
            EXPECT_TRUE(w.writeSound(microphoneTrack, sine(microphone->first, microphone->second, i * 1600, 1600), i * fi));
        }
    }
    EXPECT_TRUE(w.finish(kSecond)) << w.error().text.toStdString();
    return path;
}

// An unreadable file gives the same empty array as an empty one. Callers therefore assert that the
// first reading is not empty; otherwise two failed reads would compare as equal.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits for the coroutine in a nested event loop, so the tests can treat the merge as a plain
// blocking call.
tl::expected<void, RecordingError> mix(const QString& path) { return QCoro::waitFor(MovieAudioMix::mergeAudioTracks(path)); }

// Root-mean-square of the difference, over the shorter of the two.
double rmsDiff(const std::vector<float>& a, const std::vector<float>& b) {
    const size_t n = std::min(a.size(), b.size());
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    // With nothing to compare, the result is huge instead of 0, so a track that decoded to nothing
    // fails an upper limit rather than passing as a perfect match.
    return n ? std::sqrt(sum / double(n)) : 1e9;
}

// The level of a signal is its difference from silence of the same length.
double rms(const std::vector<float>& a) { return rmsDiff(a, std::vector<float>(a.size(), 0.0f)); }

// Adds sample by sample over the shorter input. With `clamped`, 0.8 + 0.8 gives 1.0; without it,
// 1.6.
std::vector<float> sum(const std::vector<float>& a, const std::vector<float>& b, bool clamped) {
    std::vector<float> out(std::min(a.size(), b.size()));
    for (size_t i = 0; i < out.size(); ++i) out[i] = clamped ? std::clamp(a[i] + b[i], -1.0f, 1.0f) : a[i] + b[i];
    return out;
}

} // namespace

TEST(MovieAudioMix, TwoSoundTracksBecomeOneThatSumsThemAndTheVideoIsCopied) {
    const QString dir = freshDir();
    const QString path = recordTake(dir + QStringLiteral("/take.mp4"), std::pair(440.0, 0.3), std::pair(1000.0, 0.25));
    const QJsonObject before = probe(path);
    ASSERT_EQ(streamsOf(before, QStringLiteral("audio")).size(), 2u);
    // Both tracks have to be decoded before the merge, which replaces them in the same file.
    const std::vector<float> system = decodedSound(path, 0);
    const std::vector<float> microphone = decodedSound(path, 1);
    const QByteArray video = videoPacketHash(path);
    ASSERT_FALSE(video.isEmpty());

    auto mixed = mix(path);
    ASSERT_TRUE(mixed.has_value()) << mixed.error().description().toStdString();

    const QJsonObject after = probe(path);
    const auto audios = streamsOf(after, QStringLiteral("audio"));
    ASSERT_EQ(audios.size(), 1u);
    EXPECT_EQ(audios[0].value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_EQ(audios[0].value(QStringLiteral("sample_rate")).toString(), QStringLiteral("48000"));
    EXPECT_EQ(audios[0].value(QStringLiteral("channels")).toInt(), 2);
    EXPECT_NEAR(audios[0].value(QStringLiteral("duration")).toString().toDouble(), 1.0, 0.001);
    EXPECT_NEAR(after.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble(), 1.0, 0.001);
    // The video is passed through as stored, colour tags included.
    EXPECT_EQ(videoPacketHash(path), video);
    const auto videos = streamsOf(after, QStringLiteral("video"));
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0].value(QStringLiteral("color_space")).toString(), QStringLiteral("bt709"));
    EXPECT_EQ(counters(path, W, H).size(), 30u);

    const std::vector<float> together = decodedSound(path, 0);
    const std::vector<float> expected = sum(system, microphone, true);
    // The samples are interleaved stereo, so one second is about 96000 floats and the 2048 allowed
    // to be missing are 1024 frames, the length of one AAC frame.
    ASSERT_GE(together.size(), expected.size() - 2048);
    // AAC is lossy, so the match is by level. Tones of 0.3 and 0.25 have a joint level of about
    // sqrt((0.09 + 0.0625) / 2) = 0.276, which puts the limit near 0.008. Their peaks add up to
    // 0.55 at most, so clamping plays no part here.
    EXPECT_LT(rmsDiff(together, expected), 0.03 * rms(expected));
    EXPECT_TRUE(filesStartingWith(dir, QStringLiteral("merging-")).isEmpty());
}

TEST(MovieAudioMix, ALoudSumIsClampedToFullScale) {
    const QString dir = freshDir();
    // Equal frequency and phase make the peaks of both tones coincide, so the sum is far over full
    // scale in every period.
    const QString path = recordTake(dir + QStringLiteral("/loud.mp4"), std::pair(440.0, 0.8), std::pair(440.0, 0.8));
    const std::vector<float> a = decodedSound(path, 0);
    const std::vector<float> b = decodedSound(path, 1);
    ASSERT_TRUE(mix(path).has_value());
    const std::vector<float> together = decodedSound(path, 0);
    const double toClamped = rmsDiff(together, sum(a, b, true));
    const double toUnclamped = rmsDiff(together, sum(a, b, false));
    float peak = 0;
    for (float v : together) peak = std::max(peak, std::abs(v));
    // Decoding to floats keeps values beyond 1.0, and lossy coding of a flattened wave overshoots
    // a little, hence a limit somewhat above full scale.
    EXPECT_LT(peak, 1.15f);  // the plain sum reaches 1.6
    // The peak alone would also accept a mix that was merely turned down. The result must be over
    // twice as far from the plain sum as from the clamped one.
    EXPECT_GT(toUnclamped, 2 * toClamped) << toClamped << " " << toUnclamped;
}

TEST(MovieAudioMix, MoviesWithLessToMixAreLeftAlone) {
    const QString dir = freshDir();
    const QString one = recordTake(dir + QStringLiteral("/one.mp4"), std::pair(440.0, 0.3), std::nullopt);
    const QString none = recordTake(dir + QStringLiteral("/none.mp4"), std::nullopt, std::nullopt);
    // Two sound tracks and no picture, made by another writer.
    const QString soundOnly = dir + QStringLiteral("/sound-only.mp4");
    ASSERT_EQ(run(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("sine=frequency=440:duration=0.5"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                   QStringLiteral("-i"), QStringLiteral("sine=frequency=1000:duration=0.5"), QStringLiteral("-map"), QStringLiteral("0"),
                   QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("aac"), soundOnly},
                  nullptr, 60000),
              0);
    // Having nothing to merge counts as success, and comparing whole files also catches a rewrite
    // that would keep the same streams.
    for (const QString& path : {one, none, soundOnly}) {
        const QByteArray before = bytesOf(path);
        ASSERT_FALSE(before.isEmpty()) << path.toStdString();
        auto mixed = mix(path);
        EXPECT_TRUE(mixed.has_value()) << path.toStdString();
        EXPECT_EQ(bytesOf(path), before) << path.toStdString();
    }
    EXPECT_TRUE(filesStartingWith(dir, QStringLiteral("merging-")).isEmpty());
}

TEST(MovieAudioMix, AFailureLeavesTheMovieAsItWasAndNoTemporaryFile) {
    const QString dir = freshDir();
    const QString path = recordTake(dir + QStringLiteral("/take.mp4"), std::pair(440.0, 0.3), std::pair(1000.0, 0.3));
    const QByteArray before = bytesOf(path);
    ASSERT_FALSE(before.isEmpty());

    // The disk fills up while the mixed movie is written.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with an error that the merge can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards. A third of the
    // original's size is reached while the copied video and the new sound are being written.
    small.rlim_cur = rlim_t(before.size() / 3);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto mixed = mix(path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are put back before the first assertion on the result, since a failing
    // ASSERT returns at once and would leave both in force for later tests.
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_FALSE(mixed.has_value());
    EXPECT_EQ(mixed.error(), RecordingError::exportFailed(QStringLiteral("There is not enough disk space for the movie.")));
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_EQ(streamsOf(probe(path), QStringLiteral("audio")).size(), 2u);
    EXPECT_TRUE(filesStartingWith(dir, QStringLiteral("merging-")).isEmpty());

    // A path without a file must give the reading error, not the disk space one.
    auto missing = mix(dir + QStringLiteral("/no-such-take.mp4"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), RecordingError::exportFailed(QStringLiteral("The movie can not be read.")));
}
