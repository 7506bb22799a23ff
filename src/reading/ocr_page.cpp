// Preparing a page for reading: the picture in grey with dark ink on a
// light ground, its parts of the other polarity and its filled shapes
// turned, its bands of ink measured; the frame a reading takes, the scale
// it reads at, and the spans it is cut into.
#include "reading/ocr_page.h"
#include "reading/ocr_page_ink.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace tw::ocr {

using detail::kInkDistance;
using detail::toGrey;
using detail::mergeGaps;

namespace detail {

QImage toGrey(const QImage& picture) {
    if (picture.format() == QImage::Format_Grayscale8) return picture;
    if (!picture.hasAlphaChannel()) return picture.convertToFormat(QImage::Format_Grayscale8);
    // Transparent parts read as white paper, as they show on a light page.
    QImage flat(picture.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter p(&flat);
        p.drawImage(0, 0, picture);
    }
    return flat.convertToFormat(QImage::Format_Grayscale8);
}

std::vector<Band> mergeGaps(const std::vector<Band>& in, int maxGap) {
    std::vector<Band> out;
    for (const Band& b : in) {
        if (!out.empty() && b.top - out.back().bottom <= maxGap)
            out.back().bottom = std::max(out.back().bottom, b.bottom);
        else
            out.push_back(b);
    }
    return out;
}

} // namespace detail

