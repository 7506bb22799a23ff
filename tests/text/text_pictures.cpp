// Draws small synthetic pictures (text, window controls, icons, barcodes) from fixed coordinates
// and font metrics, and reports where some of their parts lie. Text lines are laid out from
// metrics first, painted, and then measured again from the finished pixels, so their boxes
// describe real ink and not the layout. Those ink boxes have y pointing up, while the frames of
// key caps, check boxes and icons are computed from the layout with y pointing down. Most painters
// build and return their own image; one paints into a painter the caller already holds. Sizes
// computed before painting repeat the arithmetic of the drawing, so the two must change together.
#define ZX_USE_UTF8 1
#include "text_pictures.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>
#include <QRandomGenerator>
#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

namespace tw::test {

namespace {

// Compares grey levels in either direction, so dark on light and light on dark both count. Grey
// 160 on white differs by 95 and is ink; a faint edge pixel of grey 200 differs by 55 and is not.
// Ink of another hue but nearly the same grey as the ground is not seen.
bool isInk(const QImage& img, int x, int y, QRgb ground) {
    const QRgb p = img.pixel(x, y);
    return std::abs(qGray(p) - qGray(ground)) > 60;
}

// The ink box of columns [x0, x1) and rows [y0, y1), converted to y up.
Rect inkBox(const QImage& img, int x0, int x1, int y0, int y1, QRgb ground) {
    // The box starts inside out, so the first ink pixel sets all four sides and a region without
    // ink leaves r below l.
    int l = x1, r = x0 - 1, t = y1, b = y0 - 1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (isInk(img, x, y, ground)) {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = std::max(b, y);
            }
    // A blank line or region ends here and gives the null box instead of one with a negative size.
    if (r < l) return Rect::null();
    // r and b are the last ink pixels, hence the + 1. The lower edge becomes the origin: in a
    // picture 100 high, ink in rows 20 to 29 gives y = 100 - 30 = 70 and height 10.
    return Rect(l, img.height() - (b + 1), r + 1 - l, b + 1 - t);
}

} // namespace

// Paints every line first, then measures each line and its words from the image. Painting and
// measuring both put the top of line i at margin + i * lineStep, so a change to one must be made
// to the other.
TextPicture drawLines(const QStringList& lines, int pixelSize, const QString& family, QColor ink, QColor ground,
                      int width) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setHintingPreference(QFont::PreferFullHinting);
    const QFontMetrics fm(font);
    const int margin = pixelSize;
    const int lineStep = fm.height() + pixelSize / 2;
    // The given width is only a minimum: a longer line widens the picture until it fits with a
    // margin on both sides.
    int w = width;
    for (const QString& l : lines) w = std::max(w, fm.horizontalAdvance(l) + 2 * margin);
    const int h = 2 * margin + lineStep * int(lines.size());

    TextPicture out;
    out.image = QImage(w, h, QImage::Format_RGB32);
    out.image.fill(ground);
    {
        // The painter lives in its own block so that it has finished before the image's pixels are
        // read below.
        QPainter p(&out.image);
        p.setFont(font);
        p.setPen(ink);
        // drawText takes the baseline, so the ascent is added to the top of the line.
        for (int i = 0; i < lines.size(); ++i) p.drawText(margin, margin + i * lineStep + fm.ascent(), lines[i]);
    }
    const QRgb g = ground.rgb();
    for (int i = 0; i < lines.size(); ++i) {
        DrawnLine dl;
        dl.text = lines[i];
        // The band is one font height tall and leaves out the extra half pixelSize between lines,
        // which keeps a neighbouring line's band apart from this one.
        const int top = margin + i * lineStep, bottom = top + fm.height();
        dl.ink = inkBox(out.image, 0, w, top, bottom, g);
        // Words: the pen advances of the text before and after each word.
        int from = 0;
        // Skipping empty parts keeps runs of spaces from producing empty words, as in "0280
        // lagoon", which gives two words.
        const QStringList words = lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& word : words) {
            // Searching on from the end of the previous word keeps repeats apart: in "tomato to"
            // the second word is found at 7, where a search from the start would stop at 0.
            const int at = int(lines[i].indexOf(word, from));
            from = at + int(word.size());
            // Measuring the whole text before the word counts every space, including doubled ones
            // that the split dropped.
            const int x0 = margin + fm.horizontalAdvance(lines[i].left(at));
            const int x1 = margin + fm.horizontalAdvance(lines[i].left(from));
            // Glyphs may reach a little past their pen advance, so the search is 2 px wider on
            // each side and inkBox shrinks it to the ink. Much more slack could take in the next
            // word. The clamps keep the pixel reads inside the image.
            dl.words.push_back(inkBox(out.image, std::max(0, x0 - 2), std::min(w, x1 + 2), top, bottom, g));
        }
        out.lines.push_back(dl);
    }
    return out;
}

