// Widgets to PNG, the render density and composing: what the renderers
// share, checked on the pixels they write.
#include "recording/ui/recording_control_bar.h"
#include "render/preview_renders.h"
#include "render/store_frames.h"
#include "scroll/ui/scroll_capture_bar.h"

#include <QImage>
#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace tw {
namespace {

bool same(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}

QImage decode(const std::optional<QByteArray>& png) { return png ? QImage::fromData(*png, "PNG") : QImage(); }

TEST(StoreFrames, DensityComesFromTheFirstFlagWithinTwoToEight) {
    const struct { QStringList args; double density; } cases[] = {
        {{}, 2},
        {{QStringLiteral("--store-density"), QStringLiteral("3")}, 3},
        {{QStringLiteral("--store-density"), QStringLiteral("2.5")}, 2.5},
        {{QStringLiteral("--store-density"), QStringLiteral("8")}, 8},
        {{QStringLiteral("--store-density"), QStringLiteral("9")}, 2},
        {{QStringLiteral("--store-density"), QStringLiteral("1.5")}, 2},
        {{QStringLiteral("--store-density"), QStringLiteral("three")}, 2},
        {{QStringLiteral("--store-density"), QStringLiteral(" 3")}, 2},
        {{QStringLiteral("x"), QStringLiteral("--store-density")}, 2},
        {{QStringLiteral("--store-density"), QStringLiteral("4"), QStringLiteral("--store-density"), QStringLiteral("5")}, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(StoreFrames::density(QStringList{QStringLiteral("tarnwick")} + c.args), c.density) << c.args.join(u' ').toStdString();
    EXPECT_EQ(StoreFrames::demoDate().toSecsSinceEpoch(), 1791584100);
}

TEST(StoreFrames, ComposeDrawsPiecesWithShadowsAndFrosting) {
    QImage ground(400, 200, QImage::Format_ARGB32_Premultiplied);
    ground.fill(QColor(0, 0, 255));
    // A red stripe the frosted piece must blur, under a piece drawn before it.
    for (int y = 0; y < 200; ++y)
        for (int x = 200; x < 210; ++x) ground.setPixelColor(x, y, Qt::red);
    QImage green(40, 40, QImage::Format_ARGB32_Premultiplied);
    green.fill(Qt::green);
    QImage clear(60, 60, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    const std::vector<StoreFrames::Piece> pieces = {
        {green, {10, 10}, std::nullopt, false},  // scale 2: pixels (20, 20) to (60, 60)
        {green, {60, 10}, 8.0, false},
        {clear, {85, 30}, 6.0, true},            // pixels (170, 60) to (230, 120), over the stripe
    };
    const QImage out = StoreFrames::compose(ground, pieces, 2);
    ASSERT_EQ(out.size(), ground.size());
    EXPECT_TRUE(same(out.pixelColor(40, 40), Qt::green));
    // No radius: no shadow just below the first piece; with one, a darker ground.
    EXPECT_TRUE(same(out.pixelColor(40, 66), QColor(0, 0, 255)));
    if (out.pixelColor(140, 66).blue() >= 250) ADD_FAILURE() << "no shadow under the rounded piece";
    // Rounded: its corner pixel stays ground-ish, not green.
    EXPECT_FALSE(same(out.pixelColor(120, 20), Qt::green));
    // Frosted: blurred stripe spreads, under a white veil.
    const QColor frost = out.pixelColor(190, 90);
    if (!(frost.red() > 80 && frost.green() > 150)) ADD_FAILURE() << frost.name().toStdString();

    const QImage same = StoreFrames::sized(green, QSizeF(40, 40));
    EXPECT_EQ(same.cacheKey(), green.cacheKey());
    EXPECT_EQ(StoreFrames::sized(green, QSizeF(20.4, 10.6)).size(), QSize(20, 11));
}

TEST(PreviewRenders, SizesGroundsAndEmptyViews) {
    QWidget empty;
    empty.resize(0, 10);
    EXPECT_FALSE(PreviewRenders::png(&empty, 2));
    EXPECT_FALSE(PreviewRenders::opaquePNG(&empty, 2));
    EXPECT_FALSE(PreviewRenders::bannerPNG(&empty, Qt::red));

    // A transparent view stays transparent as drawn and takes the ground when opaque.
    QWidget clear;
    clear.resize(101, 10);
    const QImage drawn = decode(PreviewRenders::png(&clear, 1.5));
    EXPECT_EQ(drawn.size(), QSize(152, 15));  // 151.5 taken up
    EXPECT_EQ(drawn.pixelColor(5, 5).alpha(), 0);
    const QImage opaque = decode(PreviewRenders::opaquePNG(&clear, 2));
    EXPECT_EQ(opaque.size(), QSize(202, 20));
    EXPECT_EQ(opaque.pixelColor(5, 5).alpha(), 255);
    EXPECT_EQ(opaque.pixelColor(5, 5), opaque.pixelColor(200, 18));

    auto* label = new QLabel(QStringLiteral("Saved"));
    label->resize(200, 60);
    const QImage banner = decode(PreviewRenders::bannerPNG(label, QColor(200, 30, 30)));
    EXPECT_EQ(banner.size(), QSize(496, 216));
    EXPECT_EQ(banner.pixelColor(10, 10), QColor(200, 30, 30));
    EXPECT_EQ(banner.pixelColor(480, 200), QColor(200, 30, 30));
    // The caller keeps the label.
    EXPECT_EQ(label->parent(), nullptr);
    delete label;
}

TEST(PreviewRenders, BarsDrawThemselvesOnGrey) {
    const QImage recording = decode(RecordingControlBar::renderForPreview());
    EXPECT_EQ(recording.size(), QSize(680, 160));
    const QImage scroll = decode(ScrollCaptureBar::renderForPreview(6480));
    EXPECT_EQ(scroll.size(), QSize(780, 160));
    for (const QImage& img : {recording, scroll}) {
        if (img.isNull()) continue;
        // Grey ground round the bar, something else in the bar.
        const QColor ground = img.pixelColor(4, 4);
        EXPECT_NEAR(ground.red(), 217, 2);
        int differing = 0;
        for (int x = 60; x < img.width() - 60; x += 4)
            if (img.pixelColor(x, 80) != ground) ++differing;
        EXPECT_GT(differing, 20);
    }
    // The scroll bar's status differs with the height it reports.
    EXPECT_NE(decode(ScrollCaptureBar::renderForPreview(0)), scroll);
}

} // namespace
} // namespace tw
