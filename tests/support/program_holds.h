#pragma once
// The real program's GUI-thread holds, as its log tells them (the hold
// meter's "gui thread held" lines). The meter leaves out the waits for a
// core, but not the waits on other processes a busy machine lengthens (the
// X server's answer to a paint, Qt's image threads): until the program
// makes none of those, an end-to-end test says the holds it did not expect
// (sayHolds) rather than failing on them; expectNoHolds is for a program
// run that makes none.
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdio>

namespace tw::test {

inline QStringList holdLines(const QString& log) {
    QStringList holds;
    for (const QString& line : log.split(u'\n'))
        if (line.contains(QStringLiteral("gui thread held"))) holds << line.trimmed();
    return holds;
}

// Every hold in `log` that none of `expected` (patterns) matches fails the
// running test, named with where it was found.
inline void expectNoHolds(const QString& log, const char* where, const QStringList& expected = {}) {
    for (const QString& line : holdLines(log)) {
        bool known = false;
        for (const QString& pattern : expected) known = known || QRegularExpression(pattern).match(line).hasMatch();
        if (!known) ADD_FAILURE() << where << ": the program held its GUI thread: " << line.toStdString();
    }
}

// Every hold in `log` that none of `expected` matches, said on the test's
// output (for the run's log), named with where it was found.
inline void sayHolds(const QString& log, const char* where, const QStringList& expected = {}) {
    for (const QString& line : holdLines(log)) {
        bool known = false;
        for (const QString& pattern : expected) known = known || QRegularExpression(pattern).match(line).hasMatch();
        if (!known) std::fprintf(stderr, "%s: a hold of the GUI thread: %s\n", where, qPrintable(line));
    }
}

// A test that stops the program (SIGSTOP, or its GUI thread held by a
// tracer) makes a hold on purpose when the stop falls inside a stretch: the
// stretch ends late, logged as the first hold after the stop with a wall
// time that spans it. Given the log from the stop on and how long the test
// held the program, the pattern that matches that one line (for the test's
// expected holds); none when the stop fell between stretches.
inline QStringList holdOfAStop(const QString& logSinceStop, qint64 stoppedMs) {
    const QStringList holds = holdLines(logSinceStop);
    if (holds.isEmpty()) return {};
    const QRegularExpressionMatch wall = QRegularExpression(QStringLiteral("\\(wall (\\d+) ms\\)")).match(holds.first());
    if (!wall.hasMatch() || wall.captured(1).toLongLong() < stoppedMs / 2) return {};
    return {QStringLiteral("^") + QRegularExpression::escape(holds.first()) + QStringLiteral("$")};
}

// The holds of a program that outlives one test (started once per suite):
// each look says the holds its log gained since the last look, whole lines
// only. A suite looks as each test ends, so a test's output shows what was
// logged while it ran (the first one's the launch's too), and once more
// after the program ended (its quit).
class NewHolds {
public:
    void say(const QString& log, const char* where, const QStringList& expected = {}) {
        const qsizetype end = log.lastIndexOf(u'\n') + 1;
        if (end <= from_) return;
        sayHolds(log.mid(from_, end - from_), where, expected);
        from_ = end;
    }

private:
    qsizetype from_ = 0;
};

} // namespace tw::test
