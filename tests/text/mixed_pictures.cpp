/*
 * Paints small made-up screens into in-memory 32-bit images and hands back most of them with pixel
 * boxes around shapes that are not text. Each picture function stands alone: it fills a ground,
 * lays text and shapes at fixed coordinates or by a running x or y, and appends a box beside the
 * code that draws the shape. Two stroke helpers supply crosses and ticks and return their own
 * boxes, so a caller can push the result straight into its list. Pen and brush carry over from one
 * draw call to the next, so the order of the setter calls matters throughout. Moving a shape means
 * moving its box by the same amount.
 */
#include "mixed_pictures.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainterPath>
#include <QPolygon>

namespace tw::test {

namespace {

const QString kSans = QStringLiteral("DejaVu Sans");

// The size is in pixels, not points, so the text keeps its size whatever the image's resolution
// setting. The fixed baselines and cell widths below count on that.
QFont face(int pixelSize, QFont::Weight weight = QFont::Normal, const QString& family = kSans) {
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

} // namespace

// The box is the nominal square grown outwards to whole pixels: a cross of size 8 at y 25.5 spans
// 25.5 to 33.5 and gives rows 25 to 33, nine high. The round caps reach half a pen width past the
// square and are not counted in. Saving and restoring the painter leaves the caller's pen and
// antialiasing as they were.
QRect closeCross(QPainter& p, QPointF at, double size, double pen, QColor ink) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, pen, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at, at + QPointF(size, size));
    p.drawLine(at + QPointF(size, 0), at + QPointF(0, size));
    p.restore();
    return QRectF(at, QSizeF(size, size)).toAlignedRect();
}

QRect tick(QPainter& p, QPointF at, double size, double pen, QColor ink) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawPath fills as well as strokes, so a brush left over from the caller would close the tick
    // into a filled triangle.
    p.setBrush(Qt::NoBrush);
    // The three points are fractions of the size: down to the elbow, then up to the far end. At
    // (214, 56) with size 14 they are (214, 63.7), (219.32, 68.88) and (228, 57.4), all inside the
    // box returned.
    QPainterPath path(at + QPointF(0, size * 0.55));
    path.lineTo(at + QPointF(size * 0.38, size * 0.92));
    path.lineTo(at + QPointF(size, size * 0.1));
    p.drawPath(path);
    p.restore();
    return QRectF(at, QSizeF(size, size)).toAlignedRect();
}

Framed slideWithBullets() {
    Framed out{QImage(640, 300, QImage::Format_RGB32), {}};
    out.image.fill(Qt::white);
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(face(30, QFont::Bold));
    p.setPen(QColor(24, 48, 96));
    p.drawText(QPoint(40, 60), QStringLiteral("Next quarter"));
    p.setFont(face(22));
    const QStringList bullets{QStringLiteral("Retire the legacy sync service"),
                              QStringLiteral("Move billing to the new queue"), QStringLiteral("Ship the beta in May")};
    for (int i = 0; i < bullets.size(); ++i) {
        // Text is placed by its baseline, here 130, 182 and 234. A fourth bullet would sit at 286,
        // and a fifth at 338 would fall off the 300 px image.
        const int baseline = 130 + 52 * i;
        // Without an outline the dot is exactly its radius, 5 px, so it fits the 10 px frame. The
        // text after it needs a real pen again, since text drawn with no pen does not show.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(24, 48, 96));
        p.drawEllipse(QPointF(52, baseline - 8), 5, 5);
        // The same circle as a box: centre (52, baseline - 8) less the radius 5. For the first
        // bullet the centre is (52, 122) and the box starts at (47, 117).
        out.frames.push_back(QRect(47, baseline - 13, 10, 10));
        p.setPen(QColor(40, 40, 40));
        p.drawText(QPoint(72, baseline), bullets[i]);
    }
    return out;
}

