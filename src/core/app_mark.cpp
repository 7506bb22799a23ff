/*
 * Paints the mark with one routine, draw(), and wraps the result as a tray icon, as PNG previews
 * and as a picture of the application. draw() erases pixels to cut the S, so each caller here
 * hands it a transparent image of its own and composes that image afterwards. iconImage() takes
 * the application's window icon first, then the development icon file, and falls back to a drawn
 * picture when neither yields an image. Nothing is kept between calls.
 */
#include "core/app_mark.h"

#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tw::AppMark {

// The painter must be on an image with an alpha channel, and whatever lies under the S is erased
// along with the oval. The caller's transform, pen, brush and composition mode come back through
// save() and restore().
void draw(QPainter& p, const QColor& ink) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Together with the flip this maps y = 0 to the bottom edge (18 in Qt's coordinates) and y =
    // 18 to the top. The move to (9, 9) must precede the rotation, so that the oval turns about
    // the centre of the box.
    p.translate(0, 18);
    p.scale(1, -1);  // y up
    p.translate(9, 9);
    p.rotate(-36.0);  // in the y-up frame, like the angle of the drawing
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QRectF(-5.6, -7.8, 11.2, 15.6));
    QPainterPath s;
    s.moveTo(0.2, -6.6);
    s.cubicTo(-2.4, -4.2, 1.9, -2.4, 0, 0);
    s.cubicTo(-1.9, 2.4, 2.4, 4.2, -0.2, 6.6);
    // Clear ignores the pen's colour and sets the stroked pixels to transparent; black only makes
    // the stroke opaque.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(s);
    p.restore();
}

namespace {

QImage render(int scale, const QColor& ink) {
    QImage img(18 * scale, 18 * scale, QImage::Format_ARGB32_Premultiplied);
    // A scale of 0 or less, or a failed allocation, gives a null image, which png() turns into
    // nothing.
    if (img.isNull()) return img;
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(scale, scale);
    draw(p, ink);
    p.end();
    return img;
}

std::optional<QByteArray> png(const QImage& img) {
    if (img.isNull()) return std::nullopt;
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "PNG")) return std::nullopt;
    return out;
}

constexpr int kMaxScale = 16;

} // namespace

QIcon statusIcon(Look look) {
    const QColor ink = look == Look::Dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    QIcon icon;
    // Gives the icon pixmaps of 18, 36, 54 and 72 pixels, so that QIcon can pick one near the size
    // asked for.
    for (int scale : {1, 2, 3, 4}) icon.addPixmap(QPixmap::fromImage(render(scale, ink)));
    return icon;
}

std::optional<QByteArray> previewPNG(int scale) {
    // The bound keeps the allocation small: at most 288 x 288 pixels here and 2048 x 384 in
    // menuBarPreviewPNG().
    if (scale < 1 || scale > kMaxScale) return std::nullopt;
    return png(render(scale, Qt::black));
}

std::optional<QByteArray> menuBarPreviewPNG(int scale) {
    if (scale < 1 || scale > kMaxScale) return std::nullopt;
    QImage img(128 * scale, 24 * scale, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) return std::nullopt;
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(scale, scale);
    const struct {
        QColor bar, ink;
    } cells[2] = {{QColor::fromRgbF(0.96f, 0.96f, 0.96f), QColor::fromRgbF(0, 0, 0, 0.85f)},
                  {QColor::fromRgbF(0.12f, 0.12f, 0.12f), QColor(255, 255, 255)}};
    for (int i = 0; i < 2; ++i) {
        p.fillRect(QRectF(64.0 * i, 0, 64, 24), cells[i].bar);
        // The icon tinted in the cell's ink: drawn, then filled source-atop.
        QImage layer(18 * scale, 18 * scale, QImage::Format_ARGB32_Premultiplied);
        // A separate layer is needed because the Clear stroke in draw() would otherwise punch
        // through the bar colour.
        layer.fill(Qt::transparent);
        QPainter lp(&layer);
        lp.scale(scale, scale);
        draw(lp, Qt::black);
        // Source-atop leaves the layer's alpha as it is, so the ink stays out of the S and the
        // surroundings.
        lp.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        lp.fillRect(QRectF(0, 0, 18, 18), cells[i].ink);
        lp.end();
        // Centres the 18-point mark in its 64 x 24 cell: x is 23 for the first cell and 87 for the
        // second, y is 3 for both.
        p.drawImage(QRectF(64.0 * i + 32 - 9, 12 - 9, 18, 18), layer);
    }
    p.end();
    return png(img);
}

namespace {

QImage fallbackIcon() {
    constexpr int kScale = 2;
    QImage img(80 * kScale, 80 * kScale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    // From here on coordinates are in points: 80 points cover the 160 pixels.
    img.setDevicePixelRatio(kScale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor fill = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    fill.setAlphaF(0.35f);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0, 0, 80, 80), 18, 18);

    QImage mark(40 * kScale, 40 * kScale, QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::transparent);
    mark.setDevicePixelRatio(kScale);
    {
        QPainter m(&mark);
        m.setRenderHint(QPainter::Antialiasing);
        m.scale(40.0 / 18.0, 40.0 / 18.0);
        draw(m, Appearance::color(ColorRole::Label));
    }
    p.setOpacity(0.9);
    // A 40-point mark in an 80-point square leaves 20 points on each side. The inner block above
    // has already ended the mark's painter, so its pixels are complete.
    p.drawImage(QRectF(20, 20, 40, 40), mark);
    return img;
}

} // namespace

std::optional<QString> developmentIconPath(const QProcessEnvironment& env) {
    const QString path = env.value(QStringLiteral("TARNWICK_DEV_ICON"));
    // A folder or a missing file counts as no icon. A relative path is taken from the current
    // directory and returned absolute.
    if (!path.isEmpty() && QFileInfo(path).isFile())
        return QFileInfo(path).absoluteFilePath();
    return std::nullopt;
}

QImage realIconImage() {
    const QIcon appIcon = QGuiApplication::windowIcon();
    if (!appIcon.isNull()) {
        // Asks for 80 points at double density, so up to 160 pixels a side. An icon that yields no
        // pixmap falls through to the development file.
        const QPixmap pm = appIcon.pixmap(QSize(80, 80), 2.0);
        if (!pm.isNull())
            return pm.toImage();
    }
    if (const auto path = developmentIconPath(QProcessEnvironment::systemEnvironment())) {
        QImageReader reader(*path);
        reader.setAutoTransform(true);
        return reader.read();  // null when it does not read
    }
    return {};
}

QImage iconImage() {
    QImage real = realIconImage();
    return real.isNull() ? fallbackIcon() : real;
}

} // namespace tw::AppMark
