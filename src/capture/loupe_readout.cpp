#include "capture/loupe_readout.h"

#include "platform/defaults.h"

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
    for (int y = 0; y < g.height; ++y) std::memcpy(g.bytes.data() + size_t(y) * row, rgba.constScanLine(y), row);
    return g;
}

namespace PixelRuler {

std::optional<Span> measure(const PixelGrid& grid, int x, int y, int tolerance) {
    if (x < 0 || y < 0 || x >= grid.width || y >= grid.height) return std::nullopt;
    const RGB8 ref = grid.at(x, y);
    auto like = [&](int px, int py) {
        const RGB8 c = grid.at(px, py);
        return std::abs(int(c.r) - int(ref.r)) <= tolerance && std::abs(int(c.g) - int(ref.g)) <= tolerance &&
               std::abs(int(c.b) - int(ref.b)) <= tolerance;
    };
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
    if (v == std::floor(v)) return QString::number(static_cast<long long>(v));
    return QString::asprintf("%.1f", v);
}
} // namespace

QString label(const Span& span, double scale) {
    const int w = span.maxX - span.minX + 1, h = span.maxY - span.minY + 1;
    QString text = QStringLiteral("%1 \u00d7 %2 px").arg(w).arg(h);
    if (scale > 1) text += QStringLiteral("  %1 \u00d7 %2 pt").arg(points(w, scale), points(h, scale));
    return text;
}

} // namespace PixelRuler

namespace LoupeColorFormats {

const std::vector<LoupeColorFormat>& all() {
    static const std::vector<LoupeColorFormat> v{LoupeColorFormat::hex, LoupeColorFormat::rgb, LoupeColorFormat::hsl,
                                                 LoupeColorFormat::swiftUI, LoupeColorFormat::nsColor};
    return v;
}

QString rawValue(LoupeColorFormat f) {
    switch (f) {
    case LoupeColorFormat::hex: return QStringLiteral("hex");
    case LoupeColorFormat::rgb: return QStringLiteral("rgb");
    case LoupeColorFormat::hsl: return QStringLiteral("hsl");
    case LoupeColorFormat::swiftUI: return QStringLiteral("swiftUI");
    case LoupeColorFormat::nsColor: return QStringLiteral("nsColor");
    }
    return QStringLiteral("hex");
}

std::optional<LoupeColorFormat> fromRaw(const QString& raw) {
    for (LoupeColorFormat f : all())
        if (rawValue(f) == raw) return f;
    return std::nullopt;
}

LoupeColorFormat current(const Defaults& defaults) {
    const auto s = defaults.stringValue(QString::fromLatin1(kSettingsKey));
    return s ? fromRaw(*s).value_or(LoupeColorFormat::hex) : LoupeColorFormat::hex;
}
LoupeColorFormat current() { return current(Defaults::standard()); }

void setCurrent(LoupeColorFormat f, Defaults& defaults) {
    defaults.set(QString::fromLatin1(kSettingsKey), PlistValue(rawValue(f)));
}
void setCurrent(LoupeColorFormat f) { setCurrent(f, Defaults::standard()); }

LoupeColorFormat next(LoupeColorFormat f) {
    const auto& v = all();
    const auto it = std::find(v.begin(), v.end(), f);
    return (it == v.end() || it + 1 == v.end()) ? v.front() : *(it + 1);
}

QString displayName(LoupeColorFormat f) {
    switch (f) {
    case LoupeColorFormat::hex: return QStringLiteral("HEX");
    case LoupeColorFormat::rgb: return QStringLiteral("RGB");
    case LoupeColorFormat::hsl: return QStringLiteral("HSL");
    case LoupeColorFormat::swiftUI: return QStringLiteral("SwiftUI");
    case LoupeColorFormat::nsColor: return QStringLiteral("NSColor");
    }
    return {};
}

QString unit(uint8_t channel) {
    QString s = QString::asprintf("%.3f", channel / 255.0);
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    return s;
}

std::tuple<int, int, int> hsl(const RGB8& c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double M = std::max({r, g, b}), m = std::min({r, g, b}), d = M - m, L = (M + m) / 2;
    const int light = static_cast<int>(std::round(L * 100));
    if (d == 0) return {0, 0, light};
    double sector;
    if (M == r) sector = std::fmod((g - b) / d, 6.0);
    else if (M == g) sector = (b - r) / d + 2;
    else sector = (r - g) / d + 4;
    double hue = sector * 60;
    if (hue < 0) hue += 360;
    const int h = static_cast<int>(std::round(hue)) % 360;
    const int s = static_cast<int>(std::round(d / (1 - std::fabs(2 * L - 1)) * 100));
    return {h, s, light};
}

QString string(LoupeColorFormat f, const RGB8& c) {
    switch (f) {
    case LoupeColorFormat::hex: return QString::asprintf("#%02X%02X%02X", c.r, c.g, c.b);
    case LoupeColorFormat::rgb: return QStringLiteral("rgb(%1, %2, %3)").arg(c.r).arg(c.g).arg(c.b);
    case LoupeColorFormat::hsl: {
        const auto [h, s, l] = hsl(c);
        return QStringLiteral("hsl(%1, %2%, %3%)").arg(h).arg(s).arg(l);
    }
    case LoupeColorFormat::swiftUI:
        return QStringLiteral("Color(red: %1, green: %2, blue: %3)").arg(unit(c.r), unit(c.g), unit(c.b));
    case LoupeColorFormat::nsColor:
        return QStringLiteral("NSColor(srgbRed: %1, green: %2, blue: %3, alpha: 1)").arg(unit(c.r), unit(c.g), unit(c.b));
    }
    return {};
}

std::optional<LoupeColorFormat> fromPikora(const QString& word) {
    QString letters;
    for (QChar ch : word.toLower())
        if (ch.isLetter()) letters += ch;
    if (letters == QLatin1String("hex")) return LoupeColorFormat::hex;
    if (letters == QLatin1String("rgb") || letters == QLatin1String("rgba")) return LoupeColorFormat::rgb;
    if (letters == QLatin1String("hsl") || letters == QLatin1String("hsla")) return LoupeColorFormat::hsl;
    if (letters == QLatin1String("swiftui")) return LoupeColorFormat::swiftUI;
    if (letters == QLatin1String("nscolor") || letters == QLatin1String("uicolor")) return LoupeColorFormat::nsColor;
    return std::nullopt;
}

} // namespace LoupeColorFormats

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
    if (y <= 0.022) y += std::pow(0.022 - y, 1.414);
    return y;
}
} // namespace

double apcaLc(const RGB8& text, const RGB8& background) {
    const double yt = apcaY(text), yb = apcaY(background);
    if (std::fabs(yb - yt) < 0.0005) return 0;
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
    const double shown = std::trunc(ratio * 100) / 100;
    const char* grade = ratio >= 7 ? "AAA" : ratio >= 4.5 ? "AA" : ratio >= 3 ? "AA large" : "Fail";
    const long lc = std::lround(apcaLc(text, background));
    return QStringLiteral("%1 on %2  %3:1 %4  Lc %5")
        .arg(LoupeColorFormats::string(LoupeColorFormat::hex, text),
             LoupeColorFormats::string(LoupeColorFormat::hex, background), QString::asprintf("%.2f", shown),
             QString::fromLatin1(grade))
        .arg(lc);
}

} // namespace ColorContrast

} // namespace tw
