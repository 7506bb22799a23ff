// How many words Copy Text gets right, against the text engine's own command
// line on the same pictures: small pages with their true text (a terminal
// listing, an ls -l listing, prose with one-letter words and single digits,
// a table, a window with its title bar and toolbar, a Korean and English
// line), scored word by word. Copy Text misses no more words than the
// command line, and reads nothing where no text is drawn.
#include "platform/defaults.h"
#include "support/test_env.h"
#include "text/ocr_engine.h"
#include "text_pictures.h"

#include <QDir>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

namespace tw {
namespace {

QStringList wordsOf(const QString& text) {
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// A reading against the truth, word by word: the words of the truth it
// does not hold as they are (left out or misread), and the words it holds
// beyond them (read where the truth has none, or one word read as two).
struct Score {
    int missing = 0;
    int added = 0;
};

Score score(const QStringList& truth, const QStringList& read) {
    // The fewest edits that turn the truth into the reading; a match costs
    // nothing, a misread, a left-out and an added word one each.
    const size_t n = size_t(truth.size()), m = size_t(read.size());
    std::vector<std::vector<int>> cost(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = 0; i <= n; ++i) cost[i][0] = int(i);
    for (size_t j = 0; j <= m; ++j) cost[0][j] = int(j);
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j)
            cost[i][j] = std::min({cost[i - 1][j - 1] + (truth[qsizetype(i - 1)] == read[qsizetype(j - 1)] ? 0 : 1),
                                   cost[i - 1][j] + 1, cost[i][j - 1] + 1});
    Score s;
    int matched = 0;
    size_t i = n, j = m;
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 &&
            cost[i][j] == cost[i - 1][j - 1] + (truth[qsizetype(i - 1)] == read[qsizetype(j - 1)] ? 0 : 1)) {
            matched += truth[qsizetype(i - 1)] == read[qsizetype(j - 1)];
            --i, --j;
        } else if (i > 0 && cost[i][j] == cost[i - 1][j] + 1) {
            --i;
        } else {
            ++s.added;
            --j;
        }
    }
    s.missing = int(n) - matched;
    return s;
}

