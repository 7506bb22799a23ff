// The lines that stroke pixels stand in, and the parts of a picture a
// reading looks at for them.
#include "reading/ocr_strokes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <utility>

namespace tw::ocr {

namespace {

// A glyph's piece is at least this tall, and at most this tall in the
// picture's own size (larger letters are found a quarter the size).
constexpr int kLeastGlyph = 5;
constexpr int kMostGlyph = 200;
// The rows a cell's edge may take out of a glyph it cuts.
constexpr int kMostCutRows = 3;
// Pieces of solid ink of the lightest or darkest greys (a caption's white
// fill inside its outline, a heading of any weight) are at least this tall
// and at most this tall, and never solid all through (a square, a panel).
constexpr int kLeastSolidGlyph = 8;
constexpr int kMostSolidGlyph = 1000;
constexpr double kMostSolidFill = 0.85;
constexpr double kStemWidth = 0.35;
// A solid glyph's edges are sharp: most of its rows' ends have a grey this
// far off within this many pixels out, where a cloud's or a glare's fade.
constexpr int kSharpReach = 3;
constexpr int kSharpStep = 64;
constexpr double kLeastSharp = 0.6;
// Greys this light or this dark are solid ink; and so are greys beyond
// which the picture holds at most this share of its pixels (a letter's
// soft edges) for this many greys.
constexpr int kLightest = 240;
constexpr int kDarkest = 15;
constexpr double kMostBetweenSolid = 0.02;
constexpr int kSolidApart = 96;
// A glyph on a ground with grain stands this far from it at its darkest
// or lightest, and is this tall at least: smaller letters over a photo
// are not read anyway, and specks of a texture line up.
constexpr int kLeastPeak = 80;
constexpr int kLeastGlyphOnGrain = 8;
// In the picture a quarter its size, a glyph's strokes are crisper still:
// a texture's clusters are not.
constexpr double kLeastCoarseCrisp = 0.75;
// Large letters seen a quarter the size stand clear: this share of the
// band around their line (of this many of its heights) is within
// kClearGrey of the band's middle grey.
constexpr double kClearRoom = 0.5;
constexpr int kClearGrey = 16;
constexpr double kLeastClear = 0.85;
// A glyph is at most this many times as wide as it is tall.
constexpr double kMostGlyphWidth = 1.5;
// Pieces this sparse in their box are lines drawn across (a contrail, a
// rule), not glyphs.
constexpr double kLeastFill = 0.08;
// A glyph's strokes are crisp nearly all through: a letter's strokes are a
// few pixels wide. A filled shape's inside (a leaf, an icon) is not, nor
// is a large bold letter's, which is found a quarter the size.
constexpr double kLeastCrisp = 0.6;
// Neighbours on a line: at most this many heights apart (a word's space is
// a third of one), sharing this much of the lower one's height, the lower
// at least this share of the taller (x-height against capitals), and their
// ink of about one grey.
constexpr double kMostGap = 1.0;
constexpr double kLeastOverlap = 0.5;
constexpr double kLeastHeightRatio = 0.4;
constexpr int kMostGreyApart = 48;
// A line holds at least this many glyphs, most of them on one baseline
// (descenders and brackets aside).
constexpr int kLeastGlyphs = 3;
constexpr double kLeastOnBaseline = 0.5;
// At least this many of a line's pieces are this broad against their
// height.
constexpr double kBroad = 0.4;
constexpr int kLeastBroad = 2;
// A line's box is at most this many times as tall as its tallest piece.
constexpr double kMostLineHeight = 1.5;
// Of this many of its heights apart or less, two glyphs' edges are level.
constexpr double kAligned = 0.12;
// A piece of glyphs run together (an outlined caption's word, a bold word
// at a small size) counts for one glyph every this many heights of its
// width, at most one a stroke its middle row crosses.
constexpr double kGlyphWidth = 0.6;
// The room a part takes around its lines: in heights of their text, across
// and down.
constexpr double kRoomAcross = 1.0;
constexpr double kRoomDown = 0.75;
// Parts of lines this many heights apart or closer are one part.
constexpr double kJoinGap = 1.0;
// Parts over this share of the picture: it is read whole.
constexpr double kMostPartsShare = 0.4;
// A picture of at most this many pixels with lines is read whole: it costs
// little to read.
constexpr int64_t kSmallPicture = 512 * 512;
// One of at most this many pixels with any stroke is too: a word of a glyph
// or two (a label, a key, a figure) makes no line.
constexpr int64_t kTinyPicture = 256 * 128;
// Glyphs on a plain ground make the picture read whole: they are of a
// page's or a window's text, at most this tall (an icon's symbol is
// larger).
constexpr int kMostPlainGlyph = 24;
constexpr int kLeastPlainGlyphs = 2;
// The picture a quarter its size, for letters too large for kMostStroke
// or too bold to be crisp all through; smaller ones, found in the picture
// itself, are not looked for there.
constexpr int kShrink = 4;
constexpr int kSmallestShrunk = 24;

// A line of text as its strokes show it: glyph-sized pieces of ink side by
// side, of one grey, most of them on one baseline. Pixels, y down.
struct StrokeLine {
    QRect box;
    int height = 0; // its tallest piece's
    int pieces = 0;
};

struct Piece {
    int left = 0, top = 0, right = 0, bottom = 0; // inclusive
    int count = 0;                                // its pixels of ink in thin runs
    int crisp = 0;                                // those of them at the ink's edge
    int64_t grey = 0;
    int peak = 0;                           // its ink's greatest distance from the ground of its cells
    bool still = false;                     // whether one of its cells' ground is still
    int ends = 0, sharpEnds = 0;            // its runs' ends, and those with a far grey kSharpReach pixels out
    bool cutTop = false, cutBottom = false; // its top or bottom is a cell's edge (StrokeMap::kCut)
    int across = 0;                         // the runs its middle row crosses
    int glyphs = 1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    int ink() const { return int(grey / std::max(1, count)); }
};

struct Run {
    int y, x0, x1; // x0..x1 inclusive
    int id;
};

int find(std::vector<int>& parent, int i) {
    while (parent[size_t(i)] != i) {
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

void join(std::vector<int>& parent, int a, int b) {
    a = find(parent, a);
    b = find(parent, b);
    if (a != b) parent[size_t(std::max(a, b))] = std::min(a, b);
}

// A glyph that crosses the edge of a cell of another ground (a heading
// over a horizon) is cut in two there, the rows between lost to the edge's
// long run: such pieces one over the other are one again.
std::vector<Piece> joinCut(std::vector<Piece> pieces) {
    std::vector<int> order(pieces.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return pieces[size_t(a)].top < pieces[size_t(b)].top; });
    std::vector<bool> gone(pieces.size(), false);
    for (size_t i = 0; i < pieces.size(); ++i) {
        Piece& a = pieces[i];
        if (gone[i] || !a.cutBottom) continue;
        auto from = std::lower_bound(order.begin(), order.end(), a.bottom + 1,
                                     [&](int k, int top) { return pieces[size_t(k)].top < top; });
        for (auto it = from; it != order.end() && pieces[size_t(*it)].top <= a.bottom + 1 + kMostCutRows; ++it) {
            Piece& b = pieces[size_t(*it)];
            if (gone[size_t(*it)] || size_t(*it) == i || b.right < a.left || b.left > a.right) continue;
            a.left = std::min(a.left, b.left);
            a.right = std::max(a.right, b.right);
            a.bottom = b.bottom;
            a.count += b.count;
            a.crisp += b.crisp;
            a.grey += b.grey;
            a.peak = std::max(a.peak, b.peak);
            a.still = a.still || b.still;
            a.ends += b.ends;
            a.sharpEnds += b.sharpEnds;
            a.across = std::max(a.across, b.across);
            a.cutBottom = b.cutBottom;
            gone[size_t(*it)] = true;
            break;
        }
    }
    std::vector<Piece> out;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (!gone[i]) out.push_back(pieces[i]);
    return out;
}

// The 8-connected pieces of the pixels flagged in `pixels` (StrokeMap's
// flags, a byte a pixel of `grey`), each measured.
std::vector<Piece> piecesOf(const std::vector<uint8_t>& pixels, const QImage& grey,
                            const StrokeMap* strokes = nullptr) {
    const int W = grey.width(), H = grey.height();
    std::vector<Run> runs;
    std::vector<int> parent;
    size_t previous = 0, current = 0; // the first runs of the row above and of this row
    for (int y = 0; y < H; ++y) {
        current = runs.size();
        const uint8_t* row = pixels.data() + size_t(y) * size_t(W);
        for (int x = 0; x < W;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            int end = x;
            while (end + 1 < W && row[end + 1]) ++end;
            const int id = int(parent.size());
            parent.push_back(id);
            runs.push_back({y, x, end, id});
            for (size_t k = previous; k < current; ++k) {
                const Run& above = runs[k];
                if (above.x1 >= x - 1 && above.x0 <= end + 1) join(parent, id, above.id);
            }
            x = end + 1;
        }
        previous = current;
    }
    std::vector<int> index(parent.size(), -1);
    std::vector<Piece> pieces;
    for (Run& r : runs) {
        const int root = find(parent, r.id);
        if (index[size_t(root)] < 0) {
            index[size_t(root)] = int(pieces.size());
            pieces.push_back({r.x0, r.y, r.x1, r.y});
        }
        r.id = index[size_t(root)];
        Piece& p = pieces[size_t(r.id)];
        p.left = std::min(p.left, r.x0);
        p.right = std::max(p.right, r.x1);
        p.bottom = std::max(p.bottom, r.y);
        p.count += r.x1 - r.x0 + 1;
        const uchar* g = grey.constScanLine(r.y);
        const uint8_t* flags = pixels.data() + size_t(r.y) * size_t(W);
        for (int x = r.x0; x <= r.x1; ++x) {
            p.grey += g[x];
            p.crisp += (flags[x] & StrokeMap::kStroke) != 0;
            if (strokes) p.peak = std::max(p.peak, std::abs(int(g[x]) - strokes->groundAt(x, r.y)));
        }
        if (strokes) p.still = p.still || strokes->stillAt(r.x0, r.y) || strokes->stillAt(r.x1, r.y);
        for (const auto& [x, out] : {std::pair{r.x0, r.x0 - kSharpReach}, std::pair{r.x1, r.x1 + kSharpReach}}) {
            if (out < 0 || out >= W) continue;
            ++p.ends;
            p.sharpEnds += std::abs(int(g[x]) - int(g[out])) >= kSharpStep;
        }
    }
    for (const Run& r : runs) {
        Piece& p = pieces[size_t(r.id)];
        if (r.y == (p.top + p.bottom) / 2) ++p.across;
        if (r.y != p.top && r.y != p.bottom) continue;
        const uint8_t* flags = pixels.data() + size_t(r.y) * size_t(W);
        const bool cut = std::any_of(flags + r.x0, flags + r.x1 + 1, [](uint8_t f) { return f & StrokeMap::kCut; });
        (r.y == p.top ? p.cutTop : p.cutBottom) |= cut;
    }
    return joinCut(std::move(pieces));
}

// How the pieces were found: as strokes in the picture, as strokes in the
// picture a quarter its size, or as solid ink of the lightest or darkest
// greys.
enum class Look { strokes, coarse, solid };

bool glyphLike(const Piece& p, Look look) {
    const int w = p.width(), h = p.height();
    if (look == Look::solid) {
        if (h < kLeastSolidGlyph || h > kMostSolidGlyph) return false;
        // A stem ("l", "I") is solid all through; a wider glyph never is.
        if (w > kStemWidth * h && double(p.count) > kMostSolidFill * w * h) return false;
    } else if (h < kLeastGlyph || h > kMostGlyph) {
        return false;
    }
    if (double(p.count) < kLeastFill * w * h) return false;
    // Wider than a glyph: glyphs run together, whose strokes its middle
    // row crosses one a glyph or more; a dash, a rule or a ripple's crest
    // it crosses once or twice.
    if (w > kMostGlyphWidth * h && p.across < w / h) return false;
    if (look == Look::solid) return p.sharpEnds >= kLeastSharp * p.ends;
    // On a ground with grain (a photo's), a glyph stands out far: a leaf's
    // veins and a texture's shades stand out less.
    if (!p.still && (p.peak < kLeastPeak || h < kLeastGlyphOnGrain)) return false;
    return p.crisp >= (look == Look::coarse ? kLeastCoarseCrisp : kLeastCrisp) * p.count;
}

int glyphsIn(const Piece& p) {
    const int byWidth = int(std::lround(p.width() / (kGlyphWidth * p.height())));
    return std::max(1, std::min(byWidth, p.across));
}

// Whether `b`, right of `a`, is its neighbour on a line.
bool neighbours(const Piece& a, const Piece& b) {
    const int ha = a.height(), hb = b.height();
    const int gap = b.left - a.right - 1;
    if (gap < -2 || gap > kMostGap * std::max(ha, hb)) return false;
    const int overlap = std::min(a.bottom, b.bottom) - std::max(a.top, b.top) + 1;
    if (overlap < kLeastOverlap * std::min(ha, hb)) return false;
    if (std::min(ha, hb) < kLeastHeightRatio * std::max(ha, hb)) return false;
    return std::abs(a.ink() - b.ink()) <= kMostGreyApart;
}

// Whether `rect` of `grey` is of about one grey: this share of it within
// kClearGrey of its middle grey.
bool evenGrey(const QRect& rect, const QImage& grey) {
    const QRect r = rect.intersected(grey.rect());
    if (r.isEmpty()) return true; // the picture's edge
    std::array<int, 256> count{};
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = r.left(); x <= r.right(); ++x) ++count[row[x]];
    }
    const int n = r.width() * r.height();
    int middle = 0;
    for (int seen = count[0]; middle < 255 && seen < n / 2;) seen += count[size_t(++middle)];
    int near = 0;
    for (int v = std::max(0, middle - kClearGrey); v <= std::min(255, middle + kClearGrey); ++v)
        near += count[size_t(v)];
    return near >= kLeastClear * n;
}

// Whether the bands above and below `box` are each of about one grey:
// large letters stand on a ground of their own (a slide's, a poster's, a
// darkened photo's, if another above them than below), where the clusters
// of a texture seen small stand among others.
bool standsClear(const QRect& box, const QImage& grey) {
    const int room = std::max(2, int(std::lround(kClearRoom * box.height())));
    return evenGrey(QRect(box.left(), box.top() - room, box.width(), room), grey) &&
           evenGrey(QRect(box.left(), box.bottom() + 1, box.width(), room), grey);
}

// The lines of the pieces: glyph-like pieces joined to their neighbours.
std::vector<StrokeLine> linesOf(std::vector<Piece> pieces, Look look, const QImage& grey) {
    std::erase_if(pieces, [look](const Piece& p) { return !glyphLike(p, look); });
    for (Piece& p : pieces) p.glyphs = glyphsIn(p);
    // Pieces by the band of rows their middle lies in, each band's from the
    // left: a piece's neighbours are looked for in the bands it reaches.
    constexpr int kBand = 32;
    const int bottom =
        std::accumulate(pieces.begin(), pieces.end(), 0, [](int m, const Piece& p) { return std::max(m, p.bottom); });
    std::vector<std::vector<int>> bands(size_t(bottom / kBand + 1));
    for (size_t i = 0; i < pieces.size(); ++i)
        bands[size_t((pieces[i].top + pieces[i].bottom) / 2 / kBand)].push_back(int(i));
    auto byLeft = [&](int a, int b) {
        return pieces[size_t(a)].left < pieces[size_t(b)].left ||
               (pieces[size_t(a)].left == pieces[size_t(b)].left && a < b);
    };
    for (auto& band : bands) std::sort(band.begin(), band.end(), byLeft);
    std::vector<int> parent(pieces.size());
    std::iota(parent.begin(), parent.end(), 0);
    for (size_t i = 0; i < pieces.size(); ++i) {
        // The nearest neighbour to the right.
        const Piece& a = pieces[i];
        const int tallest = int(std::ceil(a.height() / kLeastHeightRatio));
        const int reach = a.right + 1 + int(std::ceil(kMostGap * tallest));
        const int from = std::max(0, (a.top - tallest) / kBand),
                  to = std::min(int(bands.size()) - 1, (a.bottom + tallest) / kBand);
        int best = -1, bestGap = 0;
        for (int k = from; k <= to; ++k) {
            const std::vector<int>& band = bands[size_t(k)];
            auto it = std::upper_bound(band.begin(), band.end(), int(i), byLeft);
            for (; it != band.end() && pieces[size_t(*it)].left <= reach; ++it) {
                const Piece& b = pieces[size_t(*it)];
                if (!neighbours(a, b)) continue;
                const int gap = b.left - a.right;
                if (best < 0 || gap < bestGap) best = *it, bestGap = gap;
            }
        }
        if (best >= 0) join(parent, int(i), best);
    }
    // The groups of joined pieces, one after the other.
    std::vector<int> order(pieces.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return find(parent, a) < find(parent, b); });
    std::vector<StrokeLine> out;
    for (size_t from = 0; from < order.size();) {
        size_t to = from + 1;
        while (to < order.size() && find(parent, order[to]) == find(parent, order[from])) ++to;
        std::vector<const Piece*> g;
        for (size_t k = from; k < to; ++k) g.push_back(&pieces[size_t(order[k])]);
        from = to;
        int glyphs = 0, tallest = 0;
        std::vector<int> bottoms, heights;
        QRect box;
        for (const Piece* p : g) {
            glyphs += p->glyphs;
            tallest = std::max(tallest, p->height());
            bottoms.push_back(p->bottom);
            heights.push_back(p->height());
            box = box.united(QRect(QPoint(p->left, p->top), QPoint(p->right, p->bottom)));
        }
        if (glyphs < kLeastGlyphs) continue;
        // Some of a line's glyphs are broad: a row of slivers (the fringe of
        // a leaf's edge, a fence) is none.
        if (std::count_if(g.begin(), g.end(), [](const Piece* p) { return p->width() >= kBroad * p->height(); }) <
            kLeastBroad)
            continue;
        // A line is about as tall as its tallest glyph: pieces joined into a
        // sprawl down the picture (a texture's) are none.
        if (box.height() > kMostLineHeight * tallest) continue;
        std::nth_element(bottoms.begin(), bottoms.begin() + bottoms.size() / 2, bottoms.end());
        std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
        const int baseline = bottoms[bottoms.size() / 2];
        const int tolerance = std::max(1, int(std::lround(kAligned * heights[heights.size() / 2])));
        int onBaseline = 0, alike = 0;
        for (const Piece* p : g) {
            // A piece cut by a cell's edge has no edge of its own there.
            if (p->cutTop || p->cutBottom) continue;
            if (std::abs(p->bottom - baseline) <= tolerance) onBaseline += p->glyphs;
            // Pieces of one size on one baseline: the line's small letters,
            // its capitals or its figures. Pieces, not glyphs: a piece of
            // glyphs run together is as level as itself, and so is a leaf's
            // veins.
            int same = 0;
            for (const Piece* q : g)
                if (!q->cutTop && !q->cutBottom && std::abs(q->bottom - p->bottom) <= tolerance &&
                    std::abs(q->top - p->top) <= tolerance)
                    ++same;
            alike = std::max(alike, same);
        }
        if (onBaseline < kLeastGlyphs || onBaseline < kLeastOnBaseline * glyphs || alike < kLeastGlyphs) continue;
        if (look == Look::coarse && !standsClear(box, grey)) continue;
        out.push_back({box, tallest, glyphs});
    }
    return out;
}

