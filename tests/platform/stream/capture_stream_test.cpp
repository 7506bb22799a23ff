// The capture stream under a private X server: frames follow a window that
// changes colour, a still area costs no frames, left-out windows are absent
// only through the composition road and only while over the area, the
// pointer and click rings are drawn where they are, a consumer holding
// every buffer drops frames instead of blocking, and the stream ends by
// itself when its X server goes.
#include "flipper.h"
#include "platform/capture_stream.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QProcess>
#include <QThread>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/prctl.h>
#include <csignal>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

using namespace tw;
using tw::media::kSecond;

namespace {

const QRect kArea(200, 150, 240, 160);

// What a stream delivered: copies of the frames (the stream's buffers go
// back at once), or the frames themselves when asked to hold them.
struct Collector {
    std::mutex mu;
    std::vector<StreamFrame> frames;
    std::vector<StreamFrame> held;
    bool hold = false;
    std::atomic<int> stops{0};
    QString why;

    CaptureStream::Handlers handlers() {
        CaptureStream::Handlers h;
        h.frame = [this](StreamFrame f) {
            std::lock_guard lock(mu);
            if (hold) held.push_back(f);
            frames.push_back(StreamFrame{f.image.copy(), f.time});
        };
        h.stopped = [this](const QString& w) {
            std::lock_guard lock(mu);
            why = w;
            ++stops;
        };
        return h;
    }
    size_t count() {
        std::lock_guard lock(mu);
        return frames.size();
    }
    StreamFrame last() {
        std::lock_guard lock(mu);
        return frames.empty() ? StreamFrame{} : frames.back();
    }
    std::vector<StreamFrame> all() {
        std::lock_guard lock(mu);
        return frames;
    }
};

bool everyPixelOpaque(const QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((line[x] >> 24) != 0xFF) return false;
    }
    return true;
}

// The screen as the X server shows it now (a compositing manager paints a
// new window or colour a moment after the change).
QImage screenNow() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

// Waits until the screen shows palette colour `step` at a root point.
bool screenShows(const QPoint& at, int step) {
    return test::waitFor([&] { return test::paletteIndex(screenNow().pixelColor(at), 4) == step; }, 10000);
}

// Waits until `n` more of the stream's deadlines have passed (each reads
// the server's news first): what changed before has been seen by then.
bool deadlinesPass(const CaptureStream& stream, int n) {
    const auto passed = [&] {
        const CaptureStream::Stats s = stream.stats();
        return s.frames + s.idle + s.late + s.busy;
    };
    const qint64 until = passed() + n;
    return test::waitFor([&] { return passed() >= until; }, 10000);
}

CaptureStreamConfig config(QRect native, int fps) {
    CaptureStreamConfig c;
    c.native = native;
    c.interval = kSecond / fps;
    return c;
}

xcb_connection_t* xconn() {
    static xcb_connection_t* c = [] {
        xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
        // XFixes answers a client only after it told its version.
        std::free(xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 4, 0), nullptr));
        return conn;
    }();
    return c;
}

