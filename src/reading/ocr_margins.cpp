// The margin a selection drawn a little too wide took around a picture.
#include "reading/ocr_page.h"
#include "reading/ocr_page_ink.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace tw::ocr {

using detail::kInkDistance;
using detail::toGrey;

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

} // namespace tw::ocr
