/*
 * Turns the keystroke and camera bubble enums into their stored names and back. One table per enum
 * serves both directions, so a name that is written reads back as the same case. The overloads and
 * specializations at the end just pick the table for their type, and the two templates search it.
 */
#include "recording/take_choices.h"

#include <array>
#include <utility>

namespace tw {

namespace {

template <typename E, size_t N> using Names = std::array<std::pair<E, const char*>, N>;

// The names are what gets stored: changing one makes values saved under the old name read as
// nothing. The count must match the rows, as spare slots would hold a null name.
constexpr Names<KeystrokeMode, 3> kModes{{{KeystrokeMode::off, "off"},
                                          {KeystrokeMode::shortcuts, "shortcuts"},
                                          {KeystrokeMode::all, "all"}}};
constexpr Names<KeystrokePlace, 2> kPlaces{{{KeystrokePlace::bottom, "bottom"}, {KeystrokePlace::top, "top"}}};
constexpr Names<KeystrokeSize, 3> kKeySizes{
    {{KeystrokeSize::small, "small"}, {KeystrokeSize::medium, "medium"}, {KeystrokeSize::large, "large"}}};
constexpr Names<CameraBubbleSize, 3> kBubbleSizes{
    {{CameraBubbleSize::small, "small"}, {CameraBubbleSize::medium, "medium"}, {CameraBubbleSize::large, "large"}}};
constexpr Names<CameraBubbleShape, 2> kShapes{
    {{CameraBubbleShape::circle, "circle"}, {CameraBubbleShape::roundedSquare, "roundedSquare"}}};

template <typename E, size_t N> QString nameOf(const Names<E, N>& names, E v) {
    for (const auto& [value, name] : names)
        if (value == v) return QString::fromLatin1(name);
    // Reached when a value has no row, as with a new enumerator not yet added to its table; the
    // result is a null string.
    return {};
}

// Compares row by row: "large" in kKeySizes passes small and medium, then gives
// KeystrokeSize::large, while "Large" matches no row.
template <typename E, size_t N> std::optional<E> caseOf(const Names<E, N>& names, const QString& text) {
    for (const auto& [value, name] : names)
        if (text == QLatin1String(name)) return value;
    return std::nullopt;
}

} // namespace

QString rawValue(KeystrokeMode v) { return nameOf(kModes, v); }
QString rawValue(KeystrokePlace v) { return nameOf(kPlaces, v); }
QString rawValue(KeystrokeSize v) { return nameOf(kKeySizes, v); }
QString rawValue(CameraBubbleSize v) { return nameOf(kBubbleSizes, v); }
QString rawValue(CameraBubbleShape v) { return nameOf(kShapes, v); }

template <> std::optional<KeystrokeMode> fromRawValue<KeystrokeMode>(const QString& t) { return caseOf(kModes, t); }
template <> std::optional<KeystrokePlace> fromRawValue<KeystrokePlace>(const QString& t) { return caseOf(kPlaces, t); }
template <> std::optional<KeystrokeSize> fromRawValue<KeystrokeSize>(const QString& t) { return caseOf(kKeySizes, t); }
template <> std::optional<CameraBubbleSize> fromRawValue<CameraBubbleSize>(const QString& t) {
    return caseOf(kBubbleSizes, t);
}
template <> std::optional<CameraBubbleShape> fromRawValue<CameraBubbleShape>(const QString& t) {
    return caseOf(kShapes, t);
}

} // namespace tw