void warpPointer(int x, int y) {
    xcb_connection_t* c = xconn();
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_warp_pointer(c, XCB_NONE, s->root, 0, 0, 0, 0, int16_t(x), int16_t(y));
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

TEST(CaptureStream, FramesFollowAWindowThatChangesColourInOrder) {
    test::Flipper flip(kArea);
    ASSERT_TRUE(flip.ok());
    ASSERT_TRUE(screenShows(kArea.center(), 0));
    Collector got;
    QElapsedTimer ran;
    ran.start();
    auto stream = CaptureStream::start(config(kArea, 30), got.handlers());
    ASSERT_TRUE(stream) << stream.error().text.toStdString();
    // A second of changes: sixty steps.
    flip.start(kSecond / 60, 60);
    ASSERT_TRUE(test::waitFor([&] { return flip.steps() >= 60; }, 20000));
    flip.stop();
    // The stream catches up with the last colour before it stops.
    const int lastStep = flip.steps();
    ASSERT_TRUE(test::waitFor(
        [&] { return test::paletteIndex(test::centre(got.last().image), 4) == lastStep % test::kPaletteSize; }, 10000));
    (*stream)->stop();
    const double deadlines = double(ran.nsecsElapsed()) / double(kSecond / 30);

    const auto frames = got.all();
    // Every deadline of the run is one frame, an idle one or one a busy
    // machine made the grab miss (late), give or take the ends; never more
    // frames than deadlines. How few are late is the recorder bench's.
    const auto s0 = (*stream)->stats();
    EXPECT_NEAR(double(qint64(frames.size()) + s0.idle + s0.late + s0.busy), deadlines, 3);
    EXPECT_LE(double(frames.size()), deadlines + 1);
    int last = -1, first = -1, steps = 0, repeats = 0;
    std::string seen;  // the colours in order, for a failure's message
    for (size_t i = 0; i < frames.size(); ++i) {
        const QImage& img = frames[i].image;
        ASSERT_EQ(img.size(), kArea.size());
        ASSERT_EQ(img.format(), QImage::Format_RGB32);
        EXPECT_TRUE(everyPixelOpaque(img)) << "frame " << i;
        const int index = test::paletteIndex(test::centre(img), 4);
        ASSERT_GE(index, 0) << "frame " << i << " shows no palette colour";
        if (i == 0) first = index;
        seen += std::to_string(index) + ' ';
        // A whole picture of one step: the window is one colour.
        EXPECT_EQ(test::pixelsNot(img, img.rect(), test::paletteColor(index), 4), 0) << "frame " << i;
        if (i > 0) {
            // Two colours a frame; a busy machine may delay a grab (one
            // step more, then one less), never backwards.
            const int step = (index - last + test::kPaletteSize) % test::kPaletteSize;
            EXPECT_LE(step, 8) << "frame " << i << " goes back";
            repeats += step == 0;
            steps += step;
            EXPECT_GT(frames[i].time, frames[i - 1].time) << "frame " << i;
        }
        last = index;
    }
    EXPECT_LE(repeats, 3);
    // Every colour change is counted once from the first frame's colour on.
    EXPECT_EQ(first + steps, lastStep) << seen;
    const auto s = (*stream)->stats();
    EXPECT_EQ(s.frames, qint64(frames.size()));
    EXPECT_EQ(s.composed, 0);
}

TEST(CaptureStream, AStillAreaCostsNoFramesAfterTheFirst) {
    test::Flipper flip(kArea);
    flip.show(3);
    ASSERT_TRUE(screenShows(kArea.center(), 3));
    Collector got;
    auto stream = CaptureStream::start(config(kArea, 60), got.handlers());
    ASSERT_TRUE(stream) << stream.error().text.toStdString();
    ASSERT_TRUE(deadlinesPass(**stream, 30));
    EXPECT_EQ(got.count(), 1u);
    // A change beside the area is no change of the area.
    test::Flipper beside(QRect(kArea.right() + 20, kArea.top(), 50, 50));
    beside.show(5);
    ASSERT_TRUE(screenShows(QPoint(kArea.right() + 45, kArea.top() + 25), 5));
    ASSERT_TRUE(deadlinesPass(**stream, 10));
    EXPECT_EQ(got.count(), 1u);
    flip.show(4);
    ASSERT_TRUE(test::waitFor([&] { return test::paletteIndex(test::centre(got.last().image), 4) == 4; }, 10000));
    ASSERT_TRUE(deadlinesPass(**stream, 10));
    (*stream)->stop();
    EXPECT_LE(got.count(), 3u);
    EXPECT_GT((*stream)->stats().idle, 30);
}

TEST(CaptureStream, LeftOutWindowsAreAbsentOnlyThroughTheCompositionWhileOverTheArea) {
    test::Flipper under(kArea.adjusted(-20, -20, 20, 20));
    under.show(1);
    const QRect away(kArea.right() + 100, kArea.bottom() + 100, 80, 60);
    test::Flipper panel(away);  // stands for one of our panels
    panel.show(8);
    ASSERT_TRUE(screenShows(kArea.center(), 1));
    ASSERT_TRUE(screenShows(away.center(), 8));
    Collector got;
    CaptureStreamConfig c = config(kArea, 30);
    c.leaveOut = {panel.window()};
    auto stream = CaptureStream::start(c, got.handlers());
    ASSERT_TRUE(stream) << stream.error().text.toStdString();
    ASSERT_TRUE(test::waitFor([&] { return got.count() >= 1; }, 10000));
    ASSERT_TRUE(deadlinesPass(**stream, 3));
    EXPECT_EQ((*stream)->stats().composed, 0);  // nothing in the way: plain grabs

    // Over the area: the frames show what lies under it.
    panel.moveTo(QRect(kArea.x() + 40, kArea.y() + 30, 80, 60));
    ASSERT_TRUE(test::waitFor([&] { return (*stream)->stats().composed >= 1; }, 10000));
    const size_t before = got.count();
    under.show(2);
    ASSERT_TRUE(test::waitFor([&] { return got.count() > before; }, 10000));
    ASSERT_TRUE(deadlinesPass(**stream, 3));  // the change wholly in
    const QImage img = got.last().image;
    EXPECT_TRUE(everyPixelOpaque(img));
    EXPECT_EQ(test::pixelsNot(img, img.rect(), test::paletteColor(2), 4), 0) << "the left-out window shows";

    // Away again: plain grabs once more.
    panel.moveTo(away);
    ASSERT_TRUE(deadlinesPass(**stream, 3));  // the move seen, and its frame made
    const qint64 composed = (*stream)->stats().composed;
    under.show(3);
    ASSERT_TRUE(test::waitFor([&] { return test::paletteIndex(test::centre(got.last().image), 4) == 3; }, 10000));
    ASSERT_TRUE(deadlinesPass(**stream, 3));
    EXPECT_EQ((*stream)->stats().composed, composed);
    (*stream)->stop();
}

TEST(CaptureStream, AnOutlineCutToARingAroundTheAreaIsNotInTheWay) {
    test::Flipper under(kArea.adjusted(-20, -20, 20, 20));
    under.show(1);
    test::Flipper outline(kArea.adjusted(-3, -3, 3, 3));
    outline.show(0);
    outline.shapeToRing(2);
    Collector got;
    CaptureStreamConfig c = config(kArea, 30);
    c.leaveOut = {outline.window()};
    auto stream = CaptureStream::start(c, got.handlers());
    ASSERT_TRUE(stream) << stream.error().text.toStdString();
    under.show(4);
    ASSERT_TRUE(test::waitFor([&] { return test::paletteIndex(test::centre(got.last().image), 4) == 4; }, 10000));
    EXPECT_EQ(test::pixelsNot(got.last().image, got.last().image.rect(), test::paletteColor(4), 4), 0);
    EXPECT_EQ((*stream)->stats().composed, 0);  // plain grabs: its ring lies outside the area

    // Grown over the area, the same window is left out by composing.
    outline.shapeToRing(20);
    ASSERT_TRUE(test::waitFor([&] { return (*stream)->stats().composed >= 1; }, 10000));
    under.show(5);
    ASSERT_TRUE(test::waitFor([&] { return test::paletteIndex(test::centre(got.last().image), 4) == 5; }, 10000));
    ASSERT_TRUE(deadlinesPass(**stream, 3));  // the change wholly in
    EXPECT_EQ(test::pixelsNot(got.last().image, got.last().image.rect(), test::paletteColor(5), 4), 0);
    (*stream)->stop();
}

TEST(CaptureStream, ThePointerIsDrawnWhereItIs) {
    test::Flipper flip(kArea);
    flip.show(8);  // white
    ASSERT_TRUE(screenShows(kArea.center(), 8));
    const QColor white = test::paletteColor(8);
    warpPointer(10, 10);  // outside the area
    Collector got;
    CaptureStreamConfig c = config(kArea, 60);
    c.showsCursor = true;
    auto stream = CaptureStream::start(c, got.handlers());
    ASSERT_TRUE(stream) << stream.error().text.toStdString();
    ASSERT_TRUE(test::waitFor([&] { return got.count() >= 1; }, 10000));
    EXPECT_EQ(test::pixelsNot(got.last().image, got.last().image.rect(), white), 0);

    for (const QPoint at : {QPoint(kArea.x() + 60, kArea.y() + 50), QPoint(kArea.x() + 170, kArea.y() + 100)}) {
        const size_t before = got.count();
        warpPointer(at.x(), at.y());
        ASSERT_TRUE(test::waitFor([&] { return got.count() > before; }, 10000));
        ASSERT_TRUE(deadlinesPass(**stream, 3));  // the move wholly in
        // The cursor as the server shows it, blended over white at its hot spot.
        xcb_connection_t* x = xconn();
        std::unique_ptr<xcb_xfixes_get_cursor_image_reply_t, decltype(&std::free)> cur(
            xcb_xfixes_get_cursor_image_reply(x, xcb_xfixes_get_cursor_image(x), nullptr), &std::free);
        ASSERT_TRUE(cur);
        ASSERT_EQ(QPoint(cur->x, cur->y), at);
        const QImage frame = got.last().image;
        const uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(cur.get());
        int drawn = 0;
        for (int cy = 0; cy < cur->height; ++cy)
            for (int cx = 0; cx < cur->width; ++cx) {
                const uint32_t s = px[cy * cur->width + cx];
                const int a = int(s >> 24);
                const QPoint p(at.x() - cur->xhot + cx - kArea.x(), at.y() - cur->yhot + cy - kArea.y());
                if (!frame.rect().contains(p)) continue;
                const auto expect = [&](int shift) { return int((s >> shift) & 0xFF) + 255 * (255 - a) / 255; };
                const QColor got = frame.pixelColor(p);
                EXPECT_NEAR(got.red(), expect(16), 2) << cx << "," << cy;
                EXPECT_NEAR(got.green(), expect(8), 2) << cx << "," << cy;
                EXPECT_NEAR(got.blue(), expect(0), 2) << cx << "," << cy;
                if (a > 0 && (s & 0xFFFFFF) != 0xFFFFFF) ++drawn;
            }
        EXPECT_GT(drawn, 10);
        // Nothing of it anywhere else.
        const QRect box(at.x() - cur->xhot - kArea.x(), at.y() - cur->yhot - kArea.y(), cur->width, cur->height);
        QImage rest = frame.copy();
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x0 = box.left(); x0 <= box.right(); ++x0)
                if (rest.rect().contains(x0, y)) rest.setPixelColor(x0, y, white);
        EXPECT_EQ(test::pixelsNot(rest, rest.rect(), white), 0);
    }
    (*stream)->stop();
    EXPECT_TRUE(everyPixelOpaque(got.last().image));
}

