/*
 * Draws annotation marks as vector shapes through QPainter. drawVector saves the painter, sets a
 * pen and brush in the mark's colour, switches on the tool and restores at the end, so the
 * per-tool functions take their pen from the painter and may leave it changed. Curves go through
 * the same stages: points are sampled, subdivided or wobbled, then turned into a path, then
 * stroked or filled. drawMarks runs drawVector over a list in two passes, image marks first.
 * Decoded image marks sit in one mutex-guarded cache that all threads share.
 */
#include "editor/compositor/mark_drawing.h"

#include "editor/compositor/paint_support.h"
#include "media/images.h"
#include "media/raster.h"

#include <QCache>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace tw::EditorCompositor {

namespace {

using Tool = AnnotationTool;

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The mark's line width as the common set-up has it: at least 1.
double lineWidth(const Annotation& m) { return penWidth(std::max(finiteOr(m.strokeWidth, 1), 1.0)); }

// The path stays open, and a single point yields only a moveTo with no segment to stroke.
QPainterPath polylinePath(const std::vector<Point>& points) {
    QPainterPath path;
    if (points.empty()) return path;
    path.moveTo(points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x, points[i].y);
    return path;
}

// A filled disc of diameter `diameter` (not raised to 1): a one-point stroke.
void drawDot(QPainter& p, Point centre, double diameter, const QColor& colour) {
    const double r = finiteOr(diameter, 0) / 2;
    QPainterPath disc;
    disc.addEllipse(QPointF(centre.x, centre.y), r, r);
    p.fillPath(disc, colour);
}

void drawPen(const Annotation& m, QPainter& p, const QColor& colour) {
    if (m.points.empty()) return;
    // One point has no segment to stroke, and strokeSmooth returns at once below two points, so a
    // tap is drawn as a disc as wide as the stroke.
    if (m.points.size() == 1) return drawDot(p, m.points[0], m.strokeWidth, colour);
    const std::vector<Point> smooth = Annotation::smoothed(m.points, m.smoothing.value_or(0), m.strokeWidth);
    // strokeVaried draws nothing for fewer than three points, so shorter strokes take the
    // even-width route.
    if (m.variableWidth.value_or(false) && smooth.size() > 2) strokeVaried(smooth, m, p);
    else strokeSmooth(smooth, p);
}

void drawHighlighter(const Annotation& m, QPainter& p, const QColor& colour) {
    if (m.points.empty()) return;
    const bool flat = m.flatCap.value_or(false);
    if (m.regions && !m.regions->empty()) {
        // Snapped to text lines: one band per line, multiplied so the words show through.
        QPainterPath bands;
        // All bands go into one path filled once, so overlapping lines are not multiplied twice.
        // With the odd-even rule an overlap could come out as a hole.
        bands.setFillRule(Qt::WindingFill);
        for (const Rect& r : *m.regions) {
            const Rect s = r.standardized();
            addRoundedRect(bands, s, flat ? 0 : 0.18 * s.height());
        }
        p.setCompositionMode(QPainter::CompositionMode_Multiply);
        p.fillPath(bands, colour);
        return;
    }
    if (m.points.size() == 1) return drawDot(p, m.points[0], m.strokeWidth, colour);
    // The blend mode is left set on return; the restore in drawVector takes it back.
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    if (flat) {
        // Only the cap changes; colour, width and join stay as drawVector set them.
        QPen pen = p.pen();
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
    }
    strokeSmooth(m.points, p);
}

void drawShape(const Annotation& m, QPainter& p) {
    if (!m.rect) return;
    const Rect r = m.rect->standardized();
    // The negated comparisons also turn away a NaN size, which a test for <= 0 would let through.
    if (!finiteRect(r) || !(r.width() > 0) || !(r.height() > 0)) return;
    const QPainterPath path = m.tool == Tool::rect ? rectPath(r, m) : ovalPath(r, m);
    if (m.fill) {
        const double share = m.fillOpacity.value_or(1);
        // The two opacities multiply: a mark at 0.8 with a fill share of 0.5 fills at alpha 0.4.
        // Without a fill colour the stroke colour is used.
        p.fillPath(path, rgba(m.fillColor.value_or(m.strokeColor), m.opacity * share));
        // A full-strength fill, or one with no share given, stands without an outline. Only a
        // share below 1 goes on to stroke the edge as well.
        if (!m.fillOpacity || *m.fillOpacity >= 1) return;
    }
    p.strokePath(path, p.pen());
}

void drawLine(const Annotation& m, QPainter& p) {
    if (m.points.size() < 2) return;
    // The wobble leaves the first and last sample where they are, so a hand-drawn line still
    // starts and ends on its own end points.
    strokePolyline(wobbled(Annotation::curveSamples(m, 32), m, 0), p);
}

void drawStep(const Annotation& m, QPainter& p, const QColor& colour) {
    if (m.points.empty()) return;
    const Point c = m.points[0];
    // The radius is 8 line widths but at least 12: width 2 gives 16, width 1 gives 12.
    const double R = std::max(8 * finiteOr(m.strokeWidth, 0), 12.0);
    QPainterPath disc;
    disc.addEllipse(QPointF(c.x, c.y), R, R);
    // With y up, the negative offset puts the shadow below the disc.
    fillWithShadow(p, disc, colour, Point(0, -0.08 * R), 0.3 * R, QColor::fromRgbF(0, 0, 0, 0.35f));
    // Half of the ring's nominal width of 0.1 R, so the ring's outer edge meets the disc's edge:
    // at R = 20 the ring is 2 wide and sits 1 inside.
    const double inset = 0.05 * R;
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), penWidth(std::max(0.1 * R, 1.5))));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(c.x - R + inset, c.y - R + inset, 2 * (R - inset), 2 * (R - inset)));
    const QString text = m.text.value_or(QString());
    if (text.isEmpty()) return;
    // Counted in graphemes, so a character built from several code units still counts as one. At R
    // = 20 one or two graphemes are set at 21, longer text at 16 to fit the disc.
    const QFont font = pictureFont(graphemeCount(text) <= 2 ? R * 1.05 : R * 0.8, QFont::Bold);
    fillCentredLine(p, setText(text, font, 0), Point(c.x, c.y), contrastInk(m));
}

