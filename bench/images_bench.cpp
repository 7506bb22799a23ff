// What a delivered grab costs in encoding: the PNG every grab gets, the
// "auto" decision, the lossy formats, and naming the saved file. Uses the
// shared 4K desktop fixture when TW_FIXTURES points at it (or it sits beside
// the repository), else a generated picture of the same size.
#include "app/image_writer.h"
#include "app/naming.h"
#include "desktop_fixture.h"
#include "platform/images.h"

#include <QColorSpace>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

namespace {

using tw::bench::desktop;

void BM_PngEncode4K(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tw::ImageWriter::pngData(desktop()));
}
BENCHMARK(BM_PngEncode4K)->Unit(benchmark::kMillisecond);

void BM_LooksPhotographic4K(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tw::ImageWriter::looksPhotographic(desktop()));
}
BENCHMARK(BM_LooksPhotographic4K)->Unit(benchmark::kMicrosecond);

void BM_JpegEncode4K(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tw::ImageWriter::lossy(desktop(), tw::SaveFormat::Jpeg, 0.9));
}
BENCHMARK(BM_JpegEncode4K)->Unit(benchmark::kMillisecond);

void BM_HeicEncode4K(benchmark::State& state) {
    if (!tw::images::heicEncoderAvailable()) {
        state.SkipWithError("no HEVC encoder");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(tw::ImageWriter::lossy(desktop(), tw::SaveFormat::Heic, 0.9));
}
BENCHMARK(BM_HeicEncode4K)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FileStem(benchmark::State& state) {
    tw::NamingContext ctx;
    ctx.date = QDateTime::currentDateTimeUtc();
    ctx.appName = QStringLiteral("Text Editor");
    ctx.timeZone = QTimeZone("America/New_York");
    const QString pattern = QStringLiteral("tarnwick {stamp}-{ss} {method} {app} {TZ}");
    for (auto _ : state) benchmark::DoNotOptimize(tw::Naming::fileStem(pattern, ctx));
}
BENCHMARK(BM_FileStem);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