namespace {

// Turns the parts of the page whose ground is of the other polarity (a dark
// terminal on a light page, a light panel inside a dark one, once the page
// is turned) so their ground becomes the page's and their ink dark: the
// page's one decision would leave such a part light on dark, where its rows
// are all ink and the reader loses its narrow columns. Such parts are large,
// nearly filled areas darker than the middle grey with some light ink in
// them; a letter, however large and bold, is either not that full or holds
// no light ink (the stem of an "I").
void evenOutRegions(QImage& grey, int ground) {
    const int w = grey.width(), h = grey.height();
    constexpr int kBlock = 8;
    constexpr int kMinSide = 32;        // pixels, both sides
    constexpr double kMinFill = 0.9;    // of the region's box in dark blocks
    constexpr double kMinLight = 0.003; // of the region's pixels lighter than the middle: a title bar's few
    constexpr int kPartEven = 8;        // a part's ground: half its pixels this near its own grey
    const int gw = (w + kBlock - 1) / kBlock, gh = (h + kBlock - 1) / kBlock;
    if (gw < kMinSide / kBlock || gh < kMinSide / kBlock) return;

    // Blocks whose mean grey is darker than the middle.
    std::vector<uint32_t> sums(size_t(gw) * size_t(gh), 0);
    for (int y = 0; y < h; ++y) {
        const uchar* row = grey.constScanLine(y);
        uint32_t* line = sums.data() + size_t(y / kBlock) * size_t(gw);
        for (int x = 0; x < w; ++x) line[x / kBlock] += row[x];
    }
    std::vector<uint8_t> dark(sums.size(), 0);
    bool any = false;
    for (int by = 0; by < gh; ++by)
        for (int bx = 0; bx < gw; ++bx) {
            const int bw = std::min(kBlock, w - bx * kBlock), bh = std::min(kBlock, h - by * kBlock);
            const size_t i = size_t(by) * size_t(gw) + size_t(bx);
            dark[i] = sums[i] < uint32_t(128 * bw * bh);
            any = any || dark[i];
        }
    if (!any) return;

    struct Region {
        int x0, y0, x1, y1;  // pixels, [x0, x1) x [y0, y1)
        // One of the parts of a larger region: its edges do not grow past
        // its blocks, into the part beside it or the ground beside that.
        bool part = false;
    };
    std::vector<Region> regions;
    // Each dark block's region, counted from 1.
    std::vector<int> seen(dark.size(), 0);
    auto add = [&](int bx0, int by0, int bx1, int by1, int64_t count, bool part) {
        const int bw = bx1 - bx0 + 1, bh = by1 - by0 + 1;
        if (bw * kBlock < kMinSide || bh * kBlock < kMinSide || double(count) < kMinFill * bw * bh) return false;
        regions.push_back(
            {bx0 * kBlock, by0 * kBlock, std::min(w, (bx1 + 1) * kBlock), std::min(h, (by1 + 1) * kBlock), part});
        return true;
    };
    // A region of several parts of other widths (a table's window and a
    // narrower blank one below it, touching) fills too little of its box:
    // its parts are the runs of its block rows, or else of its block
    // columns, that reach as far as each other, each a region if filled,
    // and all of them nearly the whole region (a photo's dark parts, cut
    // so, leave most of it out).
    auto addParts = [&](int label, int bx0, int by0, int bx1, int by1, int64_t whole, bool byRows) {
        const size_t before = regions.size();
        int64_t covered = 0;
        const int lines = byRows ? by1 - by0 + 1 : bx1 - bx0 + 1;
        struct Extent {
            int from, to;
            int64_t count;
        };
        std::vector<Extent> extents;
        for (int k = 0; k < lines; ++k) {
            Extent e{INT_MAX, -1, 0};
            const int across = byRows ? bx1 - bx0 + 1 : by1 - by0 + 1;
            for (int j = 0; j < across; ++j) {
                const int bx = byRows ? bx0 + j : bx0 + k, by = byRows ? by0 + k : by0 + j;
                if (seen[size_t(by) * size_t(gw) + size_t(bx)] != label) continue;
                e.from = std::min(e.from, byRows ? bx : by), e.to = std::max(e.to, byRows ? bx : by), ++e.count;
            }
            extents.push_back(e);
        }
        for (int k = 0; k < lines;) {
            const Extent first = extents[size_t(k)];
            int64_t count = 0;
            int end = k;
            while (end < lines && extents[size_t(end)].count > 0 && std::abs(extents[size_t(end)].from - first.from) <= 1 &&
                   std::abs(extents[size_t(end)].to - first.to) <= 1)
                count += extents[size_t(end++)].count;
            if (end == k) {
                ++k;
                continue;
            }
            int from = first.from, to = first.to;
            for (int j = k; j < end; ++j) from = std::min(from, extents[size_t(j)].from), to = std::max(to, extents[size_t(j)].to);
            if (byRows ? add(from, by0 + k, to, by0 + end - 1, count, true)
                       : add(bx0 + k, from, bx0 + end - 1, to, count, true))
                covered += count;
            k = end;
        }
        if (double(covered) >= kMinFill * double(whole)) return true;
        regions.resize(before);
        return false;
    };
    std::vector<int> stack;
    int label = 0;
    for (int start = 0; start < int(dark.size()); ++start) {
        if (!dark[size_t(start)] || seen[size_t(start)]) continue;
        int bx0 = gw, by0 = gh, bx1 = -1, by1 = -1;
        int64_t count = 0;
        stack.assign(1, start);
        seen[size_t(start)] = ++label;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int bx = i % gw, by = i / gw;
            ++count;
            bx0 = std::min(bx0, bx), bx1 = std::max(bx1, bx), by0 = std::min(by0, by), by1 = std::max(by1, by);
            const int next[4] = {bx > 0 ? i - 1 : -1, bx + 1 < gw ? i + 1 : -1, by > 0 ? i - gw : -1,
                                 by + 1 < gh ? i + gw : -1};
            for (int n : next)
                if (n >= 0 && dark[size_t(n)] && !seen[size_t(n)]) {
                    seen[size_t(n)] = label;
                    stack.push_back(n);
                }
        }
        if (add(bx0, by0, bx1, by1, count, false)) continue;
        if (!addParts(label, bx0, by0, bx1, by1, count, true)) addParts(label, bx0, by0, bx1, by1, count, false);
    }

