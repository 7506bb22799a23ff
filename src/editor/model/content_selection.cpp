/*
 * Answers questions about a picture's pixels by scanning a PixelGrid whose rows run from the top,
 * while callers speak in rectangles with y up. Rectangles first pass through one helper that makes
 * them whole and cuts them to the grid, so the loops behind it need no bounds checks. The flood
 * fill starts from a point instead and checks the grid's borders itself. Colours are compared
 * either by channel within a tolerance or, for the main pair, by summed difference.
 */
#include "editor/model/content_selection.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tw::ContentSelection {

namespace {

// Whole columns x0..x1-1 and y-up rows y0..y1-1 inside the grid.
struct Area {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int64_t width() const { return x1 - x0; }
    int64_t height() const { return y1 - y0; }
};

// The rectangle made integral and cut to the grid; none when nothing is left.
std::optional<Area> area(const Rect& rect, const PixelGrid& grid) {
    if (rect.isNull() || grid.width <= 0 || grid.height <= 0) return std::nullopt;
    const Rect r = rect.integral().intersection(Rect(0, 0, grid.width, grid.height));
    if (r.isNull() || r.isEmpty()) return std::nullopt;
    // The casts come after the cut to the grid, so a huge rectangle cannot overflow them.
    Area a{int64_t(r.minX()), int64_t(r.minY()), int64_t(r.maxX()), int64_t(r.maxY())};
    if (a.width() < 1 || a.height() < 1) return std::nullopt;
    return a;
}

// Pixel (x, y) with y counted up from the bottom.
RGB8 pixel(const PixelGrid& g, int64_t x, int64_t y) { return g.at(int(x), int(g.height - 1 - y)); }

// The tolerance holds for each channel separately: at 10, a colour off by 10 in all three matches,
// but one off by 11 in red alone does not.
bool matches(const RGB8& a, const RGB8& b, int tolerance) {
    return std::abs(int(a.r) - int(b.r)) <= tolerance && std::abs(int(a.g) - int(b.g)) <= tolerance &&
           std::abs(int(a.b) - int(b.b)) <= tolerance;
}

// Packs red highest, so sorting keys as numbers sorts by 0xRRGGBB; fromKey reverses it without
// loss.
uint32_t colourKey(const RGB8& c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }
RGB8 fromKey(uint32_t k) { return {uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)}; }

} // namespace

std::optional<Pair> dominantPair(const Rect& rect, const PixelGrid& grid) {
    const auto a = area(rect, grid);
    if (!a) return std::nullopt;
    // The stride rounds down: 399 columns are all read, 400 use stride 2 and give 200 samples,
    // 1000 use stride 5. Detail thinner than the stride can fall between samples.
    const int64_t sx = a->width() < 200 ? 1 : a->width() / 200;
    const int64_t sy = a->height() < 200 ? 1 : a->height() / 200;
    std::unordered_map<uint32_t, int64_t> counts;
    for (int64_t x = a->x0; x < a->x1; x += sx)
        for (int64_t y = a->y0; y < a->y1; y += sy) ++counts[colourKey(pixel(grid, x, y))];
    if (counts.size() < 2) return std::nullopt;
    std::vector<std::pair<uint32_t, int64_t>> order(counts.begin(), counts.end());
    // The map's order is unspecified, so the tie-break on the key is what makes the result
    // repeatable.
    std::sort(order.begin(), order.end(), [](const auto& p, const auto& q) {
        return p.second != q.second ? p.second > q.second : p.first < q.first;
    });
    const RGB8 ground = fromKey(order.front().first);
    for (const auto& [k, n] : order) {
        const RGB8 c = fromKey(k);
        // The ground itself is at distance 0 and drops out here. Against white, (235, 235, 235) is
        // exactly 60 away and fails, while (234, 235, 235) passes at 61.
        if (std::abs(int(c.r) - int(ground.r)) + std::abs(int(c.g) - int(ground.g)) + std::abs(int(c.b) - int(ground.b)) > 60)
            return Pair{ground, c};
    }
    return std::nullopt;
}

