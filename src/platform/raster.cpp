#include "platform/raster.h"

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tw::raster {

namespace {

std::vector<float> kernel(double sigma) {
    const int radius = std::max(1, int(std::ceil(sigma * 3)));
    std::vector<float> k(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double v = std::exp(-(i * i) / (2 * sigma * sigma));
        k[size_t(i + radius)] = float(v);
        sum += v;
    }
    for (float& v : k) v = float(v / sum);
    return k;
}

// One pass along rows (horizontal) or columns; edges count as transparent.
void pass(const QImage& src, QImage& dst, const std::vector<float>& k, bool horizontal) {
    const int w = src.width(), h = src.height();
    const int radius = int(k.size() / 2);
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    std::vector<float> acc(size_t(length) * 4);
    for (int line = 0; line < lines; ++line) {
        std::fill(acc.begin(), acc.end(), 0.f);
        for (int i = 0; i < length; ++i) {
            const QRgb px = horizontal ? reinterpret_cast<const QRgb*>(src.constScanLine(line))[i]
                                       : reinterpret_cast<const QRgb*>(src.constScanLine(i))[line];
            if (px == 0) continue;
            const float a = float(qAlpha(px)), r = float(qRed(px)), g = float(qGreen(px)), b = float(qBlue(px));
            const int lo = std::max(0, i - radius), hi = std::min(length - 1, i + radius);
            for (int j = lo; j <= hi; ++j) {
                const float f = k[size_t(j - i + radius)];
                float* o = &acc[size_t(j) * 4];
                o[0] += a * f;
                o[1] += r * f;
                o[2] += g * f;
                o[3] += b * f;
            }
        }
        for (int i = 0; i < length; ++i) {
            const float* o = &acc[size_t(i) * 4];
            auto c = [](float v) { return std::clamp(int(std::lround(v)), 0, 255); };
            const int a = c(o[0]);
            const QRgb out = qRgba(std::min(c(o[1]), a), std::min(c(o[2]), a), std::min(c(o[3]), a), a);
            if (horizontal)
                reinterpret_cast<QRgb*>(dst.scanLine(line))[i] = out;
            else
                reinterpret_cast<QRgb*>(dst.scanLine(i))[line] = out;
        }
    }
}

} // namespace

void gaussianBlur(QImage& image, double sigma) {
    if (!(sigma >= 0.1) || image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const std::vector<float> k = kernel(sigma);
    QImage tmp(image.size(), QImage::Format_ARGB32_Premultiplied);
    pass(image, tmp, k, true);
    pass(tmp, image, k, false);
}

void drawWithShadow(QPainter& painter, const QPainterPath& path, const QPen& pen, const QBrush& brush,
                    const Shadow& shadow) {
    const QTransform t = painter.worldTransform();
    const QPainterPath device = t.map(path);
    const double sigma = shadow.blur / 2;
    const double strokeHalf = pen.style() == Qt::NoPen ? 0 : pen.widthF() / 2 + 1;
    const double margin = std::ceil(sigma * 3 + strokeHalf + 2);
    const QRect box = device.boundingRect().adjusted(-margin, -margin, margin, margin).toAlignedRect();

    if (shadow.color.alpha() > 0 && !box.isEmpty()) {
        QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            QPainter lp(&layer);
            lp.setRenderHint(QPainter::Antialiasing);
            lp.translate(-box.topLeft());
            lp.setPen(pen);
            lp.setBrush(brush);
            lp.drawPath(device);
            // The shadow keeps the drawn alpha and takes the shadow's colour.
            lp.resetTransform();
            lp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            lp.fillRect(layer.rect(), shadow.color);
        }
        gaussianBlur(layer, sigma);
        painter.save();
        painter.resetTransform();
        painter.drawImage(QPointF(box.topLeft()) + shadow.offset, layer);
        painter.restore();
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(brush);
    painter.drawPath(path);
    painter.restore();
}

} // namespace tw::raster
