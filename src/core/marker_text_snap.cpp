/*
 * Turns a marker stroke over text into padded boxes, one for each text line that yields a span.
 * spans drives the work: it rejects crooked strokes, finds the start line through nearest, keeps
 * to that line's column, picks the end line there and asks span for each line in between. fitted
 * and inkRuns stand apart and deal with ink positions: one finds runs in a mask, the other aligns
 * word boxes to ink ranges. Nothing is kept between calls.
 */
#include "core/marker_text_snap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tw {

namespace {

double centreY(const MarkerTextSnap::Line& l) { return l.rect.midY(); }

} // namespace

std::optional<MarkerTextSnap::Line> MarkerTextSnap::nearest(Point p, const std::vector<Line>& lines) {
    const Line* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const Line& l : lines) {
        const double h = l.rect.height();
        if (!l.rect.insetBy(-h / 2, -h / 2).contains(p)) continue;
        const double d = std::abs(centreY(l) - p.y);
        if (d < bestDistance) {
            bestDistance = d;
            best = &l;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<Rect> MarkerTextSnap::span(const Line& line, double a, double b) {
    const double lo = std::min(a, b), hi = std::max(a, b);
    const Rect& r = line.rect;
    const double H = r.height();
    double x0 = 0, x1 = 0;
    if (!line.words.empty()) {
        Rect covered = Rect::null();
        for (const Rect& w : line.words) {
            const double centre = w.midX();
            // A word counts when its centre is in range or a third of its width is. With a word
            // from 100 to 130, a range of 95 to 110 misses the centre at 115 but overlaps by 10,
            // which is enough.
            const bool middle = centre >= lo && centre <= hi;
            const bool third =
                w.width() > 0 && std::min(w.maxX(), hi) - std::max(w.minX(), lo) >= w.width() / 3;
            if (middle || third) covered = covered.united(w);
        }
        if (covered.isNull()) return std::nullopt;
        x0 = covered.minX();
        x1 = covered.maxX();
    } else {
        x0 = std::max(lo, r.minX());
        x1 = std::min(r.maxX(), hi);
        // Written as a negation so that a NaN width is refused too.
        if (!(x1 - x0 > 0)) return std::nullopt;
    }
    // The span's height and place come from the line, never from its words.
    return Rect(x0 - 0.08 * H, r.minY() - 0.1 * H, (x1 - x0) + 0.16 * H, 1.2 * H);
}

std::optional<std::vector<Rect>> MarkerTextSnap::spans(const std::vector<Point>& points,
                                                       const std::vector<Line>& lines) {
    if (points.size() < 2 || lines.empty()) return std::nullopt;
    const Point S = points.front(), E = points.back();
    // A chord under 4 is refused before the division, so a closed loop never divides by zero. A
    // path of 150 over a chord of 100 passes, one of 170 does not.
    const double chord = std::hypot(E.x - S.x, E.y - S.y);
    double path = 0;
    for (size_t i = 1; i < points.size(); ++i)
        path += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
    // Too short, or wandering too much to be meant as a selection.
    if (chord < 4 || path / chord > 1.6) return std::nullopt;

    const std::optional<Line> start = nearest(S, lines);
    if (!start) return std::nullopt;
    std::vector<Line> column;
    // Only lines that overlap the start line sideways can be selected, which keeps a neighbouring
    // column of text out.
    for (const Line& l : lines)
        if (l == *start || (l.rect.minX() < start->rect.maxX() && l.rect.maxX() > start->rect.minX()))
            column.push_back(l);

    // When the stroke ends in a margin or below the text, the column's line closest in height
    // stands in for the end line.
    std::optional<Line> end = nearest(E, column);
    if (!end) {
        const Line* closest = nullptr;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (const Line& l : column) {
            const double d = std::abs(centreY(l) - E.y);
            if (d < bestDistance) {
                bestDistance = d;
                closest = &l;
            }
        }
        if (closest) end = *closest;
        else end = start;
    }

    // On a single line the whole reach of the stroke counts, not just its ends: from 10 out to 90
    // and back to 80 selects 10 to 90.
    double lo = S.x, hi = S.x;
    for (const Point& p : points) {
        lo = std::min(lo, p.x);
        hi = std::max(hi, p.x);
    }
    if (*end == *start) {
        const std::optional<Rect> one = span(*start, lo, hi);
        if (!one) return std::nullopt;
        return std::vector<Rect>{*one};
    }

    // With y up, the larger centre is the upper line. A stroke drawn upwards is swapped here, each
    // x staying with its own line.
    const bool startUpper = centreY(*start) > centreY(*end);
    const Line& U = startUpper ? *start : *end;
    const Line& W = startUpper ? *end : *start;
    const double xU = startUpper ? S.x : E.x;
    const double xW = startUpper ? E.x : S.x;

    std::vector<Line> between;
    for (const Line& l : column)
        if (centreY(l) >= centreY(W) && centreY(l) <= centreY(U)) between.push_back(l);
    std::stable_sort(between.begin(), between.end(),
                     [](const Line& a, const Line& b) { return centreY(a) > centreY(b); });

    std::vector<Rect> out;
    // The upper line runs from its x to the right edge, the lower from the left edge to its x, and
    // others in full. A line without a span is skipped rather than failing the stroke.
    for (const Line& l : between) {
        std::optional<Rect> s;
        if (l == U) s = span(l, xU, l.rect.maxX());
        else if (l == W) s = span(l, l.rect.minX(), xW);
        else s = span(l, l.rect.minX(), l.rect.maxX());
        if (s) out.push_back(*s);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::vector<Rect> MarkerTextSnap::fitted(const std::vector<Rect>& words, const std::vector<Range<double>>& ink,
                                         double reach) {
    const size_t n = words.size(), m = ink.size();
    // This also keeps m - 1 below from wrapping round, as m is at least 1 from here on.
    if (n == 0 || m < n) return words;
    // The n - 1 widest gaps between ink ranges cut them into n groups.
    std::vector<size_t> gaps(m - 1);
    // Entry k stands for the gap just before ink[k], so numbering starts at 1.
    std::iota(gaps.begin(), gaps.end(), size_t(1));
    const auto width = [&ink](size_t k) { return ink[k].lo - ink[k - 1].hi; };
    std::stable_sort(gaps.begin(), gaps.end(), [&](size_t a, size_t b) { return width(a) > width(b); });
    std::vector<size_t> cuts(gaps.begin(), gaps.begin() + std::ptrdiff_t(n - 1));
    // Back to left-to-right order for cutting. Two words over ink 0-10, 12-20 and 40-50 have gaps
    // of 2 and 20; the cut at 2 gives groups 0-20 and 40-50.
    std::sort(cuts.begin(), cuts.end());

    std::vector<Range<double>> groups;
    size_t first = 0;
    for (size_t k : cuts) {
        groups.push_back({ink[first].lo, ink[k - 1].hi});
        first = k;
    }
    groups.push_back({ink[first].lo, ink[m - 1].hi});

    std::vector<Rect> out = words;
    for (size_t i = 0; i < n; ++i) {
        const Range<double>& g = groups[i];
        const Rect& w = words[i];
        // Group i is paired with word i, hence the sorted input. If either edge is too far off,
        // the word keeps its own box.
        if (std::abs(g.lo - w.minX()) <= reach && std::abs(g.hi - w.maxX()) <= reach)
            out[i] = Rect(g.lo, w.minY(), g.hi - g.lo, w.height());
    }
    return out;
}

// Both ends of a run are inclusive: false, true, true, false, true gives 1 to 2 and 4 to 4.
std::vector<MarkerTextSnap::Range<int>> MarkerTextSnap::inkRuns(const std::vector<bool>& mask) {
    std::vector<Range<int>> runs;
    const int n = int(mask.size());
    for (int i = 0; i < n;) {
        if (!mask[size_t(i)]) {
            ++i;
            continue;
        }
        int j = i;
        while (j + 1 < n && mask[size_t(j + 1)]) ++j;
        runs.push_back({i, j});
        i = j + 1;
    }
    return runs;
}

} // namespace tw
