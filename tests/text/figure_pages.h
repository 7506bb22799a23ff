#pragma once
// Pages where every figure, sign and bracket counts: lone digits among
// words, signed figures after a plus and in brackets (bold red too), JSON
// numbers, a table's lone 0, close crosses, check boxes and a tick circle
// drawn in the grey of the text beside them, a listing's closing braces,
// terminal lines, a toast and a Korean chat, each with its true text line
// by line and the boxes of its drawings (pixels, y down), where no word is
// read. Drawn with the pinned fonts; the same call draws the same picture.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <vector>

namespace tw::test {

struct FigurePage {
    const char* name;
    QImage image;
    QStringList truth;
    std::vector<QRect> drawings = {};
    // Words Copy Text must hold as they are: the figures, signs and
    // brackets the ink shows.
    QStringList mustRead = {};
    // Words of the page the reader still reads wrong or leaves out, and
    // why: printed, not failed.
    QStringList stillMisread = {};
    const char* stillMisreadWhy = nullptr;
};

std::vector<FigurePage> figurePages();

// One line of `text` in `family` of `pixelSize` (bold when asked), in `ink`
// on `ground`, with `margin` pixels around: the sweep's and the unit
// tests' small pictures.
QImage lineOf(const QString& text, const QString& family, int pixelSize, QColor ink, QColor ground,
              bool bold = false, int margin = 12);

} // namespace tw::test
