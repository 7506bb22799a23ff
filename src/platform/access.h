#pragma once
// Screen-capture access. An X11 session grants every client the screen, so
// access is granted whenever the X server can be reached; tests may force an
// answer to walk the refused paths.
#include <QString>
#include <functional>
#include <optional>

namespace tw::access {

bool screenCaptureGranted();
// Access seen granted once holds for the process: the first grant is
// remembered and nothing is asked again. `ask` is the check to run until
// then (screenCaptureGranted unless a caller injects its own).
bool screenCaptureGrantedOnce();
bool screenCaptureGrantedOnce(const std::function<bool()>& ask);
// Tests: forget a remembered grant.
void forgetScreenCaptureGrant();
// On X11 there is nothing to ask; kept so callers read like every platform.
void requestScreenCapture();
// Tests: force the answer (nothing restores the real one).
void setScreenCaptureOverride(std::optional<bool> granted);

// A Wayland session (XDG_SESSION_TYPE "wayland", or WAYLAND_DISPLAY set)
// shows an X11 client no other program's windows, and its X server has been
// seen to go down under grab requests: there every grab is refused with this
// sentence, and no grab request is sent. None in an X11 session. Read from
// the environment at first use and kept for the process's life.
std::optional<QString> sessionRefusal();

} // namespace tw::access
