#include "render/render_parts.h"

#include "capture/overlay_controller.h"
#include "capture/overlay_view.h"
#include "core/image_writer.h"

#include <QDateTime>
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

std::optional<CapturedShot> demoShot(const QImage& grab, double scale) {
    const auto png = grab.isNull() ? std::nullopt : ImageWriter::pngData(grab);
    if (!png) return std::nullopt;
    const double W = grab.width(), H = grab.height();
    CapturedShot shot;
    shot.id = CapturedShot::nextID();
    shot.image = grab;
    shot.png = PngData::ready(*png);
    shot.date = QDateTime::currentDateTime();
    shot.target = CaptureTarget{1, Rect(200, 200, W / scale, H / scale), Rect(200, 200, W / scale, H / scale), int(W),
                                int(H), scale, Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 875)};
    shot.method = CaptureMethod::Area;
    return shot;
}

std::optional<QByteArray> overlayPNG(const QImage& picture, double scale, const OverlayShot& shot) {
    if (picture.isNull() || !(scale > 0)) return std::nullopt;
    OverlayController controller;
    controller.setRulerEnabled(shot.ruler);
    OverlayView view(Rect(0, 0, picture.width() / scale, picture.height() / scale), &controller, 0, scale);
    view.setFrozen(FrozenPicture{picture, nullptr});
    view.pointerInside = true;
    view.referenceColor = shot.reference;
    view.previewHidesLoupe = false;
    view.previewPillScale = std::nullopt;
    view.pointer = Point(shot.pointer.x(), shot.pointer.y());
    if (shot.drag) {
        view.dragStart = Point(shot.drag->left(), shot.drag->top());
        view.currentRect = Rect(shot.drag->left(), shot.drag->top(), shot.drag->width(), shot.drag->height());
    }
    view.refresh();
    return view.snapshotPNG();
}

} // namespace tw::RenderParts