    std::vector<uint8_t> turned(regions.size() > 1 ? size_t(w) * size_t(h) : 0, 0);
    for (Region& r : regions) {
        // The blocks give the edges to a block; the pixels give them exactly:
        // the first and last rows and columns mostly darker than the middle.
        auto darkColumn = [&](int x) {
            int n = 0;
            for (int y = r.y0; y < r.y1; ++y) n += grey.constScanLine(y)[x] < 128;
            return 2 * n > r.y1 - r.y0;
        };
        auto darkRow = [&](int y) {
            const uchar* row = grey.constScanLine(y);
            int n = 0;
            for (int x = r.x0; x < r.x1; ++x) n += row[x] < 128;
            return 2 * n > r.x1 - r.x0;
        };
        const int grow = r.part ? 0 : kBlock;
        int x0 = std::max(0, r.x0 - grow), x1 = std::min(w, r.x1 + grow);
        while (x0 < r.x0 + kBlock && !darkColumn(x0)) ++x0;
        while (x1 > r.x1 - kBlock && !darkColumn(x1 - 1)) --x1;
        r.x0 = x0, r.x1 = x1;
        int y0 = std::max(0, r.y0 - grow), y1 = std::min(h, r.y1 + grow);
        while (y0 < r.y0 + kBlock && !darkRow(y0)) ++y0;
        while (y1 > r.y1 - kBlock && !darkRow(y1 - 1)) --y1;
        r.y0 = y0, r.y1 = y1;
        if (r.x0 >= r.x1 || r.y0 >= r.y1) continue;

        // The region's own ground, its commonest grey, becomes the page's.
        // Regions that touch may overlap by their edges: a pixel is turned
        // once, with the first.
        auto done = [&](int x, int y) { return !turned.empty() && turned[size_t(y) * size_t(w) + size_t(x)]; };
        std::array<int64_t, 256> hist{};
        for (int y = r.y0; y < r.y1; ++y) {
            const uchar* row = grey.constScanLine(y);
            for (int x = r.x0; x < r.x1; ++x)
                if (!done(x, y)) ++hist[row[x]];
        }
        int64_t light = 0;
        for (int v = 128; v < 256; ++v) light += hist[size_t(v)];
        if (double(light) < kMinLight * double(r.x1 - r.x0) * double(r.y1 - r.y0)) continue;
        // Among its dark greys: the flat fill of large light letters over a
        // dark picture may outnumber any one grey of the picture.
        const int own = int(std::max_element(hist.begin(), hist.begin() + 128) - hist.begin());
        // A part is a window's: its ground of one grey, where the dark
        // parts of a photo (a sky above a hill's line) shade and are better
        // left to the reader as they are.
        if (r.part) {
            int64_t even = 0, all = 0;
            for (int v = 0; v < 256; ++v) {
                all += hist[size_t(v)];
                if (std::abs(v - own) <= kPartEven) even += hist[size_t(v)];
            }
            if (2 * even < all) continue;
        }
        std::array<uchar, 256> turn{};
        for (int v = 0; v < 256; ++v) turn[size_t(v)] = uchar(std::clamp(ground + own - v, 0, 255));
        for (int y = r.y0; y < r.y1; ++y) {
            uchar* row = grey.scanLine(y);
            for (int x = r.x0; x < r.x1; ++x) {
                if (done(x, y)) continue;
                row[x] = turn[row[x]];
                if (!turned.empty()) turned[size_t(y) * size_t(w) + size_t(x)] = 1;
            }
        }
    }
}

