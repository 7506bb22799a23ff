#pragma once
// The scroll-capture end-to-end fixture: the real program started in the
// test's private X session, a window showing a tall synthetic page that the
// wheel scrolls and that records the keys it gets, and the ways a user
// reaches Scroll Capture (its hot key, a drag over the page) and reads its
// outcome (the clipboard, the history, the bar on screen).
#include "scroll/tall_page.h"
#include "platform/keys.h"
#include "support/program_holds.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace tw::test::scroll_e2e {

using tw::test::output;
using tw::test::spin;
using tw::test::waitFor;

inline QByteArray xdotool(const QStringList& args) { return output(QStringLiteral("xdotool"), args); }

// Rows the page moves for one wheel click.
inline constexpr int kRowsPerClick = 37;

// A window showing a tall page that the wheel scrolls, placed exactly (no
// window manager in the way) like an application's scrolling view.
class PageWindow : public QWidget {
public:
    PageWindow() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    tw::test::TallPage page;
    int offset = 0;
    int furthest = 0;
    QStringList keys;  // every key pressed while the page has the keyboard

    int travel() const { return page.spec().pageRows - page.bodyRows(); }
    // The keys it got but modifiers: the program grabs only a hot key's
    // whole combination, so its Control and Alt going down reach the page.
    QStringList keysButModifiers() const {
        QStringList got = keys;
        got.removeIf([](const QString& k) {
            return k == QLatin1String("Control") || k == QLatin1String("Alt") || k == QLatin1String("Shift");
        });
        return got;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        tw::test::WindowState state;
        state.offset = offset;
        QPainter(this).drawImage(0, 0, page.window(state));
    }
    void keyPressEvent(QKeyEvent* e) override { keys << QKeySequence(e->key()).toString(); }
    void wheelEvent(QWheelEvent* e) override {
        const int clicks = -e->angleDelta().y() / 120;
        offset = std::clamp(offset + clicks * kRowsPerClick, 0, travel());
        furthest = std::max(furthest, offset);
        update();
    }
};

// Presses a key the moment the program maps a window of the bar's size,
// through XTEST from this process: no program to start in between, so the
// press lands while the session behind the bar is still starting its frame
// stream (it takes tens of milliseconds).
class BarWatch {
public:
    BarWatch() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~BarWatch() { xcb_disconnect(c_); }
    BarWatch(const BarWatch&) = delete;
    BarWatch& operator=(const BarWatch&) = delete;

    // `carbonKey` is the key's stored code (36 Return, 53 Escape).
    bool pressWhenShown(uint32_t carbonKey, int ms) {
        const auto evdev = tw::keys::evdevForCarbon(carbonKey);
        if (!evdev) return false;
        const uint8_t keycode = uint8_t(*evdev + 8);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            // The page keeps painting (the overlay going exposes it).
            QCoreApplication::processEvents();
            xcb_generic_event_t* e = xcb_poll_for_event(c_);
            if (!e) {
                // Asleep until the server says something, or the page's
                // own events are due.
                pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
                ::poll(&p, 1, 5);
                continue;
            }
            const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t w = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
            free(e);
            if (!mapped || !barSized(w)) continue;
            // The keys are taken in the same turn that shows the bar, and
            // the window manager may map the bar first: the press comes 5 ms
            // later, as fast as a hand comes, still well inside the tens of
            // ms the frame stream takes to start (the moment this test is
            // about, which no event of the program's marks from outside).
            pump(5);
            xcb_test_fake_input(c_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_flush(c_);
            pump(12);  // as a hand (and xdotool) lets go
            xcb_test_fake_input(c_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            // A round trip: the server has taken the release before this
            // connection goes (a release lost there leaves the key down, and
            // whoever grabbed its press keeps the keyboard).
            free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
            return true;
        }
        return false;
    }

private:
    // Keeps the page answering for `ms`, asleep between its events.
    static void pump(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
    }
    // The window, or the client the window manager framed in it, is 350 x 40.
    bool barSized(xcb_window_t w) {
        std::vector<xcb_window_t> look{w};
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr)) {
            const xcb_window_t* kids = xcb_query_tree_children(tree);
            look.insert(look.end(), kids, kids + xcb_query_tree_children_length(tree));
            free(tree);
        }
        for (xcb_window_t x : look) {
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, x), nullptr);
            const bool fits = g && g->width == 350 && g->height == 40;
            free(g);
            if (fits) return true;
        }
        return false;
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

class ScrollE2E : public ::testing::Test {
protected:
    void SetUp() override {
        dataDir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick");
        window.setGeometry(area);
        window.show();
        ASSERT_TRUE(tw::test::waitShown(window));
        tw::test::markClipboard();
        ASSERT_TRUE(waitFor([] { return clipboardText() == "marker"; }));

        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(qEnvironmentVariable("TW_APP"), {});
        ASSERT_TRUE(app.waitForStarted());
        // Its hot keys are taken before it says so.
        ASSERT_TRUE(waitFor([&] { return logText().contains(QStringLiteral("tarnwick launched")); }));
    }
    void TearDown() override {
        if (app.state() == QProcess::Running) {
            tw::test::signalProcess(app, SIGTERM);
            app.waitForFinished(5000);
        }
        // The holds the program logged, its quit's included, said for the run's log.
        tw::test::sayHolds(logText(), "the program");
    }

