#pragma once
// The loupe of a frozen overlay: a circle beside the pointer showing the
// 15 x 15 picture pixels around it eight times larger, with a grid and the
// centre pixel framed, and the reading under it (pointer position and
// colour, or the contrast against the colour copied last). Layout and texts
// are plain functions; paint() draws into any painter in view points.
#include "capture/loupe_readout.h"
#include "system/geometry.h"

#include <QString>
#include <optional>

class QImage;
class QPainter;

namespace tw::OverlayLoupe {

inline constexpr double kSide = 120;  // points across
inline constexpr int kZoom = 8;       // points per picture pixel
inline constexpr int kSpan = 15;      // picture pixels across

// The reading's text: `copied` when set; else the contrast line of
// `reference` (as text colour) on `color`; else "x, y  <colour>" with the
// pointer's view point truncated and the colour in `format`.
QString readingText(const Point& pointer, const RGB8& color, const std::optional<RGB8>& reference,
                    LoupeColorFormat format, const std::optional<QString>& copied);

// Where the loupe, its reading's pill and the whole piece go.
struct Layout {
    Rect loupe;               // view points
    std::optional<Rect> pill; // under the loupe when there is a reading
    Rect area;                // the piece: room for the shadow and the pill, cut to the view
};
// `textSize` is the reading measured in the pill's monospaced style.
Layout layout(const Point& pointer, const Size& viewSize, const std::optional<Size>& textSize);

// Draws the loupe with frame `frame` centred on picture pixel `pixel`;
// pixels outside the picture show black. `scale` is the display's pixels
// per point: the grid lines are one device pixel wide.
void paint(QPainter& p, const QImage& picture, const Rect& frame, const Point& pixel, double scale);

} // namespace tw::OverlayLoupe
