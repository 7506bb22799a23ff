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

// Rows into a float buffer, then columns back into the image, so the
// faint tails are not rounded away between the passes; edges count as
// transparent.
void blur(QImage& image, const std::vector<float>& k) {
    const int w = image.width(), h = image.height();
    const int radius = int(k.size() / 2);
    std::vector<float> rows(size_t(w) * size_t(h) * 4, 0.f);
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        float* out = &rows[size_t(y) * size_t(w) * 4];
        for (int x = 0; x < w; ++x) {
            const QRgb px = line[x];
            if (px == 0) continue;
            const float a = float(qAlpha(px)), r = float(qRed(px)), g = float(qGreen(px)), b = float(qBlue(px));
            const int lo = std::max(0, x - radius), hi = std::min(w - 1, x + radius);
            for (int j = lo; j <= hi; ++j) {
                const float f = k[size_t(j - x + radius)];
                float* o = out + size_t(j) * 4;
                o[0] += a * f;
                o[1] += r * f;
                o[2] += g * f;
                o[3] += b * f;
            }
        }
    }
    std::vector<float> column(size_t(h) * 4);
    auto c = [](float v) { return std::clamp(int(std::lround(v)), 0, 255); };
    for (int x = 0; x < w; ++x) {
        std::fill(column.begin(), column.end(), 0.f);
        for (int y = 0; y < h; ++y) {
            const float* in = &rows[(size_t(y) * size_t(w) + size_t(x)) * 4];
            if (in[0] == 0.f && in[1] == 0.f && in[2] == 0.f && in[3] == 0.f) continue;
            const int lo = std::max(0, y - radius), hi = std::min(h - 1, y + radius);
            for (int j = lo; j <= hi; ++j) {
                const float f = k[size_t(j - y + radius)];
                float* o = &column[size_t(j) * 4];
                for (int ch = 0; ch < 4; ++ch) o[ch] += in[ch] * f;
            }
        }
        for (int y = 0; y < h; ++y) {
            const float* o = &column[size_t(y) * 4];
            const int a = c(o[0]);
            reinterpret_cast<QRgb*>(image.scanLine(y))[x] =
                qRgba(std::min(c(o[1]), a), std::min(c(o[2]), a), std::min(c(o[3]), a), a);
        }
    }
}

} // namespace

void gaussianBlur(QImage& image, double sigma) {
    if (!(sigma >= 0.1) || image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    blur(image, kernel(sigma));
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
