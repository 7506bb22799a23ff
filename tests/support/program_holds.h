#pragma once
// The real program's GUI-thread holds, as its log tells them (the hold
// meter's "gui thread held" lines). An end-to-end test fails on any hold it
// does not expect: the meter leaves out the waits for a core, so a busy
// machine makes none.
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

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

} // namespace tw::test
