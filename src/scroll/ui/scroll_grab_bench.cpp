/*
 * Measures how often a 900 x 620 point area in the middle of the first screen can be read, in
 * three ways one after the other: the capture engine, a bare grab of a fixed rectangle, and a
 * continuous stream. run() keeps a small flickering panel inside the area so that its pixels keep
 * changing. phase() times the first two ways read by read, while the stream's handler fills a
 * StreamCounter. reportLine() turns each list of gaps into one printed line. run() yields 0 when
 * all three were measured, 1 when the stream does not start and 2 when the set-up fails.
 */
#include "scroll/ui/scroll_grab_bench.h"

#include "capture/capture_engine.h"
#include "platform/access.h"
#include "platform/capture.h"
#include "platform/capture_stream.h"
#include "platform/panels.h"
#include "scroll/scroll_frame_stream.h"
#include "system/async.h"

#include <QColor>
#include <QElapsedTimer>
#include <QSysInfo>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace tw::ScrollGrabBench {

namespace {

// Flushed line by line, so each result appears as its phase ends even when the output goes to a
// pipe.
void print(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// What the stream's frames did, written on its grab thread and read only
// after that thread has been joined.
struct StreamCounter {
    // Milliseconds between frames, one entry fewer than complete, because the first frame has
    // nothing before it.
    std::vector<double> gaps;
    int64_t complete = 0;
    std::optional<media::Nanos> last;
    // Milliseconds spent turning frames into pictures, summed.
    double convertTotal = 0;
};

// The panel that makes frames flow: 20 x 20 points, a new hue each 1/60 s.
class Flicker {
public:
    // The colour is set before the panel is shown, so it first appears already painted.
    explicit Flicker(const QRect& listRect) {
        panel_ = std::make_unique<FloatingPanel>(PanelStyle{PanelKind::Utility, false, 0, true});
        panel_->setAttribute(Qt::WA_TransparentForMouseEvents);
        panel_->setAutoFillBackground(true);
        panel_->setGeometry(listRect);
        paint();
        panel_->orderFront();
        // Qt's default coarse timer may be off by 5 percent, too loose for a steady frame pace.
        timer_.setTimerType(Qt::PreciseTimer);
        // Integer division gives 16 ms, so the colour changes slightly more than 60 times a
        // second.
        timer_.setInterval(1000 / 60);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Wraps the hue back below 1, as fromHsvF takes 0 to 1; steps of 0.03 go round the
            // circle in about 33 ticks.
            hue_ = std::fmod(hue_ + 0.03, 1.0);
            paint();
        });
        timer_.start();
    }
    ~Flicker() {
        timer_.stop();
        panel_->orderOut();
    }

private:
    void paint() {
        QPalette p = panel_->palette();
        // The Window colour is what autoFillBackground paints, so changing the palette is enough
        // and no paint handler is needed.
        p.setColor(QPalette::Window, QColor::fromHsvF(float(hue_), 1, 1, 1));
        panel_->setPalette(p);
        panel_->update();
    }
    std::unique_ptr<FloatingPanel> panel_;
    QTimer timer_;
    double hue_ = 0;
};

// Taken from nanoseconds to keep fractions of a millisecond, which elapsed() would cut off.
double msSince(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// Reads with `grab` until `seconds` pass; the gap of each read, failed or not.
template <typename Grab> QCoro::Task<std::vector<double>> phase(double seconds, Grab grab) {
    std::vector<double> gaps;
    QElapsedTimer phaseClock, since;
    phaseClock.start();
    since.start();
    // The time is checked only between reads, so the last read may end after the limit and still
    // counts. With 0 seconds there are no reads.
    while (double(phaseClock.nsecsElapsed()) / 1e9 < seconds) {
        // The read runs on the pool, one at a time, which leaves this thread's event loop free to
        // drive the flicker.
        QFuture<bool> reading = runOn(Priority::UserInitiated, grab);
        co_await reading;
        // Covers the whole round trip, with the queueing and the resume as well as the grab
        // itself.
        gaps.push_back(msSince(since));
        since.restart();
    }
    co_return gaps;
}

// Whole values keep one decimal, so 2 prints as 2.0 and 1.5 as 1.5.
QString decimal(double v) {
    return v == std::floor(v) ? QString::number(v, 'f', 1) : QString::number(v);
}

} // namespace

QString systemName() {
    const QString name = QSysInfo::prettyProductName();
    return name.isEmpty() ? QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion() : name;
}

// The gaps come by value because they are sorted here. With 100 reads the median is gaps[50], the
// 95th gaps[95] and the worst gaps[99]; with one read all three are the same. An even count takes
// the upper of the two middle values.
QString reportLine(const QString& name, std::vector<double> gaps, const QString& extra) {
    // Returning here keeps the indexing below away from an empty list.
    if (gaps.empty()) return QStringLiteral("  ") + name + QStringLiteral(": no reads ") + extra;
    std::sort(gaps.begin(), gaps.end());
    const size_t n = gaps.size();
    QString line = QStringLiteral("  %1: %2 reads, gap median %3 ms, 95th %4 ms, worst %5 ms")
                       .arg(name)
                       .arg(n)
                       .arg(gaps[n / 2], 0, 'f', 0)
                       .arg(gaps[n * 95 / 100], 0, 'f', 0)
                       .arg(gaps.back(), 0, 'f', 0);
    if (!extra.isEmpty()) line += QStringLiteral(", ") + extra;
    return line;
}

