#pragma once
// The bounds a mark from outside (pasted from the clipboard, read from a
// session file) must keep before it reaches a canvas: every number finite
// and within range, lists and texts of a size a canvas can draw, an image
// mark's picture a PNG (by its header alone) within the readers'
// allocation limit (the one reader of outside pictures decodes it). A
// picture is at most tens of thousands of pixels a side; marks a little way
// past it are fine, marks millions of pixels away are not. Pure; any thread.
#include "editor/model/annotation.h"

#include <QSize>
#include <QString>
#include <optional>

namespace tw {

struct MarkRefusal {
    enum class Kind {
        notFinite,          // `field` holds NaN or an infinity
        tooLarge,           // too many points or regions, or too long a text
        outOfRange,         // `field` lies outside its bounds
        pictureUnreadable,  // an image mark whose picture is no PNG with a size
        pictureTooLarge,    // an image mark's picture over the allocation limit (`pictureSize`)
    };
    Kind kind = Kind::outOfRange;
    QString field;
    QSize pictureSize;
};

namespace MarkLimits {

inline constexpr double kMaxCoordinate = 1e7;
inline constexpr double kMaxStroke = 10000;  // stroke width and text size, in picture pixels
inline constexpr double kMaxLensZoom = 100;
inline constexpr int64_t kMaxSmoothing = 5;
inline constexpr size_t kMaxPoints = 200000;
inline constexpr size_t kMaxRegions = 10000;
inline constexpr qsizetype kMaxText = 100000;

// Why the mark cannot come in; none when it can.
std::optional<MarkRefusal> check(const Annotation& mark);

} // namespace MarkLimits

} // namespace tw
