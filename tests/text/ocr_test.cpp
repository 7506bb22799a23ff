// The reader over real Tesseract models: what it reads, where it says the
// words are, the codes, the language table and the deadline.
#include "reading/ocr.h"
#include "reading/ocr_page.h"
#include "support/test_env.h"
#include "text_pictures.h"

#include <ctime>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>

namespace tw {
namespace {

using test::drawLines;

// Read on the test's main thread, which a reading treats as the GUI's and
// cuts short after a few seconds: the whole page, however busy the machine.
ocr::TextRequest request(QStringList languages) {
    ocr::TextRequest r;
    r.languages = std::move(languages);
    r.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    return r;
}

::testing::AssertionResult near(const Rect& got, const Rect& want, double tol) {
    if (got.isNull() || want.isNull()) return ::testing::AssertionFailure() << "null box";
    const double d = std::max({std::abs(got.minX() - want.minX()), std::abs(got.maxX() - want.maxX()),
                               std::abs(got.minY() - want.minY()), std::abs(got.maxY() - want.maxY())});
    if (d <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.minX() << "," << got.minY() << " " << got.width() << "x"
                                         << got.height() << ") want (" << want.minX() << "," << want.minY() << " "
                                         << want.width() << "x" << want.height() << "), off by " << d;
}

QStringList wordsOf(const ocr::TextObservation& o) {
    QStringList out;
    for (const ocr::Word& w : o.words) out << o.text.mid(w.start, w.length);
    return out;
}

// Every word read where it was drawn: same text, box within 2 pixels.
void expectLinesAndWords(const test::TextPicture& pic, const std::vector<ocr::TextObservation>& read) {
    ASSERT_EQ(read.size(), pic.lines.size());
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(pic.lines[i].text.toStdString());
        EXPECT_EQ(read[i].text, pic.lines[i].text);
        EXPECT_TRUE(near(read[i].box, pic.lines[i].ink, 2));
        ASSERT_EQ(read[i].words.size(), pic.lines[i].words.size()) << wordsOf(read[i]).join(u'|').toStdString();
        for (size_t k = 0; k < read[i].words.size(); ++k)
            EXPECT_TRUE(near(read[i].words[k].box, pic.lines[i].words[k], 2)) << "word " << k;
        EXPECT_EQ(read[i].imageSize, Size(pic.image.width(), pic.image.height()));
        EXPECT_GT(read[i].confidence, 0.5f);
    }
}

TEST(Reader, EnglishLinesAndWordBoxes) {
    const auto pic = drawLines({QStringLiteral("Invoice 2024 total due"), QStringLiteral("Quarterly report for Tarnwick")},
                               20);
    auto read = ocr::recognizeText(pic.image, request({QStringLiteral("en-US")}));
    ASSERT_TRUE(read) << read.error().text.toStdString();
    expectLinesAndWords(pic, *read);
}

// The picture as a selection takes it: `margin` pixels of what lies around
// it (a viewer's dark ground) on every side, and `room` pixels more of its
// own ground on its right and below.
QImage selected(const QImage& picture, int margin, int room) {
    QImage own(picture.width() + room, picture.height() + room, QImage::Format_RGB32);
    own.fill(Qt::white);
    QPainter(&own).drawImage(0, 0, picture);
    QImage out(own.width() + 2 * margin, own.height() + 2 * margin, QImage::Format_RGB32);
    out.fill(QColor(46, 46, 50));
    QPainter(&out).drawImage(margin, margin, own);
    return out;
}

// A selection a little too wide, or with much ground around the text, reads
// the same words, each where it stands in the picture taken.
TEST(Reader, AMarginOrRoomAroundTheTextChangesNeitherWordsNorBoxes) {
    const auto pic = drawLines({QStringLiteral("Invoice 2291 Lindqvist"), QStringLiteral("Total due 1,280.50")}, 16);
    auto tight = ocr::recognizeText(pic.image, request({QStringLiteral("en-US")}));
    ASSERT_TRUE(tight) << tight.error().text.toStdString();
    expectLinesAndWords(pic, *tight);
    struct Case {
        int margin, room;
    };
    for (const Case c : {Case{2, 0}, Case{3, 0}, Case{10, 0}, Case{0, 300}, Case{10, 300}}) {
        SCOPED_TRACE("margin " + std::to_string(c.margin) + ", room " + std::to_string(c.room));
        test::TextPicture around{selected(pic.image, c.margin, c.room), pic.lines};
        // The text's boxes, y up, in the larger picture.
        const double dy = around.image.height() - c.margin - pic.image.height();
        for (test::DrawnLine& line : around.lines) {
            line.ink = line.ink.offsetBy(c.margin, dy);
            for (Rect& w : line.words) w = w.offsetBy(c.margin, dy);
        }
        auto read = ocr::recognizeText(around.image, request({QStringLiteral("en-US")}));
        ASSERT_TRUE(read) << read.error().text.toStdString();
        expectLinesAndWords(around, *read);
        for (size_t i = 0; i < read->size() && i < tight->size(); ++i)
            EXPECT_EQ((*read)[i].confidence, (*tight)[i].confidence) << "line " << i << " was read otherwise";
    }
}

TEST(Reader, KoreanLinesAndWordBoxes) {
    const auto pic = drawLines({QStringLiteral("안녕하세요 여러분"), QStringLiteral("한국어 문장 인식")}, 28,
                               QStringLiteral("WenQuanYi Micro Hei"));
    auto read = ocr::recognizeText(pic.image, request({QStringLiteral("ko-KR"), QStringLiteral("en-US")}));
    ASSERT_TRUE(read) << read.error().text.toStdString();
    expectLinesAndWords(pic, *read);
}

TEST(Reader, KoreanAndEnglishTogetherWithTheDefaultLanguages) {
    QImage both(700, 160, QImage::Format_RGB32);
    both.fill(Qt::white);
    const auto en = drawLines({QStringLiteral("Meeting notes")}, 22);
    const auto ko = drawLines({QStringLiteral("회의 메모")}, 28, QStringLiteral("WenQuanYi Micro Hei"));
    {
        QPainter p(&both);
        p.drawImage(0, 0, en.image);
        p.drawImage(0, 80, ko.image);
    }
    auto read = ocr::recognizeText(both, request({QStringLiteral("ko-KR"), QStringLiteral("en-US")}));
    ASSERT_TRUE(read) << read.error().text.toStdString();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].text, QStringLiteral("Meeting notes"));
    EXPECT_EQ((*read)[1].text, QStringLiteral("회의 메모"));
    // y up: the first line is the upper one.
    EXPECT_GT((*read)[0].box.minY(), (*read)[1].box.maxY());
}

