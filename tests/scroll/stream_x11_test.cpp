// The scroll capture's frame stream on a private X server: a window that
// changes colour gives new pictures, a still screen gives the previous
// picture back after the change wait, and windows left out (the bar, when it
// has to sit inside the area) are absent from the frames.
#include "flipper.h"
#include "core/screen_geometry.h"
#include "platform/screens.h"
#include "scroll/scroll_frame_stream.h"
#include "scroll/ui/scroll_capture_bar.h"
#include "platform/panels.h"
#include "support/own_time.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QWidget>
#include <QWindow>
#include <QScreen>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::Flipper;
using tw::test::paletteColor;
using tw::test::paletteIndex;

namespace {

// The area on the root, in X pixels (the session's scale is 1).
const QRect kArea(300, 200, 400, 300);

CaptureTarget targetOf(const QRect& native) {
    const Rect global = screens::listToGlobal(Rect::fromQt(native), screens::mainHeight());
    const auto t = ScreenGeometry::target(global, ScreenGeometry::currentScreens());
    EXPECT_TRUE(t.has_value());
    return t.value_or(CaptureTarget{});
}

std::unique_ptr<ScrollFrameStream> startStream(const std::vector<uint32_t>& leaveOut = {}) {
    auto s = ScrollFrameStream::start(targetOf(kArea), leaveOut);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().toStdString());
    return s ? std::move(*s) : nullptr;
}

QColor at(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }

double since(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

// The screen as the X server shows it now (a compositing manager paints a
// change a moment after it is made).
QImage screenNow() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

// Waits until the screen shows palette colour `step` at a root point.
bool screenShows(const QPoint& point, int step) {
    return tw::test::waitFor([&] { return paletteIndex(at(screenNow(), point.x(), point.y())) == step; }, 10000);
}

// The stream's first picture: a read answers nothing when no frame came
// within the change wait (the first grabs of a busy machine may take
// longer), so this reads until one comes.
std::optional<ScrollFrameRead> firstRead(ScrollFrameStream& stream) {
    QElapsedTimer t;
    t.start();
    std::optional<ScrollFrameRead> read;
    while (!read && t.elapsed() < 10000) read = stream.next();
    return read;
}

} // namespace

TEST(ScrollFrameStreamX11, AWindowChangingColourGivesNewPictures) {
    Flipper flipper(kArea.adjusted(-20, -20, 20, 20));
    ASSERT_TRUE(flipper.ok());
    ASSERT_TRUE(screenShows(kArea.center(), 0));
    auto stream = startStream();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(firstRead(*stream));
    flipper.start(60'000'000); // a new colour every 60 ms
    int previous = -1, distinct = 0;
    for (int i = 0; i < 8; ++i) {
        const auto read = stream->next();
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->waitedForChange);
        EXPECT_EQ(read->image.size(), kArea.size());
        const int step = paletteIndex(at(read->image, 200, 150));
        ASSERT_GE(step, 0);
        if (step != previous) ++distinct;
        // A new colour came before the change wait ran out: a read that
        // waited it out gives the previous picture again.
        if (i > 0) {
            EXPECT_NE(step, previous) << "read " << i << " gave the previous picture";
        }
        previous = step;
    }
    flipper.stop();
    EXPECT_GE(distinct, 6);
}

TEST(ScrollFrameStreamX11, AStillScreenGivesThePreviousPictureAfterTheWait) {
    Flipper flipper(kArea.adjusted(-20, -20, 20, 20));
    ASSERT_TRUE(flipper.ok());
    flipper.show(4);
    ASSERT_TRUE(screenShows(kArea.topLeft() + QPoint(10, 10), 4));
    auto stream = startStream();
    ASSERT_TRUE(stream);
    const auto first = firstRead(*stream);
    ASSERT_TRUE(first);
    EXPECT_EQ(paletteIndex(at(first->image, 10, 10)), 4);
    QElapsedTimer t;
    t.start();
    const auto again = stream->next();
    const double took = since(t);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->waitedForChange);
    EXPECT_GE(took, 0.2);
    EXPECT_EQ(again->image, first->image);
    // Stopped: nothing, without waiting for a change (this thread's own
    // time, which a busy machine cannot lengthen).
    stream->stop();
    tw::test::OwnStopwatch own;
    EXPECT_FALSE(stream->next());
    EXPECT_LT(own.seconds(), ScrollFrameStream::kChangeWait);
}

