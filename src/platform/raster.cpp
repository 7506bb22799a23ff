/*
 * Pixellates an image in place and draws a path over a blurred shadow of itself. The two functions
 * share no state; both work in premultiplied ARGB32, where averaging and blurring channels needs
 * no separate weighting by alpha.
 */
#include "platform/raster.h"

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tw::raster {

// Samples one colour per cell, then floods the cells. Sampling must finish before any row is
// written, since the picture is its own source. Cells are counted from the bottom-left corner, so
// partial ones fall at the top and right.
void pixellate(QImage& image, int cell) {
    if (cell < 1 || image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || cell == 1) return;
    const int w = image.width(), h = image.height();
    const uchar* bits = image.constBits();
    const qsizetype bpl = image.bytesPerLine();
    // The pixel at column x of y-up row y, both clamped into the picture.
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return reinterpret_cast<const uint32_t*>(bits + qsizetype(h - 1 - y) * bpl)[x];
    };
    // A cell's centre c/2 past its corner lies on a pixel's middle when the
    // side is odd and between two pixels when it is even.
    const int half = cell / 2;
    const bool between = cell % 2 == 0;
    // Rounds up so that partial cells count: a width of 10 with cells of 4 gives 3 columns. The
    // last centre is then x = 10, which at() clamps to 9.
    const int cols = (w + cell - 1) / cell, rows = (h + cell - 1) / cell;
    std::vector<uint32_t> colours(size_t(cols) * size_t(rows));
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            const int x = i * cell + half, y = j * cell + half;
            uint32_t c;
            if (!between) {
                c = at(x, y);
            } else {
                const uint32_t p[4] = {at(x - 1, y - 1), at(x, y - 1), at(x - 1, y), at(x, y)};
                c = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    uint32_t sum = 2;  // rounds the mean of four to the nearest
                    for (uint32_t v : p) sum += (v >> shift) & 0xff;
                    c |= (sum / 4) << shift;
                }
            }
            colours[size_t(j) * size_t(cols) + size_t(i)] = c;
        }
    for (int r = 0; r < h; ++r) {
        uint32_t* line = reinterpret_cast<uint32_t*>(image.scanLine(r));
        // Image rows run downwards and cell rows upwards: with h = 10 and cell = 4, r = 0 is y-up
        // row 9, in cell row 2.
        const uint32_t* cellRow = &colours[size_t((h - 1 - r) / cell) * size_t(cols)];
        for (int x = 0; x < w; ++x) line[x] = cellRow[x / cell];
    }
}

void drawWithShadow(QPainter& painter, const QPainterPath& path, const QPen& pen, const QBrush& brush,
                    const Shadow& shadow) {
    const QTransform t = painter.worldTransform();
    const QPainterPath device = t.map(path);
    const double sigma = shadow.blur / 2;
    const double strokeHalf = pen.style() == Qt::NoPen ? 0 : pen.widthF() / 2 + 1;
    // Room for three sigmas of blur plus the stroke: blur 10 and a pen 2 wide give 15 + 2 + 2 = 19
    // pixels on each side.
    const double margin = std::ceil(sigma * 3 + strokeHalf + 2);
    const QRect box = device.boundingRect().adjusted(-margin, -margin, margin, margin).toAlignedRect();

    if (shadow.color.alpha() > 0 && !box.isEmpty()) {
        QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            // Scoped so that this painter has ended before the blur touches the layer's pixels.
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
        // The layer is already in device pixels; with the transform left on, it would be applied
        // twice and would also distort the offset.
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
