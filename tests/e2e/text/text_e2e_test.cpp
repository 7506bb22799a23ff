// Copy Text from the hot key of the real program: over a QR code its link
// goes on the clipboard and into a history row; over a terminal listing the
// text pastes line by line, each number with its words, also when the
// terminal is chosen with the white desk around it; ls -l rows keep their
// short numbers and names. Copy Area's hot key acts while the indexer reads
// and right after a Copy Text. A pinned area's row holds its text. A
// picture without text says so.
#include "screen_pages.h"
#include "support/program_holds.h"
#include "support/test_env.h"
#include "text_pictures.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <gtest/gtest.h>

using tw::test::output;
using tw::test::spin;
using tw::test::waitFor;

namespace {

QByteArray xdotool(const QStringList& args) { return output(QStringLiteral("xdotool"), args); }

const QString kLink = QStringLiteral("https://tarnwick.test/menu?table=12");

// A white desktop showing one picture at a fixed place.
class Desk : public QWidget {
public:
    Desk() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {}
    void put(const QImage& picture, QPoint at) {
        picture_ = picture;
        at_ = at;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.drawImage(at_, picture_);
    }

private:
    QImage picture_;
    QPoint at_;
};

class TextE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desk = new Desk;
        desk->setGeometry(0, 0, 1920, 1080);
        desk->show();
        tw::test::waitShown(*desk);
        log.clear();
        app = new QProcess;
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->start(qEnvironmentVariable("TW_APP"), {});
        app->waitForStarted();
        // Its hot keys are taken before it says so.
        waitFor([] { return logText().contains("tarnwick launched"); });
    }
    static void TearDownTestSuite() {
        tw::test::signalProcess(*app, SIGTERM);
        app->waitForFinished(5000);
        holds.say(logText(), "the program's quit");
        delete app;
        delete desk;
    }
    // The holds the program logged during the test (the first one's its
    // launch's too), said for the run's log.
    void TearDown() override { holds.say(logText(), "the program"); }
    static QString logText() {
        log += QString::fromUtf8(app->readAll());
        return log;
    }
    static QString clipboardText() {
        return QString::fromUtf8(output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                                 QStringLiteral("-o")}));
    }
    static QString lastRow() {
        const QString db = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick/history.sqlite");
        return QString::fromUtf8(output(QStringLiteral("sqlite3"),
                                        {db, QStringLiteral("SELECT kind, text FROM captures ORDER BY id DESC LIMIT 1;")}))
            .trimmed();
    }

    static QString query(const QString& sql) {
        const QString db = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick/history.sqlite");
        return QString::fromUtf8(output(QStringLiteral("sqlite3"), {db, sql})).trimmed();
    }

    // Presses a hot key; true once the overlay it brings up is on screen
    // and holds the pointer (a drag is then its).
    static bool pressForOverlay(const QString& key) {
        const int overlays = int(logText().count(QStringLiteral("overlay presented in")));
        xdotool({QStringLiteral("key"), key});
        return waitFor([&] { return logText().count(QStringLiteral("overlay presented in")) > overlays; }) &&
               waitFor([] { return tw::test::pointerGrabbed(); });
    }
    // Shows `picture` on the desk, and waits until the screen has it.
    static void put(const QImage& picture, QPoint at) {
        desk->put(picture, at);
        tw::test::waitShown(*desk);
    }

    // Drags over `area` on the overlay, from its top left to its bottom right.
    static void dragOver(const QRect& area) {
        xdotool({QStringLiteral("mousemove"), QString::number(area.left()), QString::number(area.top()),
                 QStringLiteral("mousedown"), QStringLiteral("1")});
        xdotool({QStringLiteral("mousemove"), QString::number(area.center().x()), QString::number(area.center().y())});
        spin(50);
        xdotool({QStringLiteral("mousemove"), QString::number(area.right()), QString::number(area.bottom())});
        spin(50);
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    // Shows `picture` and chooses it, grown by `margin` on each side, on the
    // overlay of `hotkey`. False when no overlay came.
    bool chooseOver(const QString& hotkey, const QImage& picture, int margin) {
        const QPoint at(300, 200);
        put(picture, at);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("100")});
        if (!pressForOverlay(hotkey)) return false;
        dragOver(QRect(at - QPoint(margin, margin), picture.size() + QSize(2 * margin, 2 * margin)));
        return true;
    }

    // Runs Copy Text from its hot key over the picture grown by `margin` on
    // each side, and gives what the clipboard then holds.
    QString copyTextOver(const QImage& picture, int margin) {
        tw::test::markClipboard();
        if (!chooseOver(QStringLiteral("ctrl+shift+l"), picture, margin)) return QStringLiteral("<no overlay>");
        QString got;
        waitFor([&] {
            got = clipboardText();
            return !got.isEmpty() && got != QStringLiteral("marker");
        }, 30000);
        return got;
    }

    static inline Desk* desk = nullptr;
    static inline QProcess* app = nullptr;
    static inline QString log;
    static inline tw::test::NewHolds holds;
};

