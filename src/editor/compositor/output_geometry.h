#pragma once
// Where things lie in a finished picture, worked out without drawing it: the
// part of the picture that shows, the caption bands of the stamp, the
// backdrop's margins and the output's pixel size. The canvas lays out its
// view and tests its hits with these; the flatten produces exactly this
// size at scale 1. Picture pixels, origin at the bottom-left, y up.
#include "core/stamp_renderer.h"
#include "editor/model/annotation.h"
#include "editor/model/backdrop.h"

#include <optional>
#include <vector>

namespace tw::EditorCompositor {

// The visible picture area: `locked` when given (a gesture holds it);
// without a picture none; else the crop rectangle, else the picture grown
// to hold marks that stick out, else the whole picture.
std::optional<Rect> visibleImageBounds(std::optional<Size> pictureSize, const std::vector<Annotation>& marks,
                                       std::optional<Rect> locked = std::nullopt);
// Rows the stamp's caption adds above (top) and below (bottom) the visible
// area; none without a stamp or a visible area.
StampRows stampInsets(const std::optional<StampSpec>& stamp, const std::optional<Rect>& visible);
// The backdrop's margin on each side of the visible area and its caption
// bands; none when the backdrop is off or nothing is visible.
Size groundInsets(const Backdrop& backdrop, const std::optional<Rect>& visible, StampRows bands);
// The visible area plus its bands plus twice the margins; zero when nothing
// is visible.
Size outputPixelSize(const std::optional<Rect>& visible, StampRows bands, Size ground);

// All four at once.
struct OutputGeometry {
    std::optional<Rect> visible;
    StampRows bands;
    Size ground;
    Size pixels;
};
OutputGeometry outputGeometry(std::optional<Size> pictureSize, const std::vector<Annotation>& marks,
                              const Backdrop& backdrop, const std::optional<StampSpec>& stamp,
                              std::optional<Rect> locked = std::nullopt);

} // namespace tw::EditorCompositor
