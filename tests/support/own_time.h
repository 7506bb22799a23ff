#pragma once
// A stopwatch of the calling thread's own time: what it ran plus what it
// slept, which is the wall time less its waits for a core (the kernel's
// run-queue delay in its schedstat), as the hold meter counts. A busy
// machine cannot lengthen it, so "answered at once" or "did not wait out
// its time" can be judged by it where the wall clock would lie. Sleeping
// on another thread counts, so it is for waits of the thread's own.
#include <QByteArray>
#include <QFile>
#include <QElapsedTimer>

#include <sys/syscall.h>
#include <unistd.h>

namespace tw::test {

class OwnStopwatch {
public:
    OwnStopwatch() { restart(); }
    void restart() {
        waitedAtStart_ = waitedNs();
        wall_.start();
    }
    double seconds() const {
        const qint64 own = wall_.nsecsElapsed() - (waitedNs() - waitedAtStart_);
        return double(own > 0 ? own : 0) / 1e9;
    }
    qint64 ms() const { return qint64(seconds() * 1000); }

private:
    // The calling thread's waits for a core so far (ns); 0 where the
    // kernel keeps no such count.
    static qint64 waitedNs() {
        QFile f(QStringLiteral("/proc/self/task/%1/schedstat").arg(long(::syscall(SYS_gettid))));
        if (!f.open(QIODevice::ReadOnly)) return 0;
        // "<ran ns> <waited ns> <slices>"
        const QList<QByteArray> fields = f.readAll().split(' ');
        return fields.size() >= 2 ? fields[1].toLongLong() : 0;
    }

    QElapsedTimer wall_;
    qint64 waitedAtStart_ = 0;
};

} // namespace tw::test
