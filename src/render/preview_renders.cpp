#include "render/preview_renders.h"

#include "platform/widget_png.h"
#include "settings/settings_preview.h"

#include <QPainter>
#include <algorithm>
#include <vector>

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

std::optional<PickerPreview::Spots> PickerPreview::spots(const PreviewAnchors& anchors, int pixelWidth, int pixelHeight) {
    const std::vector<QRectF> cards = anchors.cards();
    if (cards.size() < 2 || pixelWidth <= 0 || pixelHeight <= 0) return std::nullopt;
    const std::optional<QRectF> label = anchors.label(QStringLiteral("Tokens:"));
    if (!label) return std::nullopt;
    const double s = anchors.pixelScale();
    const double W = pixelWidth, H = pixelHeight;
    // The label with its top measured from the picture's top.
    const QRectF top(label->x(), anchors.pixelHeight() - label->bottom(), label->width(), label->height());
    Spots out;
    // Halved: pixels become points of an overlay drawn at scale 2, whatever s is.
    out.loupePoint = QPointF((W - 10 * s) * 0.5, top.center().y() * 0.5);
    out.rulerPoint = QPointF(0.666 * W * 0.5, (H - (cards[0].top() + cards[1].bottom()) / 2) * 0.5);
    out.sampleRect = QRectF(top.left() / W, top.top() / H, 0.1, std::min(14 * s, top.height()) / H);
    return out;
}

} // namespace tw
