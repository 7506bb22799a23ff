/*
 * Turns the mark model's numbers into Qt painting calls, with non-finite colours, radii and blurs
 * replaced before Qt sees them. Shadows are measured in device pixels through the painter's
 * transform and limited by the device's bounds, while glyph outlines are flipped into the y-up
 * picture space before filling.
 */
#include "editor/compositor/paint_support.h"

#include <QPaintDevice>
#include <QPainter>
#include <QBrush>
#include <QPainterPath>
#include <QTextBoundaryFinder>

namespace tw::EditorCompositor {

QColor rgba(const AnnotationRGBA& c, double alpha) {
    return QColor::fromRgbF(float(unit(c.r)), float(unit(c.g)), float(unit(c.b)), float(unit(alpha)));
}

void addRoundedRect(QPainterPath& path, const Rect& r, double radius) {
    // Standardised first so that a flipped rectangle has no negative sides, which would put the
    // clamp's upper bound below 0. A 10 by 4 box with radius 5 gets 2.
    const Rect s = r.standardized();
    const double k = std::clamp(finiteOr(radius, 0), 0.0, std::min(s.width(), s.height()) / 2);
    if (k > 0) path.addRoundedRect(s.toQt(), k, k);
    else path.addRect(s.toQt());
}

void fillWithShadow(QPainter& painter, const QPainterPath& path, const QBrush& brush, Point offset, double blur,
                    const QColor& colour) {
    const QTransform t = painter.worldTransform();
    // Subtracting the mapped origin removes the translation, leaving only the scale and rotation
    // that apply to an offset.
    const QPointF moved = t.map(QPointF(offset.x, offset.y)) - t.map(QPointF(0, 0));
    // The root of the determinant is the mean scale: at zoom 2 it is 4, so the blur doubles. A y
    // flip makes it negative, hence the abs.
    const double deviceBlur = finiteOr(blur, 0) * std::sqrt(std::abs(t.determinant()));
    const QRect device = deviceBounds(painter);
    // Written as a negated test so that a NaN blur also takes this branch.
    if (!(deviceBlur <= 2.0 * (device.width() + device.height()))) {
        // Spread that wide, a shadow leaves nothing visible on the device.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, brush);
        painter.restore();
        return;
    }
    // The device grown by the shadow's reach, back in the painter's units.
    const double reach = 2 * deviceBlur + std::abs(moved.x()) + std::abs(moved.y()) + 4;
    const QRectF area = QRectF(device).adjusted(-reach, -reach, reach, reach);
    QPainterPath shape = path;
    // The path is cut only when it sticks out, and only if the transform can be undone, as the
    // area has to be mapped back into the path's units.
    if (!area.contains(t.mapRect(path.boundingRect())) && t.isInvertible()) {
        QPainterPath within;
        within.addRect(t.inverted().mapRect(area));
        shape = path.intersected(within);
    }
    raster::drawWithShadow(painter, shape, Qt::NoPen, brush, {moved, deviceBlur, colour});
}

QRect deviceBounds(const QPainter& painter) {
    const QPaintDevice* device = painter.device();
    QRect bounds = device ? QRect(0, 0, device->width(), device->height()) : QRect();
    // The clip rectangle is in the painter's units, so it is mapped to device pixels, then rounded
    // outwards to keep partly covered ones.
    if (painter.hasClipping())
        bounds &= painter.worldTransform().mapRect(painter.clipBoundingRect()).toAlignedRect();
    return bounds;
}

int graphemeCount(const QString& text) {
    // Counts the boundaries after the start, one per character: a letter with a combining accent
    // gives 1, empty text 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QPainterPath placedGlyphs(const SetText& set, Point topLeft) {
    // The -1 flips y: a glyph point (3, 5) placed at (10, 100) lands on (13, 95).
    return QTransform(1, 0, 0, -1, topLeft.x, topLeft.y).map(set.glyphs);
}

void fillCentredLine(QPainter& painter, const SetText& set, Point centre, const QColor& colour) {
    // With ascent 12, descent 4 and centre 50 the baseline is 46, so the box runs from 42 to 58.
    // Adding the ascent back gives the top that placedGlyphs expects.
    const double baseline = centre.y - (set.ascent - set.descent) / 2;
    painter.fillPath(placedGlyphs(set, Point(centre.x - set.width / 2, baseline + set.ascent)), colour);
}

} // namespace tw::EditorCompositor
