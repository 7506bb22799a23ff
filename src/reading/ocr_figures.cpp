// The ink of a figure: an opening bracket and a sign standing just before
// its first digit, and the points between its digits, which the reader
// loses or misreads now and then.
#include "reading/ocr_page.h"
#include "reading/ocr_page_ink.h"

#include <QPoint>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tw::ocr {

using detail::kInkDistance;

namespace {

// A sign stands this close to its digit at most, and a bracket to what
// follows it, in digit heights: two pixels in 13 px text, where a space
// before a figure is six.
constexpr double kMostSignGap = 0.4;
// Before the figure's first mark other ink stands this far at least, in
// digit heights: a space is half a digit's height or more, a hyphen in a
// name ("A-6") touches its letter or nearly.
constexpr double kClearBeforeSign = 0.2;
// The first digit is this tall at least, in parts of the word's height
// (which may take in brackets reaching below the digits).
constexpr double kLeastDigit = 0.6;
// A point between digits is this wide and tall at most, in digit heights
// (a comma twice as tall), and stands this close to the next digit at most
// (a point in monospace 0.37, a space after one 0.55 and more).
constexpr double kMostPoint = 0.3;
constexpr double kMostPointGap = 0.5;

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

Rect yUp(const QRect& box, int H) { return Rect(box.left(), H - (box.bottom() + 1), box.width(), box.height()); }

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
    // The extent of the ink of `box` in row y, from its left: [from, to],
    // from > to without ink.
    auto rowInk = [&](const QRect& box, int y, int& from, int& to) {
        from = box.width(), to = -1;
        for (int x = box.left(); x <= box.right(); ++x)
            if (inkAt(x, y)) from = std::min(from, x - box.left()), to = x - box.left();
    };
    // A minus: one bar across, a few pixels thick, inked all along.
    auto minus = [&](const QRect& box, int digit) {
        if (box.height() > std::max(3, int(std::ceil(0.25 * digit)))) return false;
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
    auto plus = [&](const QRect& box, int digit) {
        const int wide = box.width(), tall = box.height();
        if (tall < 0.4 * digit || 4 * wide < 3 * tall || 4 * tall < 3 * wide) return false;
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
    // An opening bracket: a thin stroke, its middle rows at its left and
    // its ends turning right, "(" curved, "[" with bars across its ends. A
    // "1" or an "l" stands upright in its middle, a "<" is far wider, a "/"
    // ends at the left below. Null when the piece is no such bracket.
    auto opening = [&](const QRect& box) -> QChar {
        const int wide = box.width(), tall = box.height();
        if (wide < 2 || 20 * wide > 9 * tall || tall < kLeastDigit * h) return {};
        int from = 0, to = 0, middle = -1;
        for (int y = box.top() + tall * 7 / 20; y <= box.top() + tall * 13 / 20; ++y) {
            rowInk(box, y, from, to);
            if (to < 0) return {};
            middle = std::max(middle, to);
        }
        if (2 * middle > wide - 1) return {};
        const int ends = std::max(1, tall / 8);
        bool squared = true;
        for (const int y0 : {box.top(), box.bottom() - ends + 1}) {
            int reach = -1, across = 0;
            for (int y = y0; y < y0 + ends; ++y) {
                rowInk(box, y, from, to);
                reach = std::max(reach, to);
                across = std::max(across, to - from + 1);
            }
            if (reach <= middle) return {};
            squared = squared && 10 * across >= 8 * wide;
        }
        return squared ? QLatin1Char('[') : QLatin1Char('(');
    };
    // A sign joined to the digit after it by their fringes ("-8", "+45" in
    // light or bold ink): the piece's first columns hold only a bar across
    // at the digits' middle, for a third of a digit's height or more (a
    // minus), or such a bar crossed by a short upright one and going on
    // past it (a plus). The sign and the columns of its ink, or none.
    struct Joined {
        QChar sign;
        QRect box;
    };
    auto joinedSign = [&](const QRect& box) -> Joined {
        const int dh = box.height(), thin = std::max(3, int(std::ceil(0.25 * dh)));
        // Each column's ink, top and bottom, from the piece's left.
        auto column = [&](int x, int& y0, int& y1) {
            y0 = y1 = -1;
            for (int y = box.top(); y <= box.bottom(); ++y)
                if (inkAt(x, y)) y1 = y, y0 = y0 < 0 ? y : y0;
        };
        int x = box.left(), top = box.bottom(), bottom = box.top(), y0 = 0, y1 = 0;
        auto bars = [&] {
            int n = 0;
            for (; x < box.right(); ++x, ++n) {
                column(x, y0, y1);
                const double middle = (y0 + y1) / 2.0 - box.top();
                if (y0 < 0 || y1 - y0 + 1 > thin || middle < 0.3 * dh || middle > 0.75 * dh) break;
                top = std::min(top, y0), bottom = std::max(bottom, y1);
            }
            return n;
        };
        const int left = bars();
        if (left == 0) return {};
        // An upright bar crossing it, as far above as below.
        const int barTop = top, barBottom = bottom, reach = std::max(2, int(std::ceil(0.15 * dh)));
        int upright = 0, uTop = box.bottom(), uBottom = box.top();
        for (; x < box.right() && upright <= thin; ++x, ++upright) {
            column(x, y0, y1);
            if (y0 < 0 || barTop - y0 < reach || y1 - barBottom < reach ||
                std::abs((barTop - y0) - (y1 - barBottom)) > reach)
                break;
            uTop = std::min(uTop, y0), uBottom = std::max(uBottom, y1);
        }
        if (upright > 0 && upright <= thin) {
            top = barTop, bottom = barBottom;
            const int right = bars();
            const int across = left + upright + right;
            if (right > 0 && std::abs(left - right) <= std::max(2, across / 4) && across >= 0.4 * dh &&
                x < box.right())
                return {QLatin1Char('+'), QRect(QPoint(box.left(), uTop), QPoint(x - 1, uBottom))};
            return {};
        }
        if (left < 0.35 * dh || box.left() + left >= box.right()) return {};
        return {QLatin1Char('-'), QRect(QPoint(box.left(), barTop), QPoint(box.left() + left - 1, barBottom))};
    };
    // Its pieces whole: a box cut short of a glyph's ink splits a "0" into
    // two strokes, and a bracket the reader left out reaches beyond it.
    const int grow = std::max(1, h / 3);
    const QRect window = QRect(l, t - grow, r - l, h + 2 * grow).intersected(g.rect());
    std::vector<Piece> pieces = piecesIn(g, window, ground);
    std::erase_if(pieces, [&](const Piece& p) { return p.box.bottom() < t || p.box.top() >= b; });
    // The first digit: the first piece of the word nearly as tall as its
    // ink that is neither a plus nor an opening bracket.
    const double wordLeft = figure.minX() - 1;
    const auto digit = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& p) {
        return p.box.right() >= wordLeft && p.box.height() >= kLeastDigit * h && !plus(p.box, p.box.height()) &&
               opening(p.box).isNull();
    });
    if (digit == pieces.end()) return std::nullopt;
    QRect digitBox = digit->box;
    const Joined joined = joinedSign(digitBox);
    if (!joined.sign.isNull()) digitBox.setLeft(joined.box.right() + 1);
    if (digit == pieces.begin() && joined.sign.isNull()) return std::nullopt;
    const int dh = digitBox.height(), most = int(std::ceil(kMostSignGap * dh));
    // Whether piece `p` stands wholly before `next`, as close as a sign or
    // a bracket stands to what follows it.
    auto closeBefore = [&](const QRect& p, const QRect& next) {
        return p.right() < next.left() && next.left() - p.right() - 1 <= most;
    };
    SignInk out;
    out.digit = yUp(digitBox, H);
    // The figure's first piece so far, and its box.
    auto first = digit;
    QRect firstBox = digitBox;
    if (!joined.sign.isNull()) {
        out.sign = joined.sign;
        out.box = yUp(joined.box, H);
        firstBox = digit->box;
    } else {
        const QRect box = std::prev(first)->box;
        const double middle = box.top() + box.height() / 2.0 - digitBox.top();
        if (closeBefore(box, firstBox) && middle >= 0.25 * dh && middle <= 0.8 * dh && box.width() >= 0.3 * dh &&
            box.width() <= 1.1 * dh) {
            out.sign = minus(box, dh) ? QChar(QLatin1Char('-')) : plus(box, dh) ? QChar(QLatin1Char('+')) : QChar();
            if (!out.sign.isNull()) {
                out.box = yUp(box, H);
                --first;
                firstBox = box;
            }
        }
    }
    if (first != pieces.begin()) {
        const QRect box = std::prev(first)->box;
        // As high as the digits and as low, or further.
        if (closeBefore(box, firstBox) && box.top() <= digitBox.top() + 1 && box.bottom() >= digitBox.bottom() - 1) {
            out.opening = opening(box);
            if (!out.opening.isNull()) {
                out.openingBox = yUp(box, H);
                --first;
                firstBox = box;
            }
        }
    }
    if (out.sign.isNull() && out.opening.isNull()) return std::nullopt;
    // Nothing close before it: "A-6" is a name, "f(2)" a call.
    const int clear = std::max(2, int(std::ceil(kClearBeforeSign * dh)));
    const int left = firstBox.left();
    if (l > 0 && left - l < clear) return std::nullopt;
    if (std::any_of(pieces.begin(), first, [&](const Piece& p) { return p.box.right() >= left - clear; }))
        return std::nullopt;
    return out;
}