Framed weatherCard() {
    Framed out{QImage(420, 220, QImage::Format_RGB32), {}};
    out.image.fill(QColor(36, 104, 196));
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::white);
    p.setFont(face(20, QFont::Bold));
    p.drawText(QPoint(24, 42), QStringLiteral("Oslo"));
    p.setFont(face(44));
    p.drawText(QPoint(24, 100), QStringLiteral("12°"));
    p.setFont(face(15));
    p.drawText(QPoint(130, 96), QStringLiteral("Partly cloudy"));
    const QStringList hours{QStringLiteral("Now"), QStringLiteral("14"), QStringLiteral("15"), QStringLiteral("16"),
                            QStringLiteral("17")};
    const QStringList temps{QStringLiteral("12°"), QStringLiteral("13°"), QStringLiteral("13°"), QStringLiteral("11°"),
                            QStringLiteral("9°")};
    p.setFont(face(13));
    // One index walks both lists, so hours and temps must have the same length.
    for (int i = 0; i < hours.size(); ++i) {
        // Cells are 50 px wide and 76 apart, starting at 24, 100, 176, 252 and 328. The last ends
        // at 378, inside the 420 px card. The 24 px icon has 13 px on either side of it in its
        // cell.
        const int x = 24 + 76 * i;
        p.setPen(Qt::white);
        p.drawText(QRect(x, 128, 50, 18), Qt::AlignCenter, hours[i]);
        // A sun, or a cloud before it.
        const QRect icon(x + 13, 152, 24, 20);
        out.frames.push_back(icon);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 206, 60));
        // At odd places the sun moves up and left to make room for the cloud: for i = 1 its centre
        // goes from (124, 161) to (120, 158).
        p.drawEllipse(QPointF(icon.center()) + QPointF(i % 2 ? -4 : 0, i % 2 ? -3 : 0), 7, 7);
        // The cloud's two ellipses come after the sun so that they cover part of it. Drawn first,
        // they would lie under it.
        if (i % 2) {
            p.setBrush(QColor(236, 240, 246));
            p.drawEllipse(QRectF(icon.left() + 2, icon.top() + 8, 20, 11));
            p.drawEllipse(QRectF(icon.left() + 8, icon.top() + 4, 11, 11));
        }
        p.setPen(Qt::white);
        p.drawText(QRect(x, 178, 50, 18), Qt::AlignCenter, temps[i]);
    }
    return out;
}