// A page of English with Korean among it, as the history indexer sees a
// screen: every word of both scripts is read as drawn with the default
// languages, though the Korean model reads only where Hangul stands.
TEST(Reader, AMixedKoreanAndEnglishPageReadsEveryWord) {
    QStringList lines;
    for (int i = 0; i < 14; ++i) lines << QStringLiteral("Harbour schedule for pier %1 opens at dawn").arg(i + 1);
    lines << QStringLiteral("회의 메모 분기 보고서") << QStringLiteral("Tarnwick 회의 메모 Meeting notes");
    for (int i = 0; i < 14; ++i) lines << QStringLiteral("Cargo manifest line %1 checked twice").arg(i + 1);
    const auto pic = drawLines(lines, 24, QStringLiteral("WenQuanYi Micro Hei"));
    ocr::TextRequest r = request({QStringLiteral("ko-KR"), QStringLiteral("en-US")});
    auto read = ocr::recognizeText(pic.image, r);
    ASSERT_TRUE(read) << read.error().text.toStdString();
    QStringList got;
    for (const auto& o : *read) got << o.text;
    EXPECT_EQ(got, lines);
}

// Where the second model is needed: lines of Hangul or Han, at the sizes
// screens show them, are found; Latin text, prose or code, is left to the
// Latin model. (A miss costs words, a false find only time.)
TEST(ScriptCheck, FindsHangulAndHanButNotLatin) {
    struct Case {
        const char* text;
        const char* family;
        int size;
        bool intricate;
    };
    const Case cases[] = {
        {"The quick brown fox jumps over the lazy dog 0123456789", "DejaVu Sans", 11, false},
        {"The quick brown fox jumps over the lazy dog 0123456789", "DejaVu Sans", 13, false},
        {"Quarterly revenue grew; 42 fixes, a new export dialog", "DejaVu Sans", 16, false},
        {"Quarterly revenue grew; 42 fixes, a new export dialog", "DejaVu Sans", 26, false},
        {"INVOICE TOTAL DUE: $1,280.50 (BEFORE TAX) #A-88", "DejaVu Sans", 20, false},
        {"int main() { return deliver(grab, &opts[8]); } // ok", "DejaVu Sans Mono", 13, false},
        {"int main() { return deliver(grab, &opts[8]); } // ok", "DejaVu Sans Mono", 40, false},
        {"안녕하세요 여러분", "WenQuanYi Micro Hei", 13, true},
        {"한국어 문장 인식", "WenQuanYi Micro Hei", 16, true},
        {"회의 메모 분기 보고서", "WenQuanYi Micro Hei", 20, true},
        {"회의 메모 분기 보고서", "WenQuanYi Micro Hei", 28, true},
        {"안녕하세요 Tarnwick 2026년 9월", "WenQuanYi Micro Hei", 48, true},
        {"안녕하세요 Tarnwick 2026년 9월", "WenQuanYi Micro Hei", 64, true},
        {"Meeting notes 회의", "WenQuanYi Micro Hei", 18, true},
        {"中文字符识别测试", "WenQuanYi Micro Hei", 16, true},
        {"日本語の文章を読む", "WenQuanYi Micro Hei", 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.size));
        const auto pic = drawLines({QString::fromUtf8(c.text)}, c.size, QString::fromLatin1(c.family));
        const ocr::Page page = ocr::preparePage(pic.image);
        const auto rows = ocr::intricateRows(page);
        EXPECT_EQ(!rows.empty(), c.intricate);
        if (c.intricate && !rows.empty()) {
            // The rows found lie on the line.
            const int top = pic.image.height() - int(pic.lines[0].ink.maxY()) - 2;
            const int bottom = pic.image.height() - int(pic.lines[0].ink.minY()) + 2;
            for (const auto& r : rows) {
                EXPECT_GE(r.top, top);
                EXPECT_LE(r.bottom, bottom);
            }
        }
    }
}