std::optional<Rect> floodBounds(const PixelGrid& grid, int x, int y, int tolerance, int limit) {
    const int64_t w = grid.width, h = grid.height;
    // Flips y to a grid row; a y above the picture makes the row negative and one below makes it h
    // or more, so the next test catches both.
    const int64_t row = h - 1 - int64_t(y);
    if (x < 0 || row < 0 || x >= w || row >= h) return std::nullopt;
    const RGB8 seed = grid.at(x, int(row));
    std::vector<uint8_t> visited(size_t(w) * size_t(h), 0);
    // Pixels are marked when pushed, not when popped, so none enters the stack twice and the stack
    // stays within the picture's pixel count.
    auto mark = [&](int64_t px, int64_t pr) { visited[size_t(pr) * size_t(w) + size_t(px)] = 1; };
    auto seen = [&](int64_t px, int64_t pr) { return visited[size_t(pr) * size_t(w) + size_t(px)] != 0; };
    std::vector<std::pair<int64_t, int64_t>> stack{{x, row}};
    mark(x, row);
    int64_t minX = x, maxX = x, minRow = row, maxRow = row;
    const int64_t cap = std::max(limit, 0);
    int64_t taken = 0;
    while (!stack.empty()) {
        const auto [px, pr] = stack.back();
        stack.pop_back();
        // Tested before the bounds grow, so a cap of 0 leaves the seed's own bounds. When the cap
        // cuts a fill short, the push order shapes the result: the row above is pushed last and
        // popped first, so a limit of 3 inside a large flat area gives a column 1 wide and 3 high.
        if (taken == cap) break;
        ++taken;
        minX = std::min(minX, px), maxX = std::max(maxX, px);
        minRow = std::min(minRow, pr), maxRow = std::max(maxRow, pr);
        const std::pair<int64_t, int64_t> next[4] = {{px + 1, pr}, {px - 1, pr}, {px, pr + 1}, {px, pr - 1}};
        for (const auto& [nx, nr] : next) {
            if (nx < 0 || nr < 0 || nx >= w || nr >= h || seen(nx, nr)) continue;
            // Compared with the seed, never with the neighbour; a miss stays visited.
            mark(nx, nr);
            if (matches(grid.at(int(nx), int(nr)), seed, tolerance)) stack.emplace_back(nx, nr);
        }
    }
    // The lowest row has the largest index: with h = 10, rows 2 to 4 give y = 5 and height 3.
    return Rect(double(minX), double(h - 1 - maxRow), double(maxX - minX + 1), double(maxRow - minRow + 1));
}

Rect fitted(const Rect& rect, const PixelGrid& grid, int tolerance) {
    const auto a = area(rect, grid);
    if (!a || a->width() < 2 || a->height() < 2) return rect;
    const int64_t h = grid.height;
    // Grid rows, counted from the top.
    int64_t left = a->x0, right = a->x1 - 1, top = h - a->y1, bottom = h - 1 - a->y0;
    const RGB8 ground = grid.at(int(left), int(top));
    auto rowIsGround = [&](int64_t r) {
        for (int64_t x = left; x <= right; ++x)
            if (!matches(grid.at(int(x), int(r)), ground, tolerance)) return false;
        return true;
    };
    auto columnIsGround = [&](int64_t c) {
        for (int64_t r = top; r <= bottom; ++r)
            if (!matches(grid.at(int(c), int(r)), ground, tolerance)) return false;
        return true;
    };
    while (top < bottom && rowIsGround(top)) ++top;
    if (top < bottom)
        while (bottom > top && rowIsGround(bottom)) --bottom;
    while (left < right && columnIsGround(left)) ++left;
    if (left < right)
        while (right > left && columnIsGround(right)) --right;
    // The trimming loops always leave one row and one column, so an area of pure ground shrinks to
    // a single pixel. Testing that pixel tells it from a lone content pixel, which is returned as
    // a 1 by 1 area.
    if (top == bottom && left == right && matches(grid.at(int(left), int(top)), ground, tolerance)) return rect;
    return Rect(double(left), double(h - 1 - bottom), double(right - left + 1), double(bottom - top + 1));
}

std::optional<RGB8> average(const Rect& rect, const PixelGrid& grid) {
    const auto a = area(rect, grid);
    if (!a) return std::nullopt;
    uint64_t sum[3] = {0, 0, 0};
    for (int64_t y = a->y0; y < a->y1; ++y)
        for (int64_t x = a->x0; x < a->x1; ++x) {
            const RGB8 c = pixel(grid, x, y);
            sum[0] += c.r, sum[1] += c.g, sum[2] += c.b;
        }
    // The area helper refuses empty areas, so n is at least 1. The division truncates: 0 and 255
    // average to 127.
    const uint64_t n = uint64_t(a->width()) * uint64_t(a->height());
    return RGB8{uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n)};
}

} // namespace tw::ContentSelection
