/*
 * Keeps every said line in one list, from which both the verdict and the file copy are later
 * drawn.
 */
#include "diagnostics/probe_report.h"

#include <QSaveFile>
#include <cstdio>

namespace tw {

void printLine(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ProbeReport::say(const QString& line) {
    printLine(line);
    lines_ << line;
}

bool ProbeReport::anyFailed() const {
    for (const QString& l : lines_)
        if (l.contains(QLatin1String("FAILED"))) return true;
    return false;
}

void ProbeReport::writeOut(const std::optional<QString>& path) const {
    if (!path) return;
    // QSaveFile collects the text in a temporary file, and commit() puts it in place, so an early
    // return leaves an older report untouched.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write((lines_.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    file.commit();
}

} // namespace tw
