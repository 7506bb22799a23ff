#pragma once
// Which top rows of a take a strip stream would record and patch into every
// frame: the part of the display's top strip (in display-local points, top-
// left origin) that covers the area's top edge, at the frames' pixel scale.
// Pure; the platform's own answer decides whether there is a strip at all.
#include "system/geometry.h"

#include <optional>

namespace tw::MenuBarStrip {

struct Plan {
    Rect source;  // E: the area's part inside the strip, display-local points
    int width = 0;  // the frames' width in pixels
    int rows = 0;   // strip rows in pixels, at most the frames' height
};

// Nothing when the area misses the strip, when the area's top edge lies
// below it, or when no whole row results.
std::optional<Plan> plan(const Rect& area, const Rect& strip, int frameWidth, int frameHeight);

} // namespace tw::MenuBarStrip
