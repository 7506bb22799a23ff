// One frame of dragging a mark across the editor canvas, from the pointer
// event to the painted view: a 6016 x 3384 picture with a few marks at fit
// zoom in a 1440 x 860 point canvas (with the picture's shadow), at one and two device pixels a point,
// plain and on a backdrop (where the rest of the picture comes flattened
// once, in the background, and the moving arrow is drawn over it).
#include "desktop_fixture.h"

#include "editor/canvas/view/annotation_overlay_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>

using namespace tw;

namespace {

const QImage& bigPicture() {
    static const QImage image =
        bench::desktop().scaled(6016, 3384, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

Annotation mark(AnnotationTool tool, int n) {
    Annotation a;
    a.id = QUuid(uint(0x2345671 * (n + 1)), ushort(n), 0x4000, 0x80, 0, 0, 0, 0, 0, 0, uchar(n));
    a.tool = tool;
    a.strokeColor = {0.93, 0.21, 0.21, 1};
    a.strokeWidth = 10;
    a.fontSize = 64;
    a.opacity = 1;
    return a;
}

std::vector<Annotation> marks() {
    std::vector<Annotation> m;
    Annotation moving = mark(AnnotationTool::arrow, 0);
    moving.points = {{1200, 1200}, {2600, 1900}};
    m.push_back(moving);
    Annotation box = mark(AnnotationTool::rect, 1);
    box.rect = Rect(3400, 800, 1400, 900);
    m.push_back(box);
    Annotation text = mark(AnnotationTool::text, 2);
    text.rect = Rect(600, 2600, 1800, 200);
    text.text = QStringLiteral("Shipping on Thursday");
    m.push_back(text);
    Annotation step = mark(AnnotationTool::step, 3);
    step.points = {{5000, 2800}};
    step.text = QStringLiteral("2");
    m.push_back(step);
    Annotation blur = mark(AnnotationTool::blur, 4);
    blur.rect = Rect(300, 300, 1200, 500);
    m.push_back(blur);
    return m;
}

void send(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, w.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

void dragFrame(benchmark::State& state, bool framed) {
    bench::noteFixture(state);
    const double dpr = double(state.range(0)) / 2;
    AnnotationOverlayView view;
    view.resize(1440, 860);
    CanvasController& c = view.controller();
    c.setBaseImage(bigPicture());
    c.setAnnotations(marks());
    c.setCanvasInset(28);
    c.setShowsPictureShadow(true);
    if (framed) {
        Backdrop b;
        b.enabled = true;
        b.style = BackdropStyle::ocean;
        c.setBackdrop(b);
    }
    view.show();
    QImage frame(int(1440 * dpr), int(860 * dpr), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(dpr);
    auto paint = [&] {
        QPainter p(&frame);
        view.render(&p);
    };
    paint();  // the first redraw builds what later ones reuse
    // Press on the arrow a quarter along, off its grips.
    const QPointF start = view.widgetPoint(c.toViewPoint(Point(1550, 1375)));
    send(view, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send(view, QEvent::MouseMove, start + QPointF(3, 2), Qt::NoButton, Qt::LeftButton);
    paint();
    QElapsedTimer wait;
    wait.start();
    while (framed && !c.gestureUnderlay() && wait.elapsed() < 30000) QCoreApplication::processEvents();
    paint();
    c.resetCheckTimes();

    int i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double dx = 40 * std::sin(i * 0.3), dy = 25 * std::cos(i * 0.3);
        send(view, QEvent::MouseMove, start + QPointF(dx, dy), Qt::NoButton, Qt::LeftButton);
        paint();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ++i;
    }
    send(view, QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
    state.counters["longestDrawMs"] = c.longestDrawMs();
    state.counters["mainThreadFlattens"] = double(c.mainThreadFlattens());
}

void BM_DragFramePlain(benchmark::State& state) { dragFrame(state, false); }
void BM_DragFrameFramed(benchmark::State& state) { dragFrame(state, true); }

} // namespace

// The argument is twice the device pixel ratio (2: 1x, 4: 2x).
BENCHMARK(BM_DragFramePlain)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DragFrameFramed)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
