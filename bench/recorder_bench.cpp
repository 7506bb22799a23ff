// What recording the whole 1920 x 1080 screen for 10 s costs while a window
// moves across a detailed desktop, or while a full-screen terminal scrolls
// without pause (busy content: every frame differs everywhere): frames the
// take lost, how much of a core the program keeps busy (the grab thread, the
// colour conversion and the encoder together), and how long a frame takes
// from the start of its grab until the encoder has it. Goals: at 60 fps at
// most 1% of frames lost (lost_pct beside lost_goal_pct), for the busy
// terminal at no more than 0.9 cores; at 30 fps no more than 0.5 cores
// (cores beside cores_goal). A still desktop (scene 2) shows what a take
// costs while nothing changes, and the size of its file.
// Where the losses fall: stalls (100 ms or more without a frame in the
// movie) and what they cost, the worst gap, and the frames missing from
// the first second (the encoder's start-up). Other work on the machine takes
// frames too: load1 is the machine's load average during the take.
// Run inside a private X session:
//   scripts/x-session -- build/bench/recorder_bench
// Measured for the busy terminal at 60 fps, the take's encoder settings
// before and after (4x4 transform only, CAVLC, pad byte left alone), nine
// alternated pairs at load 15-35: cores 0.80-1.09 (median 1.00) before,
// 0.72-0.99 (median 0.85) after; lost 0.8-56% (median 32%) before,
// 0.17-23% (median 3.5%) after; cpu_ms_per_frame median 31 before, 16
// after. The three pairs at load 15-20: 0.80-1.05 cores and 0.8-3.3% lost
// before, 0.72-0.93 cores and 0.17-4.0% lost after. At 30
// fps (load 30-35) 0.94-0.95 cores and 35-39% lost before, 0.91-0.92 and
// 3-21% after; the gliding window at 60 fps (load 24-29) 0.69-0.70 cores
// and 3.5-3.8% lost before, 0.65-0.70 and 1.0-2.5% after.
// Again on a quieter machine, pinned to four cores (taskset -c 0-3), the
// busy terminal at 60 fps: five takes at load 1.2-3.1, 0.56-0.64 cores and
// no frame lost (worst gap 17-33 ms); five at load 7.2-8.5, 0.58-0.88 cores
// (median 0.62) and 0-0.33% lost (0-2 frames late, none for the encoder).
// The gliding window at 60 fps: 0.51-0.55 cores at load 1.3-1.9, 0.48-0.49
// at load 8.0-8.3, none lost.
// The heap is set up as the program's (TW_BENCH_GLIBC_HEAP=1: glibc's own).
// The desktop is the shared 4K fixture (TW_FIXTURES, else the folder the
// build found beside the repository); a plain gradient stands in when it is
// missing.
#include "desktop_fixture.h"
#include "platform/capture_stream.h"
#include "recording/recording_output.h"
#include "system/memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <unistd.h>
#include <qcoro/qcorotask.h>
#include <sys/resource.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

using tw::media::kSecond;
using tw::media::Nanos;

QImage desktopPicture(QSize size) {
    QImage img(tw::bench::fixturesDir() + QStringLiteral("/desktop-4k.png"));
    if (img.isNull()) {
        img = QImage(size, QImage::Format_RGB32);
        QPainter p(&img);
        QLinearGradient g(0, 0, size.width(), size.height());
        g.setColorAt(0, QColor(30, 60, 120));
        g.setColorAt(1, QColor(220, 180, 90));
        p.fillRect(img.rect(), g);
    }
    return img.convertToFormat(QImage::Format_RGB32);
}

