#pragma once
// Small frame builders for stitching tests.
#include "scroll/stitch_engine.h"

#include <functional>
#include <vector>

namespace tw::test {

// An opaque pixel word (R lowest byte, A highest).
inline uint32_t opaque(uint32_t rgb) { return rgb | 0xff000000u; }

inline uint64_t mix(uint64_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdull;
    v ^= v >> 33;
    v *= 0xc4ceb9fe1a85ec53ull;
    return v ^ (v >> 33);
}

// A frame from a pixel function word(x, y).
inline StitchFrame wordFrame(int w, int h, const std::function<uint32_t(int, int)>& word) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * size_t(w) + size_t(x)] = word(x, y);
    return *StitchFrame::fromRgba(w, h, reinterpret_cast<const uint8_t*>(px.data()), qsizetype(w) * 4);
}

// A frame of cells: band b of row y shows content `id(y, b)`; id 0 is flat
// white (no ink), any other id is a noisy band that only that id produces.
inline StitchFrame cellFrame(int w, int h, const std::function<uint64_t(int, int)>& id) {
    return wordFrame(w, h, [&](int x, int y) {
        const int s = w / 8;
        const int b = std::min(7, x / s);
        const uint64_t c = id(y, b);
        if (c == 0) return opaque(0xffffff);
        return opaque(uint32_t(mix(c * 1315423911ull + uint64_t(x - b * s))) & 0xffffff);
    });
}

// Unique content ids for a page row and band (never 0).
inline uint64_t pageCell(int row, int band, uint64_t page = 1) { return (page << 40) + uint64_t(row) * 8 + band + 1; }

} // namespace tw::test