TEST(CaptureStream, ClickRingsShowAroundThePressAndFade) {
    test::Flipper flip(kArea);
    flip.show(8);
    ASSERT_TRUE(screenShows(kArea.center(), 8));
    const QColor white = test::paletteColor(8);
    Collector got;
    CaptureStreamConfig c = config(kArea, 60);
    c.showsClicks = true;
    auto stream = CaptureStream::start(c, got.handlers());
    ASSERT_TRUE(stream) << stream.error().text.toStdString();
    ASSERT_TRUE(test::waitFor([&] { return got.count() >= 1; }, 10000));
    const QPoint at(kArea.x() + 100, kArea.y() + 80);
    (*stream)->click(at, monotonicNow());
    // Mid-way the ring is drawn around the press, and its centre is clear.
    const auto ringSeen = [&] {
        for (const StreamFrame& f : got.all()) {
            const QPoint c0 = at - kArea.topLeft();
            if (test::pixelsNot(f.image, QRect(c0 - QPoint(30, 30), QSize(61, 61)), white) > 40 &&
                test::pixelsNot(f.image, QRect(c0 - QPoint(3, 3), QSize(7, 7)), white) == 0 &&
                test::pixelsNot(f.image, QRect(0, 0, 60, 40), white) == 0)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(test::waitFor(ringSeen, 10000));
    // Faded: the last frame is clear again, and the stream is idle.
    EXPECT_TRUE(test::waitFor([&] { return test::pixelsNot(got.last().image, got.last().image.rect(), white) == 0; }, 10000));
    // The fade's end may still bring a clear frame or two; then ten deadlines
    // pass with none.
    EXPECT_TRUE(test::waitFor([&] {
        const size_t settled = got.count();
        return deadlinesPass(**stream, 10) && got.count() == settled;
    }, 10000));
    (*stream)->stop();
}

TEST(CaptureStream, AConsumerHoldingEveryBufferLosesFramesButNeverBlocksTheStream) {
    test::Flipper flip(kArea);
    Collector got;
    got.hold = true;
    CaptureStreamConfig c = config(kArea, 60);
    c.buffers = 3;
    auto stream = CaptureStream::start(c, got.handlers());
    ASSERT_TRUE(stream) << stream.error().text.toStdString();
    flip.start(kSecond / 60);
    // Changes keep coming while every buffer is held: the stream counts
    // them busy and delivers nothing more.
    EXPECT_TRUE(test::waitFor([&] { return (*stream)->stats().busy > 5; }, 10000));
    EXPECT_EQ(got.count(), 3u);
    {
        std::lock_guard lock(got.mu);
        got.held.clear();  // the buffers go back to the pool
        got.hold = false;
    }
    const size_t before = got.count();
    EXPECT_TRUE(test::waitFor([&] { return got.count() > before + 10; }, 10000));
    flip.stop();
    (*stream)->stop();
}

TEST(CaptureStream, FramesOutliveTheStreamThatMadeThem) {
    test::Flipper flip(kArea);
    flip.show(6);
    ASSERT_TRUE(screenShows(kArea.center(), 6));
    Collector got;
    got.hold = true;
    auto stream = CaptureStream::start(config(kArea, 60), got.handlers());
    ASSERT_TRUE(stream) << stream.error().text.toStdString();
    ASSERT_TRUE(test::waitFor([&] { return got.count() >= 1; }, 10000));
    stream->reset();
    std::lock_guard lock(got.mu);
    ASSERT_EQ(got.held.size(), 1u);
    EXPECT_EQ(test::paletteIndex(test::centre(got.held.front().image), 4), 6);
}

TEST(CaptureStream, TheStreamEndsByItselfWhenItsXServerGoes) {
    // A second, private X server just for this stream.
    QProcess server;
    server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("320x240x24")});
    ASSERT_TRUE(server.waitForStarted(5000));
    ASSERT_TRUE(test::waitFor([&] { return server.waitForReadyRead(50) || server.canReadLine(); }, 10000));
    const QByteArray number = server.readLine().trimmed();
    ASSERT_FALSE(number.isEmpty());
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":" + number);
    Collector got;
    auto stream = CaptureStream::start(config(QRect(0, 0, 64, 64), 60), got.handlers());
    qputenv("DISPLAY", display);
    ASSERT_TRUE(stream) << stream.error().text.toStdString();
    ASSERT_TRUE(test::waitFor([&] { return got.count() >= 1; }, 10000));
    server.kill();
    server.waitForFinished(5000);
    ASSERT_TRUE(test::waitFor([&] { return got.stops.load() > 0; }, 10000));
    (*stream)->stop();
    EXPECT_EQ(got.stops.load(), 1);
    EXPECT_EQ(got.why, QStringLiteral("The connection to the X server was lost."));
}

