#pragma once
// The words that name what a grab produced, for the after-grab banner and card.
#include "core/capture_method.h"

#include <QString>

namespace tw::GrabWords {

// "Area", "Screen", "Window", "Long page", ...
QString word(CaptureMethod method);
// "Area copied to the clipboard", or "Area copied and saved".
QString copied(CaptureMethod method, bool saved);
// "Window from your last grab".
QString reopened(CaptureMethod method);

} // namespace tw::GrabWords
