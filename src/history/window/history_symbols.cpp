/*
 * Draws line symbols by name into a fresh transparent pixmap. pixmap() sets up the target and its
 * scale, and draw() picks the shape, laying it out in fractions of a centred square so that one
 * set of numbers serves every size. photo() and arrowHead() are the parts that several shapes
 * share; they use the pen that draw() has set.
 */
#include "history/window/history_symbols.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace tw::HistorySymbols {

namespace {

// A picture frame with a hill and a sun, the shared part of the photo symbols.
void photo(QPainter& p, const QRectF& r, double s) {
    p.drawRoundedRect(r, s * 0.1, s * 0.1);
    QPainterPath hill;
    hill.moveTo(r.left() + r.width() * 0.08, r.bottom() - r.height() * 0.14);
    hill.lineTo(r.left() + r.width() * 0.38, r.top() + r.height() * 0.5);
    hill.lineTo(r.left() + r.width() * 0.58, r.top() + r.height() * 0.7);
    hill.lineTo(r.left() + r.width() * 0.72, r.top() + r.height() * 0.58);
    hill.lineTo(r.right() - r.width() * 0.08, r.bottom() - r.height() * 0.14);
    p.drawPath(hill);
    const double sun = r.height() * 0.13;
    p.drawEllipse(QPointF(r.left() + r.width() * 0.72, r.top() + r.height() * 0.3), sun, sun);
}

// The tails run back from the tip against `dir`: with -1 and size 3 a tip at (10, 5) gets lines to
// (7, 8) and (13, 8).
void arrowHead(QPainter& p, QPointF tip, double dir, double size) {
    // dir: -1 points up, +1 points down.
    p.drawLine(tip, tip + QPointF(-size, -dir * size));
    p.drawLine(tip, tip + QPointF(size, -dir * size));
}

// Draws into a transparent target: the layered symbol clears what lies behind its front part.
void draw(QPainter& p, const QString& name, const QRectF& box, const QColor& color, double weight) {
    const double s = std::min(box.width(), box.height());
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // Side 30 at weight 0.08 gives strokes of 2.4. Side 13 at 0.045 would give 0.585, so the floor
    // of 0.8 keeps small light symbols visible.
    const double w = std::max(0.8, s * weight);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Both helpers take fractions of the square, from 0 at the left or top to 1 at the right or
    // bottom.
    auto at = [&](double x, double y) { return QPointF(b.left() + x * s, b.top() + y * s); };
    auto rect = [&](double x, double y, double rw, double rh) { return QRectF(at(x, y), QSizeF(rw * s, rh * s)); };

    if (name == QLatin1String("text.viewfinder")) {
        const double c = 0.28;  // bracket arm
        // Each entry is a corner point and the direction inwards from it. The second, (0.92, 0.08)
        // with -1 and 1, has arms ending at (0.64, 0.08) and (0.92, 0.36).
        for (auto [x, y, dx, dy] : {std::array<double, 4>{0.08, 0.08, 1, 1}, {0.92, 0.08, -1, 1},
                                    {0.08, 0.92, 1, -1}, {0.92, 0.92, -1, -1}}) {
            QPainterPath corner;
            corner.moveTo(at(x, y + dy * c));
            corner.lineTo(at(x, y));
            corner.lineTo(at(x + dx * c, y));
            p.drawPath(corner);
        }
        p.drawLine(at(0.3, 0.36), at(0.7, 0.36));
        p.drawLine(at(0.3, 0.5), at(0.7, 0.5));
        p.drawLine(at(0.3, 0.64), at(0.56, 0.64));
    } else if (name == QLatin1String("pin")) {
        QPainterPath head;
        head.moveTo(at(0.34, 0.1));
        head.lineTo(at(0.66, 0.1));
        head.lineTo(at(0.6, 0.2));
        head.lineTo(at(0.62, 0.46));
        head.lineTo(at(0.76, 0.6));
        head.lineTo(at(0.24, 0.6));
        head.lineTo(at(0.38, 0.46));
        head.lineTo(at(0.4, 0.2));
        head.closeSubpath();
        p.drawPath(head);
        p.drawLine(at(0.5, 0.6), at(0.5, 0.92));
    } else if (name == QLatin1String("arrow.up.and.down.square")) {
        p.drawRoundedRect(rect(0.1, 0.1, 0.8, 0.8), s * 0.16, s * 0.16);
        p.drawLine(at(0.5, 0.24), at(0.5, 0.76));
        arrowHead(p, at(0.5, 0.24), -1, s * 0.13);
        arrowHead(p, at(0.5, 0.76), 1, s * 0.13);
    } else if (name == QLatin1String("record.circle")) {
        p.drawEllipse(rect(0.08, 0.08, 0.84, 0.84));
        p.setBrush(color);
        // Without the pen the disc keeps its exact size; a stroke would widen it by half its width
        // all round.
        p.setPen(Qt::NoPen);
        p.drawEllipse(rect(0.3, 0.3, 0.4, 0.4));
    } else if (name == QLatin1String("photo.stack")) {
        p.drawLine(at(0.24, 0.1), at(0.76, 0.1));
        p.drawLine(at(0.16, 0.2), at(0.84, 0.2));
        photo(p, rect(0.08, 0.3, 0.84, 0.6), s);
    } else if (name == QLatin1String("photo")) {
        photo(p, rect(0.06, 0.18, 0.88, 0.64), s);
    } else if (name == QLatin1String("photo.on.rectangle.angled")) {
        p.save();
        // The origin moves to the middle of the back rectangle first, so that it turns about its
        // own centre.
        p.translate(at(0.56, 0.42));
        p.rotate(-12);
        p.drawRoundedRect(QRectF(-0.36 * s, -0.26 * s, 0.72 * s, 0.52 * s), s * 0.08, s * 0.08);
        p.restore();
        // The picture in front covers the rectangle behind it.
        const QRectF front = rect(0.06, 0.36, 0.7, 0.5);
        p.save();
        // Clear wipes pixels whatever the colour, so the brush only has to be solid. The shape is
        // a stroke width larger than the front picture, which leaves a clear gap between the two
        // outlines. The mode must be restored before the front picture is drawn, or that would be
        // wiped too.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setBrush(Qt::black);
        p.drawRoundedRect(front.adjusted(-w, -w, w, w), s * 0.1, s * 0.1);
        p.restore();
        photo(p, front, s);
    } else if (name == QLatin1String("magnifyingglass")) {
        p.drawEllipse(rect(0.1, 0.1, 0.58, 0.58));
        p.drawLine(at(0.6, 0.6), at(0.9, 0.9));
    } else {  // rectangle.dashed
        QPen dashed = pen;
        // Dash lengths count in pen widths, and round caps would add half a width to both ends of
        // a dash, shrinking the 1.6 gap to 0.6.
        dashed.setCapStyle(Qt::FlatCap);
        dashed.setDashPattern({2.2, 1.6});
        p.setPen(dashed);
        p.drawRoundedRect(rect(0.08, 0.2, 0.84, 0.6), s * 0.08, s * 0.08);
    }
    p.restore();
}

} // namespace

QPixmap pixmap(const QString& name, int side, const QColor& color, qreal dpr, double weight) {
    // Allocated in device pixels, rounded: side 13 at a ratio of 1.5 gives 20. The ratio set next
    // lets the painter work in units of `side`.
    QPixmap pm(QSize(side, side) * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content, so it has to be filled before painting.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    draw(p, name, QRectF(0, 0, side, side), color, weight);
    return pm;
}

} // namespace tw::HistorySymbols
