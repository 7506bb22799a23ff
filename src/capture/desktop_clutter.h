#pragma once
// Leaving desktop clutter out of a grab: the desktop windows a file manager
// draws its icons in, and the rule for patching a top strip back in.
#include "core/screen_geometry.h"
#include "platform/windows.h"

#include <QImage>
#include <QString>
#include <optional>

namespace tw::DesktopClutter {

struct MenuBarPatch {
    Rect rect;             // display-local points
    WindowList keepOut;    // windows to leave out of the strip grab
};

// True for an EWMH desktop window of a file manager (its icon view).
bool isDesktopIconWindow(const WindowRecord& w);
// The desktop-icon windows of a listing in its order; empty when not hiding.
WindowList windows(const WindowList& listing, bool hiding);
// The strip patch rule. `frontmostOwner` is the owner of the active window;
// `platformPatches` is false where the desktop has no strip to patch (X11),
// which always answers none.
std::optional<MenuBarPatch> menuBarPatch(const WindowList& excluded, const CaptureTarget& target,
                                         const std::optional<QString>& frontmostOwner, bool platformPatches);
// Copies the strip into the frame's top rows; false (frame untouched) unless
// both have the same width and format and the strip is no taller.
bool patch(QImage& frame, const QImage& strip);

} // namespace tw::DesktopClutter
