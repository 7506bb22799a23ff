#include "editor/model/annotation.h"
#include "editor/model/luma_grid.h"

#include <QImage>
#include <functional>
#include <gtest/gtest.h>

using namespace tw;

namespace {

Annotation box(Rect r, AnnotationTool t = AnnotationTool::rect) {
    Annotation a;
    a.tool = t;
    a.rect = r;
    return a;
}

// A grid from a function of picture pixels (y counted upward).
LumaGrid grid(int w, int h, const std::function<uint8_t(int, int)>& value) {
    std::vector<uint8_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(h - 1 - y) * size_t(w) + size_t(x)] = value(x, y);
    return *LumaGrid::make(w, h, std::move(px));
}

void expectRect(const std::optional<Rect>& got, const Rect& want) {
    ASSERT_TRUE(got);
    EXPECT_EQ(got->origin, want.origin);
    EXPECT_EQ(got->size, want.size);
}

} // namespace

TEST(CropFit, FitsMarksWithAnEvenMarginInsideThePicture) {
    expectRect(Annotation::fitCrop({box(Rect(100, 100, 50, 50))}, Size(1000, 800)), Rect(68, 68, 114, 114));
    expectRect(Annotation::fitCrop({box(Rect(0, 0, 10, 10))}, Size(1000, 800)), Rect(0, 0, 42, 42));
    expectRect(Annotation::fitCrop({box(Rect(100, 100, 50, 50)), box(Rect(300, 200, -20, 10), AnnotationTool::blur)},
                                   Size(1000, 800), 10.0),
               Rect(90, 90, 220, 130));
    // Small pictures keep a margin of at least 16; fractions grow outward.
    expectRect(Annotation::fitCrop({box(Rect(100.5, 100.25, 10, 10))}, Size(300, 300)), Rect(84, 84, 43, 43));
    // Crops and selects do not count; neither does a mark without extent.
    EXPECT_FALSE(Annotation::fitCrop({box(Rect(1, 1, 50, 50), AnnotationTool::crop), box(Rect(1, 1, 5, 5),
                                      AnnotationTool::select), box(Rect(5, 5, 0, 10))},
                                     Size(1000, 800)));
    EXPECT_FALSE(Annotation::fitCrop({box(Rect(1, 1, 5, 5))}, Size(0, 800)));
    EXPECT_FALSE(Annotation::fitCrop({box(Rect(1, 1, 5, 5))}, Size(std::nan(""), 800)));
    EXPECT_FALSE(Annotation::fitCrop({box(Rect(5000, 5000, 5, 5))}, Size(1000, 800)));  // wholly outside
}

TEST(CropFit, ContentOfAnotherSizeLeavesTheCropUnsnapped) {
    const LumaGrid busy = grid(999, 800, [](int x, int) { return uint8_t(x % 2 ? 255 : 0); });
    expectRect(Annotation::fitCrop({box(Rect(100, 100, 50, 50))}, Size(1000, 800), std::nullopt, &busy),
               Rect(68, 68, 114, 114));
}

TEST(CropFit, ContentOfTheRightSizeMovesEdgesOffItsContent) {
    // A bright block whose top runs through the fitted crop's top edge.
    const LumaGrid g = grid(1000, 800, [](int x, int y) { return uint8_t(x >= 150 && x < 170 && y >= 170 && y < 190 ? 200 : 10); });
    // Fitted: (68, 68, 114, 114), top edge at 182 crossing the block; reach 48 lets it move
    // up until the row just inside it (190) is flat.
    expectRect(Annotation::fitCrop({box(Rect(100, 100, 50, 50))}, Size(1000, 800), std::nullopt, &g),
               Rect(68, 68, 114, 123));
}

