// The developer probes and benches are run as the real program, one run
// of it per tool: what they print, their exit status and the files they leave.
#pragma once

#include "support/test_env.h"

#include <QString>
#include <QStringList>

namespace tw::test::probes {

struct ToolRun {
    int status = -1;
    QStringList lines;
};

inline ToolRun tool(const QStringList& args, int timeoutMs = 60000) {
    QByteArray out;
    ToolRun r;
    r.status = tw::test::run(qEnvironmentVariable("TW_APP"), args, &out, timeoutMs);
    r.lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return r;
}

// A bright desktop, so a half-black window shows in a grab.
inline void brightRoot() { tw::test::run(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#6080a0")}); }

inline QString joined(const ToolRun& r) { return r.lines.join(QLatin1Char('\n')); }

} // namespace tw::test::probes