// Turns the filled shapes of a colour that hold light text (a selected
// row, a chat bubble, a count badge, a button) so their text is dark on
// the page's ground like the rest: read as they stand, their light letters
// are no ink to the reader, and most of them are lost. Such a shape is
// one grey nearly all through, filled (rounded corners aside), darker than
// the ground, and holds light pieces shaped like letters: strokes, not
// blobs, none a large part of it. A shape of no strong colour must hold
// text wider than tall, so a bold dark letter and its counters ("B", "8")
// are left alone; a letter "O" has a counter far too large.
void turnFilledShapes(QImage& grey, const QImage& picture, int ground) {
    const int W = grey.width(), H = grey.height();
    constexpr int kLeastSide = 10;      // pixels
    constexpr int kMostHeight = 160;    // a bubble of a few lines at 2x
    constexpr double kLeastFill = 0.7;  // of its box, with what it holds
    constexpr double kMostHole = 0.35;  // of the filled shape, one light piece
    constexpr double kLeastHoles = 0.02;
    constexpr double kLeastUniform = 0.5;  // of its pixels within kNear of its grey
    constexpr int kNear = 16;
    constexpr int kStrongColour = 48;   // the spread of its red, green and blue
    // Pixels off the ground not yet looked at; what was looked at is kept
    // a bit a pixel, as a page's worth of bytes costs more to map than the
    // whole search.
    std::vector<uint64_t> looked((size_t(W) * size_t(H) + 63) / 64, 0);
    // Its own pixels from here on, read and turned in place.
    uchar* const bits = grey.bits();
    const size_t perLine = size_t(grey.bytesPerLine());
    auto fresh = [&](int x, int y) {
        if (std::abs(int(bits[size_t(y) * perLine + size_t(x)]) - ground) <= kInkDistance) return false;
        const size_t i = size_t(y) * size_t(W) + size_t(x);
        return !(looked[i >> 6] >> (i & 63) & 1);
    };
    auto look = [&](int x, int y) {
        const size_t i = size_t(y) * size_t(W) + size_t(x);
        looked[i >> 6] |= uint64_t(1) << (i & 63);
    };
    // The shape is followed run by run along its rows.
    struct Run {
        int y, from, to;  // pixels [from, to] of row y
    };
    std::vector<Run> runs;
    std::vector<std::pair<int, int>> seeds;
    std::vector<int> stack, local;
    for (int startY = 0; startY < H; ++startY)
        for (int startX = 0; startX < W; ++startX) {
        if (!fresh(startX, startY)) continue;
        int x0 = W, x1 = -1, y0 = H, y1 = -1;
        int64_t size = 0;
        runs.clear();
        seeds.assign(1, {startX, startY});
        // A part taller than any such shape (a wallpaper, a picture) is
        // only marked as looked at.
        bool tall = false;
        while (!seeds.empty()) {
            const auto [sx, sy] = seeds.back();
            seeds.pop_back();
            if (!fresh(sx, sy)) continue;
            int l = sx, r = sx;
            while (l > 0 && fresh(l - 1, sy)) --l;
            while (r + 1 < W && fresh(r + 1, sy)) ++r;
            for (int x = l; x <= r; ++x) look(x, sy);
            x0 = std::min(x0, l), x1 = std::max(x1, r), y0 = std::min(y0, sy), y1 = std::max(y1, sy);
            tall = tall || y1 - y0 >= kMostHeight;
            if (!tall) runs.push_back({sy, l, r});
            size += r - l + 1;
            for (const int ny : {sy - 1, sy + 1}) {
                if (ny < 0 || ny >= H) continue;
                bool before = false;
                for (int k = l; k <= r; ++k) {
                    const bool here = fresh(k, ny);
                    if (here && !before) seeds.push_back({k, ny});
                    before = here;
                }
            }
        }
        const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
        const double box = double(bw) * bh;
        if (tall || bw < kLeastSide || bh < kLeastSide || double(size) < 0.5 * box) continue;

        // Its own grey, and how much of it is of that grey.
        std::array<int, 256> hist{};
        for (const Run& run : runs) {
            const uchar* row = grey.constScanLine(run.y);
            for (int x = run.from; x <= run.to; ++x) ++hist[row[x]];
        }
        const int own = int(std::max_element(hist.begin(), hist.end()) - hist.begin());
        if (own >= ground - kInkDistance) continue;
        int uniform = 0;
        for (int v = std::max(0, own - kNear); v <= std::min(255, own + kNear); ++v) uniform += hist[size_t(v)];
        if (uniform < kLeastUniform * double(size)) continue;

        // Within its box: 1 = the shape, 0 = ground reached from outside the
        // box, 3 = ground it holds (the light pieces), 2 = not yet known.
        local.assign(size_t(bw) * size_t(bh), 2);
        for (const Run& run : runs)
            std::fill_n(local.begin() + (run.y - y0) * bw + (run.from - x0), run.to - run.from + 1, 1);
        stack.clear();
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x)
                if ((x == 0 || y == 0 || x == bw - 1 || y == bh - 1) && local[size_t(y * bw + x)] == 2) {
                    local[size_t(y * bw + x)] = 0;
                    stack.push_back(y * bw + x);
                }
        auto spread = [&](uint8_t from, uint8_t to, auto visit) {
            while (!stack.empty()) {
                const int i = stack.back();
                stack.pop_back();
                visit(i);
                const int x = i % bw, y = i / bw;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= bw || ny >= bh || local[size_t(ny * bw + nx)] != from) continue;
                        local[size_t(ny * bw + nx)] = to;
                        stack.push_back(ny * bw + nx);
                    }
            }
        };
        spread(2, 0, [](int) {});
        // The light pieces, one by one.
        int held = 0, largest = 0, hx0 = bw, hx1 = -1, hy0 = bh, hy1 = -1;
        bool letterLike = false;
        for (int i = 0; i < bw * bh; ++i) {
            if (local[size_t(i)] != 2) continue;
            int count = 0, px0 = bw, px1 = -1, py0 = bh, py1 = -1;
            local[size_t(i)] = 3;
            stack.assign(1, i);
            spread(2, 3, [&](int k) {
                ++count;
                const int x = k % bw, y = k / bw;
                px0 = std::min(px0, x), px1 = std::max(px1, x), py0 = std::min(py0, y), py1 = std::max(py1, y);
            });
            held += count;
            largest = std::max(largest, count);
            hx0 = std::min(hx0, px0), hx1 = std::max(hx1, px1), hy0 = std::min(hy0, py0), hy1 = std::max(hy1, py1);
            // A letter's strokes are thin; a dot or a blob is thick all through.
            const int pw = px1 - px0 + 1, ph = py1 - py0 + 1;
            const bool blob = pw >= 4 && ph >= 4 && count >= 0.6 * pw * ph;
            letterLike = letterLike || (ph >= 4 && !blob);
        }
        const double filled = double(size) + held;
        if (filled < kLeastFill * box || held < kLeastHoles * filled || largest > kMostHole * filled || !letterLike)
            continue;
        bool strong = false;
        if (picture.width() == W && picture.height() == H) {
            // A few of its pixels of its own grey tell its colour.
            int64_t spreadSum = 0, samples = 0;
            const int64_t step = std::max<int64_t>(1, size / 64);
            int64_t k = 0;
            for (const Run& run : runs) {
                const uchar* row = grey.constScanLine(run.y);
                for (int x = run.from; x <= run.to; ++x, ++k) {
                    if (k % step != 0 || std::abs(int(row[x]) - own) > kNear) continue;
                    const QRgb c = picture.pixel(x, run.y);
                    spreadSum += std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)});
                    ++samples;
                }
            }
            strong = samples > 0 && spreadSum >= int64_t(kStrongColour) * samples;
        }
        if (!strong && (hx1 - hx0 + 1) < 2 * (hy1 - hy0 + 1)) continue;

        // Its grey becomes the ground's, its lightest ink black: light text
        // on a mid colour is of low contrast, and read so it runs together.
        int lightest = own + 1;
        for (int y = 0; y < bh; ++y) {
            const uchar* row = grey.constScanLine(y0 + y);
            for (int x = 0; x < bw; ++x)
                if (local[size_t(y * bw + x)] == 3) lightest = std::max(lightest, int(row[x0 + x]));
        }
        std::array<uchar, 256> turn{};
        for (int v = 0; v < 256; ++v)
            turn[size_t(v)] = uchar(std::clamp(ground * (lightest - v) / (lightest - own), 0, 255));
        // Its rim, blended with the ground around, is ground too, or it
        // would be left as a faint outline.
        auto rim = [&](int x, int y) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= bw || ny >= bh || local[size_t(ny * bw + nx)] == 0) return true;
                }
            return false;
        };
        for (int y = 0; y < bh; ++y) {
            uchar* row = grey.scanLine(y0 + y);
            for (int x = 0; x < bw; ++x) {
                const uint8_t kind = local[size_t(y * bw + x)];
                if (kind != 0) row[x0 + x] = kind == 1 && rim(x, y) ? uchar(ground) : turn[row[x0 + x]];
            }
        }
    }
}

