#pragma once
// Makes a pixellated piece unreadable while it keeps the look of a coarse
// mosaic of the same colours: every cell shows the colour of a cell a few
// places away, and every colour becomes the mean of three cells picked by a
// seeded generator. The same piece, rectangle, cell and seed always give the
// same result, on any thread and in any run.
#include "system/geometry.h"

#include <QImage>
#include <cstdint>
#include <optional>
#include <vector>

namespace tw {

// The published SplitMix64 generator.
class SplitMix64 {
public:
    static constexpr uint64_t kIncrement = 0x9E3779B97F4A7C15ull;
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        state_ += kIncrement;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A whole number from -3 to 3.
    int offset() { return int(next() % 7) - 3; }

private:
    uint64_t state_;
};

namespace MosaicScramble {

// `piece` is cut from the pixellated picture at `rect` (picture pixels, y
// up); cells of side `cell` lie on the picture's own grid from its
// bottom-left corner, cells cut by the piece's edge counting whole. Nothing
// for an empty piece or a cell below 1. A piece handed over by move is
// scrambled in place.
std::optional<QImage> scrambled(QImage piece, const Rect& rect, int cell, uint64_t seed);

// For each cell (row by row from the bottom), the cell whose colour it shows:
// each row shuffled by a few places, then each column. A permutation.
std::vector<int64_t> sources(int64_t columns, int64_t rows, uint64_t seed);

// Up to 400 cells: each colour becomes the byte-wise mean (rounded down) of
// three cells from anywhere, read as they were before the mix. Fewer than 4
// cells stay as they are.
void mixed(std::vector<uint32_t>& colours, uint64_t seed);

// More than 400 cells: the same with three cells within three places.
void mixedNearby(std::vector<uint32_t>& colours, int64_t columns, int64_t rows, uint64_t seed);

} // namespace MosaicScramble

} // namespace tw