// The whole sheet is painted in both cases. The change column is then cut out of the finished
// image, so its pixels are the same as in the full sheet.
Framed signedSheet(bool changesAlone) {
    const QStringList names{QStringLiteral("Name"), QStringLiteral("Alder"), QStringLiteral("Birch"),
                            QStringLiteral("Cedar"), QStringLiteral("Dogwood"), QStringLiteral("Elm")};
    const QStringList prices{QStringLiteral("Price"), QStringLiteral("41.20"), QStringLiteral("18.75"),
                             QStringLiteral("0.00"), QStringLiteral("63.10"), QStringLiteral("7.45")};
    const QStringList changes{QStringLiteral("Change"), QStringLiteral("-6.8%"), QStringLiteral("+4.2%"),
                              QStringLiteral("-100%"), QStringLiteral("+15.6%"), QStringLiteral("-10.2%")};
    // These are the positions of the grid lines, not of the cells: seven row lines bound six
    // bands. Each of the three lists above must hold one entry per band, the heading first,
    // because the loop indexes them by band.
    const std::vector<int> columns{10, 120, 210, 300}, rows{10, 34, 58, 82, 106, 130, 154};
    Framed out{QImage(310, 164, QImage::Format_RGB32), {}};
    out.image.fill(Qt::white);
    QPainter p(&out.image);
    // Antialiasing stays off in this picture, so each grid line is one crisp pixel thick, as the
    // frames made from it are.
    p.setPen(QColor(208, 210, 214));
    for (int x : columns) p.drawLine(x, rows.front(), x, rows.back());
    for (int y : rows) p.drawLine(columns.front(), y, columns.back(), y);
    p.setFont(face(13));
    for (int r = 0; r + 1 < int(rows.size()); ++r) {
        const int top = rows[size_t(r)] + 1, h = rows[size_t(r) + 1] - top;
        p.setPen(QColor(30, 30, 30));
        p.drawText(QRect(columns[0] + 6, top, columns[1] - columns[0] - 12, h), Qt::AlignLeft | Qt::AlignVCenter,
                   names[r]);
        p.drawText(QRect(columns[1] + 6, top, columns[2] - columns[1] - 12, h), Qt::AlignRight | Qt::AlignVCenter,
                   prices[r]);
        const QString& change = changes[r];
        // The heading keeps the dark ink; below it only a leading minus decides. "-100%" is red
        // and "+4.2%" green, and a figure with no sign would be green too.
        p.setPen(r == 0 ? QColor(30, 30, 30)
                        : change.startsWith(QLatin1Char('-')) ? QColor(204, 32, 32) : QColor(24, 136, 64));
        p.drawText(QRect(columns[2] + 6, top, columns[3] - columns[2] - 12, h), Qt::AlignRight | Qt::AlignVCenter,
                   change);
    }
    // Painting is finished before the crop below copies from the image.
    p.end();
    // Gives the grid lines as boxes one pixel thick, measured from (x0, y0) instead of the sheet's
    // corner. Columns left of x0 are dropped, but lengths are still the full sheet's, so a caller
    // with a smaller image must cut them to it. With x0 = 206, columns 10 and 120 go, and 210 and
    // 300 become 4 and 94.
    auto lines = [&](int x0, int y0) {
        std::vector<QRect> l;
        for (int x : columns)
            if (x >= x0 && x - x0 < out.image.width()) l.push_back(QRect(x - x0, rows.front() - y0, 1, rows.back() - rows.front()));
        for (int y : rows) l.push_back(QRect(std::max(0, columns.front() - x0), y - y0, columns.back() - columns.front(), 1));
        return l;
    };
    if (!changesAlone) {
        out.frames = lines(0, 0);
        return out;
    }
    // The column and a few pixels of what lies beside it, as a selection
    // drawn around it takes it.
    const QRect column(columns[2] - 4, rows.front() - 4, columns[3] - columns[2] + 9, rows.back() - rows.front() + 9);
    // The crop starts at (206, 6) and measures 99 by 153. The 9 added to each span is 4 px before
    // the first line, 4 px after the last, and the last line's own pixel.
    Framed alone{out.image.copy(column), {}};
    // Rows come back 290 px long from the lambda and are cut here to the crop's width of 99.
    for (const QRect& l : lines(column.left(), column.top())) alone.frames.push_back(l.intersected(alone.image.rect()));
    // A line wholly outside the crop intersects to an empty box, which marks nothing. With the
    // present columns and rows every line left meets the crop, so this matters only when the
    // layout changes.
    std::erase_if(alone.frames, [](const QRect& r) { return r.isEmpty(); });
    return alone;
}

// Returns a bare image without frames, as there is nothing but text on it. The baselines are 32 px
// apart.
QImage colouredSentences() {
    QImage img(460, 170, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(face(15));
    p.setPen(QColor(20, 20, 20));
    p.drawText(QPoint(20, 34), QStringLiteral("Walnut desk lamp, brass"));
    p.setPen(QColor(0, 118, 0));
    p.drawText(QPoint(20, 66), QStringLiteral("Free delivery by Tue, Mar 17"));
    p.setPen(QColor(190, 20, 20));
    p.drawText(QPoint(20, 98), QStringLiteral("Only 2 left in stock"));
    p.setPen(QColor(20, 90, 200));
    p.drawText(QPoint(20, 130), QStringLiteral("Sold by Harbour Goods"));
    return img;
}

Framed uploadToast() {
    Framed out{QImage(400, 72, QImage::Format_RGB32), {}};
    out.image.fill(QColor(236, 236, 238));
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(210, 210, 214), 1));
    p.setBrush(Qt::white);
    // A 1 px pen centred on a half coordinate fills exactly one pixel row or column. On whole
    // coordinates antialiasing would smear it across two at half strength.
    p.drawRoundedRect(QRectF(10.5, 10.5, 379, 51), 8, 8);
    const QRect circle(26, 24, 24, 24);
    out.frames.push_back(circle);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 167, 69));
    p.drawEllipse(circle);
    // The tick's square sits 6 px inside the 24 px circle on each side (26 + 6 = 32, 24 + 6 = 30).
    // Its returned box is dropped because the circle's frame already contains it.
    tick(p, QPointF(32, 30), 12, 2.5, Qt::white);
    p.setFont(face(15));
    p.setPen(QColor(30, 30, 30));
    p.drawText(QPoint(62, 41), QStringLiteral("3 files uploaded"));
    out.frames.push_back(closeCross(p, QPointF(360, 31), 9, 1.5, QColor(110, 110, 110)));
    return out;
}