// What a selection took around a picture is told from the picture's own
// edges: lines of one grey, two or more deep, unlike the ground inside.
TEST(PageEdges, AMarginIsTakenOffAndThePicturesOwnEdgesStay) {
    const QImage text = drawLines({QStringLiteral("Remember this device")}, 14).image;
    // A grid on white with a blank edge, as a spreadsheet's.
    QImage grid(240, 120, QImage::Format_RGB32);
    grid.fill(Qt::white);
    {
        QPainter p(&grid);
        p.setPen(QColor(160, 160, 160));
        for (int x = 16; x <= 224; x += 52) p.drawLine(x, 16, x, 104);
        for (int y = 16; y <= 104; y += 22) p.drawLine(16, y, 224, y);
        p.setPen(Qt::black);
        p.drawText(QRect(16, 16, 52, 22), Qt::AlignCenter, QStringLiteral("Pens"));
    }
    // A title bar shading from row to row, over a window's white.
    QImage shaded(240, 80, QImage::Format_RGB32);
    shaded.fill(Qt::white);
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < shaded.width(); ++x) shaded.setPixel(x, y, qRgb(40 + 4 * y, 80 + 4 * y, 200));
    // A texture of mid greys, and a dark terminal.
    QImage grain(200, 100, QImage::Format_RGB32);
    for (int y = 0; y < grain.height(); ++y)
        for (int x = 0; x < grain.width(); ++x) {
            const int v = 100 + (x * 7 + y * 13) % 57;
            grain.setPixel(x, y, qRgb(v, v, v));
        }
    QImage terminal = drawLines({QStringLiteral("$ ls -l notes")}, 14, QStringLiteral("DejaVu Sans Mono"),
                                QColor(220, 220, 220), QColor(30, 30, 30))
                          .image;
    // A card of a colour, its text in white.
    QImage card = drawLines({QStringLiteral("Light rain 14")}, 14, QStringLiteral("DejaVu Sans"), Qt::white,
                            QColor(50, 110, 200))
                      .image;
    // The picture inside `margin` px of a viewer's grey (each side).
    auto around = [](const QImage& picture, QMargins margin, QColor colour = QColor(46, 46, 50)) {
        QImage out(picture.width() + margin.left() + margin.right(), picture.height() + margin.top() + margin.bottom(),
                   QImage::Format_RGB32);
        out.fill(colour);
        QPainter(&out).drawImage(margin.left(), margin.top(), picture);
        return out;
    };
    struct Case {
        const char* what;
        QImage picture;
        QRect own;
    };
    const Case cases[] = {
        {"text, tight", text, text.rect()},
        {"text, 2 px around", around(text, {2, 2, 2, 2}), text.rect().translated(2, 2)},
        {"text, 10 px around", around(text, {10, 10, 10, 10}), text.rect().translated(10, 10)},
        {"text, 6 px on the left and 3 below", around(text, {6, 0, 0, 3}), text.rect().translated(6, 0)},
        {"text, a light margin", around(text, {4, 4, 4, 4}, QColor(120, 120, 120)), text.rect().translated(4, 4)},
        {"text in a window's one-pixel border", around(text, {1, 1, 1, 1}),
         QRect(0, 0, text.width() + 2, text.height() + 2)},
        {"a grid with a blank edge", grid, grid.rect()},
        {"a grid, 3 px around", around(grid, {3, 3, 3, 3}), grid.rect().translated(3, 3)},
        {"a title bar that shades", shaded, shaded.rect()},
        {"a texture, 10 px around", around(grain, {10, 10, 10, 10}), grain.rect().translated(10, 10)},
        // The viewer's dark grey is near the terminal's, but one grey all
        // along with a step to the terminal's: a margin.
        {"a dark terminal, 3 px around", around(terminal, {3, 3, 3, 3}), terminal.rect().translated(3, 3)},
        {"a dark terminal, 3 px above and to the left", around(terminal, {3, 3, 0, 0}),
         terminal.rect().translated(3, 3)},
        // A card's white edge inside the viewer's margin goes too, as it
        // does when the card is chosen alone.
        {"a card's white edge, alone", around(card, {8, 8, 8, 8}, Qt::white), card.rect().translated(8, 8)},
        {"a card's white edge, 10 px around", around(around(card, {8, 8, 8, 8}, Qt::white), {10, 10, 10, 10}),
         card.rect().translated(18, 18)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ocr::withoutMargin(c.picture), c.own);
    }
}

