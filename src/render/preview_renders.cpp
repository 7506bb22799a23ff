#include "render/preview_renders.h"

#include "platform/widget_png.h"

#include <QPainter>

namespace tw {

std::optional<QByteArray> PreviewRenders::png(QWidget* view, double scale) { return widgetpng::png(view, scale); }

std::optional<QByteArray> PreviewRenders::opaquePNG(QWidget* view, double scale) {
    return widgetpng::opaquePNG(view, scale);
}

std::optional<QByteArray> PreviewRenders::bannerPNG(QWidget* view, const QColor& ground) {
    return widgetpng::framedPNG(view, ground);
}

QImage PickerPreview::opaque(const QImage& picture) {
    if (picture.isNull()) return {};
    QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return {};
    out.fill(QColor::fromRgbF(0.925f, 0.925f, 0.925f));
    QPainter p(&out);
    p.drawImage(0, 0, picture);
    return out;
}

} // namespace tw
