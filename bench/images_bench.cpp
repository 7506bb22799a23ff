// What a delivered grab costs in encoding: the PNG every grab gets, the
// "auto" decision, the lossy formats, and naming the saved file. Uses the
// shared 4K desktop fixture when TW_FIXTURES points at it (or it sits beside
// the repository), else a generated picture of the same size.
// The PNG side by side: our strip encoder on 1, 2, 4 and all threads, Qt's
// default PNG writer, and libpng at zlib level 1 (its own adaptive filters);
// counters: bytes written. The deflate engines alone (zlib against
// libdeflate, one thread, on the same filtered rows) show what the other
// library would give.
#include "core/image_writer.h"
#include "core/naming.h"
#include "desktop_fixture.h"
#include "media/images.h"
#include "media/png_encoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QGuiApplication>
#include <QImageWriter>
#include <QThread>
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#ifdef TW_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <vector>

namespace {

using tw::bench::desktop;
using tw::bench::noteFixture;

// The returned bytes are a temporary, so freeing them counts in each iteration as well as making
// them; DoNotOptimize keeps the call from being discarded as unused.
void BM_PngEncode4K(benchmark::State& state) {
    noteFixture(state);
    for (auto _ : state) benchmark::DoNotOptimize(tw::ImageWriter::pngData(desktop()));
}
BENCHMARK(BM_PngEncode4K)->Unit(benchmark::kMillisecond);

void BM_LooksPhotographic4K(benchmark::State& state) {
    noteFixture(state);
    for (auto _ : state) benchmark::DoNotOptimize(tw::ImageWriter::looksPhotographic(desktop()));
}
BENCHMARK(BM_LooksPhotographic4K)->Unit(benchmark::kMicrosecond);

void BM_JpegEncode4K(benchmark::State& state) {
    noteFixture(state);
    for (auto _ : state) benchmark::DoNotOptimize(tw::ImageWriter::lossy(desktop(), tw::SaveFormat::Jpeg, 0.9));
}
BENCHMARK(BM_JpegEncode4K)->Unit(benchmark::kMillisecond);

void BM_HeicEncode4K(benchmark::State& state) {
    noteFixture(state);
    // Checked before the timing loop, so a machine without the encoder reports a skipped run
    // rather than the time of a failing call.
    if (!tw::images::heicEncoderAvailable()) {
        state.SkipWithError("no HEVC encoder");
        return;
    }
    // The same 0.9 as the JPEG run passes, so the two formats are timed at one setting.
    for (auto _ : state) benchmark::DoNotOptimize(tw::ImageWriter::lossy(desktop(), tw::SaveFormat::Heic, 0.9));
}
BENCHMARK(BM_HeicEncode4K)->Unit(benchmark::kMillisecond)->Iterations(2);

// The context and the pattern are built once outside the loop, which leaves reading the clock and
// looking up the time zone out of the measured time.
void BM_FileStem(benchmark::State& state) {
    tw::NamingContext ctx;
    ctx.date = QDateTime::currentDateTimeUtc();
    ctx.appName = QStringLiteral("Text Editor");
    ctx.timeZone = QTimeZone("America/New_York");
    const QString pattern = QStringLiteral("tarnwick {stamp}-{ss} {method} {app} {TZ}");
    for (auto _ : state) benchmark::DoNotOptimize(tw::Naming::fileStem(pattern, ctx));
}
BENCHMARK(BM_FileStem);

void BM_PngStrips(benchmark::State& state) {
    noteFixture(state);
    tw::images::PngOptions options;
    // The benchmark's argument is the thread count. Runs are judged by wall time (UseRealTime),
    // because the CPU time of the calling thread would miss work done on other threads.
    options.threads = int(state.range(0));
    qsizetype bytes = 0;
    for (auto _ : state) {
        auto png = tw::images::encodePngStrips(desktop(), options);
        if (!png) {
            state.SkipWithError("encode failed");
            return;
        }
        bytes = png->size();
    }
    state.counters["bytes"] = double(bytes);
    // With argument 0 the counter shows Qt's ideal thread count, so the column never reads 0.
    state.counters["threads"] = options.threads > 0 ? options.threads : QThread::idealThreadCount();
}
// 0: every thread of the pool.
BENCHMARK(BM_PngStrips)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngQtDefault(benchmark::State& state) {
    noteFixture(state);
    qsizetype bytes = 0;
    for (auto _ : state) {
        // A new array each time: the output starts empty, and growing it is part of the measured
        // cost.
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.write(desktop());
        bytes = out.size();
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_PngQtDefault)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PngLibpngLevel1(benchmark::State& state) {
    noteFixture(state);
    const QImage& img = desktop();
    qsizetype bytes = 0;
    for (auto _ : state) {
        std::vector<unsigned char> out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // With no error handler given above, libpng reports a failure by jumping back here. Both
        // structs are created before this point and not reassigned later, so they can still be
        // freed on this path.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            state.SkipWithError("libpng failed");
            return;
        }
        // Output goes to memory: libpng hands the vector back through its io pointer, and each
        // call appends one piece.
        png_set_write_fn(
            png, &out,
            [](png_structp p, png_bytep data, png_size_t n) {
                auto* v = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
                v->insert(v->end(), data, data + n);
            },
            nullptr);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, png_uint_32(img.width()), png_uint_32(img.height()), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // 0xAARRGGBB words in memory are B, G, R, A: swap to RGB and drop the filler.
        png_set_bgr(png);
        // The filler sits after the three colour bytes, so each pixel read is 4 bytes and each one
        // stored is 3: a row of 3840 pixels goes from 15360 bytes to 11520.
        png_set_filler(png, 0, PNG_FILLER_AFTER);
        for (int y = 0; y < img.height(); ++y) png_write_row(png, img.constScanLine(y));
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        bytes = qsizetype(out.size());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_PngLibpngLevel1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The filtered rows our encoder deflates: its own output inflated again.
const std::vector<unsigned char>& filteredRows() {
    // Built on the first call and kept for the rest of the run. Callers fetch it before their
    // timing loop, so this encode and inflate is not measured.
    static const std::vector<unsigned char> rows = [] {
        const QByteArray png = *tw::images::encodePngStrips(desktop());
        QByteArray idat;
        // Starts past the 8-byte PNG signature. A chunk is a 4-byte length, a 4-byte type, n bytes
        // of data and a 4-byte CRC, hence n + 12 per step: IHDR at 8 holds 13 bytes, so the next
        // chunk is at 33.
        for (qsizetype i = 8; i + 12 <= png.size();) {
            const auto* p = reinterpret_cast<const unsigned char*>(png.constData() + i);
            // The length is big-endian. The top byte is widened before its shift, since a value of
            // 128 or more moved up 24 bits would not fit an int.
            const qsizetype n = (qsizetype(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
            // The IDAT chunks together carry one zlib stream that may be cut anywhere, so their
            // data is joined before inflating.
            if (png.mid(i + 4, 4) == "IDAT") idat.append(png.constData() + i + 8, n);
            i += n + 12;
        }
        // One filter byte plus three colour bytes per pixel in each row: 3840 x 2160 gives 2160 x
        // 11521 = 24885360 bytes. uncompress needs the whole room up front and puts the length it
        // produced in size.
        std::vector<unsigned char> raw(size_t(desktop().height()) * (size_t(desktop().width()) * 3 + 1));
        uLongf size = uLongf(raw.size());
        uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.constData()), uLong(idat.size()));
        raw.resize(size);
        return raw;
    }();
    return rows;
}

void BM_DeflateZlib(benchmark::State& state) {
    noteFixture(state);
    const auto& rows = filteredRows();
    // Room for the worst case, allocated once outside the timing.
    std::vector<unsigned char> out(compressBound(uLong(rows.size())));
    uLongf size = 0;
    for (auto _ : state) {
        // size goes in as the capacity and comes out as the compressed length, so it is reset each
        // time; otherwise the second pass would be offered only as much room as the first one's
        // output took.
        size = uLongf(out.size());
        compress2(out.data(), &size, rows.data(), uLong(rows.size()), int(state.range(0)));
    }
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_DeflateZlib)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef TW_HAVE_LIBDEFLATE
void BM_DeflateLibdeflate(benchmark::State& state) {
    noteFixture(state);
    const auto& rows = filteredRows();
    // One compressor serves all iterations, so its allocation is not timed, whereas compress2 sets
    // up and tears down its state in every call.
    libdeflate_compressor* c = libdeflate_alloc_compressor(int(state.range(0)));
    std::vector<unsigned char> out(libdeflate_zlib_compress_bound(c, rows.size()));
    size_t size = 0;
    // This call writes the zlib container too, so its byte count compares directly with that of
    // compress2.
    for (auto _ : state) size = libdeflate_zlib_compress(c, rows.data(), rows.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_DeflateLibdeflate)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

} // namespace

int main(int argc, char** argv) {
    // Set before the application object exists, because its constructor picks the platform plugin;
    // offscreen lets the benchmarks run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
