/*
 * Rectangle arithmetic on doubles, with conversions to and from Qt types and a debug printer. A
 * size may be negative, so the edge accessors sort each axis and the set operations work from
 * those edges instead of the raw fields. Null is a separate state, marked by an infinite origin,
 * and the operations that build new rectangles test for it first so that infinity never enters
 * their sums.
 */
#include "system/geometry.h"

#include <QDebug>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <algorithm>

namespace tw {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}

QPointF Point::toQt() const { return {x, y}; }
Point Point::fromQt(const QPointF& p) { return {p.x(), p.y()}; }
QSizeF Size::toQt() const { return {width, height}; }
Size Size::fromQt(const QSizeF& s) { return {s.width(), s.height()}; }

Rect Rect::null() { return Rect(kInf, kInf, 0, 0); }
// Finite on purpose: the far edge is -big/2 + big = big/2, so computing it does not overflow, and
// isNull() stays false.
Rect Rect::infinite() {
    const double big = std::numeric_limits<double>::max();
    return Rect(-big / 2, -big / 2, big, big);
}

// Compares the area covered, not the fields: origin 10 with width -4 equals origin 6 with width 4.
// All nulls are equal, whatever their other fields hold.
bool operator==(const Rect& a, const Rect& b) {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    const Rect sa = a.standardized(), sb = b.standardized();
    return sa.origin == sb.origin && sa.size == sb.size;
}

bool Rect::isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
bool Rect::isInfinite() const { return *this == infinite(); }
bool Rect::isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

double Rect::minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
double Rect::minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
double Rect::maxX() const { return size.width < 0 ? origin.x : origin.x + size.width; }
double Rect::maxY() const { return size.height < 0 ? origin.y : origin.y + size.height; }
// Needs no sorting: origin 10 with width -4 gives 8, the middle of 6 and 10.
double Rect::midX() const { return origin.x + size.width / 2; }
double Rect::midY() const { return origin.y + size.height / 2; }
double Rect::width() const { return std::abs(size.width); }
double Rect::height() const { return std::abs(size.height); }

Rect Rect::standardized() const {
    if (isNull()) return *this;
    return Rect(minX(), minY(), width(), height());
}

// Grows outwards to whole numbers: x 0.5 with width 1.2 ends at 1.7 and becomes 0 to 2.
Rect Rect::integral() const {
    if (isNull()) return *this;
    const double x0 = std::floor(minX()), y0 = std::floor(minY());
    const double x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::insetBy(double dx, double dy) const {
    if (isNull()) return *this;
    Rect s = standardized();
    Rect r(s.origin.x + dx, s.origin.y + dy, s.size.width - 2 * dx, s.size.height - 2 * dy);
    // Width 10 inset by 5 leaves an empty rectangle; by 6 it would be -2, hence null. Negative
    // insets grow it.
    if (r.size.width < 0 || r.size.height < 0) return null();
    return r;
}

Rect Rect::offsetBy(double dx, double dy) const {
    if (isNull()) return *this;
    return Rect(origin.x + dx, origin.y + dy, size.width, size.height);
}

Rect Rect::intersection(const Rect& o) const {
    if (isNull() || o.isNull()) return null();
    const double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    // Touching edges still meet (an empty intersection); apart means null.
    if (x1 < x0 || y1 < y0) return null();
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::united(const Rect& o) const {
    // Null adds nothing, but an empty rectangle with a real origin still stretches the union.
    if (isNull()) return o.standardized();
    if (o.isNull()) return standardized();
    const double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
    const double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool Rect::intersects(const Rect& o) const {
    // Rectangles that only share an edge do not intersect; empty ones never do.
    if (isEmpty() || o.isEmpty()) return false;
    const Rect i = intersection(o);
    return !i.isNull() && !i.isEmpty();
}

bool Rect::contains(const Point& p) const {
    if (isEmpty()) return false;
    // The far edges are excluded, so x = 10 belongs to 10..20 and not to its neighbour 0..10.
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& r) const {
    if (isNull() || r.isNull()) return false;
    // Here shared edges count, so a rectangle contains itself.
    return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
}

QRectF Rect::toQt() const {
    const Rect s = standardized();
    return {s.origin.x, s.origin.y, s.size.width, s.size.height};
}
Rect Rect::fromQt(const QRectF& r) { return Rect(r.x(), r.y(), r.width(), r.height()); }
Rect Rect::fromQt(const QRect& r) { return Rect(r.x(), r.y(), r.width(), r.height()); }

} // namespace tw

QDebug operator<<(QDebug d, const tw::Rect& r) {
    // Restores the caller's spacing setting on return, which nospace() changes.
    QDebugStateSaver s(d);
    if (r.isNull()) return d.nospace() << "Rect(null)";
    return d.nospace() << "Rect(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", "
                       << r.size.height << ")";
}