void drawOverlay(const Annotation& m, QPainter& p, const OverlayStandIns* standIns) {
    if (!m.rect) return;
    const Rect r = m.rect->standardized();
    if (!finiteRect(r) || r.isEmpty()) return;
    // Three outcomes: a picture is drawn as it is, a null picture means not ready yet, and no
    // value falls through to the shared cache, which may decode on this thread.
    std::optional<QImage> image = standIns ? standIns->standIn(m) : std::nullopt;
    if (image && image->isNull()) {
        // Its picture is still being read: its place shows.
        p.fillRect(r.toQt(), QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.25f));
        return;
    }
    if (!image) image = overlayImage(m);
    if (!image) return;
    // Multiplied into the opacity already on the painter, so a fade set by the caller still
    // counts.
    p.setOpacity(p.opacity() * unit(m.opacity));
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    drawImageIn(p, *image, r);
}

// Decoded image marks by their PNG bytes, shared by every thread.
class OverlayCache {
public:
    std::optional<QImage> find(const QByteArray& png) {
        std::lock_guard<std::mutex> hold(lock_);
        // The cache owns the object and a later insert may delete it, so a copy is made while the
        // lock is held. The copy shares its pixels by reference count and stays valid after
        // eviction.
        if (const QImage* hit = cache_.object(png)) return *hit;
        return std::nullopt;
    }
    void store(const QByteArray& png, const QImage& image) {
        std::lock_guard<std::mutex> hold(lock_);
        // The cache takes ownership of the new object and deletes it at once if its cost is above
        // the limit, so callers must go on with their own copy. The cost is in KiB, at least 1 so
        // that tiny images count too: 64 x 64 pixels at 4 bytes cost 16.
        cache_.insert(png, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        cache_.clear();
    }

private:
    // Held for lookups too, because QCache reorders its entries when one is read.
    std::mutex lock_;
    // The limit comes to 256 MiB; past it the least recently used pictures go first.
    QCache<QByteArray, QImage> cache_{256 * 1024};  // KiB of decoded pixels
};

OverlayCache& overlayCache() {
    // Built on first use, which C++ makes safe when several threads arrive together.
    static OverlayCache cache;
    return cache;
}

} // namespace

void releaseOverlayCache() { overlayCache().clear(); }

