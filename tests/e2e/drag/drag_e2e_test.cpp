// Drags begun at many moments after Copy Area's overlay maps, with every
// core busy: the real program, fresh for each drag (a fresh program is the
// slowest to freeze its picture), and a drag of 150 ms made through XTEST
// a set time after the overlay's window mapped. The picture may come
// before the press, between press and release, or after the release; each
// drag must end in a grab, never in an overlay left up with its rectangle.
#include "support/program_holds.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <gtest/gtest.h>

namespace {

using tw::test::output;
using tw::test::spin;
using tw::test::waitFor;

// Processes that keep every core busy (twice over) while they live. Each
// dies with the test however it ends: it asks the kernel for a kill when
// its parent goes.
class Load {
public:
    Load() {
        const int n = 2 * std::max(1, QThread::idealThreadCount());
        const pid_t parent = getpid();
        for (int i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);  // the parent went before the request
                volatile unsigned long spinning = 0;
                for (;;) spinning = spinning + 1;
            }
            if (pid > 0) kids_.push_back(pid);
        }
    }
    ~Load() {
        for (pid_t pid : kids_) ::kill(pid, SIGKILL);
        for (pid_t pid : kids_) waitpid(pid, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::vector<pid_t> kids_;
};

// Our own X connection: the root's map notices, and the pointer through XTEST.
class Pointer {
public:
    Pointer() : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = s->root;
        screen_ = QRect(0, 0, s->width_in_pixels, s->height_in_pixels);
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~Pointer() { xcb_disconnect(c_); }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;

    void forgetMaps() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) free(e);
    }
    // Waits until a window covering the whole screen maps (the overlay);
    // its clock starts then.
    bool waitOverlayMapped(QElapsedTimer& mapped, int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            xcb_generic_event_t* e = xcb_poll_for_event(c_);
            if (!e) {
                QThread::usleep(500);
                continue;
            }
            const bool map = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t w = map ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
            free(e);
            if (w && covers(w)) {
                mapped.start();
                return true;
            }
        }
        return false;
    }
    void move(QPoint at) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(at.x()), int16_t(at.y()), 0);
        xcb_flush(c_);
    }
    void button(bool down) {
        xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }

private:
    bool covers(xcb_window_t w) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        const bool all = g && QRect(g->x, g->y, g->width, g->height) == screen_;
        free(g);
        return all;
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    QRect screen_;
};

// Waits without running this process's event loop: the clock of a drag
// is kept to the millisecond.
void sleepUntil(const QElapsedTimer& clock, qint64 ms) {
    while (clock.elapsed() < ms) QThread::usleep(300);
}

QByteArray xdotool(const QStringList& args) { return output(QStringLiteral("xdotool"), args); }

TEST(DragE2E, EveryDragBegunAfterTheOverlayMapsMakesItsGrab) {
    // Milliseconds from the overlay's map to the press.
    const int delays[] = {0, 150, 300, 500};
    const int scale = tw::test::timeScale();
    const Load load;
    Pointer pointer;
    QStringList lost;
    for (const int delay : delays) {
        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(qEnvironmentVariable("TW_APP"), {});
        ASSERT_TRUE(app.waitForStarted());
        QString log;
        auto text = [&] {
            log += QString::fromUtf8(app.readAll());
            return log;
        };
        ASSERT_TRUE(waitFor([&] { return text().contains("tarnwick launched"); }, 120000)) << text().toStdString();
        spin(700);  // its overlay windows built ahead of the press

        const QPoint from(400, 300), to(700, 520);
        pointer.move(from);
        pointer.forgetMaps();
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
        QElapsedTimer mapped;
        ASSERT_TRUE(pointer.waitOverlayMapped(mapped, 60000 * scale)) << text().toStdString();
        sleepUntil(mapped, delay);
        pointer.button(true);
        for (int i = 1; i <= 6; ++i) {
            sleepUntil(mapped, delay + 25 * i);
            pointer.move(from + (to - from) * i / 6);
        }
        pointer.button(false);

        bool copied = false, cancelled = false;
        waitFor([&] {
            copied = text().contains("journey copied");
            cancelled = text().contains("journey cancelled");
            return copied || cancelled;
        }, 60000);
        // A release that went astray and was ended by the overlay's own
        // look at the button is a grab too; said, so a run shows how often.
        if (text().contains("the release of a drag never came"))
            std::printf("press %d ms after the map: its release went astray; the overlay ended the drag\n", delay);
        if (!copied) {
            lost << QStringLiteral("press %1 ms after the map: %2").arg(delay).arg(cancelled ? "cancelled" : "no grab, overlay up");
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            waitFor([&] { return text().contains("journey cancelled"); }, 20000);
        }
        tw::test::signalProcess(app, SIGTERM);
        if (!app.waitForFinished(30000)) {
            tw::test::signalProcess(app, SIGKILL);
            app.waitForFinished(5000);
        }
        // The holds the program logged, its quit's included, said for the
        // run's log.
        tw::test::sayHolds(text(), "the program");
    }
    EXPECT_TRUE(lost.isEmpty()) << lost.join(QLatin1Char('\n')).toStdString();
}

} // namespace