// Finds each column's left edge and the tallest column in one pass, then sizes the image and
// draws. A line longer than columnWidth widens its column, so columns do not overlap.
QImage drawColumns(const std::vector<QStringList>& columns, int pixelSize, int gap, int columnWidth,
                   const QString& family) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setHintingPreference(QFont::PreferFullHinting);
    const QFontMetrics fm(font);
    const int margin = pixelSize;
    const int lineStep = fm.height() + pixelSize / 2;
    std::vector<int> x;
    int at = margin, rows = 0;
    for (const QStringList& column : columns) {
        x.push_back(at);
        int w = columnWidth;
        for (const QString& l : column) w = std::max(w, fm.horizontalAdvance(l));
        at += w + gap;
        rows = std::max(rows, int(column.size()));
    }
    // The loop adds a gap after the last column too, which is taken off here. With margin 14, gap
    // 30 and two columns of 100, at ends at 274 and the width is 274 - 30 + 14 = 258.
    QImage img(at - gap + margin, 2 * margin + lineStep * rows, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::black);
    for (size_t c = 0; c < columns.size(); ++c)
        for (int i = 0; i < columns[c].size(); ++i) p.drawText(x[c], margin + i * lineStep + fm.ascent(), columns[c][i]);
    return img;
}

QStringList terminalListing() {
    const QStringList words{QStringLiteral("lagoon cedar marble finch"), QStringLiteral("harbour slate lantern"),
                            QStringLiteral("meadow copper kettle"), QStringLiteral("orchard violet anchor")};
    QStringList out;
    // Numbers run from 0280 to 0289, padded to four digits, and the four word groups repeat, so
    // 0284 has the same words as 0280.
    for (int i = 0; i < 10; ++i)
        out << QStringLiteral("%1  %2").arg(280 + i, 4, 10, QLatin1Char('0')).arg(words[i % words.size()]);
    return out;
}

// Everything is placed in a 420 x 22 layout and the painter's scale enlarges it, so coordinates
// and pen widths stay the same at every scale.
QImage titleBar(const QString& title, int scale) {
    QImage img(420 * scale, 22 * scale, QImage::Format_RGB32);
    QPainter p(&img);
    p.scale(scale, scale);
    // At scale 1 the shapes are drawn without smoothing, which keeps their edges on whole pixels.
    p.setRenderHint(QPainter::Antialiasing, scale > 1);
    QLinearGradient band(0, 0, 0, 22);
    band.setColorAt(0, QColor(150, 180, 225));
    band.setColorAt(1, QColor(110, 145, 200));
    p.fillRect(QRect(0, 0, 420, 22), band);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    if (!title.isEmpty()) p.drawText(QRect(0, 0, 360, 22), Qt::AlignCenter, title);
    for (int i = 0; i < 3; ++i) {
        // Buttons start at x 356, 376 and 396; the last ends at 410, 10 short of the right edge.
        const QRect button(356 + 20 * i, 4, 14, 14);
        p.setPen(QColor(60, 80, 120));
        p.setBrush(QColor(200, 215, 240));
        p.drawRect(button);
        p.setPen(QPen(QColor(40, 50, 70), 2));
        // Taking 4 off each side of the 14 px button leaves a 6 px square for the mark.
        const QRect mark = button.adjusted(4, 4, -4, -4);
        if (i == 0) p.drawLine(mark.bottomLeft(), mark.bottomRight());
        if (i == 1) p.drawRect(mark);
        if (i == 2) {
            p.drawLine(mark.topLeft(), mark.bottomRight());
            p.drawLine(mark.topRight(), mark.bottomLeft());
        }
    }
    return img;
}

QImage toolbarIcons() {
    QImage img(300, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 3));
    p.drawEllipse(QPoint(30, 30), 12, 12);
    for (int a = 0; a < 8; ++a) {
        // Saving and restoring around each tooth makes every turn start from the unrotated
        // picture; otherwise the shifts and angles would add up.
        p.save();
        p.translate(30, 30);
        p.rotate(a * 45);
        p.drawLine(0, -12, 0, -18);
        p.restore();
    }
    p.drawRect(80, 20, 34, 24);
    p.drawLine(80, 20, 92, 14);
    p.drawLine(92, 14, 100, 20);
    p.drawEllipse(QPoint(160, 26), 10, 10);
    p.drawLine(167, 33, 178, 44);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock, so this is the
    // upper half turn. Its ends, at y 28, meet the two upright lines below.
    p.drawArc(220, 14, 24, 28, 0, 180 * 16);
    p.drawLine(220, 28, 220, 40);
    p.drawLine(244, 28, 244, 40);
    p.drawLine(216, 40, 248, 40);
    return img;
}

