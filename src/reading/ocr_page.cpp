#include "reading/ocr_page.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>

namespace tw::ocr {

namespace {

// A grey this far from the ground is ink.
constexpr int kInkDistance = 48;
// Parts this much lighter than the ground, over this share of the page, are
// panels that split the page's greys in three (see liftGround).
constexpr int kLighterPanel = 16;
constexpr int kLeastPanelPercent = 2;
constexpr int kPanelBlock = 8;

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
    };
    std::vector<Region> regions;
    std::vector<uint8_t> seen(dark.size(), 0);
    std::vector<int> stack;
    for (int start = 0; start < int(dark.size()); ++start) {
        if (!dark[size_t(start)] || seen[size_t(start)]) continue;
        int bx0 = gw, by0 = gh, bx1 = -1, by1 = -1;
        int64_t count = 0;
        stack.assign(1, start);
        seen[size_t(start)] = 1;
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
                    seen[size_t(n)] = 1;
                    stack.push_back(n);
                }
        }
        const int bw = bx1 - bx0 + 1, bh = by1 - by0 + 1;
        if (bw * kBlock < kMinSide || bh * kBlock < kMinSide || double(count) < kMinFill * bw * bh) continue;
        regions.push_back({bx0 * kBlock, by0 * kBlock, std::min(w, (bx1 + 1) * kBlock), std::min(h, (by1 + 1) * kBlock)});
    }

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
        int x0 = std::max(0, r.x0 - kBlock), x1 = std::min(w, r.x1 + kBlock);
        while (x0 < r.x0 + kBlock && !darkColumn(x0)) ++x0;
        while (x1 > r.x1 - kBlock && !darkColumn(x1 - 1)) --x1;
        r.x0 = x0, r.x1 = x1;
        int y0 = std::max(0, r.y0 - kBlock), y1 = std::min(h, r.y1 + kBlock);
        while (y0 < r.y0 + kBlock && !darkRow(y0)) ++y0;
        while (y1 > r.y1 - kBlock && !darkRow(y1 - 1)) --y1;
        r.y0 = y0, r.y1 = y1;
        if (r.x0 >= r.x1 || r.y0 >= r.y1) continue;

        // The region's own ground, its commonest grey, becomes the page's.
        std::array<int64_t, 256> hist{};
        for (int y = r.y0; y < r.y1; ++y) {
            const uchar* row = grey.constScanLine(y);
            for (int x = r.x0; x < r.x1; ++x) ++hist[row[x]];
        }
        int64_t light = 0;
        for (int v = 128; v < 256; ++v) light += hist[size_t(v)];
        if (double(light) < kMinLight * double(r.x1 - r.x0) * double(r.y1 - r.y0)) continue;
        const int own = int(std::max_element(hist.begin(), hist.end()) - hist.begin());
        std::array<uchar, 256> turn{};
        for (int v = 0; v < 256; ++v) turn[size_t(v)] = uchar(std::clamp(ground + own - v, 0, 255));
        for (int y = r.y0; y < r.y1; ++y) {
            uchar* row = grey.scanLine(y);
            for (int x = r.x0; x < r.x1; ++x) row[x] = turn[row[x]];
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
    // Panels are filled: blocks of kPanelBlock pixels lighter all through,
    // which no light letter's stroke on the ground fills.
    const int w = grey.width(), h = grey.height();
    int64_t blocks = 0, lighter = 0;
    for (int by = 0; by + kPanelBlock <= h; by += kPanelBlock)
        for (int bx = 0; bx + kPanelBlock <= w; bx += kPanelBlock) {
            ++blocks;
            bool all = true;
            for (int y = by; y < by + kPanelBlock && all; ++y) {
                const uchar* row = grey.constScanLine(y);
                for (int x = bx; x < bx + kPanelBlock && all; ++x) all = row[x] > ground + kLighterPanel;
            }
            lighter += all;
        }
    if (blocks == 0 || lighter * 100 < blocks * kLeastPanelPercent) return ground;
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
    const int w = page.grey.width(), h = page.grey.height();

    // The ground is the commonest grey.
    std::array<int64_t, 256> hist{};
    for (int y = 0; y < h; ++y) {
        const uchar* row = page.grey.constScanLine(y);
        for (int x = 0; x < w; ++x) ++hist[row[x]];
    }
    page.ground = int(std::max_element(hist.begin(), hist.end()) - hist.begin());
    if (page.ground < 128) {
        page.grey.invertPixels();
        page.inverted = true;
    }
    int ground = page.inverted ? 255 - page.ground : page.ground;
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

namespace {

// One round of withoutMargin(): the margin at the picture's own edges.
QRect outerMargin(const QImage& picture) {
    // One grey all along, and the line inward mostly far from it: a
    // shading title bar is no margin.
    constexpr int kNear = 16;
    constexpr int kLeastMargin = 2;
    constexpr int kEven = 2, kEvenStep = 12;
    const QImage grey = toGrey(picture);
    const int w = grey.width(), h = grey.height();
    if (w < 8 * kLeastMargin || h < 8 * kLeastMargin) return grey.rect();
    auto pixel = [&](int x, int y) { return int(grey.constScanLine(y)[x]); };
    struct Side {
        int x0, y0, stepX, stepY, dx, dy, n, most;
    };
    const Side sides[] = {{0, 0, 0, 1, 1, 0, w, h / 4},
                          {0, h - 1, 0, -1, 1, 0, w, h / 4},
                          {0, 0, 1, 0, 0, 1, h, w / 4},
                          {w - 1, 0, -1, 0, 0, 1, h, w / 4}};
    int depth[4] = {0, 0, 0, 0};
    bool evenBand[4] = {false, false, false, false};
    for (int i = 0; i < 4; ++i) {
        const Side& s = sides[i];
        const int margin = pixel(s.x0, s.y0);
        // How many of line k's pixels lie within `most` of the margin's grey.
        auto within = [&](int k, int most) {
            const int x = s.x0 + k * s.stepX, y = s.y0 + k * s.stepY;
            int n = 0;
            for (int j = 0; j < s.n; ++j) n += std::abs(pixel(x + j * s.dx, y + j * s.dy) - margin) <= most;
            return n;
        };
        int k = 0;
        while (k < s.most && within(k, kNear) == s.n) ++k;
        if (k < kLeastMargin) continue;
        if (k < s.most && 2 * (s.n - within(k, kInkDistance)) >= s.n) {
            depth[i] = k;
            continue;
        }
        // Lines of exactly one grey (a viewer's dark ground) and a step
        // inward to another: a margin too, though near the picture's own
        // ground (a dark terminal or ticker on a dark viewer).
        int e = 0;
        while (e < k && within(e, kEven) == s.n) ++e;
        if (e >= kLeastMargin && e < s.most && 2 * (s.n - within(e, kEvenStep)) >= s.n) {
            depth[i] = e;
            evenBand[i] = true;
        }
    }
    if (std::all_of(std::begin(depth), std::end(depth), [](int d) { return d == 0; })) return grey.rect();
    // The picture's own ground, its commonest grey inside: its blank edge
    // before a grid's or a frame's first line is no margin.
    const QRect inside(QPoint(depth[2], depth[0]), QPoint(w - 1 - depth[3], h - 1 - depth[1]));
    std::array<int64_t, 256> hist{};
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = inside.left(); x <= inside.right(); ++x) ++hist[row[x]];
    }
    const int ground = int(std::max_element(hist.begin(), hist.end()) - hist.begin());
    for (int i = 0; i < 4; ++i) {
        const int d = std::abs(pixel(sides[i].x0, sides[i].y0) - ground);
        if (d <= kInkDistance && !(evenBand[i] && d > kEvenStep)) depth[i] = 0;
    }
    return QRect(QPoint(depth[2], depth[0]), QPoint(w - 1 - depth[3], h - 1 - depth[1]));
}

} // namespace

