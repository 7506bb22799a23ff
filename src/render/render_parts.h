#pragma once
// Small pieces the renderers share: the red demo mark, a crop in demo
// points and PNG data read back as a picture.
#include "core/captured_shot.h"
#include "editor/model/annotation.h"
#include "media/raster_pixels.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <optional>

namespace tw::RenderParts {

// A mark with a fresh id in the renderers' red, font size 28, opacity 1.
Annotation redMark(AnnotationTool tool, double strokeWidth);
// The part of `picture` (drawn at `scale`) under a rectangle of demo points;
// a null image when it reaches outside.
QImage cropPoints(const QImage& picture, const QRectF& points, double scale);
QImage readBack(const std::optional<QByteArray>& png);
// An area grab of `grab` (drawn at `scale`) at (200, 200) on display 1 of a
// 1440 x 900-point screen, as the cards get it; nothing without its PNG.
std::optional<CapturedShot> demoShot(const QImage& grab, double scale);

// The selection overlay over `picture` drawn at `scale`: the pointer in
// points, the selection being dragged when given, the loupe shown.
struct OverlayShot {
    QPointF pointer;
    std::optional<QRectF> drag;
    std::optional<RGB8> reference;
    bool ruler = false;
};
std::optional<QByteArray> overlayPNG(const QImage& picture, double scale, const OverlayShot& shot);

} // namespace tw::RenderParts
