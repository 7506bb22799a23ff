/*
 * Draws small one-colour symbols by name, at any size and in any ink. Strokes on an 18-unit grid,
 * SVG files from the program's resources and drawings in a unit box are merged by table() into one
 * map from name to drawing function, built on first use and kept from then on. render() looks a
 * name up there and runs its function on a fresh transparent image; pixmap() and the icon engine
 * behind icon() both go through it. That private transparent image matters: several drawings erase
 * or recolour what is already on their target, which would damage any other picture underneath.
 */
#include "platform/symbols.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSvgRenderer>
#include <QTransform>

#include <array>
#include <cmath>
#include <functional>
#include <map>

namespace tw::Symbols {

namespace {

// ---------------------------------------------------------------- drawn on an 18-unit grid

constexpr double kGrid = 18;
// In grid units, not points: table() scales the painter by side / 18 first, so a symbol 36 points
// wide gets a stroke of 3.2 points.
constexpr double kStroke = 1.6;

// Draws in the 18-unit grid; `k` scales the strokes.
using GridDraw = std::function<void(QPainter&, const QColor&, double k)>;

// The width goes through the painter's transform, so it must be given in the units the caller
// draws in. Round caps reach half the width past each end point: a line ending at 16.4 shows ink
// up to 17.2, which is why end points keep away from the grid's edges at 0 and 18.
QPen strokePen(const QColor& ink, double width = kStroke) {
    return QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Leaves the painter with the ink pen and no brush. A drawing that fills something afterwards has
// to set both again, as the dots and the stop square do.
void strokePath(QPainter& p, const QColor& ink, double k, const QPainterPath& path) {
    p.setPen(strokePen(ink, kStroke * k));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// A filled disc with a mark cut out of it.
void discWithCut(QPainter& p, const QColor& ink, double k, const QPainterPath& cut) {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(9, 9), 7.6, 7.6);
    // Clear mode turns the pixels under the mark transparent whatever the pen's colour, so black
    // here is never seen and the background shows through the mark. SourceOver has to come back
    // afterwards, or later drawing with this painter would erase too.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(strokePen(Qt::black, 1.8 * k));
    p.setBrush(Qt::NoBrush);
    p.drawPath(cut);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Starts with a move, since a path that begins with a line would run in from the origin. The
// result stays open: callers that want a joined corner where the ends meet call closeSubpath()
// themselves, and must do so before adding another path, because it closes the subpath in
// progress.
QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& pt : points) {
        if (first)
            path.moveTo(pt);
        else
            path.lineTo(pt);
        first = false;
    }
    return path;
}

// The round outline most circled symbols share.
QPainterPath ring() {
    // With half a stroke added, the outline reaches 7.2 + 0.8 = 8 units from the centre, one unit
    // short of the grid's edge. A weight of 2.25 would use up that unit (7.2 + 0.8 * 2.25 = 9).
    QPainterPath c;
    c.addEllipse(QPointF(9, 9), 7.2, 7.2);
    return c;
}

// Strokes a path, then fills a dot (the point of "!" and "i").
void strokeWithDot(QPainter& p, const QColor& ink, double k, const QPainterPath& path, QPointF dot) {
    strokePath(p, ink, k, path);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // The radius is not multiplied by `k`: a heavier weight thickens the path but leaves the dot
    // as it is.
    p.drawEllipse(dot, 1.05, 1.05);
}

// A wheel of `body` radius with eight teeth of `tooth` (above the centre,
// before turning) round it.
QPainterPath gearPath(double body, const QRectF& tooth, double toothRound) {
    // `tooth` is given relative to the centre with negative y upwards, and has to overlap the body
    // to join it: the filled gear's tooth spans -8.4 to -4.0 against a body radius of 6.2. A
    // transform applies its last call first, so each tooth is turned by 45 degrees times `i` about
    // the origin and then moved to (9, 9). United() merges the shapes into one outline; merely
    // adding them would show the overlaps as inner lines when the gear is stroked.
    QPainterPath gear;
    gear.addEllipse(QPointF(9, 9), body, body);
    for (int i = 0; i < 8; ++i) {
        QPainterPath one;
        one.addRoundedRect(tooth, toothRound, toothRound);
        QTransform t;
        t.translate(9, 9);
        t.rotate(45.0 * i);
        gear = gear.united(t.map(one));
    }
    return gear;
}

// The pin of the card's Pin button, placed and scaled inside the grid.
QPainterPath pinPath() {
    // The "pin" entry of gridTable() carries these same points itself, so a change of shape here
    // reaches "pin.square" and "pin.slash" but not that one.
    QPainterPath pin = polyline({{6.2, 2.2}, {11.8, 2.2}});
    pin.addPath(polyline({{7.2, 2.4}, {7.2, 7.6}, {4.6, 10.6}, {13.4, 10.6}, {10.8, 7.6}, {10.8, 2.4}}));
    pin.addPath(polyline({{9, 10.8}, {9, 16.4}}));
    return pin;
}

// A circle open at its upper left, its arrowhead at the top pointing left:
// turning back (Repeat), and round a clock (History).
QPainterPath turnArrow() {
    const QRectF ring(3, 3.4, 12, 12);
    QPainterPath a;
    // Qt counts arc angles in degrees counterclockwise from three o'clock. The arc starts at 100,
    // just left of the top, and sweeps 290 clockwise to end at -190, which is 170; the gap is the
    // 70 degrees between. Moving to the start first gives the arrowhead its tip and keeps arcTo()
    // from drawing a line in from the origin.
    a.arcMoveTo(ring, 100);
    const QPointF tip = a.currentPosition();
    a.arcTo(ring, 100, -290);
    a.addPath(polyline({tip + QPointF(2.6, -2.4), tip, tip + QPointF(2.6, 2.4)}));
    return a;
}

// Each drawing assumes a painter already scaled to the grid, which table() sees to. A key written
// twice in this list would not be reported: the map keeps one entry and drops the other.
const std::map<QString, GridDraw>& gridTable() {
    static const std::map<QString, GridDraw> symbols = {
        {QStringLiteral("square.and.arrow.down"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath tray = polyline({{5.8, 7.2}, {3.6, 7.2}, {3.6, 16}, {14.4, 16}, {14.4, 7.2}, {12.2, 7.2}});
             tray.addPath(polyline({{9, 1.6}, {9, 11.6}}));
             tray.addPath(polyline({{5.9, 8.6}, {9, 11.7}, {12.1, 8.6}}));
             strokePath(p, ink, k, tray);
         }},
        {QStringLiteral("folder"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath f = polyline({{2.2, 14.6}, {2.2, 4.4}, {7.2, 4.4}, {8.8, 6.2}, {15.8, 6.2}, {15.8, 14.6}});
             f.closeSubpath();
             f.addPath(polyline({{2.2, 8.2}, {15.8, 8.2}}));
             strokePath(p, ink, k, f);
         }},
        {QStringLiteral("pin"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath pin = polyline({{6.2, 2.2}, {11.8, 2.2}});
             pin.addPath(polyline({{7.2, 2.4}, {7.2, 7.6}, {4.6, 10.6}, {13.4, 10.6}, {10.8, 7.6}, {10.8, 2.4}}));
             pin.addPath(polyline({{9, 10.8}, {9, 16.4}}));
             strokePath(p, ink, k, pin);
         }},
        {QStringLiteral("text.viewfinder"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath v = polyline({{2, 6}, {2, 2}, {6, 2}});
             v.addPath(polyline({{12, 2}, {16, 2}, {16, 6}}));
             v.addPath(polyline({{16, 12}, {16, 16}, {12, 16}}));
             v.addPath(polyline({{6, 16}, {2, 16}, {2, 12}}));
             v.addPath(polyline({{5.6, 6.4}, {12.4, 6.4}}));
             v.addPath(polyline({{5.6, 9}, {12.4, 9}}));
             v.addPath(polyline({{5.6, 11.6}, {10, 11.6}}));
             strokePath(p, ink, k, v);
         }},
        {QStringLiteral("pencil"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath pen = polyline({{2.8, 15.2}, {3.8, 11.4}, {12.4, 2.8}, {15.2, 5.6}, {6.6, 14.2}});
             pen.closeSubpath();
             pen.addPath(polyline({{10.8, 4.4}, {13.6, 7.2}}));
             strokePath(p, ink, k, pen);
         }},
        // Quick edit's tools and commands.
        {QStringLiteral("crop"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath c = polyline({{4.6, 1.8}, {4.6, 13.4}, {16.2, 13.4}});
             c.addPath(polyline({{1.8, 4.6}, {13.4, 4.6}, {13.4, 16.2}}));
             strokePath(p, ink, k, c);
         }},
        {QStringLiteral("arrow.up.right"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath a = polyline({{3.8, 14.2}, {13.8, 4.2}});
             a.addPath(polyline({{6.6, 4.2}, {13.8, 4.2}, {13.8, 11.4}}));
             strokePath(p, ink, k, a);
         }},
        {QStringLiteral("rectangle"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath r;
             r.addRoundedRect(QRectF(2.2, 4.4, 13.6, 9.2), 1.6, 1.6);
             strokePath(p, ink, k, r);
         }},
        {QStringLiteral("highlighter"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath h = polyline({{11.2, 2}, {15.8, 6.6}, {9, 13.4}, {4.4, 8.8}});
             h.closeSubpath();
             h.addPath(polyline({{4.4, 8.8}, {2.2, 13.4}, {6.6, 13.4}, {9, 13.4}}));
             h.addPath(polyline({{10.6, 16.2}, {16, 16.2}}));
             strokePath(p, ink, k, h);
         }},
        {QStringLiteral("drop"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath d;
             d.moveTo(9, 2);
             // The first curve's control point lies on its start, and the last curve's on its end,
             // so both sides leave (9, 2) at a slant and meet in a point instead of a round top.
             d.cubicTo(9, 2, 4, 7.8, 4, 11.2);
             d.cubicTo(4, 14, 6.2, 16.2, 9, 16.2);
             d.cubicTo(11.8, 16.2, 14, 14, 14, 11.2);
             d.cubicTo(14, 7.8, 9, 2, 9, 2);
             strokePath(p, ink, k, d);
         }},
        {QStringLiteral("arrow.uturn.backward"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath u = polyline({{6.4, 10.2}, {3, 6.8}, {6.4, 3.4}});
             // A new subpath from the arrow's tip. The arc's box has its centre at (11, 10.6) and
             // a radius of 3.8, so its 90 degree point is (11, 6.8), where the line just ended;
             // half a turn clockwise brings it to (11, 14.4), where the last line takes over.
             // Moving the box without these lines would add a visible kink.
             u.moveTo(3, 6.8);
             u.lineTo(11, 6.8);
             u.arcTo(QRectF(7.2, 6.8, 7.6, 7.6), 90, -180);
             u.lineTo(8.4, 14.4);
             strokePath(p, ink, k, u);
         }},
        {QStringLiteral("ellipsis.circle"),
         [](QPainter& p, const QColor& ink, double k) {
             strokePath(p, ink, k, ring());
             p.setPen(Qt::NoPen);
             p.setBrush(ink);
             for (double x : {5.9, 9.0, 12.1}) p.drawEllipse(QPointF(x, 9), 1.1, 1.1);
         }},
        {QStringLiteral("checkmark.circle.fill"),
         [](QPainter& p, const QColor& ink, double k) { discWithCut(p, ink, k, polyline({{5.6, 9.3}, {8, 11.7}, {12.6, 6.4}})); }},
        {QStringLiteral("xmark.circle.fill"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath x = polyline({{6.4, 6.4}, {11.6, 11.6}});
             x.addPath(polyline({{11.6, 6.4}, {6.4, 11.6}}));
             discWithCut(p, ink, k, x);
         }},
        {QStringLiteral("exclamationmark.circle"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath c = ring();
             c.addPath(polyline({{9, 5}, {9, 10.2}}));
             strokeWithDot(p, ink, k, c, QPointF(9, 12.9));
         }},
        {QStringLiteral("play"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath play = polyline({{5.4, 3.2}, {14.6, 9}, {5.4, 14.8}});
             play.closeSubpath();
             strokePath(p, ink, k, play);
         }},
        {QStringLiteral("play.fill"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath play = polyline({{5.4, 3.2}, {14.6, 9}, {5.4, 14.8}});
             play.closeSubpath();
             // Stroked as well as filled, which rounds the corners and makes the outer size the
             // same as that of "play", so swapping the two does not make the symbol jump.
             p.setPen(strokePen(ink, kStroke * k));
             p.setBrush(ink);
             p.drawPath(play);
         }},
        {QStringLiteral("pause.fill"),
         [](QPainter& p, const QColor& ink, double) {
             // Nothing is stroked here, so the weight is left unnamed and has no effect on this
             // symbol.
             p.setPen(Qt::NoPen);
             p.setBrush(ink);
             p.drawRoundedRect(QRectF(4.6, 3.2, 3.2, 11.6), 0.8, 0.8);
             p.drawRoundedRect(QRectF(10.2, 3.2, 3.2, 11.6), 0.8, 0.8);
         }},
        {QStringLiteral("scissors"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath s;
             s.addEllipse(QPointF(5.2, 13.4), 2.4, 2.4);
             s.addEllipse(QPointF(12.8, 13.4), 2.4, 2.4);
             s.addPath(polyline({{6.6, 11.5}, {12.6, 2.4}}));
             s.addPath(polyline({{11.4, 11.5}, {5.4, 2.4}}));
             strokePath(p, ink, k, s);
         }},
        {QStringLiteral("doc.on.doc"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath d = polyline({{6.4, 4.6}, {6.4, 2.2}, {15.4, 2.2}, {15.4, 12.4}, {12.6, 12.4}});
             d.addRoundedRect(QRectF(2.6, 5.4, 9.2, 10.8), 1.2, 1.2);
             strokePath(p, ink, k, d);
         }},
        {QStringLiteral("gearshape.fill"),
         [](QPainter& p, const QColor& ink, double) {
             QPainterPath hole;
             hole.addEllipse(QPointF(9, 9), 2.6, 2.6);
             p.setPen(Qt::NoPen);
             p.setBrush(ink);
             // The hole is taken out of the shape itself, so no Clear pass is needed. The teeth
             // reach 8.4 units from the centre, leaving 0.6 to the edge.
             p.drawPath(gearPath(6.2, QRectF(-1.6, -8.4, 3.2, 4.4), 0.8).subtracted(hole));
         }},
        // The tray menu's rows of pins and grabs.
        {QStringLiteral("pin.square"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath sq;
             sq.addRoundedRect(QRectF(1.8, 1.8, 14.4, 14.4), 3, 3);
             // Read from the last call up: the pin's middle (its y runs from 2.2 to 16.4, so 9.3)
             // goes to the origin, is scaled by 0.62 and lands on the grid's centre, spanning
             // about 4.6 to 13.4. The path is mapped rather than the painter scaled, so the pin
             // keeps the same stroke width as the square round it.
             QTransform t;
             t.translate(9, 9);
             t.scale(0.62, 0.62);
             t.translate(-9, -9.3);
             sq.addPath(t.map(pinPath()));
             strokePath(p, ink, k, sq);
         }},
        {QStringLiteral("pin.slash"),
         [](QPainter& p, const QColor& ink, double k) {
             strokePath(p, ink, k, pinPath());
             // The slash, with a gap cut either side so it reads over the pin.
             const QPainterPath slash = polyline({{2.6, 2.6}, {15.4, 15.4}});
             p.setCompositionMode(QPainter::CompositionMode_Clear);
             // The 2.2 is added after scaling by `k`, so the gap stays 1.1 units on either side of
             // the slash at any weight: at 1 the cut is 3.8 wide and the slash 1.6. The pin must
             // be drawn before the cut and the slash after it.
             p.setPen(strokePen(Qt::black, kStroke * k + 2.2));
             p.drawPath(slash);
             p.setCompositionMode(QPainter::CompositionMode_SourceOver);
             strokePath(p, ink, k, slash);
         }},
        // The tray menu's other rows: grabs, the timed grabs, windows, Quit.
        {QStringLiteral("display"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath d;
             d.addRoundedRect(QRectF(2, 2.8, 14, 9.8), 1.6, 1.6);
             d.addPath(polyline({{9, 12.8}, {9, 15.2}}));
             d.addPath(polyline({{5.6, 15.4}, {12.4, 15.4}}));
             strokePath(p, ink, k, d);
         }},
        {QStringLiteral("macwindow"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath w;
             w.addRoundedRect(QRectF(2, 3, 14, 12), 1.8, 1.8);
             w.addPath(polyline({{2, 6.6}, {16, 6.6}}));
             strokePath(p, ink, k, w);
             p.setPen(Qt::NoPen);
             p.setBrush(ink);
             for (double x : {4.4, 6.4}) p.drawEllipse(QPointF(x, 4.8), 0.7, 0.7);
         }},
        {QStringLiteral("arrow.counterclockwise"),
         [](QPainter& p, const QColor& ink, double k) { strokePath(p, ink, k, turnArrow()); }},
        {QStringLiteral("clock.arrow.circlepath"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath c = turnArrow();
             c.addPath(polyline({{9, 6.4}, {9, 9.8}, {11.4, 11.4}}));
             strokePath(p, ink, k, c);
         }},
        {QStringLiteral("timer"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath t;
             t.addEllipse(QPointF(9, 10.2), 6.2, 6.2);
             t.addPath(polyline({{7.2, 1.6}, {10.8, 1.6}}));
             t.addPath(polyline({{9, 1.8}, {9, 4}}));
             t.addPath(polyline({{9, 10.2}, {11.6, 7.6}}));
             strokePath(p, ink, k, t);
         }},
        {QStringLiteral("gearshape"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath gear = gearPath(5.4, QRectF(-1.5, -7.6, 3, 3.6), 0.6);
             gear.addEllipse(QPointF(9, 9), 2.2, 2.2);
             // A slightly thinner stroke, 1.44 at weight 1, with the teeth's outer edge at 7.6 +
             // 0.72 = 8.32 units from the centre.
             strokePath(p, ink, k * 0.9, gear);
         }},
        {QStringLiteral("info.circle"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath c = ring();
             c.addPath(polyline({{9, 8.2}, {9, 12.8}}));
             strokeWithDot(p, ink, k, c, QPointF(9, 5.4));
         }},
        {QStringLiteral("xmark.square"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath x;
             x.addRoundedRect(QRectF(2.2, 2.2, 13.6, 13.6), 3, 3);
             x.addPath(polyline({{6.4, 6.4}, {11.6, 11.6}}));
             x.addPath(polyline({{11.6, 6.4}, {6.4, 11.6}}));
             strokePath(p, ink, k, x);
         }},
        {QStringLiteral("exclamationmark.shield"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath s;
             s.moveTo(9, 1.8);
             s.lineTo(15.2, 4.2);
             s.lineTo(15.2, 8.6);
             s.cubicTo(15.2, 12.4, 12.6, 15, 9, 16.4);
             s.cubicTo(5.4, 15, 2.8, 12.4, 2.8, 8.6);
             s.lineTo(2.8, 4.2);
             s.closeSubpath();
             s.addPath(polyline({{9, 5.4}, {9, 9.8}}));
             strokeWithDot(p, ink, k, s, QPointF(9, 12.5));
         }},
        {QStringLiteral("doc.on.clipboard"),
         [](QPainter& p, const QColor& ink, double k) {
             // The board's outline is left open at the top from x 6.2 to 11.8, exactly the width
             // of the clip added next, so no line crosses the clip.
             QPainterPath c = polyline({{6.2, 2.8}, {4.2, 2.8}, {3.2, 3.8}, {3.2, 15.4}, {4.2, 16.4}, {13.8, 16.4},
                                        {14.8, 15.4}, {14.8, 3.8}, {13.8, 2.8}, {11.8, 2.8}});
             c.addRoundedRect(QRectF(6.2, 1.6, 5.6, 2.8), 1, 1);
             c.addPath(polyline({{6, 8.4}, {12, 8.4}}));
             c.addPath(polyline({{6, 11.6}, {10.4, 11.6}}));
             strokePath(p, ink, k, c);
         }},
        {QStringLiteral("arrow.down.circle"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath c = ring();
             c.addPath(polyline({{9, 4.8}, {9, 12.6}}));
             c.addPath(polyline({{5.9, 9.6}, {9, 12.7}, {12.1, 9.6}}));
             strokePath(p, ink, k, c);
         }},
        {QStringLiteral("stop.circle"),
         [](QPainter& p, const QColor& ink, double k) {
             strokePath(p, ink, k, ring());
             p.setPen(Qt::NoPen);
             p.setBrush(ink);
             p.drawRoundedRect(QRectF(6.3, 6.3, 5.4, 5.4), 1, 1);
         }},
        {QStringLiteral("rectangle.stack"),
         [](QPainter& p, const QColor& ink, double k) {
             QPainterPath s;
             s.addRoundedRect(QRectF(2.2, 6.6, 13.6, 9.6), 1.8, 1.8);
             s.addPath(polyline({{4, 4.2}, {14, 4.2}}));
             s.addPath(polyline({{5.8, 1.8}, {12.2, 1.8}}));
             strokePath(p, ink, k, s);
         }},
    };
    return symbols;
}

// ---------------------------------------------------------------- drawn in a unit box

// A picture frame with a hill and a sun, the shared part of the photo symbols.
void photo(QPainter& p, const QRectF& r, double s) {
    // Uses the pen and brush the caller has set; with a brush other than NoBrush the frame, hill
    // and sun would be filled. `s` is the side of the whole symbol, not of `r`, so the corners are
    // equally round in each photo symbol.
    p.drawRoundedRect(r, s * 0.1, s * 0.1);
    QPainterPath hill;
    hill.moveTo(r.left() + r.width() * 0.08, r.bottom() - r.height() * 0.14);
    hill.lineTo(r.left() + r.width() * 0.38, r.top() + r.height() * 0.5);
    hill.lineTo(r.left() + r.width() * 0.58, r.top() + r.height() * 0.7);
    hill.lineTo(r.left() + r.width() * 0.72, r.top() + r.height() * 0.58);
    hill.lineTo(r.right() - r.width() * 0.08, r.bottom() - r.height() * 0.14);
    p.drawPath(hill);
    const double sun = r.height() * 0.13;
    p.drawEllipse(QPointF(r.left() + r.width() * 0.72, r.top() + r.height() * 0.3), sun, sun);
}

void arrowHead(QPainter& p, QPointF tip, double dir, double size) {
    // dir: -1 points up, +1 points down.
    p.drawLine(tip, tip + QPointF(-size, -dir * size));
    // The arms run back from the tip, against `dir`: with -1 they end `size` below it, as y grows
    // downwards.
    p.drawLine(tip, tip + QPointF(size, -dir * size));
}

// Draws into a transparent target: the layered symbol clears what lies behind its front part.
void drawLined(QPainter& p, const QString& name, const QRectF& box, const QColor& color, double weight) {
    // Works in the largest square centred in `box`, so a wide box does not stretch the symbol.
    // `weight` is here the stroke as a fraction of that side, not a multiplier: 0.08 at side 16
    // gives 1.28, while at side 8 the 0.64 is raised to 0.8 to stay visible.
    const double s = std::min(box.width(), box.height());
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    const double w = std::max(0.8, s * weight);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto at = [&](double x, double y) { return QPointF(b.left() + x * s, b.top() + y * s); };
    auto rect = [&](double x, double y, double rw, double rh) { return QRectF(at(x, y), QSizeF(rw * s, rh * s)); };

    if (name == QLatin1String("arrow.up.and.down.square")) {
        p.drawRoundedRect(rect(0.1, 0.1, 0.8, 0.8), s * 0.16, s * 0.16);
        p.drawLine(at(0.5, 0.24), at(0.5, 0.76));
        arrowHead(p, at(0.5, 0.24), -1, s * 0.13);
        arrowHead(p, at(0.5, 0.76), 1, s * 0.13);
    } else if (name == QLatin1String("record.circle")) {
        p.drawEllipse(rect(0.08, 0.08, 0.84, 0.84));
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(rect(0.3, 0.3, 0.4, 0.4));
    } else if (name == QLatin1String("photo.stack")) {
        p.drawLine(at(0.24, 0.1), at(0.76, 0.1));
        p.drawLine(at(0.16, 0.2), at(0.84, 0.2));
        photo(p, rect(0.08, 0.3, 0.84, 0.6), s);
    } else if (name == QLatin1String("photo")) {
        photo(p, rect(0.06, 0.18, 0.88, 0.64), s);
    } else if (name == QLatin1String("photo.on.rectangle.angled")) {
        p.save();
        // The origin is moved to the rectangle's middle before turning, so it tilts in place;
        // turning first would swing it round the box's corner.
        p.translate(at(0.56, 0.42));
        p.rotate(-12);
        p.drawRoundedRect(QRectF(-0.36 * s, -0.26 * s, 0.72 * s, 0.52 * s), s * 0.08, s * 0.08);
        p.restore();
        // The picture in front covers the rectangle behind it.
        const QRectF front = rect(0.06, 0.36, 0.7, 0.5);
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setBrush(Qt::black);
        // The pen is still set, so it erases too: the cleared area reaches w + w/2 beyond the
        // front frame, whose own stroke takes w/2, leaving a gap one stroke wide. The restore()
        // below brings back normal drawing and the empty brush, both of which photo() relies on.
        p.drawRoundedRect(front.adjusted(-w, -w, w, w), s * 0.1, s * 0.1);
        p.restore();
        photo(p, front, s);
    } else if (name == QLatin1String("magnifyingglass")) {
        p.drawEllipse(rect(0.1, 0.1, 0.58, 0.58));
        p.drawLine(at(0.6, 0.6), at(0.9, 0.9));
    } else {  // rectangle.dashed
        QPen dashed = pen;
        dashed.setCapStyle(Qt::FlatCap);
        // Dash lengths count in pen widths, so the pattern grows with the symbol. Flat caps keep
        // the gap at 1.6 widths; round ones would add half a width at both ends of each dash and
        // leave 0.6.
        dashed.setDashPattern({2.2, 1.6});
        p.setPen(dashed);
        p.drawRoundedRect(rect(0.08, 0.2, 0.84, 0.6), s * 0.08, s * 0.08);
    }
    p.restore();
}


// The names the unit-box drawings above know.
const QStringList& linedNames() {
    // Must agree with the branches of drawLined(): a name added here without a branch there is
    // drawn as the dashed rectangle, and a branch whose name is absent here is not reached through
    // table().
    static const QStringList names = {
        QStringLiteral("arrow.up.and.down.square"),
        QStringLiteral("record.circle"), QStringLiteral("photo.stack"), QStringLiteral("photo"),
        QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("magnifyingglass"),
        QStringLiteral("rectangle.dashed")};
    return names;
}

// ---------------------------------------------------------------- the set

const QString kFolder = QStringLiteral(":/symbols/");

QString svgPath(const QString& name) { return kFolder + name + QStringLiteral(".svg"); }

// Draws into a transparent square of `side` points; `weight` scales strokes.
using Draw = std::function<void(QPainter&, double side, const QColor& ink, double weight)>;

// One drawing per name. A name drawn in more than one place before keeps
// the drawing of the cards (seen after every grab), then the editor's, then
// the History window's.
const std::map<QString, Draw>& table() {
    static const std::map<QString, Draw> set = [] {
        // emplace() leaves an existing entry alone, so for a name found in more than one source
        // the order of the three loops decides: the grid first, then the SVG files, then the unit
        // box. Reordering the loops would change which drawing is shown.
        std::map<QString, Draw> out;
        for (const auto& [name, draw] : gridTable())
            out.emplace(name, [draw](QPainter& p, double side, const QColor& ink, double weight) {
                // From here the drawing's 18 units span `side` points. The scale is not undone, as
                // render() gives each call a painter of its own.
                p.scale(side / kGrid, side / kGrid);
                draw(p, ink, weight);
            });
        for (const QString& file : QDir(kFolder).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name)) {
            const QString name = file.chopped(4);
            out.emplace(name, [name](QPainter& p, double side, const QColor& ink, double) {
                // The file is parsed at each drawing, and its stroke widths are fixed, so the
                // weight is ignored. A file that does not parse leaves the square transparent:
                // render() then returns a blank image, not a null one, and exists() still says
                // true.
                QSvgRenderer svg(svgPath(name));
                if (!svg.isValid()) return;
                svg.render(&p, QRectF(0, 0, side, side));
                // The drawing's coverage, in the ink.
                p.setCompositionMode(QPainter::CompositionMode_SourceIn);
                // SourceIn multiplies the ink by the alpha already there and drops the file's own
                // colours: a pixel half covered by the drawing becomes half-strength ink, an empty
                // one stays empty. On a target that was not transparent this would paint the whole
                // square.
                p.fillRect(QRectF(0, 0, side, side), ink);
            });
        }
        for (const QString& name : linedNames())
            out.emplace(name, [name](QPainter& p, double side, const QColor& ink, double weight) {
                drawLined(p, name, QRectF(0, 0, side, side), ink, 0.08 * weight);
            });
        return out;
    }();
    return set;
}

// Draws a symbol at whatever size and mode a menu or button asks, in the
// text colour of the application's palette.
class SymbolIconEngine : public QIconEngine {
public:
    explicit SymbolIconEngine(QString name) : name_(std::move(name)) {}
    // QIcon clones its engine when a shared icon is changed, and owns the copy. The name is all
    // the state there is, so copies never affect each other.
    QIconEngine* clone() const override { return new SymbolIconEngine(name_); }
    QString key() const override { return QStringLiteral("tw-symbol"); }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // Renders at the device's own pixel ratio to stay sharp: a 16-point rectangle on a device
        // with ratio 2 gets a 32-pixel image drawn over 16 points. In a rectangle that is not
        // square the symbol is centred at the shorter side's length.
        const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const double side = std::min(rect.width(), rect.height());
        const QImage img = render(name_, side, ink(mode, state), dpr);
        painter->drawImage(QPointF(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2), img);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // Takes `size` as device pixels: 48 by 32 at scale 2 becomes a side of 16 points, rendered
        // back to 32 by 32 pixels. The pixmap is thus square and can be narrower than what was
        // asked for. Scales below 1 count as 1.
        const double side = std::min(size.width(), size.height()) / std::max(scale, 1.0);
        return Symbols::pixmap(name_, side, ink(mode, state), std::max(scale, 1.0));
    }

private:
    static QColor ink(QIcon::Mode mode, QIcon::State) {
        // The palette is read at each call rather than stored, so a symbol drawn after a change of
        // theme takes the new colours. On and off look the same, and Normal and Active share the
        // default case.
        const QPalette pal = QGuiApplication::palette();
        switch (mode) {
        case QIcon::Disabled: return pal.color(QPalette::Disabled, QPalette::WindowText);
        case QIcon::Selected: return pal.color(QPalette::Active, QPalette::HighlightedText);
        default: return pal.color(QPalette::Active, QPalette::WindowText);
        }
    }
    QString name_;
};

} // namespace

