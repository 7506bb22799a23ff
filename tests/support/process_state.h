#pragma once
// What /proc tells a test of a process of ours: whether it is stopped, how
// many connections wait on a local socket it listens on, and its peak
// memory; and of the test's own: how much it has written.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>

namespace tw::test {

// Whether the process has stopped (SIGSTOP taken).
inline bool processStopped(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype name = line.lastIndexOf(')');
    return name > 0 && line.mid(name + 2, 1) == "T";
}

// Connections made to the local socket listening in `folder` that its owner
// has not taken yet: they carry the path the listener was bound to (Qt
// binds it in a folder of its own beside the socket, then moves it),
// without the listener's flag.
inline int connectionsWaiting(const QString& folder) {
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly)) return -1;
    const QByteArray under = QFile::encodeName(folder) + '/';
    int n = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 8 && f[7].startsWith(under) && f[3] != "00010000") ++n;
    }
    return n;
}

// What this process has written so far, in bytes, through any write call.
inline qint64 bytesWritten() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("wchar: (\\d+)")).match(QString::fromLatin1(io.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// The peak of a process's resident memory (VmHWM), in kB; -1 when unknown.
inline qint64 peakKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Starts this process's peak memory afresh from what it holds now, so that
// peakKb() then tells what a step took at most. False where the kernel
// keeps the old peak.
inline bool resetOwnPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace tw::test