Framed filterChips() {
    Framed out{QImage(470, 60, QImage::Format_RGB32), {}};
    out.image.fill(Qt::white);
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont f = face(13);
    // The metrics must come from the same font the painter uses, as the pill widths and cross
    // positions follow from the measured labels.
    const QFontMetrics fm(f);
    p.setFont(f);
    const QStringList labels{QStringLiteral("Red"), QStringLiteral("Size M"), QStringLiteral("In stock"),
                             QStringLiteral("Under $50")};
    int x = 12;
    for (const QString& label : labels) {
        // The 44 px are 14 before the label, 10 between it and the cross, 8 for the cross and 12
        // after it. A label 30 px wide gives a pill of 74, and the next pill starts 84 px further
        // on.
        const int w = fm.horizontalAdvance(label) + 44;
        p.setPen(QPen(QColor(200, 204, 210), 1));
        p.setBrush(QColor(241, 243, 245));
        p.drawRoundedRect(QRectF(x + 0.5, 14.5, w, 30), 15, 15);
        p.setPen(QColor(40, 40, 40));
        p.drawText(QPoint(x + 14, 34), label);
        out.frames.push_back(closeCross(p, QPointF(x + w - 20, 25.5), 8, 1.5, QColor(96, 96, 96)));
        x += w + 10;
    }
    return out;
}

Framed browserTab() {
    Framed out{QImage(560, 86, QImage::Format_RGB32), {}};
    out.image.fill(QColor(222, 225, 230));
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(face(12));
    const QStringList titles{QStringLiteral("Pricing - Tarnwick"), QStringLiteral("Release notes")};
    for (int i = 0; i < titles.size(); ++i) {
        const QRectF tab(8 + 230 * i, 6, 224, 34);
        p.setPen(Qt::NoPen);
        // The second tab is filled with the bar's own colour, so it has no visible edge and only
        // the first looks selected.
        p.setBrush(i == 0 ? Qt::white : QColor(222, 225, 230));
        p.drawRoundedRect(tab, 8, 8);
        const QRect icon(int(tab.left()) + 12, 15, 16, 16);
        p.setBrush(i == 0 ? QColor(230, 120, 30) : QColor(60, 140, 90));
        p.drawRoundedRect(icon, 3, 3);
        p.setPen(QColor(50, 50, 50));
        p.drawText(QPoint(int(tab.left()) + 36, 28), titles[i]);
        // The right edge of a QRectF is left plus width, without the one-pixel shortfall of QRect:
        // 232 for the first tab, which puts its cross at x 210. Only the crosses get frames here;
        // the favicons and the plus do not.
        out.frames.push_back(closeCross(p, QPointF(tab.right() - 22, 19), 8, 1.3, QColor(95, 99, 104)));
    }
    // The new tab's plus.
    p.setPen(QPen(QColor(70, 70, 70), 1.5));
    p.drawLine(QPointF(484, 23), QPointF(496, 23));
    p.drawLine(QPointF(490, 17), QPointF(490, 29));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Covers everything from y 40 down to the image's end at 86. The address pill has to come
    // after it.
    p.drawRect(QRect(0, 40, 560, 46));
    p.setBrush(QColor(241, 243, 244));
    p.drawRoundedRect(QRectF(12, 48, 536, 30), 15, 15);
    p.setPen(QColor(40, 40, 40));
    p.setFont(face(13));
    p.drawText(QPoint(30, 68), QStringLiteral("tarnwick.test/pricing"));
    return out;
}

