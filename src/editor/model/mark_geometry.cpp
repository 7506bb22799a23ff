// Geometry of single marks and of mark lists: covered boxes, hit tests, grips
// and what dragging them does, lenses, bent curves, and list-wide helpers.
#include "editor/model/annotation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw {

namespace {

using Tool = AnnotationTool;

// The answer for marks that lack the points or rectangle their kind needs.
Rect zeroRect() { return Rect(0, 0, 0, 0); }

double dist(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The box of a point set, before any margin.
Rect boxOf(const std::vector<Point>& pts) {
    // Reads the first point unchecked, so the list must not be empty; strokeBounds() tests that
    // first.
    double x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
    for (const Point& p : pts) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

// A negative inset moves each edge outward by t, so a width of 10 grown by 3 becomes 16.
Rect grown(const Rect& r, double t) { return r.insetBy(-t, -t); }

Rect squareAround(Point c, double side) { return Rect(c.x - side / 2, c.y - side / 2, side, side); }

// Shared by bounds() and hitTest() so that the box and the clickable disc agree. A stroke width of
// 3 gives 24; a width of 1 is raised to 12.
double stepRadius(const Annotation& a) { return std::max(a.strokeWidth * 8, 12.0); }

// Distance from p to the segment a-b (the projection clamped to the ends).
double segmentDistance(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // Both ends coincide, so there is no direction to project on and the division below would be
    // by zero.
    if (len2 == 0) return dist(p, a);
    // For a segment from (0, 0) to (10, 0) and p at (13, 4) the raw value is 1.3. Clamped to 1 it
    // picks the end point, at distance 5.
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
    return dist(p, Point(a.x + t * dx, a.y + t * dy));
}

// Margin round the points of a stroke kind.
double strokeMargin(const Annotation& a) {
    switch (a.tool) {
    case Tool::pen:
        // A pen of varying width gets more room: at stroke width 8 the margin is 8 instead of 6.
        return a.variableWidth.value_or(false) ? a.strokeWidth * 0.75 + 2 : a.strokeWidth * 0.5 + 2;
    case Tool::arrow:
        // The minimum of 6 matters for thin arrows: width 2 would give only 5.
        return std::max(a.strokeWidth * 0.5 + 4, 6.0);
    default:  // line, measure, highlighter
        return a.strokeWidth * 0.5 + 2;
    }
}

Rect strokeBounds(const Annotation& a) {
    if (a.points.empty()) return zeroRect();
    Rect box = boxOf(a.points);
    // The bend point lies off the straight line, so it is joined in as a box without size; the end
    // points alone would not reach it.
    if (a.bend) box = box.united(Rect(Annotation::bendPoint(a), Size()));
    return grown(box, strokeMargin(a));
}

bool strokeHit(const Annotation& a, Point p, double t) {
    if (a.points.empty()) return false;
    // The larger of the drawn half width plus 2 and the tolerance. With a tolerance of 6, a stroke
    // of width 20 reaches 12 and one of width 4 reaches 6.
    const double reach = std::max(a.strokeWidth * 0.5 + 2, t);
    // A bent stroke is tested against 32 short straight pieces along its curve.
    const std::vector<Point> line = a.bend ? Annotation::curveSamples(a, 32) : a.points;
    // A single point forms no segment, so the loop below would never hit it.
    if (line.size() == 1) return dist(p, line[0]) <= reach;
    for (size_t i = 0; i + 1 < line.size(); ++i)
        if (segmentDistance(p, line[i], line[i + 1]) <= reach) return true;
    return false;
}

// Text looks pad their box by a share of the font size.
std::pair<double, double> textPadding(const Annotation& a) {
    // Horizontal padding first, then vertical. A pill at font size 20 gets 14 and 5.6.
    const double f = a.fontSize;
    switch (a.textLook.value_or(TextLook::plain)) {
    case TextLook::marker: return {0.18 * f, 0.04 * f};
    case TextLook::pill: return {0.7 * f, 0.28 * f};
    case TextLook::label:
    case TextLook::callout: return {0.45 * f, 0.28 * f};
    default: return {0, 0};
    }
}

bool allFinite(const Rect& r) {
    return std::isfinite(r.minX()) && std::isfinite(r.minY()) && std::isfinite(r.maxX()) && std::isfinite(r.maxY());
}

} // namespace

// The middle of the curve: the midpoint of the two ends, moved by the bend along the line's unit
// normal. From (0, 0) to (10, 0) a bend of 4 gives (5, 4), and a negative bend goes to the other
// side. applying() does the reverse when the bend grip is dragged.
Point Annotation::bendPoint(const Annotation& a) {
    if (a.points.empty()) return Point(0, 0);
    if (a.points.size() == 1) return a.points[0];
    const Point s = a.points[0], e = a.points[1];
    const Point m((s.x + e.x) / 2, (s.y + e.y) / 2);
    // The floor avoids dividing by zero when the ends coincide; the normal is then zero and the
    // result is the midpoint.
    const double len = std::max(dist(s, e), 0.0001);
    const Point n(-(e.y - s.y) / len, (e.x - s.x) / len);
    return m + n * a.bend.value_or(0);
}

std::vector<Point> Annotation::curveSamples(const Annotation& a, int count) {
    if (a.points.size() < 2) return a.points;
    // A straight line needs no sampling, so callers get just its two ends.
    if (!a.bend || *a.bend == 0) return {a.points[0], a.points[1]};
    count = std::max(count, 1);  // every caller asks for 32; a count below 1 has no meaning
    const Point s = a.points[0], e = a.points[1], c = bendPoint(a);
    // The control point of a quadratic Bézier curve that passes through c at its half-way
    // parameter. For ends (0, 0) and (10, 0) and c at (5, 4) it is (5, 8), since the curve's
    // middle takes half of the control point and a quarter of each end.
    const Point q(2 * c.x - (s.x + e.x) / 2, 2 * c.y - (s.y + e.y) / 2);
    std::vector<Point> out;
    out.reserve(size_t(count) + 1);
    // Both ends are included, so the result has count + 1 points.
    for (int i = 0; i <= count; ++i) {
        const double t = double(i) / count, u = 1 - t;
        out.emplace_back(u * u * s.x + 2 * t * u * q.x + t * t * e.x, u * u * s.y + 2 * t * u * q.y + t * t * e.y);
    }
    return out;
}

Rect Annotation::lensRect(const Annotation& a) {
    if (!a.rect) return zeroRect();
    const Rect r = a.rect->standardized();
    // The lens is square, sized by the longer side: a 40 by 20 area at zoom 2.5 gives a side of
    // 100.
    const double side = std::max(r.width(), r.height()) * a.zoom.value_or(2.5);
    if (!a.points.empty()) return squareAround(a.points[0], side);
    // With no placed centre the lens goes beyond the maxX, maxY corner. For a side of 100 the
    // centre is 60 and 30 past that corner, which leaves a gap of 10 between the area and the lens
    // in x.
    return squareAround(Point(r.maxX() + 0.6 * side, r.maxY() + 0.3 * side), side);
}

Rect Annotation::bounds(const Annotation& a) {
    switch (a.tool) {
    case Tool::select:
        return zeroRect();
    case Tool::pen: case Tool::arrow: case Tool::line: case Tool::measure:
        return strokeBounds(a);
    case Tool::highlighter:
        if (a.regions && !a.regions->empty()) {
            // The union starts from the null rectangle; starting from zeroRect() would pull the
            // origin into the box.
            Rect u = Rect::null();
            for (const Rect& r : *a.regions) u = u.united(r);
            return u;
        }
        return strokeBounds(a);
    case Tool::text: {
        if (!a.rect) return zeroRect();
        const auto [dx, dy] = textPadding(a);
        Rect b = a.rect->standardized().insetBy(-dx, -dy);
        // A callout's box also reaches to its tip, and hitTest() uses this same box for text.
        if (a.textLook == TextLook::callout && !a.points.empty()) b = b.united(Rect(a.points[0], Size()));
        return b;
    }
    case Tool::step:
        if (a.points.empty()) return zeroRect();
        return squareAround(a.points[0], 2 * stepRadius(a));
    case Tool::magnifier:
        if (!a.rect) return zeroRect();
        return a.rect->standardized().united(lensRect(a));
    default:  // the area kinds
        if (a.rect) return a.rect->standardized();
        // An area mark that has only a point still gets a small box, 2 by 2 around it.
        if (!a.points.empty()) return squareAround(a.points[0], 2);
        return zeroRect();
    }
}

bool Annotation::hitTest(const Annotation& a, Point p, double t) {
    switch (a.tool) {
    case Tool::select:
    case Tool::crop:
        return false;
    case Tool::ellipse: {
        if (!a.rect) return false;
        const Rect g = grown(a.rect->standardized(), t);
        // Flat or null boxes are turned away before the divisions by half the width and height.
        // Writing the tests as not greater than zero rejects NaN too.
        if (g.isNull() || !(g.width() > 0) || !(g.height() > 0)) return false;
        // Offsets from the centre in units of each half axis, so the ellipse becomes the unit
        // circle. In a 20 by 10 ellipse the offset (5, 3) gives 0.25 + 0.36 and hits, while (9, 4)
        // gives 0.81 + 0.64 and misses although it is inside the box.
        const double nx = (p.x - g.midX()) / (g.width() / 2), ny = (p.y - g.midY()) / (g.height() / 2);
        return nx * nx + ny * ny <= 1;
    }
    case Tool::highlighter:
        // When a highlighter has regions they replace its stroke entirely: a point near the stroke
        // but outside them misses.
        if (a.regions && !a.regions->empty()) {
            for (const Rect& r : *a.regions)
                if (grown(r, t).contains(p)) return true;
            return false;
        }
        return strokeHit(a, p, t);
    case Tool::pen: case Tool::arrow: case Tool::line: case Tool::measure:
        return strokeHit(a, p, t);
    case Tool::text:
        return grown(bounds(a), t).contains(p);
    case Tool::step:
        return !a.points.empty() && dist(p, a.points[0]) <= t + stepRadius(a);
    case Tool::magnifier: {
        if (!a.rect) return false;
        const Rect lens = lensRect(a);
        // The lens counts as a circle inside its square, while the magnified area below counts as
        // a rectangle.
        if (dist(p, lens.center()) <= t + lens.width() / 2) return true;
        return grown(a.rect->standardized(), t).contains(p);
    }
    default:  // rect, blur, mosaic, spotlight, erase, overlay: the whole area counts
        return a.rect && grown(a.rect->standardized(), t).contains(p);
    }
}

// Grips run round the rectangle from the minX, minY corner, first along the minY side. Even
// numbers are corners and odd ones are side middles; resized() depends on this numbering.
Point Annotation::rectHandlePoint(const Rect& r, int grip) {
    switch (grip) {
    case 0: return Point(r.minX(), r.minY());
    case 1: return Point(r.midX(), r.minY());
    case 2: return Point(r.maxX(), r.minY());
    case 3: return Point(r.maxX(), r.midY());
    case 4: return Point(r.maxX(), r.maxY());
    case 5: return Point(r.midX(), r.maxY());
    case 6: return Point(r.minX(), r.maxY());
    default: return Point(r.minX(), r.midY());
    }
}

std::vector<std::pair<Annotation::Handle, Point>> Annotation::handles(const Annotation& a) {
    std::vector<std::pair<Handle, Point>> out;
    auto eightGrips = [&](const Rect& r) {
        for (int k = 0; k < 8; ++k) out.emplace_back(Handle::rect(k), rectHandlePoint(r, k));
    };
    switch (a.tool) {
    case Tool::arrow:
    case Tool::line:
        if (a.points.size() >= 2) {
            out.emplace_back(Handle::start(), a.points[0]);
            out.emplace_back(Handle::end(), a.points[1]);
            // Offered on straight lines as well, where it sits at the midpoint, so that a bend can
            // be started by dragging it.
            out.emplace_back(Handle::bend(), bendPoint(a));
        }
        break;
    case Tool::measure:
        if (a.points.size() >= 2) {
            out.emplace_back(Handle::start(), a.points[0]);
            out.emplace_back(Handle::end(), a.points[1]);
        }
        break;
    case Tool::rect: case Tool::ellipse: case Tool::blur: case Tool::mosaic: case Tool::spotlight:
    case Tool::erase: case Tool::overlay:
        if (a.rect) eightGrips(a.rect->standardized());
        break;
    case Tool::text:
        if (a.rect) {
            const Rect r = a.rect->standardized();
            // Text has only its two side grips. They keep the numbers 3 and 7, so resized() moves
            // just the left or right edge.
            out.emplace_back(Handle::rect(3), Point(r.maxX(), r.midY()));
            out.emplace_back(Handle::rect(7), Point(r.minX(), r.midY()));
            if (a.textLook == TextLook::callout && !a.points.empty()) out.emplace_back(Handle::tip(), a.points[0]);
        }
        break;
    case Tool::magnifier:
        if (a.rect) {
            eightGrips(a.rect->standardized());
            out.emplace_back(Handle::lens(), lensRect(a).center());
        }
        break;
    default:  // select, pen, highlighter, step, crop
        break;
    }
    return out;
}

Rect Annotation::resized(const Rect& r, int grip, Point to, std::optional<double> ratio) {
    double x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
    // Each grip moves the edges it touches: corner 4 moves x1 and y1, side middle 3 moves x1
    // alone. The other edges stay as anchors.
    if (grip == 0 || grip == 6 || grip == 7) x0 = to.x;
    if (grip == 2 || grip == 3 || grip == 4) x1 = to.x;
    if (grip == 0 || grip == 1 || grip == 2) y0 = to.y;
    if (grip == 4 || grip == 5 || grip == 6) y1 = to.y;
    // Dragging past the opposite edge flips the rectangle.
    const Rect n(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
    // Without a usable ratio the free rectangle is the result. A side of zero length is returned
    // as it is too, since it gives no size to derive the other from; the negated test also turns
    // away a NaN ratio.
    if (!ratio || !(*ratio > 0) || n.size.width == 0 || n.size.height == 0) return n;
    const double q = *ratio;
    // On the minY and maxY sides the height leads: 50 high at ratio 2 makes 100 wide, centred on
    // the old middle.
    if (grip == 1 || grip == 5) {
        const double w = n.size.height * q;
        return Rect(r.midX() - w / 2, n.origin.y, w, n.size.height);
    }
    // For all other grips the width leads, and the dragged height is ignored.
    const double h = n.size.width / q;
    if (grip == 3 || grip == 7) return Rect(n.origin.x, r.midY() - h / 2, n.size.width, h);
    // While the drag stays short of the opposite edge, the edge facing the grip holds still: maxY
    // for grips 0 and 2, minY for 4 and 6. Dragging grip 4 of a rectangle at the origin to (100,
    // 80) with ratio 2 gives a height of 50, from 0 to 50.
    const double y = (grip == 0 || grip == 2) ? n.maxY() - h : n.minY();
    return Rect(n.origin.x, y, n.size.width, h);
}

// Works on a copy, so the original mark can serve as the start for each step of a drag. A grip
// that does not suit the mark's points or rectangle leaves the position data unchanged.
Annotation Annotation::applying(Handle h, const Annotation& a, Point p) {
    Annotation m = a;
    switch (h.kind) {
    case Handle::Kind::tip:
    case Handle::Kind::lens:
        // These kinds keep a single point, which is the callout's tip or the centre that
        // lensRect() reads.
        m.points = {p};
        break;
    case Handle::Kind::start:
        if (m.points.size() >= 2) m.points[0] = p;
        break;
    case Handle::Kind::end:
        if (m.points.size() >= 2) m.points[1] = p;
        break;
    case Handle::Kind::bend: {
        if (m.points.size() < 2) {
            m.bend.reset();
            break;
        }
        const Point s = m.points[0], e = m.points[1];
        const Point mid((s.x + e.x) / 2, (s.y + e.y) / 2);
        const double len = std::max(dist(s, e), 0.0001);
        // Signed distance of p from the line through both ends, the inverse of bendPoint(). For a
        // line from (0, 0) to (10, 0) and p at (7, 4) it is 4; moving p along the line changes
        // nothing.
        const double d = ((e.x - s.x) * (p.y - mid.y) - (e.y - s.y) * (p.x - mid.x)) / len;
        // Within 3 pixels of the straight line the curve snaps straight.
        if (std::abs(d) < 3) m.bend.reset();
        else m.bend = d;
        break;
    }
    case Handle::Kind::rect:
        if (!m.rect) break;
        // Standardised first, because grip numbers refer to the smaller and larger edges.
        m.rect = resized(m.rect->standardized(), h.grip, p, std::nullopt);
        if (m.tool == Tool::text) m.wraps = true;
        // Text boxes found for the old area no longer fit the new one.
        if (m.textOnly.value_or(false)) m.regions.reset();
        break;
    }
    return m;
}

// Returns a canvas only when some mark sticks out, so nothing means the image size will do. The
// result covers the whole image as well as the marks that stick out.
std::optional<Rect> Annotation::expandedCanvas(const std::vector<Annotation>& marks, Size imageSize) {
    if (marks.empty()) return std::nullopt;
    const double w = imageSize.width, h = imageSize.height;
    Rect u(0, 0, w, h);
    bool out = false;
    for (const Annotation& a : marks) {
        if (a.tool == Tool::select || a.tool == Tool::blur || a.tool == Tool::mosaic || a.tool == Tool::crop ||
            a.tool == Tool::erase)
            continue;
        std::vector<Point> pts = a.points;
        if (a.rect) {
            const Rect s = a.rect->standardized();
            // Corners that are not finite are left out, so such a rectangle cannot trigger growth
            // by itself.
            if (allFinite(s)) {
                pts.emplace_back(s.minX(), s.minY());
                pts.emplace_back(s.maxX(), s.maxY());
            }
        }
        // Allows 2 pixels of overhang: on an image 100 wide a point at 101.5 stays quiet and one
        // at 103 counts. Only points and rectangle corners are tested here, not the stroke margin.
        const bool sticks = std::any_of(pts.begin(), pts.end(), [&](const Point& p) {
            return p.x < -2 || p.y < -2 || p.x > w + 2 || p.y > h + 2;
        });
        if (sticks) {
            // Once a mark counts, its full box is joined in, with stroke margin, text padding or
            // lens.
            u = u.united(bounds(a));
            out = true;
        }
    }
    if (!out) return std::nullopt;
    return u.integral();
}

std::vector<Rect> Annotation::spotlightRects(const std::vector<Annotation>& marks) {
    std::vector<Rect> out;
    for (const Annotation& a : marks) {
        if (a.tool != Tool::spotlight || !a.rect) continue;
        const Rect s = a.rect->standardized();
        // Areas without width or height are dropped, so callers get only rectangles that cover
        // something.
        if (s.size.width > 0 && s.size.height > 0) out.push_back(s);
    }
    return out;
}

namespace {
// A signed decimal integer: optional sign, one or more ASCII digits, nothing else.
std::optional<int64_t> parseStepNumber(const QString& s) {
    if (s.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (s[0] == QLatin1Char('+') || s[0] == QLatin1Char('-')) {
        negative = s[0] == QLatin1Char('-');
        i = 1;
    }
    // A sign with no digit after it is not a number.
    if (i >= s.size()) return std::nullopt;
    // Accumulate toward the sign so that the most negative value reads too.
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int d = c - u'0';
        if (negative) {
            // Tested before multiplying, so the step below cannot overflow. Here the last digit of
            // the lowest value, 8, still passes while a 9 in its place is refused.
            if (v < (std::numeric_limits<int64_t>::min() + d) / 10) return std::nullopt;
            v = v * 10 - d;
        } else {
            if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
            v = v * 10 + d;
        }
    }
    return v;
}
} // namespace

// Continues from the highest number in use, not from the count of marks: steps 1, 5 and A give 6.
// Texts that are not whole numbers are passed over, and if none is left the answer is 1.
int64_t Annotation::nextStepNumber(const std::vector<Annotation>& marks) {
    std::optional<int64_t> best;
    for (const Annotation& a : marks) {
        if (a.tool != Tool::step || !a.text) continue;
        if (auto n = parseStepNumber(*a.text)) best = best ? std::max(*best, *n) : *n;
    }
    if (!best) return 1;
    // There is no number after the largest one; the next step repeats it.
    if (*best == std::numeric_limits<int64_t>::max()) return *best;
    return *best + 1;
}

// The new mark goes last. Adding a crop first drops each crop already in the list, so the result
// holds just the new one; adding any other mark keeps the list as it was.
std::vector<Annotation> Annotation::adding(const Annotation& mark, const std::vector<Annotation>& marks) {
    std::vector<Annotation> out;
    out.reserve(marks.size() + 1);
    for (const Annotation& a : marks)
        if (mark.tool != Tool::crop || a.tool != Tool::crop) out.push_back(a);
    out.push_back(mark);
    return out;
}

} // namespace tw
