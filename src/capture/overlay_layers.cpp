/*
 * Turns a description of the overlay into painter paths and paints them over the picture,
 * redrawing only what changed. A spec handed to apply is compared with the stored one, the
 * differing region goes to update, and the paint event then works from the stored picture, shapes
 * and flags alone. The floating pieces take another route: each runs a callback that draws in the
 * coordinates of the parent view. The pill helpers share one font between measuring and drawing,
 * so a label sized by measure fits the text that paint puts in it.
 */
#include "capture/overlay_layers.h"

#include "diagnostics/journey_receipt.h"
#include "platform/appearance.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <chrono>
#include <cmath>

namespace tw {

namespace {

QRectF q(const Rect& r) { return r.toQt(); }

// An empty selection is answered before the widening, which would otherwise give it an area and
// make a blank spot dirty.
QRect grown(const Rect& r, double by) {
    if (r.isNull() || r.isEmpty()) return {};
    return q(r.insetBy(-by, -by)).toAlignedRect();
}

// The end ticks reach 4 points either side of the centre lines, so a short run needs a box wider
// than itself: left 100, right 102 and cx 101 give 97 to 105. The further 3 points take in the
// halo's pen width and smoothing.
QRect rulerBounds(const std::optional<RulerLines>& l) {
    if (!l) return {};
    return QRectF(QPointF(std::min(l->left, l->cx - 4), std::min(l->top, l->cy - 4)),
                  QPointF(std::max(l->right, l->cx + 4), std::max(l->bottom, l->cy + 4)))
        .adjusted(-3, -3, 3, 3)
        .toAlignedRect();
}

} // namespace

OverlayLayerShapes OverlayLayerShapes::of(const OverlayBaseSpec& s) {
    OverlayLayerShapes out;
    const bool hasSel = !s.selected.isNull() && !s.selected.isEmpty();
    out.dim.setFillRule(Qt::OddEvenFill);
    out.dim.addRect(QRectF(0, 0, s.size.width, s.size.height));
    // Under the odd-even rule this second rectangle cuts a hole, so a frozen selection keeps its
    // full brightness. Over a live screen the dimming covers the selection too.
    if (s.frozen && hasSel) out.dim.addRect(q(s.selected));
    out.dimAlpha = s.awaiting ? 0.012 : 0.32;
    // A selection being dragged over a frozen picture gets no tint, so its pixels show unaltered
    // until the drag ends.
    if (hasSel && !(s.frozen && s.dragging)) out.tint.addRect(q(s.selected));
    out.tintBlue = s.frozen;
    if (hasSel) {
        // Strokes are centred on their path: the 0.5-wide ring inset by 0.25 covers the outermost
        // 0 to 0.5 points, and the 1.5-wide border inset by 1.25 covers 0.5 to 2. They meet
        // without overlapping, so a new pen width in paintEvent needs a new inset here.
        out.ring.addRect(q(s.selected.insetBy(0.25, 0.25)));
        out.border.addRect(q(s.selected.insetBy(1.25, 1.25)));
    }
    if (s.ruler) {
        const RulerLines& l = *s.ruler;
        auto seg = [&](double x0, double y0, double x1, double y1) {
            out.ruler.moveTo(x0, y0);
            out.ruler.lineTo(x1, y1);
        };
        seg(l.left, l.cy, l.right, l.cy);
        seg(l.cx, l.top, l.cx, l.bottom);
        seg(l.left, l.cy - 4, l.left, l.cy + 4);
        seg(l.right, l.cy - 4, l.right, l.cy + 4);
        seg(l.cx - 4, l.top, l.cx + 4, l.top);
        seg(l.cx - 4, l.bottom, l.cx + 4, l.bottom);
    }
    return out;
}

OverlayBaseView::OverlayBaseView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void OverlayBaseView::setContents(const QImage& picture) {
    picture_ = picture;
    update();
}

QRegion OverlayBaseView::dirtyRegion(const OverlayBaseSpec& a, const OverlayBaseSpec& b) {
    const QRect all(0, 0, int(std::ceil(b.size.width)), int(std::ceil(b.size.height)));
    // These can alter the dimming or the picture anywhere in the view, so no smaller region is
    // enough.
    if (a.size != b.size || a.frozen != b.frozen || a.awaiting != b.awaiting) return all;
    QRegion r;
    if (!(a.selected == b.selected) || a.dragging != b.dragging) {
        // Inside and outside a selection every layer is uniform: only the
        // edges and the area that changed sides need drawing again.
        QRegion inside = QRegion(grown(a.selected, 0)).xored(QRegion(grown(b.selected, 0)));
        // Starting or ending a drag switches the tint of a frozen selection, so its interior
        // changes even where old and new overlap, which the exclusive-or leaves out.
        if (a.dragging != b.dragging) inside += QRegion(grown(a.selected, 0)) + QRegion(grown(b.selected, 0));
        // A strip 3 points to each side of the edge holds the ring, the border and their
        // smoothing. For a selection from x 50 to 150 it spans 47 to 53 and 147 to 153.
        r += QRegion(grown(a.selected, 3)).subtracted(QRegion(grown(a.selected.insetBy(3, 3), 0)));
        r += QRegion(grown(b.selected, 3)).subtracted(QRegion(grown(b.selected.insetBy(3, 3), 0)));
        r += inside;
    }
    if (!(a.ruler == b.ruler)) {
        // The old guides count as well as the new ones, since they have to be erased.
        r += rulerBounds(a.ruler);
        r += rulerBounds(b.ruler);
    }
    return r.intersected(all);
}

QRegion OverlayBaseView::apply(const OverlayBaseSpec& spec) {
    if (spec_ && *spec_ == spec) return {};
    // Must come before spec_ is overwritten, because the region depends on the old value. The
    // first spec makes the whole view dirty.
    const QRegion dirty = spec_ ? dirtyRegion(*spec_, spec) : QRegion(rect());
    spec_ = spec;
    shapes_ = OverlayLayerShapes::of(spec);
    update(dirty);
    return dirty;
}

void OverlayBaseView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const QRect bounds = rect();
    for (const QRect& r : e->region()) {
        if (!picture_.isNull() && bounds.width() > 0 && bounds.height() > 0) {
            // Maps the exposed rectangle to picture pixels: a 6400-pixel picture over a 3200-point
            // view gives sx 2, so a strip at x 100, 50 wide, reads pixels 200 to 300.
            const double sx = double(picture_.width()) / bounds.width();
            const double sy = double(picture_.height()) / bounds.height();
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(QRectF(r), picture_, QRectF(r.x() * sx, r.y() * sy, r.width() * sx, r.height() * sy));
        } else {
            // Source mode overwrites what is there; blending a fully transparent colour would
            // leave the old pixels standing.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(r, seeThrough_ ? QColor(0, 0, 0, 0) : QColor(0, 0, 0));
        }
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!spec_) return;
    // The paths span the whole view, but their translucent fills must land once, on picture pixels
    // repainted just above.
    p.setClipRegion(e->region());
    const OverlayLayerShapes& s = shapes_;
    p.setPen(Qt::NoPen);
    p.fillPath(s.dim, QColor::fromRgbF(0, 0, 0, float(s.dimAlpha)));
    if (!s.tint.isEmpty()) {
        QColor tint = s.tintBlue ? Appearance::color(ColorRole::SystemBlue) : QColor(Qt::white);
        tint.setAlphaF(0.08f);
        p.fillPath(s.tint, tint);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    if (!s.ring.isEmpty()) {
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.55f), 0.5));
        p.drawPath(s.ring);
    }
    if (!s.border.isEmpty()) {
        p.setPen(QPen(Appearance::color(ColorRole::SystemBlue), 1.5));
        p.drawPath(s.border);
    }
    if (!s.ruler.isEmpty()) {
        // The 3-wide white stroke goes down first, so 1 point of it stays visible on each side of
        // the red one. Flat caps end both strokes exactly at the ends of the run.
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 3, Qt::SolidLine, Qt::FlatCap));
        p.drawPath(s.ruler);
        p.setPen(QPen(Appearance::color(ColorRole::SystemRed), 1, Qt::SolidLine, Qt::FlatCap));
        p.drawPath(s.ruler);
    }
}

