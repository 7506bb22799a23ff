// The script of a page's rows: where glyphs of Hangul, kana or Han stand.
#include "reading/ocr_page.h"
#include "reading/ocr_page_ink.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tw::ocr {

using detail::kInkDistance;
using detail::mergeGaps;

namespace {

// The ink of one line of text as the shape tests see it: columns
// `across`, rows `along` of the page, or, transposed, the page's rows
// `across` and its columns `along`, so that a horizontal bar is looked at
// as an upright one.
class LineInk {
public:
    LineInk(const QImage& grey, int ground, Band across, Band along, bool transposed = false)
        : g_(grey), ground_(ground), across_(across), along_(along), transposed_(transposed) {}

    bool at(int x, int y) const {
        if (x < across_.top || x >= across_.bottom || y < along_.top || y >= along_.bottom) return false;
        const int px = transposed_ ? y : x, py = transposed_ ? x : y;
        return std::abs(int(g_.constScanLine(py)[px]) - ground_) > kInkDistance;
    }
    // Whether column x holds ink in rows [a, b).
    bool any(int x, int a, int b) const {
        for (int y = std::max(a, along_.top); y < std::min(b, along_.bottom); ++y)
            if (at(x, y)) return true;
        return false;
    }
    // The longest run of ink down column x: [top, bottom), empty without ink.
    Band longestRun(int x) const {
        Band best{0, 0};
        int open = -1;
        for (int y = along_.top; y <= along_.bottom; ++y) {
            const bool ink = y < along_.bottom && at(x, y);
            if (ink && open < 0) open = y;
            if (!ink && open >= 0) {
                if (y - open > best.height()) best = {open, y};
                open = -1;
            }
        }
        return best;
    }
    const Band& across() const { return across_; }
    const Band& along() const { return along_; }

private:
    const QImage& g_;
    int ground_;
    Band across_, along_;
    bool transposed_;
};

// An upright stroke of a line: columns [left, right], rows `rows`.
struct Stroke {
    int left, right;
    Band rows;
    int length() const { return rows.height(); }
};

// Whether the stroke has a short bar on side `side` (-1 left, +1 right)
// from its middle that ends free, with nothing across from it on the other
// side: a Hangul vowel's bar (the "ㅏ", "ㅓ" and "ㅔ" of "가", "어", "네"),
// or, to the left under a bar from its top, the "ㅋ" of a laugh. Ink below
// the bar and apart from it (a consonant's foot reaching under it, as the
// "ㄴ" of "네" at small sizes) does not count. A Latin letter's bars come
// in pairs or cross ("F", "E", "t", "4"), curve ("r", "k", "h", "{"), or
// close a bowl ("a", "d", "p"), whose side joins the bar to the ink below.
bool freeBar(const LineInk& ink, const Stroke& s, int side, bool tall = true, bool corners = true) {
    const int len = s.length();
    const int edge = side < 0 ? s.left : s.right;
    const Band& r = s.rows;
    // The rows of a bar from the stroke's top, the corner of a "ㅋ".
    const int corner = side < 0 && corners ? r.top + std::max(2, len / 4) : r.top;
    // The bar: the first run of ink beside the stroke below the corner.
    int a = corner;
    while (a < r.bottom && !ink.at(edge + side, a)) ++a;
    int b = a;
    while (b < r.bottom && ink.at(edge + side, b)) ++b;
    // A bar joined to the corner's is the stroke's own slant (a "v").
    if (a >= r.bottom || b - a > std::max(3, len / 5) || ink.at(edge + side, a - 1)) return false;
    const double middle = (a + b) / 2.0 - r.top;
    if (middle < 0.3 * len || middle > 0.7 * len) return false;
    // Nothing across from it (a bar through the stroke is a cross), and
    // the stroke's top free on both sides but for the corner, its foot on
    // the bar's side: a brace's point ("{", "}") has its ends curled, a
    // "3" its bowls. (Across from the bar at the foot a final consonant
    // may share the stroke, as the "ㅂ" of "팝".)
    const int end = std::max(1, len / 8);
    const int other = side < 0 ? s.right + 1 : s.left - 1;
    if (ink.any(other, a, b) || ink.any(other, r.top - 1, r.top + end) ||
        ink.any(edge + side, r.bottom - end, r.bottom + 1) ||
        (side > 0 && ink.any(edge + side, r.top - 1, r.top + end)))
        return false;
    // Across, the bar stands alone on its side: serifs joined at the foot
    // of "il" hold a stem at each end.
    if (!corners && ink.any(edge + side, b + 1, r.bottom)) return false;
    const bool hasCorner = corner > r.top && ink.any(edge + side, r.top, corner);
    if (!tall && !hasCorner) return false;
    const int most = hasCorner ? len + len / 3 : len * 3 / 5;
    const int thick = std::max(3, len / 5);
    // Along the bar, which may drift a little as a brush's stroke does.
    int pa = a, pb = b;
    for (int d = 1; d <= most + 1; ++d) {
        const int x = edge + side * d;
        int y = std::max(corner, pa - 1);
        while (y < pb + 1 && !ink.at(x, y)) ++y;
        if (y >= pb + 1) return d - 1 >= std::max(2, len / 8);
        int ca = y, cb = y;
        while (ca - 1 >= corner && ink.at(x, ca - 1)) --ca;
        while (cb < r.bottom && ink.at(x, cb)) ++cb;
        // Ink above the bar (but for the corner), a second run beside it (the
        // legs of a "k"), a bar grown tall (the side of a bowl) or gone
        // astray: it bends, forks or closes a shape.
        if (cb - ca > thick || ink.any(x, corner, ca - 1) || ink.any(x, cb + 1, pb + 1) ||
            std::abs((ca + cb) - (a + b)) > len / 2)
            return false;
        pa = ca;
        pb = cb;
    }
    return false;
}

// Whether the ink just left of the stroke floats beside it: a Hangul
// consonant before its upright vowel ("ㅅ" of "시", "ㅇ" of "이") stands
// apart from the vowel and clear of its foot, where a Latin letter beside
// a stem stands on the stem's own baseline. Nothing touches the stroke (no
// bracket's arms, no bowl of a "p" or "q", no bar of a "4").
bool floatingBeside(const LineInk& ink, const Stroke& s) {
    const int len = s.length();
    const Band& r = s.rows;
    if (ink.any(s.left - 1, r.top, r.bottom) || ink.any(s.right + 1, r.top, r.bottom)) return false;
    // The neighbour: the next ink to the left, a small gap away.
    int x = s.left - 2;
    const int gap = std::max(1, len / 6);
    while (x >= s.left - 1 - gap && !ink.any(x, r.top, r.bottom)) --x;
    if (x < s.left - 1 - gap || x < 0) return false;
    int top = r.bottom, bottom = r.top, width = 0;
    for (; x >= 0 && width <= len && ink.any(x, r.top, r.bottom); --x, ++width) {
        for (int y = r.top; y < r.bottom; ++y)
            if (ink.at(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
        // Another stroke as long: a second vowel bar, an "l".
        if (ink.longestRun(x).height() >= len * 17 / 20) return false;
    }
    if (width > len) return false;
    return bottom - top >= len * 7 / 20 && width >= len / 4 &&
           r.bottom - bottom >= std::max(2, len * 9 / 50);
}

// The upright strokes of the view's columns [x0, x1) from `least` to
// `most` long, each with the columns of its softened edges, once each.
template <typename F>
bool anyStroke(const LineInk& ink, int x0, int x1, int least, int most, F&& test) {
    for (int x = x0; x < x1; ++x) {
        const Band run = ink.longestRun(x);
        if (run.height() < least || run.height() > most) continue;
        Stroke s{x, x, run};
        // Its other columns: the same run, or most of it.
        auto covers = [&](int c) {
            int n = 0;
            for (int y = run.top; y < run.bottom; ++y) n += ink.at(c, y);
            return n * 10 >= run.height() * 7;
        };
        while (s.right + 1 < ink.across().bottom && covers(s.right + 1) && s.right - s.left < 3) ++s.right;
        while (s.left > ink.across().top && covers(s.left - 1) && s.right - s.left < 3) --s.left;
        // As long as its longest column: a "t" whose softened edge ends
        // above its curled foot is no upright bar.
        for (int c = s.left; c <= s.right; ++c) {
            const Band r = ink.longestRun(c);
            if (r.bottom <= s.rows.top || r.top >= s.rows.bottom) continue;
            s.rows = {std::min(s.rows.top, r.top), std::max(s.rows.bottom, r.bottom)};
        }
        x = std::max(x, s.right);
        // A block, not a stroke; the two bars of a small "ㅔ" run together.
        if (s.right - s.left + 1 > std::max(2, (s.length() + 1) / 3)) continue;
        if (test(s)) return true;
    }
    return false;
}

// Whether the strip [x0, x1) of `line` shows a Hangul vowel's shape: an
// upright stroke about as tall as the line with a free bar from its middle,
// or with a consonant floating beside it; or a bar across, about as long as
// the line is high, with a short free stroke up or down from its middle
// ("ㅗ", "ㅜ", "ㅠ" of "오", "두", "ㅠㅠ").
bool hangulVowel(const QImage& grey, int ground, const Band& line, int x0, int x1) {
    const int h = line.height();
    const LineInk upright(grey, ground, {0, grey.width()}, line);
    const bool found = anyStroke(upright, x0, x1, std::max(6, (h + 1) / 2), h, [&](const Stroke& s) {
        // A vowel's upright is as tall as its line, but for a "ㅋ" in a line
        // of taller syllables or a vowel over a final consonant.
        const bool tall = s.length() * 5 >= h * 4;
        return (tall && (freeBar(upright, s, +1) || floatingBeside(upright, s))) || freeBar(upright, s, -1, tall);
    });
    if (found) return true;
    const LineInk across(grey, ground, line, {std::max(0, x0 - h), std::min(grey.width(), x1 + h)}, true);
    return anyStroke(across, line.top, line.bottom, std::max(6, (h + 1) / 2), h + h / 4, [&](const Stroke& s) {
        return freeBar(across, s, -1, true, false) || freeBar(across, s, +1, true, false);
    });
}

} // namespace

std::vector<Band> intricateRows(const Page& page, std::vector<Band>* hangul) {
    const QImage& g = page.grey;
    const int w = g.width(), h = g.height();
    const int ground = page.inverted ? 255 - page.ground : page.ground;
    std::vector<Band> found;
    if (w <= 0 || h <= 0) return found;
    // Narrow upright strips, so that lines of text beside each other, or a
    // picture beside the text, keep their own rows.
    const int stripWidth = std::max(48, std::min(w, std::max(page.typicalHeight * 4, w / 16)));
    std::vector<uint8_t> rowInk(size_t(h), 0);
    std::vector<int> runs, open;
    for (int x0 = 0; x0 < w; x0 += stripWidth) {
        const int x1 = std::min(w, x0 + stripWidth);
        for (int y = 0; y < h; ++y) {
            const uchar* row = g.constScanLine(y);
            bool ink = false;
            for (int x = x0; x < x1 && !ink; ++x) ink = std::abs(int(row[x]) - ground) > kInkDistance;
            rowInk[size_t(y)] = ink;
        }
        // Lines of the strip: runs of inked rows; the dots and parts of a
        // glyph a row or two apart stay in their line.
        std::vector<Band> lines;
        int start = -1;
        for (int y = 0; y <= h; ++y) {
            const bool ink = y < h && rowInk[size_t(y)];
            if (ink && start < 0) start = y;
            if (!ink && start >= 0) {
                lines.push_back({start, y});
                start = -1;
            }
        }
        lines = mergeGaps(lines, 2);
        for (const Band& line : lines) {
            // Too short for a glyph's strokes, or too tall to be a line.
            if (line.height() < 6 || line.height() > 400) continue;
            runs.assign(size_t(x1 - x0), 0);
            open.assign(size_t(x1 - x0), 0);
            for (int y = line.top; y < line.bottom; ++y) {
                const uchar* row = g.constScanLine(y);
                for (int x = x0; x < x1; ++x) {
                    const bool ink = std::abs(int(row[x]) - ground) > kInkDistance;
                    int& o = open[size_t(x - x0)];
                    if (ink && !o) ++runs[size_t(x - x0)];
                    o = ink;
                }
            }
            // A few columns deep in strokes: not an accent over one letter,
            // nor an "@" (a shell's prompt, an address), which stacks its
            // ring and its "a" four deep in a few columns side by side and
            // nowhere else.
            int stacked = 0, groups = 0, last = -2, deepest = 0;
            for (int i = 0; i < int(runs.size()); ++i) {
                if (runs[size_t(i)] < 4) continue;
                ++stacked;
                deepest = std::max(deepest, runs[size_t(i)]);
                if (i - last > 1) ++groups;
                last = i;
            }
            if (groups == 1 && deepest < 5) stacked = 0;
            // A vowel's shape within a line of text: a picture's rows (a
            // texture's strokes) make every shape somewhere.
            const bool textHigh = page.typicalHeight <= 0 || line.height() <= 3 * page.typicalHeight;
            const bool vowel = textHigh && hangulVowel(g, ground, line, x0, x1);
            if (vowel && hangul) hangul->push_back(line);
            if (stacked >= 3 || vowel) found.push_back(line);
        }
    }
    auto byTop = [](const Band& a, const Band& b) { return a.top < b.top; };
    if (hangul) {
        std::sort(hangul->begin(), hangul->end(), byTop);
        *hangul = mergeGaps(*hangul, 0);
    }
    std::sort(found.begin(), found.end(), byTop);
    return mergeGaps(found, 0);
}

} // namespace tw::ocr
