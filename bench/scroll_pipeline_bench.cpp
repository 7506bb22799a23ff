// The read path of a scroll capture on a real X server: a tall text page
// moves up 40 rows every 1/60 s under an 1800 x 1240 area.
//  - BM_GrabAndStitch: one shared-memory grab of the area plus the stitch
//    engine's work on it, per frame. Goal: under 8 ms.
//  - BM_StreamGaps: the frame stream over 3 s; the gaps between its frames
//    and what a reader spends on each (copy and stitch). Goal: median gap
//    within 1 ms of 16.7 ms.
// Run inside a private X session tall enough for the area:
//   scripts/x-session --size 1920x1300 -- build/bench/scroll_pipeline_bench
#include "core/screen_geometry.h"
#include "platform/capture.h"
#include "platform/capture_stream.h"
#include "platform/screens.h"
#include "scroll/scroll_frame_stream.h"
#include "scroll/stitch_engine.h"
#include "text_page.h"

#include <QGuiApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

constexpr int kWidth = 1800;
constexpr int kHeight = 1240;
constexpr int kStep = 40;
constexpr int kFrames = 300;
constexpr int kTop = 30; // the area's top on the screen

// An override-redirect window as tall as the page, its background a pixmap
// of the page; moving it up scrolls the page under the area.
class TallWindow {
public:
    TallWindow() {
        c_ = xcb_connect(nullptr, nullptr);
        xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const int rows = kHeight + kStep * kFrames;
        const xcb_pixmap_t pix = xcb_generate_id(c_);
        xcb_create_pixmap(c_, s->root_depth, pix, s->root, kWidth, uint16_t(rows));
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, pix, 0, nullptr);
        std::vector<QRgb> band(size_t(kWidth) * 32);
        for (int y = 0; y < rows; y += 32) {
            const int h = std::min(32, rows - y);
            for (int r = 0; r < h; ++r) bench::textPageRow(y + r, band.data() + size_t(r) * kWidth, kWidth);
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, kWidth, uint16_t(h), 0, int16_t(y), 0, s->root_depth,
                          uint32_t(kWidth * 4 * h), reinterpret_cast<const uint8_t*>(band.data()));
        }
        w_ = xcb_generate_id(c_);
        const uint32_t v[] = {pix, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w_, s->root, 0, kTop, kWidth, uint16_t(rows), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, v);
        xcb_map_window(c_, w_);
        sync();
    }
    ~TallWindow() { xcb_disconnect(c_); }
    // Shows page row `offset` at the area's top.
    void scrollTo(int offset) {
        const uint32_t y = uint32_t(kTop - offset);
        xcb_configure_window(c_, w_, XCB_CONFIG_WINDOW_Y, &y);
        sync();
    }

private:
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
    xcb_window_t w_;
};

tw::CaptureTarget areaTarget() {
    const auto screens = tw::ScreenGeometry::currentScreens(tw::DisplayIDSet{});
    const tw::Rect list(0, kTop, kWidth, kHeight);
    const tw::Rect global = tw::screens::listToGlobal(list, tw::screens::mainHeight());
    return *tw::ScreenGeometry::target(global, screens);
}

// The stream set-up of the area; none (and the benchmark skipped) when the
// screen cannot hold it.
std::optional<tw::CaptureStreamConfig> streamConfig(benchmark::State& state) {
    auto config = tw::ScrollFrameStream::configuration(areaTarget(), {});
    if (config && config->native.size() == QSize(kWidth, kHeight)) return config;
    state.SkipWithError("the screen is too small for the area (run with --size 1920x1300)");
    return std::nullopt;
}

void BM_GrabAndStitch(benchmark::State& state) {
    TallWindow page;
    const auto config = streamConfig(state);
    if (!config) return;
    tw::StitchEngine engine;
    int offset = 0;
    for (auto _ : state) {
        page.scrollTo(offset % (kStep * kFrames));
        if (offset % (kStep * kFrames) == 0) engine = tw::StitchEngine();
        offset += kStep;
        const auto start = std::chrono::steady_clock::now();
        auto grabbed = tw::xcapture::grabRootShm(config->native);
        if (grabbed) engine.addFrame(grabbed->image);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["rows"] = engine.pixelHeight();
}
BENCHMARK(BM_GrabAndStitch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kFrames - 1);

void BM_StreamGaps(benchmark::State& state) {
    TallWindow page;
    const auto config = streamConfig(state);
    if (!config) return;
    for (auto _ : state) {
        tw::ScrollFrameStream frames;
        std::vector<double> gaps;
        std::optional<tw::media::Nanos> last;
        tw::CaptureStream::Handlers handlers;
        handlers.frame = [&](tw::StreamFrame f) {
            if (last) gaps.push_back(double(f.time - *last) / 1e6);
            last = f.time;
            frames.deliver(std::move(f.image));
        };
        auto stream = tw::CaptureStream::start(*config, handlers);
        if (!stream) {
            state.SkipWithError(stream.error().text.toUtf8().constData());
            return;
        }
        // A reader as the coordinator is one: copy and stitch each new frame.
        std::atomic<bool> done{false};
        std::vector<double> work;
        std::thread reader([&] {
            tw::StitchEngine engine;
            while (!done) {
                const auto read = frames.next();
                if (!read) continue;
                const auto start = std::chrono::steady_clock::now();
                engine.addFrame(read->image);
                work.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
        });
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 1; k < 180; ++k) {
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667 * k));
            page.scrollTo(k * kStep);
        }
        (*stream)->stop();
        done = true;
        frames.stop();
        reader.join();
        const tw::CaptureStream::Stats stats = (*stream)->stats();
        std::sort(gaps.begin(), gaps.end());
        std::sort(work.begin(), work.end());
        auto at = [](const std::vector<double>& v, double q) { return v.empty() ? 0.0 : v[size_t(double(v.size() - 1) * q)]; };
        state.counters["frames"] = double(stats.frames);
        state.counters["late"] = double(stats.late);
        state.counters["gap_median_ms"] = at(gaps, 0.5);
        state.counters["gap_p95_ms"] = at(gaps, 0.95);
        state.counters["stitch_median_ms"] = at(work, 0.5);
        state.counters["stitch_p95_ms"] = at(work, 0.95);
        state.counters["grab_ms"] = stats.frames ? double(stats.grabTime) / 1e6 / double(stats.frames) : 0;
    }
}
BENCHMARK(BM_StreamGaps)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
