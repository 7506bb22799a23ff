/*
 * Turns widgets into PNG data through the widgetpng helpers and works out what the colour-picker
 * previews need. For those, a caller flattens the settings picture with opaque(), gets the pointer
 * places and a search area from spots(), and hands that area to darkest(). The area is in
 * fractions, so it fits the picture at any size, while the pointer places are points at scale 2.
 * No state is kept between calls.
 */
#include "render/preview_renders.h"

#include "platform/widget_png.h"
#include "settings/settings_preview.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tw {

namespace {

// Relative luminance of the linearised sRGB components.
double luminance(const RGB8& c) {
    const auto lin = [](uint8_t v) {
        const double x = v / 255.0;
        // The switch falls between 10 and 11: 10 / 255 is about 0.039 and takes the straight part,
        // 11 / 255 is about 0.043 and takes the power curve.
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

} // namespace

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
    // Card rectangles count y upwards, so the middle of the gap is subtracted from H. With H 1000,
    // a first card ending at 600 and a second starting at 560, the middle is 580, which is 420
    // pixels or 210 points from the top.
    out.rulerPoint = QPointF(0.666 * W * 0.5, (H - (cards[0].top() + cards[1].bottom()) / 2) * 0.5);
    out.sampleRect = QRectF(top.left() / W, top.top() / H, 0.1, std::min(14 * s, top.height()) / H);
    return out;
}

std::optional<RGB8> PickerPreview::darkest(const QImage& picture, const QRectF& area) {
    const auto grid = PixelGrid::make(picture);
    if (!grid) return std::nullopt;
    // Held to the last column, so that the first pixel read exists even for an area outside the
    // picture.
    const int x0 = std::clamp(int(area.left() * grid->width), 0, grid->width - 1);
    const int y0 = std::clamp(int(area.top() * grid->height), 0, grid->height - 1);
    const int x1 = std::clamp(int(area.right() * grid->width), 0, grid->width);
    const int y1 = std::clamp(int(area.bottom() * grid->height), 0, grid->height);
    // Also the answer when the area covers no whole pixel and the loops never run.
    RGB8 best = grid->at(x0, y0);
    double bestLuma = luminance(best);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const RGB8 c = grid->at(x, y);
            if (const double l = luminance(c); l < bestLuma) {
                best = c;
                bestLuma = l;
            }
        }
    return best;
}

} // namespace tw