bool exists(const QString& name) {
    return table().count(name) != 0;
}

QStringList names() {
    QStringList out;
    // Each name comes once and in the map's sorted order, whichever source its drawing is from.
    for (const auto& [name, draw] : table()) out << name;
    return out;
}

QImage render(const QString& name, double side, const QColor& ink, double devicePixelRatio, double weight) {
    const auto it = table().find(name);
    // Written as a negation so that a side that is not a number is refused along with zero and
    // negative ones. Callers get a null image for these and for an unknown name.
    if (it == table().end() || !(side > 0))
        return {};
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
    // Rounded up so that the symbol's last part of a pixel is not cut off: 15 points at ratio 1.25
    // are 18.75, hence 19 pixels.
    const int px = std::max(1, int(std::ceil(side * dpr)));
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Both the drawings that clear and the SVG recolouring
    // count on starting from full transparency.
    img.fill(Qt::transparent);
    // Has to be set before the painter is opened, so that the painter works in points and the
    // drawings can use `side` without knowing the ratio.
    img.setDevicePixelRatio(dpr);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    it->second(p, side, ink, weight > 0 ? weight : 1);
    // Painting is finished before the image is handed out, so no painter is still active on it.
    p.end();
    return img;
}

QPixmap pixmap(const QString& name, double side, const QColor& ink, double devicePixelRatio, double weight) {
    const QImage img = render(name, side, ink, devicePixelRatio, weight);
    // Passes a null image on as a null pixmap. Unlike render(), this needs a running
    // QGuiApplication, as QPixmap does.
    return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

QIcon icon(const QString& name) {
    // An unknown name gives a null icon, which callers can test with isNull(), rather than an
    // engine that draws nothing. The QIcon takes ownership of the engine, and nothing is drawn
    // until a size is asked for.
    if (!exists(name)) return {};
    return QIcon(new SymbolIconEngine(name));
}

} // namespace tw::Symbols