TEST(CaptureStream, AFrameAPixelOffTheAreasSizeIsReadNotScaled) {
    // Even frame sizes and rounding at fractional scales leave the frame a
    // pixel smaller or larger than the area, at the screen's corner too.
    const QRect corner(1920 - 239, 1080 - 159, 239, 159);
    test::Flipper flip(corner.adjusted(-10, -10, 0, 0));
    flip.show(7);
    ASSERT_TRUE(screenShows(corner.center(), 7));
    for (const QSize size : {QSize(240, 160), QSize(238, 158)}) {
        Collector got;
        CaptureStreamConfig c = config(corner, 30);
        c.size = size;
        auto stream = CaptureStream::start(c, got.handlers());
        ASSERT_TRUE(stream) << stream.error().text.toStdString();
        ASSERT_TRUE(test::waitFor([&] { return got.count() >= 1; }, 10000));
        (*stream)->stop();
        const QImage img = got.last().image;
        EXPECT_EQ(img.size(), size);
        EXPECT_EQ(test::pixelsNot(img, img.rect(), test::paletteColor(7), 4), 0);
    }
}

TEST(CaptureStream, AnAreaOffTheScreenIsRefused) {
    Collector got;
    auto stream = CaptureStream::start(config(QRect(1900, 1000, 100, 100), 30), got.handlers());
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().text, QStringLiteral("The area lies outside the screen."));
}