QRect withoutMargin(const QImage& picture) {
    // A margin within the margin (a viewer's dark ground around a card's
    // white edge) goes too, as it does when the selection took the card
    // alone.
    constexpr int kMostRounds = 3;
    QRect own = picture.rect();
    for (int round = 0; round < kMostRounds; ++round) {
        const QRect inner = outerMargin(own == picture.rect() ? picture : picture.copy(own));
        if (inner.size() == own.size()) break;
        own = inner.translated(own.topLeft());
    }
    return own;
}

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

void fitToInk(double& minX, double& maxX, double minY, double maxY, const Page& page, int reach) {
    const QImage& g = page.grey;
    const int W = g.width(), H = g.height();
    const int top = std::clamp(int(std::floor(H - maxY)), 0, H), bottom = std::clamp(int(std::ceil(H - minY)), 0, H);
    int l = std::clamp(int(std::floor(minX)), 0, W), r = std::clamp(int(std::ceil(maxX)), 0, W);
    if (top >= bottom || l >= r) return;
    const int ground = page.inverted ? 255 - page.ground : page.ground;
    auto ink = [&](int x) {
        for (int y = top; y < bottom; ++y)
            if (std::abs(int(g.constScanLine(y)[x]) - ground) > kInkDistance) return true;
        return false;
    };
    int last = r - 1;
    if (ink(last)) {
        for (int n = 0; n < reach && last + 1 < W && ink(last + 1); ++n) ++last;
    } else {
        while (last > l && !ink(last)) --last;
    }
    int first = l;
    if (ink(first)) {
        for (int n = 0; n < reach && first > 0 && ink(first - 1); ++n) --first;
    } else {
        while (first < last && !ink(first)) ++first;
    }
    if (first > last || !ink(first)) return;  // no ink at all: leave the box
    minX = first;
    maxX = last + 1;
}

bool holdsInk(const QImage& grey, const QRect& rect, int ground) {
    const QRect r = rect.intersected(grey.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = r.left(); x <= r.right(); ++x)
            if (std::abs(int(row[x]) - ground) > kInkDistance) return true;
    }
    return false;
}

void fitRowsToInk(double minX, double maxX, double& minY, double& maxY, const Page& page) {
    const QImage& g = page.grey;
    const int W = g.width(), H = g.height();
    int top = std::clamp(int(std::floor(H - maxY)), 0, H), bottom = std::clamp(int(std::ceil(H - minY)), 0, H);
    const int l = std::clamp(int(std::floor(minX)), 0, W), r = std::clamp(int(std::ceil(maxX)), 0, W);
    if (top >= bottom || l >= r) return;
    // Each row's own ground, its commonest grey within the box: a title
    // bar's or a button's is not the page's, and a title bar's shades from
    // row to row. A row all of one grey unlike the rows on both sides is a
    // drawn line (a frame's edge), and ink too.
    auto groundOf = [&](int y) {
        const uchar* row = g.constScanLine(std::clamp(y, 0, H - 1));
        std::array<int, 256> hist{};
        for (int x = l; x < r; ++x) ++hist[row[x]];
        return int(std::max_element(hist.begin(), hist.end()) - hist.begin());
    };
    auto ink = [&](int y) {
        const uchar* row = g.constScanLine(y);
        const int ground = groundOf(y);
        for (int x = l; x < r; ++x)
            if (std::abs(int(row[x]) - ground) > kInkDistance) return true;
        return y >= 2 && y + 2 < H && std::abs(ground - groundOf(y - 2)) > kInkDistance &&
               std::abs(ground - groundOf(y + 2)) > kInkDistance;
    };
    while (top < bottom && !ink(top)) ++top;
    if (top == bottom) return; // no ink at all: leave the box
    while (!ink(bottom - 1)) --bottom;
    maxY = std::min(maxY, double(H - top));
    minY = std::max(minY, double(H - bottom));
}

namespace {

// The grey of a box's surroundings: the commonest one in a ring `m` wide
// around it, greys counted in bands of 16 so that a ground that shades (a
// title bar's) counts as one.
int groundAround(const QImage& g, const QRect& box, int m) {
    std::array<int64_t, 16> count{}, sum{};
    const QRect ring = box.adjusted(-m, -m, m, m).intersected(g.rect());
    for (int y = ring.top(); y <= ring.bottom(); ++y) {
        const uchar* row = g.constScanLine(y);
        for (int x = ring.left(); x <= ring.right(); ++x) {
            if (box.contains(x, y)) continue;
            ++count[size_t(row[x] >> 4)];
            sum[size_t(row[x] >> 4)] += row[x];
        }
    }
    const size_t most = size_t(std::max_element(count.begin(), count.end()) - count.begin());
    return count[most] ? int(sum[most] / count[most]) : 255;
}

// Along one side of a box: whether a drawn line runs beside it within `m`
// pixels, at a steady distance, for nearly all of the side.
// `inkAt(i, d)`: whether there is ink at step i along the side, d pixels out.
template <typename InkAt>
bool lineAlong(int steps, int m, InkAt inkAt) {
    if (steps <= 0) return false;
    int found = 0, steady = 0, pairs = 0, last = -1;
    for (int i = 0; i < steps; ++i) {
        // Past the fringe of the box's own ink, the next ink out.
        int d = 1;
        while (d <= m && inkAt(i, d)) ++d;
        while (d <= m && !inkAt(i, d)) ++d;
        if (d > m) {
            last = -1;
            continue;
        }
        ++found;
        if (last >= 0) {
            ++pairs;
            steady += std::abs(d - last) <= 1;
        }
        last = d;
    }
    return 10 * found >= 9 * steps && (pairs == 0 || 10 * steady >= 9 * pairs);
}

// How far into the ink of the box its deepest pixel lies: the distance
// (in steps to the eight neighbours) to the nearest pixel that is no ink.
template <typename Ink>
int thickestInk(const QRect& box, Ink ink) {
    const int w = box.width(), h = box.height();
    std::vector<int> d(size_t(w) * size_t(h), 0);
    auto at = [&](int x, int y) -> int& { return d[size_t(y) * size_t(w) + size_t(x)]; };
    const int far = w + h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!ink(box.left() + x, box.top() + y)) continue;
            int v = far;
            for (int dx = -1; dx <= 1; ++dx) v = std::min(v, y > 0 && x + dx >= 0 && x + dx < w ? at(x + dx, y - 1) : 0);
            v = std::min(v, x > 0 ? at(x - 1, y) : 0);
            at(x, y) = v + 1;
        }
    int deepest = 0;
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            int& v = at(x, y);
            if (v == 0) continue;
            for (int dx = -1; dx <= 1; ++dx)
                v = std::min(v, (y + 1 < h && x + dx >= 0 && x + dx < w ? at(x + dx, y + 1) : 0) + 1);
            v = std::min(v, (x + 1 < w ? at(x + 1, y) : 0) + 1);
            deepest = std::max(deepest, v);
        }
    return deepest;
}

