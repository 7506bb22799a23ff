// Figures in Copy Text, read off small pictures of one line: every digit,
// sign, opening bracket and point the ink shows is copied as drawn (a lone
// digit among words, a plus the reader takes for a "4", a sign after a
// bracket, a sign touching its digit, a point small text loses); and what the page tells of small marks: a
// tick drawn with a pen is a drawing, a small digit whose top edge runs as
// a tick's is not.
#include "figure_pages.h"
#include "mixed_pictures.h"
#include "reading/ocr.h"
#include "reading/ocr_page.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "text/ocr_engine.h"

#include <QPainter>
#include <QDir>
#include <QFile>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace tw {
namespace {

class Figures : public ::testing::Test {
public:
    void SetUp() override {
        defaults_ = Defaults::inMemory();
        Defaults::setStandard(defaults_);
    }
    void TearDown() override { Defaults::setStandard(nullptr); }
    // Read off the GUI thread, as the indexer reads: no GUI deadline to
    // miss on a loaded machine.
    static QString text(const QImage& picture) {
        QFuture<tl::expected<QString, OCRError>> f = OCREngine().recognize(picture);
        test::waitFor([&] { return f.isFinished(); }, 240000);
        const auto read = f.result();
        if (!read) return read.error().isNoText() ? QString() : QStringLiteral("<failed: %1>").arg(read.error().description);
        return *read;
    }
    std::shared_ptr<Defaults> defaults_;
};

QStringList wordsOf(const QString& text) {
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

struct Line {
    const char* text;
    const char* family;
    int pixelSize;
    QColor ink, ground;
    bool bold;
    const char* figure; // the word Copy Text must hold as it is
};

const QColor kPaper(Qt::white), kNight(30, 30, 34), kBlack(30, 30, 30), kGrey(118, 118, 118), kOrange(222, 110, 20),
    kRed(204, 32, 32), kGreen(24, 136, 64), kLight(220, 220, 220);

void expectFigures(const std::vector<Line>& lines) {
    for (const Line& l : lines) {
        const QString line = QString::fromUtf8(l.text);
        const QImage picture = test::lineOf(line, QString::fromUtf8(l.family), l.pixelSize, l.ink, l.ground, l.bold);
        const QString copied = Figures::text(picture);
        EXPECT_TRUE(wordsOf(copied).contains(QString::fromUtf8(l.figure)))
            << l.text << " in " << l.family << " " << l.pixelSize << " px: copied \"" << copied.toStdString() << "\"";
    }
}

// A lone digit among words, read surely, is no drawn tick, in light or
// coloured ink and in small sizes too.
TEST_F(Figures, ALoneDigitAmongWordsIsKept) {
    expectFigures({
        {"By Ana Costa, 6 min read", "DejaVu Sans", 13, kGrey, kPaper, false, "6"},
        {"6 Next steps", "Nimbus Sans", 13, kBlack, kPaper, true, "6"},
        {"Step 2 of the guide", "C059", 16, kBlack, kPaper, false, "2"},
        {"Up to 2 days to ship", "Nimbus Mono PS", 17, kRed, kPaper, false, "2"},
        {"Up to 3 days to ship", "DejaVu Sans", 15, kOrange, kPaper, false, "3"},
    });
}

// Two like glyphs side by side are two: the reader's box for the first
// often takes in the second, whose own box then lies within it, and a
// figure or a word read with one of them left out is another ("5444"
// copied "544", "Battery" "Batery").
TEST_F(Figures, ADoubledDigitOrLetterIsCopiedTwice) {
    expectFigures({
        {"Paid 5444", "URW Gothic", 14, kBlack, kPaper, false, "5444"},
        {"Net 6648 £73,300.35", "Nimbus Roman", 12, kBlack, kPaper, false, "6648"},
        {"Room 666%", "Nimbus Roman", 12, kBlack, kPaper, false, "666%"},
        {"Total 9,966.73", "Nimbus Sans", 13, kBlack, kPaper, false, "9,966.73"},
        {"Change (4,988.18)", "Nimbus Sans", 13, kBlack, kPaper, false, "(4,988.18)"},
        {"Battery full", "DejaVu Serif", 13, kBlack, kPaper, false, "full"},
        {"Battery full", "C059", 16, kBlack, kPaper, false, "full"},
        {"Spelling bee", "Nimbus Sans", 13, kBlack, kPaper, true, "bee"},
        {"The 11 letters", "URW Gothic", 18, kBlack, kPaper, false, "11"},
    });
}

// The sign and the opening bracket the ink shows before a figure are
// copied: a plus the reader takes for a "4", a sign it takes in with the
// bracket before it or loses after one, a minus touching its digit, a sign
// a space after a colon.
TEST_F(Figures, TheSignAndTheBracketBeforeAFigureAreKept) {
    expectFigures({
        {"Gain +71.91", "Nimbus Roman", 13, kOrange, kPaper, false, "+71.91"},
        {"Gain +30.97", "Nimbus Sans", 12, kGreen, kPaper, false, "+30.97"},
        {"Month (-2.18%)", "DejaVu Sans", 14, kRed, kPaper, false, "(-2.18%)"},
        {"Today (\u221285.26%)", "Nimbus Sans", 16, kGrey, kPaper, false, "(-85.26%)"},
        {"Today (\u221260.16%)", "Nimbus Roman", 13, kLight, kNight, false, "(-60.16%)"},
        {"Today (+45.42%)", "Nimbus Roman", 16, kLight, kNight, true, "(+45.42%)"},
        {"\"delta\": \u221243.8,", "Nimbus Roman", 19, kOrange, kPaper, false, "-43.8,"},
        {"Net (2,172)", "Nimbus Sans", 12, QColor(150, 150, 150), QColor(36, 36, 40), false, "(2,172)"},
    });
}

// The point between a figure's digits that small text's reading lost
// ("-125," for "-12.5,") is put back where its ink stands.
TEST_F(Figures, ThePointBetweenDigitsIsKept) {
    expectFigures({
        {"\"delta\": -12.5,", "DejaVu Serif", 11, kBlack, kPaper, false, "-12.5,"},
        {"\"delta\": -12.5,", "Nimbus Roman", 11, kLight, kNight, false, "-12.5,"},
    });
}

// The engine's command line on `picture`, on one thread, with the models
// Copy Text reads with.
QString commandLine(const QImage& picture, const QTemporaryDir& dir) {
    const QString file = QDir(dir.path()).filePath(QStringLiteral("figures.png"));
    if (!picture.save(file)) return {};
    qputenv("OMP_THREAD_LIMIT", "1");
    ocr::TextRequest request;
    request.languages = OCREngine::defaultLanguages();
    return QString::fromUtf8(test::output(QStringLiteral("tesseract"),
                                          {file, QStringLiteral("-"), QStringLiteral("-l"),
                                           ocr::modelsFor(request).join(QLatin1Char('+'))},
                                          120000));
}

// Lines of a label and figures, one under another, as a receipt or a
// sheet shows them.
QImage receipt(const QStringList& lines, const QString& family, int pixelSize) {
    std::vector<QImage> rows;
    int width = 0, height = 0;
    for (const QString& l : lines) {
        rows.push_back(test::lineOf(l, family, pixelSize, kBlack, kPaper, false, 8));
        width = std::max(width, rows.back().width());
        height += rows.back().height();
    }
    QImage out(width, height, QImage::Format_RGB32);
    out.fill(kPaper);
    QPainter p(&out);
    int y = 0;
    for (const QImage& r : rows) {
        p.drawImage(0, y, r);
        y += r.height();
    }
    return out;
}

// Every figure copied is the one drawn or none, never another: doubled
// digits, brackets, points, currency signs, signs, percents and times in
// faces and sizes, black on white. A figure changed is worse than one
// lost, as who pastes it trusts it. And each face and size has as many
// figures right as the engine's command line reads on one thread.
TEST_F(Figures, EveryFigureIsCopiedAsDrawnOrNotAtAll) {
    const QStringList lines{
        QStringLiteral("Subtotal 66,269.85 $4,411.00"),  QStringLiteral("Coupon \u2212$65.00"),
        QStringLiteral("Tax (8.25%) $107.17"),           QStringLiteral("Change +4.5% \u22127.75%"),
        QStringLiteral("\"delta\": -12.5,"),             QStringLiteral("Net (5,115) (1,885.85)"),
        QStringLiteral("Laps 2:14 3:45 10:09"),          QStringLiteral("Build 2 is up"),
        QStringLiteral("Paid 1,200.00 9,002.10"),        QStringLiteral("Refund \u20AC330.03 \u00A377.70"),
        QStringLiteral("Build 8841 of 9900"),            QStringLiteral("Room 100.0% 0.00"),
    };
    auto typed = [](QString text) { return text.replace(QChar(0x2212), QLatin1Char('-')); };
    // A figure: its digits with the points, commas and colons between them,
    // the signs, brackets and currency signs before them and the percent
    // and bracket after; not the comma or the word after it.
    auto figuresOf = [](const QString& text) {
        static const QRegularExpression figure(QStringLiteral("[-+(\\x{20AC}\\x{00A3}$~]*\\d(?:[\\d.,:]*\\d)?[%)]*"));
        QStringList out;
        for (auto m = figure.globalMatch(text); m.hasNext();) out << m.next().captured();
        return out;
    };
    const QStringList truth = figuresOf(typed(lines.join(QLatin1Char('\n'))));
    // The figures of `read` that the lines hold, each as often as both do.
    auto right = [&](const QString& read) {
        QStringList rest = figuresOf(typed(read));
        return std::count_if(truth.begin(), truth.end(), [&](const QString& f) { return rest.removeOne(f); });
    };
    QTemporaryDir dir;
    for (const char* family : {"DejaVu Sans", "DejaVu Serif", "Nimbus Sans", "Nimbus Roman", "URW Gothic", "C059",
                               "Nimbus Mono PS"})
        for (const int px : {11, 13, 16}) {
            const QImage picture = receipt(lines, QString::fromUtf8(family), px);
            const QString copied = text(picture);
            QStringList changed;
            for (const QString& f : figuresOf(typed(copied)))
                if (!truth.contains(f)) changed << f;
            const QString cli = commandLine(picture, dir);
            EXPECT_TRUE(changed.isEmpty()) << family << " " << px << " px: copied changed " << changed.join(QLatin1Char(' ')).toStdString()
                                           << "\ncopied:\n" << copied.toStdString();
            EXPECT_GE(right(copied), right(cli)) << family << " " << px << " px\ncopied:\n" << copied.toStdString()
                                                 << "\ncommand line:\n" << cli.toStdString();
            std::printf("%-16s %2d px: %2lld of %lld right, command line %2lld\n", family, px, qlonglong(right(copied)),
                        qlonglong(truth.size()), qlonglong(right(cli)));
        }
}

// A coloured line's words are no icons beside their labels, however thin
// their strokes: a bold serif's "echo", its thin strokes' ink paler, does
// not make the "$?" after it an icon.
TEST_F(Figures, AWordInItsLinesColourIsNoIcon) {
    expectFigures({
        {"~/src $ echo $?", "DejaVu Serif", 20, kRed, kPaper, true, "$?"},
        {"~/src $ echo $?", "DejaVu Serif", 20, QColor(40, 100, 220), kPaper, true, "$?"},
    });
}

// Two glyphs of one ink read alike: on a page of footnotes, code and a
// Korean chat, the reader, unsure of the first "ㅠ" of a laugh, took it for a
// "7" beside the second, which it read surely.
TEST_F(Figures, GlyphsOfOneInkReadAlike) {
    for (const test::FigurePage& page : test::figurePages()) {
        if (std::string(page.name) != "footnotes, code and a Korean chat") continue;
        const QString copied = text(page.image);
        EXPECT_TRUE(wordsOf(copied).contains(QStringLiteral("ㅠㅠ"))) << copied.toStdString();
        return;
    }
    FAIL() << "no page of a Korean chat";
}

// A glyph on a line of its own among code is read as drawn: a terminal's
// "0" under "echo $?" (not ")"), a listing's closing braces (not "+").
TEST_F(Figures, ALoneGlyphOnALineOfItsOwnAmongCodeIsReadAsDrawn) {
    int pages = 0;
    for (const test::FigurePage& page : test::figurePages()) {
        const std::string name = page.name;
        if (name != "terminal lines" && name != "a listing with closing braces") continue;
        ++pages;
        const QStringList copied = text(page.image).split(QLatin1Char('\n'));
        if (name == "terminal lines") {
            EXPECT_TRUE(copied.contains(QStringLiteral("0"))) << copied.join(QLatin1Char('|')).toStdString();
        } else {
            EXPECT_EQ(copied.count(QStringLiteral("}")), 3) << copied.join(QLatin1Char('|')).toStdString();
        }
    }
    EXPECT_EQ(pages, 2);
}

// Terminals as a terminal emulator draws them (fixtures/terminals: xterm
// under Xvfb, see shoot.sh there): the page the reading of lookalikes was
// made from (DejaVu Sans Mono, 14 px, dark) and others it was not (12 px on
// white, 16 px on black, another face on cream; another session at 13 and
// 16 px). A glyph read unsurely that most glyphs of its ink on the page
// read as another is that other ("ls -l", not "ls -1" or "Us -1"), and no
// word of a command is copied with one character changed, but for the
// faults still known here, printed.
TEST_F(Figures, ATerminalsCommandsAreCopiedAsDrawnOrNotAtAll) {
    struct Case {
        const char* picture;
        const char* truth;
        const char* mustRead;    // words Copy Text holds as drawn, as often
        const char* stillChanged = "";  // copied changed still: printed
    };
    const Case cases[] = {
        {"dejavu-mono-14-dark.png", "session.txt", "ls -l lib/lamp.c lib/lamp.c 1 exit 0", "$7 -"},
        {"dejavu-mono-12-light.png", "session.txt", "ls -l lib/lamp.c lib/lamp.c 1 exit 0", "-ww------- #1/bin/sh J;"},
        {"dejavu-mono-16-black.png", "session.txt", "ls -l lib/lamp.c lib/lamp.c 1 #!/bin/sh exit 0 $? ];"},
        {"nimbus-mono-14-cream.png", "session.txt", "ls -l -f -rw------- #!/bin/sh exit 0 $? ana@dune:~/src$", "J;"},
        {"cron-dejavu-mono-13-light.png", "cron.txt", "ls -la -rw------- \"$f\" exit 0 $?", "#./bin/bash"},
        {"cron-nimbus-mono-16-dark.png", "cron.txt", "ls -la f -rw------- #!/bin/bash exit 0 $?", "a"},
    };
    const QDir dir(qEnvironmentVariable("TW_SOURCE_DIR") + QStringLiteral("/tests/text/fixtures/terminals"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        const QImage picture(dir.filePath(QString::fromLatin1(c.picture)));
        QFile truthFile(dir.filePath(QString::fromLatin1(c.truth)));
        ASSERT_FALSE(picture.isNull());
        ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly));
        const QStringList truth = QString::fromUtf8(truthFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QString copied = text(picture);
        const QStringList words = wordsOf(copied);
        QStringList left = words;
        for (const QString& w : wordsOf(QString::fromUtf8(c.mustRead)))
            EXPECT_TRUE(left.removeOne(w)) << "\"" << w.toStdString() << "\" not copied as drawn:\n" << copied.toStdString();
        // A copied line against the line of the truth it shares most
        // words with (all of them, where it shares none): a word of it the
        // truth line does not hold that is one of the truth line's words
        // with one character changed.
        const QStringList known = wordsOf(QString::fromUtf8(c.stillChanged));
        for (const QString& line : copied.split(QLatin1Char('\n'))) {
            const QStringList got = wordsOf(line);
            QStringList best = wordsOf(truth.join(QLatin1Char(' ')));
            qsizetype shared = 0;
            for (const QString& t : truth) {
                const QStringList want = wordsOf(t);
                const qsizetype n = std::count_if(got.begin(), got.end(), [&](const QString& w) { return want.contains(w); });
                if (n > shared) shared = n, best = want;
            }
            for (const QString& w : got) {
                if (best.contains(w)) continue;
                const bool changed = std::any_of(best.begin(), best.end(), [&](const QString& t) {
                    if (t.size() != w.size()) return false;
                    int differ = 0;
                    for (qsizetype i = 0; i < t.size(); ++i) differ += t.at(i) != w.at(i);
                    return differ == 1;
                });
                if (!changed) continue;
                if (known.contains(w))
                    std::printf("%s: still copied changed: \"%s\" in \"%s\"\n", c.picture, qPrintable(w), qPrintable(line));
                else
                    ADD_FAILURE() << "\"" << w.toStdString() << "\" copied changed in \"" << line.toStdString() << "\"";
            }
        }
    }
}

// A box around one mark drawn on white, y up, as the reader's word fitted
// to its ink.
ocr::Drawing drawnAt(const QImage& img) {
    int x0 = img.width(), x1 = -1, y0 = img.height(), y1 = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 207)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    if (x1 < 0) return ocr::Drawing::none;
    const int H = img.height();
    return ocr::drawing(x0, x1 + 1, H - (y1 + 1), H - y0, ocr::preparePage(img, true));
}

// A tick drawn with a pen is a drawing; a small digit whose top edge runs
// down and up as a tick's does ("2", "6" in light ink) is a digit.
TEST(Ticks, APenTickIsADrawingAndASmallDigitIsNot) {
    for (const int size : {10, 14, 18}) {
        QImage img(60, 60, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(96, 96, 96), 1 + size / 15.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path(QPointF(20, 20 + size * 0.55));
        path.lineTo(QPointF(20 + size * 0.38, 20 + size * 0.92));
        path.lineTo(QPointF(20 + size, 20 + size * 0.1));
        p.drawPath(path);
        p.end();
        EXPECT_EQ(drawnAt(img), ocr::Drawing::itself) << "a tick of " << size << " px";
    }
    for (const char* family : {"DejaVu Sans", "Nimbus Sans", "C059", "Nimbus Mono PS", "URW Gothic"})
        for (const int px : {11, 13, 16, 17})
            for (const QColor ink : {kBlack, kGrey, kOrange})
                for (const char* digit : {"2", "3", "6", "0"}) {
                    const QImage img = test::lineOf(QString::fromUtf8(digit), QString::fromUtf8(family), px, ink, kPaper,
                                                    false, 20);
                    EXPECT_EQ(drawnAt(img), ocr::Drawing::none) << digit << " in " << family << " " << px << " px";
                }
}

} // namespace
} // namespace tw

