#pragma once
// A check run of the real program and the trace it keeps writing.
#include "support/program_holds.h"
#include "support/test_env.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

namespace tw::test {

class CheckProcess {
public:
    explicit CheckProcess(const QStringList& args) {
        proc_.setStandardOutputFile(QProcess::nullDevice());
        proc_.start(qEnvironmentVariable("TW_APP"), args);
        proc_.waitForStarted();
    }
    ~CheckProcess() {
        if (proc_.state() != QProcess::NotRunning) {
            signalProcess(proc_, SIGTERM);
            if (!proc_.waitForFinished(5000)) {
                proc_.kill();
                proc_.waitForFinished();
            }
        }
        // The check's holds, its end's included, said for the run's log.
        sayHolds(log(), "the check");
    }
    // Its log so far.
    QString log() {
        err_ += proc_.readAllStandardError();
        return QString::fromUtf8(err_);
    }
    bool running() const { return proc_.state() == QProcess::Running; }
    int waitExit(int ms) {
        waitFor([&] { return proc_.state() == QProcess::NotRunning; }, ms);
        return proc_.state() == QProcess::NotRunning && proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode()
                                                                                                    : -1;
    }

private:
    QProcess proc_;
    QByteArray err_;
};

// The trace as it is on disk now: its raw bytes and the document.
struct Trace {
    QByteArray bytes;
    QJsonObject doc;
    bool ok = false;
};

inline Trace readTrace(const QString& path) {
    Trace t;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return t;
    t.bytes = f.readAll();
    QJsonParseError error;
    const QJsonDocument d = QJsonDocument::fromJson(t.bytes, &error);
    t.ok = error.error == QJsonParseError::NoError && d.isObject();
    t.doc = d.object();
    return t;
}

// The first trace that satisfies `cond`, within `ms`.
inline Trace traceWhen(const QString& path, const std::function<bool(const QJsonObject&)>& cond, int ms = 20000) {
    Trace t;
    waitFor([&] {
        t = readTrace(path);
        return t.ok && cond(t.doc);
    }, ms);
    return t;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace tw::test
