#pragma once
// Rows of a text-like page for the scroll benchmarks, made on demand: lines
// of random glyph strokes on white with a right margin, 20 rows a line.
#include <QRgb>

#include <algorithm>
#include <cstdint>
#include <random>

namespace bench {

inline void textPageRow(int row, QRgb* out, int width) {
    std::fill(out, out + width, 0xffffffffu);
    const int line = row / 20, inLine = row % 20;
    if (inLine < 4 || inLine >= 16 || line % 7 == 6) return;
    std::mt19937 rng(uint32_t(line * 7919 + inLine));
    for (int x = 16; x < width - 120; x += 6) {
        const uint32_t bits = rng();
        for (int g = 0; g < 5; ++g)
            if (bits & (1u << g)) out[x + g] = 0xff202020u;
        if ((bits >> 8) % 9 == 0) x += 6; // a word gap
    }
}

} // namespace bench
