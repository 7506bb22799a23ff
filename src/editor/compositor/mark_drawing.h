#pragma once
// How each vector mark is drawn: arrows in their three styles, lines and
// bends, boxes and ovals with the hand-drawn wobble, pen and marker strokes,
// text in its looks, numbered steps, magnifiers, rulers and pasted images.
// The flatten and the canvas's live drawing call the same functions, so a
// mark looks the same on screen and in every output.
//
// Every function draws in picture pixels (origin at the bottom-left, y up)
// through a painter whose transform takes those coordinates to its device:
// `pictureToDevice` for a bitmap one pixel per pixel, or the canvas's own
// flip, offset and zoom. Text, images and shadows are turned the right way
// up here, so callers convert nothing. Each function saves and restores the
// painter's state; any thread may draw into a painter of its own.
#include "editor/model/annotation.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QTransform>
#include <optional>
#include <vector>

class QPainter;

namespace tw::EditorCompositor {

// The transform that puts the picture-pixel rectangle `area` (y up) onto a
// bitmap of area.width x area.height pixels (y down), one pixel per pixel.
QTransform pictureToDevice(const Rect& area);

// Draws `image` stretched over `target` (picture pixels, y up) with its top
// row along the target's top edge. `source` picks a part of the image in its
// own pixels (rows from the top); empty means all of it.
void drawImageIn(QPainter& painter, const QImage& image, const Rect& target, const QRectF& source = {});

// Pictures that stand in for the decoded PNG of image marks while drawing:
// the canvas draws a large pasted picture from a copy scaled for its view,
// so that no redraw decodes it.
class OverlayStandIns {
public:
    virtual ~OverlayStandIns() = default;
    // For a mark it takes, the picture to draw it from (stretched over the
    // mark's rectangle), or a null picture while none is ready (a light
    // placeholder shows its place). None leaves the mark to the shared cache.
    virtual std::optional<QImage> standIn(const Annotation& mark) const = 0;
};

// One mark: sets its own pen, brush and blending, and draws nothing for the
// kinds that are not drawn as vectors (select, blur, mosaic, spotlight, crop,
// erase). `source` is the picture a magnifier shows (the region layer).
void drawVector(const Annotation& mark, QPainter& painter, const QImage* source,
                const OverlayStandIns* standIns = nullptr);
// Every mark of a list as the flatten lays them: image marks first, then the
// other vector marks, each group in list order.
void drawMarks(QPainter& painter, const std::vector<Annotation>& marks, const QImage* source,
               const OverlayStandIns* standIns = nullptr);
// Darkens `area` with black at `dim` everywhere but the rounded holes
// (corner radius min(a quarter of the shorter side, 12)).
void drawSpotlight(QPainter& painter, const Rect& area, const std::vector<Rect>& holes, double dim);

// The mark's stroke colour with its alpha replaced by the mark's opacity.
QColor markColor(const Annotation& mark);
// Near-black (white level 0.08) on a light mark colour (luma above 0.6),
// else white; opaque.
QColor contrastInk(const Annotation& mark);

struct ArrowHead {
    double lengthFactor = 4.4;  // times the line width
    double minimumLength = 14;  // pixels
    double halfAngle = 0;       // radians
};
ArrowHead arrowHead(ArrowStyle style);

void drawArrow(const Annotation& mark, QPainter& painter);
void drawText(const Annotation& mark, QPainter& painter);
void drawMagnifier(const Annotation& mark, const QImage* source, QPainter& painter);
void drawMeasure(const Annotation& mark, const QColor& colour, QPainter& painter);

// The outline of a box or an oval, hand-drawn or not.
QPainterPath rectPath(const Rect& rect, const Annotation& mark);
QPainterPath ovalPath(const Rect& rect, const Annotation& mark);
// The points moved by the hand-drawn wobble, seeded by the mark's id; the
// points unchanged when the mark is not hand-drawn or has at most two.
std::vector<Point> wobbled(const std::vector<Point>& points, const Annotation& mark, double phase);
// n + 1 points evenly spaced from `from` to `to`.
std::vector<Point> subdivide(Point from, Point to, int n);

// Strokes with the painter's current pen.
void strokePolyline(const std::vector<Point>& points, QPainter& painter);
void strokeSmooth(const std::vector<Point>& points, QPainter& painter);
// A pen stroke whose width follows `Annotation::variedWidths`, composited as
// one stroke at the mark's opacity.
void strokeVaried(const std::vector<Point>& points, const Annotation& mark, QPainter& painter);

// The decoded picture of an image mark, from a process-wide cache keyed by
// its PNG bytes; nothing without bytes or when they do not decode.
std::optional<QImage> overlayImage(const Annotation& mark);
// Empties that cache.
void releaseOverlayCache();

// The semibold (or other weight) interface font at a size in pixels, for
// text drawn into pictures.
QFont pictureFont(double pixelSize, QFont::Weight weight);
// The family of the hand-drawn text face (a package of the install script),
// and whether it is installed.
inline constexpr const char* kHandDrawnFamily = "Comic Neue";
bool handDrawnFaceAvailable();
// The font of a text mark: the bold hand-drawn face when asked for and
// installed, else the semibold interface font.
QFont textMarkFont(double pixelSize, bool handDrawn);

// Text set for drawing: the glyph outlines with the top of the first line at
// y = 0 (y down, as laid out), and the measures of the layout.
struct SetText {
    QPainterPath glyphs;
    double width = 0;    // widest line
    double height = 0;   // all lines, leading included
    double ascent = 0;   // of the font
    double descent = 0;  // of the font, positive
};
// Lays `text` out in `font`; with a positive `wrapWidth` lines break at
// words within that width, else only at line breaks in the text.
SetText setText(const QString& text, const QFont& font, double wrapWidth);

} // namespace tw::EditorCompositor
