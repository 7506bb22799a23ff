#pragma once
// The real program run by a start test, with its stderr (where the log goes
// in tests) collected line by line.
#include "support/program_holds.h"
#include "support/test_env.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <csignal>

namespace tw::test {

class App {
public:
    explicit App(const QStringList& args = {}, const QStringList& extraEnv = {}) {
        if (!extraEnv.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const QString& kv : extraEnv) env.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
            proc_.setProcessEnvironment(env);
        }
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.setStandardOutputFile(QProcess::nullDevice());
        proc_.start(qEnvironmentVariable("TW_APP"), args);
        proc_.waitForStarted();
    }
    ~App() {
        if (proc_.state() != QProcess::NotRunning) {
            signalProcess(proc_, SIGTERM);
            if (!proc_.waitForFinished(5000)) {
                proc_.kill();
                proc_.waitForFinished();
            }
        }
        // Its holds, its quit's included, said for the run's log.
        sayHolds(log(), "the program", expectedHolds_);
    }
    // Holds the test makes on purpose (patterns of their lines).
    void expectHolds(const QStringList& patterns) { expectedHolds_ << patterns; }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    QStringList lines() {
        err_ += proc_.readAllStandardError();
        return QString::fromUtf8(err_).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString log() { return lines().join(QLatin1Char('\n')); }
    bool launched() { return !lines().filter(QStringLiteral("tarnwick launched")).isEmpty(); }
    bool waitLaunched() {
        return waitFor([&] { return launched() || proc_.state() == QProcess::NotRunning; }, 30000) && launched();
    }
    bool waitEnded(int ms = 15000) {
        return waitFor([&] { return proc_.state() == QProcess::NotRunning; }, ms);
    }
    bool running() const { return proc_.state() == QProcess::Running; }
    // Whether the program's own main thread has ended: it exited, or the
    // whole process is gone. Threads still left then are the kernel's to
    // end, as soon as it gives each a core.
    bool mainThreadEnded() const {
        if (proc_.state() == QProcess::NotRunning) return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(proc_.processId()));
        if (!stat.open(QIODevice::ReadOnly)) return true;
        const QByteArray s = stat.readAll();
        const qsizetype name = s.lastIndexOf(')');  // the state follows the name
        if (name < 0 || s.size() < name + 3) return true;
        const char state = s.at(name + 2);
        return state == 'Z' || state == 'X';
    }
    qint64 pid() const { return proc_.processId(); }
    // Ends the program at once, as a kill does, and waits until it is gone
    // (seconds on a busy machine).
    void kill() {
        signalProcess(proc_, SIGKILL);
        proc_.waitForFinished(60000);
    }
    int exitCode() const { return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1; }

private:
    QProcess proc_;
    QByteArray err_;
    QStringList expectedHolds_;
};

} // namespace tw::test
