/*
 * Builds two pictures from their arguments alone: a flat one whose red and green go above 1.0, and
 * a line of black text on white. Both return a null image for a non-positive size or a failed
 * allocation, so a caller has to test isNull().
 */
#include "core/synthetic_images.h"

#include <QColorSpace>
#include <QFont>
#include <QPainter>

namespace tw {

QImage SyntheticImages::extendedRange(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    QImage image(width, height, QImage::Format_RGBA32FPx4_Premultiplied);
    if (image.isNull()) return {};
    for (int y = 0; y < height; ++y) {
        auto* px = reinterpret_cast<float*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            px[4 * x + 0] = 2.0f;
            px[4 * x + 1] = 1.5f;
            px[4 * x + 2] = 0.5f;
            px[4 * x + 3] = 1.0f;
        }
    }
    // Only tags the picture: the floats written above stay as they are and are read as linear P3.
    image.setColorSpace(QColorSpace(QColorSpace::Primaries::DciP3D65, QColorSpace::TransferFunction::Linear));
    return image;
}

QImage SyntheticImages::text(const QString& text, int width, int height, double fontSize) {
    if (width <= 0 || height <= 0) return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A medium sans face with Hangul coverage when one is installed; the
    // font system falls back per glyph otherwise.
    QFont font(QStringLiteral("Noto Sans CJK KR"));
    font.setFamilies({QStringLiteral("Noto Sans CJK KR"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Medium);
    // Qt takes only pixel sizes above 0, so 0.3, which rounds to 0, becomes 1.
    font.setPixelSize(qMax(1, qRound(fontSize)));
    p.setFont(font);
    p.setPen(Qt::black);
    // QPainter counts y downward. With height 200 and size 30 the baseline is 90 from the bottom,
    // drawn at y 110.
    const double baselineFromBottom = height * 0.5 - fontSize / 3;
    p.drawText(QPointF(40, height - baselineFromBottom), text);
    return image;
}

} // namespace tw
