#pragma once
// Screen-capture access. An X11 session grants every client the screen, so
// access is granted whenever the X server can be reached; tests may force an
// answer to walk the refused paths.
#include <optional>

namespace tw::access {

bool screenCaptureGranted();
// On X11 there is nothing to ask; kept so callers read like every platform.
void requestScreenCapture();
// Tests: force the answer (nothing restores the real one).
void setScreenCaptureOverride(std::optional<bool> granted);

} // namespace tw::access