// Whether most of the ink of `box`, and most of its pieces (8-neighbours),
// belong to pieces that reach well beyond it: a frame's or a tab's lines, a slider's track, a
// grid, a picture. A word's letters lie within its box.
template <typename Ink>
bool mostlyOfLargerDrawings(const QRect& box, int W, int H, Ink ink) {
    const int h = box.height();
    const int beyond = std::max(3, h / 3);
    // Pieces are followed this far around the box; one that reaches the
    // end of it reaches beyond the box in any case.
    const QRect window = box.adjusted(-2 * beyond, -2 * beyond, 2 * beyond, 2 * beyond).intersected(QRect(0, 0, W, H));
    const int ww = window.width();
    std::vector<uint8_t> seen(size_t(ww) * size_t(window.height()), 0);
    auto at = [&](int x, int y) -> uint8_t& { return seen[size_t(y - window.top()) * size_t(ww) + size_t(x - window.left())]; };
    int64_t inside = 0, ofLarger = 0;
    int pieces = 0, larger = 0;
    std::vector<QPoint> stack;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            if (at(x, y) || !ink(x, y)) continue;
            int x0 = x, x1 = x, y0 = y, y1 = y;
            int64_t own = 0;
            stack.assign(1, QPoint(x, y));
            at(x, y) = 1;
            while (!stack.empty()) {
                const QPoint q = stack.back();
                stack.pop_back();
                x0 = std::min(x0, q.x()), x1 = std::max(x1, q.x()), y0 = std::min(y0, q.y()), y1 = std::max(y1, q.y());
                own += box.contains(q);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = q.x() + dx, ny = q.y() + dy;
                        if (!window.contains(nx, ny) || at(nx, ny) || !ink(nx, ny)) continue;
                        at(nx, ny) = 1;
                        stack.push_back(QPoint(nx, ny));
                    }
            }
            inside += own;
            ++pieces;
            if (x0 < box.left() - beyond || x1 > box.right() + beyond || y0 < box.top() - beyond ||
                y1 > box.bottom() + beyond) {
                ofLarger += own;
                ++larger;
            }
        }
    // Letters glued to a busy backdrop ("ememHarbour") are most of the
    // word's pieces, though not of its ink.
    return inside > 0 && 10 * ofLarger >= 6 * inside && 2 * larger >= pieces;
}


// Whether the ink about `box` (a word as the reader saw it) is a row of a
// window's title-bar buttons: marks about as wide as tall (a square, an X,
// a framed button) or a dash as wide, all of one size with their tops and
// bottoms in line (no letter of the x-height, no descender among them), a
// dash or a square outline among them, evenly spaced and further apart
// than a word's letters, at one end of the row's ink. The reader makes
// words of such a row ("gag", "xX").
template <typename Ink>
bool buttonRow(const QRect& box, int W, int H, Ink ink) {
    const int h = box.height();
    if (h < 6) return false;
    // The marks of the row around the box: runs of columns with ink, each
    // as high as its own ink.
    struct Mark {
        int x0, x1, top, bottom;
        int width() const { return x1 - x0 + 1; }
        int height() const { return bottom - top + 1; }
        bool square() const { return 4 * width() >= 3 * height() && 4 * height() >= 3 * width(); }
        bool dash() const { return 4 * height() <= width(); }
    };
    const int rowTop = std::max(0, box.top() - h / 4), rowBottom = std::min(H - 1, box.bottom() + h / 4);
    auto fits = [](const Mark& m) { return (m.square() && m.height() >= 6) || (m.dash() && m.width() >= 6); };
    // With `fitting`, none once a mark is no such mark.
    auto marksIn = [&](int from, int to, bool fitting) {
        std::vector<Mark> marks;
        for (int x = from; x <= to; ++x) {
            int top = -1, bottom = -1;
            for (int y = rowTop; y <= rowBottom; ++y)
                if (ink(x, y)) {
                    if (top < 0) top = y;
                    bottom = y;
                }
            if (top >= 0 && !marks.empty() && marks.back().x1 == x - 1) {
                Mark& m = marks.back();
                m.x1 = x, m.top = std::min(m.top, top), m.bottom = std::max(m.bottom, bottom);
                continue;
            }
            if (fitting && !marks.empty() && !fits(marks.back())) return std::vector<Mark>{};
            if (top >= 0) marks.push_back({x, x, top, bottom});
        }
        if (fitting && !marks.empty() && !fits(marks.back())) return std::vector<Mark>{};
        return marks;
    };
    // Most words end here, at their first letter: letters are no such marks.
    if (marksIn(std::max(0, box.left()), std::min(W - 1, box.right()), true).empty()) return false;
    const int from = std::max(0, box.left() - 8 * h), to = std::min(W - 1, box.right() + 8 * h);
    const std::vector<Mark> marks = marksIn(from, to, false);
    // The marks the box holds, and those in line with them on either side.
    size_t first = marks.size(), last = 0;
    for (size_t i = 0; i < marks.size(); ++i)
        if (marks[i].x1 >= box.left() && marks[i].x0 <= box.right()) first = std::min(first, i), last = i;
    if (first > last) return false;
    for (size_t i = first; i <= last; ++i)
        if (!fits(marks[i])) return false;
    auto near = [&](size_t a, size_t b) {
        const int gap = marks[b].x0 - marks[a].x1 - 1, size = std::max(marks[a].width(), marks[b].width());
        return gap <= 3 * size;
    };
    while (first > 0 && fits(marks[first - 1]) && near(first - 1, first)) --first;
    while (last + 1 < marks.size() && fits(marks[last + 1]) && near(last, last + 1)) ++last;
    // The squares: two or more, of one size, in line.
    std::vector<int> heights;
    for (size_t i = first; i <= last; ++i)
        if (marks[i].square()) heights.push_back(marks[i].height());
    if (heights.size() < 2) return false;
    std::sort(heights.begin(), heights.end());
    const int size = heights[heights.size() / 2];
    const int slack = std::max(1, size / 6);
    int top = H, bottom = 0;
    for (size_t i = first; i <= last; ++i)
        if (marks[i].square()) top = std::min(top, marks[i].top), bottom = std::max(bottom, marks[i].bottom);
    for (size_t i = first; i <= last; ++i) {
        const Mark& m = marks[i];
        if (m.square() ? m.top - top > slack || bottom - m.bottom > slack
                       : 10 * m.width() < 7 * size || 10 * m.width() > 14 * size ||
                             (m.top + m.bottom) / 2 < top || (m.top + m.bottom) / 2 > bottom)
            return false;
    }
    // A minimise button's dash or a maximise button's square outline (or
    // a frame around a button) among them, which no row of letters holds:
    // a calendar's spaced capitals "M T W" are no buttons.
    auto outline = [&](const Mark& m) {
        auto side = [&](int steps, auto at) {
            int n = 0;
            const int from = steps / 8, to = steps - steps / 8;
            for (int i = from; i < to; ++i) n += at(i);
            return to > from && 10 * n >= 9 * (to - from);
        };
        return m.square() && side(m.width(), [&](int i) { return ink(m.x0 + i, m.top); }) &&
               side(m.width(), [&](int i) { return ink(m.x0 + i, m.bottom); }) &&
               side(m.height(), [&](int i) { return ink(m.x0, m.top + i); }) &&
               side(m.height(), [&](int i) { return ink(m.x1, m.top + i); });
    };
    bool buttonLike = false;
    for (size_t i = first; i <= last && !buttonLike; ++i) buttonLike = marks[i].dash() || outline(marks[i]);
    if (!buttonLike) return false;
    // Evenly spaced, further apart than letters.
    std::vector<double> steps;
    for (size_t i = first; i < last; ++i) {
        if (10 * (marks[i + 1].x0 - marks[i].x1 - 1) < 3 * size) return false;
        steps.push_back((marks[i + 1].x0 + marks[i + 1].x1 - marks[i].x0 - marks[i].x1) / 2.0);
    }
    const auto [fewest, most] = std::minmax_element(steps.begin(), steps.end());
    if (*most > 1.25 * *fewest) return false;
    // At one end of the row's ink: nothing within one and a half steps
    // beyond the first or the last.
    const double reach = 1.5 * *most;
    const bool freeBefore = first == 0 ? from == 0 || marks[first].x0 - from >= reach
                                       : marks[first].x0 - marks[first - 1].x1 >= reach;
    const bool freeAfter = last + 1 == marks.size() ? to == W - 1 || to - marks[last].x1 >= reach
                                                    : marks[last + 1].x0 - marks[last].x1 >= reach;
    return freeBefore || freeAfter;
}

