// Figures in Copy Text, read off small pictures of one line: every digit,
// sign and opening bracket the ink shows is copied as drawn (a lone digit
// among words, a plus the reader takes for a "4", a sign after a bracket,
// a sign touching its digit); and what the page tells of small marks: a
// tick drawn with a pen is a drawing, a small digit whose top edge runs as
// a tick's is not.
#include "figure_pages.h"
#include "reading/ocr_page.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "text/ocr_engine.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <gtest/gtest.h>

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
