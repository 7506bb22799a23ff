// The erase fill: rectangles painted over from the pixels around them.
#include "editor/model/erase_fill.h"

#include <QImage>
#include <functional>
#include <gtest/gtest.h>

using namespace tw;

namespace {

// A picture whose pixel at (x, y), y counted up from the bottom, is the grey
// `value(x, y)`, opaque.
QImage picture(int w, int h, const std::function<int(int, int)>& value) {
    // A new QImage holds uninitialised pixels, so the loops below must set each one.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = value(x, y);
            // QImage counts rows from the top, so h - 1 - y turns the upward y over; at() does the
            // same when reading.
            img.setPixel(x, h - 1 - y, qRgba(v, v, v, 255));
        }
    return img;
}

QRgb at(const QImage& img, int x, int y) { return img.pixel(x, img.height() - 1 - y); }

} // namespace

TEST(EraseFill, AUniformGroundFillsExactlyWithItsColourAndFullAlpha) {
    QImage img(20, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(qRgba(30, 120, 200, 255));
    // The inside alternates between clear and opaque red, so a fill that read its own area would
    // miss the colour or the alpha checked below.
    for (int y = 4; y < 11; ++y)
        for (int x = 5; x < 13; ++x) img.setPixel(x, 15 - y, (x + y) % 2 ? qRgba(0, 0, 0, 0) : qRgba(255, 0, 0, 255));
    EraseFill::apply({Rect(5, 4, 8, 7)}, img);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(at(img, x, y), qRgba(30, 120, 200, 255)) << x << "," << y;
}

TEST(EraseFill, TouchingBothSidesGivesEachColumnAVerticalGradient) {
    // Rows below 3 are black, rows from 6 up are grey 200; rows 3 to 5 are erased.
    QImage img = picture(10, 9, [](int x, int y) { return y < 3 ? 0 : y >= 6 ? 200 : (x * 37) % 256; });
    EraseFill::apply({Rect(0, 3, 10, 3)}, img);
    for (int x = 0; x < 10; ++x) {
        // A side weighs by the inverse of its distance: row 3 is 1 step from black and 3 from
        // grey, so it gets 200 * 1/4 = 50.
        EXPECT_EQ(qRed(at(img, x, 3)), 50);
        EXPECT_EQ(qRed(at(img, x, 4)), 100);
        EXPECT_EQ(qRed(at(img, x, 5)), 150);
    }
}

TEST(EraseFill, AtTheLeftEdgeOnlyTheOtherSidesBlend) {
    // Black left of column 5, grey 200 from it; the rectangle starts at x = 0.
    QImage img = picture(8, 7, [](int x, int) { return x >= 5 ? 200 : 0; });
    EraseFill::apply({Rect(0, 2, 4, 2)}, img);
    // Distances are fractions of size + 1. At i = 0 the right side weighs 5/4 and bottom plus top
    // 3 + 3/2, so 200 * 1.25 / 5.75 = 43. The right sample is column 5; column 4, next to the
    // rectangle, is skipped and black.
    const int expected[4] = {43, 54, 71, 105};  // 200 wr / (wr + wb + wt)
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(qRed(at(img, i, 2 + j)), expected[i]) << i << "," << j;
}

TEST(EraseFill, BottomSamplesStayInsideThePicture) {
    // Row 0 is 90, everything else 10.
    auto ground = [](int, int y) { return y == 0 ? 90 : 10; };
    // The lower sample lies two rows below the first filled one, held at row 0: minY 1 and 2 both
    // read 90, minY 3 reads row 1. The bottom has 3 of 9 parts of the weight, so 10 + 80 / 3 = 37.
    const std::pair<int, int> cases[] = {{1, 37}, {2, 37}, {3, 10}};  // minY, first filled pixel
    for (const auto& [minY, value] : cases) {
        QImage img = picture(6, 7, ground);
        EraseFill::apply({Rect(2, minY, 2, 2)}, img);
        EXPECT_EQ(qRed(at(img, 2, minY)), value) << "minY " << minY;
    }
}

TEST(EraseFill, AOnePixelWideRectangleWeighsLeftAndRightAlike) {
    QImage img = picture(5, 4, [](int x, int) { return x < 2 ? 0 : x > 2 ? 200 : 77; });
    // At full height no row is left above or below, so only columns 0 and 4 count, half each.
    EraseFill::apply({Rect(2, 0, 1, 4)}, img);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(qRed(at(img, 2, y)), 100);
}

TEST(EraseFill, NothingAroundOrNothingInsideChangesNothing) {
    const QImage before = picture(9, 6, [](int x, int y) { return (x * 29 + y * 53) % 256; });
    // The first two cover the whole picture, the next two only touch its sides from outside, the
    // last two are empty.
    for (const Rect& r : {Rect(0, 0, 9, 6), Rect(-3, -2, 20, 20), Rect(9, 0, 4, 4), Rect(-5, 1, 5, 2), Rect(2, 2, 0, 3),
                          Rect::null()}) {
        QImage img = before.copy();
        EraseFill::apply({r}, img);
        EXPECT_EQ(img, before) << r.minX() << "," << r.minY();
    }
    QImage rgb888 = before.convertToFormat(QImage::Format_RGB888);
    const QImage untouched = rgb888.copy();
    EraseFill::apply({Rect(2, 2, 3, 2)}, rgb888);
    EXPECT_EQ(rgb888, untouched) << "a format without directly addressable 32-bit pixels is left alone";
}

TEST(EraseFill, ALaterRectangleReadsWhatAnEarlierOneFilled) {
    const QImage before = picture(12, 10, [](int x, int y) { return (x * 41 + y * 17) % 256; });
    const Rect first(2, 2, 4, 4), second(5, 3, 4, 4);
    QImage together = before.copy();
    EraseFill::apply({first, second}, together);
    QImage inTurn = before.copy();
    EraseFill::apply({first}, inTurn);
    EraseFill::apply({second}, inTurn);
    EXPECT_EQ(together, inTurn);
    QImage secondAlone = before.copy();
    EraseFill::apply({second}, secondAlone);
    // Pixel (6, 4) lies outside first, but the second fill takes its left sample from column 3,
    // which first has already painted.
    EXPECT_NE(at(together, 6, 4), at(secondAlone, 6, 4));
}
