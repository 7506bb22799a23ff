// What Copy Text and the history index make of a reading, over real
// Tesseract and zxing: pieces on one baseline stay one line (a terminal
// listing, a table, also where the page layout left columns unread), a
// page of columns reads column by column, the squares of a code are not
// text, what stands apart from text goes while real English and Korean
// words stay, short ones among them too; a window's table reads whole.
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/work_threads.h"
#include "text/ocr_engine.h"
#include "text/reading_order.h"
#include "text/text_filter.h"
#include "text_pictures.h"

#include <QPainter>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace tw {
namespace {

const QString kLink = QStringLiteral("https://tarnwick.test/menu?table=12");

class Reading : public ::testing::Test {
protected:
    void SetUp() override {
        defaults_ = Defaults::inMemory();
        Defaults::setStandard(defaults_);
    }
    void TearDown() override { Defaults::setStandard(nullptr); }
    // Read off the GUI thread, as the indexer reads: no GUI deadline to
    // miss on a loaded machine. (Waiting on the future itself would run a
    // reading that has not started yet here, on the GUI thread.)
    template <typename T>
    static T awaited(QFuture<T> f) {
        test::waitFor([&] { return f.isFinished(); }, 240000);
        return f.result();
    }
    static QString text(const QImage& picture) {
        auto read = awaited(OCREngine().recognize(picture));
        if (!read) return read.error().isNoText() ? QString() : QStringLiteral("<failed: %1>").arg(read.error().description);
        return *read;
    }
    static tl::expected<OCREngine::OCRFullResult, OCRError> full(const QImage& picture) {
        return awaited(OCREngine().recognizeFull(picture));
    }
    std::shared_ptr<Defaults> defaults_;
};

QImage beside(const QImage& left, const QImage& right, int gap) {
    QImage out(left.width() + gap + right.width(), std::max(left.height(), right.height()), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, (out.height() - left.height()) / 2, left);
    p.drawImage(left.width() + gap, (out.height() - right.height()) / 2, right);
    return out;
}

QString joined(const QStringList& lines) { return lines.join(QLatin1Char('\n')); }

TEST_F(Reading, PiecesOnOneBaselineAreOneLine) {
    // A terminal's numbers and its text, a table's cells: each visual line
    // comes out whole, top to bottom.
    QStringList listing, listingRead;
    for (const QString& line : test::terminalListing()) {
        listing << line;
        listingRead << QString(line).replace(QStringLiteral("  "), QStringLiteral(" "));
    }
    const QImage table = test::drawColumns({{QStringLiteral("Item"), QStringLiteral("Apples"), QStringLiteral("Bananas"),
                                             QStringLiteral("Cherries"), QStringLiteral("Dates")},
                                            {QStringLiteral("Price"), QStringLiteral("1.20"), QStringLiteral("0.85"),
                                             QStringLiteral("3.40"), QStringLiteral("12.10")}},
                                           18, 90);
    // Three columns the page layout reads as the last one alone: the
    // others are read again as blocks of their own.
    const QImage threeColumns = test::drawColumns(
        {{QStringLiteral("Item"), QStringLiteral("Apples"), QStringLiteral("Pears"), QStringLiteral("Figs")},
         {QStringLiteral("Qty"), QStringLiteral("3"), QStringLiteral("12"), QStringLiteral("1")},
         {QStringLiteral("Price"), QStringLiteral("1.20"), QStringLiteral("0.85"), QStringLiteral("3.40")}},
        16, 60);
    struct Case {
        const char* name;
        QImage picture;
        QString expected;
    };
    const Case cases[] = {
        {"terminal", test::drawLines(listing, 16, QStringLiteral("DejaVu Sans Mono")).image, joined(listingRead)},
        {"terminal, light on dark",
         test::drawLines(listing, 16, QStringLiteral("DejaVu Sans Mono"), QColor(220, 220, 220), QColor(30, 30, 36)).image,
         joined(listingRead)},
        {"table", table,
         joined({QStringLiteral("Item Price"), QStringLiteral("Apples 1.20"), QStringLiteral("Bananas 0.85"),
                 QStringLiteral("Cherries 3.40"), QStringLiteral("Dates 12.10")})},
        {"table of three columns", threeColumns,
         joined({QStringLiteral("Item Qty Price"), QStringLiteral("Apples 3 1.20"), QStringLiteral("Pears 12 0.85"),
                 QStringLiteral("Figs 1 3.40")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.picture).toStdString(), c.expected.toStdString());
    }
}

// A part of the other polarity selected with the page around it: a dark
// terminal with a white margin and a note above it, a light note inside a
// dark page. Both grounds' text is read, the terminal's numbers too; a
// large bold heading is no dark part.
TEST_F(Reading, APartOfTheOtherPolarityIsReadWithItsPage) {
    QStringList listing, listingRead;
    for (const QString& line : test::terminalListing()) {
        listing << line;
        listingRead << QString(line).replace(QStringLiteral("  "), QStringLiteral(" "));
    }
    const QStringList note{QStringLiteral("Build log from the night run")};
    const QImage dark =
        test::drawLines(listing, 16, QStringLiteral("DejaVu Sans Mono"), QColor(220, 220, 220), QColor(30, 30, 36)).image;
    const QImage light = test::drawLines(listing, 16, QStringLiteral("DejaVu Sans Mono")).image;
    // The note over the part, on a ground of the page's own polarity.
    auto page = [&](const QImage& part, QColor ink, QColor ground) {
        const QImage head = test::drawLines(note, 18, QStringLiteral("DejaVu Sans"), ink, ground).image;
        QImage out(std::max(head.width(), part.width()) + 240, head.height() + part.height() + 80, QImage::Format_RGB32);
        out.fill(ground);
        QPainter p(&out);
        p.drawImage(0, 0, head);
        p.drawImage(80, head.height() + 10, part);
        return out;
    };
    // Letters large and bold enough to pass for a dark part stay letters.
    auto heading = [](int pixelSize) { return test::boldHeading(pixelSize); };
    const QString listed = joined(note + listingRead);
    struct Case {
        const char* name;
        QImage picture;
        QString expected;
    };
    const Case cases[] = {
        {"a dark terminal in a white margin", page(dark, Qt::black, Qt::white), listed},
        {"a light listing in a dark page", page(light, QColor(220, 220, 220), QColor(30, 30, 36)), listed},
        {"a bold heading, 200 pixels", heading(200), QStringLiteral("Hill IT")},
        {"a bold heading, 280 pixels", heading(280), QStringLiteral("Hill IT")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.picture).toStdString(), c.expected.toStdString());
    }
}

TEST_F(Reading, APageOfColumnsReadsColumnByColumn) {
    const QStringList left{QStringLiteral("The harbour opens at dawn when the"),
                           QStringLiteral("ferries leave for the outer islands"),
                           QStringLiteral("and the market stalls fill the quay"),
                           QStringLiteral("with baskets of fish and warm bread.")};
    const QStringList right{QStringLiteral("Evening brings the lamps along the"),
                            QStringLiteral("old sea wall where the fishermen"),
                            QStringLiteral("mend their nets and talk about the"),
                            QStringLiteral("weather for the week ahead.")};
    const QImage article = test::drawColumns({left, right}, 16, 48);
    EXPECT_EQ(text(article).toStdString(), joined(left + right).toStdString());
    // Each column is one piece of the JSON's boxes per line, not a row of both.
    auto read = full(article);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->observations.size(), 8u);

