/*
 * Chooses by selection and capture mode whether a picked window is grabbed anew.
 */
#include "app/window_pick.h"

#include "capture/window_capture_look.h"

namespace tw::WindowPick {

bool grabsAgain(const OverlaySelection& s, const Defaults& d) {
    return s.isWindow && s.windowID && windowCaptureMode(d) != WindowCaptureMode::noShadow;
}

} // namespace tw::WindowPick
