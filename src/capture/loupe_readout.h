#pragma once
// The overlay's colour readout: one pixel's colour in five text formats.
// The pixel grid, the pixel ruler and the contrast figures it shows with
// them are the shared ones of platform/raster_pixels. Pure functions; the
// format setting is read and written through the standard settings.
#include "media/raster_pixels.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

namespace tw {

class Defaults;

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

} // namespace tw