TEST(ScrollFrameStreamX11, WindowsLeftOutAreAbsentFromTheFrames) {
    Flipper page(kArea.adjusted(-20, -20, 20, 20));
    ASSERT_TRUE(page.ok());
    page.show(2);
    Flipper badge(QRect(kArea.x() + 50, kArea.y() + 60, 80, 40));
    ASSERT_TRUE(badge.ok());
    badge.show(7);
    ASSERT_TRUE(screenShows(kArea.topLeft() + QPoint(90, 80), 7));
    ASSERT_TRUE(screenShows(kArea.topLeft() + QPoint(10, 10), 2));
    {
        auto seen = startStream();
        ASSERT_TRUE(seen);
        const auto read = firstRead(*seen);
        ASSERT_TRUE(read);
        EXPECT_EQ(paletteIndex(at(read->image, 90, 80)), 7);
    }
    auto stream = startStream({badge.window()});
    ASSERT_TRUE(stream);
    const auto read = firstRead(*stream);
    ASSERT_TRUE(read);
    EXPECT_EQ(paletteIndex(at(read->image, 90, 80)), 2);
    EXPECT_EQ(tw::test::pixelsNot(read->image, QRect(QPoint(0, 0), kArea.size()), paletteColor(2)), 0);
}

// An area as tall as the screen puts the bar inside it, at its bottom: the
// bar and the outline are left out, so the page under them is what is read.
TEST(ScrollFrameStreamX11, TheBarInsideTheAreaIsNotInTheFrames) {
    const QRect area(0, 0, 1800, 1080);
    // A page in an ordinary window (the bar keeps above ordinary windows;
    // a column short of the screen, or the window manager takes it for a
    // full-screen window and puts it above everything).
    QWidget page(nullptr, Qt::FramelessWindowHint);
    page.setAutoFillBackground(true);
    QPalette colour = page.palette();
    colour.setColor(QPalette::Window, paletteColor(5));
    page.setPalette(colour);
    page.setGeometry(0, 0, 1919, 1080);
    page.show();
    ASSERT_TRUE(tw::test::waitFor([&] { return page.windowHandle() && page.windowHandle()->isExposed(); }));
    const CaptureTarget target = targetOf(area);
    const Rect barGlobal = ScrollCaptureBar::barFrame(target.globalRect, target.visibleFrame);
    const QRect under = screens::globalToList(barGlobal, screens::mainHeight()).toQt().toRect();
    ASSERT_TRUE(area.contains(under));
    // The page is painted where the bar will be before the bar comes.
    ASSERT_TRUE(
        tw::test::waitFor([&] { return tw::test::pixelsNot(screenNow(), under, paletteColor(5)) == 0; }, 10000));
    ScrollCaptureBar bar;
    bar.show(target.globalRect, target.visibleFrame);
    ASSERT_TRUE(tw::test::waitFor([&] { return bar.windowIDs().size() == 2u; }, 10000));
    // The bar is on the screen.
    ASSERT_TRUE(tw::test::waitFor([&] { return tw::test::pixelsNot(screenNow(), under, paletteColor(5)) > 0; }, 10000));

    auto stream = ScrollFrameStream::start(target, bar.windowIDs());
    ASSERT_TRUE(stream);
    const auto read = firstRead(**stream);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->image.size(), area.size());
    EXPECT_EQ(tw::test::pixelsNot(read->image, under, paletteColor(5)), 0);
    // The bar is on the screen all the same.
    EXPECT_GT(tw::test::pixelsNot(screenNow(), under, paletteColor(5)), 0);
}