// A grey this far from the ground is part of a stroke, its anti-aliased
// fringe included, when the stroke's width is weighed.
constexpr int kFringeDistance = 12;
// Greys this close are one colour.
constexpr int kSameGrey = 3;
// A close button's cross is drawn lighter than the text beside it when its
// pen's contrast is under kLighterPen of the text's darkest (told only
// beside text whose stems, kLeastFullStem px wide at least, reach their
// ink's full grey), or far thinner when its strokes are under kThinnerPen
// of the text's stems wide. Letters stay above both: an "x" measures 0.68
// of its stems at the least, a hairline cross 0.52 at the most.
constexpr double kLighterPen = 0.8;
constexpr double kThinnerPen = 0.6;
constexpr double kLeastFullStem = 1.0;

// The ink of some text: its darkest contrast against the ground, and how
// wide its upright stems are (the median of its runs of ink across a row
// that the rows above and below continue in the same columns, each pixel
// weighed by its contrast against that darkest), so that an anti-aliased
// stem of one and a half pixels weighs 1.5 however its fringe falls.
struct TextInk {
    int peak = 0;
    double stem = 0;
};

std::optional<TextInk> textInk(const QImage& g, const QRect& rect) {
    const QRect r = rect.intersected(g.rect());
    if (r.isEmpty()) return std::nullopt;
    std::array<int, 256> hist{};
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uchar* row = g.constScanLine(y);
        for (int x = r.left(); x <= r.right(); ++x) ++hist[row[x]];
    }
    const int ground = int(std::max_element(hist.begin(), hist.end()) - hist.begin());
    struct Run {
        int from, to, sum;
    };
    std::vector<std::vector<Run>> rows(size_t(r.height()));
    TextInk out;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uchar* row = g.constScanLine(y);
        int from = -1, sum = 0, darkest = 0;
        for (int x = r.left(); x <= r.right() + 1; ++x) {
            const int c = x <= r.right() ? std::abs(int(row[x]) - ground) : 0;
            out.peak = std::max(out.peak, c);
            if (c > kFringeDistance) {
                if (from < 0) from = x;
                sum += c, darkest = std::max(darkest, c);
                continue;
            }
            if (darkest > kInkDistance) rows[size_t(y - r.top())].push_back({from, x - 1, sum});
            from = -1, sum = darkest = 0;
        }
    }
    if (out.peak <= kInkDistance) return std::nullopt;
    // Whether row `y` holds a run in the same columns as `run`.
    auto continued = [&](size_t y, const Run& run) {
        return std::any_of(rows[y].begin(), rows[y].end(), [&](const Run& o) {
            return std::abs(o.from - run.from) <= 1 && std::abs(o.to - run.to) <= 1;
        });
    };
    // Upright: the rows continue it in its columns for twice its width at
    // least (a bold bar's few rows and a slanting stroke do not).
    std::vector<double> stems;
    for (size_t y = 0; y < rows.size(); ++y)
        for (const Run& run : rows[y]) {
            int tall = 1;
            while (y + size_t(tall) < rows.size() && continued(y + size_t(tall), run)) ++tall;
            for (size_t up = y; up > 0 && continued(up - 1, run); --up) ++tall;
            if (tall >= 2 * (run.to - run.from + 1)) stems.push_back(double(run.sum) / out.peak);
        }
    // Fewer than a few letters' stems are no measure of a text.
    if (stems.size() < 8) return std::nullopt;
    std::nth_element(stems.begin(), stems.begin() + long(stems.size() / 2), stems.end());
    out.stem = stems[stems.size() / 2];
    return out;
}

// Whether the ink about `box` is a close button's cross (a tab's, a
// dialog's, a search field's clear button): two straight strokes corner to
// corner of a square and nothing else, standing well apart from the text
// before it (or after it, with none before) and drawn lighter or far
// thinner than that text: a grey cross beside dark titles, or a hairline
// one beside anti-aliased letters. A letter "x" or "X", and a "×", are
// strokes of their text's own weight and grey: they stay letters however
// far they stand from other words ("3 x 4", a table's lone "x"), and so
// does a cross with no text beside it to weigh it against.
bool closeCross(const QRect& box, const QImage& g, int ground) {
    auto contrast = [&](int x, int y) { return std::abs(int(g.constScanLine(y)[x]) - ground); };
    // The ink's own extent, fringe and all: none of it reaches the edge of
    // a ring around the box, or it goes on beyond the word.
    const QRect around = box.adjusted(-2, -2, 2, 2);
    if (!g.rect().contains(around)) return false;
    int x0 = around.right(), x1 = around.left(), y0 = around.bottom(), y1 = around.top();
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
            if (contrast(x, y) > kInkDistance)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    if (x0 > x1 || x0 == around.left() || x1 == around.right() || y0 == around.top() || y1 == around.bottom())
        return false;
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    // A pen's square caps may reach a row or a column further one way.
    if (h < 6 || h > 48 || std::abs(w - h) > std::max(2, h / 5)) return false;

    // Every pixel of ink lies on one of the square's diagonals, and both
    // run through every row. `off`: how far across from a diagonal.
    const double slope = double(w - 1) / double(h - 1), reach = 1.0 + h / 8.0;
    auto off = [&](int x, int y, bool falling) {
        const double along = (y - y0) * slope;
        return std::abs((falling ? x - x0 : x1 - x) - along);
    };
    for (int y = y0; y <= y1; ++y) {
        bool falling = false, rising = false;
        for (int x = x0; x <= x1; ++x) {
            const int c = contrast(x, y);
            if (c <= kInkDistance) continue;
            const double a = off(x, y, true), b = off(x, y, false);
            if (std::min(a, b) > reach) return false;
            falling |= a <= reach, rising |= b <= reach;
        }
        // A square cap may stand out past the other arm's end.
        if ((!falling || !rising) && y > y0 && y < y1) return false;
    }
    // Its pen's grey: a pen's straight stroke covers the pixels along it
    // alike, so each stroke's darkest pixel in a row is of one grey all
    // along (darker where the strokes cross); the anti-aliased strokes of a
    // letter shade from row to row, unless they are of their ink's full
    // grey all through. The two rows at either end hold the pen's caps.
    std::vector<int> cores;
    for (int y = y0 + 2; y <= y1 - 2; ++y)
        for (const bool falling : {true, false}) {
            int core = 0;
            for (int x = x0; x <= x1; ++x)
                if (off(x, y, falling) <= reach) core = std::max(core, contrast(x, y));
            cores.push_back(core);
        }
    std::vector<int> sorted = cores;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const int pen = sorted[sorted.size() / 2];
    const auto steady = std::count_if(cores.begin(), cores.end(), [&](int c) { return c >= pen - kSameGrey; });
    if (pen <= kInkDistance || 10 * steady < 9 * long(cores.size())) return false;
    // All its ink, fringe and all, spread along its two strokes.
    int64_t ink = 0;
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
            if (const int c = contrast(x, y); c > kFringeDistance) ink += c;

    // The text before it (or after it, where a tab's cross stands first):
    // the first ink that way in the cross's rows, at least a cross's height
    // away (a toast's or a dialog's cross stands at the far end of its
    // row), and the few letters' worth from there on.
    auto inkFrom = [&](int from, int step) {
        for (int x = from; x >= 0 && x < g.width(); x += step)
            for (int y = y0; y <= y1; ++y)
                if (contrast(x, y) > kInkDistance) return x;
        return -1;
    };
    const int before = inkFrom(x0 - 1, -1), after = before < 0 ? inkFrom(x1 + 1, 1) : -1;
    if (before >= 0 ? x0 - 1 - before < h : after < 0 || after - x1 - 1 < h) return false;
    const QRect letters = before >= 0 ? QRect(QPoint(before - 8 * h, y0 - h / 4), QPoint(before, y1 + h / 4))
                                      : QRect(QPoint(after, y0 - h / 4), QPoint(after + 8 * h, y1 + h / 4));
    const std::optional<TextInk> text = textInk(g, letters);
    if (!text) return false;
    // The strokes' width square to their run, in the text's contrast.
    const double across = double(ink) / text->peak / (2 * std::hypot(double(w), double(h)));
    // Only a text whose stems are a pixel wide at least shows its ink's full
    // grey: a hairline face's strokes come out lighter, a "×" of it too.
    return (pen < kLighterPen * text->peak && text->stem >= kLeastFullStem) || across < kThinnerPen * text->stem;
}

