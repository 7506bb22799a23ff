/*
 * Turns one pixel's colour into text in a chosen format and keeps that choice in the settings. The
 * list in all() drives both the cycling in next() and the parsing in fromRaw(), while rawValue()
 * gives the spelling that is stored and compared. string() does the formatting, with hsl() and
 * unit() as its arithmetic. No state is held here beyond the constant list.
 */
#include "capture/loupe_readout.h"

#include "system/defaults.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace LoupeColorFormats {

const std::vector<LoupeColorFormat>& all() {
    // A format missing from this list could not be read back by fromRaw(), and next() would jump
    // from it to the front.
    static const std::vector<LoupeColorFormat> v{LoupeColorFormat::hex, LoupeColorFormat::rgb, LoupeColorFormat::hsl,
                                                 LoupeColorFormat::swiftUI, LoupeColorFormat::nsColor};
    return v;
}

// These spellings are what setCurrent() stores: after a change to one, a setting saved under the
// old spelling reads back as hex.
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
    // Three decimals guarantee a point, so stripping zeros stops there at the latest: 0 gives
    // "0.000", "0.", "0"; 255 gives "1"; 128 gives "0.502".
    QString s = QString::asprintf("%.3f", channel / 255.0);
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    return s;
}

std::tuple<int, int, int> hsl(const RGB8& c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double M = std::max({r, g, b}), m = std::min({r, g, b}), d = M - m, L = (M + m) / 2;
    const int light = static_cast<int>(std::round(L * 100));
    // Greys leave here because d divides below; black and white would also make the saturation's
    // divisor zero.
    if (d == 0) return {0, 0, light};
    double sector;
    // fmod keeps the sign, so a red with more blue than green gives a negative sector: (255, 0,
    // 128) gives about -0.502, or -30 degrees, which becomes 330 below.
    if (M == r) sector = std::fmod((g - b) / d, 6.0);
    else if (M == g) sector = (b - r) / d + 2;
    else sector = (r - g) / d + 4;
    double hue = sector * 60;
    if (hue < 0) hue += 360;
    // Rounding can reach 360, which must wrap: (255, 0, 1) is about 359.76 degrees and comes out
    // as 0.
    const int h = static_cast<int>(std::round(hue)) % 360;
    // For (200, 100, 50), d is 150/255 and the divisor 250/255, so the saturation is 60, with hue
    // 20 and lightness 49.
    const int s = static_cast<int>(std::round(d / (1 - std::fabs(2 * L - 1)) * 100));
    return {h, s, light};
}

QString string(LoupeColorFormat f, const RGB8& c) {
    switch (f) {
    case LoupeColorFormat::hex: return ColorText::hex(c);
    case LoupeColorFormat::rgb: return ColorText::rgb(c);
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
    // Digits, spaces and punctuation drop out before the comparison, so "NS-Color" matches as
    // "nscolor".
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

} // namespace tw