Framed dialogWithClose() {
    Framed out{QImage(420, 150, QImage::Format_RGB32), {}};
    out.image.fill(Qt::white);
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 0, 420, 36), QColor(246, 246, 246));
    p.fillRect(QRect(0, 36, 420, 1), QColor(220, 220, 220));
    p.setFont(face(14, QFont::Bold));
    p.setPen(QColor(30, 30, 30));
    p.drawText(QPoint(16, 24), QStringLiteral("Export settings"));
    // The 10 px cross is centred in the 36 px title band (13 + 5 = 18). As the helper restores the
    // painter, the dark pen set for the title still serves the sentence below.
    out.frames.push_back(closeCross(p, QPointF(392, 13), 10, 1.5, QColor(80, 80, 80)));
    p.setFont(face(13));
    p.drawText(QPoint(16, 70), QStringLiteral("Save your settings to a file?"));
    p.setPen(QPen(QColor(190, 190, 190), 1));
    p.setBrush(Qt::white);
    // With its outline this button covers pixels 220 to 304, which is why its label is centred in
    // a rectangle 85 px wide starting at 220.
    p.drawRoundedRect(QRectF(220.5, 100.5, 84, 30), 5, 5);
    p.setBrush(QColor(40, 110, 220));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(316.5, 100.5, 84, 30), 5, 5);
    p.setPen(QColor(30, 30, 30));
    p.drawText(QRect(220, 100, 85, 31), Qt::AlignCenter, QStringLiteral("Cancel"));
    p.setPen(Qt::white);
    p.drawText(QRect(316, 100, 85, 31), Qt::AlignCenter, QStringLiteral("Export"));
    return out;
}

Framed featureTable() {
    Framed out{QImage(380, 190, QImage::Format_RGB32), {}};
    out.image.fill(Qt::white);
    QPainter p(&out.image);
    p.setFont(face(14, QFont::Bold));
    p.setPen(QColor(30, 30, 30));
    p.drawText(QPoint(16, 30), QStringLiteral("Feature"));
    p.drawText(QRect(180, 14, 80, 22), Qt::AlignCenter, QStringLiteral("Free"));
    p.drawText(QRect(280, 14, 80, 22), Qt::AlignCenter, QStringLiteral("Pro"));
    p.fillRect(QRect(10, 42, 360, 1), QColor(210, 210, 210));
    // Per row: the feature and each plan's cell, t tick, x cross, - dash.
    const struct {
        const char* name;
        char free, pro;
    } rows[] = {{"History", 't', 't'}, {"Upload", 'x', 't'}, {"Scroll capture", '-', 't'}, {"Team folders", 'x', '-'}};
    p.setFont(face(14));
    int y = 50;
    for (const auto& row : rows) {
        p.setPen(QColor(30, 30, 30));
        p.drawText(QPoint(16, y + 20), QString::fromLatin1(row.name));
        const char cells[] = {row.free, row.pro};
        for (int c = 0; c < 2; ++c) {
            // A tick of 14 px starts here. A cross is 12 px and moves in by 1, so both have their
            // centre at the same point, 7 px right of and below this one.
            const QPointF at(214 + 100 * c, y + 6);
            if (cells[c] == 't')
                out.frames.push_back(tick(p, at, 14, 2.2, QColor(30, 150, 70)));
            else if (cells[c] == 'x')
                out.frames.push_back(closeCross(p, at + QPointF(1, 1), 12, 2.2, QColor(210, 50, 50)));
            else {
                // Any letter other than t and x ends up here. The dash is text, so no frame is
                // added: the four rows give six frames for eight cells.
                p.setPen(QColor(30, 30, 30));
                p.drawText(QRect(180 + 100 * c, y, 80, 28), Qt::AlignCenter, QStringLiteral("-"));
            }
        }
        y += 34;
    }
    return out;
}