// Short lines of a chat and a notice, whose glyphs are simple (a jamo
// laugh, one- and two-syllable words): found by the shape of their vowels,
// on white and on a bubble's yellow; and rows of an English table, markup,
// code and shell lines, where the Latin model alone reads right, are not.
TEST(ScriptCheck, FindsShortKoreanLinesButNotEnglishRows) {
    const char* korean[] = {"ㅋㅋ 네", "7시에 만나", "ㅋㅋㅋ 좋아", "ㅋㅋㅋ 진짜", "팝콘도 살게", "ㅎㅎ 감사합니다!",
                            "파일 보냈어요", "ㅇㅋ", "늦으면 안 돼", "오늘 저녁에 영화 볼래?", "열차 시간표",
                            "지연 시 안내 방송을 확인하세요", "이미지 기사", "네"};
    // Lines of syllables with bars across only, or of lone "ㅠ" and "ㅎ":
    // found by their bars at some sizes only. Missed, such a line is read
    // with the Latin model alone where three lines in a row are missed;
    // printed, not failed.
    const char* across[] = {"오후 도로 보고", "요금 고지서", "구름 모음", "두부 우유", "ㅠㅠ", "ㅎㅎ", "그 후로도",
                            "수요일 오후"};
    const char* english[] = {"4 Local 09:20", "12 Express 09:45", "3b Local 10:02", "Platform Train Time",
                             "Group by", "Powered by", "[x] Buy milk", "See [1] and [2] for x = [0] here.",
                             "$ ls -l | wc -l", "ana@dune:~/src$ wc -l notes.txt", "e-learning, x-large", "Shop: stop, group, top", "Hi! 50% +1 = 2",
                             "Kick the lark; fork it, hold it, pick it up", "I agree to the terms",
                             "Filesystem Size Used Avail Use% Mounted on", "(a) {b} [c] <d> /e/",
                             "a can sum over a new era; queue map pad", "int main() { return x[8]; } // ok",
                             "-rw-r--r-- 1 root root 40000 06:52 kiosk-loans.db",
                             "Ahmed: please return binoculars #4 (due 04 Dec)", "Visits per day 100 50 0 Mon Tue Wed",
                             "Mail Maps Notes Music Photos Clock Files Camera", "General Privacy Sound Volume 3G 5k"};
    struct Style {
        const char* family;
        int size;
        QColor ground;
    };
    const Style koreanStyles[] = {{"WenQuanYi Micro Hei", 12, Qt::white},
                                  {"WenQuanYi Micro Hei", 13, Qt::white},
                                  {"WenQuanYi Micro Hei", 15, Qt::white},
                                  {"WenQuanYi Micro Hei", 15, QColor(254, 229, 0)},
                                  {"WenQuanYi Micro Hei", 20, Qt::white},
                                  {"WenQuanYi Micro Hei", 32, Qt::white}};
    const Style englishStyles[] = {
        {"DejaVu Sans", 11, Qt::white},      {"DejaVu Sans", 12, Qt::white},      {"DejaVu Sans", 13, Qt::white},
        {"DejaVu Sans", 14, Qt::white},      {"DejaVu Sans", 15, QColor(254, 229, 0)},
        {"DejaVu Sans", 16, Qt::white},      {"DejaVu Sans", 20, Qt::white},      {"DejaVu Sans", 28, Qt::white},
        {"DejaVu Sans Mono", 11, Qt::white}, {"DejaVu Sans Mono", 14, Qt::white}, {"DejaVu Serif", 12, Qt::white},
        {"DejaVu Serif", 14, Qt::white},     {"DejaVu Serif", 18, Qt::white},     {"WenQuanYi Micro Hei", 14, Qt::white}};
    auto found = [](const char* text, const Style& st) {
        const auto pic = drawLines({QString::fromUtf8(text)}, st.size, QString::fromLatin1(st.family),
                                   QColor(20, 20, 20), st.ground);
        return !ocr::intricateRows(ocr::preparePage(pic.image)).empty();
    };
    int misses = 0, falseFinds = 0;
    for (const Style& st : koreanStyles)
        for (const char* text : korean)
            if (!found(text, st)) {
                ++misses;
                ADD_FAILURE() << "missed: " << text << " " << st.family << " @" << st.size;
            }
    for (const Style& st : englishStyles)
        for (const char* text : english)
            if (found(text, st)) {
                ++falseFinds;
                ADD_FAILURE() << "found in: " << text << " " << st.family << " @" << st.size;
            }
    int acrossFound = 0, acrossAll = 0;
    for (const Style& st : koreanStyles)
        for (const char* text : across) {
            ++acrossAll;
            acrossFound += found(text, st);
        }
    std::printf("missed %d, found in English %d; lines of bars across found %d of %d\n", misses, falseFinds,
                acrossFound, acrossAll);
}