// The pin's case has a program of its own, started first: the indexer reads
// at idle priority, and on a machine whose every core is busy it may get too
// little time to read the dense pages the other cases grab before it reaches
// the pin.
class TextE2EPin : public TextE2E {};

// A pinned area's row holds the text in it, as a grab's row does.
TEST_F(TextE2EPin, APinsRowHoldsTheTextOfItsArea) {
    ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
    const QStringList lines{QStringLiteral("Ferry times for the outer islands"),
                            QStringLiteral("Leaves at 9 from pier 4")};
    const QImage note = tw::test::drawLines(lines, 18).image;
    ASSERT_TRUE(chooseOver(QStringLiteral("ctrl+alt+5"), note, 10)) << logText().toStdString();
    EXPECT_TRUE(
        waitFor([&] { return lastRow() == QStringLiteral("pin_image|") + lines.join(QLatin1Char('\n')); }, 180000))
        << lastRow().toStdString();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
}

TEST_F(TextE2E, AQRCodeCopiesItsLink) {
    ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
    const QString got = copyTextOver(tw::test::drawCode(QStringLiteral("QRCode"), kLink, 240, 240), 20);
    EXPECT_EQ(got.toStdString(), kLink.toStdString()) << logText().toStdString();
    EXPECT_TRUE(waitFor([] { return lastRow() == QStringLiteral("ocr|") + kLink; })) << lastRow().toStdString();
}

TEST_F(TextE2E, ATerminalListingPastesLineByLine) {
    ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
    const QStringList words{QStringLiteral("lagoon cedar marble finch"), QStringLiteral("harbour slate lantern"),
                            QStringLiteral("meadow copper kettle")};
    QStringList listing, expected;
    for (int i = 0; i < 10; ++i) {
        const QString number = QStringLiteral("%1").arg(280 + i, 4, 10, QLatin1Char('0'));
        listing << number + QStringLiteral("  ") + words[i % words.size()];
        expected << number + QLatin1Char(' ') + words[i % words.size()];
    }
    const QImage terminal = tw::test::drawLines(listing, 16, QStringLiteral("DejaVu Sans Mono"), QColor(220, 220, 220),
                                                QColor(30, 30, 36)).image;
    // Inside the terminal's window, as its text is chosen.
    const QString got = copyTextOver(terminal, -4);
    EXPECT_EQ(got.toStdString(), expected.join(QLatin1Char('\n')).toStdString()) << logText().toStdString();
}

TEST_F(TextE2E, ADarkTerminalChosenWithItsWhiteMarginKeepsItsNumbers) {
    ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
    QStringList expected;
    for (const QString& line : tw::test::terminalListing()) expected << QString(line).replace(QStringLiteral("  "), QStringLiteral(" "));
    const QImage terminal = tw::test::drawLines(tw::test::terminalListing(), 16, QStringLiteral("DejaVu Sans Mono"),
                                                QColor(220, 220, 220), QColor(30, 30, 36)).image;
    // Well around the terminal: more of the white desk than of the terminal.
    const QString got = copyTextOver(terminal, 120);
    EXPECT_EQ(got.toStdString(), expected.join(QLatin1Char('\n')).toStdString()) << logText().toStdString();
}