TEST(CropFit, SnappingMovesEachEdgeOutwardToAFlatLine) {
    // Block of content at rows 15..24 and columns 12..17, on a 40 x 40 flat ground.
    const auto block = [](int top) {
        return grid(40, 40, [top](int x, int y) { return uint8_t(x >= 12 && x < 18 && y >= 15 && y < top ? 255 : 0); });
    };
    const LumaGrid g = block(25);
    expectRect(Annotation::snapCropToContent(Rect(5, 5, 30, 15), g, 10), Rect(5, 5, 30, 21));  // up to row 25
    expectRect(Annotation::snapCropToContent(Rect(5, 5, 30, 15), g, 5), Rect(5, 5, 30, 15));   // out of reach
    expectRect(Annotation::snapCropToContent(Rect(5, 5, 30, 15), g, 6), Rect(5, 5, 30, 21));   // just in reach
    expectRect(Annotation::snapCropToContent(Rect(5, 22, 30, 10), g, 10), Rect(5, 14, 30, 18)); // bottom moves down
    expectRect(Annotation::snapCropToContent(Rect(15, 0, 25, 40), g, 10), Rect(11, 0, 29, 40)); // left moves left
    expectRect(Annotation::snapCropToContent(Rect(0, 0, 15, 40), g, 10), Rect(0, 0, 19, 40));  // right moves right
    // A flat top stays; so does every edge of a crop round the block.
    expectRect(Annotation::snapCropToContent(Rect(2, 2, 30, 30), g, 10), Rect(2, 2, 30, 30));
    // Content reaching the picture's top: the edge stops there.
    expectRect(Annotation::snapCropToContent(Rect(5, 5, 30, 15), block(40), 100), Rect(5, 5, 30, 35));
    // A difference of exactly 16 still counts as flat.
    const LumaGrid soft = grid(40, 40, [](int x, int y) { return uint8_t(y >= 10 && y < 30 ? (x % 2) * 16 : 0); });
    expectRect(Annotation::snapCropToContent(Rect(5, 5, 30, 15), soft, 10), Rect(5, 5, 30, 15));
}

TEST(CropFit, SnappingOutsideOrOnAFlatPicture) {
    const LumaGrid flat = grid(15, 15, [](int, int) { return uint8_t(77); });
    expectRect(Annotation::snapCropToContent(Rect(-5, -5, 20, 20), flat, 10), Rect(0, 0, 15, 15));
    expectRect(Annotation::snapCropToContent(Rect(2.5, 3.5, 4, 4), flat, 10), Rect(2, 3, 5, 5));
    // Wholly outside: back exactly as passed, not made integral.
    expectRect(Annotation::snapCropToContent(Rect(20.5, 1, 3, 3), flat, 10), Rect(20.5, 1, 3, 3));
    expectRect(Annotation::snapCropToContent(Rect(-1e300, 1, 3, 3), flat, 10), Rect(-1e300, 1, 3, 3));
}

TEST(LumaGrid, RowsRunFromTheTopAndSizesMustMatch) {
    EXPECT_FALSE(LumaGrid::make(3, 2, std::vector<uint8_t>(5)));
    EXPECT_FALSE(LumaGrid::make(-1, -1, std::vector<uint8_t>(1)));
    EXPECT_FALSE(LumaGrid::make(int64_t(1) << 40, int64_t(1) << 40, {}));
    EXPECT_TRUE(LumaGrid::make(0, 5, {}));

    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(Qt::black);
    img.setPixel(0, 0, qRgb(255, 255, 255));   // top-left
    img.setPixel(2, 1, qRgb(200, 10, 10));     // bottom-right
    img.setPixel(1, 1, qRgb(200, 10, 10));
    const auto g = LumaGrid::fromImage(img);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width(), 3);
    EXPECT_EQ(g->height(), 2);
    EXPECT_EQ(g->pixels()[0], 255);
    EXPECT_EQ(g->at(0, 1), 255);  // picture row 1 counted upward is the top row
    EXPECT_EQ(g->at(0, 0), 0);
    EXPECT_EQ(g->at(1, 0), g->at(2, 0));  // equal colours, equal values
    EXPECT_GT(g->at(1, 0), 0);
    EXPECT_FALSE(LumaGrid::fromImage(QImage()));

    QImage clear(2, 1, QImage::Format_ARGB32);
    clear.fill(qRgba(255, 255, 255, 0));
    EXPECT_EQ(LumaGrid::fromImage(clear)->pixels(), (std::vector<uint8_t>{0, 0}));  // drawn over black
}
