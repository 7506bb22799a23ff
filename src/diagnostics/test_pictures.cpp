/*
 * Paints two pictures in memory from constants, and can encode either as PNG and write it to disk.
 * Both start from a transparent premultiplied canvas and come back null when it cannot be
 * allocated, which the writers turn into false. Vertical positions are given y-up and flipped to
 * image rows while drawing.
 */
#include "diagnostics/test_pictures.h"

#include "core/image_writer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

namespace tw::TestPictures {

namespace {

QImage blank(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    if (!img.isNull()) img.fill(Qt::transparent);
    return img;
}

// A grey level 0..1 as an opaque device colour.
QColor grey(double g) {
    // Clamped first, then rounded to the nearest level: 0.45 x 255 = 114.75 becomes 115.
    const int v = int(std::lround(std::clamp(g, 0.0, 1.0) * 255.0));
    return QColor(v, v, v);
}

// The picture's own y-up rectangle as a QRect of image rows.
QRect upRect(int height, int x, int y, int w, int h) { return QRect(x, height - y - h, w, h); }

bool writePng(const QImage& img, const QString& path) {
    if (img.isNull()) return false;
    const auto png = ImageWriter::pngData(img);
    if (!png) return false;
    // The data reaches `path` only on commit, so a failed or short write leaves a file already
    // there as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(*png) != png->size()) return false;
    return file.commit();
}

} // namespace

QImage textPicture() {
    constexpr int W = 1000, H = 460;
    QImage img = blank(W, H);
    if (img.isNull()) return img;
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font;
    font.setPixelSize(36);
    p.setFont(font);
    p.setPen(Qt::black);
    const QFontMetricsF fm(font);
    // Each origin is the lower-left corner of the line's box (y up), so the
    // baseline sits one descent above it.
    const struct { int y; const char* text; } lines[] = {
        {370, "Quarterly revenue grew faster than expected"},
        {280, "The second line sits right under the first"},
        {190, "And the third line closes this paragraph"},
        {100, "오늘 회의는 오후 세시에 시작합니다"},
    };
    for (const auto& l : lines) {
        // For y = 370 the box ends at row 460 - 370 = 90, and the baseline sits one font descent
        // above that.
        const double boxBottom = H - l.y;
        p.drawText(QPointF(50, boxBottom - fm.descent()), QString::fromUtf8(l.text));
    }
    p.end();
    return img;
}

QImage edgePicture() {
    constexpr int W = 1000, H = 700;
    QImage img = blank(W, H);
    if (img.isNull()) return img;
    QPainter p(&img);
    // One column at a time, from level 115 at x = 0 to 217 at x = 999.
    for (int x = 0; x < W; ++x) p.fillRect(QRect(x, 0, 1, H), grey(0.45 + 0.4 * x / 1000.0));
    const QColor black(0, 0, 0);
    // 64 ticks a side: the first covers rows 693 and 694, the last (y = 698) rows 0 and 1, so the
    // top edge is reached exactly.
    for (int k = 0; k <= 63; ++k) {
        const int y = 5 + 11 * k;
        p.fillRect(upRect(H, 0, y, 40, 2), black);
        p.fillRect(upRect(H, 960, y, 40, 2), black);
    }
    // 91 ticks along the top and bottom, the last at x = 995.
    for (int k = 0; k <= 90; ++k) {
        const int x = 5 + 11 * k;
        p.fillRect(upRect(H, x, 0, 2, 40), black);
        p.fillRect(upRect(H, x, 660, 2, 40), black);
    }
    p.end();
    return img;
}

bool writeTextPicture(const QString& path) { return writePng(textPicture(), path); }
bool writeEdgePicture(const QString& path) { return writePng(edgePicture(), path); }

} // namespace tw::TestPictures
