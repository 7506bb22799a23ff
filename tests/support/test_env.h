#pragma once
// Every test program runs in a private home: its own HOME and XDG folders,
// so no test ever touches the user's real settings, keyring or files.
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// A string in a test's failure message as its text, not as its bytes one by
// one (gtest finds this beside QString, also for lists of strings).
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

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
// Runs every event posted so far (and whatever those post in turn ahead of
// a marker posted now): work queued by what a test just did has run.
void drainPostedEvents();
// Handles every X event the server sent this process before now (a round
// trip on Qt's connection, then a turn of the event loop), and the posted
// events those bring.
void drainXEvents();
// Runs a helper program while the event loop keeps answering; its stdout.
QByteArray output(const QString& program, const QStringList& args, int timeoutMs = 10000);
// The same, the program started and awaited on a thread of its own: starting
// a program blocks the thread that starts it, on a busy machine for more
// than the hold meter's bound, which a test of "never holds the GUI thread"
// would count against the program.
QByteArray outputAside(const QString& program, const QStringList& args, int timeoutMs = 10000);
// Puts the word "marker" on the clipboard and waits until it is there.
// xclip takes the clipboard from the child it leaves behind, which a busy
// machine may run only after what the test does next (a grab that then
// finds its picture replaced by the marker).
void markClipboard();
// Spins until `cond` holds or `ms` pass (times timeScale()); the last
// answer of `cond`.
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

// The windows of the class "tarnwick" (the real program's) as the X server
// has them: the root frame, whether it is viewable, and whether the window
// manager leaves it alone (override-redirect).
struct ProgramWindow {
    QRect frame;
    bool viewable = false;
    bool unmanaged = false;
};
std::vector<ProgramWindow> programWindows(bool onlyVisible = false);

// Where our icon stands in the tray host, once it is there: a viewable
// window of the class "tarnwick" between 4 and 64 pixels a side.
std::optional<QRect> trayIconPlace();

// The words of a part of the screen, as Tesseract reads them (its pixels as
// drawn, each made three times the size); what went wrong, in brackets or
// Tesseract's own words, when none.
QString readScreen(const QRect& part);

// The root window's pixel at a root position, as the X server has it now
// (a QRgb, opaque).
unsigned int screenPixel(int x, int y);
// Waits until one of our windows is on the screen with its pixels: mapped
// and exposed, painted once more, and the X server past that paint (a round
// trip on Qt's own connection, which carried the picture). Whether it
// showed within `ms`.
bool waitShown(QWidget& window, int ms = 20000);
// Waits until the window manager has handled whatever reached it before
// (a map to place or focus, an activation asked for): a round trip through
// it, which answers a frame-extents request for a window of ours in turn.
// False when none answered within `ms`.
bool windowManagerSynced(int ms = 10000);
// Whether another client holds the pointer grab (the selection overlay, an
// open menu): our own attempt to take it is refused. When it is free, ours
// is given back at once.
bool pointerGrabbed();
// The same for the keyboard: an open menu takes it a moment after it shows,
// and keys typed before then go to whatever had the focus.
bool keyboardGrabbed();
// Whether the program's tray menu is open: found by its name, as a banner
// or a card of the same size is not.
bool menuShown(const QString& name = QStringLiteral("Tarnwick menu"));
// Types `keys` (xdotool key names) into the open tray menu and waits for it
// to close. Keys that never reached it (the menu stays open and unchanged)
// are typed once more, as a user presses again; false when it stays open.
bool typeIntoMenu(const QStringList& keys, const QString& name = QStringLiteral("Tarnwick menu"));
// What each thread of process `pid` is doing (gdb's backtraces), for a
// failure message when the program stopped answering.
QString stacksOf(qint64 pid);

// A folder watched for new entries through inotify: waits, asleep, until a
// file whose name `match` accepts is created or moved in, and says so at
// once (a test that kills a writer the moment its temporary shows). Watch
// before starting whatever writes.
class FolderWatch {
public:
    explicit FolderWatch(const QString& folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    bool watching() const { return fd_ >= 0; }
    // The name of the first new entry `match` accepts, or empty when none
    // came within `ms`.
    QString waitFor(const std::function<bool(const QString& name)>& match, int ms = 20000);

private:
    int fd_ = -1;
};

} // namespace tw::test
