#include "reading/ocr_strokes.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tw::ocr {

namespace {

// A grey this far from the ground is ink (as the page's own measure has it).
constexpr int kInk = 48;
// A grey this near the ground is ground.
constexpr int kGround = 24;
// A crisp edge: ground within this many pixels of the ink.
constexpr int kCrisp = 2;
constexpr int kCellShift = 4;
static_assert(1 << kCellShift == TextCells::kCell);

enum : uint8_t { crisp = 1, thin = 2, stroke = crisp | thin };

// Each cell's ground: the mean grey of its commonest eighth of greys, so the
// grain of a photo does not scatter it.
std::vector<uint8_t> groundsOf(const QImage& grey, int columns, int rows) {
    const int W = grey.width(), H = grey.height();
    std::vector<uint8_t> out(size_t(columns) * size_t(rows), 0);
    std::vector<std::array<int, 32>> count(static_cast<size_t>(columns)), sum(static_cast<size_t>(columns));
    for (int cy = 0; cy < rows; ++cy) {
        for (auto& c : count) c.fill(0);
        for (auto& s : sum) s.fill(0);
        for (int y = cy * TextCells::kCell; y < std::min(H, (cy + 1) * TextCells::kCell); ++y) {
            const uchar* row = grey.constScanLine(y);
            for (int x = 0; x < W; ++x) {
                const int v = row[x];
                ++count[size_t(x >> kCellShift)][size_t(v >> 3)];
                sum[size_t(x >> kCellShift)][size_t(v >> 3)] += v;
            }
        }
        for (int cx = 0; cx < columns; ++cx) {
            const auto& c = count[size_t(cx)];
            const size_t b = size_t(std::max_element(c.begin(), c.end()) - c.begin());
            out[size_t(cy) * size_t(columns) + size_t(cx)] = uint8_t(sum[size_t(cx)][b] / std::max(1, c[b]));
        }
    }
    return out;
}

// A run of ink along a row or down a column, measured against the ground
// of the cell it starts in: `at(k)` is the grey of its k-th pixel along. A
// run that reaches a cell of another ground (a picture's dark margin
// before a light page, a sky's cell before a hill's) is cut there, open:
// no stroke, and the next cell's pixels are measured against their own
// ground.
struct Runs {
    int length;          // pixels along
    uint8_t* flags;      // the flags of pixel 0 along
    ptrdiff_t step;      // between the flags of neighbours along

    template <typename At>
    void mark(At at, int from, int to, int ground, bool cut = false) const {
        auto near = [&](int k) { return k >= 0 && k < length && std::abs(at(k) - ground) <= kGround; };
        // The picture's edge bounds no stroke: a margin the selection took,
        // a window's border, a line along its edge.
        const bool before = near(from - 1) || near(from - kCrisp);
        const bool after = !cut && (near(to) || near(to + 1));
        if (to - from <= TextCells::kMostStroke && before && after)
            for (int k = from; k < to; ++k) flags[k * step] |= thin;
        // Its ends have ground within kCrisp pixels (the inner pixels of a
        // run have ink on both sides).
        for (int k = from; k < to; ++k) {
            if (k >= from + kCrisp && k < to - kCrisp) k = to - kCrisp;
            bool edge = false;
            for (int d = 1; d <= kCrisp && !edge; ++d) edge = near(k - d) || near(k + d);
            if (edge) flags[k * step] |= crisp;
        }
    }
};

} // namespace

