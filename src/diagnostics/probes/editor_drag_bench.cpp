/*
 * Drives simulated pointer drags through an editor canvas and times how long each step takes to be
 * handled and redrawn. For every pairing of surface and gesture it builds a fresh canvas, draws it
 * once untimed, then calls press, drag and release on the controller, with a redraw inside each
 * timed span. The frame times and redrawn areas are boiled down to a mean, a high percentile, a
 * maximum and a share. Background work is drained before the next pairing starts, so that it
 * cannot run into that pairing's timings.
 */
#include "diagnostics/probes/editor_drag_bench.h"

#include "capture/overlay_move_bench.h"
#include "core/stamp.h"
#include "diagnostics/probe_report.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "system/async.h"
#include "system/work_threads.h"

#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <QUuid>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numeric>

namespace tw::EditorDragBench {

namespace {

// In points. The redrawer paints at two pixels a point, so a full frame is 2560 x 1520 pixels.
constexpr double kWidth = 1280, kHeight = 760;
constexpr double kCanvasArea = kWidth * kHeight;

// The steady clock cannot jump when the system time is set. Its origin means nothing, so use only
// differences.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The text and options are fixed so that every run draws the same stamp.
StampSpec benchStamp() {
    StampSpec s;
    s.text = QStringLiteral("20261025日am0800kst");
    s.position = StampPosition::BottomRight;
    s.style = StampStyle::Dark;
    s.scale = 2;
    s.size = StampSize::Medium;
    s.ink = StampInk::Auto;
    s.padding = StampPadding::Normal;
    return s;
}

// In picture pixels. The "move" gesture in measure() aims at this rectangle with its own numbers
// (x 2400, y 1300 + 500 / 2 = 1550), so change both together.
Annotation benchMark() {
    Annotation a;
    a.id = QUuid::createUuid();
    a.tool = AnnotationTool::rect;
    a.rect = Rect(2400, 1300, 900, 500);
    a.strokeColor = {0.93, 0.21, 0.21, 1};
    a.strokeWidth = 6;
    a.fontSize = 28;
    a.opacity = 1;
    return a;
}

// Draws the canvas when it asked to be redrawn since the last draw, at two
// pixels a point, as its window would; returns the redrawn area in square
// points. Qt redraws the canvas as a whole (its children with it).
class Redrawer {
public:
    explicit Redrawer(AnnotationOverlayView& view) : view_(view) {}
    double drawInvalidViews() {
        const int64_t asked = view_.displayRequests();
        // Several requests since the last draw cost one draw. The test is isHidden, not isVisible:
        // the window is never shown, so its child is never visible and a visibility test would
        // skip every draw.
        if (asked == seen_ || view_.isHidden() || view_.width() < 1 || view_.height() < 1) return 0;
        seen_ = asked;
        // One bitmap across frames, as a window's backing store is: a fresh
        // one would time the page faults of its allocation, not the drawing.
        const QSize size(view_.width() * 2, view_.height() * 2);
        if (bitmap_.size() != size) {
            bitmap_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
            // Lets the view paint in points on a bitmap with twice as many pixels each way.
            bitmap_.setDevicePixelRatio(2);
        }
        // The bitmap is reused, so the last frame would otherwise remain beneath anything painted
        // with transparency.
        bitmap_.fill(Qt::transparent);
        QPainter p(&bitmap_);
        view_.render(&p);
        p.end();
        return double(view_.width()) * double(view_.height());
    }

private:
    AnnotationOverlayView& view_;
    QImage bitmap_;
    // Differs from a request count of 0, so the first call draws even if nothing was asked for
    // yet.
    int64_t seen_ = -1;
};

// The words must match the gesture list in measure(); one that is not named here falls through to
// the spotlight.
AnnotationTool toolFor(const QString& gesture) {
    if (gesture == QLatin1String("move")) return AnnotationTool::select;
    if (gesture == QLatin1String("arrow")) return AnnotationTool::arrow;
    if (gesture == QLatin1String("pen")) return AnnotationTool::pen;
    return AnnotationTool::spotlight;
}

} // namespace

// Fills in the time and share fields; the caller adds the gesture, press and release. The share
// sum is divided by the number of frames, so both lists must be equally long. No frames give all
// zeros.
Result statistics(const std::vector<double>& frameMs, const std::vector<double>& shares) {
    Result r;
    const size_t n = frameMs.size();
    if (n == 0) return r;
    std::vector<double> sorted = frameMs;
    std::sort(sorted.begin(), sorted.end());
    r.avgMs = std::accumulate(frameMs.begin(), frameMs.end(), 0.0) / double(n);
    // For 60 frames this is 57 - 1 = 56, the 57th shortest time. For one frame it is 0 - 1 = -1,
    // which the clamp below lifts to 0.
    const long at = long(double(n) * 0.95) - 1;
    r.p95Ms = sorted[size_t(std::clamp(at, 0L, long(n) - 1))];
    r.maxMs = sorted.back();
    r.share = shares.empty() ? 0 : std::accumulate(shares.begin(), shares.end(), 0.0) / double(n);
    return r;
}

std::optional<std::vector<Result>> measure(int frames) {
    const int n = std::max(2, frames);
    const std::optional<QImage> picture = OverlayMoveBench::benchPicture(QSize(6016, 3384));
    if (!picture) return std::nullopt;
    const StampSpec stamp = benchStamp();
    std::vector<Result> results;
    for (const QString& surface : {QStringLiteral("plain"), QStringLiteral("stamped"), QStringLiteral("backdrop")}) {
        for (const QString& gesture :
             {QStringLiteral("arrow"), QStringLiteral("pen"), QStringLiteral("move"), QStringLiteral("spotlight")}) {
            // A fresh canvas in its own window, never shown.
            QWidget window(nullptr, Qt::FramelessWindowHint);
            window.resize(int(kWidth), int(kHeight));
            // The window owns the view as its Qt child and deletes it at the end of each pass.
            auto* view = new AnnotationOverlayView(&window);
            view->setGeometry(0, 0, int(kWidth), int(kHeight));
            CanvasController& c = view->controller();
            c.setBaseImage(*picture);
            c.setStamp(surface == QLatin1String("stamped") ? std::optional<StampSpec>(stamp) : std::nullopt);
            c.dropPreviewCache();
            if (surface == QLatin1String("backdrop")) {
                Backdrop b = c.backdrop();
                b.enabled = true;
                c.setBackdrop(b);
                c.dropPreviewCache();
                c.refreshRegionBar();
                if (c.onStateChange) c.onStateChange();
            }
            c.setAnnotations({benchMark()});
            c.dropPreviewCache();
            c.setSettlesOffMainForTests(true);
            c.setTool(toolFor(gesture));
            Redrawer redraw(*view);
            // Takes the first full draw and the bitmap's allocation out of the press time.
            redraw.drawInvalidViews();

            Point start(300, 200);
            if (gesture == QLatin1String("move")) {
                // On the mark's left edge at its mid-height.
                const auto fitted = c.fittedImageRect();
                const double z = c.zoomScale().value_or(c.fitScale());
                // Turns picture pixels into canvas points: at a zoom of 0.2 the mark's edge lies
                // 480 points right of and 310 below the fitted picture's corner.
                start = fitted ? Point(fitted->minX() + z * 2400, fitted->minY() + z * 1550) : Point(0, 0);
            }
            double t = nowSeconds();
            c.press(start);
            redraw.drawInvalidViews();
            const double pressMs = (nowSeconds() - t) * 1000;

            std::vector<double> times, shares;
            for (int i = 1; i <= n; ++i) {
                const double u = double(i) / n;
                // With 60 frames each step goes 7 points right and about 4.3 down, plus a wave of
                // up to 18 points that bends the path.
                const Point p(start.x + u * 420, start.y + u * 260 + std::sin(u * 12) * 18);
                t = nowSeconds();
                c.drag(p);
                const double area = redraw.drawInvalidViews();
                times.push_back((nowSeconds() - t) * 1000);
                // 1 when the whole canvas was redrawn, 0 when the drag asked for no redraw.
                shares.push_back(area / kCanvasArea);
            }
            t = nowSeconds();
            // The release point leaves the wave out, so it lies about 10 points below the last
            // drag point.
            c.release(Point(start.x + 420, start.y + 260));
            redraw.drawInvalidViews();
            const double releaseMs = (nowSeconds() - t) * 1000;

            Result r = statistics(times, shares);
            r.gesture = surface + QLatin1Char('-') + gesture;
            r.pressMs = pressMs;
            r.releaseMs = releaseMs;
            results.push_back(r);
            // Background flattening of this canvas ends before the next one
            // starts (and before the process ends): untimed.
            drainPools();
            work::pool(work::Pool::previews)->waitForDone();
            QThreadPool::globalInstance()->waitForDone();
        }
    }
    return results;
}

QString line(const Result& r) {
    return QString::asprintf("editor-drag-bench %s avg_ms=%.2f p95_ms=%.2f max_ms=%.2f redrawn_share=%.3f "
                             "press_ms=%.1f release_ms=%.1f",
                             r.gesture.toUtf8().constData(), r.avgMs, r.p95Ms, r.maxMs, r.share, r.pressMs, r.releaseMs);
}

// Fails only when there is no picture; slow times do not fail it. Otherwise it prints twelve
// lines, three surfaces by four gestures.
bool run() {
    const auto results = measure(60);
    if (!results) {
        printLine(QStringLiteral("editor-drag-bench FAILED: no picture"));
        return false;
    }
    for (const Result& r : *results) printLine(line(r));
    return true;
}

} // namespace tw::EditorDragBench
