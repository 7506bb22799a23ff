// Text in pictures: text marks in their seven looks, the ruler's label and
// the fonts they are set in. Text is set with QTextLayout and drawn as glyph
// outlines, so it looks the same at every zoom and on every thread.
#include "editor/compositor/mark_drawing.h"

#include "core/stamp_renderer.h"
#include "editor/compositor/paint_support.h"
#include "media/text_outline.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <QTextLayout>

namespace tw::EditorCompositor {

namespace {

// Line breaks of any kind become the layout's own line separator.
QString withLineSeparators(QString text) {
    // Pairs go first; otherwise the loop below would turn each into two separators and add an
    // empty line.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    for (QChar& c : text)
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator) c = QChar::LineSeparator;
    return text;
}

// The rounded rectangle painted behind the text, in picture pixels with y up.
struct Ground {
    Rect rect;
    double radius = 0;
};

// The ground of a shaped or marker look round the text rectangle.
std::optional<Ground> groundFor(TextLook look, const Rect& text, double fs) {
    switch (look) {
    // Negative insets grow the rectangle. At font size 20 the marker adds 3.6 at the sides and 0.8
    // above and below, with a radius of 2.4.
    case TextLook::marker: return Ground{text.insetBy(-0.18 * fs, -0.04 * fs), 0.12 * fs};
    case TextLook::label:
    case TextLook::callout: return Ground{text.insetBy(-0.45 * fs, -0.28 * fs), 0.4 * fs};
    case TextLook::pill: {
        const Rect g = text.insetBy(-0.7 * fs, -0.28 * fs);
        // Half the grown height makes the ends half circles: text 24 high at size 20 gives a
        // ground 35.2 high and a radius of 17.6.
        return Ground{g, g.height() / 2};
    }
    case TextLook::plain:
    case TextLook::outlined:
    case TextLook::shadow: break;
    }
    return std::nullopt;
}

// The ground with the callout's tail toward its first point: one shape, so
// it casts one shadow.
QPainterPath groundPath(const Annotation& m, TextLook look, const Ground& g) {
    QPainterPath path;
    // The tail starts at the box's centre and so overlaps it; the odd-even rule would cut that
    // overlap out.
    path.setFillRule(Qt::WindingFill);
    addRoundedRect(path, g.rect, g.radius);
    if (look == TextLook::callout && !m.points.empty()) {
        const Point c = g.rect.center(), tip = m.points[0];
        const double beta = std::atan2(tip.y - c.y, tip.x - c.x);
        // Half the width of the tail's base, which runs through the centre at right angles to the
        // line to the tip. A 100 x 40 ground gives 11.2 to each side.
        const double k = 0.28 * std::min(g.rect.width(), g.rect.height());
        const Point side(k * std::sin(beta), -k * std::cos(beta));
        QPainterPath tail;
        tail.moveTo(c.x + side.x, c.y + side.y);
        tail.lineTo(tip.x, tip.y);
        tail.lineTo(c.x - side.x, c.y - side.y);
        tail.closeSubpath();
        path.addPath(tail);
    }
    return path;
}

} // namespace

