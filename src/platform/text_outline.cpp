/*
 * Turns laid-out text into one fillable path, moving each glyph's outline from its own origin to
 * its place in the layout.
 */
#include "platform/text_outline.h"

#include <QGlyphRun>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

namespace tw::text {

QPainterPath glyphOutlines(const QTextLayout& layout) {
    QPainterPath path;
    // Under the default odd-even rule, areas where glyphs overlap would turn into holes.
    path.setFillRule(Qt::WindingFill);
    const QList<QGlyphRun> runs = layout.glyphRuns();
    for (const QGlyphRun& run : runs) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        // Stops at the shorter list, so neither index overruns.
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
            path.addPath(raw.pathForGlyph(glyphs[i]).translated(positions[i]));
    }
    return path;
}

} // namespace tw::text
