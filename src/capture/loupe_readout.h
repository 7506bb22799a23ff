#pragma once
// The arithmetic behind the overlay's pixel readout: a picture as RGBA
// bytes, one pixel's colour in five text formats, WCAG and APCA contrast
// between two colours, and the run of like-coloured pixels through a pixel
// (the pixel ruler). Pure values and functions; the format setting is read
// and written through the standard settings.
#include <QString>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

class QImage;

namespace tw {

class Defaults;

// One pixel's colour; alpha is ignored.
struct RGB8 {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const RGB8&, const RGB8&) = default;
};

// A picture as 8-bit premultiplied R, G, B, A bytes in sRGB, top row first.
struct PixelGrid {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;  // width * height * 4

    // None for a picture without pixels.
    static std::optional<PixelGrid> make(const QImage& image);
    RGB8 at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {bytes[i], bytes[i + 1], bytes[i + 2]};
    }
};

namespace PixelRuler {

struct Span {
    int minX = 0, maxX = 0, minY = 0, maxY = 0;  // inclusive
    friend bool operator==(const Span&, const Span&) = default;
};

// The row and column of pixels through (x, y) whose channels each differ
// from that pixel's by at most `tolerance`; none outside the grid.
std::optional<Span> measure(const PixelGrid& grid, int x, int y, int tolerance);
// "<w> × <h> px", and at a scale above 1 "  <w'> × <h'> pt".
QString label(const Span& span, double scale);

} // namespace PixelRuler

enum class LoupeColorFormat { hex, rgb, hsl, swiftUI, nsColor };

namespace LoupeColorFormats {

inline constexpr const char* kSettingsKey = "loupeColorFormat";

// The five formats in cycling order.
const std::vector<LoupeColorFormat>& all();
QString rawValue(LoupeColorFormat f);
// Exact raw values only; anything else is none.
std::optional<LoupeColorFormat> fromRaw(const QString& raw);
// The stored format, hex when missing or unknown.
LoupeColorFormat current(const Defaults& defaults);
LoupeColorFormat current();
void setCurrent(LoupeColorFormat f, Defaults& defaults);
void setCurrent(LoupeColorFormat f);
// The next format of the cycle hex, rgb, hsl, swiftUI, nsColor, hex.
LoupeColorFormat next(LoupeColorFormat f);
// The name shown when a format is chosen: "HEX", "RGB", "HSL", "SwiftUI", "NSColor".
QString displayName(LoupeColorFormat f);

QString string(LoupeColorFormat f, const RGB8& c);
// Hue in degrees, saturation and lightness in percent, whole numbers.
std::tuple<int, int, int> hsl(const RGB8& c);
// One channel as a fraction of 255: "%.3f" without trailing zeros or point.
QString unit(uint8_t channel);
// The other application's format word (letters only, any case).
std::optional<LoupeColorFormat> fromPikora(const QString& word);

} // namespace LoupeColorFormats

namespace ColorContrast {

// WCAG 2 relative luminance.
double relativeLuminance(const RGB8& c);
// APCA-W3 0.0.98G lightness contrast Lc (negative: light text on dark).
double apcaLc(const RGB8& text, const RGB8& background);
// "#TEXT on #BACK  4.47:1 AA large  Lc 72".
QString summary(const RGB8& text, const RGB8& background);

} // namespace ColorContrast

} // namespace tw
