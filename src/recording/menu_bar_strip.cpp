#include "recording/menu_bar_strip.h"

#include <algorithm>
#include <cmath>

namespace tw::MenuBarStrip {

std::optional<Plan> plan(const Rect& area, const Rect& strip, int frameWidth, int frameHeight) {
    const Rect e = area.intersection(strip);
    if (e.isNull() || e.isEmpty()) return std::nullopt;
    // The strip is patched from the frame's first row down: the area's top
    // edge must lie in it.
    if (e.minY() > area.minY()) return std::nullopt;
    if (area.width() <= 0) return std::nullopt;
    const double scaled = double(frameWidth) / area.width() * e.height();
    const double rows = std::min(double(frameHeight), std::round(scaled));
    if (!(rows > 0)) return std::nullopt;
    return Plan{e, frameWidth, int(rows)};
}

} // namespace tw::MenuBarStrip