std::vector<PointInk> pointsIn(const Rect& figure, const Page& page) {
    const QImage& g = page.grey;
    const int W = g.width(), H = g.height();
    const int t = std::clamp(int(std::floor(H - figure.maxY())), 0, H);
    const int b = std::clamp(int(std::ceil(H - figure.minY())), 0, H);
    const int l = std::clamp(int(std::floor(figure.minX())), 0, W), r = std::clamp(int(std::ceil(figure.maxX())), 0, W);
    const int h = b - t;
    if (h < 5 || r - l < 4) return {};
    const int ground = page.inverted ? 255 - page.ground : page.ground;
    const int grow = std::max(1, h / 3);
    std::vector<Piece> pieces = piecesIn(g, QRect(l, t - grow, r - l, h + 2 * grow).intersected(g.rect()), ground);
    std::erase_if(pieces, [&](const Piece& p) { return p.box.bottom() < t || p.box.top() >= b; });
    // The digits: pieces nearly as tall as the word's ink; their baseline
    // and height, the medians of theirs.
    std::vector<const Piece*> tall;
    for (const Piece& p : pieces)
        if (p.box.height() >= kLeastDigit * h) tall.push_back(&p);
    if (tall.size() < 2) return {};
    std::vector<int> bottoms, heights;
    for (const Piece* p : tall) bottoms.push_back(p->box.bottom()), heights.push_back(p->box.height());
    std::nth_element(bottoms.begin(), bottoms.begin() + long(bottoms.size() / 2), bottoms.end());
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    const int baseline = bottoms[bottoms.size() / 2], dh = heights[heights.size() / 2];
    const int small = std::max(2, int(std::ceil(kMostPoint * dh))), slack = std::max(1, dh / 10);
    std::vector<PointInk> out;
    for (const Piece& p : pieces) {
        // A comma reaches further below than a point is tall.
        if (p.box.width() > small || p.box.height() > 2 * small || p.box.top() < baseline - small) continue;
        // Between two digits, next to each.
        const int middle = p.box.center().x();
        const auto right = std::find_if(tall.begin(), tall.end(), [&](const Piece* d) { return d->box.left() > middle; });
        if (right == tall.begin() || right == tall.end()) continue;
        const QRect left = (*std::prev(right))->box, next = (*right)->box;
        if (left.right() >= p.box.left() || next.left() <= p.box.right()) continue;
        // A colon's or a semicolon's lower dot has another above it.
        if (std::any_of(pieces.begin(), pieces.end(), [&](const Piece& o) {
                return &o != &p && o.box.bottom() < p.box.top() && o.box.left() <= p.box.right() &&
                       o.box.right() >= p.box.left();
            }))
            continue;
        // Within a figure, not a space before the next digit.
        if (next.left() - p.box.right() - 1 > kMostPointGap * dh) continue;
        // A comma's tail makes it taller than wide and reach below the
        // baseline; a point is about as wide as tall, on it.
        const bool tail = p.box.height() > p.box.width() && p.box.bottom() > baseline;
        if (tail && p.box.top() <= baseline)
            out.push_back({QLatin1Char(','), yUp(p.box, H)});
        else if (!tail && std::abs(p.box.bottom() - baseline) <= slack && p.box.height() <= small)
            out.push_back({QLatin1Char('.'), yUp(p.box, H)});
    }
    return out;
}

