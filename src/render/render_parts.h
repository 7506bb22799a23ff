#pragma once
// Small pieces the renderers share: the red demo mark, a crop in demo
// points and PNG data read back as a picture.
#include "editor/model/annotation.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <optional>

namespace tw::RenderParts {

// A mark with a fresh id in the renderers' red, font size 28, opacity 1.
Annotation redMark(AnnotationTool tool, double strokeWidth);
// The part of `picture` (drawn at `scale`) under a rectangle of demo points;
// a null image when it reaches outside.
QImage cropPoints(const QImage& picture, const QRectF& points, double scale);
QImage readBack(const std::optional<QByteArray>& png);

} // namespace tw::RenderParts
