/*
 * Defines the choices that make up a stamp, lists of them for iteration, and their conversions to
 * and from text. StampSpec gathers one full set of choices with the text and scale, and the
 * renderer turns it into pixels. The order of the cases matters, since their numbers index the
 * text tables in stamp.cpp.
 */
#pragma once
// The complete description of one stamp burned into a picture. The settings
// store the enumerations' raw values; the settings window shows their titles.
#include <QString>
#include <array>
#include <optional>

namespace tw {

// The first eight place a box over the picture; the two caption cases make the picture taller by a
// strip and leave its own pixels uncovered.
enum class StampPosition {
    BottomRight, BottomLeft, TopRight, TopLeft, BottomCenter, TopCenter, MiddleLeft, MiddleRight,
    CaptionBelow, CaptionAbove
};
// The plain styles draw shadowed text without a ground, except in a caption, which has a solid
// ground in any style.
enum class StampStyle { Dark, Light, PlainWhite, PlainBlack };
enum class StampSize { Small, Medium, Large };
// Auto takes white or dark grey text from the style; any ink may be shifted toward black or white
// to stay readable on a ground.
enum class StampInk { Auto, Red, Orange, Yellow, Green, Blue };
enum class StampPadding { Tight, Normal, Roomy };

// Kept by hand next to the enumeration: a case left out here still compiles but is missing
// wherever the list is walked.
inline constexpr std::array<StampPosition, 10> kAllStampPositions{
    StampPosition::BottomRight, StampPosition::BottomLeft,   StampPosition::TopRight,
    StampPosition::TopLeft,     StampPosition::BottomCenter, StampPosition::TopCenter,
    StampPosition::MiddleLeft,  StampPosition::MiddleRight,  StampPosition::CaptionBelow,
    StampPosition::CaptionAbove};
inline constexpr std::array<StampStyle, 4> kAllStampStyles{StampStyle::Dark, StampStyle::Light,
                                                           StampStyle::PlainWhite, StampStyle::PlainBlack};
inline constexpr std::array<StampSize, 3> kAllStampSizes{StampSize::Small, StampSize::Medium, StampSize::Large};
inline constexpr std::array<StampInk, 6> kAllStampInks{StampInk::Auto,  StampInk::Red,   StampInk::Orange,
                                                       StampInk::Yellow, StampInk::Green, StampInk::Blue};
inline constexpr std::array<StampPadding, 3> kAllStampPaddings{StampPadding::Tight, StampPadding::Normal,
                                                               StampPadding::Roomy};

QString rawValue(StampPosition v);
QString rawValue(StampStyle v);
QString rawValue(StampSize v);
QString rawValue(StampInk v);
QString rawValue(StampPadding v);
QString title(StampPosition v);
QString title(StampStyle v);
QString title(StampSize v);
QString title(StampInk v);
QString title(StampPadding v);

// Nothing for a text that names no case.
std::optional<StampPosition> stampPositionFromRaw(const QString& raw);
std::optional<StampStyle> stampStyleFromRaw(const QString& raw);
std::optional<StampSize> stampSizeFromRaw(const QString& raw);
std::optional<StampInk> stampInkFromRaw(const QString& raw);
std::optional<StampPadding> stampPaddingFromRaw(const QString& raw);

// The defaults give a medium dark stamp at the bottom right.
struct StampSpec {
    QString text;
    StampPosition position = StampPosition::BottomRight;
    StampStyle style = StampStyle::Dark;
    double scale = 1;  // pixels per point; below 1 counts as 1
    StampSize size = StampSize::Medium;
    StampInk ink = StampInk::Auto;
    StampPadding padding = StampPadding::Normal;

    // 0.5, 0 and negative scales give 1, while 2 stays 2. Equality compares the raw scale, so
    // specs with 0.5 and 1 differ.
    double effectiveScale() const { return scale < 1 ? 1 : scale; }
    friend bool operator==(const StampSpec&, const StampSpec&) = default;
};

} // namespace tw