// A selection drawn a few pixels wider than a picture takes in a strip of
// what lies around it (a viewer's dark ground, a window's edge): rows and
// columns of ink at the picture's edges, across it from end to end, with
// the picture's own ground inside them. The reader would take them for a
// frame and the whole picture for one block; they become ground. A dark
// part that runs on inward (a terminal cut by the selection) is left as it
// is.
void clearEdges(QImage& grey, int ground) {
    constexpr int kMostEdge = 8;
    const int w = grey.width(), h = grey.height();
    if (w <= 4 * kMostEdge || h <= 4 * kMostEdge) return;
    auto inkIn = [&](int x0, int y0, int dx, int dy, int n) {
        int count = 0;
        for (int i = 0; i < n; ++i)
            count += std::abs(int(grey.constScanLine(y0 + i * dy)[x0 + i * dx]) - ground) > kInkDistance;
        return double(count) / n;
    };
    // The side's lines from the outside in: (x, y) of its first pixel.
    struct Side {
        int x0, y0, stepX, stepY, dx, dy, n;
    };
    const Side sides[] = {{0, 0, 0, 1, 1, 0, w}, {0, h - 1, 0, -1, 1, 0, w}, {0, 0, 1, 0, 0, 1, h}, {w - 1, 0, -1, 0, 0, 1, h}};
    for (const Side& s : sides) {
        int k = 0;
        while (k < kMostEdge && inkIn(s.x0 + k * s.stepX, s.y0 + k * s.stepY, s.dx, s.dy, s.n) >= 0.9) ++k;
        if (k == 0 || k == kMostEdge || inkIn(s.x0 + k * s.stepX, s.y0 + k * s.stepY, s.dx, s.dy, s.n) > 0.5) continue;
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < s.n; ++i)
                grey.scanLine(s.y0 + j * s.stepY + i * s.dy)[s.x0 + j * s.stepX + i * s.dx] = uchar(ground);
    }
}

} // namespace