QImage texture() {
    QImage img(320, 120, QImage::Format_RGB32);
    img.fill(QColor(245, 240, 230));
    QPainter p(&img);
    // The fixed seed yields the same sequence of numbers on each run.
    QRandomGenerator rng(7);
    p.setPen(QPen(QColor(120, 100, 80), 2));
    for (int i = 0; i < 160; ++i) {
        const int x = int(rng.bounded(320)), y = int(rng.bounded(120));
        // bounded(9) gives 0 to 8, so each end lies at most 4 px from its start along either axis.
        p.drawLine(x, y, x + int(rng.bounded(9)) - 4, y + int(rng.bounded(9)) - 4);
    }
    return img;
}

// The width is summed before the image exists, using the same cap width and 6 px spacing as the
// drawing loop. Change both together, or caps may be cut off on the right.
Framed keycaps(const QString& label, const QStringList& keys, const QString& family) {
    QFont font(family);
    font.setPixelSize(14);
    QFont keyFont(family);
    keyFont.setPixelSize(12);
    const QFontMetrics fm(font), km(keyFont);
    int w = 20 + fm.horizontalAdvance(label) + 16;
    for (const QString& k : keys) w += std::max(22, km.horizontalAdvance(k) + 12) + 6;
    Framed out{QImage(w + 14, 44, QImage::Format_RGB32), {}};
    out.image.fill(Qt::white);
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(20, 22 + fm.ascent() / 2 - 1, label);
    int x = 20 + fm.horizontalAdvance(label) + 16;
    p.setFont(keyFont);
    for (const QString& k : keys) {
        // A cap has 12 px of room around its name but is at least 22 wide: a 7 px name gets 22, a
        // 30 px name 42.
        const int kw = std::max(22, km.horizontalAdvance(k) + 12);
        // The half pixel puts the 1 px outline on whole pixels, so smoothing does not spread it
        // over two.
        const QRectF cap(x + 0.5, 10.5, kw, 22);
        p.setPen(QPen(QColor(150, 150, 150), 1));
        p.setBrush(QColor(244, 244, 244));
        p.drawRoundedRect(cap, 4, 4);
        p.setPen(QColor(40, 40, 40));
        p.drawText(cap, Qt::AlignCenter, k);
        // The frame includes the outline: half a pixel on each side makes a 22 x 22 cap cover 23 x
        // 23 pixels.
        out.frames.push_back(QRect(x, 10, kw + 1, 23));
        x += kw + 6;
    }
    return out;
}

// The reported frame is 16 px because the 15 px rectangle below, offset by half a pixel, gains
// half a pen width on each side.
Framed checkbox(const QString& label, bool ticked, const QString& family) {
    QFont font(family);
    font.setPixelSize(14);
    const QFontMetrics fm(font);
    Framed out{QImage(20 + 16 + 8 + fm.horizontalAdvance(label) + 20, 40, QImage::Format_RGB32), {QRect(20, 12, 16, 16)}};
    out.image.fill(Qt::white);
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(110, 110, 110), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(20.5, 12.5, 15, 15));
    if (ticked) {
        p.setPen(QPen(QColor(30, 30, 30), 2));
        // The tick's two strokes meet at (27, 24) and stay within the frame, so ticking does not
        // change the reported box.
        p.drawLine(QPointF(23.5, 20), QPointF(27, 24));
        p.drawLine(QPointF(27, 24), QPointF(33, 15.5));
    }
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(20 + 16 + 8, 20 + fm.ascent() / 2 - 1, label);
    return out;
}

// With no pen, the shapes are bare fills; all three span y 12 to 32.
QImage plainIcons() {
    QImage img(240, 44, QImage::Format_RGB32);
    img.fill(QColor(236, 236, 236));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 90, 90));
    p.drawEllipse(QPoint(30, 22), 10, 10);
    p.drawPolygon(QPolygon({QPoint(100, 12), QPoint(111, 32), QPoint(89, 32)}));
    p.drawRoundedRect(QRectF(160, 12, 20, 20), 5, 5);
    return img;
}