TEST(WordScore, MisreadLeftOutAndAddedWords) {
    struct Case {
        const char* truth;
        const char* read;
        int missing, added;
    };
    const Case cases[] = {
        {"12 drwxr-xr-x src", "12 drwxr-xr-x src", 0, 0},        {"12 drwxr-xr-x src", "drwxr-xr-x", 2, 0},
        {"12 drwxr-xr-x src", "22 drwxr-xr-x sre", 2, 0},        {"or so I am told", "or so am told", 1, 0},
        {"notes.txt - Editor", "notes.txt - Editor = |x", 0, 2}, {"README.md", "README .md", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        const Score s = score(wordsOf(QString::fromUtf8(c.truth)), wordsOf(QString::fromUtf8(c.read)));
        EXPECT_EQ(s.missing, c.missing);
        EXPECT_EQ(s.added, c.added);
    }
}

// A page: its picture, its true text, and where nothing is written (title
// buttons, icons) in the picture's pixels, y down.
struct Page {
    const char* name;
    QImage picture;
    QStringList truth;
    std::vector<QRect> blank;
};

QImage under(const std::vector<QImage>& parts, int gap) {
    int w = 0, h = 0;
    for (const QImage& p : parts) {
        w = std::max(w, p.width());
        h += p.height() + gap;
    }
    QImage out(w, h, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    int y = 0;
    for (const QImage& p : parts) {
        painter.drawImage(0, y, p);
        y += p.height() + gap;
    }
    return out;
}

std::vector<Page> pages() {
    const QString mono = QStringLiteral("DejaVu Sans Mono");
    std::vector<Page> out;

    const QStringList listing{QStringLiteral("  8  int total = 0;"),
                              QStringLiteral("  9  for (item in basket)"),
                              QStringLiteral(" 10      total += price;"),
                              QStringLiteral(" 11  print(total)"),
                              QStringLiteral(" 99  return total"),
                              QStringLiteral("100  end of report"),
                              QStringLiteral("101  done")};
    out.push_back({"terminal listing", test::drawLines(listing, 14, mono).image, listing, {}});

    const QStringList ls{QStringLiteral("12  drwxr-xr-x  src"), QStringLiteral("13  -rw-r--r--  README.md"),
                         QStringLiteral("14  -rwxr-xr-x  build.sh")};
    out.push_back({"ls -l listing", test::drawLines(ls, 14, mono).image, ls, {}});

    const QStringList prose{QStringLiteral("The keeper said it would rain, or so I am told, by noon."),
                            QStringLiteral("To reset the loop, set x to 0 and start again at line 1."),
                            QStringLiteral("e is the base of the natural logarithm, a number near 2.718."),
                            QStringLiteral("A lone word: I think, therefore I am; 3 cats and 1 dog.")};
    out.push_back({"prose", test::drawLines(prose, 14, QStringLiteral("DejaVu Serif")).image, prose, {}});

    const std::vector<QStringList> table{
        {QStringLiteral("Item"), QStringLiteral("Apples"), QStringLiteral("Pears"), QStringLiteral("Figs")},
        {QStringLiteral("Qty"), QStringLiteral("3"), QStringLiteral("12"), QStringLiteral("1")},
        {QStringLiteral("Price"), QStringLiteral("1.20"), QStringLiteral("0.85"), QStringLiteral("3.40")}};
    // Read row by row, as the table shows it.
    QStringList tableTruth;
    for (int row = 0; row < table.front().size(); ++row)
        for (const QStringList& column : table) tableTruth << column[row];
    out.push_back({"table", test::drawColumns(table, 16, 60), tableTruth, {}});

    // A window: its title bar, a toolbar of icons, two lines in its body.
    const QStringList body{QStringLiteral("Meeting at 9 in room B"), QStringLiteral("Bring 2 copies and a pen")};
    const QImage bar = test::titleBar(QStringLiteral("notes.txt - Editor")), icons = test::toolbarIcons();
    const int gap = 8;
    out.push_back({"window",
                   under({bar, icons, test::drawLines(body, 14).image}, gap),
                   QStringList{QStringLiteral("notes.txt - Editor")} + body,
                   {QRect(356, 0, 64, bar.height()), QRect(0, bar.height() + gap, icons.width(), icons.height())}});

    const QStringList mixed{QStringLiteral("회의 메모 Meeting notes 2026"), QStringLiteral("오늘 3시 Room B 회의실")};
    out.push_back(
        {"Korean and English", test::drawLines(mixed, 20, QStringLiteral("WenQuanYi Micro Hei")).image, mixed, {}});
    return out;
}

class Accuracy : public ::testing::Test {
protected:
    void SetUp() override {
        defaults_ = Defaults::inMemory();
        Defaults::setStandard(defaults_);
    }
    void TearDown() override { Defaults::setStandard(nullptr); }
    std::shared_ptr<Defaults> defaults_;
};

// The text engine's command line on the same picture, with the same models;
// on one thread, as its own threads spin idle for long on a busy machine.
QString commandLine(const QImage& picture, const QDir& dir, const QString& name) {
    qputenv("OMP_THREAD_LIMIT", "1");
    const QString file = dir.filePath(name + QStringLiteral(".png"));
    if (!picture.save(file)) return {};
    ocr::TextRequest request;
    request.languages = OCREngine::defaultLanguages();
    const QStringList languages = ocr::modelsFor(request);
    return QString::fromUtf8(
        test::output(QStringLiteral("tesseract"),
                     {file, QStringLiteral("-"), QStringLiteral("-l"), languages.join(QLatin1Char('+'))}, 120000));
}

TEST_F(Accuracy, CopyTextMissesNoMoreWordsThanTheEnginesCommandLineAndReadsNothingWhereNoTextIs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::printf("%-20s %6s | %-15s | %-15s\n", "page", "words", "Copy Text", "command line");
    std::printf("%-20s %6s | %7s %7s | %7s %7s\n", "", "", "missing", "added", "missing", "added");
    int page = 0;
    for (const Page& p : pages()) {
        SCOPED_TRACE(p.name);
        // The Copy Text road: read off the GUI thread with the codes beside.
        QFuture<tl::expected<OCREngine::OCRFullResult, OCRError>> f = OCREngine().recognizeFull(p.picture);
        f.waitForFinished();
        const auto read = f.result();
        ASSERT_TRUE(read) << read.error().description.toStdString();
        const QString cli = commandLine(p.picture, QDir(dir.path()), QString::number(page++));
        ASSERT_FALSE(cli.trimmed().isEmpty()) << "the command line read nothing";

        const QStringList truth = wordsOf(p.truth.join(QLatin1Char('\n')));
        const Score ours = score(truth, wordsOf(read->text)), theirs = score(truth, wordsOf(cli));
        std::printf("%-20s %6lld | %7d %7d | %7d %7d\n", p.name, qlonglong(truth.size()), ours.missing, ours.added,
                    theirs.missing, theirs.added);
        EXPECT_LE(ours.missing, theirs.missing) << "Copy Text:\n"
                                                << read->text.toStdString() << "\ncommand line:\n"
                                                << cli.toStdString();
        EXPECT_LE(ours.added, theirs.added) << read->text.toStdString();
        // Nothing is read off the buttons and icons.
        const double H = p.picture.height();
        for (const ocr::TextObservation& line : read->observations)
            for (const ocr::Word& w : line.words) {
                const QRectF box(w.box.minX(), H - w.box.maxY(), w.box.width(), w.box.height());
                for (const QRect& blank : p.blank)
                    EXPECT_FALSE(box.intersects(QRectF(blank)))
                        << "\"" << line.text.mid(w.start, w.length).toStdString() << "\" read where no text is";
            }
    }
}

} // namespace
} // namespace tw