// A hot key acts while the program reads: Copy Area, pressed while the
// indexer still reads a page of text grabbed a moment before and right after
// a Copy Text of ten lines, brings up its overlay and copies the area chosen.
TEST_F(TextE2E, CopyAreaActsWhileTheIndexerReadsAndAfterCopyText) {
    ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
    // A page dense with text, which takes the indexer a while.
    std::vector<QStringList> columns(3);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 60; ++i)
            columns[size_t(c)] << tw::test::terminalListing()[(i + c) % 10] + QStringLiteral(" column %1").arg(c + 1);
    const QImage page = tw::test::drawColumns(columns, 13, 40, 0, QStringLiteral("DejaVu Sans Mono"));
    const QPoint at(20, 20);
    put(page, at);
    ASSERT_TRUE(pressForOverlay(QStringLiteral("ctrl+shift+2"))) << logText().toStdString();
    dragOver(QRect(at, page.size()));
    QString pageRow;
    ASSERT_TRUE(waitFor([&] {
        pageRow = query(QStringLiteral("SELECT id FROM captures WHERE kind = 'image' ORDER BY id DESC LIMIT 1;"));
        return !pageRow.isEmpty();
    }));
    const QString stillReading =
        QStringLiteral("SELECT text IS NULL OR text = '' FROM captures WHERE id = %1;").arg(pageRow);

    const QString text = copyTextOver(tw::test::drawLines(tw::test::terminalListing(), 16).image, 8);
    EXPECT_TRUE(text.contains(QStringLiteral("0289"))) << text.toStdString();
    const bool reading = query(stillReading) == QStringLiteral("1");
    ASSERT_TRUE(pressForOverlay(QStringLiteral("ctrl+shift+2"))) << logText().toStdString();
    EXPECT_TRUE(reading) << "the indexer had read the page before the press";
    const QRect area(1500, 700, 200, 120);
    dragOver(area);
    QImage copied;
    EXPECT_TRUE(waitFor([&] {
        copied = QImage::fromData(output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                                   QStringLiteral("-t"), QStringLiteral("image/png"),
                                                                   QStringLiteral("-o")}));
        return std::abs(copied.width() - area.width()) <= 2 && std::abs(copied.height() - area.height()) <= 2;
    })) << copied.width() << "x" << copied.height();
}

// Short words among text: the rows of an ls -l listing paste with their
// numbers and names, on the clipboard and in the History row.
TEST_F(TextE2E, ListingRowsPasteWithTheirNumbersAndNames) {
    ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
    const QStringList rows{QStringLiteral("12  drwxr-xr-x  src"), QStringLiteral("13  -rw-r--r--  README.md"),
                           QStringLiteral("14  -rwxr-xr-x  build.sh")};
    QStringList expected;
    for (const QString& r : rows) expected << r.simplified();
    const QImage listing =
        tw::test::drawLines(rows, 14, QStringLiteral("DejaVu Sans Mono"), QColor(220, 220, 220), QColor(30, 30, 36))
            .image;
    const QString got = copyTextOver(listing, 0);
    EXPECT_EQ(got.toStdString(), expected.join(QLatin1Char('\n')).toStdString()) << logText().toStdString();
    EXPECT_TRUE(waitFor([&] { return lastRow() == QStringLiteral("ocr|") + expected.join(QLatin1Char('\n')); }))
        << lastRow().toStdString();
}

// Light text on colours (a selected row, a count badge, a button) pastes
// with Copy Text and is kept in the History row.
TEST_F(TextE2E, LightTextOnColoursPastesAndIsKept) {
    ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
    QImage page(360, 250, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter p(&page);
        const QStringList rows{QStringLiteral("Documents"), QStringLiteral("Downloads"), QStringLiteral("Music")};
        for (int i = 0; i < rows.size(); ++i)
            tw::test::filledLabel(p, QRect(10, 10 + 28 * i, 200, 26), rows[i], i == 1 ? QColor(47, 111, 222) : Qt::white,
                                  i == 1 ? Qt::white : QColor(30, 30, 30), 13, QStringLiteral("DejaVu Sans"), 4);
        tw::test::filledLabel(p, QRect(20, 190, 110, 34), QStringLiteral("Sign up"), QColor(30, 150, 80), Qt::white, 14);
    }
    const QString got = copyTextOver(page, 0);
    const QStringList pasted = got.split(QLatin1Char('\n'));
    for (const char* line : {"Documents", "Downloads", "Music", "Sign up"})
        EXPECT_TRUE(pasted.contains(QString::fromLatin1(line))) << line << " not in:\n" << got.toStdString();
    EXPECT_TRUE(waitFor([&] { return lastRow() == QStringLiteral("ocr|") + got; })) << lastRow().toStdString();
}

