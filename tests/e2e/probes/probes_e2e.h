// The developer probes and benches are run as the real program, one run
// of it per tool: what they print, their exit status and the files they leave.
#pragma once

#include "support/program_holds.h"
#include "support/test_env.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tw::test::probes {

struct ToolRun {
    int status = -1;
    QStringList lines;
    QString errors;  // what it wrote to stderr, for a failure's message
    QString ending;  // how it ended when that was not an exit status
};

inline ToolRun tool(const QStringList& args, int timeoutMs = 60000) {
    ToolRun r;
    QProcess p;
    p.start(qEnvironmentVariable("TW_APP"), args);
    if (!p.waitForStarted(timeoutMs * timeScale())) {
        r.ending = QStringLiteral("did not start");
        return r;
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs * timeScale())) {
        p.kill();
        p.waitForFinished();
        r.ending = QStringLiteral("timed out");
    } else if (p.exitStatus() == QProcess::NormalExit) {
        r.status = p.exitCode();
    } else {
        r.ending = QStringLiteral("ended by a signal");
    }
    r.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    r.errors = QString::fromUtf8(p.readAllStandardError());
    // Run as the program is, the tool's holds said for the run's log.
    sayHolds(r.errors, qPrintable(args.value(0)));
    return r;
}

// A bright desktop, so a half-black window shows in a grab.
inline void brightRoot() { tw::test::run(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#6080a0")}); }

inline QString joined(const ToolRun& r) {
    QString out = r.lines.join(QLatin1Char('\n'));
    if (!r.ending.isEmpty()) out += QStringLiteral("\n(") + r.ending + QLatin1Char(')');
    if (!r.errors.isEmpty()) out += QStringLiteral("\nstderr:\n") + r.errors;
    return out;
}

} // namespace tw::test::probes
