#pragma once
// Small helpers the compositor's drawing shares; not for use outside it.
#include "editor/compositor/mark_drawing.h"
#include "media/raster.h"

#include <QColor>
#include <QRect>
#include <algorithm>
#include <cmath>

class QBrush;
class QPainter;
class QPainterPath;

namespace tw::EditorCompositor {

inline double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }
// A colour channel or alpha kept within 0...1 (not a number gives 0).
inline double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }
// A line width the painter takes: finite and below its limit of 32768 pixels.
inline double penWidth(double v) { return std::clamp(finiteOr(v, 1), 0.0, 32767.0); }
inline bool finiteRect(const Rect& r) {
    return !r.isNull() && std::isfinite(r.minX()) && std::isfinite(r.minY()) && std::isfinite(r.maxX()) &&
           std::isfinite(r.maxY());
}
// An sRGB colour of the mark model with the given alpha.
QColor rgba(const AnnotationRGBA& c, double alpha);

// A rounded rectangle whose radius is kept within half its shorter side.
void addRoundedRect(QPainterPath& path, const Rect& r, double radius);

// Fills `path` over its soft shadow. The shadow is given in picture units
// (offset y up, blur radius) and drawn in device pixels through the
// painter's transform, so a zoomed canvas shows the same shadow as the
// flattened picture; a path reaching far past the device is cut to it first,
// so the shadow's layer never outgrows the picture.
void fillWithShadow(QPainter& painter, const QPainterPath& path, const QBrush& brush, Point offset, double blur,
                    const QColor& colour);
// The painter's device in device pixels, cut to its clip when it has one.
QRect deviceBounds(const QPainter& painter);

// User-perceived characters.
int graphemeCount(const QString& text);
// Fills one set line of glyphs with the middle of the font's box (between
// ascent and descent) on `centre`, the line centred across it.
void fillCentredLine(QPainter& painter, const SetText& set, Point centre, const QColor& colour);
// The glyphs of a set text placed with the top of their first line at
// `topLeft` (picture pixels, y up).
QPainterPath placedGlyphs(const SetText& set, Point topLeft);

} // namespace tw::EditorCompositor
