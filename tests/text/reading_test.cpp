// What Copy Text and the history index make of a reading, over real
// Tesseract and zxing: pieces on one baseline stay one line (a terminal
// listing, a table), a page of columns reads column by column, the squares
// of a code are not text, and marks the reader is unsure of are dropped
// while real English and Korean words stay.
#include "platform/defaults.h"
#include "text/ocr_engine.h"
#include "text/reading_order.h"
#include "text/text_filter.h"
#include "text_pictures.h"

#include <QPainter>
#include <QRandomGenerator>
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
    // miss on a loaded machine.
    static QString text(const QImage& picture) {
        QFuture<tl::expected<QString, OCRError>> f = OCREngine().recognize(picture);
        f.waitForFinished();
        auto read = f.result();
        if (!read) return read.error().isNoText() ? QString() : QStringLiteral("<failed>");
        return *read;
    }
    static tl::expected<OCREngine::OCRFullResult, OCRError> full(const QImage& picture) {
        QFuture<tl::expected<OCREngine::OCRFullResult, OCRError>> f = OCREngine().recognizeFull(picture);
        f.waitForFinished();
        return f.result();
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

// A window's title bar in a window manager's usual look: a blue band, the
// name in white, and minimise, maximise and close buttons as small framed
// squares with their marks inside.
QImage titleBar(const QString& title) {
    QImage img(420, 22, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient band(0, 0, 0, 22);
    band.setColorAt(0, QColor(150, 180, 225));
    band.setColorAt(1, QColor(110, 145, 200));
    p.fillRect(img.rect(), band);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    if (!title.isEmpty()) p.drawText(QRect(0, 0, 360, 22), Qt::AlignCenter, title);
    for (int i = 0; i < 3; ++i) {
        const QRect button(356 + 20 * i, 4, 14, 14);
        p.setPen(QColor(60, 80, 120));
        p.setBrush(QColor(200, 215, 240));
        p.drawRect(button);
        p.setPen(QPen(QColor(40, 50, 70), 2));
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

// Toolbar icons: a gear, a folder, a magnifier, a bell.
QImage icons() {
    QImage img(300, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 3));
    p.drawEllipse(QPoint(30, 30), 12, 12);
    for (int a = 0; a < 8; ++a) {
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
    p.drawArc(220, 14, 24, 28, 0, 180 * 16);
    p.drawLine(220, 28, 220, 40);
    p.drawLine(244, 28, 244, 40);
    p.drawLine(216, 40, 248, 40);
    return img;
}

// A woven texture of fine strokes.
QImage texture() {
    QImage img(320, 120, QImage::Format_RGB32);
    img.fill(QColor(245, 240, 230));
    QPainter p(&img);
    QRandomGenerator rng(7);
    p.setPen(QPen(QColor(120, 100, 80), 2));
    for (int i = 0; i < 160; ++i) {
        const int x = int(rng.bounded(320)), y = int(rng.bounded(120));
        p.drawLine(x, y, x + int(rng.bounded(9)) - 4, y + int(rng.bounded(9)) - 4);
    }
    return img;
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
    auto heading = [](int pixelSize) {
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
    };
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

// Whole words of both scripts, small and large, dark and light, survive the
// cut; what icons, a title bar's buttons, textures and the squares of a code
// too damaged to decode leave behind does not.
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
        {"title bar", titleBar(QString()), QString()},
        {"title bar with a name", titleBar(QStringLiteral("notes.txt - Editor")), QStringLiteral("notes.txt - Editor")},
        {"icons", icons(), QString()},
        {"texture", texture(), QString()},
        {"damaged code", damaged, QString()},
        {"mixed scripts",
         test::drawLines({QStringLiteral("회의 메모 Meeting notes 2026")}, 24, QStringLiteral("WenQuanYi Micro Hei")).image,
         QStringLiteral("회의 메모 Meeting notes 2026")},
        {"small Korean",
         test::drawLines({QStringLiteral("파일 편집 보기 도움말"), QStringLiteral("최근 프로젝트 열기")}, 16,
                         QStringLiteral("WenQuanYi Micro Hei"))
             .image,
         joined({QStringLiteral("파일 편집 보기 도움말"), QStringLiteral("최근 프로젝트 열기")})},
        {"small English",
         test::drawLines({QStringLiteral("File Edit View Selection Help"), QStringLiteral("Open recent projects (12)")}, 12)
             .image,
         joined({QStringLiteral("File Edit View Selection Help"), QStringLiteral("Open recent projects (12)")})},
        {"a shell", test::drawLines({QStringLiteral("$ git status --short"), QStringLiteral("M notes/ferry-times.md")}, 16,
                                    QStringLiteral("DejaVu Sans Mono"), QColor(220, 220, 220), QColor(30, 30, 36))
                        .image,
         joined({QStringLiteral("$ git status --short"), QStringLiteral("M notes/ferry-times.md")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.picture).toStdString(), c.expected.toStdString());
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

} // namespace
} // namespace tw
