/*
 * Averages glyph confidences over a word or a whole line, and compares two boxes by height and
 * middle, keeping no state between calls.
 */
#include "reading/ocr_layout.h"

#include <algorithm>
#include <cmath>

namespace tw::ocr::layout {

float certainty(const TextObservation& line, const Word& word) {
    double sum = 0;
    int count = 0;
    for (const Word& g : line.glyphs) {
        // Only glyphs wholly within the word count: with start 4 and length 3, a glyph at 6 of
        // length 2 is left out.
        if (g.start < word.start || g.start + g.length > word.start + word.length) continue;
        sum += g.confidence;
        ++count;
    }
    return count ? float(sum / count) : word.confidence;
}

float certainty(const TextObservation& line) {
    if (line.glyphs.empty()) return 0;
    double sum = 0;
    for (const Word& g : line.glyphs) sum += g.confidence;
    return float(sum / double(line.glyphs.size()));
}

bool oneBaseline(const Rect& a, const Rect& b, double ha, double hb) {
    if (a.isNull() || b.isNull()) return false;
    if (ha <= 0) ha = a.height();
    if (hb <= 0) hb = b.height();
    const double low = std::min(ha, hb), high = std::max(ha, hb);
    // Heights 10 and 20 just pass the ratio, and their middles may then lie 4.5 apart.
    return low > 0 && high <= kMostHeightRatio * low && std::abs(a.midY() - b.midY()) <= kSameBaseline * low;
}

} // namespace tw::ocr::layout
