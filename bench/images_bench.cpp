// What a delivered grab costs in encoding: the PNG every grab gets, the
// "auto" decision, the lossy formats, and naming the saved file. Uses the
// shared 4K desktop fixture when TW_FIXTURES points at it (or it sits beside
// the repository), else a generated picture of the same size.
#include "core/image_writer.h"
#include "core/naming.h"
#include "platform/images.h"

#include <QColorSpace>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

const QImage& desktop() {
    static const QImage image = [] {
        QString dir = qEnvironmentVariable("TW_FIXTURES");
        if (dir.isEmpty()) dir = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../../shared/fixtures");
        if (auto img = tw::images::readFile(dir + QStringLiteral("/desktop-4k.png")))
            return img->convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage img(3840, 2160, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&img);
        QLinearGradient g(0, 0, 3840, 2160);
        g.setColorAt(0, QColor(30, 60, 120));
        g.setColorAt(1, QColor(200, 120, 60));
        p.fillRect(img.rect(), g);
        p.fillRect(200, 200, 1600, 1200, Qt::white);
        p.setPen(Qt::black);
        for (int y = 240; y < 1380; y += 24) p.drawText(220, y, QStringLiteral("int main() { return deliver(grab); }"));
        return img;
    }();
    return image;
}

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