    // Under a title that runs across the gutter.
    QImage titled(article.width(), article.height() + 50, QImage::Format_RGB32);
    titled.fill(Qt::white);
    {
        QPainter p(&titled);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(22);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QRect(0, 10, titled.width(), 40), Qt::AlignCenter, QStringLiteral("Notes from the harbour town"));
        p.drawImage(0, 50, article);
    }
    EXPECT_EQ(text(titled).toStdString(),
              joined(QStringList{QStringLiteral("Notes from the harbour town")} + left + right).toStdString());

    // A long page, read in several pieces at once, still reads column by column.
    QStringList tallLeft, tallRight;
    for (int i = 0; i < 16; ++i) {
        tallLeft << QStringLiteral("left column line %1 of the story").arg(i + 1);
        tallRight << QStringLiteral("right column line %1 goes on here").arg(i + 1);
    }
    EXPECT_EQ(text(test::drawColumns({tallLeft, tallRight}, 16, 48)).toStdString(), joined(tallLeft + tallRight).toStdString());
}

TEST_F(Reading, TheSquaresOfACodeAreNotText) {
    const QStringList words{QStringLiteral("Scan for the menu"), QStringLiteral("Table twelve")};
    const QImage label = test::drawLines(words, 22).image;
    struct Case {
        const char* format;
        QString payload;
        int width, height;
    };
    const Case cases[] = {{"QRCode", kLink, 240, 240}, {"EAN13", QStringLiteral("4006381333931"), 300, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const QImage code = test::drawCode(QString::fromLatin1(c.format), c.payload, c.width, c.height);
        // The code alone: no text, the code's payload.
        EXPECT_EQ(text(code), QString()) << "the history index reads no text into a code";
        auto alone = full(code);
        ASSERT_TRUE(alone) << alone.error().description.toStdString();
        EXPECT_EQ(alone->text, QString());
        EXPECT_TRUE(alone->observations.empty());
        EXPECT_EQ(alone->codes, QStringList{c.payload});
        // Beside text: the text as it is, the code among the codes.
        const QImage both = beside(label, code, 40);
        EXPECT_EQ(text(both).toStdString(), joined(words).toStdString());
        auto mixed = full(both);
        ASSERT_TRUE(mixed);
        EXPECT_EQ(mixed->text.toStdString(), joined(words).toStdString());
        EXPECT_EQ(mixed->codes, QStringList{c.payload});
    }
}

// A label with icons beside it on its baseline, or a texture below it.
QImage besideLabel(const QImage& other, bool below) {
    const QImage label = test::drawLines({QStringLiteral("Weekly report 3")}, 14).image;
    QImage out(below ? std::max(label.width(), other.width()) : label.width() + other.width(),
               below ? label.height() + other.height() : std::max(label.height(), other.height()),
               QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, below ? 0 : (out.height() - label.height()) / 2, label);
    p.drawImage(below ? 0 : label.width(), below ? label.height() : 0, other);
    return out;
}

// Whole words of both scripts, small and large, dark and light, survive the
// cut; what icons, a title bar's buttons (at 1x and 2x), textures and the
// squares of a code too damaged to decode leave behind does not, alone or
// beside a label.
TEST_F(Reading, UnsureMarksGoAndRealWordsStay) {
    QImage damaged = test::drawCode(QStringLiteral("QRCode"), kLink, 240, 240);
    {
        QPainter p(&damaged);
        p.fillRect(QRect(0, 0, 120, 120), Qt::white);  // one finder pattern gone
    }
    struct Case {
        const char* name;
        QImage picture;
        QString expected;
    };
    const Case cases[] = {
        {"title bar", test::titleBar(QString()), QString()},
        {"title bar with a name", test::titleBar(QStringLiteral("notes.txt - Editor")),
         QStringLiteral("notes.txt - Editor")},
        {"title bar at 2x", test::titleBar(QString(), 2), QString()},
        {"title bar with a name at 2x", test::titleBar(QStringLiteral("notes.txt - Editor"), 2),
         QStringLiteral("notes.txt - Editor")},
        {"a label beside toolbar icons", besideLabel(test::toolbarIcons(), false), QStringLiteral("Weekly report 3")},
        {"a label over a texture", besideLabel(test::texture(), true), QStringLiteral("Weekly report 3")},
        {"icons", test::toolbarIcons(), QString()},
        {"texture", test::texture(), QString()},
        {"damaged code", damaged, QString()},
        {"mixed scripts",
         test::drawLines({QStringLiteral("회의 메모 Meeting notes 2026")}, 24, QStringLiteral("WenQuanYi Micro Hei"))
             .image,
         QStringLiteral("회의 메모 Meeting notes 2026")},
        {"small Korean",
         test::drawLines({QStringLiteral("파일 편집 보기 도움말"), QStringLiteral("최근 프로젝트 열기")}, 16,
                         QStringLiteral("WenQuanYi Micro Hei"))
             .image,
         joined({QStringLiteral("파일 편집 보기 도움말"), QStringLiteral("최근 프로젝트 열기")})},
        {"small English",
         test::drawLines({QStringLiteral("File Edit View Selection Help"), QStringLiteral("Open recent projects (12)")},
                         12)
             .image,
         joined({QStringLiteral("File Edit View Selection Help"), QStringLiteral("Open recent projects (12)")})},
        {"a shell",
         test::drawLines({QStringLiteral("$ git status --short"), QStringLiteral("M notes/ferry-times.md")}, 16,
                         QStringLiteral("DejaVu Sans Mono"), QColor(220, 220, 220), QColor(30, 30, 36))
             .image,
         joined({QStringLiteral("$ git status --short"), QStringLiteral("M notes/ferry-times.md")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.picture).toStdString(), c.expected.toStdString());
    }
}

// Short words are text where they stand among text, however unsure the
// reader is of them: a listing's numbers and names, "I", "0", a lone "e"
// starting a line. And the reader's echoes (a sliver of a glyph read again
// as a mark: "12.", "13°", "x_") are no characters.
TEST_F(Reading, ShortWordsAmongTextStay) {
    const QString mono = QStringLiteral("DejaVu Sans Mono");
    const QStringList ls{QStringLiteral("12  drwxr-xr-x  src"), QStringLiteral("13  -rw-r--r--  README.md"),
                         QStringLiteral("14  -rwxr-xr-x  build.sh")};
    const QStringList gutter{QStringLiteral("  8  lagoon cedar"), QStringLiteral("  9  harbour slate"),
                             QStringLiteral(" 10  meadow"),       QStringLiteral(" 99  orchard violet"),
                             QStringLiteral("100  anchor"),       QStringLiteral("101  finch")};
    const QStringList prose{QStringLiteral("It would rain, or so I am told."),
                            QStringLiteral("To reset it, set x to 0 again."),
                            QStringLiteral("e is near 2.718, a number I like.")};
    auto spaced = [](const QStringList& lines) {
        QStringList out;
        for (const QString& l : lines) out << l.simplified();
        return joined(out);
    };
    struct Case {
        const char* name;
        QImage picture;
        QString expected;
    };
    const Case cases[] = {
        {"ls -l rows", test::drawLines(ls, 16, mono).image, spaced(ls)},
        {"ls -l rows, light on dark", test::drawLines(ls, 14, mono, QColor(220, 220, 220), QColor(30, 30, 36)).image,
         spaced(ls)},
        {"line numbers of one to three digits", test::drawLines(gutter, 13, mono).image, spaced(gutter)},
        {"one-letter words and a digit", test::drawLines(prose, 14, QStringLiteral("DejaVu Serif")).image,
         spaced(prose)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.picture).toStdString(), c.expected.toStdString());
    }
    // Small rows, where the reader misreads a name now and then, still keep
    // each number as it is, with nothing glued to it or to the modes.
    for (int size : {12, 13, 14}) {
        SCOPED_TRACE(size);
        const QStringList lines = text(test::drawLines(ls, size, mono).image).split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QStringList words = lines[i].split(QLatin1Char(' '));
            EXPECT_EQ(words.front(), QString::number(12 + i)) << lines[i].toStdString();
            EXPECT_FALSE(lines[i].contains(QLatin1Char('_'))) << lines[i].toStdString();
        }
    }
}

