/*
 * Works out the layout of a finished picture as a chain: the visible area gives the stamp's rows,
 * both together give the backdrop's margins, and all three add up to the output size. When there
 * is no visible area, each later step returns its default value. Nothing is kept between calls.
 */
#include "editor/compositor/output_geometry.h"

#include "editor/compositor/region_effects.h"

#include <cmath>

namespace tw::EditorCompositor {

std::optional<Rect> visibleImageBounds(std::optional<Size> pictureSize, const std::vector<Annotation>& marks,
                                       std::optional<Rect> locked) {
    // Tested before the picture size, so a held area is returned unchanged even when there is no
    // picture.
    if (locked) return locked;
    if (!pictureSize) return std::nullopt;
    // A crop wins over growth, so marks sticking out past it do not enlarge the result.
    if (std::optional<Rect> crop = cropRect(marks, *pictureSize)) return crop;
    if (std::optional<Rect> grown = Annotation::expandedCanvas(marks, *pictureSize)) return grown;
    return Rect(0, 0, pictureSize->width, pictureSize->height);
}

StampRows stampInsets(const std::optional<StampSpec>& stamp, const std::optional<Rect>& visible) {
    if (!stamp || !visible) return {};
    const double h = std::round(visible->height());
    // The range is tested before the cast, since converting a double that int cannot hold is
    // undefined.
    if (!std::isfinite(h) || h < 0 || h > 1e9) return {};
    return StampRenderer::added(*stamp, int(h));
}

Size groundInsets(const Backdrop& backdrop, const std::optional<Rect>& visible, StampRows bands) {
    if (!backdrop.enabled || !visible) return {};
    return backdrop.groundInsets(Size(visible->width(), visible->height() + bands.top + bands.bottom));
}

Size outputPixelSize(const std::optional<Rect>& visible, StampRows bands, Size ground) {
    if (!visible) return {};
    // A 100 by 50 area with bands of 0 and 20 and a margin of 10 by 10 gives 120 by 90.
    return Size(visible->width() + 2 * ground.width,
                visible->height() + bands.top + bands.bottom + 2 * ground.height);
}

OutputGeometry outputGeometry(std::optional<Size> pictureSize, const std::vector<Annotation>& marks,
                              const Backdrop& backdrop, const std::optional<StampSpec>& stamp,
                              std::optional<Rect> locked) {
    OutputGeometry g;
    g.visible = visibleImageBounds(pictureSize, marks, locked);
    g.bands = stampInsets(stamp, g.visible);
    g.ground = groundInsets(backdrop, g.visible, g.bands);
    g.pixels = outputPixelSize(g.visible, g.bands, g.ground);
    return g;
}

} // namespace tw::EditorCompositor
