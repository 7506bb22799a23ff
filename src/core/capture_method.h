#pragma once
// How a picture was made. The raw value is the word "{method}" renders and
// the text stored wherever a method is written down.
#include <QString>
#include <array>
#include <optional>

namespace tw {

enum class CaptureMethod { Area, Screen, Window, Scroll, Text, Pin, Recording, Gif, Edited };

inline constexpr std::array<CaptureMethod, 9> kAllCaptureMethods{
    CaptureMethod::Area,  CaptureMethod::Screen,    CaptureMethod::Window,
    CaptureMethod::Scroll, CaptureMethod::Text,     CaptureMethod::Pin,
    CaptureMethod::Recording, CaptureMethod::Gif,   CaptureMethod::Edited};

QString rawValue(CaptureMethod m);
// Nothing for any text but the nine raw values (case-sensitive).
std::optional<CaptureMethod> captureMethodFromRaw(const QString& raw);
// The history kind a flow writes for a picture made this way; nothing for `Edited`.
std::optional<QString> historyKind(CaptureMethod m);
// Always a method: "image" is Area, "ocr" Text, "pin_image"/"pin_text" Pin,
// "stitch" Scroll, any raw value itself, anything else Area.
CaptureMethod captureMethodFromHistoryKind(const QString& kind);

} // namespace tw