// The greys at or below which ink is solid dark, and at or above which it
// is solid light: kDarkest and kLightest, or further in where the fewer of
// the picture's pixels lie beyond a grey with hardly any for kSolidApart
// greys past it (dark letters over a photo under a light haze, whose
// ground is nowhere near as dark). The picture's edge is left out: a
// margin the selection took lies there.
std::pair<int, int> solidGreys(const QImage& grey) {
    const int W = grey.width(), H = grey.height();
    const int edge = W > 4 * StrokeMap::kCell && H > 4 * StrokeMap::kCell ? StrokeMap::kCell : 0;
    std::array<int64_t, 256> count{};
    for (int y = edge; y < H - edge; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = edge; x < W - edge; ++x) ++count[row[x]];
    }
    std::array<int64_t, 257> below{}; // below[g]: the pixels darker than g
    for (int g = 0; g < 256; ++g) below[size_t(g) + 1] = below[size_t(g)] + count[size_t(g)];
    const int64_t few = int64_t(kMostBetweenSolid * double(below[256]));
    int darkest = kDarkest, lightest = kLightest;
    for (int t = kDarkest + 1; t < 128; ++t)
        if (below[size_t(t) + 1] > 0 && 2 * below[size_t(t) + 1] < below[256] &&
            below[size_t(t + kSolidApart) + 1] - below[size_t(t) + 1] <= few) {
            darkest = t;
            break;
        }
    for (int t = kLightest - 1; t > 128; --t)
        if (below[256] - below[size_t(t)] > 0 && 2 * (below[256] - below[size_t(t)]) < below[256] &&
            below[size_t(t)] - below[size_t(t - kSolidApart)] <= few) {
            lightest = t;
            break;
        }
    return {darkest, lightest};
}