TEST(Reader, LightTextOnADarkGround) {
    const auto pic = drawLines({QStringLiteral("Dark mode terminal output")}, 20, QStringLiteral("DejaVu Sans"),
                               QColor(230, 230, 230), QColor(30, 30, 30));
    auto read = ocr::recognizeText(pic.image, request({QStringLiteral("en-US")}));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].text, QStringLiteral("Dark mode terminal output"));
    EXPECT_TRUE(near((*read)[0].box, pic.lines[0].ink, 2));
}

TEST(Reader, ATallPageReadOnSeveralThreadsKeepsItsOrderAndPlaces) {
    QStringList lines;
    for (int i = 0; i < 60; ++i) lines << QStringLiteral("Line %1 of the long page").arg(i + 1);
    const auto pic = drawLines(lines, 18);
    auto read = ocr::recognizeText(pic.image, request({QStringLiteral("en-US")}));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        EXPECT_EQ((*read)[i].text, lines[i]);
        EXPECT_TRUE(near((*read)[i].box, pic.lines[i].ink, 2)) << i;
    }
}

TEST(Reader, LargeTextOfADenseScreenIsReadInItsOwnPixels) {
    // Text drawn for a scale-2 screen is read smaller; the boxes still come
    // back in the picture's own pixels.
    const auto pic = drawLines({QStringLiteral("Retina screen text"), QStringLiteral("second line here")}, 40);
    auto read = ocr::recognizeText(pic.image, request({QStringLiteral("en-US")}));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ((*read)[i].text, pic.lines[i].text);
        EXPECT_TRUE(near((*read)[i].box, pic.lines[i].ink, 3));
    }
}

