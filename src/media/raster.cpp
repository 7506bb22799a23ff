#include "media/raster.h"

#include "system/async.h"

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QImage>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tw::raster {

namespace {

// The cells of a pixellation: side `cell`, borders on multiples of it counted
// from the picture's bottom-left corner, each taking the colour at its
// centre (between pixels the mean of the neighbours), read with the edges
// extended.
class Cells {
public:
    Cells(const QImage& image, int cell)
        : bits_(image.constBits()), bpl_(image.bytesPerLine()), w_(image.width()), h_(image.height()), cell_(cell) {}

    // The colour of the cell i from the left and j from the bottom.
    uint32_t colour(int i, int j) const {
        // A cell's centre c/2 past its corner lies on a pixel's middle when
        // the side is odd and between two pixels when it is even.
        const int x = i * cell_ + cell_ / 2, y = j * cell_ + cell_ / 2;
        if (cell_ % 2 != 0) return at(x, y);
        const uint32_t p[4] = {at(x - 1, y - 1), at(x, y - 1), at(x - 1, y), at(x, y)};
        uint32_t c = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            uint32_t sum = 2;  // rounds the mean of four to the nearest
            for (uint32_t v : p) sum += (v >> shift) & 0xff;
            c |= (sum / 4) << shift;
        }
        return c;
    }

    // Writes row r (y down) of `part` of the pixellated picture to `line`.
    void fillRow(int r, const QRect& part, uint32_t* line) const {
        const int j = (h_ - 1 - r) / cell_;
        for (int i = part.left() / cell_; i * cell_ <= part.right(); ++i) {
            const int from = std::max(i * cell_, part.left()), to = std::min((i + 1) * cell_, part.right() + 1);
            std::fill(line + (from - part.left()), line + (to - part.left()), colour(i, j));
        }
    }

private:
    // The pixel at column x of y-up row y, both clamped into the picture.
    uint32_t at(int x, int y) const {
        x = std::clamp(x, 0, w_ - 1);
        y = std::clamp(y, 0, h_ - 1);
        return reinterpret_cast<const uint32_t*>(bits_ + qsizetype(h_ - 1 - y) * bpl_)[x];
    }

    const uchar* bits_;
    qsizetype bpl_;
    int w_, h_, cell_;
};

// Pixellates `part` of `source` into `out` (part-sized). Rows of one band
// of cells are alike: each band's first row is worked out, the rest copied.
// A cell reads only pixels of its own band, and a band is read before any of
// its rows is written, so `out` may be the source itself.
void pixellatePart(const QImage& source, const QRect& part, int cell, QImage& out) {
    const Cells cells(source, cell);
    const int h = source.height();
    std::vector<uint32_t> line(static_cast<size_t>(part.width()));
    int band = -1;
    for (int r = part.top(); r <= part.bottom(); ++r) {
        if ((h - 1 - r) / cell != band) {
            band = (h - 1 - r) / cell;
            cells.fillRow(r, part, line.data());
        }
        std::copy(line.begin(), line.end(), reinterpret_cast<uint32_t*>(out.scanLine(r - part.top())));
    }
}

} // namespace

void pixellate(QImage& image, int cell) {
    if (cell < 1 || image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || cell == 1) return;
    if (!image.bits()) return;  // detached before the cells take its pixels
    pixellatePart(image, image.rect(), cell, image);
}

QImage pixellated(const QImage& image, const QRect& area, int cell) {
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect part = area & source.rect();
    if (source.isNull() || part.isEmpty()) return QImage();
    if (cell <= 1) return source.copy(part);
    QImage out(part.size(), QImage::Format_ARGB32_Premultiplied);
    if (!out.isNull()) pixellatePart(source, part, cell, out);
    return out;
}

namespace {

void drawPlain(QPainter& painter, const QPainterPath& path, const QPen& pen, const QBrush& brush) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(brush);
    painter.drawPath(path);
    painter.restore();
}

} // namespace