// Words taken out of a line leave a line whose parts still point at their
// own characters and boxes.
TEST_F(Reading, ALineWithoutSomeWordsKeepsItsPartsInPlace) {
    const auto pic = test::drawLines({QStringLiteral("회의 메모 Meeting notes 2026")}, 24, QStringLiteral("WenQuanYi Micro Hei"));
    ocr::TextRequest r;
    r.languages = OCREngine::defaultLanguages();
    r.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    auto read = OCREngine::perform(r, pic.image);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    const ocr::TextObservation& line = read->front();
    ASSERT_EQ(line.words.size(), 5u);
    const ocr::TextObservation kept = TextFilter::keepWords(line, [&](const ocr::Word& w) {
        return &w != &line.words[1] && &w != &line.words[3];  // without 메모 and notes
    });
    EXPECT_EQ(kept.text, QStringLiteral("회의 Meeting 2026"));
    ASSERT_EQ(kept.words.size(), 3u);
    for (size_t i = 0; i < kept.words.size(); ++i) {
        const size_t from = i == 0 ? 0 : 2 * i;
        EXPECT_EQ(kept.text.mid(kept.words[i].start, kept.words[i].length),
                  line.text.mid(line.words[from].start, line.words[from].length));
        EXPECT_EQ(kept.words[i].box, line.words[from].box);
    }
    EXPECT_EQ(kept.boundingBox(3, 7), line.boundingBox(line.words[2].start, line.words[2].length));
    EXPECT_EQ(kept.box.minX(), line.words[0].box.minX());
    EXPECT_EQ(kept.box.maxX(), line.words[4].box.maxX());
    // A line the reader drew around a code's squares beside its words is
    // as tall as its words once the squares are gone (Copy JSON's boxes).
    ocr::TextObservation beside;
    beside.text = QStringLiteral("Scan #:: menu");
    beside.box = Rect(0, 0, 300, 81);
    beside.words = {{0, 4, Rect(0, 30, 40, 12), 0.99f}, {5, 3, Rect(60, 0, 81, 81), 0.5f}, {9, 4, Rect(160, 31, 48, 11), 0.99f}};
    const ocr::TextObservation words = TextFilter::keepWords(beside, [&](const ocr::Word& w) { return w.box.height() < 20; });
    EXPECT_EQ(words.text, QStringLiteral("Scan menu"));
    EXPECT_EQ(words.box, Rect(0, 30, 208, 12));
    // Pieces joined into one line keep theirs too.
    const ocr::TextObservation both = ReadingOrder::join({kept, kept});
    EXPECT_EQ(both.text, kept.text + QLatin1Char(' ') + kept.text);
    EXPECT_EQ(both.boundingBox(int(kept.text.size()) + 4, 7), kept.boundingBox(3, 7));
}

} // namespace
} // namespace tw

