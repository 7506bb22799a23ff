#include "render/render_parts.h"

#include <cmath>

namespace tw::RenderParts {

Annotation redMark(AnnotationTool tool, double strokeWidth) {
    Annotation a;
    a.tool = tool;
    a.strokeColor = AnnotationRGBA{0.93, 0.21, 0.21, 1};
    a.strokeWidth = strokeWidth;
    a.fontSize = 28;
    return a;
}

QImage cropPoints(const QImage& picture, const QRectF& points, double scale) {
    const QRect pixels(int(std::lround(points.x() * scale)), int(std::lround(points.y() * scale)),
                       int(std::lround(points.width() * scale)), int(std::lround(points.height() * scale)));
    if (picture.isNull() || !picture.rect().contains(pixels)) return {};
    return picture.copy(pixels);
}

QImage readBack(const std::optional<QByteArray>& png) { return png ? QImage::fromData(*png, "PNG") : QImage(); }

} // namespace tw::RenderParts
