#pragma once
// The persisted choices of a take's extras: the keystroke display's mode,
// place and size and the camera bubble's size and shape. Each is stored as
// its case name and read back exactly (letter case counts); any other text
// reads as nothing.
#include <QString>
#include <optional>

namespace tw {

enum class KeystrokeMode { off, shortcuts, all };
enum class KeystrokePlace { bottom, top };
enum class KeystrokeSize { small, medium, large };
enum class CameraBubbleSize { small, medium, large };
enum class CameraBubbleShape { circle, roundedSquare };

QString rawValue(KeystrokeMode v);
QString rawValue(KeystrokePlace v);
QString rawValue(KeystrokeSize v);
QString rawValue(CameraBubbleSize v);
QString rawValue(CameraBubbleShape v);

// The case of a stored name; nothing for any other text.
template <typename E> std::optional<E> fromRawValue(const QString& text);
template <> std::optional<KeystrokeMode> fromRawValue<KeystrokeMode>(const QString& text);
template <> std::optional<KeystrokePlace> fromRawValue<KeystrokePlace>(const QString& text);
template <> std::optional<KeystrokeSize> fromRawValue<KeystrokeSize>(const QString& text);
template <> std::optional<CameraBubbleSize> fromRawValue<CameraBubbleSize>(const QString& text);
template <> std::optional<CameraBubbleShape> fromRawValue<CameraBubbleShape>(const QString& text);

} // namespace tw