TextCells::TextCells(const QImage& grey) {
    const int W = grey.width(), H = grey.height();
    if (W <= 0 || H <= 0 || grey.format() != QImage::Format_Grayscale8) return;
    columns_ = (W + kCell - 1) / kCell;
    rows_ = (H + kCell - 1) / kCell;
    cells_.assign(size_t(columns_) * size_t(rows_), 0);
    const std::vector<uint8_t> ground = groundsOf(grey, columns_, rows_);
    auto groundAt = [&](int x, int y) {
        return int(ground[size_t(y >> kCellShift) * size_t(columns_) + size_t(x >> kCellShift)]);
    };
    // Whether pixel (x, y), the first of its cell along a run, stands on a
    // ground other than `ground`.
    auto otherGround = [&](int x, int y, int ground) { return std::abs(groundAt(x, y) - ground) > kGround; };
    std::vector<uint8_t> flags(size_t(W) * size_t(H), 0);

    // Along each row.
    for (int y = 0; y < H; ++y) {
        const uchar* row = grey.constScanLine(y);
        const Runs runs{W, flags.data() + size_t(y) * size_t(W), 1};
        for (int x = 0; x < W;) {
            const int g = groundAt(x, y);
            if (std::abs(int(row[x]) - g) <= kInk) {
                ++x;
                continue;
            }
            int end = x + 1;
            bool cut = false;
            for (; end < W && std::abs(int(row[end]) - g) > kInk; ++end)
                if ((end & (kCell - 1)) == 0 && otherGround(end, y, g)) {
                    cut = true;
                    break;
                }
            runs.mark([row](int k) { return int(row[k]); }, x, end, g, cut);
            x = end;
        }
    }
    // Down each column, a row at a time: each column's open run, the ground
    // it is measured against.
    std::vector<int> start(size_t(W), -1), against(size_t(W), 0);
    auto close = [&](int x, int end, bool cut) {
        const Runs runs{H, flags.data() + size_t(x), ptrdiff_t(W)};
        runs.mark([&grey, x](int k) { return int(grey.constScanLine(k)[x]); }, start[size_t(x)], end,
                  against[size_t(x)], cut);
        start[size_t(x)] = -1;
    };
    for (int y = 0; y < H; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < W; ++x) {
            if (start[size_t(x)] >= 0) {
                const bool cut = (y & (kCell - 1)) == 0 && otherGround(x, y, against[size_t(x)]);
                if (!cut && std::abs(int(row[x]) - against[size_t(x)]) > kInk) continue;
                close(x, y, cut);
            }
            const int g = groundAt(x, y);
            if (std::abs(int(row[x]) - g) > kInk) {
                start[size_t(x)] = y;
                against[size_t(x)] = g;
            }
        }
    }
    for (int x = 0; x < W; ++x)
        if (start[size_t(x)] >= 0) close(x, H, false);

    // Stroke pixels touching two others, counted a cell.
    std::vector<int> count(cells_.size(), 0);
    auto isStroke = [&](int x, int y) { return (flags[size_t(y) * size_t(W) + size_t(x)] & stroke) == stroke; };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (!isStroke(x, y)) continue;
            int touching = 0;
            for (int dy = -1; dy <= 1 && touching < 2; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if ((dx || dy) && nx >= 0 && ny >= 0 && nx < W && ny < H && isStroke(nx, ny)) ++touching;
                }
            if (touching >= 2) ++count[size_t(y >> kCellShift) * size_t(columns_) + size_t(x >> kCellShift)];
        }
    // A glyph may fall across the corner of four cells: counted over each
    // square of four, cells of such a square with strokes hold text.
    auto countAt = [&](int c, int r) {
        return c < columns_ && r < rows_ ? count[size_t(r) * size_t(columns_) + size_t(c)] : 0;
    };
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) {
            if (countAt(c, r) + countAt(c + 1, r) + countAt(c, r + 1) + countAt(c + 1, r + 1) < kLeastStrokePixels)
                continue;
            for (int dr = 0; dr <= 1; ++dr)
                for (int dc = 0; dc <= 1; ++dc)
                    if (countAt(c + dc, r + dr) > 0) cells_[size_t(r + dr) * size_t(columns_) + size_t(c + dc)] = 1;
        }
}

bool mayHoldText(const QImage& grey) {
    if (TextCells(grey).any()) return true;
    // Too small for a letter's stroke wider than kMostStroke.
    constexpr int kShrink = 4;
    if (std::min(grey.width(), grey.height()) < kShrink * TextCells::kMostStroke) return false;
    return TextCells(grey.scaled(grey.width() / kShrink, grey.height() / kShrink, Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_Grayscale8))
        .any();
}

bool TextCells::any() const { return std::any_of(cells_.begin(), cells_.end(), [](uint8_t c) { return c != 0; }); }

bool TextCells::at(int column, int row) const {
    if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return false;
    return cells_[size_t(row) * size_t(columns_) + size_t(column)] != 0;
}

bool TextCells::near(const QRect& rect, int reach) const {
    if (rect.isEmpty()) return false;
    const int c0 = std::max(0, (rect.left() >> kCellShift) - reach), c1 = std::min(columns_ - 1, (rect.right() >> kCellShift) + reach);
    const int r0 = std::max(0, (rect.top() >> kCellShift) - reach), r1 = std::min(rows_ - 1, (rect.bottom() >> kCellShift) + reach);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            if (cells_[size_t(r) * size_t(columns_) + size_t(c)]) return true;
    return false;
}

} // namespace tw::ocr