// The bounds of the ink about `box`, two pixels around it (the reader cuts
// a shape's tips); null when its ink reaches that ring's edge, going on
// beyond the word.
template <typename Ink>
QRect ownInk(const QRect& box, Ink ink) {
    const QRect around = box.adjusted(-2, -2, 2, 2);
    QRect out;
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
            if (ink(x, y)) out |= QRect(x, y, 1, 1);
    if (out.isEmpty() || out.left() == around.left() || out.right() == around.right() || out.top() == around.top() ||
        out.bottom() == around.bottom())
        return {};
    return out;
}

// Whether the ink about `box` is a small filled shape of its own: a
// triangle pointing up or down (a ticker's, a sort order's, a
// disclosure's) or a dot (a slide's bullet). Each row is one solid run
// centred on the shape, its width growing steadily from a point at one end
// to the full width at the other, or as a circle's does. No letter is
// such a solid: a "v" or a "y" has two arms, a "7" or a "T" its bar and a
// narrow stroke, an "o" or an "e" its counter; a full stop is a few pixels.
template <typename Ink>
bool filledShape(const QRect& box, Ink ink) {
    const QRect own = ownInk(box, ink);
    if (own.isEmpty()) return false;
    const int w = own.width(), h = own.height();
    if (w < 5 || h < 4 || 2 * w > 5 * h || 2 * h > 3 * w) return false;
    std::vector<int> widths;
    const double centre = own.left() + (w - 1) / 2.0;
    for (int y = own.top(); y <= own.bottom(); ++y) {
        int from = -1, to = -1;
        for (int x = own.left(); x <= own.right(); ++x)
            if (ink(x, y)) to = x, from = from < 0 ? x : from;
        if (from < 0) return false;
        for (int x = from; x <= to; ++x)
            if (!ink(x, y)) return false;
        if (std::abs((from + to) / 2.0 - centre) > std::max(1.0, 0.1 * w)) return false;
        widths.push_back(to - from + 1);
    }
    const double slack = std::max(1.5, 0.2 * w);
    auto follows = [&](auto expected) {
        for (size_t i = 0; i < widths.size(); ++i)
            if (std::abs(widths[i] - expected(i)) > slack) return false;
        return true;
    };
    // A dot: as wide as tall, its rows a circle's chords.
    if (w >= 6 && std::abs(w - h) <= 1 && follows([&](size_t i) {
            const double r = h / 2.0, d = std::abs(i + 0.5 - r);
            return 2 * std::sqrt(std::max(0.0, r * r - d * d)) * w / h;
        }))
        return true;
    if (widths.front() > widths.back()) std::reverse(widths.begin(), widths.end());
    if (widths.front() > std::max(3, w / 3) || widths.back() < w - 1) return false;
    return follows([&](size_t i) {
        return widths.front() + (w - widths.front()) * double(i) / double(widths.size() - 1);
    });
}

// Whether the ink about `box` is a tick drawn with a pen: one stroke down
// from the left to a low point in the left part of the shape and one
// straight up from there to its top right corner, its first arm starting
// well below the top. A "v" or a "V" has its point in the middle and both
// arms reaching the top, an "r" or an "L" its stem at the left, a "J" its
// stem upright at the right.
template <typename Ink>
bool tickMark(const QRect& box, Ink ink) {
    const QRect own = ownInk(box, ink);
    if (own.isEmpty()) return false;
    const int w = own.width(), h = own.height();
    if (w < 6 || h < 6 || 3 * w > 5 * h || 3 * h > 5 * w) return false;
    // The top ink of each column, and the low point: the middle of the
    // bottom row's ink.
    std::vector<int> tops;
    for (int x = own.left(); x <= own.right(); ++x) {
        int y = own.top();
        while (y <= own.bottom() && !ink(x, y)) ++y;
        if (y > own.bottom()) return false;
        tops.push_back(y - own.top());
    }
    int first = -1, last = -1;
    for (int x = own.left(); x <= own.right(); ++x)
        if (ink(x, own.bottom())) last = x, first = first < 0 ? x : first;
    const int low = (first + last) / 2 - own.left();
    if (low < 0.12 * w || low > 0.5 * w) return false;
    if (tops.front() < 0.3 * h || tops.back() > std::max(1.0, 0.1 * h)) return false;
    // Both arms straight: the columns' tops along a line from each end to
    // the low point, give or take the pen.
    const double slack = std::max(1.5, 0.15 * h);
    auto straight = [&](int from, int to) {
        const int a = tops[size_t(from)], b = tops[size_t(to)];
        for (int x = from; x <= to; ++x) {
            const double expected = a + double(b - a) * (x - from) / std::max(1, to - from);
            if (std::abs(tops[size_t(x)] - expected) > slack) return false;
        }
        return true;
    };
    // The low point's column top lies on the stroke's inner edge: take the
    // deepest top near it as the arms' meeting.
    int meet = low;
    for (int x = std::max(0, low - 2); x <= std::min(w - 1, low + 2); ++x)
        if (tops[size_t(x)] > tops[size_t(meet)]) meet = x;
    return straight(0, meet) && straight(meet, w - 1);
}

} // namespace

