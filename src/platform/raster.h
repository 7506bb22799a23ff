#pragma once
// Drawing helpers on QImage (ARGB32 premultiplied): picture coordinates with
// the origin at the bottom-left corner (y up), a separable Gaussian blur and
// soft shadows in the manner of the picture model's drawing rules.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>

class QBrush;
class QPainter;
class QPainterPath;
class QPen;

namespace tw::raster {

// Converts y-up picture coordinates of a canvas `height` pixels high into
// the painter's y-down ones.
inline QPointF fromYUp(double height, double x, double y) { return {x, height - y}; }
inline QRectF fromYUp(double height, double x, double y, double w, double h) {
    return {x, height - y - h, w, h};
}

// Blurs every channel of a premultiplied image in place with a Gaussian of
// standard deviation `sigma` pixels (nothing for sigma below 0.1).
void gaussianBlur(QImage& image, double sigma);

// A soft shadow: `offset` in device pixels (y down), `blur` as a blur radius
// in pixels (the Gaussian's sigma is half of it), `color` with its alpha.
struct Shadow {
    QPointF offset;
    double blur = 0;
    QColor color;
};

// Draws `path` with `pen` and `brush` (either may be Qt::NoPen / Qt::NoBrush)
// over its shadow: the shadow takes the alpha of what is drawn, times the
// shadow colour. The painter's transform applies to the path only.
void drawWithShadow(QPainter& painter, const QPainterPath& path, const QPen& pen, const QBrush& brush,
                    const Shadow& shadow);

} // namespace tw::raster
