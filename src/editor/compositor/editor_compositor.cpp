#include "editor/compositor/editor_compositor.h"

#include "core/stamp_renderer.h"
#include "editor/compositor/mark_drawing.h"
#include "editor/compositor/paint_support.h"

#include "media/raster.h"

#include <QColorSpace>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace tw::EditorCompositor {

bool withinBudget(double width, double height) {
    if (!std::isfinite(width) || !std::isfinite(height)) return false;
    const double w = std::trunc(width), h = std::trunc(height);
    if (w < 1 || h < 1 || w > double(INT_MAX / 4) || h > double(INT_MAX)) return false;
    return w * h * 4 <= double(kCanvasBudgetBytes);
}

namespace {

// A copy of an ARGB32 premultiplied picture on a canvas of its own.
QImage copied(const QImage& image) {
    QImage out = raster::newCanvas(image.width(), image.height());
    if (out.isNull()) return out;
    const size_t row = size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) std::memcpy(out.scanLine(y), image.constScanLine(y), row);
    return out;
}

// Whether the canvas is the region layer itself, pixel for pixel: it does
// not grow, and no mark or spotlight draws on it.
bool drawsNothing(const std::vector<Annotation>& marks, Size picture) {
    if (!(canvasArea(marks, picture) == Rect(0, 0, picture.width, picture.height))) return false;
    return std::all_of(marks.begin(), marks.end(), [](const Annotation& m) {
        return m.tool == AnnotationTool::blur || m.tool == AnnotationTool::mosaic || m.tool == AnnotationTool::erase;
    });
}

// The canvas, as markedCanvas; with `anyOpaqueFormat` a canvas that is the
// region layer itself keeps the layer's format when it has no alpha (the
// frame takes it as it is), so a huge picture is not copied to convert it.
std::optional<QImage> canvasOf(const QImage& base, const std::vector<Annotation>& marks,
                               const std::optional<QImage>& regions, bool anyOpaqueFormat) {
    if (base.isNull()) return std::nullopt;
    const int W = base.width(), H = base.height();
    const Rect area = canvasArea(marks, Size(W, H));
    if (!finiteRect(area) || !withinBudget(area.width(), area.height())) return std::nullopt;
    const int cw = int(std::trunc(area.width())), ch = int(std::trunc(area.height()));
    const bool given = regions && regions->size() == base.size();
    QImage layer = given ? *regions : regionLayer(base, marks);
    // Only a magnifier reads the layer beneath the marks.
    const bool lensed = std::any_of(marks.begin(), marks.end(),
                                    [](const Annotation& m) { return m.tool == AnnotationTool::magnifier; });
    // Nothing drawn: the layer is the canvas as it is, shared, not copied.
    const bool bare = drawsNothing(marks, Size(W, H));

    // Without growth the canvas starts as the region layer itself: a layer
    // made here that no magnifier reads becomes the canvas as it is, any
    // other is copied (the caller's layer and picture stay as they are). A
    // grown canvas starts with the picture's border colour round the layer.
    const bool grown = !(area == Rect(0, 0, W, H)) || cw != W || ch != H;
    QImage canvas;
    if (!grown) {
        if (!(bare && anyOpaqueFormat && !layer.hasAlphaChannel()))
            layer = layer.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (bare || (!given && !lensed && layer.constBits() != base.constBits()))
            canvas = std::move(layer);
        else canvas = copied(layer);
    } else {
        canvas = raster::newCanvas(cw, ch);
        if (!canvas.isNull()) canvas.fill(cw != W || ch != H ? extensionColor(base) : QColor(Qt::transparent));
    }
    if (canvas.isNull()) return std::nullopt;
    canvas.setDevicePixelRatio(1);
    if (base.colorSpace().isValid()) canvas.setColorSpace(base.colorSpace());
    if (bare && !grown) return canvas;

    QPainter p(&canvas);
    if (!p.isActive()) return std::nullopt;
    p.setTransform(pictureToDevice(Rect(area.minX(), area.minY(), cw, ch)));
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (grown) drawImageIn(p, layer, Rect(0, 0, W, H));
    const std::vector<Rect> holes = Annotation::spotlightRects(marks);
    if (!holes.empty()) drawSpotlight(p, area, holes, spotlightDim(marks));
    drawMarks(p, marks, layer.isNull() ? nullptr : &layer);
    p.end();
    return canvas;
}

} // namespace

Rect canvasArea(const std::vector<Annotation>& marks, Size pictureSize) {
    const Rect whole(0, 0, pictureSize.width, pictureSize.height);
    if (cropRect(marks, pictureSize)) return whole;
    return Annotation::expandedCanvas(marks, pictureSize).value_or(whole);
}

std::optional<QImage> markedCanvas(const QImage& base, const std::vector<Annotation>& marks,
                                   const std::optional<QImage>& regions) {
    return canvasOf(base, marks, regions, false);
}

QImage cropped(const QImage& image, const Rect& crop) {
    const Rect c = crop.standardized();
    if (image.isNull() || !finiteRect(c)) return image;
    // Rows of the image run from the top; the crop's from the bottom.
    const QRect cut = QRectF(c.minX(), image.height() - c.maxY(), c.width(), c.height()).toAlignedRect() &
                      image.rect();
    if (cut.isEmpty()) return image;
    QImage piece = image.copy(cut);  // a picture of its own: nothing outside the crop travels with it
    return piece.isNull() ? image : piece;
}

QImage flatten(const QImage& base, const std::vector<Annotation>& marks, const Backdrop& backdrop,
               const std::optional<StampSpec>& stamp, const std::optional<QImage>& regions,
               std::optional<double> outputScale, const Ground& ground) {
    // The frame converts what it is given, and draws an opaque picture as it is.
    std::optional<QImage> canvas = canvasOf(base, marks, regions, backdrop.enabled && !stamp);
    if (!canvas) return base;
    QImage image = std::move(*canvas);
    if (const std::optional<Rect> crop = cropRect(marks, Size(base.width(), base.height())))
        image = cropped(image, *crop);
    if (stamp)
        if (std::optional<QImage> stamped = StampRenderer::burn(image, *stamp)) image = std::move(*stamped);
    if (backdrop.enabled) image = framed(image, backdrop, true, ground);
    if (outputScale && std::isfinite(*outputScale) && *outputScale > 0 && *outputScale != 1)
        image = resized(image, *outputScale);
    return image;
}

QImage flatten(const QImage& base, const std::vector<Annotation>& marks) {
    return flatten(base, marks, Backdrop{}, std::nullopt, std::nullopt, std::nullopt);
}

} // namespace tw::EditorCompositor