// The lines of solid ink of the lightest greys and of the darkest.
std::vector<StrokeLine> solidLines(const QImage& grey) {
    const int W = grey.width(), H = grey.height();
    std::vector<StrokeLine> out;
    const auto [darkest, lightest] = solidGreys(grey);
    std::vector<uint8_t> pixels(size_t(W) * size_t(H));
    for (const bool light : {true, false}) {
        bool any = false;
        for (int y = 0; y < H; ++y) {
            const uchar* row = grey.constScanLine(y);
            uint8_t* flags = pixels.data() + size_t(y) * size_t(W);
            for (int x = 0; x < W; ++x) {
                const bool ink = light ? row[x] >= lightest : row[x] <= darkest;
                flags[x] = ink ? StrokeMap::kThin | StrokeMap::kStroke : 0;
                any = any || ink;
            }
        }
        if (!any) continue;
        const std::vector<StrokeLine> found = linesOf(piecesOf(pixels, grey), Look::solid, grey);
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

} // namespace

TextReach whereTextStands(const QImage& grey) {
    TextReach reach;
    const StrokeMap strokes(grey);
    if (strokes.width <= 0) return reach;
    const int W = grey.width(), H = grey.height();
    const int64_t area = int64_t(W) * H;
    std::vector<Piece> pieces = piecesOf(strokes.pixels, grey, &strokes);
    std::erase_if(pieces, [](const Piece& p) { return !glyphLike(p, Look::strokes); });
    for (Piece& p : pieces) p.glyphs = glyphsIn(p);
    std::vector<StrokeLine> lines = linesOf(pieces, Look::strokes, grey);
    // Glyphs on a plain ground (a page's, a window's), on a line or not: a
    // page or a window is read whole, as its layout and its short words
    // (a table's figures, a page number, a label) need; a photo's ground
    // and the small panel over it hold none. A glyph off the lines stands
    // clear of other ink (a page number, a figure in a cell), where a
    // leaf's tip on a texture's ground does not, nor is it cut by the
    // picture's edge; a picture without lines needs two such.
    auto plainAt = [&](const QRect& r) { return strokes.plainAt(r.center().x(), r.center().y()); };
    if (std::any_of(lines.begin(), lines.end(),
                    [&](const StrokeLine& l) { return l.height <= kMostPlainGlyph && plainAt(l.box); })) {
        reach.kind = TextReach::Kind::whole;
        return reach;
    }
    const auto plainGlyphs = std::count_if(pieces.begin(), pieces.end(), [&](const Piece& p) {
        const QRect box(QPoint(p.left, p.top), QPoint(p.right, p.bottom));
        return p.height() <= kMostPlainGlyph && plainAt(box) && grey.rect().adjusted(1, 1, -1, -1).contains(box) &&
               standsClear(box, grey);
    });
    for (const StrokeLine& l : solidLines(grey)) lines.push_back(l);
    if (std::min(W, H) >= kShrink * StrokeMap::kMostStroke) {
        const QImage small = grey.scaled(W / kShrink, H / kShrink, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_Grayscale8);
        const StrokeMap coarse(small);
        for (StrokeLine l : linesOf(piecesOf(coarse.pixels, small, &coarse), Look::coarse, small)) {
            // Smaller letters are found at the picture's own size.
            if (l.height * kShrink <= kSmallestShrunk) continue;
            l.box =
                QRect(l.box.left() * kShrink, l.box.top() * kShrink, l.box.width() * kShrink, l.box.height() * kShrink);
            l.height *= kShrink;
            lines.push_back(l);
        }
    }
    if (lines.empty()) {
        if ((area <= kTinyPicture && TextCells(strokes).any()) || plainGlyphs >= kLeastPlainGlyphs)
            reach.kind = TextReach::Kind::whole;
        return reach;
    }
    if (area <= kSmallPicture || plainGlyphs > 0) {
        reach.kind = TextReach::Kind::whole;
        return reach;
    }
    std::vector<int> heights;
    for (const StrokeLine& l : lines) heights.push_back(l.height);
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    reach.textHeight = heights[heights.size() / 2];
    // Each line with room around it, joined where they come close.
    std::vector<QRect> parts;
    for (const StrokeLine& l : lines) {
        const int across = int(std::ceil(kRoomAcross * l.height)), down = int(std::ceil(kRoomDown * l.height));
        parts.push_back(l.box.adjusted(-across, -down, across, down).intersected(QRect(0, 0, W, H)));
    }
    const int gap = int(std::ceil(kJoinGap * reach.textHeight));
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < parts.size(); ++i)
            for (size_t j = parts.size(); j-- > i + 1;) {
                if (!parts[i].adjusted(-gap, -gap, gap, gap).intersects(parts[j])) continue;
                parts[i] = parts[i].united(parts[j]);
                parts.erase(parts.begin() + std::ptrdiff_t(j));
                joined = true;
            }
    }
    int64_t covered = 0;
    for (const QRect& p : parts) covered += int64_t(p.width()) * p.height();
    if (double(covered) > kMostPartsShare * double(area)) {
        reach.kind = TextReach::Kind::whole;
        return reach;
    }
    reach.kind = TextReach::Kind::parts;
    reach.parts = std::move(parts);
    return reach;
}

bool mayHoldText(const QImage& grey) {
    return whereTextStands(grey).kind != TextReach::Kind::none;
}

} // namespace tw::ocr