Drawing drawing(double minX, double maxX, double minY, double maxY, const Page& page) {
    const QImage& g = page.grey;
    const int W = g.width(), H = g.height();
    const int t = std::clamp(int(std::floor(H - maxY)), 0, H), b = std::clamp(int(std::ceil(H - minY)), 0, H);
    const int l = std::clamp(int(std::floor(minX)), 0, W), r = std::clamp(int(std::ceil(maxX)), 0, W);
    const int w = r - l, h = b - t;
    if (w < 1 || h < 4) return Drawing::none;
    const QRect box(l, t, w, h);
    const int m = std::max(3, int(std::ceil(0.8 * h)));
    const int ground = groundAround(g, box, m);
    auto ink = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < W && y < H && std::abs(int(g.constScanLine(y)[x]) - ground) > kInkDistance;
    };
    if (mostlyOfLargerDrawings(box, W, H, ink)) return Drawing::around;
    if (w < 2) return Drawing::none;

    // An outline itself: its box's outermost rows and columns are ink
    // nearly all along (the corners left aside, where a frame rounds off),
    // as a drawn frame's straight edges are and no letter's curves or stems.
    auto edge = [&](int steps, auto at) {
        int n = 0;
        const int from = steps / 8, to = steps - steps / 8;
        for (int i = from; i < to; ++i) n += at(i);
        return to > from && 20 * n >= 19 * (to - from);
    };
    if (w >= 10 && h >= 10 && edge(w, [&](int i) { return ink(l + i, t); }) &&
        edge(w, [&](int i) { return ink(l + i, b - 1); }) && edge(h, [&](int i) { return ink(l, t + i); }) &&
        edge(h, [&](int i) { return ink(r - 1, t + i); }))
        return Drawing::itself;

    // A filled shape of a glyph's size: somewhere its ink runs deeper than
    // a fifth of its height, and three pixels, in every direction, which no
    // letter's stroke does (a bold word's joints may, over a few letters).
    if (2 * w <= 3 * h) {
        // A bold letter's joints reach as deep ("K" in a badge): letters may
        // stand in such a shape, unless it is a solid of its own.
        if (const int deep = thickestInk(box, ink); deep >= 3 && deep * 5 > h)
            return filledShape(box, ink) ? Drawing::itself : Drawing::around;
    }

    // Inside an outline: a drawn line close beside every side, leaving out
    // the ends of each side, where a frame's corners round off.
    const int y0 = t + h / 5, y1 = b - h / 5, x0 = l + w / 5, x1 = r - w / 5;
    if (lineAlong(y1 - y0, m, [&](int i, int d) { return ink(l - d, y0 + i); }) &&
        lineAlong(y1 - y0, m, [&](int i, int d) { return ink(r - 1 + d, y0 + i); }) &&
        lineAlong(x1 - x0, m, [&](int i, int d) { return ink(x0 + i, t - d); }) &&
        lineAlong(x1 - x0, m, [&](int i, int d) { return ink(x0 + i, b - 1 + d); }))
        return Drawing::around;
    return buttonRow(box, W, H, ink) || closeCross(box, g, ground) || filledShape(box, ink) || tickMark(box, ink)
               ? Drawing::itself
               : Drawing::none;
}

namespace {

// The mean chroma (the spread of its channels, 0..255) of an icon's ink at
// least: a warning sign's amber, a check mark's green, a marker's red. Text
// is black, white or grey; its anti-aliased edges stay under 20.
constexpr int kIconChroma = 60;

// Whether the ink of `box` (and two pixels around, where the reader cut a
// round shape) is a circle's ring: about as wide as tall, ink all round
// near its edge, none between the ring and a dot in its middle. A letter's
// ring ("o", "O", "ㅇ") is drawn with a stroke far thicker for its size,
// reaching in past two thirds of the radius.
template <typename Ink>
bool ringOfInk(const QRect& box, Ink ink) {
    const QRect around = box.adjusted(-2, -2, 2, 2);
    int x0 = around.right(), x1 = around.left() - 1, y0 = around.bottom(), y1 = around.top() - 1;
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
            if (ink(x, y)) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    if (w < 8 || h < 8 || 100 * w < 85 * h || 100 * h < 85 * w) return false;
    const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0, radius = (w + h) / 4.0;
    std::array<bool, 16> rim{};
    int between = 0, all = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            if (!ink(x, y)) continue;
            ++all;
            const double d = std::hypot(x - cx, y - cy) / radius;
            if (d >= 0.65) {
                const double angle = std::atan2(y - cy, x - cx) + M_PI;
                rim[std::min<size_t>(15, size_t(angle / (2 * M_PI) * 16))] = true;
            } else if (d > 0.55) {
                ++between;
            }
        }
    return std::all_of(rim.begin(), rim.end(), [](bool b) { return b; }) && 100 * between <= 3 * all;
}

} // namespace

namespace {

// The box (picture pixels, y up) on the page's grey, clipped; empty when
// too small to tell anything.
QRect pageBox(double minX, double maxX, double minY, double maxY, const QImage& g) {
    const int W = g.width(), H = g.height();
    const int t = std::clamp(int(std::floor(H - maxY)), 0, H), b = std::clamp(int(std::ceil(H - minY)), 0, H);
    const int l = std::clamp(int(std::floor(minX)), 0, W), r = std::clamp(int(std::ceil(maxX)), 0, W);
    if (r - l < 4 || b - t < 4) return {};
    return QRect(l, t, r - l, b - t);
}

// The core of a box's ink in colour, its half furthest from the ground
// (anti-aliased edges take on a coloured ground's hue): its mean chroma
// (the spread of its channels) and its mean colour.
struct CoreInk {
    int chroma = 0;
    QRgb mean = 0;
};
std::optional<CoreInk> coreInk(const QRect& box, const QImage& g, int ground, const QImage& colour) {
    if (colour.isNull() || colour.size() != g.size() || colour.depth() != 32) return std::nullopt;
    struct Px {
        int distance;
        QRgb rgb;
    };
    std::vector<Px> inked;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(colour.constScanLine(y));
        const uchar* grey = g.constScanLine(y);
        for (int x = box.left(); x <= box.right(); ++x) {
            const int distance = std::abs(int(grey[x]) - ground);
            if (distance > kInkDistance) inked.push_back({distance, row[x]});
        }
    }
    if (inked.empty()) return std::nullopt;
    const auto half = inked.begin() + long(inked.size() / 2);
    std::nth_element(inked.begin(), half, inked.end(), [](const Px& a, const Px& b) { return a.distance > b.distance; });
    int64_t chroma = 0, red = 0, green = 0, blue = 0;
    const int64_t n = half - inked.begin() + 1;
    for (auto it = inked.begin(); it <= half; ++it) {
        const int r = qRed(it->rgb), gr = qGreen(it->rgb), b = qBlue(it->rgb);
        chroma += std::max({r, gr, b}) - std::min({r, gr, b});
        red += r, green += gr, blue += b;
    }
    return CoreInk{int(chroma / n), qRgb(int(red / n), int(green / n), int(blue / n))};
}

// Inks this close in every channel are one colour.
constexpr int kSameInk = 40;

} // namespace

std::optional<QRgb> inkColour(double minX, double maxX, double minY, double maxY, const Page& page,
                              const QImage& colour) {
    const QImage& g = page.grey;
    const QRect box = pageBox(minX, maxX, minY, maxY, g);
    if (box.isEmpty()) return std::nullopt;
    const int ground = groundAround(g, box, std::max(3, int(std::ceil(0.8 * box.height()))));
    const std::optional<CoreInk> core = coreInk(box, g, ground, colour);
    if (!core) return std::nullopt;
    return core->mean;
}