// Words that stand apart on real screens (spreadsheet cells, a table of
// digits, labels, a page number, a tight selection of a label, calendar
// days, dialog buttons, a terminal's listing in columns) paste with
// Copy Text, and the History row holds the same text, so search finds them.
TEST_F(TextE2E, CellsLabelsAndPageNumbersOfRealScreensPasteAndAreKept) {
    ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
    const struct {
        const char* page;
        QStringList lines; // each a whole line of what pastes
        // Each the end of a line of what pastes: the dialog's focused OK
        // button, framed and read as "Ok", may begin its row of buttons.
        QStringList ends = {};
    } cases[] = {
        {"sheet.png", {QStringLiteral("4 Ink 1 8 8"), QStringLiteral("5 Tape 3 2 6")}},
        {"digits.png", {QStringLiteral("Team Mon Tue Wed Thu Fri"), QStringLiteral("Blue 4 1 9 6 8")}},
        {"lone.png", {QStringLiteral("Product designer"), QStringLiteral("A 4"), QStringLiteral("7")}},
        {"rating-tight.png", {QStringLiteral("Rating"), QStringLiteral("4")}},
        {"pagenum.png", {QStringLiteral("2.3 Results"), QStringLiteral("7")}},
        {"calendar.png", {QStringLiteral("2 3 4 5 6 7 8"), QStringLiteral("30 31")}},
        {"dialog-shifted.png",
         {QStringLiteral("Save the changes to report.txt before closing?")},
         {QStringLiteral("No Cancel")}},
        {"terminal.png",
         {QStringLiteral("-rw-r--r-- 1 root root 230 06:51 dialog.py"),
          QStringLiteral("-rw-r--r-- 1 root root 40000 06:52 warden-notes.md")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const QImage page(qEnvironmentVariable("TW_SOURCE_DIR") + QStringLiteral("/tests/text/fixtures/pages/") +
                          QString::fromLatin1(c.page));
        ASSERT_FALSE(page.isNull());
        const QString got = copyTextOver(page, 0);
        const QStringList pasted = got.split(QLatin1Char('\n'));
        for (const QString& line : c.lines)
            EXPECT_TRUE(pasted.contains(line)) << line.toStdString() << " not in:\n" << got.toStdString();
        for (const QString& end : c.ends)
            EXPECT_TRUE(std::any_of(pasted.begin(), pasted.end(),
                                    [&](const QString& l) { return l == end || l.endsWith(QLatin1Char(' ') + end); }))
                << end.toStdString() << " ends no line of:\n" << got.toStdString();
        EXPECT_TRUE(waitFor([&] { return lastRow() == QStringLiteral("ocr|") + got; })) << lastRow().toStdString();
    }
}

// A picture without text (a plasma with grain, a photo-like screen): Copy
// Text says "No text found" and leaves the clipboard as it was.
TEST_F(TextE2E, APictureWithoutTextSaysNoTextFound) {
    ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
    for (const QImage& picture : {tw::test::plasma(900, 600), tw::test::photoLike(900, 600)}) {
        tw::test::markClipboard();
        const QString said = QStringLiteral("ocr: no text found in area");
        const int before = int(logText().count(said));
        ASSERT_TRUE(chooseOver(QStringLiteral("ctrl+shift+l"), picture, -4)) << logText().toStdString();
        EXPECT_TRUE(waitFor([&] { return logText().count(said) > before; }, 30000)) << logText().toStdString();
        EXPECT_EQ(clipboardText().toStdString(), "marker");
    }
}

} // namespace