// Maps x to x - minX and y to maxY - y. For an area at (10, 20) of 100 x 50, the top-left corner
// (10, 70) lands on (0, 0) and the bottom-left corner (10, 20) on (0, 50).
QTransform pictureToDevice(const Rect& area) { return QTransform(1, 0, 0, -1, -area.minX(), area.maxY()); }

void drawImageIn(QPainter& painter, const QImage& image, const Rect& target, const QRectF& source) {
    const Rect t = target.standardized();
    if (image.isNull() || !finiteRect(t) || t.isEmpty()) return;
    const QRectF from = source.isEmpty() ? QRectF(image.rect()) : source;
    painter.save();
    // The origin moves to the target's top-left corner and y is flipped once more, so image rows
    // run downwards from the top edge. Without this second flip the picture would stand on its
    // head under a y-up painter.
    painter.translate(t.minX(), t.maxY());
    painter.scale(t.width() / from.width(), -t.height() / from.height());
    painter.drawImage(QRectF(0, 0, from.width(), from.height()), image, from);
    painter.restore();
}

QColor markColor(const Annotation& mark) { return rgba(mark.strokeColor, mark.opacity); }

QColor contrastInk(const Annotation& mark) {
    const AnnotationRGBA& c = mark.strokeColor;
    // The weights add up to 1, so white gives 1 and black 0. Pure green gives 0.7152 and takes
    // dark ink; pure red gives 0.2126 and takes white. The colour's alpha plays no part.
    const double luma = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    return luma > 0.6 ? QColor::fromRgbF(0.08f, 0.08f, 0.08f, 1) : QColor::fromRgbF(1, 1, 1, 1);
}

ArrowHead arrowHead(ArrowStyle style) {
    switch (style) {
    // In order: length factor, minimum length, half angle. At line width 5 the classic head is 22
    // long; at width 2 the factor gives only 8.8, so the minimum of 14 holds.
    case ArrowStyle::classic: return {4.4, 14, M_PI / 6.6};
    case ArrowStyle::tapered: return {3.6, 12, M_PI / 6.2};
    case ArrowStyle::slim: return {3.2, 9, M_PI / 9};
    }
    // Reached only by a value outside the enumerators; it gets the classic head.
    return {4.4, 14, M_PI / 6.6};
}

