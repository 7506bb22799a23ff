/*
 * Measures the steps of putting a frozen picture into an overlay window and getting it to the X
 * server, and reports medians and maxima. A first set of pictures is presented once with its times
 * thrown away. Then each run makes a new set for each placement and presents its pictures one by
 * one, with a short pause after each. A separate loop splits the window's construction into finer
 * parts, without a picture. Windows are built and drawn on the calling thread, and only the real
 * grab is handed to a worker.
 */
#include "diagnostics/probes/present_bench.h"

#include "capture/capture_engine.h"
#include "capture/frozen_grab.h"
#include "capture/overlay_controller.h"
#include "capture/overlay_move_bench.h"
#include "capture/overlay_view.h"
#include "capture/overlay_window.h"
#include "core/screen_geometry.h"
#include "diagnostics/probe_report.h"
#include "platform/access.h"
#include "platform/capture.h"
#include "platform/screens.h"
#include "system/async.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>
#include <qguiapplication_platform.h>
#include <xcb/xcb.h>

namespace tw::PresentBench {

namespace {

// The content size off screen. Times the scale of 2 it is 6400 x 3600 pixels, the size of the
// synthetic picture, so keep the two in step.
constexpr int kPointW = 3200, kPointH = 1800;
constexpr double kScale = 2;

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One picture of a set: its name and kind word, the picture and, for the
// shared-memory kind, the segment it is read from.
struct Entry {
    QString name;
    // Only a label, printed as part of the result's key. The first word goes with a picture
    // without a segment, the second with one that has it.
    QString kind;  // "cgimage" or "iosurface"
    FrozenPicture picture;
};

struct Target {
    QString label;
    // Null means the window is placed off screen.
    QScreen* screen = nullptr;
};

// Waits until the server has carried out every request Qt sent: the
// commit of what the window drew.
void flushToServer() {
    // Delivers pending events first, so that painting they cause is sent before the round trip
    // below. User input is held back so that it cannot be handled inside a timed span.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        xcb_connection_t* c = x11->connection();
        // The server answers a client's requests in order, so this reply arrives only after the
        // earlier ones were processed. The reply is allocated for the caller to free, and freeing
        // a null one is harmless.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
}

// The union of every screen's frame in window-list points.
QRect screensUnion() {
    QRect u;
    for (QScreen* s : QGuiApplication::screens()) u = u.united(s->geometry());
    return u;
}

std::unique_ptr<OverlayWindow> offscreenWindow(const QSize& points) {
    const QRect u = screensUnion();
    // QRect::right() is the last column inside, hence the + 1. With one screen 1920 wide at 0 the
    // window starts at 1919 + 1 + 20000 = 21920.
    auto w = std::make_unique<OverlayWindow>(nullptr, QRect(QPoint(u.right() + 1 + 20000, u.top()), points), true);
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    return w;
}

// Each phase starts at the time the last one ended, so the phases leave no gap and their sum is
// the whole turn. Hiding and destroying the window comes after the last reading.
Phases presentOnce(const Entry& e, QScreen* screen) {
    Phases ph;
    double t = nowMs();
    std::unique_ptr<OverlayWindow> window;
    QSize content(kPointW, kPointH);
    if (screen) {
        content = screen->geometry().size();
        window = std::make_unique<OverlayWindow>(screen, screen->geometry(), true);
        // The smallest step above zero in 8 bits: the window is still mapped and drawn, but hardly
        // seen.
        window->setWindowOpacity(1.0 / 255.0);
        window->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        window = offscreenWindow(content);
    }
    auto controller = std::make_unique<OverlayController>();
    auto* view = new OverlayView(Rect(0, 0, content.width(), content.height()), controller.get(), 0, kScale);
    window->setContentView(view);
    double t2 = nowMs();
    ph.build = t2 - t;
    t = t2;

    view->setFrozen(e.picture);
    t2 = nowMs();
    ph.set = t2 - t;
    t = t2;

    // Sets the state of an overlay with the pointer resting in the middle and no drag begun. It is
    // written directly because the window lets mouse events through.
    view->pointer = Point(content.width() / 2.0, content.height() / 2.0);
    view->pointerInside = true;
    view->dragStart.reset();
    view->currentRect = Rect();
    view->refresh();
    t2 = nowMs();
    ph.pointer = t2 - t;
    t = t2;

    window->orderFront();
    // Paints at once instead of queueing an update, so the drawing counts in this phase and the
    // commit phase is left with events and the server's work.
    window->repaint();
    t2 = nowMs();
    ph.order = t2 - t;
    t = t2;

    flushToServer();
    ph.commit = nowMs() - t;

    window->orderOut();
    // Has the server finish hiding this window before the next one is timed.
    flushToServer();
    return ph;
}

struct Build {
    double window = 0, view = 0, attach = 0;
};

// Splits the build phase of presentOnce() into three, for the off-screen window only. Creating the
// controller counts toward the view's part.
Build buildOnce() {
    Build b;
    double t = nowMs();
    auto window = offscreenWindow(QSize(kPointW, kPointH));
    double t2 = nowMs();
    b.window = t2 - t;
    t = t2;
    auto controller = std::make_unique<OverlayController>();
    auto* view = new OverlayView(Rect(0, 0, kPointW, kPointH), controller.get(), 0, kScale);
    t2 = nowMs();
    b.view = t2 - t;
    t = t2;
    window->setContentView(view);
    b.attach = nowMs() - t;
    window->orderOut();
    return b;
}

// The real grab: the display with the most pixels, grabbed as the frozen
// overlay grabs it (read in place from shared memory) and as a plain picture.
struct RealGrab {
    // Width x height in pixels, used in the result's key.
    QString size;
    QImage image;
    FrozenPicture surface;
};

// Gives both pictures or none, so a real grab always yields a pair to compare. They are two grabs
// in a row, so a changing display can make their contents differ.
std::optional<RealGrab> realPictures(const std::vector<CaptureTarget>& targets) {
    const CaptureTarget* best = nullptr;
    for (const CaptureTarget& t : targets)
        if (!best || int64_t(t.pixelWidth) * t.pixelHeight > int64_t(best->pixelWidth) * best->pixelHeight) best = &t;
    if (!best) return std::nullopt;
    auto image = CaptureEngine::shared().captureSCK(*best, {});
    if (!image) return std::nullopt;
    auto frozen = FrozenGrab::capturePicture(*best, {});
    // Without a segment this would be a plain picture reported under the shared-memory label.
    if (!frozen || !frozen->surface) return std::nullopt;
    return RealGrab{QStringLiteral("%1x%2").arg(best->pixelWidth).arg(best->pixelHeight), *image, *frozen};
}

QString ms(double v) { return QString::asprintf("%.1f", v); }

} // namespace

// Takes a copy, so sorting leaves the caller's list in its order. For 4, 1, 3, 2 the result is
// index 2 of 1, 2, 3, 4, which is 3.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QCoro::Task<bool> run(int runs, bool real, bool onscreen, std::optional<QString> out) {
    ProbeReport report;
    runs = std::max(1, runs);
    // The screen with the largest frame; the first of equal ones.
    QScreen* chosen = nullptr;
    for (QScreen* s : ScreenGeometry::usableScreens()) {
        const QSize sz = s->geometry().size();
        if (!chosen || int64_t(sz.width()) * sz.height() >
                           int64_t(chosen->geometry().width()) * chosen->geometry().height())
            chosen = s;
    }
    // X gives a screen no colour space of its own: there is nothing to
    // convert into, so no display-space pictures.
    if (real && !access::screenCaptureGranted()) {
        report.say(QStringLiteral("present-bench: no Screen Recording access for this process; real grabs skipped"));
        // Must come before the lambda below, which copies the flag. The synthetic pictures are
        // still measured.
        real = false;
    }
    const std::vector<CaptureTarget> targets = FrozenGrab::wholeDisplayTargets(ScreenGeometry::currentScreens());