bool iconInk(double minX, double maxX, double minY, double maxY, const Page& page, const QImage& colour,
             const std::vector<QRgb>& beside) {
    const QImage& g = page.grey;
    const int W = g.width(), H = g.height();
    const QRect box = pageBox(minX, maxX, minY, maxY, g);
    if (box.isEmpty()) return false;
    const int h = box.height();
    const int ground = groundAround(g, box, std::max(3, int(std::ceil(0.8 * h))));
    auto ink = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < W && y < H && std::abs(int(g.constScanLine(y)[x]) - ground) > kInkDistance;
    };
    if (const std::optional<CoreInk> core = coreInk(box, g, ground, colour); core && core->chroma >= kIconChroma) {
        // A colour the words beside it share is the line's: a green
        // sentence's words are no icons.
        auto same = [&](QRgb o) {
            return std::abs(qRed(o) - qRed(core->mean)) <= kSameInk &&
                   std::abs(qGreen(o) - qGreen(core->mean)) <= kSameInk &&
                   std::abs(qBlue(o) - qBlue(core->mean)) <= kSameInk;
        };
        if (std::none_of(beside.begin(), beside.end(), same)) return true;
    }
    return ringOfInk(box, ink);
}

namespace {

// A sign stands this close to its figure at most, in digit heights (two
// pixels in 13 px text, where a space before a figure is six), with no
// other ink for this far before it.
constexpr double kMostSignGap = 0.4;
constexpr double kClearBeforeSign = 0.6;

// A piece of ink of a line: its bounds and how many pixels it holds.
struct Piece {
    QRect box;
    int pixels = 0;
};

// The 8-connected pieces of ink within `area` of the grey page, left to right.
std::vector<Piece> piecesIn(const QImage& g, const QRect& area, int ground) {
    const int w = area.width(), h = area.height();
    std::vector<int> label(size_t(w) * size_t(h), -1);
    auto inkAt = [&](int x, int y) {
        return std::abs(int(g.constScanLine(area.top() + y)[area.left() + x]) - ground) > kInkDistance;
    };
    std::vector<Piece> out;
    std::vector<QPoint> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (label[size_t(y) * size_t(w) + size_t(x)] >= 0 || !inkAt(x, y)) continue;
            Piece piece{QRect(x + area.left(), y + area.top(), 1, 1), 0};
            const int id = int(out.size());
            label[size_t(y) * size_t(w) + size_t(x)] = id;
            stack.push_back({x, y});
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                ++piece.pixels;
                piece.box |= QRect(p.x() + area.left(), p.y() + area.top(), 1, 1);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = p.x() + dx, ny = p.y() + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        int& l = label[size_t(ny) * size_t(w) + size_t(nx)];
                        if (l >= 0 || !inkAt(nx, ny)) continue;
                        l = id;
                        stack.push_back({nx, ny});
                    }
            }
            out.push_back(piece);
        }
    std::sort(out.begin(), out.end(), [](const Piece& a, const Piece& b) { return a.box.left() < b.box.left(); });
    return out;
}

} // namespace

std::optional<SignInk> signBefore(const Rect& figure, const Page& page) {
    const QImage& g = page.grey;
    const int W = g.width(), H = g.height();
    const int t = std::clamp(int(std::floor(H - figure.maxY())), 0, H);
    const int b = std::clamp(int(std::ceil(H - figure.minY())), 0, H);
    const int h = b - t;
    if (h < 5) return std::nullopt;
    const int l = std::clamp(int(std::floor(figure.minX())) - 2 * h, 0, W);
    const int r = std::clamp(int(std::ceil(figure.maxX())), 0, W);
    if (r - l < 2) return std::nullopt;
    const int ground = page.inverted ? 255 - page.ground : page.ground;
    auto inkAt = [&](int x, int y) { return std::abs(int(g.constScanLine(y)[x]) - ground) > kInkDistance; };
    // A minus: one bar across, a few pixels thick, inked all along.
    auto minus = [&](const QRect& box) {
        if (box.height() > std::max(3, int(std::ceil(0.25 * h)))) return false;
        for (int x = box.left(); x <= box.right(); ++x) {
            bool any = false;
            for (int y = box.top(); y <= box.bottom() && !any; ++y) any = inkAt(x, y);
            if (!any) return false;
        }
        return true;
    };
    // A plus: about as wide as tall, its ink only on a bar across and one
    // down, crossing near its middle with arms of like length each way (a
    // "4" has its slant and its stem off to one side, a "t" its hook).
    auto plus = [&](const QRect& box) {
        const int wide = box.width(), tall = box.height();
        if (tall < 0.4 * h || 4 * wide < 3 * tall || 4 * tall < 3 * wide) return false;
        std::vector<int> rows(size_t(tall), 0), columns(size_t(wide), 0);
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (inkAt(x, y)) ++rows[size_t(y - box.top())], ++columns[size_t(x - box.left())];
        const int across = int(std::max_element(rows.begin(), rows.end()) - rows.begin());
        const int down = int(std::max_element(columns.begin(), columns.end()) - columns.begin());
        if (std::min(across, tall - 1 - across) < 0.3 * tall || std::min(down, wide - 1 - down) < 0.3 * wide)
            return false;
        const int pen = std::max(1, int(std::lround(0.12 * std::max(wide, tall))));
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (inkAt(x, y) && std::abs(y - box.top() - across) > pen && std::abs(x - box.left() - down) > pen)
                    return false;
        return 10 * rows[size_t(across)] >= 9 * wide && 10 * columns[size_t(down)] >= 9 * tall;
    };
    const std::vector<Piece> pieces = piecesIn(g, QRect(l, t, r - l, h), ground);
    // The first digit: the first piece nearly as tall as the word's ink
    // that is no plus.
    const auto digit = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& p) {
        return 10 * p.box.height() >= 7 * h && !plus(p.box);
    });
    // The sign: the piece wholly before it, as close as a sign stands, with
    // nothing close before it ("A-6" is a name, "5 - 3" a sum).
    if (digit == pieces.end() || digit == pieces.begin()) return std::nullopt;
    const QRect box = std::prev(digit)->box;
    if (box.right() >= digit->box.left() || digit->box.left() - box.right() - 1 > int(std::ceil(kMostSignGap * h)))
        return std::nullopt;
    const int clear = int(std::ceil(kClearBeforeSign * h));
    if (l > 0 && box.left() - l < clear) return std::nullopt;
    if (std::any_of(pieces.begin(), std::prev(digit), [&](const Piece& p) { return p.box.right() >= box.left() - clear; }))
        return std::nullopt;
    const double middle = box.top() + box.height() / 2.0 - t;
    if (middle < 0.3 * h || middle > 0.75 * h || box.width() < 0.3 * h || box.width() > 1.1 * h) return std::nullopt;
    const Rect inkBox(box.left(), H - (box.bottom() + 1), box.width(), box.height());
    const Rect digitBox(digit->box.left(), H - (digit->box.bottom() + 1), digit->box.width(), digit->box.height());
    if (minus(box)) return SignInk{QLatin1Char('-'), inkBox, digitBox};
    if (plus(box)) return SignInk{QLatin1Char('+'), inkBox, digitBox};
    return std::nullopt;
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

// More pieces of ink than this left unread are a picture's grain.
constexpr size_t kMostUnreadGlyphs = 20000;

