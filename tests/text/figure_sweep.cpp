// Reads generated lines, each holding a lone digit or a signed figure, as
// Copy Text does, in the installed faces at 11-20 px, in light and dark
// looks and in colours, and counts the lines whose figure Copy Text keeps
// as it is drawn, and the words right: figure_sweep [lines] [seed].
// TW_COMMAND_LINE=1 reads each line with the engine's command line too.
// TW_SHOW=1 prints every line, not only those that lose their figure;
// TW_KEEP=<folder> writes the pictures of the lines printed there;
// TW_LINE=<text> reads that line in every face and look instead, its figure
// TW_FIGURE. TW_DRAWINGS=1 reads rows of a ticked box or a tick in a circle,
// a label and a close cross instead, and counts the rows that copy a word
// off a drawing. TW_FIGURES=1 reads lines of a label and a figure or two
// (doubled digits, brackets, points, currency signs, signs, percents) in
// eight faces at 11-17 px, black on white, and counts the figures copied
// right and those copied changed (with TW_COMMAND_LINE, the command
// line's too).
#include "figure_pages.h"
#include "mixed_pictures.h"
#include "reading/ocr.h"
#include "system/defaults.h"
#include "text/ocr_engine.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <random>

using namespace tw;

namespace {

QStringList wordsOf(const QString& text) {
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// The words of `truth` that `read` holds too, each as often as both do.
int common(const QStringList& truth, QStringList read) {
    int n = 0;
    for (const QString& w : truth) n += read.removeOne(w);
    return n;
}

// The engine's command line on `picture`, on one thread, with the models
// Copy Text reads with; its words on one line.
QString commandLine(const QImage& picture, const QTemporaryDir& dir) {
    const QString file = QDir(dir.path()).filePath(QStringLiteral("line.png"));
    picture.save(file);
    ocr::TextRequest request;
    request.languages = OCREngine::defaultLanguages();
    QProcess tesseract;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    tesseract.setProcessEnvironment(env);
    tesseract.start(QStringLiteral("tesseract"), {file, QStringLiteral("-"), QStringLiteral("-l"),
                                                  ocr::modelsFor(request).join(QLatin1Char('+'))});
    tesseract.waitForFinished(120000);
    return QString::fromUtf8(tesseract.readAllStandardOutput()).simplified();
}

struct Line {
    QString text, figure;
};

// One line: a template of words around a figure.
Line makeLine(std::mt19937& rng) {
    auto pick = [&](const std::vector<const char*>& from) {
        return QString::fromUtf8(from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)]);
    };
    auto number = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const QString digit = QString::number(number(0, 9));
    const QString cents = QString::number(number(0, 99)).rightJustified(2, QLatin1Char('0'));
    const QString fraction = QString::number(number(0, 99)) + QLatin1Char('.') + cents;
    const QString name = pick({"Ana Costa", "Kim Lee", "Omar Diaz", "Lena Berg", "Joe Park"});
    const QString noun = pick({"days", "files", "items", "steps", "hours", "bulbs", "lamps"});
    const QString sign = pick({"+", "-", "\u2212"});
    switch (number(0, 13)) {
    case 0: return {QStringLiteral("By %1, %2 min read").arg(name, digit), digit};
    case 1: return {QStringLiteral("%1 %2").arg(digit, pick({"Getting Started", "Overview", "Install", "Next steps"})), digit};
    case 2: return {QStringLiteral("Up to %1 %2 to ship").arg(digit, noun), digit};
    case 3: return {QStringLiteral("/* TODO: check len > %1 */").arg(digit), digit};
    case 4: return {QStringLiteral("Only %1 left in stock").arg(digit), digit};
    case 5: return {QStringLiteral("Step %1 of the guide").arg(digit), digit};
    case 6: {
        const QString figure = pick({"+", "-"}) + fraction;
        return {QStringLiteral("Balance %1").arg(figure), figure};
    }
    case 7: {
        const QString figure = QLatin1Char('(') + sign + fraction + QStringLiteral("%)");
        return {QStringLiteral("Today %1").arg(figure), figure};
    }
    case 8: {
        const QString figure = QLatin1Char('+') + fraction;
        return {QStringLiteral("%1 %2").arg(pick({"Gain", "Cash", "Change", "Delta"}), figure), figure};
    }
    case 9: {
        const QString figure = QLatin1Char('(') + QString::number(number(1, 9)) + QLatin1Char(',') +
                               QString::number(number(100, 999)) + QLatin1Char(')');
        return {QStringLiteral("Net %1").arg(figure), figure};
    }
    case 10: {
        const QString figure = sign + QString::number(number(1, 99)) + QLatin1Char('.') + digit;
        return {QStringLiteral("\"delta\": %1,").arg(figure), figure + QLatin1Char(',')};
    }
    case 11: return {QStringLiteral("%1 %2 was %3").arg(pick({"Count", "Errors", "Retries"}), pick({"now", "today"}), digit), digit};
    case 12: {
        const QString figure = QLatin1Char('-') + QString::number(number(1, 99)) + QLatin1Char('.') + digit;
        return {QStringLiteral("Offset %1 px").arg(figure), figure};
    }
    default: return {QStringLiteral("%1 %2 and %3").arg(digit, noun, pick({"more", "some notes", "a lamp"})), digit};
    }
}