void drawWithShadow(QPainter& painter, const QPainterPath& path, const QPen& pen, const QBrush& brush,
                    const Shadow& shadow) {
    const QTransform t = painter.worldTransform();
    const QPainterPath device = t.map(path);
    const double sigma = shadow.blur / 2;
    const double strokeHalf = pen.style() == Qt::NoPen ? 0 : pen.widthF() / 2 + 1;
    const double margin = std::ceil(sigma * 3 + strokeHalf + 2);
    const QRect box = device.boundingRect().adjusted(-margin, -margin, margin, margin).toAlignedRect();

    if (shadow.color.alpha() > 0 && !box.isEmpty()) {
        // The shadow keeps the drawn alpha and takes the shadow's colour: the
        // alpha alone is drawn and blurred, then coloured.
        QImage cover(box.size(), QImage::Format_Alpha8);
        QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
        if (cover.isNull() || layer.isNull()) return drawPlain(painter, path, pen, brush);
        cover.fill(0);
        {
            QPainter lp(&cover);
            lp.setRenderHint(QPainter::Antialiasing);
            lp.translate(-box.topLeft());
            lp.setPen(pen);
            lp.setBrush(brush);
            lp.drawPath(device);
        }
        gaussianBlurMask(cover, sigma);
        const QRgb colour = qPremultiply(shadow.color.rgba());
        for (int y = 0; y < box.height(); ++y) {
            const uchar* a = cover.constScanLine(y);
            QRgb* out = reinterpret_cast<QRgb*>(layer.scanLine(y));
            for (int x = 0; x < box.width(); ++x) out[x] = byteMul(colour, a[x]);
        }
        painter.save();
        painter.resetTransform();
        painter.drawImage(QPointF(box.topLeft()) + shadow.offset, layer);
        painter.restore();
    }
    drawPlain(painter, path, pen, brush);
}

QImage shrunkBy(const QImage& image, int factor) {
    if (factor < 2 || image.isNull()) return image;
    const QImage::Format f = image.format();
    const bool opaque = f == QImage::Format_RGB32;
    const bool premultiplied = f == QImage::Format_ARGB32_Premultiplied;
    // Other formats are rare here; their conversion is Qt's, pool and all.
    const QImage in = opaque || premultiplied || f == QImage::Format_ARGB32
                          ? image
                          : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const bool straight = in.format() == QImage::Format_ARGB32;
    const int w = in.width(), h = in.height();
    const int ow = (w + factor - 1) / factor, oh = (h + factor - 1) / factor;
    QImage out(ow, oh, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return {};
    std::vector<uint32_t> sums(size_t(ow) * 4);
    for (int oy = 0; oy < oh; ++oy) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int y0 = oy * factor, y1 = std::min(h, y0 + factor);
        for (int y = y0; y < y1; ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(in.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                const QRgb p = straight ? qPremultiply(row[x]) : row[x];
                uint32_t* s = &sums[size_t(x / factor) * 4];
                s[0] += qAlpha(p);
                s[1] += qRed(p);
                s[2] += qGreen(p);
                s[3] += qBlue(p);
            }
        }
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(oy));
        for (int ox = 0; ox < ow; ++ox) {
            const uint32_t n = uint32_t(std::min(w, (ox + 1) * factor) - ox * factor) * uint32_t(y1 - y0);
            const uint32_t* s = &sums[size_t(ox) * 4];
            const auto mean = [n](uint32_t v) { return int((v + n / 2) / n); };
            dst[ox] = qRgba(mean(s[1]), mean(s[2]), mean(s[3]), opaque ? 255 : mean(s[0]));
        }
    }
    return out;
}

namespace {

// How much of the span [0, length) a Gaussian of `sigma` centred on each
// pixel's middle covers, for the `count` pixels from `first` on.
std::vector<float> blurredSpan(double length, int first, int count, double sigma) {
    std::vector<float> out(static_cast<size_t>(count));
    const double k = 1 / (std::max(sigma, 0.0) * std::sqrt(2.0));
    for (int i = 0; i < count; ++i) {
        const double c = first + i + 0.5;
        // Without a blur worth the name, the pixel's own share of the span.
        out[size_t(i)] = sigma < 0.1 ? float(std::clamp(std::min(c + 0.5, length) - std::max(c - 0.5, 0.0), 0.0, 1.0))
                                     : float(0.5 * (std::erf(c * k) - std::erf((c - length) * k)));
    }
    return out;
}

} // namespace

QImage rectShadow(double width, double height, const QRect& area, double blur, const QColor& color) {
    if (area.isEmpty()) return QImage();
    QImage out(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return out;
    const double sigma = blur / 2;
    const std::vector<float> across = blurredSpan(width, area.left(), area.width(), sigma);
    const std::vector<float> down = blurredSpan(height, area.top(), area.height(), sigma);
    const QRgb colour = qPremultiply(color.rgba());
    for (int y = 0; y < area.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        const float d = down[size_t(y)] * 255;
        for (int x = 0; x < area.width(); ++x)
            line[x] = byteMul(colour, uint(std::lround(std::clamp(d * across[size_t(x)], 0.0f, 255.0f))));
    }
    return out;
}

void releaseAway(QImage image) {
    // Below this, giving the memory back costs less than a pool's start.
    constexpr qsizetype kAway = qsizetype(8) << 20;
    if (image.sizeInBytes() < kAway) return;
    startOn(pool(Priority::Background), [image = std::move(image)]() mutable { image = QImage(); });
}

} // namespace tw::raster
