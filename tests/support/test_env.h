#pragma once
// Every test program runs in a private home: its own HOME and XDG folders,
// so no test ever touches the user's real settings, keyring or files.
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>

class QProcess;
class QWidget;

namespace tw::test {

// The private root made for this test program.
QString root();
// A fresh empty folder under the private root.
QString freshDir(const QString& name = QStringLiteral("t"));
// The source tree and the shared fixtures folder beside the repository.
QString sourceDir();
QString fixture(const QString& name);
// How many times slower this build runs than a plain one: $TW_TIME_SCALE
// (the sanitizer build's tests set it), else 1.
int timeScale();

// Runs a program and returns its exit code (-1 when it did not start);
// stdout goes to *out when given. The timeout grows by timeScale().
int run(const QString& program, const QStringList& args, QByteArray* out = nullptr, int timeoutMs = 30000,
        const QByteArray& stdinData = {});

// Sends `sig` to a child only while it still has a process id: a finished
// QProcess reports 0, and kill(0, ...) would signal this test's whole
// process group, CTest included.
void signalProcess(const QProcess& p, int sig);

// Keeps the Qt event loop turning for `ms` (our process may be asked for the
// clipboard while it waits).
void spin(int ms);
// Runs a helper program while the event loop keeps answering; its stdout.
QByteArray output(const QString& program, const QStringList& args, int timeoutMs = 10000);
// Spins until `cond` holds or `ms` pass; the last answer of `cond`.
bool waitFor(const std::function<bool()>& cond, int ms = 20000);

// X sessions: the root's _NET_ACTIVE_WINDOW as xprop prints it ("0x1a00003"),
// a window id written the same way, where the X server has a window (its
// root position and size; the id as xwininfo takes it), and a left click at
// a root position.
QString activeWindowId();
// The window that has the X input focus, written as hexWindowId() does
// (our floating panels take the focus without a window manager, which then
// names no active window).
QString focusWindowId();
QString hexWindowId(unsigned long long id);
QString hexWindowId(const QWidget* window);
QRect xGeometry(const QString& windowId);
void clickAt(int x, int y);

} // namespace tw::test