Framed tickerWithTriangles() {
    Framed out{QImage(360, 150, QImage::Format_RGB32), {}};
    out.image.fill(Qt::white);
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    const struct {
        const char* name;
        const char* price;
        const char* change;
    } rows[] = {{"KELP", "187.20", "-1.35"}, {"OTTR", "42.08", "+0.56"}, {"SKUA", "9.71", "-0.12"},
                {"TERN", "310.44", "-4.90"}};
    p.setFont(face(14));
    int y = 16;
    for (const auto& row : rows) {
        p.setPen(QColor(30, 30, 30));
        p.drawText(QPoint(16, y + 16), QString::fromLatin1(row.name));
        p.drawText(QRect(90, y, 90, 22), Qt::AlignRight | Qt::AlignVCenter, QString::fromLatin1(row.price));
        // The first character alone sets both colour and direction, so a change written without a
        // sign would show as a green rise.
        const bool down = row.change[0] == '-';
        const QColor ink = down ? QColor(214, 40, 40) : QColor(20, 150, 70);
        const QRect tri(206, y + 6, 10, 9);
        out.frames.push_back(tri);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        // QRect's right() and bottom() name the last pixel inside, hence the + 1 to reach the true
        // edge. In the first row the falling triangle has its corners at (206, 22), (216, 22) and
        // (210.5, 31).
        if (down)
            p.drawPolygon(QPolygonF({QPointF(tri.left(), tri.top()), QPointF(tri.right() + 1, tri.top()),
                                     QPointF(tri.center().x() + 0.5, tri.bottom() + 1)}));
        else
            p.drawPolygon(QPolygonF({QPointF(tri.left(), tri.bottom() + 1), QPointF(tri.right() + 1, tri.bottom() + 1),
                                     QPointF(tri.center().x() + 0.5, tri.top())}));
        // Turns the pen back on after the triangle, in the triangle's colour; without it the
        // change would not be drawn.
        p.setPen(ink);
        p.drawText(QRect(222, y, 90, 22), Qt::AlignRight | Qt::AlignVCenter, QString::fromLatin1(row.change));
        y += 30;
    }
    return out;
}

Framed progressDialog() {
    Framed out{QImage(420, 200, QImage::Format_RGB32), {}};
    out.image.fill(QColor(250, 250, 250));
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(face(15, QFont::Bold));
    p.setPen(QColor(30, 30, 30));
    p.drawText(QPoint(20, 32), QStringLiteral("Copying files"));
    const struct {
        const char* name;
        // The fraction sets the bar's fill and the string beside it is what gets written. Nothing
        // derives one from the other, so change them together.
        double done;
        const char* share;
    } files[] = {{"report.pdf", 0.45, "45%"}, {"photos.zip", 0.8, "80%"}};
    p.setFont(face(13));
    int y = 56;
    for (const auto& file : files) {
        p.setPen(QColor(40, 40, 40));
        p.drawText(QPoint(20, y + 12), QString::fromLatin1(file.name));
        p.drawText(QRect(320, y, 80, 16), Qt::AlignRight | Qt::AlignVCenter, QString::fromLatin1(file.share));
        const QRectF bar(20, y + 22, 380, 8);
        // The frame takes in the whole track, not just the filled part.
        out.frames.push_back(bar.toAlignedRect());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(222, 226, 230));
        p.drawRoundedRect(bar, 4, 4);
        p.setBrush(QColor(40, 110, 220));
        // Painted over the track from the same left edge: 0.45 of 380 px is 171 px, and 0.8 is
        // 304.
        p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * file.done, bar.height()), 4, 4);
        y += 52;
    }
    p.setPen(QColor(90, 90, 90));
    p.drawText(QPoint(20, 176), QStringLiteral("2 of 5 items"));
    return out;
}

