// The demo desktop: its size at a density, where its windows draw and that
// the rectangles other renderers aim at hold what they say.
#include "render/demo/demo_scene.h"

#include "support/test_env.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

namespace tw {
namespace {

QColor at(const QImage& img, double x, double y, double scale) {
    return img.pixelColor(int(x * scale), int(y * scale));
}

bool near(const QColor& c, int r, int g, int b, int tol = 6) {
    return std::abs(c.red() - r) <= tol && std::abs(c.green() - g) <= tol && std::abs(c.blue() - b) <= tol;
}

TEST(DemoScene, SizeFollowsTheDensityTruncated) {
    const struct { double scale; int w, h; } cases[] = {{2, 2880, 1800}, {1.5, 2160, 1350}, {1.0001, 1440, 900}};
    for (const auto& c : cases) {
        const QImage img = DemoScene::make(std::nullopt, c.scale);
        EXPECT_EQ(img.size(), QSize(c.w, c.h)) << c.scale;
    }
    EXPECT_TRUE(DemoScene::make(DemoScene::Page::chat, 0).isNull());
}

TEST(DemoScene, BareDesktopIsOpaqueWallpaperWithoutAWindow) {
    const QImage img = DemoScene::make(std::nullopt, 1);
    // Where the standard window's body would be: wallpaper blue, not white.
    const QColor mid = at(img, 720, 450, 1);
    EXPECT_EQ(mid.alpha(), 255);
    if (mid.blue() <= mid.red() + 60) ADD_FAILURE() << mid.name().toStdString();
    // Bottom-left is darker than top-right (the gradient runs up and right).
    if (at(img, 2, 898, 1).blue() >= at(img, 1438, 2, 1).blue()) ADD_FAILURE() << "gradient direction";
}

TEST(DemoScene, RectanglesHoldTheirStatedPlaces) {
    const QRectF bar5 = DemoScene::barRect(5);
    EXPECT_NEAR(bar5.x(), 657.92, 1e-9);
    EXPECT_NEAR(bar5.y(), 329.6, 1e-9);
    EXPECT_NEAR(bar5.width(), 28.16, 1e-9);
    EXPECT_NEAR(bar5.height(), 156.4, 1e-9);
    for (int i = 0; i < 8; ++i)
        if (i != 5 && DemoScene::barRect(i).height() >= bar5.height()) ADD_FAILURE() << "bar " << i;
    EXPECT_EQ(DemoScene::taskLabelRect(2).topLeft(), QPointF(856, 408));
    const QPointF labels[] = {{316, 280}, {740, 280}, {316, 376}, {740, 376}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(DemoScene::signupLabelRect(i).topLeft(), labels[i]);
        if (!(DemoScene::signupLabelRect(i).width() > 10)) ADD_FAILURE() << "label " << i << " unmeasured";
    }
    EXPECT_EQ(DemoScene::copyRect(), QRectF(958, 246, 280, 50));
}

TEST(DemoScene, PagesDrawWhereTheRectanglesSay) {
    const double s = 2;
    const QImage review = DemoScene::make(DemoScene::Page::launchReview, s);
    // The peak bar is solid blue, its neighbour the lighter blue over the card.
    EXPECT_TRUE(near(at(review, DemoScene::barRect(5).center().x(), DemoScene::barRect(5).bottom() - 4, s), 51, 120, 237))
        << at(review, 671, 480, s).name().toStdString();
    const QColor light = at(review, DemoScene::barRect(4).center().x(), DemoScene::barRect(4).bottom() - 4, s);
    if (!(light.red() > 100 && light.blue() > 200)) ADD_FAILURE() << light.name().toStdString();
    // The window's body is white; the shadow darkens the wallpaper below it.
    EXPECT_TRUE(near(at(review, 1000, 760, s), 255, 255, 255));
    const QImage bare = DemoScene::make(std::nullopt, s);
    if (at(review, 720, 806, s).value() >= at(bare, 720, 806, s).value()) ADD_FAILURE() << "no shadow below the window";

    const QImage signup = DemoScene::make(DemoScene::Page::signup, s);
    // The button and the ticked box are the form's blue.
    EXPECT_TRUE(near(at(signup, 940, 505, s), 41, 120, 245));
    EXPECT_TRUE(near(at(signup, 326, 516, s), 41, 120, 245));
    // Some dark ink sits inside the first label's rectangle.
    const QRectF label = DemoScene::signupLabelRect(0);
    int dark = 0;
    for (int y = int(label.top() * s); y < int(label.bottom() * s); ++y)
        for (int x = int(label.left() * s); x < int(label.right() * s); ++x)
            if (signup.pixelColor(x, y).value() < 160) ++dark;
    EXPECT_GT(dark, 20);

    const QImage article = DemoScene::make(DemoScene::Page::article, s);
    // The side box is pale blue around its two lines; the sheet stops at the window's edge.
    EXPECT_TRUE(near(at(article, 1245, 320, s), 235, 242, 255));
    EXPECT_TRUE(near(at(article, 800, 858, s), 255, 255, 255));
    EXPECT_FALSE(near(at(article, 800, 875, s), 255, 255, 255, 30));

    if (qEnvironmentVariableIsSet("TW_KEEP_RENDERS")) {
        const QString dir = qEnvironmentVariable("TW_KEEP_RENDERS");
        const struct { DemoScene::Page page; const char* name; } pages[] = {
            {DemoScene::Page::launchReview, "review"}, {DemoScene::Page::article, "article"},
            {DemoScene::Page::chat, "chat"}, {DemoScene::Page::deck, "deck"}, {DemoScene::Page::signup, "signup"}};
        for (const auto& p : pages) DemoScene::make(p.page, 1).save(dir + QLatin1Char('/') + QLatin1String(p.name) + QStringLiteral(".png"));
    }
}

} // namespace
} // namespace tw