TEST(Reader, LargeKoreanTextKeepsItsStrokes) {
    // Hangul shrunk to the size large Latin text is read at loses the strokes
    // that tell its syllables apart.
    for (const int size : {48, 64}) {
        SCOPED_TRACE(size);
        const auto pic = drawLines({QStringLiteral("안녕하세요 Tarnwick 2026년 9월")}, size,
                                   QStringLiteral("WenQuanYi Micro Hei"));
        auto read = ocr::recognizeText(pic.image, request({QStringLiteral("ko-KR"), QStringLiteral("en-US")}));
        ASSERT_TRUE(read) << read.error().text.toStdString();
        ASSERT_EQ(read->size(), 1u);
        // (The model reads "년" after digits as digits at any size.)
        EXPECT_TRUE((*read)[0].text.startsWith(QStringLiteral("안녕하세요 Tarnwick 2026"))) << (*read)[0].text.toStdString();
    }
}

TEST(Reader, BoxesOfPartsOfALine) {
    const auto pic = drawLines({QStringLiteral("mail bob@example.com today")}, 22);
    auto read = ocr::recognizeText(pic.image, request({QStringLiteral("en-US")}));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    const ocr::TextObservation& line = (*read)[0];
    const int at = int(line.text.indexOf(QStringLiteral("bob@example.com")));
    ASSERT_GE(at, 0);
    auto box = line.boundingBox(at, 15);
    ASSERT_TRUE(box);
    EXPECT_TRUE(near(*box, pic.lines[0].words[1], 2));
    // Part of a word: narrower than the word, as tall as it.
    auto part = line.boundingBox(at, 3);
    ASSERT_TRUE(part);
    EXPECT_NEAR(part->minX(), pic.lines[0].words[1].minX(), 2);
    EXPECT_LT(part->maxX(), pic.lines[0].words[1].midX());
    EXPECT_EQ(part->height(), line.words[1].box.height());
    // The space alone holds no character.
    EXPECT_FALSE(line.boundingBox(at - 1, 1));
    EXPECT_FALSE(line.boundingBox(0, 0));
    EXPECT_FALSE(line.boundingBox(0, int(line.text.size()) + 1));
}