Framed contentsPage() {
    Framed out{QImage(420, 230, QImage::Format_RGB32), {}};
    out.image.fill(Qt::white);
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(face(20, QFont::Bold));
    p.setPen(QColor(20, 20, 20));
    p.drawText(QPoint(24, 38), QStringLiteral("Contents"));
    const struct {
        const char* title;
        const char* page;
    } entries[] = {{"1 Introduction", "3"}, {"2 Getting started", "7"}, {"3 Capturing the screen", "12"},
                   {"4 Editing", "26"}, {"5 Sharing", "41"}};
    const QFont f = face(14, QFont::Normal, QStringLiteral("DejaVu Serif"));
    // The leaders start and stop by these measurements, so they must be taken with the font the
    // entries are drawn in.
    const QFontMetrics fm(f);
    p.setFont(f);
    int y = 74;
    for (const auto& e : entries) {
        const QString title = QString::fromLatin1(e.title), page = QString::fromLatin1(e.page);
        p.setPen(QColor(30, 30, 30));
        p.drawText(QPoint(24, y), title);
        // The rectangle's right edge is 340 + 56 = 396, the same figure the leader's end is
        // counted back from. Move both together.
        p.drawText(QRect(340, y - 16, 56, 20), Qt::AlignRight | Qt::AlignBottom, page);
        // The leader: dots every 6 px from after the title to before the number.
        const int from = 24 + fm.horizontalAdvance(title) + 8, to = 396 - fm.horizontalAdvance(page) - 8;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(120, 120, 120));
        // The test leaves room for a whole dot before the end. From 150 to 161, dots fall at 150
        // and 156; one at 162 would need 164, so the row stops.
        for (int x = from; x + 2 <= to; x += 6) p.drawEllipse(QRectF(x, y - 2.5, 1.8, 1.8));
        // One frame covers the whole row of dots, which lie between y - 2.5 and y - 0.7. Titles
        // must end well short of the numbers, or the width here is no longer positive.
        out.frames.push_back(QRect(from, y - 4, to - from, 4));
        y += 34;
    }
    return out;
}

Framed statusBar() {
    Framed out{QImage(560, 24, QImage::Format_RGB32), {}};
    out.image.fill(QColor(0, 122, 204));
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    // The branch icon: two dots joined by a line and a third off to the side.
    const QRect icon(10, 4, 12, 16);
    out.frames.push_back(icon);
    p.setPen(QPen(Qt::white, 1.4));
    // Keeps the dots hollow, and keeps drawPath below from filling the area under the curve.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(13.5, 6.5), 2.2, 2.2);
    p.drawEllipse(QPointF(13.5, 17.5), 2.2, 2.2);
    p.drawEllipse(QPointF(20, 9), 2.2, 2.2);
    // The stem runs between the facing edges of the two rings: 6.5 + 2.2 is about 8.8, and 17.5 -
    // 2.2 about 15.2.
    p.drawLine(QPointF(13.5, 8.8), QPointF(13.5, 15.2));
    // Starts at the lowest point of the third ring (9 + 2.2) and curves down to meet the stem just
    // above the bottom ring.
    QPainterPath bend(QPointF(20, 11.2));
    bend.cubicTo(QPointF(20, 14), QPointF(14, 13), QPointF(13.5, 15));
    p.drawPath(bend);
    p.setFont(face(12));
    p.setPen(Qt::white);
    p.drawText(QPoint(28, 16), QStringLiteral("main"));
    p.drawText(QPoint(300, 16), QStringLiteral("Ln 12, Col 4"));
    p.drawText(QPoint(400, 16), QStringLiteral("UTF-8"));
    p.drawText(QPoint(460, 16), QStringLiteral("Spaces: 4"));
    return out;
}

} // namespace tw::test
