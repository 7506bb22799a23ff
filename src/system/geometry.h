#pragma once
// Plain value types for points, sizes and rectangles with the rules of the
// screen-space maths the rest of the program is written against:
// - a rectangle contains a point when min <= p < max on both axes;
// - a "null" rectangle (the result of intersecting disjoint rectangles) is
//   distinct from an empty one (zero width or height at a real position);
// - union ignores null operands; intersection of disjoint rectangles is null;
// - width/height may be negative; accessors work on the standardised form;
// - rounding halves away from zero (std::round).
#include <cmath>
#include <limits>

class QRectF;
class QPointF;
class QSizeF;
class QRect;
class QDebug;

namespace tw {

struct Point {
    double x = 0;
    double y = 0;
    constexpr Point() = default;
    constexpr Point(double x_, double y_) : x(x_), y(y_) {}
    friend constexpr bool operator==(const Point&, const Point&) = default;
    constexpr Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
    constexpr Point operator-(const Point& o) const { return {x - o.x, y - o.y}; }
    constexpr Point operator*(double k) const { return {x * k, y * k}; }
    QPointF toQt() const;
    static Point fromQt(const QPointF& p);
};

struct Size {
    double width = 0;
    double height = 0;
    constexpr Size() = default;
    constexpr Size(double w, double h) : width(w), height(h) {}
    friend constexpr bool operator==(const Size&, const Size&) = default;
    QSizeF toQt() const;
    static Size fromQt(const QSizeF& s);
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(double x, double y, double w, double h) : origin(x, y), size(w, h) {}
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}

    static Rect null();      // the "no rectangle" value
    static Rect infinite();

    friend bool operator==(const Rect& a, const Rect& b);

    double minX() const;
    double minY() const;
    double maxX() const;
    double maxY() const;
    double midX() const;
    double midY() const;
    double width() const;   // absolute
    double height() const;  // absolute
    Point center() const { return {midX(), midY()}; }

    bool isNull() const;
    bool isEmpty() const;   // null, or zero width or height
    bool isInfinite() const;

    Rect standardized() const;
    Rect integral() const;             // smallest integer rectangle containing this one
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;
    Rect intersection(const Rect& o) const;  // null when they do not meet
    Rect united(const Rect& o) const;        // null operands are ignored
    bool intersects(const Rect& o) const;    // a non-null, non-empty... see impl
    bool contains(const Point& p) const;     // min inclusive, max exclusive
    bool contains(const Rect& r) const;

    QRectF toQt() const;
    static Rect fromQt(const QRectF& r);
    static Rect fromQt(const QRect& r);
};

// Halves away from zero, as the rest of the maths expects.
inline double roundHalfAway(double v) { return std::round(v); }

} // namespace tw

QDebug operator<<(QDebug d, const tw::Rect& r);