QCoro::Task<int> run(double seconds) {
    if (!access::screenCaptureGranted()) {
        print(QStringLiteral("scroll-grab-bench: no Screen Recording grant"));
        co_return 2;
    }
    const std::vector<ScreenGeometry::ScreenInfo> screens = ScreenGeometry::currentScreens();
    if (screens.empty()) co_return 2;
    const Rect visible = screens.front().visibleFrame;
    const Rect area(visible.midX() - 450, visible.midY() - 310, 900, 620);
    const auto found = ScreenGeometry::target(area, screens);
    if (!found) co_return 2;
    const CaptureTarget target = *found;

    // A 20 x 20 square at the centre of the area, so each way of reading has the flicker in view.
    const Rect dot = screens::globalToList(Rect(area.midX() - 10, area.midY() - 10, 20, 20), screens::mainHeight());
    // Lives until run() ends and so covers all three phases.
    Flicker flicker(QRect(int(dot.minX()), int(dot.minY()), 20, 20));

    print(QStringLiteral("scroll-grab-bench: area %1x%2 px, scale %3, %4")
              .arg(target.pixelWidth)
              .arg(target.pixelHeight)
              .arg(decimal(target.scale))
              .arg(systemName()));

    CaptureEngine* engine = &CaptureEngine::shared();
    // The engine pointer and the target are captured by value, as the lambda runs on a pool
    // thread.
    auto shipped = [engine, target] { return bool(engine->capture(target, {})); };
    auto shippedPhase = phase(seconds, shipped);
    const std::vector<double> shippedGaps = co_await shippedPhase;
    print(reportLine(QStringLiteral("capture as shipped"), shippedGaps, {}));

    // The area's pixels on the root, worked out once and kept.
    const auto config = ScrollFrameStream::configuration(target, {});
    if (!config) co_return 2;
    const QRect native = config->native;
    auto oneShot = [native] { return bool(xcapture::grabRootShm(native)); };
    auto shotPhase = phase(seconds, oneShot);
    const std::vector<double> shotGaps = co_await shotPhase;
    print(reportLine(QStringLiteral("screenshot, one filter kept"), shotGaps, {}));

    // Shared between this coroutine and the frame handler, whose copies live on in startShared and
    // the stream.
    auto counter = std::make_shared<StreamCounter>();
    CaptureStream::Handlers handlers;
    handlers.frame = [counter](StreamFrame frame) {
        // Read before the conversion, so the time one frame takes to convert is not added to its
        // own arrival time.
        const media::Nanos now = monotonicNow();
        if (counter->last) counter->gaps.push_back(double(now - *counter->last) / 1e6);
        counter->last = now;
        counter->complete += 1;
        QElapsedTimer t;
        t.start();
        if (StreamPicture::image(frame.image)) counter->convertTotal += msSince(t);
    };
    // Started on the pool; a shared owner crosses back.
    auto startShared = [c = *config, handlers]() -> tl::expected<std::shared_ptr<CaptureStream>, QString> {
        auto s = CaptureStream::start(c, handlers);
        if (!s) return tl::unexpected(s.error().text);
        // A shared pointer can be copied out of the future's result, which a sole owner cannot.
        return std::shared_ptr<CaptureStream>(std::move(*s));
    };
    QFuture<tl::expected<std::shared_ptr<CaptureStream>, QString>> opening = runOn(Priority::UserInitiated, startShared);
    const tl::expected<std::shared_ptr<CaptureStream>, QString> stream = co_await opening;
    if (!stream) {
        print(QStringLiteral("scroll-grab-bench: ") + stream.error());
        co_return 1;
    }
    auto sleeping = QCoro::sleepFor(std::chrono::milliseconds(int64_t(seconds * 1000)));
    // Waiting without blocking keeps the event loop running, so the flicker goes on and the stream
    // has changes to deliver.
    co_await sleeping;
    // The counters are read once the grab thread is joined.
    const std::shared_ptr<CaptureStream> running = *stream;
    // The captured pointer keeps the stream alive while stop() runs on the pool.
    auto stopping = [running] { running->stop(); };
    QFuture<void> stopped = runOn(Priority::UserInitiated, stopping);
    co_await stopped;
    const CaptureStream::Stats stats = running->stats();
    // A stream that delivered nothing shows a dash instead of dividing by zero.
    const QString average =
        counter->complete > 0 ? QString::number(counter->convertTotal / double(counter->complete), 'f', 1) : QStringLiteral("-");
    const QString extra = QStringLiteral("%1 complete, %2 idle, convert to a picture %3 ms")
                              .arg(counter->complete)
                              .arg(stats.idle)
                              .arg(average);
    print(reportLine(QStringLiteral("stream"), counter->gaps, extra));
    co_return 0;
}

} // namespace tw::ScrollGrabBench
