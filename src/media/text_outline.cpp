#include "media/text_outline.h"

#include <QCache>
#include <QGlyphRun>
#include <QHash>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <mutex>

namespace tw::text {

namespace {

// One face at one size: its names, measures and the checksum of its font
// file (two files may share a family name, never their glyphs' outlines).
struct FaceKey {
    QString family, style;
    double pixelSize;
    int weight;
    int slant;
    QByteArray head;
    friend bool operator==(const FaceKey&, const FaceKey&) = default;
};

FaceKey faceOf(const QRawFont& font) {
    return {font.familyName(), font.styleName(), font.pixelSize(), font.weight(), int(font.style()),
            font.fontTable("head").mid(8, 4)};
}

struct GlyphKey {
    FaceKey face;
    quint32 glyph;
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

size_t qHash(const GlyphKey& k, size_t seed = 0) {
    return qHashMulti(seed, k.face.family, k.face.style, k.face.pixelSize, k.face.weight, k.face.slant, k.face.head,
                      k.glyph);
}

// Outlines already read, shared by every thread: reading one from the font
// runs its hinting program, which costs more than filling the glyph.
class Outlines {
public:
    QPainterPath of(const QRawFont& font, const FaceKey& face, quint32 glyph) {
        const GlyphKey key{face, glyph};
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (const QPainterPath* hit = cache_.object(key)) return *hit;
        }
        const QPainterPath path = font.pathForGlyph(glyph);
        std::lock_guard<std::mutex> hold(lock_);
        cache_.insert(key, new QPainterPath(path));
        return path;
    }

private:
    std::mutex lock_;
    QCache<GlyphKey, QPainterPath> cache_{4096};  // glyphs
};

Outlines& outlines() {
    static Outlines cache;
    return cache;
}

} // namespace

QPainterPath glyphOutlines(const QTextLayout& layout) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const QList<QGlyphRun> runs = layout.glyphRuns();
    for (const QGlyphRun& run : runs) {
        const QRawFont raw = run.rawFont();
        const FaceKey face = faceOf(raw);
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
            path.addPath(outlines().of(raw, face, glyphs[i]).translated(positions[i]));
    }
    return path;
}

} // namespace tw::text
