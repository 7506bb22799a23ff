/*
 * Samples one colour per grid cell of the piece, replaces the colours by means of three, moves
 * them to other cells and paints each cell flat. scrambled drives this: it lays out the grid,
 * calls sources for the cell order and either mixed or mixedNearby for the colours, then writes
 * the pixels back. Each of these helpers starts its own generator from the seed, so their draws do
 * not depend on one another's count. Within each, the order of draws is part of the result.
 */
#include "editor/model/mosaic_scramble.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace tw::MosaicScramble {

namespace {

// Keep the two mixes' draws apart from the map's and from each other.
constexpr uint64_t kAnywhereMask = 0x6A09E667F3BCC908ull;
constexpr uint64_t kNearbyMask = 0xBB67AE8584CAA73Bull;

// Averages each byte on its own; three bytes sum to at most 765, so the quotient fits back into
// its byte without a carry.
uint32_t mean3(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t sum = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF);
        out |= (sum / 3) << shift;
    }
    return out;
}

// A permutation of 0..count-1 moving each place by a few: positions sorted
// by (position + offset, position).
std::vector<int64_t> shuffled(int64_t count, SplitMix64& gen) {
    // With count 3 and offsets 2, 0, -1 the keys are (2,0), (1,1), (1,2), which sort to the order
    // 1, 2, 0. The position as second key settles equal sums, so the result does not hang on how
    // std::sort treats ties.
    std::vector<std::pair<int64_t, int64_t>> keyed(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) keyed[size_t(i)] = {i + gen.offset(), i};
    std::sort(keyed.begin(), keyed.end());
    std::vector<int64_t> perm(static_cast<size_t>(count));
    for (int64_t j = 0; j < count; ++j) perm[size_t(j)] = keyed[size_t(j)].second;
    return perm;
}

} // namespace

std::vector<int64_t> sources(int64_t columns, int64_t rows, uint64_t seed) {
    if (columns <= 0 || rows <= 0) return {};
    std::vector<int64_t> map(size_t(columns * rows));
    std::iota(map.begin(), map.end(), int64_t(0));
    SplitMix64 gen(seed);
    std::vector<int64_t> old;
    for (int64_t r = 0; r < rows; ++r) {
        const auto perm = shuffled(columns, gen);
        old.assign(map.begin() + r * columns, map.begin() + (r + 1) * columns);
        for (int64_t j = 0; j < columns; ++j) map[size_t(r * columns + j)] = old[size_t(perm[size_t(j)])];
    }
    for (int64_t c = 0; c < columns; ++c) {
        const auto perm = shuffled(rows, gen);
        old.resize(size_t(rows));
        for (int64_t j = 0; j < rows; ++j) old[size_t(j)] = map[size_t(c + columns * j)];
        for (int64_t j = 0; j < rows; ++j) map[size_t(c + columns * j)] = old[size_t(perm[size_t(j)])];
    }
    return map;
}

void mixed(std::vector<uint32_t>& colours, uint64_t seed) {
    const uint64_t n = colours.size();
    if (n < 4) return;
    SplitMix64 gen(seed ^ kAnywhereMask);
    const std::vector<uint32_t> before = colours;
    for (uint64_t k = 0; k < n; ++k) {
        // Separate declarators are evaluated left to right; drawing inside the mean3 call would
        // leave the order to the compiler.
        const uint64_t a = gen.next() % n, b = gen.next() % n, c = gen.next() % n;
        colours[size_t(k)] = mean3(before[size_t(a)], before[size_t(b)], before[size_t(c)]);
    }
}

void mixedNearby(std::vector<uint32_t>& colours, int64_t columns, int64_t rows, uint64_t seed) {
    if (columns <= 0 || rows <= 0 || uint64_t(columns * rows) != colours.size()) return;
    SplitMix64 gen(seed ^ kNearbyMask);
    const std::vector<uint32_t> before = colours;
    auto at = [&](int64_t c, int64_t r) {
        // Places past the border take the nearest border cell.
        return before[size_t(std::clamp<int64_t>(r, 0, rows - 1) * columns + std::clamp<int64_t>(c, 0, columns - 1))];
    };
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < columns; ++c) {
            int o[6];
            for (int& v : o) v = gen.offset();
            colours[size_t(r * columns + c)] = mean3(at(c + o[0], r + o[1]), at(c + o[2], r + o[3]), at(c + o[4], r + o[5]));
        }
}

std::optional<QImage> scrambled(QImage piece, const Rect& rect, int cell, uint64_t seed) {
    const int64_t w = piece.width(), h = piece.height();
    if (w <= 0 || h <= 0 || cell <= 0 || !std::isfinite(rect.minX()) || !std::isfinite(rect.minY())) return std::nullopt;
    // Written in place when the caller hands over a piece of its own.
    QImage canvas = piece.format() == QImage::Format_ARGB32_Premultiplied
                        ? std::move(piece)
                        : piece.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return std::nullopt;
    const int64_t m = int64_t(rect.minX()), v = int64_t(rect.minY());
    // Whole cells only from the picture's origin, so the grid is the pixellation's.
    auto cellOf = [cell](int64_t p) { return p >= 0 ? p / cell : -((-p + cell - 1) / cell); };
    // cellOf rounds down for negatives too: with cell 10, -1 and -10 give -1, and -11 gives -2. A
    // piece 20 wide at 25 covers 25 to 44, so cells 2 to 4, and u is 3.
    const int64_t t = cellOf(m), B = cellOf(v);
    const int64_t u = cellOf(m + w - 1) - t + 1, C = cellOf(v + h - 1) - B + 1;
    const int64_t n = u * C;

    auto row = [&canvas](int64_t r) { return reinterpret_cast<uint32_t*>(canvas.scanLine(int(r))); };
    std::vector<uint32_t> colours(static_cast<size_t>(n));
    for (int64_t E = 0; E < C; ++E)
        for (int64_t i = 0; i < u; ++i) {
            // Reads the cell's centre, clamped into the piece for a cell cut by its edge: in that
            // example cell 4 has its centre at 45 - 25 = 20, which becomes 19.
            const int64_t x = std::clamp<int64_t>(cell * (t + i) + cell / 2 - m, 0, w - 1);
            const int64_t y = std::clamp<int64_t>(cell * (B + E) + cell / 2 - v, 0, h - 1);
            // y counts from the bottom, scan lines from the top.
            colours[size_t(E * u + i)] = row(h - 1 - y)[x];
        }
    const std::vector<int64_t> map = sources(u, C, seed);
    if (n > 400) mixedNearby(colours, u, C, seed);
    else mixed(colours, seed);
    std::vector<int64_t> cellColumn(static_cast<size_t>(w));
    for (int64_t x = 0; x < w; ++x) cellColumn[size_t(x)] = cellOf(m + x) - t;
    std::vector<uint32_t> shown(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) shown[size_t(k)] = colours[size_t(map[size_t(k)])];
    // The colours are all sampled by now, so overwriting the pixels in place loses nothing that is
    // still needed.
    for (int64_t r = 0; r < h; ++r) {
        uint32_t* line = row(r);
        const uint32_t* cells = shown.data() + (cellOf(v + h - 1 - r) - B) * u;
        for (int64_t x = 0; x < w; ++x) line[x] = cells[cellColumn[size_t(x)]];
    }
    return canvas;
}

} // namespace tw::MosaicScramble
