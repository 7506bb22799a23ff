// What a take's files cost after the take: the GIF of a GIF take, and a
// trim. The take is 10 s of 1920 x 1080 busy content at 30 or 60 fps (the
// shared 4K desktop fixture scrolling, every block moving), written by our
// movie writer as a take is.
//  - GIF: our export against ffmpeg's two-pass palette filters (palettegen,
//    then paletteuse) making the same GIF (15 frames a second, 1200 wide):
//    wall time of each and their ratio (goal <= 0.8), file sizes and their
//    ratio (goal within 10%; also beside ffmpeg without dithering, which
//    ours does not do), our peak memory during the export (goal <= 200 MB),
//    the processor time of each (load-proof beside the wall times) and the
//    load average when the pair ran. Run with --benchmark_repetitions=N for
//    N pairs, ours and ffmpeg taking turns.
//  - Trim: the middle 2.4 s of a 5 s take, still and scrolling; the trimmed
//    file's size beside the whole take's (goal: no larger).
// Needs ffmpeg on the path for the GIF comparison.
#include "desktop_fixture.h"
#include "media/media.h"
#include "recording/gif_exporter.h"
#include "recording/take_trim.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tw::media::kSecond;
using tw::media::Nanos;

// A 1920 x 1080 window onto the desktop, scrolled by `step` rows a frame.
QImage frameAt(int index, int step) {
    const QImage& d = tw::bench::desktop();
    const int range = d.height() - 1080;
    int y = (index * step) % (2 * range);
    if (y > range) y = 2 * range - y;
    return QImage(d.constBits() + qsizetype(y) * d.bytesPerLine() + qsizetype(960) * 4, 1920, 1080, d.bytesPerLine(),
                  QImage::Format_ARGB32_Premultiplied);
}

// A take at `fps` of `frames` frame times. A still screen (step 0) gets a
// frame only when something changes, as a take does: here once a second.
bool makeTake(const QString& path, int frames, int step, int fps = 30) {
    auto writer = tw::media::MovieWriter::create(path);
    if (!writer) return false;
    const int track = (*writer)->addVideo({1920, 1080, fps});
    if (track < 0 || !(*writer)->start()) return false;
    for (int i = 0; i < frames; ++i) {
        if (step == 0 && i % fps) continue;
        if (!(*writer)->writeVideo(track, frameAt(step == 0 ? i / fps : i, step == 0 ? 40 : step), Nanos(i) * kSecond / fps))
            return false;
    }
    return (*writer)->finish(Nanos(frames) * kSecond / fps);
}

// 10 s of busy content at `fps`, made once per rate; the same scroll a
// second at either rate.
QString busyTake(QTemporaryDir& dir, int fps) {
    const QString p = dir.filePath(QStringLiteral("take%1.mp4").arg(fps));
    if (QFileInfo::exists(p)) return p;
    return makeTake(p, 10 * fps, 180 / fps, fps) ? p : QString();
}

double cpuSeconds(int who) {
    struct rusage u {};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').first().toDouble() : 0;
}

