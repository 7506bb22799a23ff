/*
 * Finds SVG drawings by name in a resource folder and renders them as tinted square images. The
 * folder itself is the list, so a file added there is known to every function here. Nothing is
 * cached: each render() parses its file again.
 */
#include "editor/window/editor_symbols.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace tw::EditorSymbols {

namespace {

const QString kFolder = QStringLiteral(":/editor/symbols/");

QString pathOf(const QString& name) { return kFolder + name + QStringLiteral(".svg"); }

} // namespace

bool exists(const QString& name) { return !name.isEmpty() && QFile::exists(pathOf(name)); }

QStringList names() {
    QStringList out;
    for (const QString& file : QDir(kFolder).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        out << file.chopped(4);
    return out;
}

QImage render(const QString& name, double side, const QColor& ink, double devicePixelRatio) {
    if (!exists(name) || side <= 0) return {};
    QSvgRenderer svg(pathOf(name));
    if (!svg.isValid()) return {};
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
    // Rounded up to whole pixels: side 15 at ratio 1.25 is 18.75, so 19.
    const int px = std::max(1, int(std::ceil(side * dpr)));
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is changed further and returned.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p, QRectF(0, 0, px, px));
        // The drawing's coverage, in the ink.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn keeps the alpha already drawn and replaces the colour, so the SVG's own colours
        // do not matter.
        p.fillRect(image.rect(), ink);
    }
    image.setDevicePixelRatio(dpr);
    return image;
}

} // namespace tw::EditorSymbols