std::vector<QRect> unreadText(const QImage& grey, int ground, const std::vector<QRect>& read, int most) {
    const int W = grey.width(), H = grey.height();
    if (W <= 0 || H <= 0 || read.empty() || most <= 0) return {};
    // The size of the text: the read words' median height.
    std::vector<int> heights;
    for (const QRect& r : read) heights.push_back(r.height());
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    const int T = heights[heights.size() / 2];
    if (T <= 0) return {};

    // Ink that no read word (nor a little ground around it) covers.
    std::vector<uint8_t> ink(size_t(W) * size_t(H), 0);
    for (int y = 0; y < H; ++y) {
        const uchar* row = grey.constScanLine(y);
        uint8_t* out = ink.data() + size_t(y) * size_t(W);
        for (int x = 0; x < W; ++x) out[x] = std::abs(int(row[x]) - ground) > kInkDistance;
    }
    for (const QRect& r : read) {
        const QRect c = r.adjusted(-T / 2, -T / 4, T / 2, T / 4).intersected(QRect(0, 0, W, H));
        for (int y = c.top(); y <= c.bottom(); ++y) std::fill_n(ink.data() + size_t(y) * size_t(W) + c.left(), c.width(), 0);
    }

    // Its pieces (8-neighbours) of a glyph's size: an icon, a picture, a
    // rule or a code's finder is larger.
    std::vector<QRect> glyphs;
    std::vector<int> stack;
    for (int start = 0; start < W * H; ++start) {
        if (ink[size_t(start)] != 1) continue;
        int x0 = W, x1 = -1, y0 = H, y1 = -1;
        stack.assign(1, start);
        ink[size_t(start)] = 2;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % W, y = i / W;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                    const size_t n = size_t(ny) * size_t(W) + size_t(nx);
                    if (ink[n] != 1) continue;
                    ink[n] = 2;
                    stack.push_back(int(n));
                }
        }
        const int w = x1 - x0 + 1, h = y1 - y0 + 1;
        if (2 * w <= 3 * T && 2 * h <= 3 * T) glyphs.push_back(QRect(x0, y0, w, h));
    }

    // So many pieces are the grain of a picture, not text.
    if (glyphs.size() > kMostUnreadGlyphs) return {};

    // Glyphs side by side on one row make a line; a line needs a glyph of
    // a letter's height (dots and dashes alone are no line).
    std::sort(glyphs.begin(), glyphs.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
    std::vector<QRect> lines;
    std::vector<uint8_t> tall;
    std::vector<size_t> open;  // the lines that reach near enough to take the next glyph
    for (const QRect& g : glyphs) {
        std::erase_if(open, [&](size_t i) { return g.left() - lines[i].right() > T; });
        bool joined = false;
        for (size_t k = 0; k < open.size() && !joined; ++k) {
            const size_t i = open[k];
            QRect& l = lines[i];
            const int overlap = std::min(l.bottom(), g.bottom()) - std::max(l.top(), g.top()) + 1;
            if (g.left() - l.right() > T || 2 * overlap < std::min(l.height(), g.height())) continue;
            const QRect grown = l.united(g);
            if (2 * grown.height() > 3 * T) continue;
            l = grown;
            tall[i] = tall[i] || 2 * g.height() >= T;
            joined = true;
        }
        if (!joined) {
            open.push_back(lines.size());
            lines.push_back(g);
            tall.push_back(2 * g.height() >= T);
        }
    }
    // Lines one under another, a line apart, make a block.
    std::vector<QRect> blocks;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!tall[i]) continue;
        const QRect& l = lines[i];
        bool joined = false;
        for (QRect& b : blocks) {
            const bool near = l.top() - b.bottom() <= 2 * T && b.top() - l.bottom() <= 2 * T;
            const bool across = l.left() <= b.right() + T && l.right() >= b.left() - T;
            if (near && across) {
                b = b.united(l);
                joined = true;
                break;
            }
        }
        if (!joined) blocks.push_back(l);
    }
    // A little ground around each, as the reader wants.
    for (QRect& b : blocks) b = b.adjusted(-T / 2, -T / 2, T / 2, T / 2).intersected(grey.rect());
    std::sort(blocks.begin(), blocks.end(),
              [](const QRect& a, const QRect& b) { return a.width() * a.height() > b.width() * b.height(); });
    if (int(blocks.size()) > most) blocks.resize(size_t(most));
    return blocks;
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

namespace {

// Otsu's split of one channel's histogram: the level that parts its values
// into two groups farthest apart, and how many values lie at or below it.
struct Split {
    int level = -1;
    int64_t below = 0, total = 0;
};

Split otsu(const std::array<int64_t, 256>& hist) {
    Split s;
    double sum = 0;
    for (int i = 0; i < 256; ++i) {
        s.total += hist[i];
        sum += double(i) * double(hist[i]);
    }
    double best = 0, sumBelow = 0;
    int64_t below = 0;
    for (int t = 0; t < 255; ++t) {
        below += hist[t];
        sumBelow += double(t) * double(hist[t]);
        if (below == 0) continue;
        const int64_t above = s.total - below;
        if (above == 0) break;
        const double d = (sum - sumBelow) / double(above) - sumBelow / double(below);
        const double spread = d * d * double(below) * double(above);
        if (s.level < 0 || spread > best) {
            best = spread;
            s.level = t;
            s.below = below;
        }
    }
    return s;
}

} // namespace

QImage inkByChannels(const QImage& picture, const QRect& rect, int pad) {
    const QRect r = rect.intersected(picture.rect());
    if (r.isEmpty()) return {};
    const QImage rgb =
        picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
    std::array<std::array<int64_t, 256>, 3> hist{};
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            ++hist[0][qRed(row[x])];
            ++hist[1][qGreen(row[x])];
            ++hist[2][qBlue(row[x])];
        }
    }
    // A channel says where ink is when its split is lopsided: a small part
    // of dark values on a light ground, or of light values on a dark one.
    // Channels split near the middle say nothing; when none is lopsided the
    // least even one speaks alone.
    std::array<int, 3> level{-1, -1, -1};
    std::array<int, 3> inkHigh{-1, -1, -1}; // 1: ink lies above the level, 0: at or below it
    int fallback = -1, fallbackHigh = 0;
    double fallbackLean = 0;
    bool anyLopsided = false;
    for (int c = 0; c < 3; ++c) {
        const Split s = otsu(hist[size_t(c)]);
        if (s.level < 0 || s.below == 0 || s.below == s.total) continue;
        level[size_t(c)] = s.level;
        const double below = double(s.below), total = double(s.total);
        if (below > 0.75 * total) {
            inkHigh[size_t(c)] = 1;
            anyLopsided = true;
        } else if (below < 0.25 * total) {
            inkHigh[size_t(c)] = 0;
            anyLopsided = true;
        } else {
            const bool high = below >= 0.5 * total;
            const double lean = high ? below : total - below;
            if (lean > fallbackLean) {
                fallbackLean = lean;
                fallback = c;
                fallbackHigh = high ? 1 : 0;
            }
        }
    }
    if (!anyLopsided && fallback >= 0) inkHigh[size_t(fallback)] = fallbackHigh;

    QImage out(r.width() + 2 * pad, r.height() + 2 * pad, QImage::Format_Grayscale8);
    out.fill(255);
    for (int y = 0; y < r.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(r.top() + y)) + r.left();
        uchar* o = out.scanLine(pad + y) + pad;
        for (int x = 0; x < r.width(); ++x) {
            const std::array<int, 3> v{qRed(row[x]), qGreen(row[x]), qBlue(row[x])};
            for (size_t c = 0; c < 3; ++c)
                if (inkHigh[c] >= 0 && (v[c] > level[c]) == (inkHigh[c] == 1)) {
                    o[x] = 0;
                    break;
                }
        }
    }
    return out;
}

} // namespace tw::ocr
