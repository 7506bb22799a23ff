#pragma once
// The small vocabulary of the editor canvas: what a region selection can be
// turned into, what the canvas asks its owner to do, the modifier keys of a
// gesture, the kinds of region gesture, the record of one flattened output
// and the host that shows the canvas. Plain values; no widgets.
#include "core/stamp.h"
#include "editor/model/annotation.h"
#include "editor/model/backdrop.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tw::EditorCompositor {
class GroundPicture;
using Ground = std::shared_ptr<const GroundPicture>;
class GroundRead;
} // namespace tw::EditorCompositor

namespace tw {

// What can be done with a region selection, in the order of the region bar.
enum class RegionAction { crop, erase, blur, mosaic, copyText, copy };
inline constexpr std::array<RegionAction, 6> kAllRegionActions = {RegionAction::crop,   RegionAction::erase,
                                                                  RegionAction::blur,   RegionAction::mosaic,
                                                                  RegionAction::copyText, RegionAction::copy};

// What the canvas asks its owner to carry out from the keyboard.
enum class EditorCommand { copyPixelColor, holdTextColor, copyAverageColor, showKeys };

// Modifier keys of a pointer event, by their role: command is Ctrl, option
// is Alt and control is Super on this desktop.
struct Modifiers {
    enum Key : uint8_t { shift = 1, control = 2, option = 4, command = 8 };
    uint8_t bits = 0;

    constexpr Modifiers() = default;
    constexpr Modifiers(uint8_t b) : bits(b) {}
    constexpr bool has(Key k) const { return (bits & k) != 0; }
    constexpr bool only(Key k) const { return bits == k; }
    constexpr bool empty() const { return bits == 0; }
    friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

// The measure tool's locked guide axis.
enum class GuideAxis { vertical, horizontal };

// The crop tool's region gesture in progress.
struct RegionGesture {
    enum class Kind { draw, resize, move };
    Kind kind = Kind::draw;
    Point anchor;      // draw: where the region began; move: where it was grabbed
    int grip = 0;      // resize: the dragged grip, 0...7
    Rect original;     // resize and move: the region at the press
    bool moved = false;  // resize: a drag event has come

    static RegionGesture draw(Point anchor) { return {Kind::draw, anchor, 0, {}, false}; }
    static RegionGesture resize(int grip, Rect original, bool moved) {
        return {Kind::resize, {}, grip, original, moved};
    }
    static RegionGesture move(Rect original, Point anchor) { return {Kind::move, anchor, 0, original, false}; }
};

// One flattened output with the inputs it was made from.
struct Flatten {
    QImage image;
    std::vector<Annotation> marks;
    Backdrop backdrop;
    std::optional<StampSpec> stamp;
    std::optional<Rect> visible;
    Size pixels;
    // The image ground's picture it was drawn with (none: the fall-back).
    EditorCompositor::Ground ground;
};

// A down-scaled copy of a picture made for drawing, with what it was made
// for: the source (its cache key), the device size and the sub-pixel phase.
struct ScaledImage {
    qint64 source = 0;
    int width = 0;
    int height = 0;
    Point phase;
    QImage scaled;
};

// Guide lines of a move snap, in picture pixels.
struct SnapLines {
    std::vector<double> v;  // x of vertical lines
    std::vector<double> h;  // y of horizontal lines
    bool empty() const { return v.empty() && h.empty(); }
};

// How the in-place text editor shows its text.
struct TextViewLook {
    QFont font;                    // sized in view points (a point is a pixel of the view)
    QColor ink;                    // the text and the insertion point
    std::optional<QColor> ground;  // behind the text; none for a clear view
    QString text;
};

// What the canvas needs of whatever shows it. The canvas works in view
// points with the origin at the bottom-left and y up; the host turns its
// own coordinates into those.
class CanvasHost {
public:
    virtual ~CanvasHost() = default;
    // The view's size in points.
    virtual Size viewSize() const = 0;
    // Asks for a repaint of the whole view.
    virtual void needsDisplay() = 0;
    // The view is in a window that is shown.
    virtual bool windowVisible() const = 0;
    // Device pixels per point of the window; 0 without a window.
    virtual double backingScale() const = 0;
    // The region bar's fitting size in points.
    virtual Size regionBarSize() const = 0;
    // Shows the region bar at `frame` (view points, y up), or hides it.
    virtual void placeRegionBar(std::optional<Rect> frame) = 0;
    // Gives the keyboard to the canvas.
    virtual void focusCanvas() = 0;

    // The in-place text editor: a text view of the host's over the canvas.
    // Shows it with `look` (its font sized in view points), gives it the
    // keyboard and selects all its text.
    virtual void openTextView(const TextViewLook& look) { (void)look; }
    // Places it at `frame` (view points, y up); with `wraps` its lines break
    // at the frame's width.
    virtual void placeTextView(const Rect& frame, bool wraps) { (void)frame, (void)wraps; }
    // What the text view holds now.
    virtual QString textViewText() const { return {}; }
    // Hides the text view at once (it goes later: this may run inside its
    // own event) and gives the keyboard back to the canvas.
    virtual void closeTextView() {}
};

} // namespace tw
