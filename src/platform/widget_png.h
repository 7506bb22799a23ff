#pragma once
// Widgets drawn off screen into PNG data, for the developer renderers and
// the preview hooks of windows and bars: never shown, never grabbed from
// the screen.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <optional>

class QWidget;

namespace tw::widgetpng {

// The widget and its children at `scale` pixels per point, transparent where
// nothing draws: round(scale x size) pixels (halves away from zero). Nothing
// for an empty widget or a failed bitmap.
QImage picture(QWidget* widget, double scale);
std::optional<QByteArray> png(QWidget* widget, double scale);
// The same onto the window background of the widget's look: every pixel opaque.
std::optional<QByteArray> opaquePNG(QWidget* widget, double scale);
// The widget at (24, 24) in a host 48 points larger on each axis, filled
// with `ground`, at scale 2. The widget leaves its parent for the host and
// comes out parentless (the caller owns it).
std::optional<QByteArray> framedPNG(QWidget* widget, const QColor& ground);
// A host of `size` points filled with `ground` holding `widget` at `at`, at scale 2.
std::optional<QByteArray> hostedPNG(QWidget* widget, const QSize& size, const QPoint& at, const QColor& ground);

} // namespace tw::widgetpng
