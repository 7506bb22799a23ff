#pragma once
// The on-screen window list, front to back, read from the X server over a
// private connection (safe on any thread): EWMH client list and properties
// where a window manager provides them, the plain X tree otherwise.
#include "system/geometry.h"

#include <QRect>
#include <QString>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace tw {

// Window levels, numbered like the window-server levels the capture rules
// are written against, mapped from EWMH types and states.
namespace WindowLevel {
inline constexpr int Desktop = std::numeric_limits<int32_t>::min() + 20;  // _NET_WM_WINDOW_TYPE_DESKTOP
inline constexpr int Below = -1;         // _NET_WM_STATE_BELOW
inline constexpr int Normal = 0;
inline constexpr int Floating = 3;       // _NET_WM_STATE_ABOVE
inline constexpr int Dock = 20;          // docks and panels
inline constexpr int PopUpMenu = 101;    // menus, tooltips, notifications
inline constexpr int ScreenSaver = 1000; // override-redirect windows (EWMH full-screen ones are Normal)
} // namespace WindowLevel

// One window as the window list describes it. Optional fields are missing
// when the window does not carry them.
struct WindowRecord {
    std::optional<uint32_t> number;   // the top-level window: the frame when a window manager reparents
    uint32_t client = 0;              // the client window (the application's own window)
    std::optional<int32_t> pid;       // _NET_WM_PID
    std::optional<int> layer;         // WindowLevel
    std::optional<double> alpha;      // _NET_WM_WINDOW_OPACITY / 0xffffffff
    std::optional<Rect> bounds;       // window-list space, points, frame included
    std::optional<QString> ownerName; // WM_CLASS class, else /proc/PID/comm
    QString title;
    QString wmClass;
    QRect native;                     // the same bounds in X pixels
    bool onScreen = true;
    bool desktopElement = false;      // a desktop window (wallpaper, file-manager icons)
    bool overrideRedirect = false;

    // True when `id` names this window (its frame or its client).
    bool is(uint32_t id) const { return id != 0 && ((number && *number == id) || client == id); }
};
using WindowList = std::vector<WindowRecord>;

struct WindowListOptions {
    bool onScreenOnly = true;
    bool excludeDesktopElements = true;
};

namespace windows {

// Any thread. The window list front to back; nothing when X cannot be read.
std::optional<WindowList> read(WindowListOptions options = {});
// This process's identifier as the window list reports owners.
int32_t ownPid();
// The top-level (frame) window that holds an X window, or the window itself.
uint32_t topLevelOf(uint32_t window);

} // namespace windows
} // namespace tw