// As in titleBar, the layout is in unscaled units and is smoothed only above scale 1.
QImage bareTitleButtons(int scale) {
    QImage img(140 * scale, 28 * scale, QImage::Format_RGB32);
    img.fill(QColor(232, 232, 232));
    QPainter p(&img);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing, scale > 1);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.drawLine(QPointF(30, 14.5), QPointF(40, 14.5));    // minimise
    p.drawRect(QRectF(65.5, 9.5, 10, 10));               // maximise
    p.drawLine(QPointF(100, 9), QPointF(110, 19));       // close
    p.drawLine(QPointF(110, 9), QPointF(100, 19));
    return img;
}

// Paints on the caller's painter, which must be active. Saving and restoring hands it back with
// its own pen, brush, font and hints.
void filledLabel(QPainter& p, const QRect& at, const QString& text, QColor fill, QColor ink, int pixelSize,
                 const QString& family, int radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(at, radius, radius);
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setHintingPreference(QFont::PreferFullHinting);
    p.setFont(f);
    p.setPen(ink);
    p.drawText(at, Qt::AlignCenter, text);
    p.restore();
}

// Gives each label a 32 px row and picks the icon by i % 4, so the fifth label has the triangle
// again. The image is as wide as the longest label needs.
Framed iconsBesideLabels(const QStringList& labels) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    const QFontMetrics fm(font);
    int w = 0;
    for (const QString& l : labels) w = std::max(w, fm.horizontalAdvance(l));
    Framed out{QImage(20 + 18 + 8 + w + 20, 20 + 32 * int(labels.size()), QImage::Format_RGB32), {}};
    out.image.fill(Qt::white);
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font);
    for (int i = 0; i < labels.size(); ++i) {
        const int top = 10 + 32 * i;
        // A fixed box, not measured ink: the drawings below are laid out to fit these 18 px, pen
        // width included, so moving one means checking its frame.
        const QRect icon(20, top + 3, 18, 18);
        out.frames.push_back(icon);
        // The marker leaves a white brush set, so each row starts again with no fill.
        p.setBrush(Qt::NoBrush);
        switch (i % 4) {
        case 0:  // a warning triangle with its mark
            p.setPen(QPen(QColor(200, 130, 0), 2));
            p.drawPolygon(QPolygonF({QPointF(29, top + 4), QPointF(37, top + 20), QPointF(21, top + 20)}));
            p.drawLine(QPointF(29, top + 10), QPointF(29, top + 15));
            p.drawPoint(QPointF(29, top + 18));
            break;
        case 1:  // a check mark
            p.setPen(QPen(QColor(20, 140, 60), 3));
            p.drawLine(QPointF(22, top + 12), QPointF(27, top + 18));
            p.drawLine(QPointF(27, top + 18), QPointF(36, top + 6));
            break;
        case 2:  // a map marker
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(210, 50, 50));
            p.drawEllipse(QRectF(22, top + 3, 14, 14));
            p.drawPolygon(QPolygonF({QPointF(23.5, top + 13), QPointF(34.5, top + 13), QPointF(29, top + 21)}));
            // The white hole comes last, since the red disc and point would cover it.
            p.setBrush(Qt::white);
            p.drawEllipse(QRectF(26, top + 7, 6, 6));
            break;
        default:  // a circle, as a quiz's empty answer
            p.setPen(QPen(QColor(90, 90, 90), 2));
            p.drawEllipse(QRectF(21, top + 4, 16, 16));
            break;
        }
        p.setPen(Qt::black);
        p.drawText(20 + 18 + 8, top + 12 + fm.ascent() / 2 - 1, labels[i]);
    }
    return out;
}

// Turns the writer's bit matrix into pixels one for one, with set bits black.
QImage drawCode(const QString& format, const QString& payload, int width, int height) {
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormatFromString(format.toStdString()));
    writer.setMargin(10);
    writer.setEncoding(ZXing::CharacterSet::UTF8);
    const ZXing::BitMatrix bits = writer.encode(payload.toStdString(), width, height);
    // The size comes from the matrix, not from the requested width and height, so the loops match
    // what the writer returned.
    QImage img(bits.width(), bits.height(), QImage::Format_RGB32);
    for (int y = 0; y < bits.height(); ++y)
        for (int x = 0; x < bits.width(); ++x) img.setPixel(x, y, bits.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return img;
}

// The height follows pixelSize but the width stays 1400, so a much larger size would run off the
// right side. At 280 the picture is 480 high with its baseline at 340.
QImage boldHeading(int pixelSize) {
    QImage out(1400, pixelSize + 200, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(pixelSize);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(40, pixelSize + 60, QStringLiteral("Hill IT"));
    return out;
}

} // namespace tw::test
