#pragma once
// Pictures of text drawn with the pinned fonts (DejaVu Sans for Latin,
// WenQuanYi Micro Hei for Hangul), and the boxes of their ink measured from
// the pixels, y up, for comparing with what the reader found.
#include "system/geometry.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>
#include <future>
#include <utility>
#include <vector>

namespace tw::test {

struct DrawnLine {
    QString text;
    Rect ink;                 // the line's ink, y up
    std::vector<Rect> words;  // each word's ink, y up, left to right
};

struct TextPicture {
    QImage image;
    std::vector<DrawnLine> lines;
};

// Lines of text, one under the other, `pixelSize` high, with a margin.
TextPicture drawLines(const QStringList& lines, int pixelSize, const QString& family = QStringLiteral("DejaVu Sans"),
                      QColor ink = Qt::black, QColor ground = Qt::white, int width = 0);

// Columns of lines side by side, each `columnWidth` wide (0: as wide as its
// longest line) and `gap` apart, their lines on shared baselines.
QImage drawColumns(const std::vector<QStringList>& columns, int pixelSize, int gap, int columnWidth = 0,
                   const QString& family = QStringLiteral("DejaVu Sans"));

// Ten lines of a terminal listing: a four-digit line number, two spaces and
// a few words ("0280  lagoon cedar marble finch").
QStringList terminalListing();

// A window's title bar in a window manager's usual look: a blue band, the
// name in white, and minimise, maximise and close buttons as small framed
// squares with their marks inside; `scale` 2 draws it for a 2x screen.
QImage titleBar(const QString& title, int scale = 1);

// Toolbar icons: a gear, a folder, a magnifier, a bell.
QImage toolbarIcons();

// A woven texture of fine strokes.
QImage texture();

// "Hill IT" in bold DejaVu Sans of `pixelSize`, black on white with
// 200 px of room: strokes far wider than a small text's.
QImage boldHeading(int pixelSize);

// A picture with drawn frames in it (pixels, y down).
struct Framed {
    QImage image;
    std::vector<QRect> frames;
};

// A label and its keyboard shortcut as key caps after it ("Copy" [Ctrl] [C]):
// each key a framed, rounded cap with its name inside.
Framed keycaps(const QString& label, const QStringList& keys, const QString& family = QStringLiteral("DejaVu Sans"));

// A check box (a small framed square, ticked or not) before its label.
Framed checkbox(const QString& label, bool ticked, const QString& family = QStringLiteral("DejaVu Sans"));

// Plain toolbar icons with nothing else: a filled circle, a triangle, a
// rounded square, in grey on a light band.
QImage plainIcons();

// A title bar's buttons with nothing else: a square, a dash and an X drawn
// bare on a light band, as a window manager's flat look draws them;
// `scale` 2 draws them for a 2x screen.
QImage bareTitleButtons(int scale = 1);

// A box of text drawn in `ink` on a filled, rounded `fill` (a bubble, a
// badge, a button, a selected row) at `at` on `painter`.
void filledLabel(QPainter& painter, const QRect& at, const QString& text, QColor fill, QColor ink, int pixelSize,
                 const QString& family = QStringLiteral("DejaVu Sans"), int radius = 8);

// Labels each with a small icon before it: a warning triangle, a check
// mark, a map marker, a circled letter; `frames` are the icons' boxes.
Framed iconsBesideLabels(const QStringList& labels);

// A code of zxing's writer ("QRCode", "EAN13") drawn with a quiet zone.
QImage drawCode(const QString& format, const QString& payload, int width, int height);

// Runs a reading off the GUI thread, as the indexer and the grab's Copy Text
// read: the GUI thread's deadline is there for a waiting user, and a busy
// machine would miss it in a test about what is read.
template <typename F>
auto offGuiThread(F&& f) {
    return std::async(std::launch::async, std::forward<F>(f)).get();
}

} // namespace tw::test
