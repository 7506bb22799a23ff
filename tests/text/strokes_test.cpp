// Pictures without text are known from their pixels before any reading:
// a photo-like screen, a plasma with grain, gradients and soft shapes hold
// no stroke of a letter; every picture with text, however small, light,
// coloured or laid over a photo, holds some. A picture without text then
// costs no reading at all.
#include "reading/ocr.h"
#include "reading/ocr_page.h"
#include "reading/ocr_strokes.h"
#include "screen_pages.h"
#include "text_pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace tw {
namespace {

bool holdsText(const QImage& picture) { return ocr::mayHoldText(ocr::greyOf(picture)); }

QImage fixture(const char* name) {
    return QImage(qEnvironmentVariable("TW_SOURCE_DIR") + QStringLiteral("/tests/text/fixtures/") +
                  QString::fromLatin1(name));
}

QImage gradient(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(20, 40, 90));
    g.setColorAt(0.5, QColor(200, 120, 160));
    g.setColorAt(1, QColor(250, 240, 200));
    p.fillRect(img.rect(), g);
    return img;
}

// Soft shapes of every colour, strongly blurred, on a dark ground: a video
// frame out of focus.
QImage softShapes(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(QColor(16, 16, 24));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        const QPointF at(40 + (i * 97) % (width - 80), 40 + (i * 61) % (height - 80));
        QRadialGradient blob(at, 60);
        blob.setColorAt(0, QColor::fromHsv((i * 47) % 360, 200, 255));
        blob.setColorAt(1, QColor(16, 16, 24, 0));
        p.setBrush(blob);
        p.drawEllipse(at, 60, 60);
    }
    return img;
}

// A caption in white with a dark edge over a photo-like picture, as a video
// or a meme shows it.
QImage captionOverPhoto() {
    QImage img = test::photoLike(800, 450, 3);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(28);
    f.setBold(true);
    QPainterPath text;
    text.addText(QPointF(60, 400), f, QStringLiteral("See you at the harbour"));
    p.strokePath(text, QPen(QColor(10, 10, 10), 3));
    p.fillPath(text, Qt::white);
    return img;
}

QImage lines(const QString& text, int pixelSize, const QString& family = QStringLiteral("DejaVu Sans"),
             QColor ink = Qt::black, QColor ground = Qt::white) {
    return test::drawLines({text}, pixelSize, family, ink, ground).image;
}

TEST(TextCells, PicturesWithoutTextHoldNoStrokeAndEveryTextDoes) {
    struct Case {
        const char* what;
        QImage picture;
        bool text;
    };
    const QString mono = QStringLiteral("DejaVu Sans Mono"), hangul = QStringLiteral("WenQuanYi Micro Hei");
    const Case cases[] = {
        {"a photo-like screen", test::photoLike(1920, 1080), false},
        {"a photo-like screen of another seed", test::photoLike(1280, 720, 9), false},
        {"a plasma with grain", test::plasma(1920, 1080), false},
        {"a plasma with grain, a part of it", test::plasma(640, 400, 5), false},
        {"a gradient", gradient(800, 600), false},
        {"soft shapes out of focus", softShapes(800, 500), false},
        {"a blank page", lines(QString(), 14), false},
        {"a line of 14 px text", lines(QStringLiteral("Meeting at 9 in room B"), 14), true},
        {"tiny text", lines(QStringLiteral("fine print, 9 px"), 9), true},
        {"light grey text", lines(QStringLiteral("Search the archive"), 13, QStringLiteral("DejaVu Sans"),
                                  QColor(160, 160, 160)), true},
        {"a dark terminal", lines(QStringLiteral("$ wc -l notes.txt"), 15, mono, QColor(220, 220, 220),
                                  QColor(30, 30, 34)), true},
        {"white on a blue button", lines(QStringLiteral("Sign up"), 14, QStringLiteral("DejaVu Sans"), Qt::white,
                                         QColor(30, 110, 230)), true},
        {"a line of Hangul", lines(QStringLiteral("오늘 회의 너무 길었어 ㅠㅠ"), 17, hangul), true},
        {"a large heading", lines(QStringLiteral("Quarterly report"), 72), true},
        {"a bold heading of 280 px", test::boldHeading(280), true},
        {"a lone digit", lines(QStringLiteral("7"), 12), true},
        {"a caption over a photo", captionOverPhoto(), true},
        {"labels of a form", fixture("pages/lone.png"), true},
        {"a terminal", fixture("pages/terminal.png"), true},
        {"a word on a mosaic", fixture("text-on-mosaic.png"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(holdsText(c.picture), c.text) << c.what;
}

// Each of the everyday screens holds text, however it was cropped.
TEST(TextCells, EveryEverydayScreenHoldsTextAtAnyCrop) {
    for (const test::ScreenPage& page : test::screenPages()) {
        const std::pair<const char*, QImage> crops[] = {{"tight", page.image},
                                                        {"3 px around", test::withMargin(page.image, 3)},
                                                        {"10 px around", test::withMargin(page.image, 10)},
                                                        {"shifted 3 px", test::shifted(page.image, 3)}};
        for (const auto& [how, crop] : crops) {
            EXPECT_TRUE(holdsText(crop)) << page.name << ", " << how;
        }
    }
}

// The cells with text are where the text is: a caption in one corner of a
// photo, and nowhere else.
TEST(TextCells, TheCellsOfTextLieOnTheText) {
    QImage img = test::photoLike(640, 360, 4);
    {
        QPainter p(&img);
        p.fillRect(QRect(20, 20, 200, 40), Qt::white);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QRect(20, 20, 200, 40), Qt::AlignCenter, QStringLiteral("Harbour at dusk"));
    }
    const ocr::TextCells cells(ocr::greyOf(img));
    EXPECT_TRUE(cells.near(QRect(20, 20, 200, 40), 0));
    EXPECT_FALSE(cells.near(QRect(0, 100, 640, 260), 0));
    EXPECT_FALSE(cells.near(QRect(300, 0, 340, 100), 0));
}

// A picture without text is not read at all: no engine run, no line.
TEST(TextCells, APictureWithoutTextCostsNoReading) {
    for (const QImage& picture : {test::plasma(1920, 1080), test::photoLike(1920, 1080)}) {
        ocr::TextRequest request;
        request.languages = {QStringLiteral("ko-KR"), QStringLiteral("en-US")};
        request.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        request.engineRuns = std::make_shared<std::atomic<int>>(0);
        const auto read = test::offGuiThread([&] { return ocr::recognizeText(picture, request); });
        ASSERT_TRUE(read) << read.error().text.toStdString();
        EXPECT_TRUE(read->empty());
        EXPECT_EQ(request.engineRuns->load(), 0);
    }
}

} // namespace
} // namespace tw
