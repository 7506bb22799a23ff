// The stroke pixels of a picture: ink on each cell's ground, crisp and
// thin; and the cells that hold them.
#include "reading/ocr_strokes.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tw::ocr {

namespace {

// A grey this far from the ground is ink (as the page's own measure has it).
constexpr int kInk = 48;
// Where the ground is still, a grey this far from it is ink too: thin light
// letters on a pastel stand no further from it.
constexpr int kFaintInk = 28;
// A grey this near the ground is ground.
constexpr int kGround = 24;
// A crisp edge: ground within this many pixels of the ink.
constexpr int kCrisp = 2;
// A cell whose neighbouring pixels near its ground differ by this much on
// the mean is all grain: noise, a texture of specks.
constexpr int kRoughGrain = 20;
// A cell whose ground is still: this share of its neighbouring ground
// pixels differ by at most kStillStep. A gradient's fine dither, a grey or
// two either way, leaves it still: light letters on a pastel stand within
// kInk of such a ground.
constexpr double kLeastStillShare = 0.7;
constexpr int kStillStep = 3;
// A plain ground is within this many greys of the cells' around it, this
// many cells out: wider than an icon, a button or a panel.
constexpr int kPlainStep = 8;
constexpr int kPlainReach = 2;
// Pairs of pixels a cell needs before its grain says anything.
constexpr int kLeastPairs = 32;
constexpr int kCellShift = 4;
static_assert(1 << kCellShift == StrokeMap::kCell);

enum : uint8_t { crisp = 1, thin = 2, cutEnd = 4 };

// Each cell's ground: the mean grey of its commonest eighth of greys, so the
// grain of a photo does not scatter it.
std::vector<uint8_t> groundsOf(const QImage& grey, int columns, int rows) {
    const int W = grey.width(), H = grey.height();
    std::vector<uint8_t> out(size_t(columns) * size_t(rows), 0);
    std::vector<std::array<int, 32>> count(static_cast<size_t>(columns)), sum(static_cast<size_t>(columns));
    for (int cy = 0; cy < rows; ++cy) {
        for (auto& c : count) c.fill(0);
        for (auto& s : sum) s.fill(0);
        for (int y = cy * StrokeMap::kCell; y < std::min(H, (cy + 1) * StrokeMap::kCell); ++y) {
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

// How far from its ground a cell's ink stands: kInk, kFaintInk where its
// ground is still, or 256 (none) where it is all grain.
std::vector<int> inkDistances(const QImage& grey, const std::vector<uint8_t>& ground, int columns, int rows) {
    const int W = grey.width(), H = grey.height();
    struct Grain {
        int64_t steps = 0;
        int pairs = 0, groundPairs = 0, still = 0;
    };
    std::vector<Grain> grain(size_t(columns) * size_t(rows));
    for (int y = 0; y < H; ++y) {
        const uchar* row = grey.constScanLine(y);
        Grain* line = grain.data() + size_t(y >> kCellShift) * size_t(columns);
        const uint8_t* grounds = ground.data() + size_t(y >> kCellShift) * size_t(columns);
        for (int x = 0; x + 1 < W; ++x) {
            if ((x & (StrokeMap::kCell - 1)) == StrokeMap::kCell - 1) continue; // pairs within a cell
            const int g = grounds[x >> kCellShift];
            const int a = std::abs(int(row[x]) - g), b = std::abs(int(row[x + 1]) - g);
            if (a > kInk || b > kInk) continue;
            Grain& c = line[x >> kCellShift];
            const int step = std::abs(int(row[x]) - int(row[x + 1]));
            c.steps += step;
            ++c.pairs;
            if (a <= kGround && b <= kGround) {
                ++c.groundPairs;
                c.still += step <= kStillStep;
            }
        }
    }
    // Each cell with the eight around it: a cell's own pairs are few where
    // the picture's edge cuts it.
    std::vector<int> out(grain.size(), kInk);
    for (int cy = 0; cy < rows; ++cy)
        for (int cx = 0; cx < columns; ++cx) {
            Grain c;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = cx + dx, ny = cy + dy;
                    if (nx < 0 || ny < 0 || nx >= columns || ny >= rows) continue;
                    const Grain& n = grain[size_t(ny) * size_t(columns) + size_t(nx)];
                    c.steps += n.steps;
                    c.pairs += n.pairs;
                    c.groundPairs += n.groundPairs;
                    c.still += n.still;
                }
            int& ink = out[size_t(cy) * size_t(columns) + size_t(cx)];
            if (c.pairs >= kLeastPairs && c.steps > int64_t(kRoughGrain) * c.pairs)
                ink = 256;
            else if (c.groundPairs >= kLeastPairs && c.still >= kLeastStillShare * c.groundPairs)
                ink = kFaintInk;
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
    int length;     // pixels along
    uint8_t* flags; // the flags of pixel 0 along
    ptrdiff_t step; // between the flags of neighbours along

    template <typename At>
    void mark(At at, int from, int to, int ground, bool cut = false) const {
        auto near = [&](int k) { return k >= 0 && k < length && std::abs(at(k) - ground) <= kGround; };
        // The picture's edge bounds no stroke: a margin the selection took,
        // a window's border, a line along its edge.
        const bool before = near(from - 1) || near(from - kCrisp);
        const bool after = !cut && (near(to) || near(to + 1));
        if (to - from <= StrokeMap::kMostStroke && before && after)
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

StrokeMap::StrokeMap(const QImage& grey) {
    const int W = grey.width(), H = grey.height();
    if (W <= 0 || H <= 0 || grey.format() != QImage::Format_Grayscale8) return;
    width = W;
    height = H;
    columns = (W + kCell - 1) / kCell;
    rows = (H + kCell - 1) / kCell;
    ground = groundsOf(grey, columns, rows);
    const std::vector<int> ink = inkDistances(grey, ground, columns, rows);
    still.assign(ground.size(), 0);
    for (size_t i = 0; i < ink.size(); ++i) still[i] = ink[i] == kFaintInk;
    plain.assign(ground.size(), 0);
    for (int cy = 0; cy < rows; ++cy)
        for (int cx = 0; cx < columns; ++cx) {
            const size_t i = size_t(cy) * size_t(columns) + size_t(cx);
            bool even = ink[i] == kFaintInk;
            for (int dy = -kPlainReach; dy <= kPlainReach && even; ++dy)
                for (int dx = -kPlainReach; dx <= kPlainReach && even; ++dx) {
                    const int nx = cx + dx, ny = cy + dy;
                    if (nx < 0 || ny < 0 || nx >= columns || ny >= rows) continue;
                    even =
                        std::abs(int(ground[size_t(ny) * size_t(columns) + size_t(nx)]) - int(ground[i])) <= kPlainStep;
                }
            plain[i] = even;
        }
    auto cellOf = [&](int x, int y) { return size_t(y >> kCellShift) * size_t(columns) + size_t(x >> kCellShift); };
    auto groundOf = [&](int x, int y) { return int(ground[cellOf(x, y)]); };
    auto inkOf = [&](int x, int y) { return ink[cellOf(x, y)]; };
    // Whether pixel (x, y), the first of its cell along a run, stands on a
    // ground other than `g`.
    auto otherGround = [&](int x, int y, int g) { return std::abs(groundOf(x, y) - g) > kGround; };
    std::vector<uint8_t> flags(size_t(W) * size_t(H), 0);

    // Along each row.
    for (int y = 0; y < H; ++y) {
        const uchar* row = grey.constScanLine(y);
        const Runs runs{W, flags.data() + size_t(y) * size_t(W), 1};
        for (int x = 0; x < W;) {
            const int g = groundOf(x, y), far = inkOf(x, y);
            if (std::abs(int(row[x]) - g) <= far) {
                ++x;
                continue;
            }
            int end = x + 1;
            bool cut = false;
            for (; end < W && std::abs(int(row[end]) - g) > far; ++end)
                if ((end & (kCell - 1)) == 0 && otherGround(end, y, g)) {
                    cut = true;
                    break;
                }
            runs.mark([row](int k) { return int(row[k]); }, x, end, g, cut);
            x = end;
        }
    }
    // Down each column, a row at a time: each column's open run, the ground
    // and the ink's distance it is measured against.
    std::vector<int> start(size_t(W), -1), against(size_t(W), 0), farAgainst(size_t(W), kInk);
    auto close = [&](int x, int end, bool cut) {
        const Runs runs{H, flags.data() + size_t(x), ptrdiff_t(W)};
        runs.mark([&grey, x](int k) { return int(grey.constScanLine(k)[x]); }, start[size_t(x)], end,
                  against[size_t(x)], cut);
        if (cut) flags[size_t(end - 1) * size_t(W) + size_t(x)] |= cutEnd;
        start[size_t(x)] = -1;
    };
    for (int y = 0; y < H; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < W; ++x) {
            if (start[size_t(x)] >= 0) {
                const bool cut = (y & (kCell - 1)) == 0 && otherGround(x, y, against[size_t(x)]);
                if (!cut && std::abs(int(row[x]) - against[size_t(x)]) > farAgainst[size_t(x)]) continue;
                close(x, y, cut);
            }
            const int g = groundOf(x, y), far = inkOf(x, y);
            if (std::abs(int(row[x]) - g) > far) {
                // Begun where a cell of another ground ends: its top is
                // that cell's edge, not the ink's.
                if ((y & (kCell - 1)) == 0 && y > 0 && otherGround(x, y - 1, g))
                    flags[size_t(y) * size_t(W) + size_t(x)] |= cutEnd;
                start[size_t(x)] = y;
                against[size_t(x)] = g;
                farAgainst[size_t(x)] = far;
            }
        }
    }
    for (int x = 0; x < W; ++x)
        if (start[size_t(x)] >= 0) close(x, H, false);

    for (uint8_t& f : flags)
        f = (f & thin) ? uint8_t(kThin | ((f & crisp) ? kStroke : 0) | ((f & cutEnd) ? kCut : 0)) : 0;
    pixels = std::move(flags);
}

TextCells::TextCells(const QImage& grey) : TextCells(StrokeMap(grey)) {}

TextCells::TextCells(const StrokeMap& strokes) {
    const int W = strokes.width, H = strokes.height;
    columns_ = strokes.columns;
    rows_ = strokes.rows;
    cells_.assign(size_t(columns_) * size_t(rows_), 0);
    if (W <= 0 || H <= 0) return;
    // Stroke pixels touching two others, counted a cell.
    std::vector<int> count(cells_.size(), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (!strokes.at(x, y)) continue;
            int touching = 0;
            for (int dy = -1; dy <= 1 && touching < 2; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if ((dx || dy) && nx >= 0 && ny >= 0 && nx < W && ny < H && strokes.at(nx, ny)) ++touching;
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

bool TextCells::any() const {
    return std::any_of(cells_.begin(), cells_.end(), [](uint8_t c) { return c != 0; });
}

bool TextCells::at(int column, int row) const {
    if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return false;
    return cells_[size_t(row) * size_t(columns_) + size_t(column)] != 0;
}

bool TextCells::near(const QRect& rect, int reach) const {
    if (rect.isEmpty()) return false;
    const int c0 = std::max(0, (rect.left() >> kCellShift) - reach),
              c1 = std::min(columns_ - 1, (rect.right() >> kCellShift) + reach);
    const int r0 = std::max(0, (rect.top() >> kCellShift) - reach),
              r1 = std::min(rows_ - 1, (rect.bottom() >> kCellShift) + reach);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            if (cells_[size_t(r) * size_t(columns_) + size_t(c)]) return true;
    return false;
}

} // namespace tw::ocr
