#pragma once
// The editor window's measures: the content size for a picture, where the
// window goes in the screen area it was opened for, and where the chrome
// sits inside it. Pure functions of their arguments.
//
// The content is laid out top-down: a 52-point title row holding the tool
// strip (centred) and the output strip (at the right), the 40-point
// properties bar, the canvas with the backdrop inspector at its right when
// shown, and the 30-point status bar along the bottom. The window manager's
// decorations lie outside the content.
#include "system/geometry.h"

#include <QRect>
#include <QSize>

namespace tw::EditorGeometry {

inline constexpr double kCanvasInset = 28;     // free margin around the fitted picture, each side
inline constexpr double kTitleRow = 52;
inline constexpr double kPropertiesBar = 40;
inline constexpr double kStatusBar = 30;
inline constexpr double kChromeHeight = kTitleRow + kPropertiesBar + kStatusBar;  // 122
inline constexpr double kInspectorWidth = 276;
inline constexpr double kMinWidth = 980;
inline constexpr double kMinHeight = 620;
// The screen area assumed when no screen is known.
inline const Rect kFallbackVisible{0, 0, 1440, 875};
// Each further open editor moves this far right and down.
inline constexpr double kCascade = 28;

// The content size for a picture of `pixels` at `pointScale` pixels per
// point, opened for a screen area of `visible` size: the picture shrunk
// (never enlarged) to fit 90 % of the area less the chrome, plus the chrome,
// and at least min(96 % of the area, 980 x 620). 980 x 620 for an empty picture.
Size contentSize(Size pixels, double pointScale, Size visible);

// The content rectangle (y-up global space) of that size held within the
// visible frame and centred on it, its origin in whole points.
Rect placed(Size content, const Rect& visible);

// Where the chrome goes in content of `content` size (Qt's y-down points),
// given the two strips' fitting sizes (empty for a strip that is absent).
struct Chrome {
    QRect toolStrip;
    QRect outputStrip;
    QRect propertiesBar;
    QRect statusBar;
    QRect canvas;
    QRect inspector;  // zero width while hidden
};
Chrome chrome(QSize content, QSize toolStrip, QSize outputStrip, bool inspectorShown);

} // namespace tw::EditorGeometry