// A terminal whose layout cuts one row inside a word ("Dec" and ")") and
// leaves the start of others unread: the rows around are read again as
// one block, so the words near the cut come whole.
TEST(Reader, ARowCutInsideAWordIsReadAgainWithItsNeighbours) {
    const QImage page(qEnvironmentVariable("TW_SOURCE_DIR") +
                      QStringLiteral("/tests/text/fixtures/pages/terminal.png"));
    ASSERT_FALSE(page.isNull());
    auto read = ocr::recognizeText(page, request({QStringLiteral("ko-KR"), QStringLiteral("en-US")}));
    ASSERT_TRUE(read) << read.error().text.toStdString();
    QStringList words;
    for (const ocr::TextObservation& line : *read) words << wordsOf(line);
    const QString all = words.join(u' ');
    const std::pair<const char*, int> wanted[] = {{"inventory.py", 2}, {"Dec)", 1}, {"warden-notes.md", 1}};
    for (const auto& [want, times] : wanted) {
        SCOPED_TRACE(want);
        EXPECT_EQ(words.count(QString::fromLatin1(want)), times) << all.toStdString();
    }
    for (const char* misread : {"inventory.", "06:52?", ")"})
        EXPECT_FALSE(words.contains(QString::fromLatin1(misread))) << misread << " in " << all.toStdString();
}

TEST(Reader, ABlankPictureHoldsNoText) {
    QImage blank(400, 300, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    auto read = ocr::recognizeText(blank, request({QStringLiteral("en-US")}));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
    auto none = ocr::recognizeText(QImage(), request({QStringLiteral("en-US")}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, Error::Code::invalid);
}

// A page of `n` numbered lines, long enough to outlast a deadline.
test::TextPicture longPage(int n, int pixelSize) {
    QStringList lines;
    for (int i = 0; i < n; ++i) lines << QStringLiteral("Many words on a long page that takes its time, line %1").arg(i);
    return drawLines(lines, pixelSize);
}

// CPU time of this process: a heavily loaded machine stretches wall time
// but not the work done, and the work is what a deadline must cut short.
std::chrono::nanoseconds processCpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TEST(Reader, DeadlineStopsTheReading) {
    const auto pic = longPage(80, 18);
    ocr::TextRequest r = request({QStringLiteral("en-US")});
    r.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    const auto t0 = processCpu();
    auto read = ocr::recognizeText(pic.image, r);
    const auto took = processCpu() - t0;
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, Error::Code::timedOut);
    EXPECT_EQ(read.error().text, QStringLiteral("Text recognition took too long."));
    // It stops at the next word, not at the end of the page.
    EXPECT_LT(took, std::chrono::seconds(2) * test::timeScale());

    r.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    auto late = ocr::recognizeText(pic.image, r);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code, Error::Code::timedOut);
}

TEST(Reader, TheGuiThreadAlwaysHasADeadline) {
    // This test body runs on the GUI thread: a page too long for the limit
    // comes back as "took too long" rather than blocking for its whole read.
    const auto pic = longPage(400, 16);
    ocr::TextRequest r = request({QStringLiteral("ko-KR"), QStringLiteral("en-US")});
    r.deadline.reset();  // the GUI thread's own
    r.maxThreads = 1;
    const auto t0 = processCpu();
    auto read = ocr::recognizeText(pic.image, r);
    const auto took = processCpu() - t0;
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, Error::Code::timedOut);
    EXPECT_LT(took, std::chrono::milliseconds((ocr::kGuiDeadlineMs + 3000) * test::timeScale()));
}

int threadCount() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

TEST(Reader, OneThreadPerReadingSpan) {
    // Tesseract's OpenMP regions stay on the reading thread: reading one span
    // adds at most the pool's worker, not a team of spinning threads (the test
    // runs with OMP_NUM_THREADS=4, so a team would add three). One thread of
    // slack for Qt's own pools starting or retiring a thread meanwhile.
    const auto pic = drawLines({QStringLiteral("One span only")}, 20);
    ocr::TextRequest r = request({QStringLiteral("ko-KR"), QStringLiteral("en-US")});
    r.deadline.reset();  // the GUI thread's own
    r.maxThreads = 1;
    r.background = true;
    ASSERT_TRUE(ocr::recognizeText(pic.image, r));  // the worker and its engine exist now
    const int before = threadCount();
    ASSERT_TRUE(ocr::recognizeText(pic.image, r));
    EXPECT_LE(threadCount(), before + 1);
}

