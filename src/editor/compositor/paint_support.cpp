#include "editor/compositor/paint_support.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

namespace tw::EditorCompositor {

QColor rgba(const AnnotationRGBA& c, double alpha) {
    return QColor::fromRgbF(float(unit(c.r)), float(unit(c.g)), float(unit(c.b)), float(unit(alpha)));
}

void addRoundedRect(QPainterPath& path, const Rect& r, double radius) {
    const Rect s = r.standardized();
    const double k = std::clamp(finiteOr(radius, 0), 0.0, std::min(s.width(), s.height()) / 2);
    if (k > 0) path.addRoundedRect(s.toQt(), k, k);
    else path.addRect(s.toQt());
}

raster::Shadow deviceShadow(const QPainter& painter, Point offset, double blur, const QColor& colour) {
    const QTransform t = painter.worldTransform();
    const QPointF moved = t.map(QPointF(offset.x, offset.y)) - t.map(QPointF(0, 0));
    const double scale = std::sqrt(std::abs(t.determinant()));
    return {moved, finiteOr(blur, 0) * scale, colour};
}

QRect deviceBounds(const QPainter& painter) {
    const QPaintDevice* device = painter.device();
    QRect bounds = device ? QRect(0, 0, device->width(), device->height()) : QRect();
    if (painter.hasClipping())
        bounds &= painter.worldTransform().mapRect(painter.clipBoundingRect()).toAlignedRect();
    return bounds;
}

int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QPainterPath placedGlyphs(const SetText& set, Point topLeft) {
    return QTransform(1, 0, 0, -1, topLeft.x, topLeft.y).map(set.glyphs);
}

void fillCentredLine(QPainter& painter, const SetText& set, Point centre, const QColor& colour) {
    const double baseline = centre.y - (set.ascent - set.descent) / 2;
    painter.fillPath(placedGlyphs(set, Point(centre.x - set.width / 2, baseline + set.ascent)), colour);
}

} // namespace tw::EditorCompositor
