/*
 * Turns 8-bit colours into the text the editor shows, and converts between those bytes, hex text
 * and the 0 to 1 channels of AnnotationRGBA. The format list drives both reading a stored name and
 * stepping to the next format. Reading hex text and rounding back to bytes are inverses, so a
 * parsed colour returns its six digits unchanged.
 */
#include "editor/model/color_format.h"

#include "editor/model/annotation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tw {

namespace ColorFormats {

QString rawValue(ColorFormat f) {
    switch (f) {
    case ColorFormat::hex: return QStringLiteral("hex");
    case ColorFormat::bareHex: return QStringLiteral("bareHex");
    case ColorFormat::rgb: return QStringLiteral("rgb");
    case ColorFormat::oklch: return QStringLiteral("oklch");
    }
    return QStringLiteral("hex");
}

std::optional<ColorFormat> fromRaw(QStringView raw) {
    // Compares against rawValue itself, so a format missing from kAllColorFormats could be written
    // but not read back.
    for (ColorFormat f : kAllColorFormats)
        if (rawValue(f) == raw) return f;
    return std::nullopt;
}

ColorFormat next(ColorFormat f) {
    const auto it = std::find(kAllColorFormats.begin(), kAllColorFormats.end(), f);
    return (it == kAllColorFormats.end() || it + 1 == kAllColorFormats.end()) ? kAllColorFormats.front() : *(it + 1);
}

Oklch oklch(const RGB8& c) {
    // Undoes the sRGB curve, which is a straight line near black: 10 / 255 = 0.0392 is divided by
    // 12.92, while 11 / 255 = 0.0431 takes the power branch.
    auto linear = [](uint8_t v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    const double R = linear(c.r), G = linear(c.g), B = linear(c.b);
    const double p = std::cbrt(0.4122214708 * R + 0.5363325363 * G + 0.0514459929 * B);
    const double q = std::cbrt(0.2119034982 * R + 0.6806995451 * G + 0.1073969566 * B);
    const double t = std::cbrt(0.0883024619 * R + 0.2817188376 * G + 0.6299787005 * B);
    const double L = 0.2104542553 * p + 0.7936177850 * q - 0.0040720468 * t;
    const double a = 1.9779984951 * p - 2.4285922050 * q + 0.4505937099 * t;
    const double b = 0.0259040371 * p + 0.7827717662 * q - 0.8086757660 * t;
    // atan2 gives -180 to 180, so -30 becomes 330. Black has a and b at 0 and gets hue 0.
    double h = std::atan2(b, a) * 180 / std::numbers::pi;
    if (h < 0) h += 360;
    return {L, std::sqrt(a * a + b * b), h};
}

QString text(ColorFormat f, const RGB8& c) {
    switch (f) {
    case ColorFormat::hex: return ColorText::hex(c);
    case ColorFormat::bareHex: return ColorText::hex(c, false);
    case ColorFormat::rgb: return ColorText::rgb(c);
    case ColorFormat::oklch: {
        // asprintf formats in the C locale, which Qt leaves in place.
        const Oklch o = oklch(c);
        return QString::asprintf("oklch(%.3f %.3f %.1f)", o.l, o.c, o.h);
    }
    }
    return ColorText::hex(c);
}

} // namespace ColorFormats

RGB8 AnnotationRGBA::rgb8() const {
    auto byte = [](double v) -> uint8_t {
        // NaN passes through clamp unchanged and has no defined conversion to a byte, so it is
        // caught first. Infinities clamp normally; 0.5 gives 127.5, which rounds to 128.
        if (std::isnan(v)) return 255;
        return uint8_t(std::clamp(std::round(v * 255), 0.0, 255.0));
    };
    return {byte(r), byte(g), byte(b)};
}

std::optional<AnnotationRGBA> AnnotationRGBA::fromHex(QStringView text) {
    // Spaces and tabs only: a line break is not trimmed.
    qsizetype from = 0, to = text.size();
    auto blank = [](QChar ch) { return ch == u' ' || ch == u'\t'; };
    while (from < to && blank(text[from])) ++from;
    while (to > from && blank(text[to - 1])) --to;
    QStringView t = text.mid(from, to - from);
    // Drops a single leading #, so "##FF0000" still has seven characters and is refused.
    if (t.startsWith(u'#')) t = t.mid(1);
    if (t.size() != 6) return std::nullopt;
    uint32_t v = 0;
    for (QChar ch : t) {
        const char16_t u = ch.unicode();
        int digit;
        if (u >= u'0' && u <= u'9') digit = u - u'0';
        else if (u >= u'a' && u <= u'f') digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F') digit = u - u'A' + 10;
        else return std::nullopt;
        v = v << 4 | uint32_t(digit);
    }
    return AnnotationRGBA{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, 1};
}

} // namespace tw
