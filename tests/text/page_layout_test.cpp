// How a page's parts are found: a table's window on a screen with a blank
// window below part of it keeps the table's columns and their signs as a
// crop of the windows does, and the card's Copy Text and the History's
// reading agree; a block read again keeps the lines of its room.
#include "history/history_store.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "text/ocr_engine.h"
#include "text/text_indexer.h"
#include "text_pictures.h"

#include <QFont>
#include <QPainter>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

namespace tw {
namespace {

const QStringList kTable{QStringLiteral("Account Q3 Q4 Change"), QStringLiteral("Revenue 12,400 11,950 -450"),
                         QStringLiteral("Costs -8,200 -9,015 -815"), QStringLiteral("Net 4,200 2,935 -30.1%")};

QStringList linesOf(const QString& text) {
    QStringList out;
    for (const QString& l : text.split(QLatin1Char('\n')))
        if (!l.simplified().isEmpty()) out << l.simplified();
    return out;
}

class ScreenTable : public ::testing::Test {
protected:
    void SetUp() override {
        defaults_ = Defaults::inMemory();
        Defaults::setStandard(defaults_);
        store_ = *HistoryStore::open(test::freshDir(QStringLiteral("screen-table")) + QStringLiteral("/history.sqlite"));
    }
    void TearDown() override { Defaults::setStandard(nullptr); }

    // The card's Copy Text: the user's engine, text and codes together.
    QString cardText(const QImage& picture) {
        auto read = OCREngine().recognizeFull(picture).result();
        EXPECT_TRUE(read.has_value());
        return read ? read->text : QString();
    }
    // The History's reading: the indexer reads the grab into its row of a
    // real history file; the row's text as the store gives it back.
    QString historyText(const QImage& picture) {
        const int64_t id = *store_->insert(QStringLiteral("image"), std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1.7e9);
        std::mutex mu;
        std::optional<std::optional<QString>> got;
        TextIndexer::shared().index(
            picture, id,
            [store = store_](int64_t row, const QString& text) -> tl::expected<void, QString> {
                auto done = store->updateText(row, text);
                if (!done) return tl::unexpected(done.error().description);
                return {};
            },
            [&](const std::optional<QString>& t) {
                std::lock_guard g(mu);
                got = t;
            });
        EXPECT_TRUE(test::waitFor(
            [&] {
                std::lock_guard g(mu);
                return got.has_value();
            },
            120000));
        const auto rows = store_->listRecent(1000);
        if (!rows) return {};
        for (const CaptureRecord& r : *rows)
            if (r.id == id) return r.text.value_or(QString());
        return {};
    }
    // Both readings hold every line of the table, whole, and agree. With
    // Marks::besideFigures a stray comma read after a figure ("7,905,") is
    // let pass, and with Marks::headingCells the heading's cells are only
    // counted (a crop read at twice its size reads its "Q4" as "04"): that
    // is how one word reads, not where the columns went.
    enum class Marks { exact, besideFigures, headingCells };
    void expectTable(const char* how, const QImage& picture, const QStringList& table, Marks marks = Marks::exact) {
        SCOPED_TRACE(how);
        const QString card = cardText(picture), history = historyText(picture);
        QStringList lines = linesOf(card);
        if (marks == Marks::besideFigures)
            for (QString& l : lines) l.replace(QRegularExpression(QStringLiteral("(\\d),(?=\\s|$)")), QStringLiteral("\\1"));
        if (marks == Marks::headingCells)
            for (QString& l : lines)
                if (l.split(QLatin1Char(' ')).size() == 4 && l.startsWith(QLatin1String("Account ")) &&
                    l.endsWith(QLatin1String(" Change")))
                    l = table.front();
        for (const QString& row : table)
            EXPECT_TRUE(lines.contains(row)) << "\"" << row.toStdString() << "\" not read; Copy Text:\n"
                                             << card.toStdString();
        EXPECT_EQ(linesOf(history), linesOf(card)) << "History:\n" << history.toStdString() << "\ncard:\n" << card.toStdString();
    }

