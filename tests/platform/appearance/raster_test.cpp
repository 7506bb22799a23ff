// The blur and soft shadows of the raster helpers.
#include "media/raster.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <gtest/gtest.h>

using namespace tw;

// Runs the raster helpers on small pictures and reads single pixels back, at places where the
// geometry settles what they must hold. The blur is judged by its total alpha, its reach and its
// symmetry, the shadow by its offset and colour, and the y-up conversions by exact values.
TEST(Raster, BlurKeepsTheInkAndSpreadsIt) {
    QImage img(41, 41, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    for (int y = 16; y <= 24; ++y)
        for (int x = 16; x <= 24; ++x) img.setPixel(x, y, qRgba(255, 255, 255, 255));
    raster::gaussianBlur(img, 2);
    double total = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) total += qAlpha(img.pixel(x, y));
    // The square is 9 by 9, 81 opaque pixels, and 16 pixels from each border, so little can spill
    // out; one percent is left for rounding.
    EXPECT_NEAR(total, 81 * 255, 81 * 255 * 0.01) << "the blur moves alpha, it does not make or lose it";
    EXPECT_GT(qAlpha(img.pixel(20, 20)), 240);
    EXPECT_GT(qAlpha(img.pixel(24, 20)), qAlpha(img.pixel(26, 20)));
    EXPECT_GT(qAlpha(img.pixel(26, 20)), 0);
    EXPECT_EQ(qAlpha(img.pixel(36, 20)), 0);
    EXPECT_EQ(qAlpha(img.pixel(26, 20)), qAlpha(img.pixel(20, 26))) << "the same both ways";
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) ASSERT_LE(qRed(img.pixel(x, y)), qAlpha(img.pixel(x, y))) << "stays premultiplied";
}

TEST(Raster, ShadowsFallAtTheirOffsetInTheShadowColour) {
    QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    QPainterPath square;
    square.addRect(20, 20, 30, 30);
    raster::drawWithShadow(p, square, Qt::NoPen, QColor(Qt::red), {QPointF(20, 20), 2, QColor(0, 0, 0, 200)});
    p.end();
    EXPECT_EQ(img.pixel(35, 35), qRgb(255, 0, 0)) << "the shape over its shadow";
    // The square covers 20 to 49 and its shadow 40 to 69, so (60, 60) shows shadow alone: black at
    // alpha 200 over white gives about 55.
    const QRgb shadow = img.pixel(60, 60);
    EXPECT_EQ(qRed(shadow), qGreen(shadow));
    EXPECT_LT(qRed(shadow), 80) << "dark shadow below and right";
    EXPECT_EQ(img.pixel(10, 10), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(90, 90), qRgb(255, 255, 255));
}

TEST(Raster, YUpRectangles) {
    // The top edge is height less y less the rectangle's own height: 100 - 0 - 5 = 95.
    EXPECT_EQ(raster::fromYUp(100, 10, 0, 20, 5), QRectF(10, 95, 20, 5));
    EXPECT_EQ(raster::fromYUp(100, 10, 20), QPointF(10, 80));
}