void drawVector(const Annotation& mark, QPainter& p, const QImage* source, const OverlayStandIns* standIns) {
    // The functions called below return early in many cases, but they return to here, so the
    // restore at the end is reached whichever way they leave.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor colour = markColor(mark);
    p.setPen(QPen(colour, lineWidth(mark), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(colour);
    switch (mark.tool) {
    case Tool::pen: drawPen(mark, p, colour); break;
    case Tool::highlighter: drawHighlighter(mark, p, colour); break;
    case Tool::arrow:
        if (mark.points.size() > 1) drawArrow(mark, p);
        break;
    case Tool::rect:
    case Tool::ellipse: drawShape(mark, p); break;
    case Tool::line: drawLine(mark, p); break;
    case Tool::text: drawText(mark, p); break;
    case Tool::step: drawStep(mark, p, colour); break;
    case Tool::magnifier: drawMagnifier(mark, source, p); break;
    case Tool::overlay: drawOverlay(mark, p, standIns); break;
    case Tool::measure: drawMeasure(mark, colour, p); break;
    // These tools draw nothing here. They are listed instead of using a default, so a compiler
    // that checks enum switches can point out a new tool that has no case.
    case Tool::select:
    case Tool::blur:
    case Tool::mosaic:
    case Tool::spotlight:
    case Tool::crop:
    case Tool::erase: break;
    }
    p.restore();
}

void drawMarks(QPainter& painter, const std::vector<Annotation>& marks, const QImage* source,
               const OverlayStandIns* standIns) {
    // Image marks go down first wherever they stand in the list: pen, overlay, text is drawn as
    // overlay, pen, text. Ink is therefore never hidden by a picture added after it.
    for (const Annotation& m : marks)
        if (m.tool == Tool::overlay) drawVector(m, painter, source, standIns);
    for (const Annotation& m : marks)
        if (m.tool != Tool::overlay && !isRegionTool(m.tool)) drawVector(m, painter, source, standIns);
}

void drawSpotlight(QPainter& painter, const Rect& area, const std::vector<Rect>& holes, double dim) {
    // No holes means no darkening at all, not a fully dark area.
    if (holes.empty() || !finiteRect(area)) return;
    QPainterPath lit;
    // Keeps the shared part of overlapping holes lit; the odd-even rule could darken it again.
    lit.setFillRule(Qt::WindingFill);
    for (const Rect& h : holes) {
        const Rect s = h.standardized();
        addRoundedRect(lit, s, std::min(0.25 * std::min(s.width(), s.height()), 12.0));
    }
    QPainterPath dark;
    dark.addRect(area.standardized().toQt());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The holes are cut out of the dark shape before it is filled, so the pixels under them are
    // never touched and the dim is laid down once.
    painter.fillPath(dark.subtracted(lit), QColor::fromRgbF(0, 0, 0, float(unit(dim))));
    painter.restore();
}

void drawArrow(const Annotation& m, QPainter& p) {
    std::vector<Point> pts = Annotation::curveSamples(m, 32);
    // The wobble skips lists of two points and never moves the ends, so a straight arrow is first
    // cut into 16 pieces to have inner points that can move.
    if (m.handDrawn.value_or(false) && pts.size() == 2) pts = subdivide(pts[0], pts[1], 16);
    pts = wobbled(pts, m, 0);
    if (pts.size() < 2) return;

    const Point tip = pts.back();
    const double w = lineWidth(m);
    const ArrowHead head = arrowHead(m.arrowStyle.value_or(ArrowStyle::classic));
    // Head length in picture pixels; the base search, the shaft's end and the triangle all depend
    // on it.
    const double L = std::max(head.minimumLength, head.lengthFactor * w);
    Point base = pts.front();
    // Walks back from the point before the tip to the nearest sample at least L away. The head
    // then follows the general direction of the curve beneath it, not just its last short piece.
    // If no sample is that far, the first point serves. The test comes before the decrement, so
    // the unsigned index is not used after wrapping.
    for (size_t i = pts.size() - 1; i-- > 0;)
        if (distance(pts[i], tip) >= L) {
            base = pts[i];
            break;
        }
    const double theta = std::atan2(tip.y - base.y, tip.x - base.x);
    const Point along(std::cos(theta), std::sin(theta));

    // The shaft stops inside the head so its end never shows past the tip.
    std::vector<Point> shaft;
    for (const Point& q : pts)
        if (distance(q, tip) >= 0.82 * L) shaft.push_back(q);
    // The triangle's back edge lies L times cos(halfAngle) behind the tip, about 0.87 L to 0.94 L
    // for the three styles, so a shaft ending at 0.82 L is tucked inside the head. On a very short
    // arrow this may be the shaft's only point.
    shaft.push_back(tip - along * (0.82 * L));

    const QColor colour = markColor(m);
    switch (m.arrowStyle.value_or(ArrowStyle::classic)) {
    case ArrowStyle::classic: strokePolyline(shaft, p); break;
    case ArrowStyle::slim: {
        QPen pen = p.pen();
        pen.setWidthF(penWidth(std::max(0.55 * w, 1.0)));
        p.setPen(pen);
        strokePolyline(shaft, p);
        break;
    }
    case ArrowStyle::tapered: {
        if (shaft.size() == 2) shaft = subdivide(shaft[0], shaft[1], 12);
        const size_t n = shaft.size();
        QPolygonF left, right;
        for (size_t k = 0; k < n; ++k) {
            // Half the shaft's width, growing evenly from 0 at the tail to 0.75 w at the head:
            // with w = 4 and 13 points it is 1.5 at k = 6 and 3 at k = 12. The check on n avoids
            // dividing by zero for a single point.
            const double half = 0.75 * w * double(k) / double(n > 1 ? n - 1 : 1);
            const Point from = shaft[k > 0 ? k - 1 : 0];
            const Point to = shaft[n == 1 ? 0 : std::min(k + 1, n - 1)];
            // The direction is taken across both neighbours, or along the one segment at either
            // end, and the two edges are offset at right angles to it.
            const double phi = std::atan2(to.y - from.y, to.x - from.x);
            left << QPointF(shaft[k].x - half * std::sin(phi), shaft[k].y + half * std::cos(phi));
            right << QPointF(shaft[k].x + half * std::sin(phi), shaft[k].y - half * std::cos(phi));
        }
        QPainterPath body;
        body.setFillRule(Qt::WindingFill);
        // The outline runs up the left edge and back down the right one; without the reversal the
        // two halves would cross.
        std::reverse(right.begin(), right.end());
        body.addPolygon(left + right);
        body.closeSubpath();
        p.fillPath(body, colour);
        break;
    }
    }

    QPainterPath triangle;
    triangle.setFillRule(Qt::WindingFill);
    triangle.moveTo(tip.x, tip.y);
    // Both back corners lie L from the tip, turned by the half angle to either side of the arrow's
    // direction.
    triangle.lineTo(tip.x - L * std::cos(theta - head.halfAngle), tip.y - L * std::sin(theta - head.halfAngle));
    triangle.lineTo(tip.x - L * std::cos(theta + head.halfAngle), tip.y - L * std::sin(theta + head.halfAngle));
    triangle.closeSubpath();
    p.fillPath(triangle, colour);
}

void drawMagnifier(const Annotation& m, const QImage* source, QPainter& p) {
    if (!m.rect) return;
    const Rect r = m.rect->standardized();
    if (!finiteRect(r) || !(r.width() > 0) || !(r.height() > 0)) return;
    const Rect lens = Annotation::lensRect(m);
    const double lw = lens.width();
    if (!finiteRect(lens) || !(lw > 0)) return;

    p.save();
    QPen frame(QColor::fromRgbF(1, 1, 1, 0.85f), penWidth(std::max(0.008 * lw, 1.0)), Qt::SolidLine, Qt::RoundCap,
               Qt::RoundJoin);
    p.setPen(frame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.toQt());
    // Runs to the lens's centre; the white disc painted next covers the part inside the lens, so
    // this must come first.
    p.drawLine(QPointF(r.midX(), r.midY()), QPointF(lens.midX(), lens.midY()));
    p.restore();

    QPainterPath circle;
    circle.addEllipse(lens.toQt());
    // The white disc also serves as ground where the lens looks past the edge of the source.
    fillWithShadow(p, circle, Qt::white, Point(0, -0.02 * lw), 0.07 * lw, QColor::fromRgbF(0, 0, 0, 0.4f));

    if (source && !source->isNull()) {
        // The whole source scaled by k so the area's centre lands on the
        // lens's centre; only the part under the lens is drawn.
        const double k = lw / std::max(r.width(), r.height());
        // Source x lands at ox + k * x. With k = 4, an area centred at 100 and a lens centred at
        // 300, ox is -100.
        const double ox = lens.midX() - k * r.midX(), oy = lens.midY() - k * r.midY();
        const double sw = source->width(), sh = source->height();
        // The lens's edges taken back into source pixels, rounded outwards so whole pixels reach
        // the rim, then held within the source. With k = 4 and ox = -100, a lens from 200 to 400
        // needs source columns 75 to 125.
        const double x0 = std::clamp(std::floor((lens.minX() - ox) / k), 0.0, sw);
        const double x1 = std::clamp(std::ceil((lens.maxX() - ox) / k), 0.0, sw);
        const double y0 = std::clamp(std::floor((lens.minY() - oy) / k), 0.0, sh);
        const double y1 = std::clamp(std::ceil((lens.maxY() - oy) / k), 0.0, sh);
        if (x1 > x0 && y1 > y0) {
            p.save();
            // Intersected, so a clip the caller has set still holds.
            p.setClipPath(circle, Qt::IntersectClip);
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);  // hard pixels
            // The target has y up but image rows count from the top, so the part starts at row sh
            // - y1: in a source 100 high, y from 10 to 40 means rows starting at 60, 30 of them.
            drawImageIn(p, *source, Rect(ox + k * x0, oy + k * y0, k * (x1 - x0), k * (y1 - y0)),
                        QRectF(x0, sh - y1, x1 - x0, y1 - y0));
            p.restore();
        }
    }

    // The rim goes on last, to cover the edge of the clipped pixels.
    p.setPen(QPen(Qt::white, penWidth(std::max(0.016 * lw, 2.0))));
    p.setBrush(Qt::NoBrush);
    p.drawPath(circle);
}

QPainterPath rectPath(const Rect& rect, const Annotation& m) {
    const Rect r = rect.standardized();
    const double shorter = std::min(r.width(), r.height());
    QPainterPath path;
    if (!m.handDrawn.value_or(false)) {
        // The radius is held between 0 and half the shorter side: 30 asked for on a 100 x 40 box
        // becomes 20.
        addRoundedRect(path, r, std::min(0.5 * shorter, std::max(finiteOr(m.cornerRadius.value_or(0), 0), 0.0)));
        return path;
    }
    // In order round the box, so side i runs from corner i to the next and the last one returns to
    // the first.
    const Point corners[4] = {{r.minX(), r.minY()}, {r.maxX(), r.minY()}, {r.maxX(), r.maxY()}, {r.minX(), r.maxY()}};
    const double over = 0.02 * shorter;
    for (int i = 0; i < 4; ++i) {
        const Point a = corners[i], b = corners[(i + 1) % 4];
        const double len = distance(a, b);
        // A side without length gets a zero direction instead of a division by zero.
        const Point dir = len > 0 ? (b - a) * (1 / len) : Point();
        // Each side overshoots its corners by 2% of the shorter side, 2 pixels on a 200 x 100 box,
        // so the strokes cross as drawn by hand. The phase differs per side, so they do not wobble
        // alike.
        const std::vector<Point> side = wobbled(subdivide(a - dir * over, b + dir * over, 14), m, i * 1.7);
        path.addPath(polylinePath(side));
    }
    return path;
}

QPainterPath ovalPath(const Rect& rect, const Annotation& m) {
    const Rect r = rect.standardized();
    QPainterPath path;
    if (!m.handDrawn.value_or(false)) {
        path.addEllipse(r.toQt());
        return path;
    }
    std::vector<Point> ring;
    ring.reserve(73);
    // 73 points, the last at the same angle as the first after a full turn. The wobble leaves both
    // ends in place, so the ring still meets.
    for (int i = 0; i <= 72; ++i) {
        const double a = 2 * M_PI * i / 72 + 0.4;
        ring.emplace_back(r.midX() + std::cos(a) * r.width() / 2, r.midY() + std::sin(a) * r.height() / 2);
    }
    path.addPath(polylinePath(wobbled(ring, m, 0)));
    return path;
}

std::vector<Point> wobbled(const std::vector<Point>& points, const Annotation& m, double phase) {
    const size_t n = points.size();
    if (!m.handDrawn.value_or(false) || n <= 2) return points;
    // Seeded from the id, so each mark wobbles its own way and keeps it while edited.
    const QByteArray id = m.id.toRfc4122();
    // Two bytes of the id shift the phase: 10 and 51 add 10.2 radians.
    const double p = phase + double(uint8_t(id[0])) + double(uint8_t(id[1])) / 255;
    // The strength is 0.55 of the line width, held between 1.2 and 5: width 4 gives 2.2, width 1
    // gives 1.2 and width 20 gives 5.
    const double amp = std::min(std::max(0.55 * finiteOr(m.strokeWidth, 0), 1.2), 5.0);
    std::vector<Point> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const double g = 0.42 * double(i);
        // 0 at both ends, then 1/3, 2/3 and full from the third point inwards, so end points stay
        // put. Each axis moves by at most 1.2 times amp.
        const double taper = std::min(double(std::min(i, n - 1 - i)) / 3, 1.0);
        const double k = 0.6 * amp * taper;
        out.emplace_back(points[i].x + k * (std::sin(p + g) + std::sin(3 * p + 2.3 * g)),
                         points[i].y + k * (std::cos(2 * p + 1.4 * g) + std::sin(p + 0.7 * g)));
    }
    return out;
}

