#pragma once
// Which window, and which application, lies under a point, from the window list.
#include "platform/windows.h"
#include "system/geometry.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace tw::WindowUnderPoint {

struct Hit {
    uint32_t windowID = 0;
    Rect frame;  // global space
    std::optional<QString> ownerName;
};

// GUI thread. The topmost normal window of another program under a global
// point, at least 40 points on each side.
std::optional<Hit> window(const Point& at);
// The rule over a list already read; `mainHeight` is the main screen's height.
std::optional<Hit> window(const Point& at, const WindowList& list, double mainHeight, int32_t ownPid);

// GUI thread. The owner of the topmost normal window under the point; reads
// the list when none is given.
std::optional<QString> appName(const Point& at, const std::optional<WindowList>& list = std::nullopt);
// Pure; runs anywhere.
std::optional<QString> appName(const Point& at, const WindowList& list, double mainHeight,
                               int32_t ownPid = windows::ownPid());

} // namespace tw::WindowUnderPoint
