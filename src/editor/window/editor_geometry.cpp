/*
 * Sizes a new editor window, centres it on the screen area and lays out its bars, canvas and
 * inspector. The size from contentSize may exceed a small area; placed cuts it down. Nothing is
 * kept between calls, so chrome can be run afresh for each content size.
 */
#include "editor/window/editor_geometry.h"

#include <algorithm>
#include <cmath>

namespace tw::EditorGeometry {

Size contentSize(Size pixels, double pointScale, Size visible) {
    const double s = std::max(pointScale, 1.0);
    const double w = pixels.width / s, h = pixels.height / s;
    // Written as negated tests so that a NaN size lands here too, before the divisions below.
    if (!(w > 0) || !(h > 0)) return Size(kMinWidth, kMinHeight);
    const double fx = (0.9 * visible.width - 2 * kCanvasInset) / w;
    const double fy = (0.9 * visible.height - 2 * kCanvasInset - kChromeHeight) / h;
    // 2880 x 1800 pixels at scale 2 in a 1440 x 875 area: fx is 0.861, fy 0.677, so height decides
    // and the width becomes 975 + 56 = 1031. In a tiny area f can go negative; the minimums below
    // then set the size.
    const double f = std::min({fx, fy, 1.0});
    const double width = std::max(roundHalfAway(w * f) + 2 * kCanvasInset, std::min(0.96 * visible.width, kMinWidth));
    const double height = std::max(roundHalfAway(h * f) + 2 * kCanvasInset + kChromeHeight,
                                   std::min(0.96 * visible.height, kMinHeight));
    return Size(width, height);
}

Rect placed(Size content, const Rect& visible) {
    // Cut before centring, so an oversized window starts at the area's edge, not outside it.
    const double width = std::min(visible.width(), content.width);
    const double height = std::min(visible.height(), content.height);
    return Rect(roundHalfAway(visible.midX() - width / 2), roundHalfAway(visible.midY() - height / 2), width, height);
}

Chrome chrome(QSize content, QSize toolStrip, QSize outputStrip, bool inspectorShown) {
    const double W = content.width(), H = content.height();
    const double tw = toolStrip.width(), th = toolStrip.height();
    const double ow = outputStrip.width(), oh = outputStrip.height();
    double outX = W - 16 - ow;
    // Centred unless that comes within 12 points of the output strip, then moved left, but no
    // further than x = 84.
    const double toolX = std::max(std::min(outX - 12 - tw, (W - tw) / 2), 84.0);
    // A narrow window pushes the output strip right rather than overlap.
    if (outX <= toolX + tw + 12) outX = toolX + tw + 12;
    auto row = [](double x, double w, double h) {
        return QRect(int(roundHalfAway(x)), int(roundHalfAway((kTitleRow - h) / 2)), int(w), int(h));
    };
    Chrome c;
    c.toolStrip = row(toolX, tw, th);
    c.outputStrip = row(outX, ow, oh);
    c.propertiesBar = QRect(0, int(kTitleRow), int(W), int(kPropertiesBar));
    c.statusBar = QRect(0, int(H - kStatusBar), int(W), int(kStatusBar));
    const int iw = inspectorShown ? int(kInspectorWidth) : 0;
    // Content shorter than the chrome gives an empty canvas, not a negative height; otherwise the
    // canvas ends where the status bar starts.
    const int ch = int(std::max(H - kChromeHeight, 0.0));
    const int top = int(kTitleRow + kPropertiesBar);
    c.canvas = QRect(0, top, int(W) - iw, ch);
    c.inspector = QRect(int(W) - iw, top, iw, ch);
    return c;
}

} // namespace tw::EditorGeometry
