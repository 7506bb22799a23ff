// An editor opened with the backdrop on, on a real window of the test's X
// session, left alone (no pointer, no key): the picture shows on a
// placeholder while the framed drawing is made, once that drawing came the
// frame is on the screen, and none of the redraws meanwhile holds the GUI
// thread. The screen is read back from the X server on a connection of the
// test's own (nothing the program sent is flushed or forced by the reading).
#include "window_fixtures.h"

#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "support/hold_watch.h"
#include "support/pool_hold.h"
#include "system/async.h"
#include "system/defaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThreadPool>
#include <QWindow>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::test {
namespace {

// Background jobs held until released; from then on each runs at once on a
// thread of its own, off the GUI thread.
class HeldPreviews {
public:
    explicit HeldPreviews(CanvasController& canvas) {
        canvas.setJobRunner([this](std::function<void()> job) {
            if (released_) return start(std::move(job));
            held_.push_back(std::move(job));
        });
    }
    ~HeldPreviews() {
        for (std::thread& t : threads_) t.join();
    }
    size_t held() const { return held_.size(); }
    void release() {
        released_ = true;
        while (!held_.empty()) {
            start(std::move(held_.front()));
            held_.pop_front();
        }
    }
    bool idle() const { return running_ == 0; }

private:
    void start(std::function<void()> job) {
        ++running_;
        threads_.emplace_back([this, job = std::move(job)] {
            job();
            --running_;
        });
    }
    bool released_ = false;
    std::deque<std::function<void()>> held_;
    std::vector<std::thread> threads_;
    std::atomic<int> running_{0};
};

// The screen's pixel at a global position, as the X server has it: read on
// a connection of the test's own.
QColor onScreen(QPoint at) {
    return QColor::fromRgb(screenPixel(at.x(), at.y()));
}

int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Reads the screen on threads of the test's own while the GUI thread turns
// its loop, held by none of the reading's round trips: whether it shows a
// colour within `near` of `colour` at `at`, at once or, with `waitMs`, within
// that time. A reading's thread is joined as the reader goes, once the test's
// verdict on the GUI thread's holds is made: a join waits for the thread to
// get a core, which a busy machine can make long.
class ScreenReader {
public:
    ~ScreenReader() {
        for (std::thread& t : threads_) t.join();
    }
    bool shows(QPoint at, const QColor& colour, int near, int waitMs = 0) {
        auto seen = std::make_shared<std::atomic<int>>(-1);
        threads_.emplace_back([seen, at, colour, near, waitMs] {
            QElapsedTimer t;
            t.start();
            do {
                if (distance(onScreen(at), colour) <= near) {
                    *seen = 1;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            } while (t.elapsed() < qint64(waitMs) * timeScale());
            *seen = 0;
        });
        waitFor([&] { return *seen >= 0; }, waitMs + 20000);
        return *seen == 1;
    }

private:
    std::vector<std::thread> threads_;
};

TEST(EditorFramedOpenX11, FirstPaintsHoldNothingAndTheFrameShowsOnceMadeWithoutInput) {
    prepareThreads();  // Qt's pool made of ordinary threads, as the program's
    clearSessions();
    // The program has shown windows before it opens an editor: the first
    // window of a process pays Qt's own start (its fonts, glyphs, styles and
    // threads) once, which is no editor's. A small plain one pays it here.
    {
        QImage small(320, 200, QImage::Format_RGB32);
        small.fill(Qt::gray);
        EditorWindowController warm(small, std::nullopt, std::nullopt, false, 1, Rect(0, 0, 1920, 1080));
        warm.canvas()->resetCheckTimes();
        warm.window()->show();
        ASSERT_TRUE(waitFor([&] { return warm.canvas()->longestDrawMs() > 0; }, 10000));
        warm.window()->hide();
    }

    // A flat ground, told apart from the placeholder and from the picture;
    // the shadow on, as it is by default.
    Backdrop framed;
    framed.enabled = true;
    framed.style = BackdropStyle::custom;
    framed.customFill = BackdropFill::flat;
    framed.customFrom = 0x20C040;
    framed.persist(Defaults::standard());
    const QColor ground(0x20, 0xC0, 0x40), ink(200, 40, 160);

    for (const QSize size : {QSize(1920, 1080), QSize(14000, 10000)}) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(ink);
        auto e = std::make_unique<EditorWindowController>(picture, std::nullopt, std::nullopt, false, 1,
                                                          Rect(0, 0, 1280, 800));
        picture = QImage();
        CanvasController& c = *e->canvas();
        ASSERT_TRUE(c.isFramed());
        HeldPreviews jobs(c);
        // The editor goes before the runner it was given, on an assertion's
        // early return too.
        const auto closeFirst = qScopeGuard([&] { e.reset(); });
        c.resetCheckTimes();
        // The opening's own work ends here, its window made on the X server
        // (round trips of Qt's, no paint).
        e->window()->winId();
        drainPostedEvents();

        // Qt's own pool as busy as the program's band work makes it, every
        // thread but the one it always leaves (Qt shares any large fill of
        // the GUI thread's out there and waits for it, a button's included):
        // no redraw waits for the held ones. The test's own waits for the
        // pool's threads (taking them, letting them go) lie outside the watch.
        auto busy = std::make_unique<PoolHold>(QThreadPool::globalInstance(), std::chrono::seconds(30), 1);
        ScreenReader screen;
        e->window()->show();
        // Painted, the framed drawing asked for and held: the placeholder
        // with the picture on it.
        QWidget* canvas = e->overlay();
        ASSERT_TRUE(waitFor([&] { return e->window()->windowHandle()->isExposed() && c.longestDrawMs() > 0; }, 10000));
        ASSERT_TRUE(c.settleInFlight());
        EXPECT_EQ(c.mainThreadFlattens(), 0);
        // Watched from here, once the window manager is done with the new
        // window and what it sent is handled: a new window's first showing
        // is Qt's own work on the GUI thread too (its X window made and
        // mapped, the window manager's property changes and exposes answered
        // with round trips, a new backing store faulted in as it is first
        // painted), which a busy machine's X server stretches past any bound.
        // The canvas's own first framed paint is judged on its own, off the
        // screen.
        EXPECT_TRUE(windowManagerSynced());
        drainXEvents();
        HoldWatch watch;
        const auto global = [&](Point view) {
            return canvas->mapToGlobal(QPoint(int(view.x), int(canvas->height() - view.y)));
        };
        const Rect output = *c.fittedOutputRect();
        const QPoint corner = global(Point(output.minX() + 3, output.maxY() - 3));
        const QPoint middle = global(c.toViewPoint(Point(size.width() / 2.0, size.height() / 2.0)));
        EXPECT_TRUE(screen.shows(middle, ink, 9, 10000)) << "the picture is not on the screen while its frame is made";
        EXPECT_FALSE(screen.shows(corner, ground, 60)) << "a frame on the screen before it was made";

        busy->open();
        EXPECT_FALSE(busy->timedOut()) << "a redraw waited for Qt's pool";

        // Let go: the drawing comes back on its own, and once it has come
        // the frame reaches the screen with nothing but time passing.
        jobs.release();
        ASSERT_TRUE(waitFor([&] { return c.previewCache().has_value(); }, 180000)) << "the framed drawing never came";
        EXPECT_TRUE(screen.shows(corner, ground, 12, 10000)) << "the frame that came is not on the screen";
        EXPECT_TRUE(screen.shows(middle, ink, 9));
        // The copies averaged down for the view come and are drawn too.
        EXPECT_TRUE(waitFor([&] { return jobs.idle(); }, 60000));
        drainPostedEvents();
        EXPECT_EQ(c.mainThreadFlattens(), 0);
        EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
        busy.reset();
        e->window()->hide();
        e.reset();
    }
    Defaults::standard().set(QStringLiteral("editor.backdrop.enabled"), false);
}

} // namespace
} // namespace tw::test
