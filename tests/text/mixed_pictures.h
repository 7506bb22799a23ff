#pragma once
// Everyday pages where text stands among signs and drawings: slides with
// bullets, a weather card, signed figures in a grid, coloured lines, chips,
// tabs, toasts and title bars with close crosses, a table of ticks, a
// ticker with triangles, progress bars, a contents page with leaders and a
// status bar with a branch icon. Each comes with the boxes of its drawings
// (pixels, y down): no word is read there.
#include "text_pictures.h"

namespace tw::test {

// A close cross of `size` px with its top left at `at`, as toolkits draw
// one: two strokes corner to corner with a pen of `pen` px. Its box.
QRect closeCross(QPainter& p, QPointF at, double size, double pen, QColor ink);

// A tick of `size` px with its top left at `at`. Its box.
QRect tick(QPainter& p, QPointF at, double size, double pen, QColor ink);

// A slide: a title and three bullet lines, the bullets drawn as dots (the
// frames).
Framed slideWithBullets();

// A weather card: white text on a flat blue, a city and its temperature,
// and an hourly row of hours, small sun and cloud icons and temperatures.
Framed weatherCard();

// A spreadsheet of prices and changes in a grid, the changes right-aligned
// in their cells, red when they fall ("-6.8%") and green when they rise
// ("+4.2%"). `changesAlone`: the change column cropped on its own, its
// grid's lines around it. The frames are the grid's lines.
Framed signedSheet(bool changesAlone = false);

// Sentences in colours on white: a green delivery line, a red stock line, a
// blue link and a black one.
QImage colouredSentences();

// A toast: a green circle with a white tick, "3 files uploaded", and a
// close cross at its right end. The frames are the circle and the cross.
Framed uploadToast();

// Filter chips, each a light pill with its label and a close cross.
Framed filterChips();

// A browser's tab bar: a favicon, the page's title and a close cross in
// each of two tabs, a new-tab plus after them, the address under them. The
// frames are the close crosses.
Framed browserTab();

// A dialog: a title bar with its title and a lone close cross, a line of
// text and two buttons.
Framed dialogWithClose();

// A feature table: ticks in green and crosses in red drawn with a pen, and
// "-" cells written as text.
Framed featureTable();

// A ticker: names, prices and changes, a red down triangle or a green up
// one before each change.
Framed tickerWithTriangles();

// A progress dialog: two files, each with a bar partly filled, its share
// and a count.
Framed progressDialog();

// A contents page: chapters, dotted leaders drawn as dots, page numbers
// right-aligned.
Framed contentsPage();

// An editor's status bar: a branch icon before the branch's name, the
// cursor's place, the encoding and the indent.
Framed statusBar();

} // namespace tw::test