// This process's peak resident memory since the last reset, in MB.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}
double peakMB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_GIFExport10s1080p(benchmark::State& state) {
    static QTemporaryDir takes;
    const QString movie = busyTake(takes, int(state.range(0)));
    if (movie.isEmpty()) {
        state.SkipWithError("no take");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir out;
        const QString ours = out.filePath(QStringLiteral("ours.gif")), theirs = out.filePath(QStringLiteral("ffmpeg.gif"));
        tw::GIFExporter::Request request;
        request.movie = movie;
        request.destination = ours;
        request.framesPerSecond = 15;
        request.maxPixelWidth = 1200;
        state.counters["load"] = loadAverage();
        resetPeak();
        const double cpu0 = cpuSeconds(RUSAGE_SELF);
        const auto t0 = std::chrono::steady_clock::now();
        const auto made = tw::GIFExporter::run(request);
        const double ourWall = seconds(t0);
        state.counters["ours_cpu_s"] = cpuSeconds(RUSAGE_SELF) - cpu0;
        const double ourPeak = peakMB();
        if (!made) {
            state.SkipWithError("export failed");
            return;
        }

        const double childCpu0 = cpuSeconds(RUSAGE_CHILDREN);
        const auto t1 = std::chrono::steady_clock::now();
        const int rc = QProcess::execute(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie, QStringLiteral("-vf"),
             QStringLiteral("fps=15,scale=1200:-1:flags=bicubic,split[a][b];[a]palettegen[p];[b][p]paletteuse"),
             QStringLiteral("-y"), theirs});
        const double theirWall = seconds(t1);
        state.counters["ffmpeg_cpu_s"] = cpuSeconds(RUSAGE_CHILDREN) - childCpu0;
        struct rusage children {};
        getrusage(RUSAGE_CHILDREN, &children);
        if (rc != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        // The same without dithering, as ours makes it (dithering sprinkles
        // screen content with noise that costs bytes).
        const QString plain = out.filePath(QStringLiteral("ffmpeg-plain.gif"));
        QProcess::execute(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie, QStringLiteral("-vf"),
             QStringLiteral("fps=15,scale=1200:-1:flags=bicubic,split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=none"),
             QStringLiteral("-y"), plain});
        const double ourBytes = double(QFileInfo(ours).size()), theirBytes = double(QFileInfo(theirs).size());
        state.counters["size_ratio_undithered"] = ourBytes / double(std::max<qint64>(1, QFileInfo(plain).size()));
        state.counters["ours_s"] = ourWall;
        state.counters["ffmpeg_s"] = theirWall;
        state.counters["time_ratio"] = ourWall / theirWall;  // goal <= 0.8
        state.counters["ours_MB"] = ourBytes / 1e6;
        state.counters["ffmpeg_MB"] = theirBytes / 1e6;
        state.counters["size_ratio"] = ourBytes / theirBytes;  // goal 0.9 .. 1.1
        state.counters["ours_peak_MB"] = ourPeak;              // goal <= 200
        state.counters["ffmpeg_peak_MB"] = double(children.ru_maxrss) / 1024.0;
    }
}
BENCHMARK(BM_GIFExport10s1080p)->Arg(30)->Arg(60)->ArgName("fps")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The middle 2.4 s of a 5 s take: still (scroll 0) and busy (scroll 6),
// encoded at the take's own rate (as a trim does) or at the rate the file
// shows (as trims did before, for comparison).
void BM_Trim(benchmark::State& state) {
    const int step = int(state.range(0));
    const int rate = state.range(1) ? 30 : 0;
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("take.mp4"));
    if (!makeTake(source, 150, step)) {
        state.SkipWithError("no take");
        return;
    }
    const double sourceBytes = double(QFileInfo(source).size());
    int round = 0;
    for (auto _ : state) {
        const QString to = dir.filePath(QStringLiteral("trim%1.mp4").arg(round++));
        const auto t0 = std::chrono::steady_clock::now();
        const auto done = tw::TakeTrim::exportMovie(source, tw::TakeRange::fromSeconds(1.3, 3.7), to, rate);
        state.counters["trim_s"] = seconds(t0);
        if (!done) {
            state.SkipWithError("trim failed");
            return;
        }
        const double bytes = double(QFileInfo(to).size());
        state.counters["source_KB"] = sourceBytes / 1e3;
        state.counters["trim_KB"] = bytes / 1e3;
        // The trimmed file against the whole take: goal <= 1. Beside the
        // take's bytes for the same length it is larger by the keyframe a
        // trim must open with.
        state.counters["vs_source"] = bytes / sourceBytes;
        state.counters["vs_source_share"] = bytes / (sourceBytes * 2.4 / 5.0);
    }
}
BENCHMARK(BM_Trim)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({6, 1})
    ->Args({6, 0})
    ->ArgNames({"scroll", "take_rate"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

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