namespace {

// A page of three greys, its ground between a lighter panel and the ink (a
// desktop's grey around a window whose parts were turned), is split by the
// reader at the middle of the lighter two: its ground and ink both fall
// dark, and every line on the ground is lost. The ground becomes white and
// what is lighter with it, the ink keeping its distance in proportion.
// Returns the new ground.
int liftGround(QImage& grey, int ground) {
    if (ground >= 250 || ground <= 0) return ground;
    // Panels are filled: blocks lighter all through, which no light
    // letter's stroke on the ground fills.
    if (!detail::lighterPanels(grey, ground)) return ground;
    const int w = grey.width(), h = grey.height();
    std::array<uchar, 256> lift{};
    for (int v = 0; v < 256; ++v) lift[size_t(v)] = uchar(std::min(255, v * 255 / ground));
    for (int y = 0; y < h; ++y) {
        uchar* row = grey.scanLine(y);
        for (int x = 0; x < w; ++x) row[x] = lift[row[x]];
    }
    return 255;
}

} // namespace

namespace {

// The page's bands of ink and the height of its text.
void measure(Page& page) {
    const int w = page.grey.width(), h = page.grey.height();
    const int ground = page.inverted ? 255 - page.ground : page.ground;
    auto bandsOf = [&](int x0, int x1) {
        std::vector<Band> raw;
        int open = -1;
        for (int y = 0; y < h; ++y) {
            const uchar* row = page.grey.constScanLine(y);
            bool ink = false;
            for (int x = x0; x < x1 && !ink; ++x) ink = std::abs(int(row[x]) - ground) > kInkDistance;
            if (ink && open < 0) open = y;
            if (!ink && open >= 0) {
                raw.push_back({open, y});
                open = -1;
            }
        }
        if (open >= 0) raw.push_back({open, h});
        // Dots over letters and accents sit a row or two apart from their line.
        return mergeGaps(raw, 2);
    };

    // The size of the text: bands of narrow upright strips, so a picture or a
    // code beside the text does not pass for one tall line.
    std::vector<Band> strips;
    const int stripWidth = std::max(64, w / 8);
    for (int x = 0; x < w; x += stripWidth) {
        const auto part = bandsOf(x, std::min(w, x + stripWidth));
        strips.insert(strips.end(), part.begin(), part.end());
    }
    page.typicalHeight = typicalBandHeight(strips);
    // Cuts go only where a gap runs across the whole width.
    page.bands = mergeGaps(bandsOf(0, w), std::max(2, page.typicalHeight * 3 / 10));
}

} // namespace

