#pragma once
// The overlay's geometry as plain functions: the selection result, the
// conversions between global points (y up) and one overlay view's points
// (origin at its display's top-left, y down), the rectangle a press and a
// pointer span, what a release means, the pixel crop of a selection, the
// loupe and size-label placement, the arrow-key steps and the choice of the
// next display to build an overlay window for. No widgets here.
#include "system/geometry.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tw {

// The result of a selection session. `rect` is in global points; `image` is
// the selected part of a frozen picture (none in a live session).
struct OverlaySelection {
    Rect rect;
    std::optional<QImage> image;
    bool isWindow = false;
    std::optional<QString> windowOwnerName;
    std::optional<uint32_t> windowID;
};

// A window the overlay can pick: its frame in global points.
struct OverlayWindowCandidate {
    Rect rect;
    std::optional<QString> ownerName;
    std::optional<uint32_t> windowID;
    friend bool operator==(const OverlayWindowCandidate&, const OverlayWindowCandidate&) = default;
};

namespace OverlayGeometry {

// W is the frame of the view's window (its screen's frame) in global points.
inline Point globalToView(const Point& g, const Rect& W) { return {g.x - W.minX(), W.maxY() - g.y}; }
inline Point viewToGlobal(const Point& p, const Rect& W) { return {W.minX() + p.x, W.maxY() - p.y}; }
inline Rect viewToGlobal(const Rect& r, const Rect& W) {
    return {W.minX() + r.minX(), W.maxY() - r.maxY(), r.width(), r.height()};
}
inline Rect globalToView(const Rect& g, const Rect& W) {
    return {g.minX() - W.minX(), W.maxY() - g.maxY(), g.width(), g.height()};
}
// Into the bounds, maximum edges allowed.
Point clamp(const Point& p, const Rect& bounds);
// The rectangle two points span (minimum corner, absolute width and height).
Rect spanned(const Point& a, const Point& b);
// The pointer cannot pass a display's last pixel column or row: a point on
// it (within one pixel, 1 / scale points, of the far edge of `bounds`)
// counts as the edge itself, so a drag that reaches it includes it.
Point reachingEdges(const Point& p, const Rect& bounds, double scale);
double distance(const Point& a, const Point& b);

// What a release in one view means.
struct Release {
    enum Kind { window, area, cancel } kind = cancel;
    Rect local;  // view points, for window and area
};
// `start` the press point, `pointer` the clamped release point, `distance`
// the longest unclamped distance of the press; `picked` the candidate under
// the press point when window picking is on; W the view's window frame.
Release release(const Point& start, const Point& pointer, double distance,
                const std::optional<OverlayWindowCandidate>& picked, const Rect& W);

// The smallest whole-pixel rectangle of a picture of `imagePixels` that
// covers a view selection, clipped to the picture (rows from the top);
// (0, 0, 0, 0) when nothing can be cut.
Rect pixelCropRect(const Rect& selection, const Size& viewSize, const Size& imagePixels);

// Where the loupe of side `size` goes for a pointer in a view.
Rect loupeFrame(const Point& pointer, const Size& viewSize, double size);

// Where the size pill of `pill` size goes beside a dragged rectangle.
Rect sizeLabelRect(const Size& pill, const Rect& around, const Size& viewSize);
// "<w> × <h>" of a rectangle in pixels at `scale`.
QString sizeText(const Rect& r, double scale);

// The pointer step of an arrow key (by its keyboard code: 123 left, 124
// right, 125 down, 126 up; 10 points with Shift), in global points; none
// for other keys.
std::optional<Point> arrowStep(uint32_t keyCode, bool shift);

// The next display to build an overlay window for: the first screen not yet
// tried whose kept window is missing or does not fit its frame and scale.
struct ScreenDesc {
    uint32_t id = 0;
    Rect frame;
    double scale = 1;
};
struct KeptDesc {
    Rect frame;
    double scale = 1;
};
std::optional<uint32_t> nextPrewarm(const std::vector<ScreenDesc>& screens, const std::map<uint32_t, KeptDesc>& kept,
                                    const std::set<uint32_t>& tried);

} // namespace OverlayGeometry

// Key codes of the keyboard the overlay reads (the stored shortcut codes).
namespace OverlayKeyCode {
inline constexpr uint32_t escape = 53, space = 49, left = 123, right = 124, down = 125, up = 126;
inline constexpr uint32_t returnKey = 36, keypadEnter = 76;
}

} // namespace tw
