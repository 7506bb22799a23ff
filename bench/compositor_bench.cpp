// What a finished picture costs: the flatten of a 3840 x 2160 desktop with
// 30 mixed marks on a backdrop with a shadow, whole and stage by stage
// (region layer, marked canvas, frame with the shadow mask cached and not,
// caption stamp, output scale), on the shared 4K desktop fixture. "Time" is
// wall time, "CPU" the whole process's (pool threads included).
#include "desktop_fixture.h"

#include "core/stamp_renderer.h"
#include "editor/compositor/editor_compositor.h"
#include "media/images.h"

#include <QColorSpace>
#include <QGuiApplication>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>

using namespace tw;
namespace EC = EditorCompositor;
using bench::desktop;
using bench::noteFixture;
using Tool = AnnotationTool;

namespace {

// Ids come from n alone, so marks are the same from run to run, and callers must give each mark
// its own n. The product is worked out as an int before the cast: n = 111 still fits, n = 112
// would overflow.
Annotation mark(Tool tool, int n, double width = 6) {
    Annotation a;
    a.id = QUuid(uint(0x1234567 * (n + 1)), ushort(n), 0x4000, 0x80, 0, 0, 0, 0, 0, 0, uchar(n));
    a.tool = tool;
    a.strokeColor = {0.93, 0.21, 0.21, 1};
    a.strokeWidth = width;
    a.fontSize = 36;
    a.opacity = 1;
    return a;
}

// 30 marks of every kind a busy edit has, spread over the picture.
const std::vector<Annotation>& marks() {
    // Built once, on the first call, and then shared by reference for the whole process. Whichever
    // caller comes first pays for it, and later iterations only get the reference back.
    static const std::vector<Annotation> list = [] {
        std::vector<Annotation> m;
        // One counter runs through every group below, which keeps the ids distinct; a new mark
        // must take n++ too.
        int n = 0;
        for (int i = 0; i < 6; ++i) {
            Annotation a = mark(Tool::arrow, n++, 8);
            a.points = {{200.0 + i * 500, 300}, {500.0 + i * 500, 700}};
            // The six arrows go twice through the first three styles. The variations fall in the
            // second round: i = 3 is the bent one, with style 0, and i = 4 the hand-drawn one,
            // with style 1.
            a.arrowStyle = kAllArrowStyles[size_t(i % 3)];
            if (i == 3) a.bend = 80;
            if (i == 4) a.handDrawn = true;
            m.push_back(a);
        }
        for (int i = 0; i < 4; ++i) {
            // Even i gives a rectangle, odd an ellipse: plain rectangle, plain ellipse, hand-drawn
            // rectangle, filled ellipse. The opacity and corner radius are set on all four, though
            // only i = 3 turns the fill on.
            Annotation a = mark(i % 2 ? Tool::ellipse : Tool::rect, n++, 6);
            a.rect = Rect(300.0 + i * 800, 900, 500, 300);
            a.handDrawn = i == 2;
            a.fill = i == 3;
            a.fillOpacity = 0.3;
            a.cornerRadius = 12;
            m.push_back(a);
        }
        for (int i = 0; i < 3; ++i) {
            Annotation a = mark(Tool::pen, n++, 6);
            // 120 points 6 px apart make a stroke 714 px wide, and k / 9.0 gives it about two full
            // waves. The first runs from x = 300 to 1014 and the next starts at 1400, so the
            // strokes stay apart.
            for (int k = 0; k < 120; ++k) a.points.emplace_back(300.0 + i * 1100 + k * 6, 1400 + 60 * std::sin(k / 9.0));
            a.variableWidth = i == 1;
            a.smoothing = 2;
            m.push_back(a);
        }
        for (int i = 0; i < 2; ++i) {
            Annotation a = mark(Tool::highlighter, n++, 28);
            a.strokeColor = {1, 0.84, 0.04, 1};
            a.points = {{400.0 + i * 1600, 1600}, {1400.0 + i * 1600, 1610}};
            m.push_back(a);
        }
        const TextLook looks[] = {TextLook::plain, TextLook::outlined, TextLook::label, TextLook::callout};
        for (int i = 0; i < 4; ++i) {
            Annotation a = mark(Tool::text, n++);
            a.rect = Rect(300.0 + i * 900, 1800, 700, 50);
            a.text = QStringLiteral("Click here to continue");
            a.textLook = looks[i];
            // The point lies 100 px left of and 100 px above the text box's corner. All four looks
            // get one, so the look is the only setting that differs between them besides the
            // place.
            a.points = {{200.0 + i * 900, 1700}};
            m.push_back(a);
        }
        for (int i = 0; i < 3; ++i) {
            Annotation a = mark(Tool::step, n++, 4);
            a.points = {{150.0 + i * 1200, 2000}};
            a.text = QString::number(i + 1);
            m.push_back(a);
        }
        Annotation lens = mark(Tool::magnifier, n++, 4);
        // Covers x 2500 to 2620, so it straddles the right edge of the spotlight below, which ends
        // at x = 2600.
        lens.rect = Rect(2500, 500, 120, 120);
        m.push_back(lens);
        Annotation ruler = mark(Tool::measure, n++, 3);
        ruler.points = {{2000, 200}, {3400, 200}};
        // The label is fixed text that matches the points (3400 - 2000 = 1400); change both
        // together.
        ruler.text = QStringLiteral("1400 px");
        m.push_back(ruler);
        Annotation line = mark(Tool::line, n++, 5);
        line.points = {{100, 100}, {1000, 150}};
        m.push_back(line);
        Annotation picture = mark(Tool::overlay, n++);
        // Half the size of the rectangle it is drawn into (320 x 200 in 640 x 400), so the overlay
        // is enlarged twice. It travels as PNG bytes, not as a QImage.
        QImage tile(320, 200, QImage::Format_ARGB32_Premultiplied);
        tile.fill(QColor(40, 160, 90));
        picture.imagePNG = *images::encodePng(tile);
        picture.rect = Rect(3000, 1200, 640, 400);
        m.push_back(picture);
        Annotation spot = mark(Tool::spotlight, n++);
        spot.rect = Rect(200, 200, 2400, 1500);
        m.push_back(spot);
        Annotation blur = mark(Tool::blur, n++, 12);
        // Reaches over the left part of the callout's text box (x from 3000, y 1800 to 1850), so
        // this region meets another mark.
        blur.rect = Rect(2800, 1700, 700, 300);
        m.push_back(blur);
        Annotation mosaic = mark(Tool::mosaic, n++, 14);
        mosaic.rect = Rect(3000, 300, 600, 250);
        m.push_back(mosaic);
        return m;
    }();
    return list;
}

Backdrop backdrop() {
    Backdrop b;
    b.enabled = true;
    b.cornerRadius = 18;
    return b;
}

// Kept for the process, so benchmarks that pass it leave out the cost of making it after the first
// call. Code that means to time the work must call EC::regionLayer instead.
const QImage& regionLayer() {
    static const QImage layer = EC::regionLayer(desktop(), marks());
    return layer;
}

// The common input of the frame, stamp and scale stages, made from the held region layer. The
// result is dereferenced unchecked, so the compositor must return a picture here.
const QImage& markedCanvas() {
    static const QImage canvas = *EC::markedCanvas(desktop(), marks(), regionLayer());
    return canvas;
}

// The whole flatten with the region layer made here, as a copy or a save does.
void BM_Flatten4K(benchmark::State& state) {
    noteFixture(state);
    const Backdrop b = backdrop();
    // The three empty arguments are, in order, the stamp, the region layer and the output scale.
    for (auto _ : state) benchmark::DoNotOptimize(EC::flatten(desktop(), marks(), b, std::nullopt, std::nullopt, std::nullopt));
}
// Real time decides how many iterations run, since process CPU time adds up all threads and would
// reach the minimum sooner than the wall clock does.
BENCHMARK(BM_Flatten4K)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(2.0);

// With the region layer the canvas keeps between edits.
void BM_Flatten4KHeldRegions(benchmark::State& state) {
    noteFixture(state);
    const Backdrop b = backdrop();
    for (auto _ : state)
        benchmark::DoNotOptimize(EC::flatten(desktop(), marks(), b, std::nullopt, regionLayer(), std::nullopt));
}
BENCHMARK(BM_Flatten4KHeldRegions)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(2.0);

// With a caption stamp and an output scale as well.
void BM_Flatten4KStampScale(benchmark::State& state) {
    noteFixture(state);
    const Backdrop b = backdrop();
    StampSpec stamp;
    stamp.text = QStringLiteral("tarnwick 2026-12-14 09:41 Text Editor");
    stamp.position = StampPosition::CaptionBelow;
    stamp.scale = 2;
    // The region layer is held here as well, so the difference from BM_Flatten4KHeldRegions is the
    // stamp and the halving.
    for (auto _ : state) benchmark::DoNotOptimize(EC::flatten(desktop(), marks(), b, stamp, regionLayer(), 0.5));
}
BENCHMARK(BM_Flatten4KStampScale)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(2.0);

void BM_Stage_RegionLayer(benchmark::State& state) {
    noteFixture(state);
    for (auto _ : state) benchmark::DoNotOptimize(EC::regionLayer(desktop(), marks()));
}
BENCHMARK(BM_Stage_RegionLayer)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Stage_MarkedCanvas(benchmark::State& state) {
    noteFixture(state);
    // Starts from the held layer, so this stage and BM_Stage_RegionLayer don't count the same work
    // twice.
    for (auto _ : state) benchmark::DoNotOptimize(EC::markedCanvas(desktop(), marks(), regionLayer()));
}
BENCHMARK(BM_Stage_MarkedCanvas)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Canvas set-up alone: no marks, so only the copy of the layer.
void BM_Stage_CanvasCopy(benchmark::State& state) {
    noteFixture(state);
    for (auto _ : state) benchmark::DoNotOptimize(EC::markedCanvas(desktop(), {}, std::nullopt));
}
BENCHMARK(BM_Stage_CanvasCopy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Stage_FrameCachedShadow(benchmark::State& state) {
    noteFixture(state);
    const Backdrop b = backdrop();
    // Untimed first call: it makes the marked canvas and fills the shadow cache. Without it the
    // first iteration would pay for both.
    EC::framed(markedCanvas(), b, true);
    for (auto _ : state) benchmark::DoNotOptimize(EC::framed(markedCanvas(), b, true));
}
BENCHMARK(BM_Stage_FrameCachedShadow)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A new frame geometry every time: the shadow mask is built each run.
void BM_Stage_FrameNewShadow(benchmark::State& state) {
    noteFixture(state);
    Backdrop b = backdrop();
    int i = 0;
    for (auto _ : state) {
        // Steps through 20 paddings, 0.080 to 0.099, and at i = 20 starts again at 0.080. The mask
        // is new each time only while the cache holds fewer geometries than the cycle has.
        b.padding = 0.08 + 0.001 * (i++ % 20);
        benchmark::DoNotOptimize(EC::framed(markedCanvas(), b, true));
    }
}
BENCHMARK(BM_Stage_FrameNewShadow)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A translucent picture: the ground everywhere and the shadow through a layer.
void BM_Stage_FrameTranslucent(benchmark::State& state) {
    noteFixture(state);
    const Backdrop b = backdrop();
    // Same canvas and backdrop as the cached-shadow run; only the last argument changes, so the
    // gap between the two is the price of the translucent path.
    for (auto _ : state) benchmark::DoNotOptimize(EC::framed(markedCanvas(), b, false));
}
BENCHMARK(BM_Stage_FrameTranslucent)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Stage_CaptionStamp(benchmark::State& state) {
    noteFixture(state);
    StampSpec stamp;
    stamp.text = QStringLiteral("tarnwick 2026-12-14 09:41 Text Editor");
    stamp.position = StampPosition::CaptionBelow;
    for (auto _ : state) benchmark::DoNotOptimize(StampRenderer::burn(markedCanvas(), stamp));
}
BENCHMARK(BM_Stage_CaptionStamp)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same on a picture in sRGB, as grabs are tagged: the fixture's own
// colour space (gamma 2.2 with its primaries) makes the stamp convert every
// pixel to sRGB first, which a grab never needs.
void BM_Stage_CaptionStampOnGrab(benchmark::State& state) {
    noteFixture(state);
    StampSpec stamp;
    stamp.text = QStringLiteral("tarnwick 2026-12-14 09:41 Text Editor");
    stamp.position = StampPosition::CaptionBelow;
    QImage grab = markedCanvas();
    // Only changes the tag; no pixel is converted. QImage copies on write, so the shared canvas
    // keeps its own colour space for the other benchmarks.
    grab.setColorSpace(QColorSpace(QColorSpace::SRgb));
    for (auto _ : state) benchmark::DoNotOptimize(StampRenderer::burn(grab, stamp));
}
BENCHMARK(BM_Stage_CaptionStampOnGrab)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Stage_HalfScale(benchmark::State& state) {
    noteFixture(state);
    for (auto _ : state) benchmark::DoNotOptimize(EC::resized(markedCanvas(), 0.5));
}
BENCHMARK(BM_Stage_HalfScale)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Stage_GrainGround(benchmark::State& state) {
    noteFixture(state);
    Backdrop b = backdrop();
    b.noise = 0.4;
    // Warms up with the same noise value as the loop, so whatever framed() keeps for this backdrop
    // exists before timing starts. Against BM_Stage_FrameCachedShadow only the noise differs.
    EC::framed(markedCanvas(), b, true);
    for (auto _ : state) benchmark::DoNotOptimize(EC::framed(markedCanvas(), b, true));
}
BENCHMARK(BM_Stage_GrainGround)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform when constructed. It
    // replaces any value from the environment, so the run needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Has to exist before any text is drawn. The fixtures above are function-local statics for
    // that reason too: they are first built when a benchmark asks, while namespace-level ones
    // would be built before main.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
