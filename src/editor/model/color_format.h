#pragma once
// The text forms of a picked colour: the editor shows the colour under the
// pointer and copies a region's average colour in the user's chosen form.
// Pure functions, callable from any thread.
#include "media/raster_pixels.h"

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace tw {

// In cycling order; the stored raw value is the case name.
enum class ColorFormat { hex, bareHex, rgb, oklch };
inline constexpr std::array<ColorFormat, 4> kAllColorFormats = {ColorFormat::hex, ColorFormat::bareHex,
                                                                 ColorFormat::rgb, ColorFormat::oklch};

namespace ColorFormats {

QString rawValue(ColorFormat f);
// Exact raw values only; anything else is none (callers then use hex).
std::optional<ColorFormat> fromRaw(QStringView raw);
// The next format of the cycle, oklch wrapping back to hex.
ColorFormat next(ColorFormat f);

// "#FF0000", "FF0000", "rgb(255, 0, 0)" or "oklch(0.628 0.258 29.2)",
// with a full stop as the decimal separator whatever the locale.
QString text(ColorFormat f, const RGB8& c);

struct Oklch {
    double l = 0;  // lightness 0...1
    double c = 0;  // chroma
    double h = 0;  // hue in degrees, 0 up to 360
};
// Oklab from linearised sRGB with the published matrices, in polar form.
// Greys get no special case: their hue is what the matrices' residues give.
Oklch oklch(const RGB8& c);

} // namespace ColorFormats

} // namespace tw
