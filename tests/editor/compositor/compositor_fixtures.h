#pragma once
// Pictures, marks and picture comparison shared by the compositor's tests.
#include "editor/model/annotation.h"

#include <QImage>
#include <QString>
#include <optional>

namespace tw::test {

// A mark of `tool` with a fixed id (so hand-drawn wobble is repeatable),
// red ink, the given width and full opacity.
Annotation markOf(AnnotationTool tool, double width = 4, int idSeed = 1);
Annotation arrowMark(Point from, Point to, double width = 4, int idSeed = 1);
Annotation rectMark(AnnotationTool tool, const Rect& r, double width = 4, int idSeed = 1);
Annotation textMark(const Rect& r, const QString& text, double fontSize, TextLook look, AnnotationRGBA ink);

// A light window-like picture with flat areas, bars and a dark block, so
// marks, blur and frames show against both light and dark content.
QImage desk(int width, int height);
// Every pixel one colour.
QImage flat(int width, int height, QColor colour);

// The pixel at column x of y-up row y, unpremultiplied.
QColor at(const QImage& image, int x, int yUp);

// Every test of this program draws text in the pinned test font (DejaVu
// Sans), made the interface font before the first test runs.

// How two pictures of one size differ: the share of pixels with a channel
// (alpha included) off by more than `tolerance`, and the largest difference.
struct Difference {
    double share = 1;
    int largest = 255;
    bool sameSize = false;
};
Difference compare(const QImage& a, const QImage& b, int tolerance);

} // namespace tw::test