// A pixmap on the server holding a picture.
xcb_pixmap_t pixmapOf(xcb_connection_t* c, xcb_screen_t* s, const QImage& img) {
    const xcb_pixmap_t pix = xcb_generate_id(c);
    xcb_create_pixmap(c, s->root_depth, pix, s->root, uint16_t(img.width()), uint16_t(img.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pix, 0, nullptr);
    const int rows = std::max(1, int(200000 / img.bytesPerLine()));
    for (int y = 0; y < img.height(); y += rows) {
        const int h = std::min(rows, img.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, uint16_t(img.width()), uint16_t(h), 0, int16_t(y), 0,
                      s->root_depth, uint32_t(img.bytesPerLine() * h), img.constScanLine(y));
    }
    xcb_free_gc(c, gc);
    return pix;
}

// A scene on its own X connection that changes 60 times a second on a
// thread of its own; each kind says what one tick does.
class PacedScene {
public:
    PacedScene() {
        c_ = xcb_connect(nullptr, nullptr);
        s_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    virtual ~PacedScene() { xcb_disconnect(c_); }
    void start() {
        running_ = true;
        thread_ = std::thread([this] {
            const auto t0 = std::chrono::steady_clock::now();
            for (int k = 1; running_; ++k) {
                std::this_thread::sleep_until(t0 + std::chrono::nanoseconds(Nanos(k) * kSecond / 60));
                tick(k);
                xcb_flush(c_);
            }
        });
    }
    // Subclasses stop before tearing down what tick() uses.
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    QRect screen() const { return QRect(0, 0, s_->width_in_pixels, s_->height_in_pixels); }

protected:
    virtual void tick(int k) = 0;
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* s_ = nullptr;

private:
    std::thread thread_;
    std::atomic<bool> running_{false};
};

// The desktop on the root window, and a window showing another part of it
// that glides around at 60 moves a second, or stands still.
class MovingDesktop : public PacedScene {
public:
    explicit MovingDesktop(bool moves = true) : moves_(moves) {
        const QSize screen(s_->width_in_pixels, s_->height_in_pixels);
        const QImage desk = desktopPicture(screen);
        const QImage back = desk.copy(QRect(QPoint(0, 0), screen)).scaled(screen);
        const uint32_t rootPixmap = pixmapOf(c_, s_, back);
        xcb_change_window_attributes(c_, s_->root, XCB_CW_BACK_PIXMAP, &rootPixmap);
        xcb_clear_area(c_, 0, s_->root, 0, 0, 0, 0);
        const QImage part = desk.copy(QRect(desk.width() - 800, desk.height() - 600, 800, 600));
        const uint32_t values[] = {pixmapOf(c_, s_, part), 1};
        w_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w_, s_->root, 100, 100, 800, 600, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          s_->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, w_);
        sync();
    }
    ~MovingDesktop() override { stop(); }

protected:
    void tick(int k) override {
        if (!moves_) return;
        const double a = k / 60.0;
        const uint32_t at[] = {uint32_t(560 + std::lround(500 * std::cos(a))),
                               uint32_t(240 + std::lround(220 * std::sin(1.3 * a)))};
        xcb_configure_window(c_, w_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
    }

private:
    bool moves_ = true;
    xcb_window_t w_ = 0;
};

// A terminal filling the screen that scrolls without pause: every tick the
// whole text moves up one line (copied on the server) and a new line of
// dense text is drawn at the bottom, so every frame differs everywhere, as
// a build log or `yes` in a full-screen terminal gives.
class ScrollingTerminal : public PacedScene {
public:
    static constexpr int kLine = 18;

    ScrollingTerminal() {
        const int w = s_->width_in_pixels, h = s_->height_in_pixels;
        const uint32_t values[] = {s_->black_pixel, 1};
        w_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w_, s_->root, 0, 0, uint16_t(w), uint16_t(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, s_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                          values);
        xcb_map_window(c_, w_);
        gc_ = xcb_generate_id(c_);
        xcb_create_gc(c_, gc_, w_, 0, nullptr);
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(14);
        const char* words[] = {"compiling", "src/recording/", "gif_exporter.cpp", "-O2", "[ 42%]", "warning:", "linking",
                               "CXX", "object", "movie_writer.o", "ok", "0x7ffe3a2c", "done", "tests/", "passed"};
        for (int i = 0; i < 97; ++i) {
            QImage line(w, kLine, QImage::Format_RGB32);
            line.fill(QColor(12, 14, 16));
            QPainter p(&line);
            p.setFont(font);
            p.setPen(QColor::fromHsv((i * 37) % 360, 60, 230));
            QString text;
            for (int k = 0; text.size() < w / 8; ++k) text += QString::fromLatin1(words[(i * 7 + k * 3) % 15]) + u' ';
            p.drawText(4, 14, text);
            lines_.push_back(line);
        }
        sync();
    }
    ~ScrollingTerminal() override {
        stop();
        xcb_destroy_window(c_, w_);
    }

protected:
    void tick(int k) override {
        const int w = s_->width_in_pixels, h = s_->height_in_pixels;
        xcb_copy_area(c_, w_, w_, gc_, 0, kLine, 0, 0, uint16_t(w), uint16_t(h - kLine));
        const QImage& line = lines_[size_t(k) % lines_.size()];
        xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w_, gc_, uint16_t(w), kLine, 0, int16_t(h - kLine), 0,
                      s_->root_depth, uint32_t(line.sizeInBytes()), line.constBits());
    }

private:
    xcb_window_t w_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::vector<QImage> lines_;
};

// The scene of a take: 0 a window gliding over the desktop, 1 a terminal
// scrolling over the whole screen, 2 the desktop standing still.
std::unique_ptr<PacedScene> makeScene(int scene) {
    if (scene == 1) return std::make_unique<ScrollingTerminal>();
    return std::make_unique<MovingDesktop>(scene == 0);
}

double processCpuSeconds() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds each thread of the process used so far, summed by name.
std::map<QString, double> threadCpuSeconds() {
    std::map<QString, double> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly)) continue;
        // The encoder's slice threads carry the program's name; the main
        // thread only waits.
        const QString name = tid.toInt() == getpid() ? QStringLiteral("main") : QString::fromUtf8(comm.readAll()).trimmed();
        // Fields after the name in parentheses: utime is the 14th, stime the 15th.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12) out[name] += (f[11].toDouble() + f[12].toDouble()) / tick;
    }
    return out;
}

