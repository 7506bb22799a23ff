#pragma once
// Where a picture may hold text, from its pixels alone and before any
// reading: the strokes that letters are drawn with. Internal to the ocr
// module.
#include <QImage>
#include <QRect>
#include <cstdint>
#include <vector>

namespace tw::ocr {

// The cells of a picture (squares of kCell pixels) that hold strokes of
// text. A stroke is ink on the cell's ground (its commonest grey) with
// crisp edges, a few pixels to a grey near the ground, and thin: the ground
// comes back on both sides within kMostStroke pixels, across or down. Such
// stroke pixels must touch others: a letter's edges run on, where the grain
// of a photo or a noisy texture makes lone specks. So a cell with a few
// letters' worth of them holds text; the soft edges of a photo's shapes,
// its gradients and its grain, however strong, hold none, nor does a
// filled shape's inside or a picture's large dark parts.
class TextCells {
public:
    static constexpr int kCell = 16;
    static constexpr int kMostStroke = 16;
    // Stroke pixels touching two others that make a cell one of text: the
    // edges of a glyph or two, where a photo's grain leaves two or three a
    // cell at most.
    static constexpr int kLeastStrokePixels = 8;

    // `grey`: Format_Grayscale8.
    explicit TextCells(const QImage& grey);

    // Whether any cell holds text.
    bool any() const;
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    bool at(int column, int row) const;
    // Whether `rect` (pixels, y down) lies within `reach` cells of a cell
    // of text.
    bool near(const QRect& rect, int reach) const;

private:
    int columns_ = 0, rows_ = 0;
    std::vector<uint8_t> cells_;
};

// Whether `grey` (Format_Grayscale8) may hold text: strokes of text in its
// cells, or in those of the picture a quarter its size, where the strokes
// of letters too large for kMostStroke (a bold heading of 200 px and more)
// are thin.
bool mayHoldText(const QImage& grey);

} // namespace tw::ocr
