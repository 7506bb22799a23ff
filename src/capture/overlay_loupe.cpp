/*
 * Places the loupe and its reading, composes the reading's text and draws the magnified pixels.
 * Layout comes first, from the pointer, the view size and the measured text; its loupe rectangle
 * is then given to paint, which draws the shadow, the clipped pixels, the grid and the rim in that
 * order. Nothing is kept between calls except one blurred shadow image.
 */
#include "capture/overlay_loupe.h"

#include "capture/selection_geometry.h"
#include "media/raster.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace tw::OverlayLoupe {

QString readingText(const Point& pointer, const RGB8& color, const std::optional<RGB8>& reference,
                    LoupeColorFormat format, const std::optional<QString>& copied) {
    if (copied) return *copied;
    if (reference) return ColorContrast::summary(*reference, color);
    return QStringLiteral("%1, %2  %3")
        .arg(static_cast<long long>(std::trunc(pointer.x)))
        .arg(static_cast<long long>(std::trunc(pointer.y)))
        .arg(LoupeColorFormats::string(format, color));
}

Layout layout(const Point& pointer, const Size& v, const std::optional<Size>& textSize) {
    Layout out;
    out.loupe = OverlayGeometry::loupeFrame(pointer, v, kSide);
    // The shadow has a sigma of 5 points and lies 2 lower, so three sigmas reach about 17 points
    // down; 18 makes room for that and for the rim.
    Rect area = out.loupe.insetBy(-18, -18);
    if (textSize) {
        const double w = std::ceil(textSize->width) + 36;  // margins and the swatch
        const double h = std::ceil(textSize->height) + 8;
        double x = out.loupe.midX() - w / 2;
        // Centred under the loupe, then held 8 points inside the view: a 200-point pill centred on
        // x 980 in a 1000-point view moves from 880 to 792. In a view too narrow for it the left
        // margin wins.
        x = std::min(std::max(x, 8.0), std::max(v.width - w - 8, 8.0));
        double y = std::max(out.loupe.maxY() + 8, 8.0);
        y = std::min(y, std::max(v.height - h - 8, 8.0));
        out.pill = Rect(x, y, w, h);
        area = area.united(out.pill->insetBy(-10, -10));
    }
    const Rect cut = area.intersection(Rect(0, 0, v.width, v.height));
    out.area = cut.isNull() ? Rect(0, 0, 0, 0) : cut;
    return out;
}

namespace {

QRectF q(const Rect& r) { return r.toQt(); }

// A soft shadow under a circle, drawn before the loupe so that it darkens
// only what lies around it. The blurred circle depends only on its size in
// device pixels, so it is made once and reused on every pointer move.
void paintShadow(QPainter& p, const QRectF& oval) {
    const raster::Shadow shadow{QPointF(0, 2), 10, QColor::fromRgbF(0, 0, 0, 0.4f)};
    const QRectF device = p.worldTransform().mapRect(oval);
    // Blur and offset follow the painter's world transform: under a factor of 2, a 118-point
    // circle becomes 236 wide and its sigma goes from 5 to 10.
    const double scale = device.width() / std::max(oval.width(), 1e-9);
    const double sigma = shadow.blur / 2 * scale;
    // Room for the blur to fade out before the image's edge; a sigma of 5 gives 17 on each side.
    const double margin = std::ceil(sigma * 3 + 2);
    static QImage cached;
    static QSizeF cachedFor;
    // Width and sigma are enough as a key because the shape is a circle.
    const QSizeF key(device.width(), sigma);
    if (cached.isNull() || cachedFor != key) {
        const QSize size = QSizeF(device.width() + 2 * margin, device.height() + 2 * margin).toSize();
        if (size.isEmpty()) return;
        cached = QImage(size, QImage::Format_ARGB32_Premultiplied);
        cached.fill(Qt::transparent);
        {
            QPainter lp(&cached);
            lp.setRenderHint(QPainter::Antialiasing);
            lp.setPen(Qt::NoPen);
            lp.setBrush(shadow.color);
            lp.drawEllipse(QRectF(margin, margin, device.width(), device.height()));
        }
        raster::gaussianBlur(cached, sigma);
        cachedFor = key;
    }
    p.save();
    // The cached image already has its transformed size, so drawing it under the same transform
    // would scale it twice. Subtracting the margin puts the circle, not the image's corner, at the
    // oval's place.
    p.resetTransform();
    p.drawImage(device.topLeft() - QPointF(margin, margin) + shadow.offset * scale, cached);
    p.restore();
}

} // namespace

void paint(QPainter& p, const QImage& picture, const Rect& f, const Point& pixel, double scale) {
    const QRectF frame = q(f);
    paintShadow(p, frame.adjusted(1, 1, -1, -1));

    const int px = int(pixel.x), py = int(pixel.y);
    // Seven pixels to each side of the centre one: pixel (100, 50) gives columns 93 to 107 and
    // rows 43 to 57.
    const QRect square(px - 7, py - 7, kSpan, kSpan);
    const QRect cut = square.intersected(picture.rect());

    p.save();
    QPainterPath oval;
    oval.addEllipse(frame);
    p.setClipPath(oval);
    p.fillRect(frame, Qt::black);  // pixels outside the picture stay black
    if (!cut.isEmpty()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // Pixels keep their place when the square hangs over the picture's edge. At pixel x 2 the
        // square starts at -5 and the cut at 0, so drawing begins 40 points right of the frame's
        // left edge.
        const QRectF to(f.minX() + kZoom * (cut.x() - square.x()), f.minY() + kZoom * (cut.y() - square.y()),
                        kZoom * cut.width(), kZoom * cut.height());
        // Only the few pixels shown: drawing from the whole picture may
        // convert all of it first.
        p.drawImage(to, picture.copy(cut));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    // One device pixel on any display; one point below a scale of 1.
    const double t = 1.0 / std::max(scale, 1.0);
    QPainterPath grid;
    for (int k = 0; k <= kSpan; ++k) {
        const double x = f.minX() + kZoom * k, y = f.minY() + kZoom * k;
        grid.moveTo(x, f.minY());
        grid.lineTo(x, f.maxY());
        grid.moveTo(f.minX(), y);
        grid.lineTo(f.maxX(), y);
    }
    p.strokePath(grid, QPen(QColor::fromRgbF(0, 0, 0, 0.35f), t));
    const QRectF centre(f.minX() + 7 * kZoom, f.minY() + 7 * kZoom, kZoom, kZoom);
    QPainterPath c;
    c.addRect(centre);
    // The wider black stroke under the white one leaves a dark line on both sides, so the frame
    // stands out on light and dark pixels alike.
    p.strokePath(c, QPen(Qt::black, 3 * t));
    p.strokePath(c, QPen(Qt::white, t));
    p.restore();

    // The circular clip is gone by now; it would cut off the outer half of the rim, which
    // straddles the frame's edge.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.4f), 1));
    p.drawEllipse(frame.adjusted(-1.25, -1.25, 1.25, 1.25));
    p.setPen(QPen(Qt::white, 2.5));
    p.drawEllipse(frame);
    p.restore();
}

} // namespace tw::OverlayLoupe
