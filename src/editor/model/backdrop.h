#pragma once
// The decoration round an edited picture: a margin of coloured, gradient,
// wallpaper or image ground, rounded corners, a shadow, grain and an optional
// fixed aspect ratio. Remembered in the settings store under "editor.backdrop.*".
#include "editor/model/annotation.h"
#include "system/geometry.h"

#include <QJsonObject>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <tl/expected.hpp>
#include <utility>

namespace tw {

class Defaults;

enum class BackdropStyle { graphite, ocean, sunset, white, black, forest, sky, ember, wallpaper, image, custom };
inline constexpr std::array<BackdropStyle, 11> kAllBackdropStyles = {
    BackdropStyle::graphite, BackdropStyle::ocean,     BackdropStyle::sunset, BackdropStyle::white,
    BackdropStyle::black,    BackdropStyle::forest,    BackdropStyle::sky,    BackdropStyle::ember,
    BackdropStyle::wallpaper, BackdropStyle::image,    BackdropStyle::custom,
};
// The eight colour styles in the order the inspector offers them.
inline constexpr std::array<BackdropStyle, 8> kBackdropPresets = {
    BackdropStyle::graphite, BackdropStyle::black, BackdropStyle::white, BackdropStyle::ocean,
    BackdropStyle::sky,      BackdropStyle::forest, BackdropStyle::ember, BackdropStyle::sunset,
};
QString rawValue(BackdropStyle s);
std::optional<BackdropStyle> backdropStyleFromRaw(QStringView raw);
bool isPreset(BackdropStyle s);
// The two stops of the style's ground, each with alpha 1.
std::pair<AnnotationRGBA, AnnotationRGBA> colors(BackdropStyle s);
// A 0xRRGGBB value as a colour with alpha 1.
AnnotationRGBA rgbColor(uint32_t rgb);

enum class BackdropFill { flat, linear, radial };
inline constexpr std::array<BackdropFill, 3> kAllBackdropFills = {BackdropFill::flat, BackdropFill::linear,
                                                                  BackdropFill::radial};
QString rawValue(BackdropFill f);
std::optional<BackdropFill> backdropFillFromRaw(QStringView raw);

enum class BackdropRatio { autoRatio, square, fourThree, sixteenNine, threeTwo, fourFive, nineSixteen };
inline constexpr std::array<BackdropRatio, 7> kAllBackdropRatios = {
    BackdropRatio::autoRatio, BackdropRatio::square,   BackdropRatio::fourThree,  BackdropRatio::sixteenNine,
    BackdropRatio::threeTwo,  BackdropRatio::fourFive, BackdropRatio::nineSixteen,
};
// "auto" for autoRatio (a C++ keyword), else the case name.
QString rawValue(BackdropRatio r);
std::optional<BackdropRatio> backdropRatioFromRaw(QStringView raw);
// Width / height; nothing for autoRatio.
std::optional<double> ratioValue(BackdropRatio r);

struct Backdrop {
    static constexpr uint32_t kDefaultCustomColor = 0x6F898B;

    bool enabled = false;
    double padding = 0.08;       // margin per side, as a share of the picture's shorter side
    double cornerRadius = 18;    // of the picture inside the frame, in picture pixels
    bool shadow = true;
    BackdropStyle style = BackdropStyle::graphite;
    double shadowAmount = 1;
    double outerRadius = 0;
    double noise = 0;
    double groundBlur = 0;
    BackdropRatio ratio = BackdropRatio::autoRatio;
    uint32_t customFrom = kDefaultCustomColor;
    uint32_t customTo = kDefaultCustomColor;
    BackdropFill customFill = BackdropFill::flat;
    std::optional<QString> imagePath;

    friend bool operator==(const Backdrop&, const Backdrop&) = default;

    // The margin added on each side of a picture of this pixel size: width on
    // the left and right, height at the top and bottom.
    Size groundInsets(Size pictureSize) const;

    void persist(Defaults& store) const;
    static Backdrop load(const Defaults& store);

    QJsonObject toJson() const;
    static tl::expected<Backdrop, QString> fromJson(const QJsonObject& o);
};

} // namespace tw