namespace tw {
namespace {

// Text whose first letter touches a busy backdrop reads with marks glued
// to its first word; the word's own sure letters keep it.
TEST_F(Reading, AWordTouchingABusyBackdropIsKept) {
    // A label on a desktop of coloured squares, its first letter against them.
    const QImage screen(qEnvironmentVariable("TW_SOURCE_DIR") + QStringLiteral("/tests/text/fixtures/text-on-mosaic.png"));
    ASSERT_FALSE(screen.isNull());
    // Its first letter may go to the marks it touches; the word stays.
    const QString read = text(screen);
    EXPECT_TRUE(read.contains(QStringLiteral("arbour lights at dusk"))) << read.toStdString();
}

// A window's table whose cells stand five text heights apart, its buttons
// and a page number, as a screen shows them: the page layout reads each
// cell on its own and leaves some out (a row, a column's cell, the
// buttons); read as a block they all come, in their rows.
TEST_F(Reading, AWindowsTableAndButtonsReadWhole) {
    const QImage screen(qEnvironmentVariable("TW_SOURCE_DIR") + QStringLiteral("/tests/text/fixtures/window-table.png"));
    ASSERT_FALSE(screen.isNull());
    EXPECT_EQ(text(screen).toStdString(), "Item Qty Price Total\nTape 3 2 6\nInk 1 8 8\nPaper 12 1 12\nGlue 2 4 8\n"
                                          "OK Cancel\nPage 7");
}

// A settings window as many screens are: a bold heading, a menu bar of
// Korean words, rows of a Korean label and its value far to the right, and
// lines of English; long enough to be read in several spans.
QImage settingsWindow() {
    QImage img(720, 760, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    auto font = [&](const char* family, int px, bool bold = false) {
        QFont f(QString::fromUtf8(family));
        f.setPixelSize(px);
        f.setBold(bold);
        p.setFont(f);
    };
    p.fillRect(0, 0, 720, 28, QColor(236, 236, 236));
    p.setPen(QColor(34, 34, 34));
    font("WenQuanYi Micro Hei", 14);
    int x = 12;
    for (const char* w : {"파일", "편집", "보기", "도움말"}) {
        p.drawText(x, 19, QString::fromUtf8(w));
        x += 52;
    }
    font("DejaVu Sans", 24, true);
    p.drawText(24, 74, QStringLiteral("Sign in"));
    font("DejaVu Sans", 13);
    p.drawText(24, 100, QStringLiteral("Use your Harbour account"));
    const char* rows[][2] = {{"블루투스", "켜짐"}, {"Wi-Fi", "켜짐"}, {"알림", "끔"},          {"소리", "켜짐"},
                             {"Battery", "86%"}, {"위치 서비스", "켜짐"}, {"저장 공간", "128 GB"}, {"언어", "한국어"}};
    int y = 150;
    font("WenQuanYi Micro Hei", 15);
    for (const auto& row : rows) {
        p.drawText(24, y, QString::fromUtf8(row[0]));
        p.drawText(560, y, QString::fromUtf8(row[1]));
        y += 40;
    }
    font("DejaVu Sans", 13);
    for (const char* line : {"Forgot password?", "New here? Create an account", "Version 4.18.2 (build 8841)",
                             "Last sign-in 9:30 from Oslo", "Privacy policy and terms of service"}) {
        p.drawText(24, y, QString::fromUtf8(line));
        y += 30;
    }
    return img;
}

// What is read does not depend on how many threads read it: a page long
// enough for several spans reads the same on one thread, on two and on
// as many as the readers' pool has.
TEST_F(Reading, APageReadsTheSameOnAnyNumberOfThreads) {
    const QStringList dense = [] {
        QStringList out;
        for (int i = 0; i < 30; ++i)
            out << QStringLiteral("Line %1 of the ferry timetable leaves at %2:%3 from pier %4")
                       .arg(i + 1)
                       .arg(6 + i % 12)
                       .arg(i * 7 % 60, 2, 10, QLatin1Char('0'))
                       .arg(i % 4 + 1);
        return out;
    }();
    struct Case {
        const char* name;
        QImage picture;
        QStringList mustRead;
    };
    const Case cases[] = {
        {"a settings window", settingsWindow(),
         {QStringLiteral("Sign"), QStringLiteral("편집"), QStringLiteral("보기"), QStringLiteral("블루투스"),
          QStringLiteral("켜짐"), QStringLiteral("Battery")}},
        {"a timetable of 30 lines", test::drawLines(dense, 14).image, {QStringLiteral("timetable")}},
    };
    const int pool = work::pool(work::Pool::readers)->maxThreadCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QString> first;
        for (const int threads : {1, 2, std::max(3, pool)}) {
            ocr::TextRequest request;
            request.languages = OCREngine::defaultLanguages();
            request.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
            request.maxThreads = threads;
            const auto read = OCREngine::perform(request, c.picture);
            ASSERT_TRUE(read) << read.error().description.toStdString();
            const QString copied = OCREngine::summarize(OCREngine::tidy(*read, {})).first;
            if (!first) first = copied;
            EXPECT_EQ(copied.toStdString(), first->toStdString()) << threads << " threads";
            for (const QString& w : c.mustRead)
                EXPECT_TRUE(copied.split(QRegularExpression(QStringLiteral("\\s+"))).contains(w))
                    << "\"" << w.toStdString() << "\" not read on " << threads << " threads:\n" << copied.toStdString();
        }
    }
}

} // namespace
} // namespace tw