    QString logText() {
        log += QString::fromUtf8(app.readAll());
        return log;
    }
    static QByteArray clipboardText() {
        return output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
    }
    static QByteArray clipboardPng() {
        return output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                                QStringLiteral("image/png"), QStringLiteral("-o")});
    }

    // A shown window of the program that `fits` accepts, on the root.
    std::optional<QRect> programWindow(const std::function<bool(const QRect&)>& fits) {
        const QByteArray ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"),
                                        QStringLiteral("^tarnwick$")});
        for (const QByteArray& id : ids.split('\n')) {
            if (id.trimmed().isEmpty()) continue;
            const QRect r = tw::test::xGeometry(QString::fromUtf8(id.trimmed()));
            if (fits(r)) return r;
        }
        return std::nullopt;
    }
    std::optional<QRect> bar() {
        return programWindow([](const QRect& r) { return r.width() == 350 && r.height() == 40; });
    }

    // The hot key and the drag over the page window; the bar is on its way.
    // `withMouseUp` goes in the same xdotool command as the mouse-up, right
    // after it (a key pressed as the button comes up).
    void dragOverThePage(const QStringList& withMouseUp = {}) {
        const int before = logText().count(QStringLiteral("overlay presented in"));
        xdotool({QStringLiteral("mousemove"), QString::number(area.center().x()), QString::number(area.center().y())});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+6")});
        ASSERT_TRUE(waitFor([&] { return logText().count(QStringLiteral("overlay presented in")) > before; }))
            << logText().toStdString();
        // The overlay takes the pointer once it is up: the drag is its.
        ASSERT_TRUE(waitFor([] { return tw::test::pointerGrabbed(); }, 10000)) << "the overlay never took the pointer";
        const QPoint from = area.topLeft(), to = area.topLeft() + QPoint(area.width(), area.height());
        xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                 QStringLiteral("mousedown"), QStringLiteral("1")});
        xdotool({QStringLiteral("mousemove"), QString::number(area.center().x()), QString::number(area.center().y())});
        spin(50);
        xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
        spin(50);
        xdotool(QStringList{QStringLiteral("mouseup"), QStringLiteral("1")} + withMouseUp);
    }
    // The hot key, the drag over the page window, and the bar on screen.
    void startOverThePage() {
        const int framed = logText().count(QStringLiteral("scroll capture: first frame"));
        dragOverThePage();
        ASSERT_TRUE(waitFor([&] { return bar().has_value(); })) << "the bar never showed\n" << logText().toStdString();
        // The bar sits below the area, the outline just outside it. (Once,
        // on a busy machine, the bar was read at the screen's top as it came
        // and below the area right after: its place is waited for.)
        EXPECT_TRUE(waitFor([&] { return bar() && bar()->top() == area.bottom() + 1 + 3 + 8; }))
            << "the bar stands at " << (bar() ? bar()->top() : -1);
        // The page as it stands is the session's first frame before it moves.
        ASSERT_TRUE(waitFor([&] { return logText().count(QStringLiteral("scroll capture: first frame")) > framed; }))
            << "no first frame\n" << logText().toStdString();
        xdotool({QStringLiteral("mousemove"), QString::number(area.center().x()), QString::number(area.center().y())});
    }
    // Wheel clicks over the page, one at a time, as a hand turns the wheel.
    void scroll(int clicks) {
        for (int i = 0; i < clicks; ++i) {
            xdotool({QStringLiteral("click"), QStringLiteral("5")});
            spin(90);
        }
    }
    // Gives the page the keyboard, as the program the user works in, and
    // shows that a key reaches it.
    void focusThePage() {
        window.activateWindow();
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }));
        window.keys.clear();
        xdotool({QStringLiteral("key"), QStringLiteral("a")});
        ASSERT_TRUE(waitFor([&] { return window.keys.contains(QStringLiteral("A")); })) << "the page has no keyboard";
        window.keys.clear();
    }
    // The keys the page got, modifiers left out, up to a marker key typed
    // now: X hands keys over in order, so any the page was to get from
    // earlier presses came before the marker.
    QStringList keysBeforeAMarker() {
        xdotool({QStringLiteral("key"), QStringLiteral("z")});
        if (!waitFor([&] { return window.keys.contains(QStringLiteral("Z")); }, 5000)) return {QStringLiteral("(no marker)")};
        QStringList got = window.keysButModifiers();
        got.removeAll(QStringLiteral("Z"));
        window.keys.clear();
        return got;
    }
    // Sessions the program discarded so far (with the area choice, or from its bar).
    int discarded() { return int(logText().count(QStringLiteral("scroll capture: discarded"))); }
    // Sessions finished by Done (its button or key) so far, apart from those a settled page ended.
    int finishedByDone() { return int(logText().count(QStringLiteral("scroll capture: finished by Done"))); }
    QImage delivered(int ms) {
        QByteArray png;
        waitFor([&] {
            png = clipboardPng();
            return png.startsWith("\x89PNG");
        }, ms);
        return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    }
    QByteArray lastRow(const QString& columns) {
        return output(QStringLiteral("sqlite3"), {dataDir + QStringLiteral("/history.sqlite"),
                                                  QStringLiteral("SELECT ") + columns +
                                                      QStringLiteral(" FROM captures ORDER BY id DESC LIMIT 1;")})
            .trimmed();
    }
    // Rows of the picture that differ from the page's ground truth.
    int differingRows(const QImage& img) {
        return differingRows(img, window.page.truth(window.furthest + window.page.bodyRows(), {}, window.page.contentWidth()));
    }
    // Rows of the picture that differ from `expected`.
    static int differingRows(const QImage& img, const QImage& expected) {
        const QImage truth = expected.convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(img.size(), truth.size());
        if (img.size() != truth.size()) return -1;
        int rows = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) != truth.pixel(x, y)) {
                    ++rows;
                    break;
                }
        return rows;
    }

    const QRect area{400, 200, 320, 300};
    PageWindow window;
    QProcess app;
    QString log, dataDir;
};


} // namespace tw::test::scroll_e2e
