/*
 * Maps the stamp choices to their stored raw texts and shown titles, and raw texts back to
 * choices. The enumerations' numbers serve as row indexes into the tables, so the rows must stand
 * in the order of the cases in stamp.h; a case inserted there needs its row at the same place
 * here.
 */
#include "core/stamp.h"

namespace tw {

namespace {

struct Names {
    const char* raw;
    const char* title;
};

// Row 3 is "topLeft" because StampPosition::TopLeft has the value 3; swapping two rows would
// silently change what stored settings mean.
constexpr Names kPositions[] = {
    {"bottomRight", "Bottom Right"},   {"bottomLeft", "Bottom Left"},
    {"topRight", "Top Right"},         {"topLeft", "Top Left"},
    {"bottomCenter", "Bottom Center"}, {"topCenter", "Top Center"},
    {"middleLeft", "Middle Left"},     {"middleRight", "Middle Right"},
    {"captionBelow", "Caption Strip Below"}, {"captionAbove", "Caption Strip Above"}};
constexpr Names kStyles[] = {
    {"dark", "Dark"}, {"light", "Light"}, {"plainWhite", "White, No Ground"}, {"plainBlack", "Black, No Ground"}};
constexpr Names kSizes[] = {{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}};
constexpr Names kInks[] = {{"auto", "Match Style"}, {"red", "Red"},     {"orange", "Orange"},
                           {"yellow", "Yellow"},    {"green", "Green"}, {"blue", "Blue"}};
constexpr Names kPaddings[] = {{"tight", "Tight"}, {"normal", "Normal"}, {"roomy", "Roomy"}};

// The comparison is exact and case-sensitive: "dark" gives Dark, while "Dark" and an empty text
// give nothing.
template <typename E, size_t N>
std::optional<E> fromRaw(const Names (&table)[N], const QString& raw) {
    for (size_t i = 0; i < N; ++i)
        if (raw == QLatin1String(table[i].raw)) return static_cast<E>(i);
    return std::nullopt;
}

template <typename E, size_t N>
const Names& entry(const Names (&table)[N], E v) {
    const auto i = static_cast<size_t>(v);
    // A number outside the table, such as 9 cast to StampStyle, falls back to the first row, here
    // "dark"; a negative one turns into a huge index and ends there too.
    return table[i < N ? i : 0];
}

} // namespace

QString rawValue(StampPosition v) { return QLatin1String(entry(kPositions, v).raw); }
QString rawValue(StampStyle v) { return QLatin1String(entry(kStyles, v).raw); }
QString rawValue(StampSize v) { return QLatin1String(entry(kSizes, v).raw); }
QString rawValue(StampInk v) { return QLatin1String(entry(kInks, v).raw); }
QString rawValue(StampPadding v) { return QLatin1String(entry(kPaddings, v).raw); }
QString title(StampPosition v) { return QLatin1String(entry(kPositions, v).title); }
QString title(StampStyle v) { return QLatin1String(entry(kStyles, v).title); }
QString title(StampSize v) { return QLatin1String(entry(kSizes, v).title); }
QString title(StampInk v) { return QLatin1String(entry(kInks, v).title); }
QString title(StampPadding v) { return QLatin1String(entry(kPaddings, v).title); }

// The enumeration is named in each call because the tables share one row type, from which it can't
// be deduced.
std::optional<StampPosition> stampPositionFromRaw(const QString& raw) { return fromRaw<StampPosition>(kPositions, raw); }
std::optional<StampStyle> stampStyleFromRaw(const QString& raw) { return fromRaw<StampStyle>(kStyles, raw); }
std::optional<StampSize> stampSizeFromRaw(const QString& raw) { return fromRaw<StampSize>(kSizes, raw); }
std::optional<StampInk> stampInkFromRaw(const QString& raw) { return fromRaw<StampInk>(kInks, raw); }
std::optional<StampPadding> stampPaddingFromRaw(const QString& raw) { return fromRaw<StampPadding>(kPaddings, raw); }

} // namespace tw
