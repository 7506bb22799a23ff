#pragma once
// Where a picture may hold text, from its pixels alone and before any
// reading: the strokes that letters are drawn with, and the lines such
// strokes stand in. Internal to the ocr module.
#include <QImage>
#include <QRect>
#include <cstdint>
#include <vector>

namespace tw::ocr {

// The pixels of a picture that may be strokes of text. A stroke is ink on
// the ground of its cell (a square of kCell pixels; its ground is its
// commonest grey) with crisp edges, a few pixels to a grey near the ground,
// and thin: the ground comes back on both sides within kMostStroke pixels,
// across or down. Faint ink (thin light letters on a pastel) counts where
// the ground is still; in cells whose ground is all grain (noise, a
// texture of specks) nothing does.
struct StrokeMap {
    static constexpr int kCell = 16;
    static constexpr int kMostStroke = 16;

    explicit StrokeMap(const QImage& grey); // Format_Grayscale8

    int width = 0, height = 0, columns = 0, rows = 0;
    // A byte a pixel, rows from the top: kThin for ink in a thin run,
    // kStroke as well where it is crisp, kCut where its run down the column
    // ends at the edge of a cell of another ground rather than at the ink's.
    static constexpr uint8_t kThin = 1, kStroke = 2, kCut = 4;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> ground; // a byte a cell: its ground's grey
    // A byte a cell: 1 where its ground is still (no grain), where faint
    // ink counts.
    std::vector<uint8_t> still;
    // A byte a cell: 1 where its ground is plain, as a page's or a window's
    // is: still, and of the grey of the cells around it, further out than
    // an icon's or a panel's.
    std::vector<uint8_t> plain;

    bool at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)] & kStroke; }
    int groundAt(int x, int y) const { return ground[size_t(y / kCell) * size_t(columns) + size_t(x / kCell)]; }
    bool stillAt(int x, int y) const { return still[size_t(y / kCell) * size_t(columns) + size_t(x / kCell)] != 0; }
    bool plainAt(int x, int y) const { return plain[size_t(y / kCell) * size_t(columns) + size_t(x / kCell)] != 0; }
};

// The cells of a picture that hold strokes of text: such stroke pixels must
// touch others, as a letter's edges run on where the grain of a photo
// makes lone specks. So a cell with a few letters' worth of them holds
// text; the soft edges of a photo's shapes, its gradients and its grain,
// however strong, hold none, nor does a filled shape's inside or a
// picture's large dark parts.
class TextCells {
public:
    static constexpr int kCell = StrokeMap::kCell;
    // Stroke pixels touching two others that make a cell one of text: the
    // edges of a glyph or two, where a photo's grain leaves two or three a
    // cell at most.
    static constexpr int kLeastStrokePixels = 8;

    // `grey`: Format_Grayscale8.
    explicit TextCells(const QImage& grey);
    explicit TextCells(const StrokeMap& strokes);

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

// Where a reading looks for the text of a picture: nowhere (no stroke of a
// line anywhere: a photo, a texture, an icon alone), the whole picture
// (lines all over it, or a small picture with any stroke, which costs little
// to read and may hold a word of a glyph or two), or only the parts around
// its lines (a photo with a clock in a corner, a caption over a picture).
struct TextReach {
    enum class Kind { none, whole, parts };
    Kind kind = Kind::none;
    std::vector<QRect> parts; // pixels, y down, with room around their lines
    int textHeight = 0;       // the lines' median height; 0 when unknown
};

// `grey`: Format_Grayscale8. Lines are glyph-sized pieces side by side, of
// one grey, most of them level on one baseline: of the picture's strokes;
// of solid ink of the lightest or darkest greys with sharp edges (a white
// heading or a caption's fill inside its outline, however bold; a dark one
// over a light haze, as dark as none of the ground); and of
// the strokes of the picture a quarter its size, for large letters of any
// colour too bold for kMostStroke, on a ground of their own. Pieces that
// stand on no line (an icon's symbol, a leaf and its veins, a bird, a
// ripple's crest, the specks of noise) make none. A picture whose plain
// ground (a window's) holds glyphs outside every line (a table's figures,
// short labels) is read whole.
TextReach whereTextStands(const QImage& grey);

// Whether `grey` may hold text at all (whereTextStands finds a reach).
bool mayHoldText(const QImage& grey);

} // namespace tw::ocr
