/*
 * Translates capture methods to and from two sets of strings, raw values and history kinds. The
 * raw lookup reverses rawValue exactly, while several methods can share one history kind, so a
 * trip through the history may come back as a different method.
 */
#include "core/capture_method.h"

namespace tw {

QString rawValue(CaptureMethod m) {
    switch (m) {
    case CaptureMethod::Area: return QStringLiteral("area");
    case CaptureMethod::Screen: return QStringLiteral("screen");
    case CaptureMethod::Window: return QStringLiteral("window");
    case CaptureMethod::Scroll: return QStringLiteral("scroll");
    case CaptureMethod::Text: return QStringLiteral("text");
    case CaptureMethod::Pin: return QStringLiteral("pin");
    case CaptureMethod::Recording: return QStringLiteral("recording");
    case CaptureMethod::Gif: return QStringLiteral("gif");
    case CaptureMethod::Edited: return QStringLiteral("edited");
    }
    return QStringLiteral("area");
}

// Compares against rawValue for each entry of kAllCaptureMethods, so a new enumerator must join
// that array too or its text will not be found.
std::optional<CaptureMethod> captureMethodFromRaw(const QString& raw) {
    for (CaptureMethod m : kAllCaptureMethods)
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

std::optional<QString> historyKind(CaptureMethod m) {
    switch (m) {
    case CaptureMethod::Area:
    case CaptureMethod::Screen:
    case CaptureMethod::Window: return QStringLiteral("image");
    case CaptureMethod::Scroll: return QStringLiteral("stitch");
    case CaptureMethod::Text: return QStringLiteral("ocr");
    case CaptureMethod::Pin: return QStringLiteral("pin_image");
    case CaptureMethod::Recording: return QStringLiteral("recording");
    case CaptureMethod::Gif: return QStringLiteral("gif");
    case CaptureMethod::Edited: return std::nullopt;
    }
    return std::nullopt;
}

// Screen and Window are both written as "image" and so read back as Area. "recording" and "gif"
// are spelled the same in both sets, which lets the raw lookup at the end handle them.
CaptureMethod captureMethodFromHistoryKind(const QString& kind) {
    if (kind == QLatin1String("image")) return CaptureMethod::Area;
    if (kind == QLatin1String("ocr")) return CaptureMethod::Text;
    if (kind == QLatin1String("pin_image") || kind == QLatin1String("pin_text")) return CaptureMethod::Pin;
    if (kind == QLatin1String("stitch")) return CaptureMethod::Scroll;
    return captureMethodFromRaw(kind).value_or(CaptureMethod::Area);
}

} // namespace tw
