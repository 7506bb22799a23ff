/*
 * Paints small screenshots-to-be in memory with QPainter and keeps beside each image the lines of
 * text it shows, the rectangles of its drawn marks and the words picked out of it. Five builders
 * each return a group of such pages, and figurePages() joins the groups into one vector. They
 * share the helpers for fonts, for centring text on a given height and for whole monospace
 * listings, while lineOf() paints a single line on an image cut to its size. Image and expected
 * text are written side by side by hand or by the same loop, so a change to one must be made in
 * the other. Fonts need a running QGuiApplication before a page is built.
 */
#include "figure_pages.h"

#include "mixed_pictures.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace tw::test {

namespace {

// Positions and widths on the pages were laid out for these families. Where one is not installed
// Qt silently substitutes another, and the shapes and widths of the glyphs change with it.
const QString kSans = QStringLiteral("DejaVu Sans"), kMono = QStringLiteral("DejaVu Sans Mono"),
              kHangul = QStringLiteral("WenQuanYi Micro Hei");

// The size is set in pixels, not points, so that text keeps its height whatever the screen's DPI.
// Hinting is full unless a caller asks otherwise, which only the last page of toastsAndChats()
// does.
QFont face(int pixelSize, const QString& family = kSans, bool bold = false,
           QFont::HintingPreference hinting = QFont::PreferFullHinting) {
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setHintingPreference(hinting);
    return f;
}

// Empty parts are kept and leading spaces stay, so a listing's indentation survives into the
// drawing; a newline at the end of the text would add an empty last line. The bytes are decoded as
// UTF-8, which the Korean literals below depend on.
QStringList split(const char* text) { return QString::fromUtf8(text).split(QLatin1Char('\n')); }

// Splits at spaces and drops empty parts, so an empty text gives an empty list. An entry cannot
// hold a space itself: "ls -l" becomes two words. Punctuation stays attached, as in "3,".
QStringList words(const char* text) { return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Text with its vertical middle at `middle`, its left edge at `x`.
void textAt(QPainter& p, int x, int middle, const QString& text) {
    // drawText takes the baseline, so the middle is moved down by half of ascent minus descent.
    // With an ascent of 13 and a descent of 3 the baseline lies 5 below the middle, and the text
    // spans 8 above to 8 below. The font must be set on the painter before the call, as the
    // metrics come from it.
    const QFontMetrics fm(p.font());
    p.drawText(QPoint(x, middle + (fm.ascent() - fm.descent()) / 2), text);
}

// Lines of monospace text one under another, `step` apart, on `ground`.
QImage listing(const QStringList& lines, int pixelSize, int step, QColor ink, QColor ground, int width) {
    // Each line gets a band of `step` pixels, with 10 free above the first and below the last.
    // Three lines at a step of 22 make an image 86 high, with middles at 21, 43 and 65. The width
    // is not measured, so the caller must pass one that holds the longest line.
    QImage img(width, 20 + step * int(lines.size()), QImage::Format_RGB32);
    img.fill(ground);
    QPainter p(&img);
    p.setFont(face(pixelSize, kMono));
    p.setPen(ink);
    for (int i = 0; i < lines.size(); ++i) textAt(p, 14, 10 + step * i + step / 2, lines[i]);
    return img;
}

// Lone digits among words: an article's byline and a numbered heading, an
// orange shipping note of 15 px, a code comment.
std::vector<FigurePage> loneDigits() {
    std::vector<FigurePage> out;
    {
        QImage img(420, 150, QImage::Format_RGB32);
        // A new QImage holds uninitialised pixels, so the ground has to be filled before anything
        // is painted.
        img.fill(Qt::white);
        QPainter p(&img);
        p.setPen(QColor(20, 20, 20));
        p.setFont(face(20, kSans, true));
        textAt(p, 16, 28, QStringLiteral("Why lamps flicker"));
        p.setFont(face(13));
        p.setPen(QColor(118, 118, 118));
        textAt(p, 16, 58, QStringLiteral("By Ana Costa, 6 min read"));
        // The painter keeps its pen until another is set; without this the heading and the
        // sentence would take the byline's grey.
        p.setPen(QColor(20, 20, 20));
        p.setFont(face(18, kSans, true));
        textAt(p, 16, 98, QStringLiteral("2 Getting Started"));
        p.setFont(face(14));
        textAt(p, 16, 128, QStringLiteral("Open the lid and turn the lamp on."));
        // Painting is ended before the image is copied into the page, so the copy holds the
        // finished picture and can share its pixels.
        p.end();
        // The parts of a page come in this order: a name, the image, its lines from top to bottom,
        // the rectangles of drawings, and the words picked out. Here these are the 6 of "6 min"
        // and the 2 that opens the heading. Some pages add a second list of words and the reason
        // they stand apart.
        out.push_back({"a byline and a numbered heading", img,
                       split("Why lamps flicker\nBy Ana Costa, 6 min read\n2 Getting Started\n"
                             "Open the lid and turn the lamp on."),
                       {}, words("6 2")});
    }
    {
        QImage img(360, 96, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setFont(face(17, kSans, true));
        p.setPen(QColor(30, 30, 30));
        textAt(p, 16, 26, QStringLiteral("Walnut desk lamp"));
        p.setFont(face(15));
        p.setPen(QColor(222, 110, 20));
        textAt(p, 16, 60, QStringLiteral("Up to 3 days to ship"));
        p.end();
        out.push_back({"an orange shipping note", img, split("Walnut desk lamp\nUp to 3 days to ship"), {},
                       words("3")});
    }
    {
        const QStringList code = split("size_t n = strlen(s);\n/* TODO: check len > 0 */\nreturn n;");
        // The same list is drawn and expected, so the two cannot drift apart.
        out.push_back({"a code comment", listing(code, 14, 22, QColor(40, 40, 40), Qt::white, 360), code, {},
                       words("0")});
    }
    return out;
}

// Signed figures: after a plus, in brackets after a plus and a minus (the
// minus sign and the hyphen), a bold red loss in brackets; a JSON listing's
// numbers; a table's lone 0.
std::vector<FigurePage> signedFigures() {
    std::vector<FigurePage> out;
    {
        const QColor up(24, 136, 64), down(204, 32, 32), text(30, 30, 30);
        struct Row {
            const char* label;
            const char* value;
            QColor ink;
            bool bold;
        };
        // Week carries the true minus sign U+2212 and Month the plain hyphen, so both forms get
        // drawn. Each value has its own ink and weight.
        const Row rows[] = {{"Cash", "+12.00", up, false},
                            {"Today", "+1.35 (+1.63%)", up, false},
                            {"Week", "(\u22121.89%)", down, false},
                            {"Month", "(-2.18%)", down, false},
                            {"Net", "(5,115)", down, true}};
        // The height follows the number of rows: five give 40 + 170 = 210, with middles from 30 to
        // 166. A row added above needs no change here, but its value belongs in the list of words
        // below.
        QImage img(340, 40 + 34 * int(std::size(rows)), QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        QStringList truth;
        for (int i = 0; i < int(std::size(rows)); ++i) {
            const Row& r = rows[i];
            const int middle = 30 + 34 * i;
            p.setFont(face(14));
            p.setPen(text);
            textAt(p, 16, middle, QString::fromUtf8(r.label));
            // Set again after the label, so that only the value turns bold; the label keeps the
            // regular face and the neutral ink.
            p.setFont(face(14, kSans, r.bold));
            p.setPen(r.ink);
            const QString value = QString::fromUtf8(r.value);
            // The box runs from x 120 to 319, so values of different lengths share a right edge,
            // 20 pixels short of the image's.
            p.drawText(QRect(120, middle - 12, 200, 24), Qt::AlignRight | Qt::AlignVCenter, value);
            // The minus sign is copied as the hyphen-minus, as it is typed.
            truth << QString::fromUtf8(r.label) + QLatin1Char(' ') + QString(value).replace(QChar(0x2212), QLatin1Char('-'));
        }
        p.end();
        out.push_back({"signed figures", img, truth, {},
                       words("+12.00 +1.35 (+1.63%) (-1.89%) (-2.18%) (5,115)")});
    }
    {
        const QStringList json =
            split("{\n  \"delta\": -12.5,\n  \"count\": 0,\n  \"scale\": 3,\n  \"offsets\": [-2, 7]\n}");
        // The figures are shared out between the two lists: "0," and "[-2," go into the second,
        // which the reason explains, and the others into the first. A figure moved from one list
        // to the other should take its part of the reason with it.
        out.push_back({"JSON figures", listing(json, 14, 22, QColor(30, 30, 30), Qt::white, 320), json, {},
                       words("-12.5, 3, 7]"), words("0, [-2,"),
                       "the page layout leaves the braces' lines and \": 0,\" unread (the command line's too), and "
                       "reads them again less surely than a part left unread is taken at; shifted, \"[-2,\" reads "
                       "\"(-2,\""});
    }
    {
        // A queue's counts, the columns far apart, a lone 0 among them.
        const char* cells[][3] = {{"Queue", "Sent", "Failed"}, {"mail", "12", "0"}, {"sms", "7", "3"},
                                  {"push", "41", "1"}};
        QImage img(360, 150, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setPen(QColor(40, 40, 40));
        QStringList truth;
        for (int r = 0; r < 4; ++r) {
            p.setFont(face(13, kSans, r == 0));
            QStringList row;
            for (int c = 0; c < 3; ++c) {
                // Columns start at x 16, 136 and 256 and rows at y 12, 44, 76 and 108. The last
                // column ends at 355, just inside the image's 360.
                p.drawText(QRect(16 + 120 * c, 12 + 32 * r, 100, 20), Qt::AlignLeft | Qt::AlignVCenter,
                           QString::fromUtf8(cells[r][c]));
                row << QString::fromUtf8(cells[r][c]);
            }
            // However wide the gap between columns, a row is expected as one line with single
            // spaces, such as "mail 12 0".
            truth << row.join(QLatin1Char(' '));
        }
        p.end();
        out.push_back({"a table with a lone 0", img, truth, {}, words("12 0 7 3 41 1")});
    }
    return out;
}

// Drawings in the grey of the text beside them: notification cards and
// filter chips with close crosses, a to-do list of ticked boxes and delete
// crosses, a tick circle before its message.
std::vector<FigurePage> greyDrawings() {
    std::vector<FigurePage> out;
    // Text and marks share this one colour, so colour alone cannot tell a cross or a tick from a
    // letter.
    const QColor grey(96, 96, 96);
    {
        QImage img(420, 170, QImage::Format_RGB32);
        img.fill(QColor(244, 244, 246));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        std::vector<QRect> crosses;
        const char* cards[][2] = {{"Build finished", "main passed in 4 min"}, {"New comment", "Ana replied to you"}};
        for (int i = 0; i < 2; ++i) {
            // Cards are 68 high and 78 apart, which leaves 10 between them; the second ends at y
            // 157 in an image 170 high.
            const QRect card(12, 12 + 78 * i, 396, 68);
            p.setPen(QPen(QColor(218, 218, 222), 1));
            p.setBrush(Qt::white);
            p.drawRoundedRect(card, 8, 8);
            p.setPen(grey);
            p.setFont(face(14, kSans, true));
            textAt(p, card.left() + 16, card.top() + 22, QString::fromUtf8(cards[i][0]));
            p.setFont(face(13));
            textAt(p, card.left() + 16, card.top() + 47, QString::fromUtf8(cards[i][1]));
            // closeCross() both draws and returns a rectangle, and these rectangles go into the
            // page as its drawings. The offsets hang on the card, so the cross follows if the card
            // is moved.
            crosses.push_back(closeCross(p, QPointF(card.right() - 26, card.top() + 17), 10, 1.5, grey));
        }
        p.end();
        out.push_back({"notification cards with grey crosses", img,
                       split("Build finished\nmain passed in 4 min\nNew comment\nAna replied to you"), crosses,
                       words("4")});
    }
    {
        QImage img(460, 56, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(face(13));
        // Taken after the font is set, since the chips' widths are measured with it. A later
        // change of the painter's font would not reach these metrics.
        const QFontMetrics fm(p.font());
        std::vector<QRect> crosses;
        int x = 12;
        QStringList truth;
        for (const char* chip : {"Lamps", "Under $50", "In stock", "Size 2"}) {
            const QString label = QString::fromUtf8(chip);
            // The 44 extra pixels are 12 before the label and 32 after it for the cross, whose
            // point lies 9 past the label's end.
            const int w = fm.horizontalAdvance(label) + 44;
            const QRect pill(x, 14, w, 28);
            p.setPen(QPen(QColor(200, 200, 204), 1));
            p.setBrush(QColor(246, 246, 248));
            p.drawRoundedRect(pill, 14, 14);
            p.setPen(grey);
            textAt(p, x + 12, pill.center().y(), label);
            crosses.push_back(closeCross(p, QPointF(pill.right() - 22, pill.center().y() - 4), 8, 1.4, grey));
            truth << label;
            x += w + 10;
        }
        p.end();
        // The chips stand in one row, so their labels are joined into a single expected line.
        out.push_back({"filter chips with grey crosses", img, QStringList{truth.join(QLatin1Char(' '))}, crosses,
                       words("$50 2")});
    }
    {
        QImage img(380, 150, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        std::vector<QRect> drawings;
        const char* tasks[] = {"Buy 2 bulbs", "Call the shop", "Fix the lamp"};
        for (int i = 0; i < 3; ++i) {
            const int middle = 28 + 40 * i;
            const QRect box(16, middle - 8, 16, 16);
            p.setPen(QPen(grey, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, 3, 3);
            // The third box stays empty, yet its rectangle is recorded like the ticked ones. Each
            // task thus adds two drawings, the box and its cross, six in all.
            if (i < 2) tick(p, QPointF(box.left() + 3, box.top() + 3), 10, 1.8, grey);
            // The 1.5 px pen reaches 0.75 px beyond the outline, so the recorded rectangle grows
            // by one pixel on each side to take in the whole stroke: 16 wide becomes 18.
            drawings.push_back(box.adjusted(-1, -1, 1, 1));
            p.setPen(grey);
            p.setFont(face(14));
            textAt(p, 44, middle, QString::fromUtf8(tasks[i]));
            drawings.push_back(closeCross(p, QPointF(344, middle - 5), 10, 1.5, grey));
        }
        p.end();
        out.push_back({"a to-do list with ticked boxes and delete crosses", img,
                       split("Buy 2 bulbs\nCall the shop\nFix the lamp"), drawings, words("2")});
    }
    {
        QImage img(340, 60, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QRect circle(16, 20, 20, 20);
        p.setPen(QPen(grey, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
        tick(p, QPointF(circle.left() + 5, circle.top() + 5), 10, 1.6, grey);
        p.setPen(grey);
        p.setFont(face(14));
        textAt(p, 46, circle.center().y(), QStringLiteral("Backup complete, 3 files"));
        p.end();
        out.push_back({"a tick circle before its message", img, split("Backup complete, 3 files"),
                       {circle.adjusted(-1, -1, 1, 1)}, words("3")});
    }
    {
        // A size picker: framed buttons of one letter each.
        QImage img(300, 60, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(face(14));
        p.setPen(QColor(30, 30, 30));
        textAt(p, 16, 30, QStringLiteral("Size"));
        int x = 70;
        // Buttons are 36 wide and 46 apart, so 10 stay free between them and the last ends at x
        // 243. Their frames are not recorded as drawings; only the letters are expected, on one
        // line with "Size".
        for (const char* s : {"S", "M", "L", "XL"}) {
            const QRect button(x, 16, 36, 28);
            p.setPen(QPen(QColor(170, 170, 170), 1));
            p.setBrush(Qt::white);
            p.drawRoundedRect(button, 5, 5);
            p.setPen(QColor(30, 30, 30));
            p.drawText(button, Qt::AlignCenter, QString::fromUtf8(s));
            x += 46;
        }
        p.end();
        out.push_back({"size buttons", img, split("Size S M L XL"), {}, words("S M L XL")});
    }
    return out;
}

// Code and terminals: a listing's closing braces, a dark terminal's
// commands and their output.
std::vector<FigurePage> codeAndTerminals() {
    std::vector<FigurePage> out;
    {
        const QStringList code = split("int clamp(int v, int lo, int hi) {\n    if (v < lo) {\n        return lo;\n"
                                       "    }\n    if (v > hi) {\n        return hi;\n    }\n    return v;\n}");
        // The brace is listed three times because it stands alone on three of the nine lines.
        out.push_back({"a listing with closing braces", listing(code, 14, 21, QColor(36, 36, 36), Qt::white, 380),
                       code, {}, words("} } }")});
    }
    {
        const QStringList shell = split("~/src $ echo $?\n0\n~/src $ ls -l\ntotal 8\n"
                                        "-rw-r--r-- 1 ana ana 412 lamp.c\n~/src $ git status\n"
                                        "Changes not staged for commit:\n  modified:   src/lamp.c\n~/src $");
        QStringList truth;
        // Outer spaces go and inner runs shrink to one: "  modified:   src/lamp.c" is expected as
        // "modified: src/lamp.c". The image is drawn from the untouched lines, so it still shows
        // the wide gaps.
        for (const QString& l : shell) truth << l.simplified();
        out.push_back({"terminal lines",
                       listing(shell, 14, 22, QColor(214, 214, 214), QColor(28, 28, 32), 420), truth, {},
                       words("~/src $? 0 8 ls -l 412 modified: src/lamp.c"), words("-rw-r--r--"),
                       "the page layout leaves \"-rw-r--r--\" unread, and read again it is \"-fw-r--r--\""});
        // The same, as a viewer shows it half as large again.
        const QImage shown = out.back().image;
        // Multiplying before dividing matters in whole numbers, as 3 / 2 alone would be 1. The
        // nine lines make an image of 420 by 218, which becomes 630 by 327. Smooth scaling blends
        // neighbouring pixels, so letter edges are softer than in text drawn at that size. The
        // expected lines stay the same.
        out.push_back({"terminal lines half as large again",
                       shown.scaled(shown.width() * 3 / 2, shown.height() * 3 / 2, Qt::IgnoreAspectRatio,
                                    Qt::SmoothTransformation),
                       truth, {}, words("~/src $? 0 8 ls -l 412 modified: src/lamp.c"), words("-rw-r--r--"),
                       "read again, \"-rw-r--r--\" is \"-fw-r--r--\""});
    }
    return out;
}

// A toast, a Korean chat of laughs, and the Korean page of footnotes, a
// code line, a release list and a chat.
std::vector<FigurePage> toastsAndChats() {
    std::vector<FigurePage> out;
    {
        QImage img(380, 70, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(50, 50, 54));
        p.drawRoundedRect(QRect(10, 10, 360, 48), 8, 8);
        p.setFont(face(14));
        // Text is drawn with the pen, and the panel was painted with none; without a new pen the
        // message would not appear.
        p.setPen(QColor(240, 240, 240));
        textAt(p, 28, 34, QStringLiteral("Conversation archived"));
        p.setFont(face(14, kSans, true));
        p.setPen(QColor(138, 180, 248));
        textAt(p, 300, 34, QStringLiteral("Undo"));
        p.end();
        // Message and button share one middle, so they are expected as a single line despite the
        // gap. No word is picked out here.
        out.push_back({"a toast", img, split("Conversation archived Undo"), {}, {}});
    }
    {
        QImage img(300, 130, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setFont(face(17, kHangul));
        p.setPen(QColor(20, 20, 20));
        const QStringList chat = split("진짜 웃기다 ㅋㅋ\nㅋㅋ\n내일 봐요 ㅠㅠ");
        for (int i = 0; i < chat.size(); ++i) textAt(p, 16, 24 + 40 * i, chat[i]);
        p.end();
        // One laugh is listed twice, since it ends the first message and is the whole of the
        // second.
        out.push_back({"a Korean chat of laughs", img, chat, {}, words("ㅋㅋ ㅋㅋ ㅠㅠ")});
    }
    {
        QImage window(900, 420, QImage::Format_RGB32);
        window.fill(Qt::white);
        QPainter p(&window);
        struct Line {
            const char* text;
            int middle;
            QString family;
            int size;
        };
        const Line lines[] = {{"The bridge opened in 1932 [4] and was widened later [7].", 30, kSans, 16},
                              {"total = prices[0] + prices[1]", 75, kMono, 15},
                              {"Release list: [x] tests pass, [x] notes written", 120, kSans, 15},
                              {"오늘 회의 너무 길었어 ㅠㅠ", 175, kHangul, 17},
                              {"그래도 끝나서 좋다 ㅋㅋㅋ", 220, kHangul, 17},
                              {"Are you coming tonight", 265, kSans, 15},
                              {"?", 305, kSans, 15},
                              {"yes, at eight", 345, kSans, 15}};
        QStringList truth;
        p.setPen(QColor(20, 20, 20));
        // Unhinted, as a browser draws its text.
        for (const Line& l : lines) {
            p.setFont(face(l.size, l.family, false, QFont::PreferNoHinting));
            const QString text = QString::fromUtf8(l.text);
            // The box is as high as the font and centred on the line's middle, so lines of
            // different families and sizes can be placed by middle alone.
            const int h = QFontMetrics(p.font()).height();
            p.drawText(QRect(20, l.middle - h / 2, 860, h), Qt::AlignLeft | Qt::AlignVCenter, text);
            truth << text;
        }
        p.end();
        // A QRect made from two points includes both, so the cut is 883 by 373 and text drawn at x
        // 20 starts at 12. No line is lost, as the last has its middle at 345, above the cut at
        // 380. A line placed lower would have to move this edge.
        out.push_back({"footnotes, code and a Korean chat", window.copy(QRect(QPoint(8, 8), QPoint(890, 380))), truth,
                       {}, words("1932 [4] [7]. prices[1] [x] [x] ㅠㅠ ㅋㅋㅋ ?"), words("prices[0]"),
                       "unhinted, the monospace \"0\" with its dot reads as \"@\" within its word"});
    }
    return out;
}

} // namespace

// The image is fitted to the text: with an advance of 100, a font height of 16 and a margin of 4
// it is 108 by 24. The margin also gives room to strokes that reach past the advance width. The
// hinting is the default of face().
QImage lineOf(const QString& text, const QString& family, int pixelSize, QColor ink, QColor ground, bool bold,
              int margin) {
    const QFont f = face(pixelSize, family, bold);
    const QFontMetrics fm(f);
    QImage img(fm.horizontalAdvance(text) + 2 * margin, fm.height() + 2 * margin, QImage::Format_RGB32);
    img.fill(ground);
    QPainter p(&img);
    p.setFont(f);
    p.setPen(ink);
    p.drawText(QPoint(margin, margin + fm.ascent()), text);
    return img;
}

// Every call paints all 17 pages anew, and they keep the order of the groups and the order within
// each group.
std::vector<FigurePage> figurePages() {
    std::vector<FigurePage> out;
    // The elements of a braced list are const and cannot be moved from, so `more` is a copy by
    // value; its pages are then moved into the result. A new group has to be named here to be
    // included.
    for (std::vector<FigurePage> more : {loneDigits(), signedFigures(), greyDrawings(), codeAndTerminals(),
                                         toastsAndChats()})
        std::move(more.begin(), more.end(), std::back_inserter(out));
    return out;
}

} // namespace tw::test
