#pragma once
// The program's mark: the tilted oval with a thin S cut out of it. The tray
// draws it as its icon, banners and capture bars show it (or the
// application's own icon when there is one). One drawing for all of them.
#include "platform/appearance.h"

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QProcessEnvironment>
#include <QString>
#include <optional>

class QPainter;

namespace tw::AppMark {

// The mark in an 18 x 18 point box with the origin at the bottom left.
void draw(QPainter& p, const QColor& ink);

// The tray icon: the mark at 18 points, inked for the panel's look (black on
// light panels, white on dark ones).
QIcon statusIcon(Look look = Appearance::current());
// PNG of the tray icon alone at 18 x scale pixels, black.
std::optional<QByteArray> previewPNG(int scale);
// PNG of the tray icon in a light and a dark panel cell, 128 x 24 points.
std::optional<QByteArray> menuBarPreviewPNG(int scale);

// The application's icon, or a development icon file, or nothing.
QImage realIconImage();
// realIconImage(), else the mark drawn on an 80 x 80 pt rounded square.
QImage iconImage();
// The development icon file named by "TARNWICK_DEV_ICON" when it exists.
std::optional<QString> developmentIconPath(const QProcessEnvironment& env);

} // namespace tw::AppMark