QImage greyOf(const QImage& picture) { return toGrey(picture); }

Page preparePage(const QImage& picture, bool eachPart) {
    Page page;
    page.grey = toGrey(picture);
    if (page.grey.isNull()) return page;
    const detail::GroundChoice choice = detail::turnToGround(page.grey, eachPart);
    page.inverted = choice.inverted;
    int ground = choice.ground;
    page.ground = page.inverted ? 255 - ground : ground;
    if (eachPart) {
        clearEdges(page.grey, ground);
        evenOutRegions(page.grey, ground);
        turnFilledShapes(page.grey, picture, ground);
        ground = liftGround(page.grey, ground);
        page.ground = page.inverted ? 255 - ground : ground;
    }

    measure(page);
    return page;
}

QRect inkFrame(const Page& page, int pad) {
    const QImage& g = page.grey;
    const int ground = page.inverted ? 255 - page.ground : page.ground;
    int left = g.width(), right = -1, top = -1, bottom = -1;
    for (int y = 0; y < g.height(); ++y) {
        const uchar* row = g.constScanLine(y);
        int x = 0;
        while (x < g.width() && std::abs(int(row[x]) - ground) <= kInkDistance) ++x;
        if (x == g.width()) continue;
        int last = g.width() - 1;
        while (std::abs(int(row[last]) - ground) <= kInkDistance) --last;
        left = std::min(left, x);
        right = std::max(right, last);
        if (top < 0) top = y;
        bottom = y;
    }
    if (right < 0) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(-pad, -pad, pad, pad).intersected(g.rect());
}

Page cutPage(const Page& page, const QRect& frame) {
    Page out = page;
    out.grey = page.grey.copy(frame);
    measure(out);
    return out;
}

int typicalBandHeight(const std::vector<Band>& bands) {
    if (bands.empty()) return 0;
    std::vector<int> hs;
    hs.reserve(bands.size());
    for (const Band& b : bands) hs.push_back(b.height());
    std::sort(hs.begin(), hs.end());
    const int low = hs[hs.size() / 4];
    hs.erase(std::upper_bound(hs.begin(), hs.end(), 2 * low), hs.end());
    return hs[hs.size() / 2];
}

double readingScale(int typical, bool fast, bool intricateScript) {
    if (typical <= 0) return 1.0;
    if (intricateScript && typical >= 9) return 1.0;
    // Only clearly large text is read smaller: small text beside a picture or
    // a code reads worse once shrunk.
    const double from = fast ? 20.0 : 26.0, target = fast ? 14.0 : 18.0;
    if (typical >= from) return std::max(0.5, target / typical);
    if (typical < 9) return std::min(2.0, 12.0 / typical);
    return 1.0;
}

std::vector<Band> cutAtGaps(const std::vector<Band>& bands, int height, int pieces) {
    if (bands.empty() || pieces <= 1) return {Band{0, height}};
    int64_t ink = 0;
    for (const Band& b : bands) ink += b.height();
    pieces = int(std::min<int64_t>(pieces, int64_t(bands.size())));

    std::vector<Band> spans;
    int start = 0;
    int64_t seen = 0;
    for (size_t i = 0; i + 1 < bands.size(); ++i) {
        seen += bands[i].height();
        const int64_t want = ink * int64_t(spans.size() + 1) / pieces;
        if (seen >= want && int(spans.size()) + 1 < pieces) {
            const int cut = (bands[i].bottom + bands[i + 1].top) / 2;
            spans.push_back({start, cut});
            start = cut;
        }
    }
    spans.push_back({start, height});
    return spans;
}

} // namespace tw::ocr
