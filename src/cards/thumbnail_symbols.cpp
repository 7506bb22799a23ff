/*
 * Keeps a table from symbol names to small drawing functions and rasterises one on demand into its
 * own transparent square image. The functions draw in fixed grid coordinates with y growing
 * downward, and render() scales the painter so that the grid fills the requested side. Most build
 * a QPainterPath from polylines and hand it to a shared stroke or cut-out helper; the others fill
 * shapes directly. Every function sets the pen and brush it needs, because it starts from a fresh
 * painter. The table is built on first use and only read afterwards.
 */
#include "cards/thumbnail_symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <cmath>
#include <functional>
#include <map>

namespace tw::ThumbnailSymbols {

namespace {

// The shapes are written as literals for this size, centred on (9, 9), so changing it alone would
// scale them off centre instead of redrawing them.
constexpr double kGrid = 18;
// Measured in grid units, so lines thicken with the symbol: at a side of 36 points the stroke is
// 3.2 points wide.
constexpr double kStroke = 1.6;

using Draw = std::function<void(QPainter&, const QColor&)>;

// Round caps and joins reach half the width past each point. A line that starts at y 1.6 therefore
// paints up to y 0.8, and shapes need that much room at the grid's edge.
QPen strokePen(const QColor& ink, double width = kStroke) {
    return QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The brush must be off: drawPath() fills open subpaths as if they were closed, so a leftover
// brush would turn polylines into solid shapes.
void strokePath(QPainter& p, const QColor& ink, const QPainterPath& path) {
    p.setPen(strokePen(ink));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// A filled disc with a mark cut out of it.
void discWithCut(QPainter& p, const QColor& ink, const QPainterPath& cut) {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(9, 9), 7.6, 7.6);
    // Clear makes the covered pixels transparent whatever the pen's colour, so black here never
    // shows. It needs an image with an alpha channel, and would also erase anything else already
    // drawn beneath the mark.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(strokePen(Qt::black, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawPath(cut);
    // Back to normal painting, or whatever is drawn next with this painter would erase too.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Joins the points in order and leaves the path open; callers that want an outline call
// closeSubpath() themselves. An empty list gives an empty path.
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

// The map is a local static, so it is built once, on the first call, and references and iterators
// into it stay valid afterwards.
const std::map<QString, Draw>& table() {
    static const std::map<QString, Draw> symbols = {
        {QStringLiteral("square.and.arrow.down"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath tray = polyline({{5.8, 7.2}, {3.6, 7.2}, {3.6, 16}, {14.4, 16}, {14.4, 7.2}, {12.2, 7.2}});
             // addPath() starts a separate subpath, so the shaft is not joined to the end of the
             // tray by a stray line.
             tray.addPath(polyline({{9, 1.6}, {9, 11.6}}));
             tray.addPath(polyline({{5.9, 8.6}, {9, 11.7}, {12.1, 8.6}}));
             strokePath(p, ink, tray);
         }},
        {QStringLiteral("folder"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath f = polyline({{2.2, 14.6}, {2.2, 4.4}, {7.2, 4.4}, {8.8, 6.2}, {15.8, 6.2}, {15.8, 14.6}});
             // Has to come before the next addPath(), because it closes only the current subpath,
             // which would by then be the divider line.
             f.closeSubpath();
             f.addPath(polyline({{2.2, 8.2}, {15.8, 8.2}}));
             strokePath(p, ink, f);
         }},
        {QStringLiteral("pin"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath pin = polyline({{6.2, 2.2}, {11.8, 2.2}});
             pin.addPath(polyline({{7.2, 2.4}, {7.2, 7.6}, {4.6, 10.6}, {13.4, 10.6}, {10.8, 7.6}, {10.8, 2.4}}));
             pin.addPath(polyline({{9, 10.8}, {9, 16.4}}));
             strokePath(p, ink, pin);
         }},
        {QStringLiteral("text.viewfinder"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath v = polyline({{2, 6}, {2, 2}, {6, 2}});
             v.addPath(polyline({{12, 2}, {16, 2}, {16, 6}}));
             v.addPath(polyline({{16, 12}, {16, 16}, {12, 16}}));
             v.addPath(polyline({{6, 16}, {2, 16}, {2, 12}}));
             v.addPath(polyline({{5.6, 6.4}, {12.4, 6.4}}));
             v.addPath(polyline({{5.6, 9}, {12.4, 9}}));
             v.addPath(polyline({{5.6, 11.6}, {10, 11.6}}));
             strokePath(p, ink, v);
         }},
        {QStringLiteral("pencil"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath pen = polyline({{2.8, 15.2}, {3.8, 11.4}, {12.4, 2.8}, {15.2, 5.6}, {6.6, 14.2}});
             pen.closeSubpath();
             pen.addPath(polyline({{10.8, 4.4}, {13.6, 7.2}}));
             strokePath(p, ink, pen);
         }},
        // Quick edit's tools and commands.
        {QStringLiteral("crop"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath c = polyline({{4.6, 1.8}, {4.6, 13.4}, {16.2, 13.4}});
             c.addPath(polyline({{1.8, 4.6}, {13.4, 4.6}, {13.4, 16.2}}));
             strokePath(p, ink, c);
         }},
        {QStringLiteral("arrow.up.right"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath a = polyline({{3.8, 14.2}, {13.8, 4.2}});
             a.addPath(polyline({{6.6, 4.2}, {13.8, 4.2}, {13.8, 11.4}}));
             strokePath(p, ink, a);
         }},
        {QStringLiteral("rectangle"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath r;
             r.addRoundedRect(QRectF(2.2, 4.4, 13.6, 9.2), 1.6, 1.6);
             strokePath(p, ink, r);
         }},
        {QStringLiteral("highlighter"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath h = polyline({{11.2, 2}, {15.8, 6.6}, {9, 13.4}, {4.4, 8.8}});
             h.closeSubpath();
             h.addPath(polyline({{4.4, 8.8}, {2.2, 13.4}, {6.6, 13.4}, {9, 13.4}}));
             h.addPath(polyline({{10.6, 16.2}, {16, 16.2}}));
             strokePath(p, ink, h);
         }},
        {QStringLiteral("drop"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath d;
             d.moveTo(9, 2);
             // The first control point equals the start point, so the curve leaves (9, 2) straight
             // toward (4, 7.8) and the tip stays pointed. The right half mirrors the left about x
             // = 9.
             d.cubicTo(9, 2, 4, 7.8, 4, 11.2);
             d.cubicTo(4, 14, 6.2, 16.2, 9, 16.2);
             d.cubicTo(11.8, 16.2, 14, 14, 14, 11.2);
             d.cubicTo(14, 7.8, 9, 2, 9, 2);
             strokePath(p, ink, d);
         }},
        {QStringLiteral("arrow.uturn.backward"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath u = polyline({{6.4, 10.2}, {3, 6.8}, {6.4, 3.4}});
             u.moveTo(3, 6.8);
             u.lineTo(11, 6.8);
             // The arc begins at the top of its box, (11, 6.8), exactly where the line ended, so
             // no joining segment appears. Sweeping -180 runs clockwise through (14.8, 10.6) to
             // (11, 14.4), where the last line takes over.
             u.arcTo(QRectF(7.2, 6.8, 7.6, 7.6), 90, -180);
             u.lineTo(8.4, 14.4);
             strokePath(p, ink, u);
         }},
        {QStringLiteral("ellipsis.circle"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath c;
             c.addEllipse(QPointF(9, 9), 7.2, 7.2);
             strokePath(p, ink, c);
             // strokePath() leaves an outline pen and no brush, so both are swapped before the
             // dots are filled.
             p.setPen(Qt::NoPen);
             p.setBrush(ink);
             for (double x : {5.9, 9.0, 12.1}) p.drawEllipse(QPointF(x, 9), 1.1, 1.1);
         }},
        {QStringLiteral("checkmark.circle.fill"),
         [](QPainter& p, const QColor& ink) { discWithCut(p, ink, polyline({{5.6, 9.3}, {8, 11.7}, {12.6, 6.4}})); }},
        {QStringLiteral("xmark.circle.fill"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath x = polyline({{6.4, 6.4}, {11.6, 11.6}});
             x.addPath(polyline({{11.6, 6.4}, {6.4, 11.6}}));
             discWithCut(p, ink, x);
         }},
        {QStringLiteral("exclamationmark.circle"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath c;
             c.addEllipse(QPointF(9, 9), 7.2, 7.2);
             // The round cap carries the bar down to y 11, and the dot below starts at 11.85,
             // which keeps the two apart.
             c.addPath(polyline({{9, 5}, {9, 10.2}}));
             strokePath(p, ink, c);
             p.setPen(Qt::NoPen);
             p.setBrush(ink);
             p.drawEllipse(QPointF(9, 12.9), 1.05, 1.05);
         }},
        {QStringLiteral("play"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath play = polyline({{5.4, 3.2}, {14.6, 9}, {5.4, 14.8}});
             play.closeSubpath();
             strokePath(p, ink, play);
         }},
        {QStringLiteral("play.fill"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath play = polyline({{5.4, 3.2}, {14.6, 9}, {5.4, 14.8}});
             play.closeSubpath();
             // Stroking in the same ink as the fill rounds the corners and gives the shape the
             // same outer size as the outlined "play".
             p.setPen(strokePen(ink));
             p.setBrush(ink);
             p.drawPath(play);
         }},
        {QStringLiteral("pause.fill"),
         [](QPainter& p, const QColor& ink) {
             p.setPen(Qt::NoPen);
             p.setBrush(ink);
             p.drawRoundedRect(QRectF(4.6, 3.2, 3.2, 11.6), 0.8, 0.8);
             p.drawRoundedRect(QRectF(10.2, 3.2, 3.2, 11.6), 0.8, 0.8);
         }},
        {QStringLiteral("scissors"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath s;
             s.addEllipse(QPointF(5.2, 13.4), 2.4, 2.4);
             s.addEllipse(QPointF(12.8, 13.4), 2.4, 2.4);
             // Each blade starts about 2.4 units from its ring's centre, which is on the ring
             // itself, so it does not cross the hole.
             s.addPath(polyline({{6.6, 11.5}, {12.6, 2.4}}));
             s.addPath(polyline({{11.4, 11.5}, {5.4, 2.4}}));
             strokePath(p, ink, s);
         }},
        {QStringLiteral("doc.on.doc"),
         [](QPainter& p, const QColor& ink) {
             // The back sheet stays open where the front one covers it: its ends stop just above
             // the front's top edge (5.4) and just right of its right edge (11.8).
             QPainterPath d = polyline({{6.4, 4.6}, {6.4, 2.2}, {15.4, 2.2}, {15.4, 12.4}, {12.6, 12.4}});
             d.addRoundedRect(QRectF(2.6, 5.4, 9.2, 10.8), 1.2, 1.2);
             strokePath(p, ink, d);
         }},
        {QStringLiteral("gearshape.fill"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath gear;
             gear.addEllipse(QPointF(9, 9), 6.2, 6.2);
             for (int i = 0; i < 8; ++i) {
                 QPainterPath tooth;
                 // The tooth is modelled upright around the origin. Its inner end, at radius 4,
                 // lies inside the 6.2 disc, so no gap opens between them.
                 tooth.addRoundedRect(QRectF(-1.6, -8.4, 3.2, 4.4), 0.8, 0.8);
                 QTransform t;
                 // QTransform applies the last call first: the tooth turns about the origin, then
                 // moves to the centre. For i = 2 its outer end goes from (0, -8.4) to (8.4, 0)
                 // and lands at (17.4, 9).
                 t.translate(9, 9);
                 t.rotate(45.0 * i);
                 // A real union is needed, since the default odd-even rule would leave holes where
                 // merely added shapes overlap.
                 gear = gear.united(t.map(tooth));
             }
             QPainterPath hole;
             hole.addEllipse(QPointF(9, 9), 2.6, 2.6);
             p.setPen(Qt::NoPen);
             p.setBrush(ink);
             p.drawPath(gear.subtracted(hole));
         }},
    };
    return symbols;
}

} // namespace

// Looks in the same table as render(), by exact, case-sensitive name.
bool exists(const QString& name) {
    return table().count(name) != 0;
}

QImage render(const QString& name, double side, const QColor& ink, double devicePixelRatio) {
    const auto it = table().find(name);
    // Written as a negation so that a NaN side is refused along with zero and negative ones.
    if (it == table().end() || !(side > 0))
        return {};
    // Rounds up so that a fractional size is not cut off: 18 points at a ratio of 1.25 is 22.5,
    // which gives 23 pixels.
    const int px = std::max(1, int(std::ceil(side * devicePixelRatio)));
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be cleared before anything is blended
    // onto it.
    img.fill(Qt::transparent);
    // Set before the painter opens, so that the painter works in points and the scale below needs
    // only the side, not the ratio.
    img.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / kGrid, side / kGrid);
    it->second(p, ink);
    p.end();
    return img;
}

} // namespace tw::ThumbnailSymbols