bool markAfter(const Rect& figure, const Page& page) {
    const QImage& g = page.grey;
    const int W = g.width(), H = g.height();
    const int t = std::clamp(int(std::floor(H - figure.maxY())), 0, H);
    const int b = std::clamp(int(std::ceil(H - figure.minY())), 0, H);
    const int h = b - t;
    const int l = std::clamp(int(std::floor(figure.minX())), 0, W);
    const int r = std::clamp(int(std::ceil(figure.maxX() + 0.5 * h)), 0, W);
    if (h < 5 || r - l < 4) return true;
    const int ground = page.inverted ? 255 - page.ground : page.ground;
    const int grow = std::max(1, h / 3);
    std::vector<Piece> pieces = piecesIn(g, QRect(l, t - grow, r - l, h + 2 * grow).intersected(g.rect()), ground);
    std::erase_if(pieces, [&](const Piece& p) { return p.box.bottom() < t || p.box.top() >= b; });
    // The last digit: the last piece nearly as tall as the word's ink.
    const auto last = std::find_if(pieces.rbegin(), pieces.rend(), [&](const Piece& p) {
        return p.box.height() >= kLeastDigit * h && p.box.left() < figure.maxX();
    });
    if (last == pieces.rend()) return true;
    const QRect digit = last->box;
    const int small = std::max(2, int(std::ceil(kMostPoint * digit.height())));
    return std::any_of(pieces.begin(), pieces.end(), [&](const Piece& p) {
        return p.box.left() > digit.right() && p.box.left() - digit.right() - 1 <= kMostPointGap * digit.height() &&
               p.box.width() <= small && p.box.height() <= 2 * small && p.box.top() >= digit.bottom() - small;
    });
}

} // namespace tw::ocr
