// The engine's rules that need no screen: errors, the permission note, the
// shadow search and colour counting.
#include "capture/capture_engine.h"
#include "capture/window_capture_look.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace tw;

TEST(CaptureErrorTest, Descriptions) {
    // The first two errors carry a fixed sentence, while sckFailed and cgFallbackFailed return the
    // text they were given unchanged.
    EXPECT_EQ(CaptureError::permissionDenied().description(), QStringLiteral("Screen Recording permission is required."));
    EXPECT_EQ(CaptureError::noDisplay().description(), QStringLiteral("No display matches the selected area."));
    EXPECT_EQ(CaptureError::sckFailed(QStringLiteral("x")).description(), QStringLiteral("x"));
    EXPECT_EQ(CaptureError::cgFallbackFailed(QStringLiteral("y")).description(), QStringLiteral("y"));
}

TEST(PermissionNoteTest, DueOnceAfterSeenOff) {
    auto d = Defaults::inMemory();
    EXPECT_FALSE(CaptureEngine::lastAskNoteDue(true, *d)) << "never seen off";
    // A false first argument is never due itself, but it stores screenRecordingSeenOff. That
    // stored value is what makes the next call with true due, so the order of these calls matters.
    EXPECT_FALSE(CaptureEngine::lastAskNoteDue(false, *d));
    EXPECT_EQ(d->boolValue(QStringLiteral("screenRecordingSeenOff")), true);
    EXPECT_TRUE(CaptureEngine::lastAskNoteDue(true, *d));
    // The same arguments now give false: the previous answer used the note up, so it is due once
    // for each time the flag was recorded.
    EXPECT_FALSE(CaptureEngine::lastAskNoteDue(true, *d));
}

namespace {
// A grab step that draws a body of `body` inside the asked canvas with fixed
// transparent margins, recording every call.
struct FakeGrab {
    QSize body;
    int margin = 10;
    bool opaque = true;
    std::vector<std::pair<QSize, bool>> calls;
    CaptureResult operator()(const QSize& asked, bool shadow) {
        calls.push_back({asked, shadow});
        QImage img(asked, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        const QColor c = opaque ? QColor(Qt::red) : QColor(255, 0, 0, 200);
        // With a shadow the body keeps its fixed size at (margin, margin) and is clipped by the
        // canvas: a 100 by 80 body on a 100 by 80 canvas shows only 90 by 70. Without a shadow the
        // whole canvas is filled, whatever `body` says.
        if (shadow) p.fillRect(QRect(QPoint(margin, margin), body), c);
        else p.fillRect(img.rect(), c);
        return img;
    }
};
} // namespace

TEST(ShadowSearchTest, FallsBackWithoutShadowAfterThreeMisses) {
    FakeGrab never;
    never.body = QSize(50, 50);  // the body never grows to the wanted size
    // std::ref lets the search call this very object; a copy would record the calls where the
    // checks below could not see them.
    const auto r = CaptureEngine::searchShadowSize(QSize(100, 80), std::ref(never));
    ASSERT_TRUE(r);
    ASSERT_EQ(never.calls.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(never.calls[i].second);
    // The fallback asks for exactly the wanted size, not the last enlarged canvas, so the result
    // needs no trimming.
    EXPECT_EQ(never.calls[3], std::make_pair(QSize(100, 80), false));
    EXPECT_EQ(r->size(), QSize(100, 80));
}

TEST(ShadowSearchTest, TranslucentWindowEndsWithoutShadow) {
    FakeGrab faint;
    faint.body = QSize(100, 80);
    faint.opaque = false;
    const auto r = CaptureEngine::searchShadowSize(QSize(100, 80), std::ref(faint));
    // At alpha 200 no pixel counts as opaque, so there is no body to measure and further shadow
    // tries are pointless. The search goes straight to the plain grab instead of using up three
    // tries.
    ASSERT_EQ(faint.calls.size(), 2u);
    EXPECT_FALSE(faint.calls[1].second);
    EXPECT_EQ(r->size(), QSize(100, 80));
}

TEST(ShadowSearchTest, OurShadowLookFitsOnTheSecondGrab) {
    QImage body(300, 200, QImage::Format_ARGB32_Premultiplied);
    body.fill(Qt::red);
    int grabs = 0;
    const auto r = CaptureEngine::searchShadowSize(QSize(300, 200), [&](const QSize& asked, bool shadow) {
        ++grabs;
        // withShadow scales the whole look into the asked canvas, so a canvas that is too small
        // shrinks the body. The second, enlarged canvas has to bring it back to 300 by 200.
        return CaptureResult(shadow ? WindowCaptureLook::withShadow(body, asked, 1) : body);
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(grabs, 2);
    const auto m = WindowCaptureLook::opaqueMargins(*r, 250);
    ASSERT_TRUE(m);
    // Width minus both margins is the body's width; one pixel of slack allows for rounding in the
    // scaling.
    EXPECT_NEAR(r->width() - m->left - m->right, 300, 1);
    EXPECT_NEAR(r->height() - m->top - m->bottom, 200, 1);
}

TEST(DistinctColorsTest, CountsMaskedColoursUpToTheLimit) {
    QImage flat(1800, 60, QImage::Format_RGB32);
    flat.fill(QColor(10, 20, 30));
    EXPECT_EQ(CaptureEngine::distinctColors(flat, 64), 1);
    // Colours that differ only in the low three bits count as one.
    QImage near(16, 1, QImage::Format_RGB32);
    // Red runs from 8 to 15, which all give 1 once the low three bits are dropped. Starting at a
    // multiple of eight keeps the run within one step.
    for (int x = 0; x < 16; ++x) near.setPixel(x, 0, qRgb(8 + (x % 8), 16, 24));
    EXPECT_EQ(CaptureEngine::distinctColors(near, 64), 1);
    QImage ramp(256, 10, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 10; ++y) ramp.setPixel(x, y, qRgb(x, 255 - x, 0));
    EXPECT_EQ(CaptureEngine::distinctColors(ramp, 10), 10) << "stops at the limit";
    // Red x and green 255 - x change step together, at every eighth column, so 256 / 8 = 32 pairs
    // appear, not 32 times 32.
    EXPECT_EQ(CaptureEngine::distinctColors(ramp, 64), 32) << "32 steps of five bits";
    EXPECT_EQ(CaptureEngine::distinctColors(QImage(), 64), 0);
}
