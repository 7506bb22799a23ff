/*
 * Gives each save format its raw text and its title, and turns raw text back into a format.
 */
#include "core/save_format.h"

namespace tw {

QString rawValue(SaveFormat f) {
    switch (f) {
    case SaveFormat::Png: return QStringLiteral("png");
    case SaveFormat::Jpeg: return QStringLiteral("jpeg");
    case SaveFormat::Heic: return QStringLiteral("heic");
    case SaveFormat::Auto: return QStringLiteral("auto");
    }
    // Reached only by a value outside the listed cases.
    return QStringLiteral("auto");
}

QString title(SaveFormat f) {
    switch (f) {
    case SaveFormat::Png: return QStringLiteral("PNG");
    case SaveFormat::Jpeg: return QStringLiteral("JPEG");
    case SaveFormat::Heic: return QStringLiteral("HEIC");
    case SaveFormat::Auto: return QStringLiteral("Auto (PNG or JPEG)");
    }
    return {};
}

std::optional<SaveFormat> saveFormatFromRaw(const QString& raw) {
    // Searching through rawValue keeps both directions in step. The match is exact, so "PNG" or
    // "jpg" gives nothing.
    for (SaveFormat f : kAllSaveFormats)
        if (rawValue(f) == raw) return f;
    return std::nullopt;
}

} // namespace tw
