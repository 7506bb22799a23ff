// The boxes the reader gives its words, moved onto the ink of the page.
#include "reading/ocr_page.h"
#include "reading/ocr_page_ink.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace tw::ocr {

using detail::kInkDistance;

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

} // namespace tw::ocr
