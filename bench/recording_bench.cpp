// What recording a screen costs: 1920 x 1080 frames of a desktop that
// scrolls (every block moves) or stands still, converted to BT.709 4:2:0 and
// encoded to H.264. Reports the whole process's CPU per frame (the encoder's
// threads included) and, for a take paced at 60 fps, how much of one core it
// keeps busy and how many frames it had to drop (lost_pct beside the goal of
// at most 1%, with the machine's load average). Uses the shared 4K desktop
// fixture (TW_FIXTURES, else the shared folder the build found beside the
// repository); without it the benchmarks skip. The heap is set up as the
// program's (TW_BENCH_GLIBC_HEAP=1: glibc's own).
#include "desktop_fixture.h"
#include "media/media.h"
#include "recording/recording_output.h"
#include "system/memory.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <qcoro/qcorotask.h>
#include <sys/resource.h>
#include <thread>

namespace {

using tw::media::kSecond;
using tw::media::Nanos;

// The fixture, or a null picture when it is not there.
const QImage& desktop() {
    static const QImage image = [] {
        return QImage(tw::bench::fixturesDir() + QStringLiteral("/desktop-4k.png")).convertToFormat(QImage::Format_RGB32);
    }();
    return image;
}

// A 1920 x 1080 window onto the desktop, scrolled by `step` rows per frame
// (no copy: the picture reads the desktop in place).
QImage frameAt(int index, int step) {
    const QImage& d = desktop();
    const int range = d.height() - 1080;
    int y = (index * step) % (2 * range);
    if (y > range) y = 2 * range - y;
    const int x = 960;
    return QImage(d.constBits() + qsizetype(y) * d.bytesPerLine() + qsizetype(x) * 4, 1920, 1080, d.bytesPerLine(),
                  QImage::Format_RGB32);
}

double processCpuSeconds() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Encoding as fast as it goes, one frame per iteration; live: as a take's
// frames are encoded (the cheaper entropy coder), else as a trim's.
void BM_EncodeFrame1080p(benchmark::State& state) {
    const int step = int(state.range(0));
    const bool live = state.range(1) == 1;
    if (desktop().isNull()) {
        state.SkipWithError("no desktop fixture");
        return;
    }
    QTemporaryDir dir;
    auto writer = tw::media::MovieWriter::create(dir.filePath(QStringLiteral("bench.mp4")));
    if (!writer) {
        state.SkipWithError("no writer");
        return;
    }
    tw::media::VideoEncoding encoding{1920, 1080, 60};
    encoding.realTime = live;
    const int track = (*writer)->addVideo(encoding);
    if (track < 0 || !(*writer)->start()) {
        state.SkipWithError("no encoder");
        return;
    }
    int i = 0;
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) {
        (*writer)->writeVideo(track, frameAt(i, step), Nanos(i) * kSecond / 60);
        ++i;
    }
    const double cpu = processCpuSeconds() - cpu0;
    (*writer)->finish(Nanos(i) * kSecond / 60);
    state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / std::max(1, i);
    state.counters["MB"] = double(QFileInfo(dir.filePath(QStringLiteral("bench.mp4"))).size()) / 1e6;
}
BENCHMARK(BM_EncodeFrame1080p)
    ->ArgsProduct({{0, 8}, {0, 1}})
    ->ArgNames({"scroll", "live"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(240);

// The colour conversion alone (BGRX to BT.709 4:2:0), one frame per
// iteration: the half of a frame's cost that runs beside the encoder.
void BM_Convert1080p(benchmark::State& state) {
    if (desktop().isNull()) {
        state.SkipWithError("no desktop fixture");
        return;
    }
    QTemporaryDir dir;
    auto writer = tw::media::MovieWriter::create(dir.filePath(QStringLiteral("bench.mp4")));
    const int track = writer ? (*writer)->addVideo({1920, 1080, 60}) : -1;
    if (track < 0) {
        state.SkipWithError("no writer");
        return;
    }
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize((*writer)->convert(track, frameAt(i++, 8)));
}
BENCHMARK(BM_Convert1080p)->Unit(benchmark::kMillisecond)->Iterations(240);

// A take at 60 fps in real time through the movie writer: frames arrive on
// the recording queue at their times, as the capture stream delivers them.
void BM_Take1080p60(benchmark::State& state) {
    const int step = int(state.range(0));
    constexpr int kFrames = 240;  // four seconds
    if (desktop().isNull()) {
        state.SkipWithError("no desktop fixture");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        tw::RecordingOutput::Settings s;
        s.path = dir.filePath(QStringLiteral("take.mp4"));
        s.width = 1920;
        s.height = 1080;
        s.frameInterval = kSecond / 60;
        auto made = tw::RecordingOutput::create(s);
        if (!made) {
            state.SkipWithError("no writer");
            return;
        }
        std::shared_ptr<tw::RecordingOutput> out = *made;
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = processCpuSeconds();
        for (int i = 0; i < kFrames; ++i) {
            const auto due = start + std::chrono::nanoseconds(Nanos(i) * kSecond / 60);
            std::this_thread::sleep_until(due);
            tw::CaptureSample sample;
            sample.image = frameAt(i, step);
            sample.frameStatus = 0;
            sample.time = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
            out->queue().async([out, sample] { out->consume(sample, tw::StreamOutputType::screen); });
        }
        auto done = QCoro::waitFor(out->finish());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = processCpuSeconds() - cpu0;
        if (!done) state.SkipWithError("finish failed");
        state.counters["cores"] = cpu / wall;
        state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / kFrames;
        state.counters["dropped"] = double(kFrames - out->framesWritten());
        // The goal: at most 1% of the frames lost.
        state.counters["lost_pct"] = 100.0 * double(kFrames - out->framesWritten()) / kFrames;
        state.counters["lost_goal_pct"] = 1;
        // Other developers share the machine: what it ran meanwhile.
        double load[1] = {-1};
        getloadavg(load, 1);
        state.counters["load1"] = load[0];
    }
}
BENCHMARK(BM_Take1080p60)->Arg(0)->Arg(8)->ArgName("scroll")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The heap set up as the program sets it; TW_BENCH_GLIBC_HEAP=1 leaves
    // glibc's own (its mapping threshold grows with the first large free).
    if (qEnvironmentVariableIsEmpty("TW_BENCH_GLIBC_HEAP")) tw::memory::configureHeap();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    (void)desktop();  // loaded before any take is timed
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
