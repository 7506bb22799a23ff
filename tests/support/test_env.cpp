#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <sys/types.h>

namespace tw::test {

namespace {
QString gRoot;
std::atomic<int> gCounter{0};
} // namespace

void setUpPrivateEnvironment() {
    QString base = qEnvironmentVariable("TW_TEST_TMP");
    if (base.isEmpty()) base = QDir::tempPath();
    QDir().mkpath(base);
    QByteArray tmpl = QFile::encodeName(base + QStringLiteral("/run-XXXXXX"));
    if (!::mkdtemp(tmpl.data())) qFatal("cannot make a private test folder");
    gRoot = QString::fromLocal8Bit(tmpl);
    for (const char* sub : {"home", "config", "data", "cache", "runtime"}) QDir(gRoot).mkpath(QLatin1String(sub));
    QFile::setPermissions(gRoot + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(gRoot + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(gRoot + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(gRoot + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(gRoot + QStringLiteral("/cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(gRoot + QStringLiteral("/runtime")));
    qputenv("TW_LOG_STDERR", "1");
}

void tearDownPrivateEnvironment() {
    if (!gRoot.isEmpty() && qEnvironmentVariableIsEmpty("TW_KEEP_TEST_TMP")) QDir(gRoot).removeRecursively();
}

QString root() { return gRoot; }

QString freshDir(const QString& name) {
    const QString d = gRoot + QStringLiteral("/") + name + QString::number(gCounter++);
    QDir().mkpath(d);
    return d;
}

QString sourceDir() {
    const QString s = qEnvironmentVariable("TW_SOURCE_DIR");
    return s.isEmpty() ? QStringLiteral(".") : s;
}

QString fixture(const QString& name) { return sourceDir() + QStringLiteral("/../shared/fixtures/") + name; }

int timeScale() { return std::max(1, qEnvironmentVariableIntValue("TW_TIME_SCALE")); }

int run(const QString& program, const QStringList& args, QByteArray* out, int timeoutMs, const QByteArray& stdinData) {
    timeoutMs *= timeScale();
    QProcess p;
    p.setProcessChannelMode(out ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs)) return -1;
    if (!stdinData.isEmpty()) p.write(stdinData);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

QByteArray output(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted()) return {};
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        p.waitForFinished(10);
    }
    if (p.state() != QProcess::NotRunning) p.kill();
    p.waitForFinished(1000);
    return p.readAllStandardOutput();
}

bool waitFor(const std::function<bool()>& cond, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (cond()) return true;
        spin(40);
    }
    return cond();
}

QString activeWindowId() {
    // "_NET_ACTIVE_WINDOW(WINDOW): window id # 0x1a00003"
    const QString s = QString::fromUtf8(output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")}));
    return s.section(QLatin1Char('#'), 1).trimmed();
}

QString focusWindowId() {
    const QByteArray id = output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("-f")}).trimmed();
    return hexWindowId(id.toULongLong());
}

QString hexWindowId(unsigned long long id) {
    return QStringLiteral("0x") + QString::number(id, 16);
}

QString hexWindowId(const QWidget* window) {
    return hexWindowId(static_cast<unsigned long long>(window->winId()));
}

QRect xGeometry(const QString& windowId) {
    const QString info = QString::fromUtf8(output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId}));
    auto num = [&](const char* key) {
        const int i = info.indexOf(QLatin1String(key));
        return i < 0 ? -1 : info.mid(i + int(strlen(key))).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return QRect(num("Absolute upper-left X:"), num("Absolute upper-left Y:"), num("Width:"), num("Height:"));
}

void clickAt(int x, int y) {
    output(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                                       QStringLiteral("click"), QStringLiteral("1")});
}

void signalProcess(const QProcess& p, int sig) {
    const qint64 pid = p.processId();
    if (pid > 0) ::kill(static_cast<pid_t>(pid), sig);
}

} // namespace tw::test
