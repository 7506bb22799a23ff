// What Stop costs a take between its last fragment and the movie the card
// shows: a take is recorded in fragments (so a kill leaves it playable) and
// made one plain MP4 at Stop. Before: the movie was copied whole into a
// plain one (every sample written again, then synced). After: the samples
// stay where they lie and only an index and the fragments' headers are
// written. Takes of 10 s and 60 s of 1920 x 1080 busy content at 30 fps
// with sound, written by our movie writer in fragments as a take is; the two
// ways run alternately on fresh copies of the same take, the file in the
// page cache for both. Reported: the median wall time of each (ms), their
// ratio, and the bytes each writes beyond the take. Takes with the
// computer's sound and the microphone: see BM_StopWithBothSounds.
#include "desktop_fixture.h"
#include "media/media.h"
#include "recording/movie_audio_mix.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <qcoro/qcorotask.h>
#include <vector>

namespace {

using tw::media::kSecond;
using tw::media::Nanos;

QImage frameAt(int index) {
    const QImage& d = tw::bench::desktop();
    const int range = d.height() - 1080;
    int y = (index * 6) % (2 * range);
    if (y > range) y = 2 * range - y;
    return QImage(d.constBits() + qsizetype(y) * d.bytesPerLine() + qsizetype(960) * 4, 1920, 1080, d.bytesPerLine(),
                  QImage::Format_ARGB32_Premultiplied);
}

// How a take keeps its sound.
enum class Sounds {
    one,       // one source, one track
    separate,  // the computer's and the microphone's, a track each (mixed at Stop)
    mixed,     // both, mixed into one track as they come
};

tw::media::Sound tone(double hz, int first, int frames) {
    tw::media::Sound s;
    for (int k = 0; k < frames; ++k) {
        const float v = float(0.3 * std::sin(2 * M_PI * hz * double(first + k) / 48000));
        s.samples << v << v;
    }
    return s;
}

// A take of `seconds` in fragments of 0.1 s, with tones on its sound.
bool makeTake(const QString& path, int seconds, Sounds sounds) {
    auto writer = tw::media::MovieWriter::create(path);
    if (!writer) return false;
    tw::media::MovieWriter& w = **writer;
    const int video = w.addVideo({1920, 1080, 30});
    const int audio = sounds == Sounds::mixed ? w.addSound({48000, 2, 192000}, 2) : w.addSound({48000, 2, 128000});
    const int microphone = sounds == Sounds::separate ? w.addSound({48000, 2, 128000}) : audio;
    w.writeInFragments(kSecond / 10, kSecond / 10);
    if (video < 0 || audio < 0 || microphone < 0 || !w.start()) return false;
    for (int i = 0; i < seconds * 30; ++i) {
        const Nanos at = Nanos(i) * kSecond / 30;
        if (!w.writeVideo(video, frameAt(i), at)) return false;
        if (!w.writeSound(audio, tone(440, i * 1600, 1600), at)) return false;
        if (sounds != Sounds::one && !w.writeSound(microphone, tone(1000, i * 1600, 1600), at, sounds == Sounds::mixed ? 1 : 0))
            return false;
        if (i % 3 == 2 && !w.flushFragment()) return false;
    }
    return w.finish(Nanos(seconds) * kSecond);
}

const QString& take(int seconds, Sounds sounds = Sounds::one) {
    static QTemporaryDir dir;
    static std::map<std::pair<int, Sounds>, QString> made;
    auto it = made.find({seconds, sounds});
    if (it != made.end()) return it->second;
    const QString path = dir.path() + QStringLiteral("/take-%1-%2.mp4").arg(seconds).arg(int(sounds));
    if (!makeTake(path, seconds, sounds)) std::fprintf(stderr, "take_plain_bench: the %d s take could not be made\n", seconds);
    return made.emplace(std::make_pair(seconds, sounds), path).first->second;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A fresh copy of the take to make plain, in the page cache like a take just stopped.
QString freshCopy(const QString& from, const QString& dir, int n) {
    const QString to = dir + QStringLiteral("/work-%1.mp4").arg(n);
    QFile::remove(to);
    QFile::copy(from, to);
    QFile f(to);
    if (f.open(QIODevice::ReadOnly)) (void)f.readAll();
    return to;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_StopMakesThePlainMovie(benchmark::State& state) {
    tw::bench::noteFixture(state);
    const int seconds = int(state.range(0));
    const QString source = take(seconds);
    QTemporaryDir dir(QFileInfo(source).path() + QStringLiteral("/work-XXXXXX"));
    constexpr int kRounds = 5;
    for (auto _ : state) {
        std::vector<double> copied, inPlace;
        double copiedBytes = 0, inPlaceBytes = 0;
        const double takeBytes = double(QFileInfo(source).size());
        for (int round = 0; round < 2 * kRounds; ++round) {
            const bool copyFirst = round % 2 == 0;
            for (int way = 0; way < 2; ++way) {
                const bool copy = (way == 0) == copyFirst;
                const QString path = freshCopy(source, dir.path(), round * 2 + way);
                const double t0 = now();
                if (copy) {
                    // As Stop did: a plain copy beside it, synced, renamed over it.
                    const QString plain = path + QStringLiteral(".plain.mp4");
                    const auto done = tw::media::copyMovie(path, plain);
                    if (!done || std::rename(QFile::encodeName(plain).constData(), QFile::encodeName(path).constData()) != 0)
                        state.SkipWithError("the copy failed");
                    copied.push_back(now() - t0);
                    copiedBytes = double(QFileInfo(path).size());
                } else {
                    const auto done = tw::media::makePlainInPlace(path, false);
                    if (!done) state.SkipWithError("the plain movie could not be made in place");
                    inPlace.push_back(now() - t0);
                    inPlaceBytes = double(QFileInfo(path).size()) - takeBytes;
                }
                QFile::remove(path);
            }
        }
        state.counters["take_MB"] = takeBytes / 1e6;
        state.counters["copy_ms"] = median(copied) * 1000;
        state.counters["in_place_ms"] = median(inPlace) * 1000;
        state.counters["in_place_vs_copy"] = median(inPlace) / std::max(1e-9, median(copied));
        state.counters["copy_written_MB"] = copiedBytes / 1e6;
        state.counters["in_place_written_KB"] = std::max(0.0, inPlaceBytes) / 1e3;
    }
}
BENCHMARK(BM_StopMakesThePlainMovie)->Arg(10)->Arg(60)->ArgNames({"seconds"})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Stop with the computer's sound and the microphone, from the take's last
// fragment to the movie the card shows. Before: the take kept a sound track
// a source, and Stop made the movie plain and then mixed the two tracks
// into one, writing the whole movie again. After: the sounds are mixed into
// one track as the take records, and Stop makes the movie plain (the mix
// finds one track and writes nothing). The two run alternately on fresh
// copies of their takes.
void BM_StopWithBothSounds(benchmark::State& state) {
    tw::bench::noteFixture(state);
    const int seconds = int(state.range(0));
    const QString separate = take(seconds, Sounds::separate);
    const QString mixed = take(seconds, Sounds::mixed);
    QTemporaryDir dir(QFileInfo(separate).path() + QStringLiteral("/work-XXXXXX"));
    constexpr int kRounds = 5;
    for (auto _ : state) {
        std::vector<double> before, after;
        for (int round = 0; round < 2 * kRounds; ++round) {
            for (int way = 0; way < 2; ++way) {
                const bool old = (way == 0) == (round % 2 == 0);
                const QString path = freshCopy(old ? separate : mixed, dir.path(), round * 2 + way);
                const double t0 = now();
                if (!tw::media::makePlainInPlace(path, false)) state.SkipWithError("the plain movie could not be made in place");
                if (!QCoro::waitFor(tw::MovieAudioMix::mergeAudioTracks(path))) state.SkipWithError("the mix failed");
                (old ? before : after).push_back(now() - t0);
                QFile::remove(path);
            }
        }
        double load[1] = {-1};
        getloadavg(load, 1);
        state.counters["take_MB"] = double(QFileInfo(mixed).size()) / 1e6;
        state.counters["mixed_at_stop_ms"] = median(before) * 1000;
        state.counters["mixed_live_ms"] = median(after) * 1000;
        state.counters["live_vs_at_stop"] = median(after) / std::max(1e-9, median(before));
        state.counters["load1"] = load[0];
    }
}
BENCHMARK(BM_StopWithBothSounds)->Arg(10)->Arg(60)->ArgNames({"seconds"})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    (void)tw::bench::desktop();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
