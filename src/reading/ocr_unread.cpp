// Lines of text a page layout left unread.
#include "reading/ocr_page.h"
#include "reading/ocr_page_ink.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tw::ocr {

using detail::kInkDistance;

namespace {

// More pieces of ink than this left unread are a picture's grain.
constexpr size_t kMostUnreadGlyphs = 20000;

} // namespace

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

} // namespace tw::ocr
