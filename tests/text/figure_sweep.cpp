// Reads generated lines, each holding a lone digit or a signed figure, as
// Copy Text does, in the installed faces at 11-20 px, in light and dark
// looks and in colours, and counts the lines whose figure Copy Text keeps
// as it is drawn, and the words right: figure_sweep [lines] [seed].
// TW_COMMAND_LINE=1 reads each line with the engine's command line too.
// TW_SHOW=1 prints every line, not only those that lose their figure;
// TW_KEEP=<folder> writes the pictures of the lines printed there;
// TW_LINE=<text> reads that line in every face and look instead, its figure
// TW_FIGURE.
#include "figure_pages.h"
#include "reading/ocr.h"
#include "system/defaults.h"
#include "text/ocr_engine.h"

#include <QDir>
#include <QGuiApplication>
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
            const QString file = QDir(dir.path()).filePath(QStringLiteral("line.png"));
            picture.save(file);
            QProcess tesseract;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
            tesseract.setProcessEnvironment(env);
            tesseract.start(QStringLiteral("tesseract"),
                            {file, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("kor+eng")});
            tesseract.waitForFinished(120000);
            theirs = QString::fromUtf8(tesseract.readAllStandardOutput()).simplified();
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
