/*
 * Builds the after-grab phrases by adding a fixed ending to the method's word, so a change in
 * word() shows in both sentences.
 */
#include "core/grab_words.h"

namespace tw::GrabWords {

QString word(CaptureMethod method) {
    switch (method) {
    case CaptureMethod::Area: return QStringLiteral("Area");
    case CaptureMethod::Screen: return QStringLiteral("Screen");
    case CaptureMethod::Window: return QStringLiteral("Window");
    case CaptureMethod::Scroll: return QStringLiteral("Long page");
    case CaptureMethod::Text: return QStringLiteral("Text");
    case CaptureMethod::Pin: return QStringLiteral("Pinned image");
    case CaptureMethod::Recording: return QStringLiteral("Recording");
    case CaptureMethod::Gif: return QStringLiteral("GIF");
    case CaptureMethod::Edited: return QStringLiteral("Edited image");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new method lacks a word.
    return QStringLiteral("Area");
}

// Scroll with saved true gives "Long page copied and saved".
QString copied(CaptureMethod method, bool saved) {
    return word(method) + (saved ? QStringLiteral(" copied and saved") : QStringLiteral(" copied to the clipboard"));
}

QString reopened(CaptureMethod method) { return word(method) + QStringLiteral(" from your last grab"); }

} // namespace tw::GrabWords
