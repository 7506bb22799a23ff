#include "platform/widget_png.h"

#include "media/images.h"
#include "platform/appearance.h"

#include <QGraphicsEffect>
#include <QLayout>
#include <QPalette>
#include <QPainter>
#include <QWidget>
#include <cmath>
#include <memory>

namespace tw::widgetpng {

namespace {

std::optional<QByteArray> encode(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    auto data = images::encodePng(image);
    if (!data) return std::nullopt;
    return *data;
}

void layOut(QWidget* widget) {
    widget->ensurePolished();
    if (QLayout* layout = widget->layout()) layout->activate();
    for (QWidget* child : widget->findChildren<QWidget*>())
        if (QLayout* layout = child->layout()) layout->activate();
}

} // namespace

QImage picture(QWidget* widget, double scale) {
    if (!widget || !(scale > 0)) return {};
    layOut(widget);
    const QSize size = widget->size();
    if (size.width() <= 0 || size.height() <= 0) return {};
    // std::lround takes halves away from zero: 100.25 points at 2 are 201 pixels.
    const QSize pixels(int(std::lround(size.width() * scale)), int(std::lround(size.height() * scale)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    // Qt draws a child's graphics effect at the wrong place when the target
    // is scaled; the effects only animate (a breathing dot), so the picture
    // shows the child without its effect.
    QList<QGraphicsEffect*> paused;
    for (QWidget* child : widget->findChildren<QWidget*>())
        if (QGraphicsEffect* effect = child->graphicsEffect(); effect && effect->isEnabled()) {
            effect->setEnabled(false);
            paused << effect;
        }
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (QGraphicsEffect* effect : paused) effect->setEnabled(true);
    image.setDevicePixelRatio(1);
    return image;
}

std::optional<QByteArray> png(QWidget* widget, double scale) { return encode(picture(widget, scale)); }

std::optional<QByteArray> opaquePNG(QWidget* widget, double scale) {
    const QImage drawn = picture(widget, scale);
    if (drawn.isNull()) return std::nullopt;
    QImage out(drawn.size(), QImage::Format_RGB32);
    if (out.isNull()) return std::nullopt;
    out.fill(Appearance::color(ColorRole::WindowBackground, Appearance::effectiveLook(widget)));
    {
        QPainter p(&out);
        p.drawImage(0, 0, drawn);
    }
    return encode(out);
}

std::optional<QByteArray> hostedPNG(QWidget* widget, const QSize& size, const QPoint& at, const QColor& ground) {
    if (!widget) return std::nullopt;
    auto host = std::make_unique<QWidget>();
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->resize(size);
    host->setAutoFillBackground(true);
    QPalette pal = host->palette();
    pal.setColor(QPalette::Window, ground);
    host->setPalette(pal);
    const QSize keep = widget->size();
    widget->setParent(host.get());
    widget->setGeometry(QRect(at, keep));
    widget->show();
    const QImage drawn = picture(host.get(), 2);
    // The widget stays the caller's: the host must not take it down with it.
    widget->setParent(nullptr);
    if (drawn.isNull()) return std::nullopt;
    // The host's own ground, whatever the widget style does with a palette.
    QImage out(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(ground);
    {
        QPainter p(&out);
        p.drawImage(0, 0, drawn);
    }
    return encode(out);
}

std::optional<QByteArray> framedPNG(QWidget* widget, const QColor& ground) {
    if (!widget) return std::nullopt;
    if (widget->width() <= 0 || widget->height() <= 0) return std::nullopt;
    return hostedPNG(widget, widget->size() + QSize(48, 48), QPoint(24, 24), ground);
}

} // namespace tw::widgetpng
