#include "render/store_frames.h"

#include "media/raster.h"
#include "platform/widget_png.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>

namespace tw {

double StoreFrames::density(const QStringList& args) {
    const qsizetype at = args.indexOf(QStringLiteral("--store-density"));
    if (at < 0 || at + 1 >= args.size()) return 2;
    const QString& text = args[at + 1];
    // The whole text must be a number, without blanks around it.
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || text.trimmed().size() != text.size() || !std::isfinite(value) || value < 2 || value > 8) return 2;
    return value;
}

double StoreFrames::scale() {
    static const double value = density(QCoreApplication::arguments());
    return value;
}

QDateTime StoreFrames::demoDate() { return QDateTime::fromSecsSinceEpoch(1791584100, Qt::UTC); }

void StoreFrames::present(QWidget* window, bool activate) {
    if (!activate || !window) return;
    window->show();
    window->raise();
    window->activateWindow();
    QEventLoop settle;
    QTimer::singleShot(400, &settle, &QEventLoop::quit);
    settle.exec();
    const bool appActive = QApplication::applicationState() == Qt::ApplicationActive;
    const bool key = window->isActiveWindow();
    std::printf("store frames: %s app active %s, key %s\n", window->windowTitle().toUtf8().constData(),
                appActive ? "true" : "false", key ? "true" : "false");
    std::fflush(stdout);
}

QImage StoreFrames::compose(const QImage& ground, const std::vector<Piece>& pieces, double scale) {
    if (ground.isNull()) return {};
    QImage out = ground.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return {};
    out.setDevicePixelRatio(1);
    QPainter p(&out);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    for (const Piece& piece : pieces) {
        const QRectF rect(piece.origin.x() * scale, piece.origin.y() * scale, piece.picture.width(),
                          piece.picture.height());
        p.save();
        if (piece.cornerRadius) {
            const double r = *piece.cornerRadius * scale;
            QPainterPath path;
            path.addRoundedRect(rect, r, r);
            // The shadow falls 14 points down with a 40-point blur.
            const double blur = 40 * scale;
            const QRectF area = rect.adjusted(-blur * 1.5, -blur * 1.5, blur * 1.5, blur * 1.5);
            QImage shadow(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
            if (!shadow.isNull()) {
                shadow.fill(Qt::transparent);
                {
                    QPainter sp(&shadow);
                    sp.setRenderHint(QPainter::Antialiasing);
                    sp.fillPath(path.translated(-area.topLeft()), QColor::fromRgbF(0, 0, 0, piece.frosted ? 0.22f : 0.35f));
                }
                raster::gaussianBlur(shadow, blur / 2);
                p.drawImage(area.topLeft() + QPointF(0, 14 * scale), shadow);
            }
            p.setClipPath(path);
        }
        if (piece.frosted) {
            // The ground blurred under the piece (not the pieces before it), then a white veil.
            const QImage under = raster::gaussianBlurred(ground.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                                         rect.toAlignedRect(), 15 * scale, raster::Edges::extend);
            if (!under.isNull()) {
                p.drawImage(rect.toAlignedRect().topLeft(), under);
                p.fillRect(rect, QColor::fromRgbF(1, 1, 1, 0.72f));
            }
        }
        p.drawImage(rect, piece.picture);
        p.restore();
    }
    p.end();
    return out;
}

QImage StoreFrames::resized(const QImage& picture, QSizeF pixels) {
    const QSize size(int(std::lround(pixels.width())), int(std::lround(pixels.height())));
    if (picture.isNull() || size.isEmpty()) return {};
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage StoreFrames::sized(const QImage& picture, QSizeF pixels) {
    const QSize size(int(std::lround(pixels.width())), int(std::lround(pixels.height())));
    if (picture.size() == size) return picture;
    return resized(picture, pixels);
}

QImage StoreFrames::drawnImage(QWidget* view) { return widgetpng::picture(view, scale()); }

} // namespace tw
