// Pen strokes as drawn: the raw points smoothed by a Gaussian along the
// stroke's length, and widths that thin where the hand moved fast and taper
// at both ends.
#include "editor/model/annotation.h"

#include <algorithm>
#include <cmath>

namespace tw {

// Running distance along the polyline, one entry per point: (0,0), (3,4), (3,10) give 0, 5, 11.
std::vector<double> Annotation::lengths(const std::vector<Point>& p) {
    std::vector<double> out;
    out.reserve(p.size());
    for (size_t i = 0; i < p.size(); ++i)
        out.push_back(i == 0 ? 0.0 : out.back() + std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y));
    return out;
}

// Replaces inner points by a weighted mean of the point itself and nine samples on either side
// along the input line; both ends stay put. passes sets the strength of one sweep, not a number of
// sweeps.
std::vector<Point> Annotation::smoothed(const std::vector<Point>& p, int64_t passes, double width) {
    const size_t n = p.size();
    if (passes <= 0 || n <= 2) return p;
    const std::vector<double> L = lengths(p);
    const double total = L[n - 1];

    double weights[10];
    double weightSum = 0;
    // The point itself has weight 1, added in norm, so weights[0] stays unset and unread.
    for (int i = 1; i <= 9; ++i) {
        weights[i] = std::exp(-double(i * i) / 18.0);
        weightSum += weights[i];
    }
    // Width 8 with 3 passes allows a spread of 12; passes beyond 5 add nothing.
    const double cap = std::max(width, 2.0) * double(std::min<int64_t>(passes, 5)) / 2;

    // The point at arc length x along the input polyline.
    auto at = [&](double x) -> Point {
        if (!(x > 0)) return p.front();
        if (x >= total) return p.back();
        const size_t hi = size_t(std::upper_bound(L.begin(), L.end(), x) - L.begin());
        if (hi == 0 || hi >= L.size()) return p.back();  // only when lengths are not numbers
        const size_t lo = hi - 1;  // L[lo] <= x < L[hi], so the segment has length
        const double t = (x - L[lo]) / (L[hi] - L[lo]);
        return Point(p[lo].x + (p[hi].x - p[lo].x) * t, p[lo].y + (p[hi].y - p[lo].y) * t);
    };

    std::vector<Point> out = p;
    for (size_t j = 1; j + 1 < n; ++j) {
        const double s = L[j];
        // The spread shrinks towards the ends: 4 from the start it is at most 2, so samples reach
        // 6 back and those before the start take the first point.
        const double e = std::min(std::min(s, total - s) / 2, cap);
        if (!(e > 0.01)) continue;
        double sx = p[j].x, sy = p[j].y;
        for (int i = 1; i <= 9; ++i) {
            const Point behind = at(s - i * e / 3), ahead = at(s + i * e / 3);
            sx += weights[i] * (behind.x + ahead.x);
            sy += weights[i] * (behind.y + ahead.y);
        }
        const double norm = 1 + 2 * weightSum;
        out[j] = Point(sx / norm, sy / norm);
    }
    return out;
}

std::vector<double> Annotation::variedWidths(const std::vector<Point>& p, double base) {
    const int64_t n = int64_t(p.size());
    if (n == 0) return {};
    if (n == 1) return {base};
    const std::vector<double> L = lengths(p);
    const double total = L[size_t(n - 1)];
    // The floor keeps the division below defined when all points coincide.
    const double mean = std::max(total / double(n - 1), 0.001);
    const double reach = 2 * std::max(base, 2.0);

    std::vector<double> out(static_cast<size_t>(n));
    int64_t back = 0, front = 0;
    double eased = 0;
    for (int64_t j = 0; j < n; ++j) {
        while (back < j - 1 && L[size_t(j)] - L[size_t(back)] > reach) ++back;
        front = std::max(front, j);
        while (front < n - 1 && L[size_t(front)] - L[size_t(j)] < reach) ++front;
        const int64_t a = j <= 1 ? 0 : back;
        const int64_t z = std::max(front, std::min(n - 1, j + 1));
        // Mean spacing inside the window; equal to the stroke's mean it gives 0.85 of the base, at
        // twice the mean 0.25, raised to 0.45.
        const double local = (L[size_t(z)] - L[size_t(a)]) / double(std::max<int64_t>(z - a, 1));
        // Wide where points lie close together (slow hand), narrow where far apart.
        const double u = std::clamp(1.45 - 0.6 * local / mean, 0.45, 1.45);
        if (j == 0) {
            eased = u;
        } else {
            // Eases over distance, not over the number of points, so densely sampled stretches do
            // not change width faster.
            const double v = std::exp(-(L[size_t(j)] - L[size_t(j - 1)]) / reach);
            eased = eased * v + u * (1 - v);
        }
        out[size_t(j)] = base * eased;
    }

    // With total 90 and base 4 the taper is 12 long; 6 from an end the factor is 0.675, at the end
    // 0.35. Two points are both ends and would only shrink evenly, so they are left out.
    const double taperLength = std::min(total / 3, 3 * std::max(base, 2.0));
    if (taperLength > 0 && n != 2)
        for (int64_t j = 0; j < n; ++j)
            out[size_t(j)] *= std::min(std::min(L[size_t(j)], total - L[size_t(j)]) / taperLength, 1.0) * 0.65 + 0.35;
    return out;
}

} // namespace tw