std::vector<Point> subdivide(Point from, Point to, int n) {
    // At least one step, so the division below is valid and both ends are returned.
    n = std::max(n, 1);
    std::vector<Point> out;
    out.reserve(size_t(n) + 1);
    for (int i = 0; i <= n; ++i) {
        const double t = double(i) / n;
        out.emplace_back(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
    }
    return out;
}

void strokePolyline(const std::vector<Point>& points, QPainter& p) {
    if (points.empty()) return;
    // strokePath ignores the painter's brush; drawPath would also fill the shape, since drawVector
    // sets a brush.
    p.strokePath(polylinePath(points), p.pen());
}

void strokeSmooth(const std::vector<Point>& points, QPainter& p) {
    const size_t n = points.size();
    if (n < 2) return;
    QPainterPath path;
    path.moveTo(points[0].x, points[0].y);
    if (n > 2) {
        // Inner points act as control points and the curve passes through the midpoints between
        // them, where neighbouring pieces share a tangent, so no corner shows. For (0,0), (10,0),
        // (10,10) it bends round (10,0) to (10,5), and the closing line runs on to (10,10).
        for (size_t i = 1; i + 1 < n; ++i) {
            const Point mid = (points[i] + points[i + 1]) * 0.5;
            path.quadTo(points[i].x, points[i].y, mid.x, mid.y);
        }
    }
    path.lineTo(points[n - 1].x, points[n - 1].y);
    p.strokePath(path, p.pen());
}

void strokeVaried(const std::vector<Point>& points, const Annotation& m, QPainter& p) {
    const size_t n = points.size();
    if (n < 3) return;
    const std::vector<double> widths = Annotation::variedWidths(points, m.strokeWidth);
    // The code below reads one width per point, up to index n - 1.
    if (widths.size() != n) return;

    // The pieces overlap at their round ends: draw them opaque into a layer
    // over the mark's bounds and lay that down once at the mark's opacity.
    const QTransform toDevice = p.worldTransform();
    // Cut to the device while still in floating point: a mark far out of
    // range has no integer rectangle.
    const QRect device = deviceBounds(p);
    // One extra pixel on each side leaves room for antialiased edges.
    const QRectF mapped =
        toDevice.mapRect(Annotation::bounds(m).standardized().toQt()).adjusted(-1, -1, 1, 1) & QRectF(device);
    // Aligning rounds outwards and may step past the device again, hence the second cut.
    const QRect box = mapped.toAlignedRect() & device;
    if (box.isEmpty()) return;
    QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.fill(Qt::transparent);
    {
        // This painter lives in its own block so that it has finished with the layer before the
        // layer is drawn.
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing, true);
        // The mark's own transform applies first, then the shift that puts the box's corner at the
        // layer's (0, 0).
        lp.setTransform(toDevice * QTransform::fromTranslate(-box.x(), -box.y()));
        QPen pen(rgba(m.strokeColor, 1), 1, Qt::SolidLine, p.pen().capStyle(), Qt::RoundJoin);
        auto piece = [&](Point a, Point b, double width) {
            pen.setWidthF(penWidth(std::max(finiteOr(width, 0.5), 0.5)));
            lp.setPen(pen);
            lp.drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
        };
        auto mid = [&](size_t i) { return (points[i] + points[i + 1]) * 0.5; };
        piece(points[0], mid(0), widths[0]);
        // The same midpoint curves as in strokeSmooth, each cut into four straight pieces because
        // a pen has one width per line.
        for (size_t i = 1; i + 1 < n; ++i) {
            const Point start = mid(i - 1), control = points[i], end = mid(i);
            // Widths at the piece's two ends, averaged as the midpoints are: widths 2, 4, 6 run
            // from 3 to 5 and pass 4 halfway.
            const double a = (widths[i - 1] + widths[i]) / 2, b = (widths[i] + widths[i + 1]) / 2;
            Point from = start;
            for (double u : {0.25, 0.5, 0.75, 1.0}) {
                const double v = 1 - u;
                const Point to = start * (v * v) + control * (2 * u * v) + end * (u * u);
                piece(from, to, a + (b - a) * u);
                from = to;
            }
        }
        piece(mid(n - 2), points[n - 1], widths[n - 1]);
    }
    p.save();
    // The layer is already in device pixels; with the transform left on it would be applied twice.
    p.resetTransform();
    p.setOpacity(p.opacity() * unit(m.opacity));
    p.drawImage(box.topLeft(), layer);
    p.restore();
}

std::optional<QImage> overlayImage(const Annotation& m) {
    if (!m.imagePNG || m.imagePNG->isEmpty()) return std::nullopt;
    if (std::optional<QImage> hit = overlayCache().find(*m.imagePNG)) return hit;
    // Decoding runs outside the cache's lock, so other threads need not wait for it. Two threads
    // may decode the same picture; the later store replaces the earlier one. Bytes that fail to
    // decode leave no entry.
    auto decoded = images::decode(*m.imagePNG);
    if (!decoded || decoded->isNull()) return std::nullopt;
    // Converted in place where the formats allow: a long page pasted on
    // top is not held twice while it is drawn.
    QImage image = std::move(*decoded);
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    overlayCache().store(*m.imagePNG, image);
    return image;
}

} // namespace tw::EditorCompositor