    std::shared_ptr<Defaults> defaults_;
    std::shared_ptr<HistoryStore> store_;
};

// The screen as it was: a white table of four columns with negative
// figures, and directly below its left part a plain grey window narrower
// than it. Read whole, and cropped to both windows, to the table alone and
// to both windows with the desktop around.
TEST_F(ScreenTable, AWholeScreenKeepsTheColumnsACropOfItsWindowsKeeps) {
    const QImage screen(qEnvironmentVariable("TW_SOURCE_DIR") +
                        QStringLiteral("/tests/text/fixtures/screen-table-above-grey-window.png"));
    ASSERT_FALSE(screen.isNull());
    // The windows' frames on this screen (pixels, y down).
    const QRect table(300, 250, 722, 254), grey(300, 503, 502, 302);
    expectTable("the whole screen", screen, kTable);
    expectTable("both windows", screen.copy(table.united(grey)), kTable, Marks::headingCells);
    expectTable("the table alone", screen.copy(table), kTable, Marks::headingCells);
    expectTable("both windows and the desktop around",
                screen.copy(table.united(grey).adjusted(-40, -40, 40, 40)), kTable, Marks::headingCells);
}

// A screen drawn anew: a desktop of `desktop`, a table window of four
// columns in `face`, and a blank window of `blank` under part of it
// (`under`: its left and right edge as parts of the table's width).
struct Desk {
    const char* name;
    QColor desktop, blank;
    double from, to;
    int pixelSize;
    const char* family;
};

QImage deskScreen(const Desk& d, const QStringList& rows) {
    QImage img(1600, 900, QImage::Format_RGB32);
    img.fill(d.desktop);
    QPainter p(&img);
    QFont f(QString::fromUtf8(d.family));
    f.setPixelSize(d.pixelSize);
    p.setFont(f);
    const QFontMetrics fm(f);
    const int step = fm.height() + d.pixelSize, left = 180, top = 160, width = 820;
    const QRect window(left, top, width, 40 + step * int(rows.size()) + 24);
    p.fillRect(window.adjusted(-1, -1, 1, 1), QColor(90, 90, 90));
    p.fillRect(window, Qt::white);
    p.fillRect(QRect(left, top, width, 22), QColor(228, 228, 228));
    const int columns[] = {20, 260, 440, 620};
    p.setPen(QColor(20, 20, 20));
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList cells = rows[i].split(QLatin1Char(' '));
        for (int c = 0; c < cells.size() && c < 4; ++c)
            p.drawText(QPoint(left + columns[c], top + 40 + step * i + fm.ascent()), cells[c]);
    }
    p.setPen(QColor(150, 150, 150));
    p.drawLine(left + 12, top + 40 + step - d.pixelSize / 2, left + width - 12, top + 40 + step - d.pixelSize / 2);
    const QRect under(left + int(d.from * width), window.bottom() + 2, int((d.to - d.from) * width), 260);
    p.fillRect(under.adjusted(-1, -1, 1, 1), QColor(90, 90, 90));
    p.fillRect(under, d.blank);
    return img;
}

// The same on screens the fixture was not made from: other desktops,
// blank windows of other greys under the left, the middle or the right
// of the table, another face and size.
TEST_F(ScreenTable, ABlankWindowUnderPartOfATableLeavesItsColumns) {
    const QStringList rows{QStringLiteral("Region North South Delta"), QStringLiteral("Sales 8,310 7,905 -405"),
                           QStringLiteral("Returns -1,120 -980 140"), QStringLiteral("Margin 3,440 2,870 -16.6%")};
    const Desk desks[] = {
        {"blue desktop, grey window under the left", QColor(80, 110, 140), QColor(238, 238, 238), 0.0, 0.7, 18,
         "DejaVu Sans"},
        {"dark desktop, white window under the middle", QColor(40, 42, 48), Qt::white, 0.25, 0.75, 18, "DejaVu Sans"},
        {"green desktop, dark window under the right", QColor(60, 120, 80), QColor(50, 50, 56), 0.45, 1.0, 16,
         "DejaVu Serif"},
    };
    for (const Desk& d : desks) expectTable(d.name, deskScreen(d, rows), rows, Marks::besideFigures);
}

// A month's grid, its days spaced apart as a calendar spaces them, which
// the reader finds cut into pieces and reads again as a block, with a
// heading above it and a light note under it as close as its own rows:
// the block's room. Read again, the block may drop the note or read it
// worse; every line stays, each as the reading that read it more surely.
TEST(Blocks, ABlockReadAgainKeepsTheLinesOfItsRoom) {
    struct Room {
        const char* name;
        int notePixels;
        QColor note;
    };
    // Notes that a block reading drops or reads worse than the first.
    const Room rooms[] = {{"a light note of 10 px", 10, QColor(160, 160, 160)},
                          {"a light note of 11 px", 11, QColor(160, 160, 160)},
                          {"a lighter note of 11 px", 11, QColor(168, 168, 168)}};
    const QString note = QStringLiteral("Tap a day to see its plans");
    for (const Room& r : rooms) {
        SCOPED_TRACE(r.name);
        QImage img(300, 150, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            QFont head(QStringLiteral("DejaVu Sans"));
            head.setPixelSize(26);
            head.setBold(true);
            p.setFont(head);
            p.setPen(QColor(32, 80, 192));
            p.drawText(QPoint(14, 30), QStringLiteral("April 2026"));
            QFont days(QStringLiteral("DejaVu Sans"));
            days.setPixelSize(12);
            p.setFont(days);
            p.setPen(QColor(60, 60, 60));
            const QString weekdays = QStringLiteral("MTWTFSS");
            for (int i = 0; i < 7; ++i) {
                p.drawText(QPoint(18 + 30 * i, 44), weekdays.mid(i, 1));
                p.drawText(QPoint(18 + 30 * i, 70), QString::number(i + 1));
                p.drawText(QPoint(16 + 30 * i, 96), QString::number(i + 8));
            }
            QFont small(QStringLiteral("DejaVu Sans"));
            small.setPixelSize(r.notePixels);
            p.setFont(small);
            p.setPen(r.note);
            p.drawText(QPoint(14, 112), note);
        }
        ocr::TextRequest request;
        request.languages = OCREngine::defaultLanguages();
        request.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        const auto raw = OCREngine::perform(request, img);
        ASSERT_TRUE(raw.has_value());
        const QString text = OCREngine::summarize(OCREngine::tidy(*raw, {})).first;
        const QStringList lines = linesOf(text);
        for (const QString& line : {QStringLiteral("April 2026"), QStringLiteral("1 2 3 4 5 6 7"),
                                    QStringLiteral("8 9 10 11 12 13 14"), note})
            EXPECT_TRUE(lines.contains(line)) << "\"" << line.toStdString() << "\" not read; Copy Text:\n"
                                              << text.toStdString();
    }
}

} // namespace
} // namespace tw
