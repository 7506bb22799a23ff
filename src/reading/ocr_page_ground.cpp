// The page's ground told from its ink: the grey the page's things stand
// on, letters written in one flat grey over a picture, and light ink on a
// light ground; each made dark ink on a light ground.
#include "reading/ocr_page_ink.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace tw::ocr::detail {

namespace {

using Histogram = std::array<int64_t, 256>;

// A grey this near a ground is that ground (a photo's grain, a gradient's
// steps).
constexpr int kNearGround = 16;
// The greys of one flat fill, its antialiased rim aside.
constexpr int kFlat = 2;
// A ground runs along this share of the picture's edge or more ...
constexpr double kLeastEdge = 0.25;
// ... or lies in solid blocks of kSolidBlock pixels, this share of it or
// more: the room between a page's lines and around them. Letters' strokes,
// even a bold heading's, seldom hold such a block.
constexpr int kSolidBlock = 16;
constexpr double kLeastSolid = 0.5;
// A flat fill: this share of the greys near it are its own.
constexpr double kLeastFlat = 0.5;
// Letters' fill beside a picture's commonest grey: this share of the page
// at least; a picture's lines are less even than this (see evenLines).
constexpr double kLeastLetters = 0.005;
constexpr double kMostEvenPicture = 0.85;
// The part of a picture nearest its letters' grey that may stay ink once
// the picture is made ground: its darkest spots, where the letters are
// dark, or its lights, where they are light.
constexpr double kPictureTail = 0.05;
// Lighter blocks of kPanelBlock pixels over this share of a page make it a
// page of panels (see lighterPanels).
constexpr int kPanelBlock = 8;
constexpr int kLeastPanelPercent = 2;
// A ground this light leaves light ink too little room to stand apart from
// it; on a darker one, the reader tells the ink by itself.
constexpr int kLightGround = 192;
// Light ink on a light ground: this many more pixels lighter than the
// ground than darker, and the lightest ink this share of the page.
constexpr int kLighterInk = 3;
constexpr double kInkTail = 0.002;

Histogram histogramOf(const QImage& grey) {
    Histogram hist{};
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) ++hist[row[x]];
    }
    return hist;
}

int64_t near(const Histogram& hist, int g, int d) {
    int64_t n = 0;
    for (int v = std::max(0, g - d); v <= std::min(255, g + d); ++v) n += hist[size_t(v)];
    return n;
}

// The share of the picture's outer two rows and columns within
// kNearGround of `g`.
double edgeShare(const QImage& grey, int g) {
    const int w = grey.width(), h = grey.height();
    int64_t all = 0, close = 0;
    auto count = [&](int x, int y) {
        ++all;
        close += std::abs(int(grey.constScanLine(y)[x]) - g) <= kNearGround;
    };
    for (int d = 0; d < 2 && 2 * d < std::min(w, h); ++d) {
        for (int x = 0; x < w; ++x) count(x, d), count(x, h - 1 - d);
        for (int y = 0; y < h; ++y) count(d, y), count(w - 1 - d, y);
    }
    return all ? double(close) / double(all) : 0;
}

// How nearly each row, or each column, of the picture is of one grey: the
// share of its pixels within kNearGround of the row's (or column's)
// commonest grey, over the picture; the larger of the two. A gradient's
// ground (a title bar's) is so, its letters aside; a picture is not.
double evenLines(const QImage& grey) {
    const int w = grey.width(), h = grey.height();
    auto share = [](std::vector<Histogram>& lines, int length) {
        int64_t close = 0, all = 0;
        for (const Histogram& line : lines) {
            const int top = int(std::max_element(line.begin(), line.end()) - line.begin());
            close += near(line, top, kNearGround);
            all += length;
        }
        return all ? double(close) / double(all) : 0;
    };
    std::vector<Histogram> rows(size_t(h), Histogram{}), columns(size_t(w), Histogram{});
    for (int y = 0; y < h; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            ++rows[size_t(y)][row[x]];
            ++columns[size_t(x)][row[x]];
        }
    }
    return std::max(share(rows, w), share(columns, h));
}

// The share of the pixels of `g`'s flat fill that lie in solid blocks of it.
double solidShare(const QImage& grey, int g, int64_t fill) {
    if (fill <= 0) return 0;
    int64_t solid = 0;
    for (int by = 0; by + kSolidBlock <= grey.height(); by += kSolidBlock)
        for (int bx = 0; bx + kSolidBlock <= grey.width(); bx += kSolidBlock) {
            bool all = true;
            for (int y = by; y < by + kSolidBlock && all; ++y) {
                const uchar* row = grey.constScanLine(y);
                for (int x = bx; x < bx + kSolidBlock && all; ++x) all = std::abs(int(row[x]) - g) <= 2 * kFlat;
            }
            solid += all;
        }
    return double(solid) * kSolidBlock * kSolidBlock / double(fill);
}

bool flat(const Histogram& hist, int g) {
    return double(near(hist, g, kFlat)) >= kLeastFlat * double(near(hist, g, kNearGround));
}

