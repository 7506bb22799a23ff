/*
 * Turns an image into a flat byte grid and derives measurements and text from it. The grid is a
 * copy in one fixed channel order, so later reads need neither the QImage nor its format. The
 * ruler walks outward from one pixel of that grid, and its span is then worded as a label. The
 * contrast functions need only two colours, and the summary joins both contrast measures with the
 * hexadecimal text.
 */
#include "media/raster_pixels.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tw {

std::optional<PixelGrid> PixelGrid::make(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (rgba.isNull()) return std::nullopt;
    PixelGrid g;
    g.width = rgba.width();
    g.height = rgba.height();
    g.bytes.resize(size_t(g.width) * size_t(g.height) * 4);
    const size_t row = size_t(g.width) * 4;
    // Copied row by row because an image's scan lines may be longer than width * 4, while the grid
    // has no gaps.
    for (int y = 0; y < g.height; ++y) std::memcpy(g.bytes.data() + size_t(y) * row, rgba.constScanLine(y), row);
    return g;
}

namespace ColorText {

QString hex(const RGB8& c, bool hash) {
    return QString::asprintf(hash ? "#%02X%02X%02X" : "%02X%02X%02X", c.r, c.g, c.b);
}

QString rgb(const RGB8& c) { return QStringLiteral("rgb(%1, %2, %3)").arg(c.r).arg(c.g).arg(c.b); }

} // namespace ColorText

namespace PixelRuler {

std::optional<Span> measure(const PixelGrid& grid, int x, int y, int tolerance) {
    if (x < 0 || y < 0 || x >= grid.width || y >= grid.height) return std::nullopt;
    const RGB8 ref = grid.at(x, y);
    // Compares with the starting pixel, not the previous neighbour, so a slow gradient can't carry
    // the run along.
    auto like = [&](int px, int py) {
        const RGB8 c = grid.at(px, py);
        return std::abs(int(c.r) - int(ref.r)) <= tolerance && std::abs(int(c.g) - int(ref.g)) <= tolerance &&
               std::abs(int(c.b) - int(ref.b)) <= tolerance;
    };
    // Each loop tests the edge before reading, since at() checks no bounds.
    Span s{x, x, y, y};
    while (s.minX > 0 && like(s.minX - 1, y)) --s.minX;
    while (s.maxX < grid.width - 1 && like(s.maxX + 1, y)) ++s.maxX;
    while (s.minY > 0 && like(x, s.minY - 1)) --s.minY;
    while (s.maxY < grid.height - 1 && like(x, s.maxY + 1)) ++s.maxY;
    return s;
}

namespace {
QString points(int pixels, double scale) {
    const double v = pixels / scale;
    // At scale 2, 300 pixels give "150" and 301 give "150.5".
    if (v == std::floor(v)) return QString::number(static_cast<long long>(v));
    return QString::asprintf("%.1f", v);
}
} // namespace

QString label(const Span& span, double scale) {
    // Both ends are inclusive, so a single pixel measures 1 × 1.
    const int w = span.maxX - span.minX + 1, h = span.maxY - span.minY + 1;
    QString text = QStringLiteral("%1 \u00d7 %2 px").arg(w).arg(h);
    if (scale > 1) text += QStringLiteral("  %1 \u00d7 %2 pt").arg(points(w, scale), points(h, scale));
    return text;
}

} // namespace PixelRuler

namespace ColorContrast {

double relativeLuminance(const RGB8& c) {
    auto lin = [](uint8_t v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

namespace {
double apcaY(const RGB8& c) {
    double y = 0.2126729 * std::pow(c.r / 255.0, 2.4) + 0.7151522 * std::pow(c.g / 255.0, 2.4) +
               0.0721750 * std::pow(c.b / 255.0, 2.4);
    // Lifts near-black values: pure black becomes about 0.0045 instead of 0.
    if (y <= 0.022) y += std::pow(0.022 - y, 1.414);
    return y;
}
} // namespace

double apcaLc(const RGB8& text, const RGB8& background) {
    const double yt = apcaY(text), yb = apcaY(background);
    if (std::fabs(yb - yt) < 0.0005) return 0;
    // Dark text on light gives a positive result: black on white is about 106, white on black
    // about -108.
    if (yt < yb) {
        const double s = (std::pow(yb, 0.56) - std::pow(yt, 0.57)) * 1.14;
        return s < 0.1 ? 0 : (s - 0.027) * 100;
    }
    const double s = (std::pow(yb, 0.65) - std::pow(yt, 0.62)) * 1.14;
    return s > -0.1 ? 0 : (s + 0.027) * 100;
}

QString summary(const RGB8& text, const RGB8& background) {
    const double lt = relativeLuminance(text), lb = relativeLuminance(background);
    const double ratio = (std::max(lt, lb) + 0.05) / (std::min(lt, lb) + 0.05);
    // Cut, not rounded: 4.499 shows as 4.49, so it never reads 4.50 beside "AA large".
    const double shown = std::trunc(ratio * 100) / 100;
    const char* grade = ratio >= 7 ? "AAA" : ratio >= 4.5 ? "AA" : ratio >= 3 ? "AA large" : "Fail";
    const long lc = std::lround(apcaLc(text, background));
    return QStringLiteral("%1 on %2  %3:1 %4  Lc %5")
        .arg(ColorText::hex(text), ColorText::hex(background), QString::asprintf("%.2f", shown),
             QString::fromLatin1(grade))
        .arg(lc);
}

} // namespace ColorContrast

} // namespace tw
