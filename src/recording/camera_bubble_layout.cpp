#include "recording/camera_bubble_layout.h"

#include <QImage>
#include <algorithm>
#include <cmath>

namespace tw::CameraBubbleLayout {

namespace {

struct Range {
    double factor, least, most;
};

Range rangeOf(CameraBubbleSize size) {
    switch (size) {
    case CameraBubbleSize::small: return {0.16, 72, 150};
    case CameraBubbleSize::large: return {0.34, 128, 320};
    case CameraBubbleSize::medium: break;
    }
    return {0.24, 96, 220};
}

} // namespace

std::optional<double> diameter(const Rect& area, CameraBubbleSize size) {
    const double s = std::min(area.width(), area.height());
    const Range r = rangeOf(size);
    double d = std::clamp(std::round(s * r.factor), r.least, r.most);
    d = std::min(d, s - 40);
    if (d < 72) return std::nullopt;
    return std::round(d);
}

Point clamp(const Rect& area, double d, Point wanted) {
    const double x = std::min(area.maxX() - d, std::max(wanted.x, area.minX()));
    const double y = std::min(area.maxY() - d, std::max(wanted.y, area.minY()));
    return Point(std::round(x), std::round(y));
}

Point place(const Rect& area, const Rect& visibleFrame, double d) {
    const double x = area.minX() + kInset;
    double y = std::max(area.minY(), visibleFrame.minY()) + kInset;
    if (y + d > area.maxY() - kInset) y = area.minY() + kInset;
    return clamp(area, d, Point(x, y));
}

double cornerRadius(CameraBubbleShape shape, double d) {
    return shape == CameraBubbleShape::circle ? d * 0.5 : std::round(d * 0.2);
}

std::pair<double, double> magentaShare(const QImage& frame, const Rect& rect, const Rect& area, double c) {
    if (frame.isNull() || area.width() <= 0) return {0, 1};
    const QImage img = frame.convertToFormat(QImage::Format_RGB32);
    const double r = img.width() / area.width();
    const double w = rect.width();
    const double half = w / 2;
    int inside = 0, insideHits = 0, outside = 0, outsideHits = 0;
    for (double dy = -half; dy <= half; dy += 2)
        for (double dx = -half; dx <= half; dx += 2) {
            const int col = int(r * (rect.midX() - area.minX() + dx));
            const int row = int(img.height() - r * (rect.midY() - area.minY() + dy) - 1);
            if (col < 0 || row < 0 || col >= img.width() || row >= img.height()) continue;
            const double qx = std::abs(dx) - (half - c), qy = std::abs(dy) - (half - c);
            const double dist = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - c;
            const bool in = dist < -6, out = dist > 2;
            if (!in && !out) continue;
            const QRgb p = img.pixel(col, row);
            const bool magenta = qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) > 200;
            if (in) {
                ++inside;
                insideHits += magenta;
            } else {
                ++outside;
                outsideHits += magenta;
            }
        }
    return {inside ? double(insideHits) / inside : 0.0, outside ? double(outsideHits) / outside : 0.0};
}

} // namespace tw::CameraBubbleLayout