double percentile(std::vector<Nanos> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, size_t(p * double(v.size())))]) / 1e6;
}

// What the writer's queue saw of a take: each frame's grab-to-encoder
// latency, and the grab times of the frames that reached the movie.
struct TakeLog {
    std::vector<Nanos> latencies;
    std::vector<Nanos> written;
};

// Stalls: stretches of 100 ms or more without a frame in the movie, while
// the scene changed every 1/60 s.
struct Gaps {
    int stalls = 0;
    qint64 lostInStalls = 0;  // frames the stalls cost
    double worstMs = 0;
};
Gaps gapsOf(const std::vector<Nanos>& times, Nanos interval) {
    Gaps g;
    for (size_t i = 1; i < times.size(); ++i) {
        const Nanos gap = times[i] - times[i - 1];
        g.worstMs = std::max(g.worstMs, double(gap) / 1e6);
        if (gap >= kSecond / 10) {
            ++g.stalls;
            g.lostInStalls += (gap + interval / 2) / interval - 1;
        }
    }
    return g;
}

// How many of the frames were grabbed within `span` of the first one.
qint64 framesWithin(const std::vector<Nanos>& times, Nanos span) {
    if (times.empty()) return 0;
    return std::count_if(times.begin(), times.end(), [&](Nanos t) { return t - times.front() < span; });
}

// The machine's one-minute load average.
double loadAverage() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