// The flat grey of letters written over a picture, when the page has one:
// one grey all through, as a written letter is, neither along the
// picture's edge nor in solid blocks, and outnumbered by the picture's
// other greys. It is the commonest grey (large letters over a busy
// picture); or, where the commonest grey is itself no flat fill but a
// picture's (a sky's gradient and grain, and lights below it), the grey
// of the largest flat fill far from it.
std::optional<int> lettersGrey(const QImage& grey, const Histogram& hist, int c) {
    const int64_t total = int64_t(grey.width()) * grey.height();
    int letters = c;
    if (!flat(hist, c)) {
        int64_t most = int64_t(kLeastLetters * double(total));
        std::optional<int> best;
        for (int v = 0; v < 256; ++v) {
            if (std::abs(v - c) <= kInkDistance || !flat(hist, v)) continue;
            const int64_t n = near(hist, v, kFlat);
            if (n > most) most = n, best = v;
        }
        // A gradient beside the letters is a ground (a title bar's): its
        // rows or its columns are each of one grey, where a picture's are
        // not.
        if (!best || evenLines(grey) >= kMostEvenPicture) return std::nullopt;
        letters = *best;
    }
    const int64_t fill = near(hist, letters, kFlat);
    if (total - near(hist, letters, kNearGround) < fill) return std::nullopt;
    if (edgeShare(grey, letters) >= kLeastEdge || solidShare(grey, letters, fill) >= kLeastSolid) return std::nullopt;
    return letters;
}

// Letters of flat grey `c` over a picture become black, the picture around
// them white: the letters are the ink whatever their grey, light letters
// over a darker picture are turned, and the picture's greys are spread so
// that all but its kPictureTail nearest the letters' grey are ground.
GroundChoice lettersOverPicture(QImage& grey, Histogram hist, int c) {
    const int64_t others = int64_t(grey.width()) * grey.height() - near(hist, c, kNearGround);
    // The picture's middle grey: the letters are light when lighter.
    int64_t seen = 0;
    int middle = 0;
    for (int v = 0; v < 256; ++v) {
        if (std::abs(v - c) <= kNearGround) continue;
        seen += hist[size_t(v)];
        if (2 * seen >= others) {
            middle = v;
            break;
        }
    }
    const bool inverted = c > middle;
    if (inverted) {
        grey.invertPixels();
        std::reverse(hist.begin(), hist.end());
        c = 255 - c;
    }
    // Where the picture begins beyond its nearest tail.
    int64_t beyond = 0;
    for (int v = c + kNearGround + 1; v < 256; ++v) beyond += hist[size_t(v)];
    int start = 255;
    seen = 0;
    for (int v = c + kNearGround + 1; v < 256; ++v) {
        seen += hist[size_t(v)];
        if (double(seen) >= kPictureTail * double(beyond)) {
            start = v;
            break;
        }
    }
    std::array<uchar, 256> spread{};
    for (int v = 0; v < 256; ++v) spread[size_t(v)] = uchar(std::clamp(255 * (v - c) / std::max(1, start - c), 0, 255));
    for (int y = 0; y < grey.height(); ++y) {
        uchar* row = grey.scanLine(y);
        for (int x = 0; x < grey.width(); ++x) row[x] = spread[row[x]];
    }
    return {255, inverted};
}

// Light ink on a light ground (thin white text on a pastel): most of what
// is off the ground is lighter than it, in strokes rather than panels. Its
// ink becomes dark, the lightest black, and the ground white; what is
// darker than the ground keeps its distance from black in proportion, as
// a lifted ground's page does.
// Returns the new ground, or `ground` when the page is not such.
int lightInkOnLightGround(QImage& grey, int ground) {
    if (ground < kLightGround || ground > 255 - kInkDistance / 2) return ground;
    const Histogram hist = histogramOf(grey);
    int64_t lighter = 0, darker = 0;
    for (int v = 0; v < 256; ++v) {
        if (v > ground + kNearGround) lighter += hist[size_t(v)];
        if (v < ground - kNearGround) darker += hist[size_t(v)];
    }
    const int64_t total = int64_t(grey.width()) * grey.height();
    if (lighter < kLighterInk * std::max<int64_t>(darker, 1) || double(lighter) < kInkTail * double(total)) return ground;
    if (lighterPanels(grey, ground)) return ground;
    // The lightest ink, past the odd stray pixel.
    int lightest = 255;
    for (int64_t n = 0; lightest > ground; --lightest) {
        n += hist[size_t(lightest)];
        if (double(n) >= kInkTail * double(total)) break;
    }
    const int reach = std::max(kInkDistance, lightest - ground);
    std::array<uchar, 256> turn{};
    for (int v = 0; v < 256; ++v)
        turn[size_t(v)] = uchar(v >= ground ? std::clamp(255 - 255 * (v - ground) / reach, 0, 255) : 255 * v / ground);
    for (int y = 0; y < grey.height(); ++y) {
        uchar* row = grey.scanLine(y);
        for (int x = 0; x < grey.width(); ++x) row[x] = turn[row[x]];
    }
    return 255;
}

} // namespace

bool lighterPanels(const QImage& grey, int ground) {
    const int w = grey.width(), h = grey.height();
    int64_t blocks = 0, lighter = 0;
    for (int by = 0; by + kPanelBlock <= h; by += kPanelBlock)
        for (int bx = 0; bx + kPanelBlock <= w; bx += kPanelBlock) {
            ++blocks;
            bool all = true;
            for (int y = by; y < by + kPanelBlock && all; ++y) {
                const uchar* row = grey.constScanLine(y);
                for (int x = bx; x < bx + kPanelBlock && all; ++x) all = row[x] > ground + kNearGround;
            }
            lighter += all;
        }
    return blocks > 0 && lighter * 100 >= blocks * kLeastPanelPercent;
}

GroundChoice turnToGround(QImage& grey, bool eachPart) {
    Histogram hist = histogramOf(grey);
    const int c = int(std::max_element(hist.begin(), hist.end()) - hist.begin());
    if (eachPart)
        if (const std::optional<int> letters = lettersGrey(grey, hist, c))
            return lettersOverPicture(grey, std::move(hist), *letters);
    const bool inverted = c < 128;
    if (inverted) grey.invertPixels();
    int ground = inverted ? 255 - c : c;
    if (eachPart) {
        ground = lightInkOnLightGround(grey, ground);
    }
    return {ground, inverted};
}

} // namespace tw::ocr::detail