TEST(Languages, OnlyKnownCodesMapToModels) {
    struct Case {
        const char* code;
        const char* model;  // nullptr: none
    };
    const Case cases[] = {
        {"en-US", "eng"},    {"en", "eng"},           {"EN_gb", "eng"},         {"ko-KR", "kor"},
        {"ja-JP", "jpn"},    {"zh-Hans", "chi_sim"},  {"zh-Hant-TW", "chi_tra"}, {"zh-TW", "chi_tra"},
        {"zh", "chi_sim"},   {"de-DE", "deu"},        {"xx-YY", nullptr},       {"", nullptr},
        {"eng", nullptr},    {"../../etc/x", nullptr}, {"en/../../x", nullptr},  {"kor+eng", nullptr},
        {"english", nullptr},
    };
    for (const Case& c : cases) {
        const auto m = ocr::modelFor(QString::fromUtf8(c.code));
        if (c.model)
            EXPECT_EQ(m.value_or(QString()), QString::fromLatin1(c.model)) << c.code;
        else
            EXPECT_FALSE(m) << c.code << " -> " << m.value_or(QString()).toStdString();
    }
}

TEST(Languages, RequestsLoadOnlyInstalledModelsInOrder) {
    EXPECT_EQ(ocr::modelsFor(request({QStringLiteral("ko-KR"), QStringLiteral("en-US")})),
              QStringList({QStringLiteral("kor"), QStringLiteral("eng")}));
    EXPECT_EQ(ocr::modelsFor(request({QStringLiteral("en-US"), QStringLiteral("ko-KR"), QStringLiteral("en-GB")})),
              QStringList({QStringLiteral("eng"), QStringLiteral("kor")}));
    // Dropped: unknown codes, and models that are not installed here.
    const bool hasJapanese = QFile::exists(ocr::modelFolder() + QStringLiteral("/jpn.traineddata"));
    if (!hasJapanese) {
        EXPECT_EQ(ocr::modelsFor(request({QStringLiteral("ja-JP"), QStringLiteral("xx")})), QStringList());
    }
    EXPECT_EQ(ocr::modelsFor(request({})), QStringList({QStringLiteral("eng")}));
    ocr::TextRequest detect;
    detect.automaticLanguageDetection = true;
    const QStringList all = ocr::modelsFor(detect);
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.first(), QStringLiteral("eng"));
    EXPECT_TRUE(all.contains(QStringLiteral("kor")));
}

TEST(Codes, QRCodeAndEAN13ReadBack) {
    const QString link = QStringLiteral("https://example.com/päth?q=1&r=한국");
    auto qr = ocr::detectBarcodes(test::drawCode(QStringLiteral("QRCode"), link, 240, 240));
    ASSERT_TRUE(qr);
    ASSERT_EQ(qr->size(), 1u);
    EXPECT_EQ((*qr)[0].payload, link);
    EXPECT_EQ((*qr)[0].format, QStringLiteral("QRCode"));

    auto ean = ocr::detectBarcodes(test::drawCode(QStringLiteral("EAN13"), QStringLiteral("4006381333931"), 300, 120));
    ASSERT_TRUE(ean);
    ASSERT_EQ(ean->size(), 1u);
    EXPECT_EQ((*ean)[0].payload, QStringLiteral("4006381333931"));
    EXPECT_EQ((*ean)[0].format, QStringLiteral("EAN-13"));
}

TEST(Codes, TwoCodesTopToBottomAndNoneOnText) {
    QImage page(400, 640, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter p(&page);
        p.drawImage(60, 340, test::drawCode(QStringLiteral("QRCode"), QStringLiteral("second"), 240, 240));
        p.drawImage(60, 20, test::drawCode(QStringLiteral("QRCode"), QStringLiteral("first"), 240, 240));
    }
    auto codes = ocr::detectBarcodes(page);
    ASSERT_TRUE(codes);
    ASSERT_EQ(codes->size(), 2u);
    EXPECT_EQ((*codes)[0].payload, QStringLiteral("first"));
    EXPECT_EQ((*codes)[1].payload, QStringLiteral("second"));

    auto none = ocr::detectBarcodes(drawLines({QStringLiteral("no codes here")}, 20).image);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

} // namespace
} // namespace tw
