// A full grab of a 3840 x 2160 screen through the capture engine, against a
// bare xcb_shm_get_image loop into one segment, the opaque pass alone over
// the same 33 MB (what making the pixels opaque would cost after the grab
// instead of inside it) and a 33 MB memcpy, in one run.
// Goal: the engine within 1.5x of the bare shared-memory call, and the
// opaque pass adding no measurable time to it. Also the engine's grab into
// a fresh segment (after the pool was given back), for the price of that.
// Run inside a big private X session:
//   scripts/x-session --size 3840x2160 -- build/bench/capture_bench
// The realistic desktop picture (../shared/fixtures/desktop-4k.png) is shown
// full screen first when it can be found (TW_FIXTURES, else the folder the
// build found beside the repository).
#include "capture/capture_engine.h"
#include "core/screen_geometry.h"
#include "desktop_fixture.h"
#include "platform/capture.h"
#include "platform/screens.h"
#include "platform/x11.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>
#include <xcb/shm.h>

namespace {

// Shows the fixture full screen on an override-redirect window (its own
// connection stays open for the whole run).
void showDesktop(const QString& path) {
    QImage img(path);
    if (img.isNull()) return;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    img = img.convertToFormat(QImage::Format_RGB32).scaled(s->width_in_pixels, s->height_in_pixels);
    const xcb_pixmap_t pix = xcb_generate_id(c);
    xcb_create_pixmap(c, s->root_depth, pix, s->root, img.width(), img.height());
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pix, 0, nullptr);
    const int rowsPerPut = std::max(1, int(200000 / img.bytesPerLine()));
    for (int y = 0; y < img.height(); y += rowsPerPut) {
        const int h = std::min(rowsPerPut, img.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, img.width(), h, 0, y, 0, s->root_depth,
                      uint32_t(img.bytesPerLine() * h), img.constScanLine(y));
    }
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t v[] = {pix, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, img.width(), img.height(), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, v);
    xcb_map_window(c, w);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

tw::CaptureTarget fullTarget() {
    const auto screens = tw::ScreenGeometry::currentScreens(tw::DisplayIDSet{});
    return *tw::ScreenGeometry::target(screens.front().frame, screens);
}

void BM_EngineFullGrab(benchmark::State& state) {
    tw::bench::noteFixtureShown(state);
    tw::CaptureEngine engine;
    const tw::CaptureTarget t = fullTarget();
    benchmark::DoNotOptimize(engine.captureSCK(t, {}));  // warm the segment pool
    for (auto _ : state) {
        auto r = engine.captureSCK(t, {});
        if (!r) state.SkipWithError("grab failed");
        benchmark::DoNotOptimize(r->constBits());
    }
    state.counters["pixels"] = double(t.pixelWidth) * t.pixelHeight;
}

// The same grab when the program has given its pooled segments back (it
// does once work has ended, keeping the largest): what a grab pays for a
// fresh segment's page faults.
void BM_EngineFullGrabFreshSegment(benchmark::State& state) {
    tw::bench::noteFixtureShown(state);
    tw::CaptureEngine engine;
    const tw::CaptureTarget t = fullTarget();
    for (auto _ : state) {
        state.PauseTiming();
        tw::xcapture::releasePooledSegments(0);
        state.ResumeTiming();
        auto r = engine.captureSCK(t, {});
        if (!r) state.SkipWithError("grab failed");
        benchmark::DoNotOptimize(r->constBits());
    }
}

void BM_BareShmGetImage(benchmark::State& state) {
    tw::bench::noteFixtureShown(state);
    auto* x = tw::x11::Connection::shared();
    const int w = x->screen()->width_in_pixels, h = x->screen()->height_in_pixels;
    const size_t size = size_t(w) * h * 4;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    void* addr = shmat(id, nullptr, 0);
    const uint32_t seg = xcb_generate_id(x->c());
    free(xcb_request_check(x->c(), xcb_shm_attach_checked(x->c(), seg, id, 0)));
    shmctl(id, IPC_RMID, nullptr);
    std::memset(addr, 0, size);  // fault the pages in, as the engine's pool has
    for (auto _ : state) {
        free(xcb_shm_get_image_reply(x->c(),
                                     xcb_shm_get_image(x->c(), x->root(), 0, 0, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                       seg, 0),
                                     nullptr));
        benchmark::DoNotOptimize(addr);
    }
    xcb_shm_detach(x->c(), seg);
    shmdt(addr);
}

// The road without Render: shared-memory strips, each made opaque by this
// thread as it arrives while the server copies the next.
void BM_StripRoad(benchmark::State& state) {
    tw::bench::noteFixtureShown(state);
    auto* x = tw::x11::Connection::shared();
    const QRect all(0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels);
    benchmark::DoNotOptimize(tw::xcapture::grabDrawable(x->root(), all, x->screen()->root_depth));
    for (auto _ : state) {
        auto r = tw::xcapture::grabDrawable(x->root(), all, x->screen()->root_depth);
        if (!r) state.SkipWithError("grab failed");
        benchmark::DoNotOptimize(r->image.constBits());
    }
}

void BM_OpaquePassAfterTheGrab(benchmark::State& state) {
    tw::bench::noteFixtureShown(state);
    auto* x = tw::x11::Connection::shared();
    const QRect all(0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels);
    auto grabbed = tw::xcapture::grabRootShm(all);
    if (!grabbed) {
        state.SkipWithError("grab failed");
        return;
    }
    auto* pixels = reinterpret_cast<uint32_t*>(const_cast<uchar*>(grabbed->image.constBits()));
    const size_t n = size_t(all.width()) * size_t(all.height());
    for (auto _ : state) {
        tw::xcapture::makeOpaque(pixels, n);
        benchmark::ClobberMemory();
    }
}

void BM_Memcpy33MB(benchmark::State& state) {
    const size_t size = size_t(3840) * 2160 * 4;
    std::vector<char> a(size, 1), b(size, 0);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), size);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_EngineFullGrab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineFullGrabFreshSegment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareShmGetImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripRoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpaquePassAfterTheGrab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy33MB)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "capture_bench needs an X session: scripts/x-session --size 3840x2160 -- %s\n", argv[0]);
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QString fixture = tw::bench::fixturesDir() + QStringLiteral("/desktop-4k.png");
    if (QFile::exists(fixture)) showDesktop(fixture);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