// A row of a list or a form: a ticked box or a tick in a circle, its label,
// a close cross at the row's end, in the label's grey or a lighter one; the
// drawings' boxes (pixels, y down).
struct DrawnRow {
    QImage image;
    QString label;
    std::vector<QRect> drawings;
};

DrawnRow drawnRow(std::mt19937& rng, const QString& family, int size, QColor ink, QColor ground) {
    auto number = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const QStringList labels{QStringLiteral("Buy 2 bulbs"), QStringLiteral("Call the shop"),
                             QStringLiteral("Backup complete"), QStringLiteral("Send the draft"),
                             QStringLiteral("Fix the lamp"), QStringLiteral("Remember me")};
    DrawnRow out;
    out.label = labels[number(0, int(labels.size()) - 1)];
    QFont f(family);
    f.setPixelSize(size);
    const QFontMetrics fm(f);
    const int box = size + number(-2, 2), width = 60 + fm.horizontalAdvance(out.label) + number(30, 160);
    out.image = QImage(width, box + 24, QImage::Format_RGB32);
    out.image.fill(ground);
    QPainter p(&out.image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor mark = number(0, 2) == 0 ? QColor((ink.red() + ground.red()) / 2, (ink.green() + ground.green()) / 2,
                                                   (ink.blue() + ground.blue()) / 2)
                                          : ink;
    const double pen = 1.2 + number(0, 8) / 10.0;
    const QRect frame(12, 12, box, box);
    p.setPen(QPen(mark, pen));
    p.setBrush(Qt::NoBrush);
    const bool circle = number(0, 2) == 0;
    if (circle)
        p.drawEllipse(frame);
    else
        p.drawRoundedRect(frame, number(0, 4), number(0, 4));
    const double inset = box * (circle ? 0.28 : 0.22);
    test::tick(p, QPointF(frame.left() + inset, frame.top() + inset), box - 2 * inset, pen + 0.3, mark);
    out.drawings.push_back(frame.adjusted(-1, -1, 1, 1));
    p.setFont(f);
    p.setPen(ink);
    p.drawText(QPoint(frame.right() + 10, frame.center().y() + (fm.ascent() - fm.descent()) / 2), out.label);
    const int cross = std::max(7, size * 2 / 3 + number(-1, 2));
    out.drawings.push_back(test::closeCross(p, QPointF(width - 14 - cross, frame.center().y() - cross / 2.0), cross,
                                            pen, mark)
                               .adjusted(-1, -1, 1, 1));
    return out;
}

// A figure of the kinds a page of accounts, a receipt or a build log
// holds, often with a digit doubled ("66,269.85", "1,200.00", "(build
// 8841)"): in brackets, with points, currency signs, signs and percents.
QString makeFigure(std::mt19937& rng) {
    auto number = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Digits with one of them doubled now and then.
    auto digits = [&](int n) {
        QString out;
        for (int i = 0; i < n; ++i) {
            if (i > 0 && number(0, 2) == 0) out += out.back();
            else out += QChar(u'0' + (i == 0 ? number(1, 9) : number(0, 9)));
        }
        return out.left(n);
    };
    auto grouped = [&](const QString& d) {
        QString out;
        for (int i = 0; i < d.size(); ++i) {
            if (i > 0 && (d.size() - i) % 3 == 0) out += QLatin1Char(',');
            out += d.at(i);
        }
        return out;
    };
    const QString amount = grouped(digits(number(1, 6))) + QLatin1Char('.') + digits(2);
    const QString sign = QString::fromUtf8(std::vector<const char*>{"+", "-", "\u2212"}[size_t(number(0, 2))]);
    const QString currency = QString::fromUtf8(std::vector<const char*>{"$", "\u20AC", "\u00A3"}[size_t(number(0, 2))]);
    switch (number(0, 11)) {
    case 0: return amount;
    case 1: return QLatin1Char('(') + amount + QLatin1Char(')');
    case 2: return currency + amount;
    case 3: return sign + currency + amount;
    case 4: return QLatin1Char('(') + digits(1) + QLatin1Char('.') + digits(2) + QStringLiteral("%)");
    case 5: return sign + digits(number(1, 2)) + QLatin1Char('.') + digits(1) + QLatin1Char('%');
    case 6: return sign + digits(number(1, 3)) + QLatin1Char('.') + digits(1);
    case 7: return QLatin1Char('(') + grouped(digits(4)) + QLatin1Char(')');
    case 8: return QString::number(number(1, 12)) + QLatin1Char(':') + digits(2).rightJustified(2, QLatin1Char('0'));
    case 9: return digits(number(1, 2));
    case 10: return digits(4);
    default: return digits(number(2, 3)) + QLatin1Char('%');
    }
}

// Lines of a label and a figure or two, black on white, in five faces at
// 11-17 px: each figure read is the truth or absent, never another figure.
// Counts the figures read right, those read changed (a word with a digit
// the line does not hold) and the rest, for Copy Text and (asked) the
// command line.
int figureSweep(int count, std::mt19937& rng, bool withCommandLine, bool show, const QString& keep) {
    const std::vector<const char*> faces{"DejaVu Sans", "DejaVu Serif", "Nimbus Sans", "Nimbus Roman",
                                         "DejaVu Sans Mono", "URW Gothic", "C059", "Nimbus Mono PS"};
    const std::vector<const char*> labels{"Total", "Tax", "Balance", "Build", "Net", "Due", "Fee", "Paid",
                                          "Subtotal", "Refund", "Change", "Room"};
    QTemporaryDir dir;
    auto typed = [](QString text) { return text.replace(QChar(0x2212), QLatin1Char('-')); };
    auto hasDigit = [](const QString& w) { return std::any_of(w.begin(), w.end(), [](QChar c) { return c.isDigit(); }); };
    struct Tally {
        int right = 0, changed = 0;
    } ours, theirs;
    int figures = 0;
    auto tally = [&](const QStringList& truth, const QStringList& read, Tally& t) {
        QStringList rest = read;
        for (const QString& w : truth)
            if (hasDigit(w) && rest.removeOne(w)) ++t.right;
        for (const QString& w : rest)
            if (hasDigit(w) && !truth.contains(w)) ++t.changed;
    };
    for (int i = 0; i < count; ++i) {
        const char* face = faces[size_t(i) % faces.size()];
        const int size = 11 + int(rng() % 7);
        QString text = QString::fromUtf8(labels[rng() % labels.size()]) + QLatin1Char(' ') + makeFigure(rng);
        if (rng() % 3 == 0) text += QLatin1Char(' ') + makeFigure(rng);
        const QImage picture = test::lineOf(text, QString::fromUtf8(face), size, QColor(20, 20, 20), Qt::white);
        ocr::TextRequest request;
        request.languages = OCREngine::defaultLanguages();
        request.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        const auto raw = OCREngine::perform(request, picture);
        const QString copied = raw ? OCREngine::summarize(OCREngine::tidy(*raw, {})).first : QString();
        const QStringList truth = wordsOf(typed(text));
        figures += int(std::count_if(truth.begin(), truth.end(), hasDigit));
        const Tally before = ours;
        tally(truth, wordsOf(typed(copied)), ours);
        QString cli;
        Tally theirsBefore = theirs;
        if (withCommandLine) {
            cli = commandLine(picture, dir);
            tally(truth, wordsOf(typed(cli)), theirs);
        }
        const bool changed = ours.changed > before.changed;
        const bool behind = withCommandLine && ours.right - before.right < theirs.right - theirsBefore.right;
        if (changed || behind || show) {
            std::printf("%s %3d %-16s %2d px | %s | %s%s%s\n", changed ? "!!" : behind ? " <" : "  ", i, face, size,
                        qPrintable(text), qPrintable(copied), withCommandLine ? " | command line: " : "",
                        qPrintable(cli));
            if (!keep.isEmpty()) picture.save(QDir(keep).filePath(QStringLiteral("figure-%1.png").arg(i)));
        }
    }
    std::printf("%d figures: Copy Text %d right, %d changed", figures, ours.right, ours.changed);
    if (withCommandLine) std::printf("; command line %d right, %d changed", theirs.right, theirs.changed);
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Defaults::setStandard(Defaults::inMemory());
    const int count = argc > 1 ? std::atoi(argv[1]) : 240;
    std::mt19937 rng(argc > 2 ? unsigned(std::atoi(argv[2])) : 1u);
    const bool withCommandLine = qEnvironmentVariableIsSet("TW_COMMAND_LINE");
    const bool show = qEnvironmentVariableIsSet("TW_SHOW");
    const QString keep = qEnvironmentVariable("TW_KEEP");
    const QString only = qEnvironmentVariable("TW_LINE"), onlyFigure = qEnvironmentVariable("TW_FIGURE");
    QTemporaryDir dir;

    const std::vector<const char*> families{"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "Nimbus Sans",
                                            "Nimbus Roman", "Nimbus Mono PS", "URW Gothic", "C059"};
    struct Look {
        const char* name;
        QColor ink, ground;
    };
    const std::vector<Look> looks{{"light", QColor(30, 30, 30), Qt::white},
                                  {"grey", QColor(118, 118, 118), Qt::white},
                                  {"dark", QColor(220, 220, 220), QColor(30, 30, 34)},
                                  {"orange", QColor(222, 110, 20), Qt::white},
                                  {"red", QColor(204, 32, 32), Qt::white},
                                  {"green", QColor(24, 136, 64), Qt::white},
                                  {"blue", QColor(40, 100, 220), Qt::white},
                                  {"dim on dark", QColor(150, 150, 150), QColor(36, 36, 40)}};
    if (qEnvironmentVariableIsSet("TW_DRAWINGS")) {
        // Rows of drawings beside labels: how many rows copy a word off a
        // drawing, and how many lose a word of their label.
        int drawn = 0, lost = 0;
        for (int i = 0; i < count; ++i) {
            const char* family = families[size_t(i) % families.size()];
            const Look& look = looks[(size_t(i) / families.size()) % looks.size()];
            const DrawnRow row = drawnRow(rng, QString::fromUtf8(family), 12 + int(rng() % 9), look.ink, look.ground);
            ocr::TextRequest request;
            request.languages = OCREngine::defaultLanguages();
            request.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            const auto raw = OCREngine::perform(request, row.image);
            const OCREngine::Observations kept = raw ? OCREngine::tidy(*raw, {}) : OCREngine::Observations{};
            QStringList onDrawings;
            const double H = row.image.height();
            for (const ocr::TextObservation& line : kept)
                for (const ocr::Word& w : line.words) {
                    const QRectF box(w.box.minX(), H - w.box.maxY(), w.box.width(), w.box.height());
                    for (const QRect& d : row.drawings)
                        if (box.intersects(QRectF(d))) onDrawings << line.text.mid(w.start, w.length);
                }
            const QString copied = OCREngine::summarize(kept).first;
            const int missing = int(wordsOf(row.label).size()) - common(wordsOf(row.label), wordsOf(copied));
            drawn += !onDrawings.isEmpty();
            lost += missing > 0;
            if (!onDrawings.isEmpty() || missing > 0 || show) {
                std::printf("%s %3d %-16s %-11s | %s | %s%s\n", onDrawings.isEmpty() ? "  " : "!!", i, family, look.name,
                            qPrintable(row.label), qPrintable(copied),
                            onDrawings.isEmpty() ? "" : qPrintable(QStringLiteral(" | off drawings: ") + onDrawings.join(QLatin1Char(' '))));
                if (!keep.isEmpty()) row.image.save(QDir(keep).filePath(QStringLiteral("row-%1.png").arg(i)));
            }
        }
        std::printf("words copied off drawings in %d of %d rows; a label's word lost in %d\n", drawn, count, lost);
        return 0;
    }
    if (qEnvironmentVariableIsSet("TW_FIGURES")) return figureSweep(count, rng, withCommandLine, show, keep);
    int kept = 0, theirsKept = 0, words = 0, right = 0, theirsRight = 0;
    for (int i = 0; i < count; ++i) {
        Line line = makeLine(rng);
        if (!only.isEmpty()) line = {only, onlyFigure};
        const char* family = families[size_t(i) % families.size()];
        const Look& look = looks[(size_t(i) / families.size()) % looks.size()];
        const int size = 11 + int(rng() % 10);
        const bool bold = rng() % 5 == 0;
        const QImage picture = test::lineOf(line.text, QString::fromUtf8(family), size, look.ink, look.ground, bold);
        ocr::TextRequest request;
        request.languages = OCREngine::defaultLanguages();
        request.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        const auto raw = OCREngine::perform(request, picture);
        const QString copied =
            raw ? OCREngine::summarize(OCREngine::tidy(*raw, {})).first : QStringLiteral("<failed>");
        // The minus sign is copied as the hyphen-minus, as it is typed.
        auto typed = [](QString text) { return text.replace(QChar(0x2212), QLatin1Char('-')); };
        const QStringList truth = wordsOf(typed(line.text)), read = wordsOf(copied);
        const bool has = line.figure.isEmpty() || read.contains(typed(line.figure));
        kept += has;
        words += int(truth.size());
        right += common(truth, read);
        QString theirs;
        if (withCommandLine) {
            theirs = commandLine(picture, dir);
            theirsKept += line.figure.isEmpty() || wordsOf(theirs).contains(typed(line.figure));
            theirsRight += common(truth, wordsOf(theirs));
        }
        if (!has || show) {
            std::printf("%s %3d %-16s %2d px %-11s%s | %s | %s%s%s\n", has ? "  " : "!!", i, family, size, look.name,
                        bold ? " bold" : "", qPrintable(line.text), qPrintable(copied),
                        withCommandLine ? " | command line: " : "", qPrintable(theirs));
            if (!keep.isEmpty()) picture.save(QDir(keep).filePath(QStringLiteral("line-%1.png").arg(i)));
        }
    }
    std::printf("figure kept in %d of %d lines; %d of %d words right\n", kept, count, right, words);
    if (withCommandLine)
        std::printf("command line: figure kept in %d of %d lines; %d of %d words right\n", theirsKept, count,
                    theirsRight, words);
    return 0;
}