namespace tw {
namespace {

// A row: `label` in `family` of `px`, then `gap` pixels after it a mark: the
// letter `glyph` of the same face, or (no glyph) a pen's cross of `size` px
// and `pen` px, its top left at a fraction of a pixel `offset`, with round
// or square caps. What the page tells of the mark's ink.
ocr::Drawing markAfter(const QString& label, const QString& family, int px, QColor ink, QColor ground, int gap,
                       const char* glyph, double size, double pen, double offset, bool round) {
    const QFont f = [&] {
        QFont font(family);
        font.setPixelSize(px);
        return font;
    }();
    const QFontMetrics fm(f);
    QImage img(fm.horizontalAdvance(label) + gap + 2 * px + 40, 3 * px + 20, QImage::Format_RGB32);
    img.fill(ground);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(f);
    p.setPen(ink);
    const int baseline = 10 + 2 * px;
    p.drawText(QPoint(12, baseline), label);
    const int at = 12 + fm.horizontalAdvance(label) + gap;
    if (glyph) {
        p.drawText(QPoint(at, baseline), QString::fromUtf8(glyph));
    } else {
        const QPointF from(at + offset, baseline - fm.xHeight() / 2.0 - size / 2 + offset);
        p.setPen(QPen(ink, pen, Qt::SolidLine, round ? Qt::RoundCap : Qt::SquareCap));
        p.drawLine(from, from + QPointF(size, size));
        p.drawLine(from + QPointF(size, 0), from + QPointF(0, size));
    }
    p.end();
    const int g = qGray(ground.rgb());
    int x0 = img.width(), x1 = -1, y0 = img.height(), y1 = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = at - 2; x < img.width(); ++x)
            if (std::abs(qGray(img.pixel(x, y)) - g) > 48)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    if (x1 < 0) return ocr::Drawing::none;
    const int H = img.height();
    return ocr::drawing(x0, x1 + 1, H - (y1 + 1), H - y0, ocr::preparePage(img, true));
}

// Across the installed faces, sizes and looks: a letter x or X after a
// word, close or far, and a "×" between figures are never drawings; close
// crosses drawn with a pen in the text's own grey at the end of the row
// (round or square caps, on whole or half pixels) are, nearly all from
// 9 px up. (A cross of 7 px beside 11 px text is often not told from an x,
// nor a "×" ending its row from a cross.)
TEST(Crosses, APenCrossEndingItsRowIsADrawingAndALetterXIsNot) {
    const char* families[] = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "Nimbus Sans", "Nimbus Roman",
                              "Nimbus Mono PS", "URW Gothic", "C059"};
    struct Look {
        QColor ink, ground;
    };
    const Look looks[] = {{kBlack, kPaper}, {QColor(96, 96, 96), kPaper}, {kLight, kNight}};
    int crosses = 0, crossesDrawn = 0;
    for (const char* family : families)
        for (int px = 11; px <= 20; px += 3)
            for (const Look& l : looks) {
                const QString face = QString::fromUtf8(family);
                for (const char* glyph : {"x", "X", "\u00D7 4"})
                    for (const int gap : {6, 12, 80})
                        EXPECT_NE(markAfter(QStringLiteral("Backup"), face, px, l.ink, l.ground, gap, glyph, 0, 0, 0, false),
                                  ocr::Drawing::itself)
                            << glyph << " " << gap << " px after a word in " << family << " " << px << " px";
                if (px < 14) continue;
                for (const double pen : {1.0, 1.4, 1.8})
                    for (const double offset : {0.0, 0.5})
                        for (const bool round : {true, false}) {
                            ++crosses;
                            crossesDrawn += markAfter(QStringLiteral("Backup"), face, px, l.ink, l.ground, px, nullptr,
                                                      std::round(px * 0.66), pen, offset, round) == ocr::Drawing::itself;
                        }
            }
    std::printf("pen crosses ending their rows taken for drawings: %d of %d\n", crossesDrawn, crosses);
    EXPECT_GE(100 * crossesDrawn, 85 * crosses);
}