    // Makes new pictures on each call, so no presentation reuses one shown before. The captures
    // live in the lambda object, not in the coroutine, so the lambda has to outlive its tasks;
    // here each one is awaited while it is in scope.
    auto freshPictures = [real, targets]() -> QCoro::Task<std::vector<Entry>> {
        std::vector<Entry> set;
        if (const auto synthetic = OverlayMoveBench::benchPicture(QSize(6400, 3600))) {
            set.push_back({QStringLiteral("synthetic"), QStringLiteral("cgimage"), FrozenPicture{*synthetic, nullptr}});
            // If no shared copy can be made, the set goes on with the plain picture alone.
            if (auto shared = xcapture::sharedCopy(*synthetic))
                set.push_back({QStringLiteral("synthetic"), QStringLiteral("iosurface"),
                               FrozenPicture{shared->image, shared->shm}});
        }
        if (real) {
            auto grabbing = runOn(Priority::UserInitiated, [targets] { return realPictures(targets); });
            const std::optional<RealGrab> g = co_await grabbing;
            if (g) {
                const QString name = QStringLiteral("sck ") + g->size;
                set.push_back({name, QStringLiteral("cgimage"), FrozenPicture{g->image, nullptr}});
                set.push_back({name, QStringLiteral("iosurface"), g->surface});
            }
        }
        co_return set;
    };
    QTimer pause;
    pause.setSingleShot(true);

