#pragma once
// The plain report lines of the developer benches, checks and probes: each
// line goes to standard output as it is said and is kept, so "--out" can
// write the same lines to a file afterwards.
#include <QString>
#include <QStringList>
#include <optional>

namespace tw {

class ProbeReport {
public:
    void say(const QString& line);
    const QStringList& lines() const { return lines_; }
    bool anyFailed() const;  // a line holds "FAILED"
    // The lines joined by newlines and ended by one, written atomically;
    // a failed write is ignored (the report stands without its copy).
    void writeOut(const std::optional<QString>& path) const;

private:
    QStringList lines_;
};

// One line to standard output, flushed at once so a killed run keeps it.
void printLine(const QString& line);

} // namespace tw