void BM_Record1080p(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X session: scripts/x-session -- build/bench/recorder_bench");
        return;
    }
    const int seconds = int(state.range(0));
    const int fps = int(state.range(1));
    const int scene = int(state.range(2));
    const bool terminal = scene == 1;
    if (!terminal)
        tw::bench::noteFixture(state, !QFile::exists(tw::bench::desktopFixturePath()), "a generated gradient, not comparable");
    const std::unique_ptr<PacedScene> desk = makeScene(scene);
    for (auto _ : state) {
        QTemporaryDir dir;
        tw::RecordingOutput::Settings s;
        s.path = dir.filePath(QStringLiteral("take.mp4"));
        s.width = desk->screen().width() & ~1;
        s.height = desk->screen().height() & ~1;
        s.frameInterval = kSecond / fps;
        auto made = tw::RecordingOutput::create(s);
        if (!made) {
            state.SkipWithError("no writer");
            return;
        }
        std::shared_ptr<tw::RecordingOutput> out = *made;
        tw::RecordingOutput* raw = out.get();
        // Written on the writer's queue only, read after the take is finished.
        auto log = std::make_shared<TakeLog>();
        tw::CaptureStreamConfig config;
        config.native = desk->screen();
        config.size = QSize(s.width, s.height);
        config.interval = kSecond / fps;
        config.showsCursor = true;
        config.opaque = false;  // as a take asks for it
        tw::CaptureStream::Handlers handlers;
        handlers.frame = [raw, log](tw::StreamFrame f) {
            raw->queue().async([raw, log, f] {
                tw::CaptureSample sample;
                sample.time = f.time;
                sample.frameStatus = 0;
                sample.image = f.image;
                const qint64 before = raw->framesWritten();
                raw->consume(sample, tw::StreamOutputType::screen);
                log->latencies.push_back(tw::monotonicNow() - f.time);
                if (raw->framesWritten() > before) log->written.push_back(f.time);
            });
        };
        desk->start();
        const double load = loadAverage();
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = processCpuSeconds();
        auto stream = tw::CaptureStream::start(config, handlers);
        if (!stream) {
            state.SkipWithError("the stream did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const std::map<QString, double> threads = threadCpuSeconds();
        (*stream)->stop();
        auto done = QCoro::waitFor(out->finish());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = processCpuSeconds() - cpu0;
        desk->stop();
        if (!done) state.SkipWithError("finish failed");
        const auto st = (*stream)->stats();
        state.counters["frames_grabbed"] = double(st.frames);
        state.counters["frames_written"] = double(out->framesWritten());
        // Every deadline saw the window move: each one without a frame in
        // the movie is a lost frame (overrun, no free buffer, or the encoder
        // still busy when it came).
        const double deadlines = double(st.frames + st.idle + st.late + st.busy);
        state.counters["deadlines"] = deadlines;
        const double dropped = double(st.late + st.busy + st.frames - out->framesWritten());
        state.counters["dropped"] = dropped;
        // The goal: at most 1% of the deadlines without their frame.
        state.counters["lost_pct"] = deadlines > 0 ? 100.0 * dropped / deadlines : 0;
        state.counters["lost_goal_pct"] = 1;
        const Gaps gaps = gapsOf(log->written, kSecond / fps);
        state.counters["stalls"] = double(gaps.stalls);
        state.counters["stall_lost"] = double(gaps.lostInStalls);
        state.counters["worst_gap_ms"] = gaps.worstMs;
        // The encoder's start-up shows in the first second: the frames
        // missing from it (lost, or a deadline that found nothing new).
        state.counters["first_second_missing"] = double(std::max<qint64>(0, fps - framesWithin(log->written, kSecond)));
        // Other developers share the machine: what it ran meanwhile.
        state.counters["load1"] = (load + loadAverage()) / 2;
        state.counters["late"] = double(st.late);
        state.counters["busy"] = double(st.busy);
        state.counters["cores"] = cpu / wall;
        // What each frame in the movie cost: unlike cores, not lowered by
        // frames a busy machine made the take lose.
        state.counters["cpu_ms_per_frame"] = out->framesWritten() ? 1000.0 * cpu / double(out->framesWritten()) : 0;
        // A still screen: the movie's file (its picture is encoded again a
        // few times a second, so that a kill keeps it up to the moment).
        if (scene == 2) state.counters["file_KB"] = double(QFileInfo(s.path).size()) / 1024.0;
        if (terminal) state.counters["cores_goal"] = fps >= 60 ? 0.9 : 0.5;
        state.counters["grab_ms"] = st.frames ? double(st.grabTime) / 1e6 / double(st.frames) : 0;
        // Where the time goes: the grab thread, the writer's queue (colour
        // conversion), and the encoder with its helper threads.
        double grab = 0, convert = 0, encode = 0;
        for (const auto& [name, secs] : threads) {
            if (name == QLatin1String("tw.grab")) grab += secs;
            else if (name.startsWith(QLatin1String("com.brassfinch"))) convert += secs;
            else if (name != QLatin1String("main")) encode += secs;
        }
        state.counters["grab_cores"] = grab / seconds;
        state.counters["convert_cores"] = convert / seconds;
        state.counters["encode_cores"] = encode / seconds;
        state.counters["latency_ms_p50"] = percentile(log->latencies, 0.5);
        state.counters["latency_ms_p99"] = percentile(log->latencies, 0.99);
    }
}
// Goals: at 60 fps of the scrolling terminal (busy), at most 1% of frames
// lost at no more than 0.9 cores; at 30 fps no more than 0.5 cores.
BENCHMARK(BM_Record1080p)
    ->Args({10, 60, 0})
    ->Args({10, 60, 1})
    ->Args({10, 30, 1})
    ->Args({10, 30, 2})
    ->ArgNames({"seconds", "fps", "scene"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The heap set up as the program sets it; TW_BENCH_GLIBC_HEAP=1 leaves
    // glibc's own (its mapping threshold grows with the first large free).
    if (qEnvironmentVariableIsEmpty("TW_BENCH_GLIBC_HEAP")) tw::memory::configureHeap();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