OverlayPieceView::OverlayPieceView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void OverlayPieceView::paintEvent(QPaintEvent*) {
    const auto started = std::chrono::steady_clock::now();
    {
        QPainter p(this);
        // Moves the origin back by the piece's own position: with the piece at (300, 200), the
        // parent's point (310, 205) lands at (10, 5) here.
        p.translate(-x(), -y());
        if (paint) paint(p);
    }
    // The painter is already destroyed by the closing brace above, so the work of ending it counts
    // in the measured time.
    if (JourneyReceipt::stallMeterRunning())
        JourneyReceipt::drew(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
}

namespace OverlayPill {

QFont font(bool mono) {
    // Sizes are in points of the overlay view (logical pixels), whatever
    // the font DPI says.
    QFont f = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    // Qt multiplies a point size by dpi / 72, and this factor cancels that: at 96 dpi, 12 becomes
    // 9 points, which Qt turns back into 12 pixels.
    f.setPointSizeF((mono ? 11.5 : 12.0) * 72.0 / (dpi > 0 ? dpi : 96.0));
    f.setWeight(mono ? QFont::DemiBold : QFont::Medium);
    return f;
}

Size measure(const QString& text, bool mono) {
    const QFontMetricsF m(font(mono));
    return {m.horizontalAdvance(text), m.height()};
}

double paint(QPainter& p, const QString& text, const Rect& rect, bool mono, std::optional<RGB8> swatch) {
    const QRectF r = q(rect);
    const double radius = r.height() / 2;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // A soft shadow: a few widening translucent outlines below the pill.
    for (int i = 3; i >= 1; --i) {
        QPainterPath sh;
        const double g = i * 2.0;
        // The outline grows by 3, 2 and 1 points in turn and sits 1 point lower; where the three
        // overlap, the shadow darkens towards the pill.
        sh.addRoundedRect(r.adjusted(-g / 2, -g / 2 + 1, g / 2, g / 2 + 1), radius + g / 2, radius + g / 2);
        p.fillPath(sh, QColor::fromRgbF(0, 0, 0, float(0.35 / 6)));
    }
    QPainterPath outline;
    outline.addRoundedRect(r, radius, radius);
    p.fillPath(outline, QColor::fromRgbF(0, 0, 0, 0.8f));
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.16f), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);
    double textX = r.left() + 10;
    if (swatch) {
        const QRectF sq(r.left() + 9, r.center().y() - 5, 10, 10);
        QPainterPath s;
        s.addRoundedRect(sq, 3, 3);
        p.fillPath(s, QColor(swatch->r, swatch->g, swatch->b));
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.7f), 1));
        p.drawRoundedRect(sq.adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
        // The swatch ends 19 points from the left edge, which leaves a gap of 6 before the text.
        textX = r.left() + 25;
    }
    const QFont f = font(mono);
    const QFontMetricsF m(f);
    p.setFont(f);
    p.setPen(Qt::white);
    // drawText takes the baseline, so the ascent is added to the top of a line box centred in the
    // pill.
    const double top = r.center().y() - m.height() / 2;
    p.drawText(QPointF(textX, top + m.ascent()), text);
    p.restore();
    return textX;
}

} // namespace OverlayPill

} // namespace tw
