// Drawings among text: what the ink of a word's box is when it is no
// letters (an outline, a button's mark, a close cross, a tick, an icon).
// Close crosses are told in ocr_cross.cpp.
#include "reading/ocr_page.h"
#include "reading/ocr_cross.h"
#include "reading/ocr_page_ink.h"

#include <QPoint>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace tw::ocr {

using detail::kInkDistance;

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
// stem upright at the right. A pen's stroke crosses each column once, a
// few pixels thick: where the arms meet, twice that; the small digits
// whose top edge runs as a tick's does ("2", "6") cross some columns two
// or three times, with their bowls, bars and feet.
template <typename Ink>
bool tickMark(const QRect& box, Ink ink) {
    const QRect own = ownInk(box, ink);
    if (own.isEmpty()) return false;
    const int w = own.width(), h = own.height();
    if (w < 6 || h < 6 || 3 * w > 5 * h || 3 * h > 5 * w) return false;
    // The top ink of each column, and the low point: the middle of the
    // bottom row's ink.
    std::vector<int> tops;
    const int thickest = std::max(3, h / 2);
    for (int x = own.left(); x <= own.right(); ++x) {
        int y = own.top();
        while (y <= own.bottom() && !ink(x, y)) ++y;
        if (y > own.bottom()) return false;
        tops.push_back(y - own.top());
        int end = y;
        while (end <= own.bottom() && ink(x, end)) ++end;
        if (end - y > thickest) return false;
        for (int below = end; below <= own.bottom(); ++below)
            if (ink(x, below)) return false;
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

// Whether the ink about `box` is a tick in a frame: a ticked check box or
// a tick in a circle. The frame's ink runs all round near its edge, about
// as wide as tall; within it stands a tick, cut where it meets the frame:
// its ink low at its left part and high at its right, its left arm
// starting well below its top. A letter in a frame ("©", a circled digit,
// a key cap's letter) is high in its middle, or low there ("v").
template <typename Ink>
bool tickInFrame(const QRect& box, Ink ink) {
    const QRect own = ownInk(box, ink);
    if (own.isEmpty()) return false;
    const int w = own.width(), h = own.height();
    if (w < 10 || h < 10 || 5 * w < 4 * h || 5 * h < 4 * w) return false;
    const double cx = own.left() + (w - 1) / 2.0, cy = own.top() + (h - 1) / 2.0, rx = w / 2.0, ry = h / 2.0;
    // A ring leaves its box's corners blank; a box's outline fills them.
    const bool ring = !ink(own.left(), own.top()) && !ink(own.right(), own.top()) && !ink(own.left(), own.bottom()) &&
                      !ink(own.right(), own.bottom());
    auto radius = [&](int x, int y) {
        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
        return ring ? std::hypot(dx, dy) : std::max(std::abs(dx), std::abs(dy));
    };
    std::array<bool, 16> rim{};
    for (int y = own.top(); y <= own.bottom(); ++y)
        for (int x = own.left(); x <= own.right(); ++x) {
            if (!ink(x, y) || radius(x, y) < 0.75) continue;
            const double angle = std::atan2(y - cy, x - cx) + M_PI;
            rim[std::min<size_t>(15, size_t(angle / (2 * M_PI) * 16))] = true;
        }
    if (!std::all_of(rim.begin(), rim.end(), [](bool b) { return b; })) return false;
    // The frame's pen: its ink from the left edge along the middle row.
    int pen = 0;
    while (pen < w / 3 && ink(own.left() + pen, int(std::lround(cy)))) ++pen;
    if (pen == 0 || pen >= w / 3) return false;
    const double within = 1.0 - (pen + 1.0) / std::min(rx, ry);
    // The ink within: the bounds, and the middle of its top and its bottom
    // row.
    int x0 = own.right(), x1 = own.left(), y0 = own.bottom(), y1 = own.top();
    for (int y = own.top(); y <= own.bottom(); ++y)
        for (int x = own.left(); x <= own.right(); ++x)
            if (ink(x, y) && radius(x, y) < within)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    const int iw = x1 - x0 + 1, ih = y1 - y0 + 1;
    if (iw < 4 || ih < 3) return false;
    auto rowMiddle = [&](int y) {
        int from = -1, to = -1;
        for (int x = x0; x <= x1; ++x)
            if (ink(x, y) && radius(x, y) < within) to = x, from = from < 0 ? x : from;
        return (from + to) / 2.0 - x0;
    };
    // Each column's top ink within, from the top of the ink within.
    std::vector<int> tops;
    for (int x = x0; x <= x1; ++x) {
        int y = y0;
        while (y <= y1 && !(ink(x, y) && radius(x, y) < within)) ++y;
        tops.push_back(y - y0);
    }
    const double low = rowMiddle(y1);
    if (low < 0.15 * (iw - 1) || low > 0.55 * (iw - 1) || rowMiddle(y0) < 0.6 * (iw - 1) || tops.front() < 0.25 * ih)
        return false;
    if (std::min_element(tops.begin() + long(std::lround(low)), tops.end()) - tops.begin() < 0.7 * (iw - 1))
        return false;
    // The right arm straight from the low point up to its top, near the
    // right end (a "J" stands upright there, a "/" has no left arm).
    const int from = int(std::lround(low));
    const int to = int(std::min_element(tops.begin() + from, tops.end()) - tops.begin());
    const double slack = std::max(1.5, 0.2 * ih);
    for (int x = from; x <= to; ++x) {
        const double expected = tops[size_t(from)] + double(tops[size_t(to)] - tops[size_t(from)]) * (x - from) /
                                                         std::max(1, to - from);
        if (tops[size_t(x)] > ih - 1 || std::abs(tops[size_t(x)] - expected) > slack) return false;
    }
    return true;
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
    return buttonRow(box, W, H, ink) || detail::closeCross(box, g, ground) || filledShape(box, ink) || tickMark(box, ink) ||
                   tickInFrame(box, ink)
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

// Inks this close in every channel are one colour; so are inks whose
// steps from the ground's grey point this nearly one way (the cosine of
// their angle), one ink mixed more with the ground than the other, as a
// thin word's anti-aliased strokes are beside a bold one's.
constexpr int kSameInk = 40;
constexpr double kSameInkWay = 0.99;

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
        const int groundGrey = page.inverted ? 255 - ground : ground;
        auto same = [&](QRgb o) {
            if (std::abs(qRed(o) - qRed(core->mean)) <= kSameInk &&
                std::abs(qGreen(o) - qGreen(core->mean)) <= kSameInk &&
                std::abs(qBlue(o) - qBlue(core->mean)) <= kSameInk)
                return true;
            const double a[3] = {double(qRed(o) - groundGrey), double(qGreen(o) - groundGrey),
                                 double(qBlue(o) - groundGrey)};
            const double b[3] = {double(qRed(core->mean) - groundGrey), double(qGreen(core->mean) - groundGrey),
                                 double(qBlue(core->mean) - groundGrey)};
            const double ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
            const double aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2], bb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
            return aa > 0 && bb > 0 && ab >= kSameInkWay * std::sqrt(aa * bb);
        };
        if (std::none_of(beside.begin(), beside.end(), same)) return true;
    }
    return ringOfInk(box, ink);
}

} // namespace tw::ocr
