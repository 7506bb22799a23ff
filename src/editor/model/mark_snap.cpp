/*
 * Moves the rectangle by the raw offset, then compares its three x lines and three y lines with
 * those of each target. Each axis keeps its own closest match, so one may snap while the other
 * keeps the raw offset. The result carries the corrected offset and at most one guide per axis.
 */
#include "editor/model/mark_snap.h"

#include <cmath>
#include <limits>

namespace tw::MarkSnap {

Result snap(const Rect& moving, Point delta, const std::vector<Rect>& targets, double tolerance) {
    const Rect moved = moving.offsetBy(delta.x, delta.y);
    Result out{{}, {}, delta};
    if (targets.empty()) return out;
    struct Axis {
        double best = std::numeric_limits<double>::infinity();
        bool found = false;
        double guide = 0;
        double offset;
    };
    Axis ax{.offset = delta.x}, ay{.offset = delta.y};
    auto consider = [tolerance](Axis& axis, const double (&own)[3], const double (&their)[3], double raw) {
        for (double a : own)
            for (double t : their) {
                const double d = std::fabs(t - a);
                // Inclusive at the tolerance, but strict against the best so far.
                if (d <= tolerance && d < axis.best) {
                    axis.best = d;
                    axis.found = true;
                    axis.guide = t;
                    // Raw offset 10 with an edge at 103 and a target line at 100 gives 10 + (100 -
                    // 103) = 7.
                    axis.offset = raw + (t - a);
                }
            }
    };
    const double mx[3] = {moved.minX(), moved.midX(), moved.maxX()};
    const double my[3] = {moved.minY(), moved.midY(), moved.maxY()};
    for (const Rect& t : targets) {
        const double tx[3] = {t.minX(), t.midX(), t.maxX()};
        const double ty[3] = {t.minY(), t.midY(), t.maxY()};
        consider(ax, mx, tx, delta.x);
        consider(ay, my, ty, delta.y);
    }
    if (ax.found) out.v.push_back(ax.guide);
    if (ay.found) out.h.push_back(ay.guide);
    out.delta = Point(ax.offset, ay.offset);
    return out;
}

} // namespace tw::MarkSnap
