// The recording bar and outline on a real X server, with and without a
// compositing manager: clicks go through the outline's window,
// a capture of the area that leaves the bar and outline out never composes
// a frame while the bar stands beside the area, and when the bar has to
// stand inside the area (nearly the whole screen) it is in no frame.
#include "flipper.h"
#include "platform/capture_stream.h"
#include "platform/panels.h"
#include "recording/ui/recording_control_bar.h"
#include "support/test_env.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <mutex>

using namespace tw;

namespace {

// Root pixels to the y-up global space of the test's one screen.
Rect global(const QRect& r) {
    const double h = QGuiApplication::primaryScreen()->geometry().height();
    return Rect(r.x(), h - r.y() - r.height(), r.width(), r.height());
}
Rect visibleFrame() { return global(QGuiApplication::primaryScreen()->geometry()); }

// The windows that hold the pointer, from the root's child to the deepest.
std::vector<uint32_t> windowsUnderPointer() {
    std::vector<uint32_t> out;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t w = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    while (true) {
        xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, w), nullptr);
        const xcb_window_t child = r ? r->child : xcb_window_t(XCB_WINDOW_NONE);
        std::free(r);
        if (child == XCB_WINDOW_NONE) break;
        out.push_back(child);
        w = child;
    }
    xcb_disconnect(c);
    return out;
}

// A window that counts the presses it gets.
class Target : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// The frames of a stream, kept for the test to look at.
struct Frames {
    std::mutex mu;
    std::vector<QImage> list;
    void add(const StreamFrame& f) {
        std::lock_guard<std::mutex> g(mu);
        list.push_back(f.image.copy());
    }
    std::vector<QImage> take() {
        std::lock_guard<std::mutex> g(mu);
        return list;
    }
    size_t size() {
        std::lock_guard<std::mutex> g(mu);
        return list.size();
    }
};

// A window of the whole screen under everything that changes colour 20
// times a second, through the palette; managed, so our panels stand above it.
class FlippingGround : public QWidget {
public:
    FlippingGround() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint) {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        startTimer(50);
    }

protected:
    void timerEvent(QTimerEvent*) override {
        ++step_;
        update();
    }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), test::paletteColor(step_)); }

private:
    int step_ = 0;
};

struct Capture {
    CaptureStream::Stats stats;
    std::vector<QImage> frames;
    QRect bar;  // where the bar stood, root pixels
};

// The bar and the outline on the screen, where the window manager put them.
void showBar(RecordingControlBar& bar, const QRect& area) {
    bar.show(global(area), visibleFrame());
    ASSERT_TRUE(test::waitShown(*bar.outlinePanel()));
    ASSERT_TRUE(test::waitShown(*bar.barPanel()));
    ASSERT_TRUE(test::windowManagerSynced());
}

// Shows the bar round `area` over the changing ground and captures the area
// until enough frames have come to judge by, leaving the bar and the
// outline out.
Capture captureBeside(const QRect& area, RecordingControlBar& bar) {
    FlippingGround ground;
    ground.show();
    EXPECT_TRUE(test::waitShown(ground));
    showBar(bar, area);
    Capture out;
    out.bar = bar.barPanel()->geometry();
    Frames frames;
    CaptureStreamConfig config;
    config.native = area;
    config.interval = media::kSecond / 30;
    config.leaveOut = bar.windowIDs();
    CaptureStream::Handlers h;
    h.frame = [&frames](StreamFrame f) { frames.add(f); };
    auto made = CaptureStream::start(config, h);
    EXPECT_TRUE(made) << (made ? "" : made.error().text.toStdString());
    if (!made) return out;
    // Until enough have come to judge by (each composed frame costs more on
    // a busy machine).
    test::waitFor([&frames] { return frames.size() > 8; }, 10000);
    (*made)->stop();
    out.stats = (*made)->stats();
    out.frames = frames.take();
    return out;
}

} // namespace

// The outline takes no input: a click in the area reaches the window
// there, and the outline's own window is never the one under the pointer,
// not even on a dash (a window manager's frame around it may be).
TEST(RecordingBarX11, ClicksGoThroughTheOutline) {
    Target target;
    target.setGeometry(200, 200, 800, 500);
    target.show();
    ASSERT_TRUE(test::waitShown(target));
    RecordingControlBar bar(nullptr);
    const QRect area(400, 300, 320, 180);
    showBar(bar, area);
    test::clickAt(area.x() + 20, area.y() + 20);
    EXPECT_TRUE(test::waitFor([&] { return target.presses == 1; }, 10000));
    test::clickAt(area.right() - 20, area.bottom() - 20);
    EXPECT_TRUE(test::waitFor([&] { return target.presses == 2; }, 10000));

    // The first dash of the top line, 2 pixels above the area's corner: the
    // pointer there is in no window of the outline's, down to the deepest.
    test::output(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(area.x() - 2),
                                            QString::number(area.y() - 2)});
    const std::vector<uint32_t> path = windowsUnderPointer();
    ASSERT_FALSE(path.empty());
    for (uint32_t w : path) EXPECT_NE(w, uint32_t(bar.outlinePanel()->winId()));
    // While the bar's own window is where a pointer over it is.
    const QRect b = bar.barPanel()->geometry();
    test::output(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(b.center().x()),
                                            QString::number(b.center().y())});
    const std::vector<uint32_t> onBar = windowsUnderPointer();
    EXPECT_NE(std::find(onBar.begin(), onBar.end(), uint32_t(bar.barPanel()->winId())), onBar.end());
    bar.dismiss();
}

TEST(RecordingBarX11, ABarBesideTheAreaCostsNoComposedFrame) {
    RecordingControlBar bar(nullptr);
    const Capture take = captureBeside(QRect(400, 300, 320, 180), bar);
    EXPECT_GT(take.stats.frames, 5);
    EXPECT_EQ(take.stats.composed, 0);
    // And no dash of the outline reached a frame: each is one colour.
    for (const QImage& f : take.frames) EXPECT_EQ(test::pixelsNot(f, f.rect(), test::centre(f), 40), 0);
}

TEST(RecordingBarX11, ABarInsideTheAreaIsInNoFrame) {
    RecordingControlBar bar(nullptr);
    const QRect area = QGuiApplication::primaryScreen()->geometry().adjusted(20, 20, -20, -20);
    const Capture take = captureBeside(area, bar);
    ASSERT_TRUE(area.contains(take.bar)) << "the bar stands inside the area";
    EXPECT_GT(take.stats.composed, 0);
    ASSERT_GT(take.frames.size(), 5u);
    const QRect barInFrame = take.bar.translated(-area.topLeft());
    for (const QImage& f : take.frames) {
        // Where the bar stands the frame shows the window under it, one colour.
        const QColor under = f.pixelColor(barInFrame.center());
        EXPECT_GE(test::paletteIndex(under), 0);
        EXPECT_EQ(test::pixelsNot(f, barInFrame, under, 40), 0);
    }
}
