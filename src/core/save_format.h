#pragma once
// The format a grab is saved in; the setting "saveFormat" holds the raw value.
#include <QString>
#include <array>
#include <optional>

namespace tw {

enum class SaveFormat { Png, Jpeg, Heic, Auto };

inline constexpr std::array<SaveFormat, 4> kAllSaveFormats{SaveFormat::Png, SaveFormat::Jpeg, SaveFormat::Heic,
                                                           SaveFormat::Auto};

QString rawValue(SaveFormat f);   // "png", "jpeg", "heic", "auto"
QString title(SaveFormat f);      // "PNG", "JPEG", "HEIC", "Auto (PNG or JPEG)"
// Nothing for any other text; note "jpg" is not a raw value.
std::optional<SaveFormat> saveFormatFromRaw(const QString& raw);

} // namespace tw
