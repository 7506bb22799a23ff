#pragma once
// A machine with every core busy, for the tests of starts and quits.
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <csignal>
#include <sched.h>
#include <sys/prctl.h>
#include <vector>

namespace tw::test {

// Keeps every thread of a process on one core.
inline bool pinProcess(qint64 pid, int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    bool all = !tasks.isEmpty();
    for (const QString& t : tasks) all = sched_setaffinity(pid_t(t.toInt()), sizeof set, &set) == 0 && all;
    return all;
}

// One process that wants the CPU all the time on each core this test may
// use: the machine is as busy as it gets.
class BusyCores {
public:
    BusyCores() {
        cpu_set_t mine;
        if (sched_getaffinity(0, sizeof mine, &mine) != 0) return;
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (!CPU_ISSET(c, &mine)) continue;
            auto p = std::make_unique<QProcess>();
            // A test that crashes leaves no loop spinning behind it.
            p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
            p->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (p->waitForStarted()) pinProcess(p->processId(), c);
            busy_.push_back(std::move(p));
        }
    }
    ~BusyCores() {
        for (auto& p : busy_) p->kill();
        for (auto& p : busy_) p->waitForFinished();
    }
    size_t count() const { return busy_.size(); }

private:
    std::vector<std::unique_ptr<QProcess>> busy_;
};

} // namespace tw::test
