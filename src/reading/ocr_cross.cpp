// Close buttons' crosses among text: two strokes of a pen corner to corner,
// told from a letter x by their pen and by the text beside them.
#include "reading/ocr_cross.h"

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
// Drawn in the text's own grey, a close cross is told by its pen's caps:
// the ink of each stroke's end row comes to under kFadedTip of a row's
// along the stroke (0.3 to 0.83 for crosses of 8 to 22 px, where a hinted
// letter's end rows hold about a whole row's); such a cross may stand as
// close as kLeastFadedGap of its height to its label (a chip's), where a
// cross told by a lighter or thinner pen stands a height away at least.
constexpr double kFadedTip = 0.88;
constexpr double kLeastFadedGap = 0.6;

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

} // namespace

// Whether the ink about `box` is a close button's cross (a tab's, a
// dialog's, a chip's, a search field's clear button): two straight strokes
// of one steady grey corner to corner of a square and nothing else,
// standing apart from the text before it (or after it, with none before)
// and drawn with a pen: its strokes' ends fade in their caps, or it is
// drawn lighter or far thinner than that text and stands well apart (a
// grey cross beside dark titles, a hairline one beside anti-aliased
// letters). A letter "x" or "X", and a "×", are strokes of their text's
// own weight and grey, cut along the text's lines: they stay letters
// however far they stand from other words ("3 x 4", a table's lone "x"),
// and so does a cross with no text beside it to weigh it against.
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
    const int gap = before >= 0 ? x0 - 1 - before : after < 0 ? -1 : after - x1 - 1;
    if (gap < 0 || gap < kLeastFadedGap * h) return false;
    // A close button ends its row: a "×" stands between its figures.
    const int next = before >= 0 ? inkFrom(x1 + 1, 1) : -1;
    const bool nothingAfter = next < 0 || next - x1 - 1 > h;
    const QRect letters = before >= 0 ? QRect(QPoint(before - 8 * h, y0 - h / 4), QPoint(before, y1 + h / 4))
                                      : QRect(QPoint(after, y0 - h / 4), QPoint(after + 8 * h, y1 + h / 4));
    const std::optional<TextInk> text = textInk(g, letters);
    if (!text) return false;
    // Drawn in the text's own grey and weight (a card's, a chip's, a to-do
    // list's cross beside its label), a pen's strokes end in caps square to
    // them, of which a stroke's end row holds a corner; a letter's strokes
    // are cut along its baseline and its x-height, and its end rows hold
    // them whole. A stroke's ink in a row: away from where the two cross.
    auto strokeInk = [&](int y, bool falling) {
        int sum = 0;
        for (int x = x0; x <= x1; ++x)
            if (off(x, y, falling) <= reach && off(x, y, !falling) > reach) sum += contrast(x, y);
        return sum;
    };
    std::vector<int> rows;
    for (int y = y0 + 2; y <= y1 - 2; ++y)
        for (const bool falling : {true, false})
            if (const int sum = strokeInk(y, falling); sum > 0) rows.push_back(sum);
    if (!rows.empty()) {
        std::nth_element(rows.begin(), rows.begin() + long(rows.size() / 2), rows.end());
        const int row = rows[rows.size() / 2];
        const int tips = std::max({strokeInk(y0, true), strokeInk(y0, false), strokeInk(y1, true), strokeInk(y1, false)});
        if (tips < kFadedTip * row && nothingAfter) return true;
    }
    if (gap < h) return false;
    // The strokes' width square to their run, in the text's contrast.
    const double across = double(ink) / text->peak / (2 * std::hypot(double(w), double(h)));
    // Only a text whose stems are a pixel wide at least shows its ink's full
    // grey: a hairline face's strokes come out lighter, a "×" of it too.
    return (pen < kLighterPen * text->peak && text->stem >= kLeastFullStem) || across < kThinnerPen * text->stem;
}

} // namespace tw::ocr::detail
