// What Stop costs a take between its last fragment and the movie the card
// shows: a take is recorded in fragments (so a kill leaves it playable) and
// made one plain MP4 at Stop. Before: the movie was copied whole into a
// plain one (every sample written again, then synced). After: the samples
// stay where they lie and only an index and the fragments' headers are
// written. Takes of 10 s and 60 s of 1920 x 1080 busy content at 30 fps
// with sound, written by our movie writer in fragments as a take is; the two
// ways run alternately on fresh copies of the same take, the file in the
// page cache for both. Reported: the median wall time of each (ms), their
// ratio, and the bytes each writes beyond the take.
#include "desktop_fixture.h"
#include "platform/media.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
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

// A take of `seconds` in fragments of 0.1 s, with a tone on its sound track.
bool makeTake(const QString& path, int seconds) {
    auto writer = tw::media::MovieWriter::create(path);
    if (!writer) return false;
    tw::media::MovieWriter& w = **writer;
    const int video = w.addVideo({1920, 1080, 30});
    const int audio = w.addSound({48000, 2, 128000});
    w.writeInFragments(kSecond / 10, kSecond / 10);
    if (video < 0 || audio < 0 || !w.start()) return false;
    for (int i = 0; i < seconds * 30; ++i) {
        const Nanos at = Nanos(i) * kSecond / 30;
        if (!w.writeVideo(video, frameAt(i), at)) return false;
        tw::media::Sound s;
        for (int k = 0; k < 1600; ++k) {
            const float v = float(0.3 * std::sin(2 * M_PI * 440 * double(i * 1600 + k) / 48000));
            s.samples << v << v;
        }
        if (!w.writeSound(audio, s, at)) return false;
        if (i % 3 == 2 && !w.flushFragment()) return false;
    }
    return w.finish(Nanos(seconds) * kSecond);
}

const QString& take(int seconds) {
    static QTemporaryDir dir;
    static std::map<int, QString> made;
    auto it = made.find(seconds);
    if (it != made.end()) return it->second;
    const QString path = dir.path() + QStringLiteral("/take-%1.mp4").arg(seconds);
    if (!makeTake(path, seconds)) std::fprintf(stderr, "take_plain_bench: the %d s take could not be made\n", seconds);
    return made.emplace(seconds, path).first->second;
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