    QCoro::Task<std::vector<Entry>> warmTask = freshPictures();
    const std::vector<Entry> warm = co_await std::move(warmTask);
    if (warm.empty()) {
        report.say(QStringLiteral("present-bench FAILED: no picture"));
        report.writeOut(out);
        co_return false;
    }
    // Costs of first use, such as loading and filling caches, fall here and stay out of the
    // results.
    for (const Entry& e : warm) presentOnce(e, nullptr);

    std::vector<Target> presentTargets{{QStringLiteral("offscreen"), nullptr}};
    if (onscreen) presentTargets.push_back({QStringLiteral("onscreen"), chosen});
    // Sorted by key, so the lines come out in alphabetical order and not in the order measured.
    std::map<QString, std::vector<Phases>> results;
    // The runs are the outer loop, so a slow drift of the machine is spread over all the keys
    // instead of falling on one.
    for (int r = 0; r < runs; ++r) {
        for (const Target& target : presentTargets) {
            QCoro::Task<std::vector<Entry>> setTask = freshPictures();
            const std::vector<Entry> set = co_await std::move(setTask);
            for (const Entry& e : set) {
                const QString key = target.label + QLatin1Char(' ') + e.name + QLatin1Char(' ') + e.kind;
                results[key].push_back(presentOnce(e, target.screen));
                // Turns the event loop between presentations, so that work left by one window is
                // less likely to land in the next one's times.
                pause.start(30);
                co_await pause;
            }
        }
    }
    std::vector<Build> builds;
    for (int r = 0; r < runs; ++r) {
        builds.push_back(buildOnce());
        pause.start(30);
        co_await pause;
    }
    // Pulls one value out of each record; it serves both Build and Phases lists.
    auto column = [](const auto& list, auto field) {
        std::vector<double> v;
        for (const auto& x : list) v.push_back(field(x));
        return v;
    };
    const auto windows = column(builds, [](const Build& b) { return b.window; });
    report.say(QStringLiteral("present-bench build runs=%1 window=%2 view=%3 attach=%4 window_max=%5")
                   .arg(builds.size())
                   .arg(ms(median(windows)), ms(median(column(builds, [](const Build& b) { return b.view; }))),
                        ms(median(column(builds, [](const Build& b) { return b.attach; }))),
                        ms(windows.empty() ? 0 : *std::max_element(windows.begin(), windows.end()))));
    for (const auto& [key, list] : results) {
        // The median is taken over the sums, so it need not equal the five medians added up. Two
        // phases timed (1,5), (2,1), (9,2) have sums 6, 3, 11 with median 6, while their own
        // medians are 2 and 2.
        const auto turns = column(list, [](const Phases& p) { return p.turn(); });
        report.say(QStringLiteral("present-bench %1 runs=%2 turn_med=%3 build=%4 set=%5 pointer=%6 order=%7 commit=%8 turn_max=%9")
                       .arg(key)
                       .arg(list.size())
                       .arg(ms(median(turns)), ms(median(column(list, [](const Phases& p) { return p.build; }))),
                            ms(median(column(list, [](const Phases& p) { return p.set; }))),
                            ms(median(column(list, [](const Phases& p) { return p.pointer; }))),
                            ms(median(column(list, [](const Phases& p) { return p.order; }))),
                            ms(median(column(list, [](const Phases& p) { return p.commit; }))),
                            ms(turns.empty() ? 0 : *std::max_element(turns.begin(), turns.end()))));
    }
    report.writeOut(out);
    co_return true;
}

} // namespace tw::PresentBench