QFont pictureFont(double pixelSize, QFont::Weight weight) {
    // The cast is null without a GUI application, in which case a named family is used instead of
    // the application's font.
    QFont f = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::font()
                                                                           : QFont(QStringLiteral("DejaVu Sans"));
    f.setWeight(weight);
    f.setStyle(QFont::StyleNormal);
    // Measured on a 72 dpi device, where a point is a pixel.
    f.setPointSizeF(std::max(finiteOr(pixelSize, 1), 0.5));
    // Hinting fits outlines to the pixel grid of one size; unhinted ones scale evenly with the
    // zoom.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

bool handDrawnFaceAvailable() {
    // The font database needs the GUI application; without one the
    // interface font stands in.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    // Asked once and kept for the life of the process, so a face installed later is not noticed.
    // The check above comes first, so a call made without the GUI application does not settle the
    // answer.
    static const bool installed = QFontDatabase::hasFamily(QString::fromLatin1(kHandDrawnFamily));
    return installed;
}

QFont textMarkFont(double pixelSize, bool handDrawn) {
    if (!handDrawn || !handDrawnFaceAvailable()) return pictureFont(pixelSize, QFont::DemiBold);
    QFont f(QString::fromLatin1(kHandDrawnFamily));
    f.setWeight(QFont::Bold);
    f.setStyle(QFont::StyleNormal);
    f.setPointSizeF(std::max(finiteOr(pixelSize, 1), 0.5));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

SetText setText(const QString& text, const QFont& font, double wrapWidth) {
    SetText out;
    // Metrics and layout use the same device, so ascent and descent match the glyphs.
    const QPaintDevice* device = &StampRenderer::layoutDevice();
    const QFontMetricsF metrics(font, device);
    out.ascent = metrics.ascent();
    out.descent = metrics.descent();

    QTextLayout layout(withLineSeparators(text), font, device);
    QTextOption option;
    // Breaks between words where it can, and inside a word that is wider than the line by itself.
    option.setWrapMode(wrapWidth > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        // Setting the width is what fills the line with text, so height and natural width are read
        // only afterwards. Unwrapped text gets a width too large to matter.
        line.setLineWidth(wrapWidth > 0 ? wrapWidth : 1e7);
        line.setPosition(QPointF(0, y));
        y += line.height();
        // The width the text really takes, not the width the line was given.
        out.width = std::max(out.width, double(line.naturalTextWidth()));
    }
    layout.endLayout();
    out.height = y;

    out.glyphs = text::glyphOutlines(layout);
    return out;
}

void drawText(const Annotation& m, QPainter& p) {
    const QString text = m.text.value_or(QString());
    if (!m.rect || text.isEmpty()) return;
    const Rect r = m.rect->standardized();
    if (!finiteRect(r)) return;
    // The font is held to at least 4, but margins, radii and shadows use this size as it stands.
    const double fs = finiteOr(m.fontSize, 0);
    const QFont font = textMarkFont(std::max(fs, 4.0), m.handDrawn.value_or(false));
    const TextLook look = m.textLook.value_or(TextLook::plain);

    QColor colour = markColor(m);
    if (const std::optional<Ground> ground = groundFor(look, r, fs)) {
        if (look == TextLook::marker) {
            QPainterPath band;
            addRoundedRect(band, ground->rect, ground->radius);
            // The band has half the mark's opacity, 0.4 for a mark at 0.8, while the text over it
            // keeps the full 0.8.
            p.fillPath(band, rgba(m.strokeColor, 0.5 * m.opacity));
            colour = contrastInk(m);
            colour.setAlphaF(float(unit(m.opacity)));
        } else {
            fillWithShadow(p, groundPath(m, look, *ground), markColor(m), Point(0, -0.06 * fs), 0.25 * fs,
                           QColor::fromRgbF(0, 0, 0, 0.28f));
            colour = contrastInk(m);
        }
    }

    // Text that does not wrap still gets a limit of at least 4000 pixels. The result is kept at 1
    // or more because setText reads 0 as no wrapping.
    const double width = m.wraps.value_or(false) ? r.width() : std::max(r.width(), 4000.0);
    // The anchor is the rectangle's top-left corner, since setText measures down from the top of
    // the first line.
    const QPainterPath glyphs = placedGlyphs(setText(text, font, std::max(width, 1.0)), Point(r.minX(), r.maxY()));
    switch (look) {
    case TextLook::outlined: {
        QColor edge = contrastInk(m);
        edge.setAlphaF(0.95f);
        // The stroke is centred on the outline and the fill then covers its inner half: at size 20
        // it is 5.2 wide, of which 2.6 shows. Filling first would thin the letters.
        p.strokePath(glyphs, QPen(edge, penWidth(0.26 * font.pointSizeF()), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.fillPath(glyphs, colour);
        break;
    }
    case TextLook::shadow:
        fillWithShadow(p, glyphs, colour, Point(0, -0.06 * fs), 0.3 * fs,
                       QColor::fromRgbF(0, 0, 0, float(unit(0.75 * m.opacity))));
        break;
    default: p.fillPath(glyphs, colour); break;
    }
}

void drawMeasure(const Annotation& m, const QColor& colour, QPainter& p) {
    if (m.points.size() < 2) return;
    const Point a = m.points[0], b = m.points[1];
    const double sw = finiteOr(m.strokeWidth, 0);
    QPen pen = p.pen();
    pen.setWidthF(penWidth(std::max(0.5 * sw, 1.0)));
    // Flat caps end the line exactly on the measured points; round ones would add half the pen's
    // width at each end.
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
    const double theta = std::atan2(b.y - a.y, b.x - a.x);
    // Half the length of the end ticks: a stroke width of 3 gives 6, and 2 is raised to 5. They
    // stand at right angles to the line.
    const double t = std::max(2 * sw, 5.0);
    for (const Point& e : {a, b})
        p.drawLine(QPointF(e.x - t * std::sin(theta), e.y + t * std::cos(theta)),
                   QPointF(e.x + t * std::sin(theta), e.y - t * std::cos(theta)));

    const QString text = m.text.value_or(QString());
    if (text.isEmpty()) return;
    // The label is set at 0.6 of the mark's font size but at least 11: size 20 gives 12, size 10
    // gives 11.
    const double o = std::max(0.6 * finiteOr(m.fontSize, 0), 11.0);
    const SetText set = setText(text, pictureFont(o, QFont::DemiBold), 0);
    const Point mid((a.x + b.x) / 2, (a.y + b.y) / 2);
    QPainterPath pill;
    // Centred on the middle of the line and painted over it. At o = 12 it leaves 4.8 at each side
    // of the text and 1.8 above and below.
    addRoundedRect(pill,
                   Rect(mid.x - set.width / 2 - 0.4 * o, mid.y - set.height / 2 - 0.15 * o, set.width + 0.8 * o,
                        set.height + 0.3 * o),
                   0.35 * o);
    p.fillPath(pill, colour);
    fillCentredLine(p, set, mid, contrastInk(m));
}

} // namespace tw::EditorCompositor