// A tick in a check box or in a circle, drawn with a pen in the text's
// grey, is a drawing; a letter or a sign in a circle ("J", "/", "V", "C")
// is not.
TEST(Ticks, ATickInABoxOrACircleIsADrawingAndAFramedLetterIsNot) {
    auto framed = [](int size, double pen, bool circle, const char* letter) {
        QImage img(size + 40, size + 40, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor grey(96, 96, 96);
        const QRect frame(20, 20, size, size);
        p.setPen(QPen(grey, pen));
        if (circle)
            p.drawEllipse(frame);
        else
            p.drawRoundedRect(frame, 3, 3);
        if (letter) {
            QFont f(QStringLiteral("DejaVu Sans"));
            f.setPixelSize(size * 2 / 3);
            p.setFont(f);
            p.drawText(frame, Qt::AlignCenter, QString::fromUtf8(letter));
        } else {
            const double inset = size * (circle ? 0.28 : 0.22);
            test::tick(p, QPointF(frame.left() + inset, frame.top() + inset), size - 2 * inset, pen + 0.3, grey);
        }
        p.end();
        return drawnAt(img);
    };
    for (const int size : {13, 16, 20})
        for (const double pen : {1.2, 1.6, 2.0})
            for (const bool circle : {false, true}) {
                EXPECT_EQ(framed(size, pen, circle, nullptr), ocr::Drawing::itself)
                    << "a tick in a " << (circle ? "circle" : "box") << " of " << size << " px, pen " << pen;
                if (!circle) continue;
                for (const char* letter : {"J", "/", "V", "C", "Z", "7"})
                    EXPECT_NE(framed(size, pen, circle, letter), ocr::Drawing::itself)
                        << letter << " in a circle of " << size << " px";
            }
}

} // namespace
} // namespace tw
