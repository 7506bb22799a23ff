/*
 * Gives test programs a throwaway home and the means to drive and observe a desktop session from
 * outside. The environment is set up first, because the fresh folders, and the screenshots put in
 * them, live under the root path it stores. Helper programs run as child processes while the Qt
 * event loop mostly keeps turning, and their printed text is parsed into window ids, frames and
 * yes/no answers. Questions about pixels, grabs and the window manager go straight to the X server
 * over short-lived connections, while a round trip on Qt's own connection orders this process's
 * earlier requests before them. Waiting is mostly polling against a deadline, which several of the
 * helpers stretch by the time scale.
 */
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QThread>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QImage>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <qguiapplication_platform.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <sys/types.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace tw::test {

namespace {
QString gRoot;
// Never reset, so names stay distinct whatever prefix is used: "t" and then "ocr" give t0 and
// ocr1. Atomic, so threads can ask for folders at the same time.
std::atomic<int> gCounter{0};
} // namespace

// Call it before anything reads these variables or starts a child, since children inherit the
// environment as it is when they start. A root that cannot be made ends the program through
// qFatal, so no test goes on with the user's real home.
void setUpPrivateEnvironment() {
    QString base = qEnvironmentVariable("TW_TEST_TMP");
    if (base.isEmpty()) base = QDir::tempPath();
    QDir().mkpath(base);
    // mkdtemp writes the chosen name over the six X's in this same buffer, which is why gRoot is
    // read back from it afterwards.
    QByteArray tmpl = QFile::encodeName(base + QStringLiteral("/run-XXXXXX"));
    if (!::mkdtemp(tmpl.data())) qFatal("cannot make a private test folder");
    gRoot = QString::fromLocal8Bit(tmpl);
    for (const char* sub : {"home", "config", "data", "cache", "runtime"}) QDir(gRoot).mkpath(QLatin1String(sub));
    // The runtime folder has to be open to its owner alone; Qt and other users of XDG_RUNTIME_DIR
    // check its permissions.
    QFile::setPermissions(gRoot + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(gRoot + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(gRoot + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(gRoot + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(gRoot + QStringLiteral("/cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(gRoot + QStringLiteral("/runtime")));
    qputenv("TW_LOG_STDERR", "1");
}

void tearDownPrivateEnvironment() {
    // The check for an empty root matters: QDir of an empty path is the working directory, which
    // would then be deleted. Any non-empty TW_KEEP_TEST_TMP leaves the folder for inspection.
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

// An unset variable or one that is not a number reads as 0, which max lifts to 1, so a timeout is
// never scaled down to nothing.
int timeScale() { return std::max(1, qEnvironmentVariableIntValue("TW_TIME_SCALE")); }

// Blocks without turning the event loop, so it does not suit a program that needs an answer from
// this process. The scaled timeout applies to the start and to the finish separately. A crash or a
// timeout also gives -1, and without `out` the child's output goes to the test's own.
int run(const QString& program, const QStringList& args, QByteArray* out, int timeoutMs, const QByteArray& stdinData) {
    timeoutMs *= timeScale();
    QProcess p;
    p.setProcessChannelMode(out ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs)) return -1;
    if (!stdinData.isEmpty()) p.write(stdinData);
    // The child sees the end of its input once the data is written; one that reads to the end,
    // such as a filter, would otherwise wait until the timeout.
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
        // processEvents returns as soon as nothing is pending, so the short sleep below keeps this
        // loop from using a whole processor.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

void drainPostedEvents() {
    bool reached = false;
    // Events of equal priority run in the order they were posted, so this marker comes after the
    // earlier ones. It is already queued when the loop first waits, and the loop cannot leave
    // before the lambda has used the local flag.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    while (!reached) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The timeout is not scaled here. A program that does not start gives empty output, and one killed
// at the timeout gives what it had printed so far, so callers cannot tell a failure from silence
// by the result alone.
QByteArray output(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted()) return {};
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Short slices let the process's end and output be noticed while the loop above still
        // answers events, for instance a clipboard request that the helper itself makes to this
        // process.
        p.waitForFinished(10);
    }
    if (p.state() != QProcess::NotRunning) p.kill();
    p.waitForFinished(1000);
    return p.readAllStandardOutput();
}

QByteArray outputAside(const QString& program, const QStringList& args, int timeoutMs) {
    std::atomic<bool> done{false};
    QByteArray out;
    std::thread aside([&] {
        // The QProcess is made, awaited and read on this one thread, as a QObject belongs to the
        // thread that made it; its waitFor calls need no event loop there.
        QProcess p;
        p.start(program, args);
        if (p.waitForStarted() && !p.waitForFinished(timeoutMs)) p.kill();
        p.waitForFinished(1000);
        out = p.readAllStandardOutput();
        // Set last, after `out` is filled; the join below then makes the bytes visible to the
        // calling thread.
        done = true;
    });
    // Bounded by the program's own timeout.
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    aside.join();
    return out;
}

void markClipboard() {
    const QStringList clipboard{QStringLiteral("-selection"), QStringLiteral("clipboard")};
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf marker | xclip -selection clipboard")});
    waitFor([&] { return output(QStringLiteral("xclip"), clipboard + QStringList{QStringLiteral("-o")}) == "marker"; }, 10000);
}

// The condition runs on the calling thread, roughly every 40 ms, with events handled in between,
// so it may depend on work done by the event loop. A slow condition can overrun the deadline.
bool waitFor(const std::function<bool()>& cond, int ms) {
    ms *= timeScale();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (cond()) return true;
        spin(40);
    }
    // One more look after the deadline catches a change during the last spin, and with `ms` at 0
    // it is the only look.
    return cond();
}

QString activeWindowId() {
    // "_NET_ACTIVE_WINDOW(WINDOW): window id # 0x1a00003"
    const QString s = QString::fromUtf8(output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")}));
    // Takes what follows the first '#', so the line above gives "0x1a00003"; output without a '#'
    // gives an empty string.
    return s.section(QLatin1Char('#'), 1).trimmed();
}

QString focusWindowId() {
    const QByteArray id = output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("-f")}).trimmed();
    // xdotool prints decimal, so 27262979 becomes "0x1a00003". Output that is not a number becomes
    // "0x0".
    return hexWindowId(id.toULongLong());
}

QString hexWindowId(unsigned long long id) {
    // Lowercase and without padding, as xprop writes ids, so the results can be compared as plain
    // strings.
    return QStringLiteral("0x") + QString::number(id, 16);
}

QString hexWindowId(const QWidget* window) {
    // winId() creates the native window if the widget has none yet, so asking for the id can
    // change the widget.
    return hexWindowId(static_cast<unsigned long long>(window->winId()));
}

QRect xGeometry(const QString& windowId) {
    const QString info = QString::fromUtf8(output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId}));
    auto num = [&](const char* key) {
        const int i = info.indexOf(QLatin1String(key));
        // Reads from the key to the end of its line: "Width: 640" gives 640. A missing key gives
        // -1, so a window that xwininfo cannot find yields an invalid rectangle, not one at the
        // origin.
        return i < 0 ? -1 : info.mid(i + int(strlen(key))).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return QRect(num("Absolute upper-left X:"), num("Absolute upper-left Y:"), num("Width:"), num("Height:"));
}

void clickAt(int x, int y) {
    // Move and click go in one xdotool call, so the click follows the move. The target may still
    // have the click to handle when this returns.
    output(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                                       QStringLiteral("click"), QStringLiteral("1")});
}

namespace {
// A round trip on Qt's own connection: what this process asked of the
// server (a map, an activation) has reached it.
void syncQtConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // The server handles one connection's requests in order, so a reply to this harmless one shows
    // that the earlier ones were processed. On a platform other than X11 the interface is null and
    // nothing is sent.
    if (xcb_connection_t* c = x11 ? x11->connection() : nullptr)
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}
} // namespace

bool waitShown(QWidget& window, int ms) {
    QElapsedTimer t;
    t.start();
    if (!waitFor([&] { return window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed(); }, ms))
        return false;
    // repaint() paints at once, where update() would only queue it; the round trip below can then
    // cover the picture.
    window.repaint();
    syncQtConnection();  // offscreen: nothing to reach
    return true;
}

void drainXEvents() {
    // The reply arrives behind the events the server had already sent on this connection, so they
    // are at hand for the turn of the loop that follows. Posted events are drained last because
    // handling X events may post more.
    syncQtConnection();
    QCoreApplication::processEvents();
    drainPostedEvents();
}

unsigned int screenPixel(int x, int y) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // Stays 0 when the read fails. That is distinct from a black pixel, which qRgb makes opaque as
    // 0xff000000.
    QRgb pixel = 0;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y), 1, 1, ~0u), nullptr);
        if (r && xcb_get_image_data_length(r) >= 4) {
            const uint8_t* d = xcb_get_image_data(r);  // B, G, R, X
            pixel = qRgb(d[2], d[1], d[0]);
        }
        free(r);
    }
    // Needed after a failed connection too, as xcb_connect returns an object to release even then.
    xcb_disconnect(c);
    return pixel;
}

bool windowManagerSynced(int ms) {
    ms *= timeScale();
    // The question below travels on another connection and could overtake a map or activation
    // still waiting in Qt's; this puts those with the server first.
    syncQtConnection();
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        free(r);
        return a;
    };
    const xcb_atom_t request = atom("_NET_REQUEST_FRAME_EXTENTS"), extents = atom("_NET_FRAME_EXTENTS");
    const xcb_window_t w = xcb_generate_id(c);
    // Property changes are selected as the window is created, before the request is sent, so the
    // answer cannot slip by unnoticed. The window is never mapped.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = request;
    // This pair of masks on the root is how a client message reaches the window manager. It
    // answers by setting the extents property on `w`, which comes back as a property event.
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    QElapsedTimer t;
    t.start();
    bool answered = false;
    while (!answered && t.elapsed() < ms) {
        // Empties xcb's own queue before sleeping: events already read into it would not wake a
        // poll on the descriptor.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // The top bit only marks events sent by another client, so it is masked off before
            // comparing.
            if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == extents)
                answered = true;
            free(e);
        }
        if (answered || xcb_connection_has_error(c)) break;
        // The wait is kept at 1 ms or more because the deadline may pass after the loop's check,
        // and poll takes a negative timeout as forever.
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, int(std::max<qint64>(1, ms - t.elapsed())));
    }
    xcb_destroy_window(c, w);
    xcb_disconnect(c);
    return answered;
}

namespace {

// Whether another client holds a grab: `tryGrab` asks for the same grab on a
// connection of the test's own to the root window, lets go of it when it got
// it, and says whether it was refused as already grabbed.
template <class TryGrab>
bool grabbedByAnother(TryGrab tryGrab) {
    // A client that grabs again replaces its own grab without being refused. A separate connection
    // makes even a grab held by this process through Qt count as another's.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const bool held = tryGrab(c, root);
    xcb_disconnect(c);  // flushes the ungrab
    return held;
}

} // namespace

bool pointerGrabbed() {
    return grabbedByAnother([](xcb_connection_t* c, xcb_window_t root) {
        xcb_grab_pointer_reply_t* r = xcb_grab_pointer_reply(
            c,
            xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        // Only "already grabbed" counts; a missing reply or any other refusal reads as free.
        const bool held = r && r->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        if (r && r->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        free(r);
        return held;
    });
}

bool keyboardGrabbed() {
    return grabbedByAnother([](xcb_connection_t* c, xcb_window_t root) {
        xcb_grab_keyboard_reply_t* r = xcb_grab_keyboard_reply(
            c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const bool held = r && r->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        if (r && r->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        free(r);
        return held;
    });
}

bool menuShown(const QString& name) {
    // The name is escaped and anchored at both ends, so its characters are taken literally and a
    // longer title containing it does not match.
    return !output(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                               QLatin1Char('^') + QRegularExpression::escape(name) + QLatin1Char('$')})
                .trimmed()
                .isEmpty();
}

bool typeIntoMenu(const QStringList& keys, const QString& name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) fprintf(stderr, "the menu kept open after its keys; typing them again\n");
        output(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys);
        // Call it with the menu open: one that is already closed meets this condition at once,
        // wherever the keys went. Each of the two attempts waits up to 6 s, scaled.
        if (waitFor([&] { return !menuShown(name); }, 6000)) return true;
    }
    return false;
}

QString stacksOf(qint64 pid) {
    // -nx skips the user's gdb start-up files, and -batch makes gdb leave after the command. The
    // process stands still while gdb is attached, so timings taken across this call mean little.
    const QByteArray out = output(QStringLiteral("gdb"), {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-p"),
                                                        QString::number(pid), QStringLiteral("-ex"),
                                                        QStringLiteral("thread apply all bt 25")},
                                  60000);
    return out.isEmpty() ? QStringLiteral("(no stacks: gdb could not attach)") : QString::fromLocal8Bit(out);
}

FolderWatch::FolderWatch(const QString& folder) {
    // Non-blocking, so waitFor can empty the queue and then choose how long to sleep;
    // close-on-exec, so programs the test starts do not inherit the descriptor.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

// Entries made since the constructor are queued by the kernel and found here even if they came
// before the call. Unlike the free waitFor, this neither scales `ms` nor turns the Qt event loop.
QString FolderWatch::waitFor(const std::function<bool(const QString&)>& match, int ms) {
    if (fd_ < 0) return {};
    QElapsedTimer t;
    t.start();
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
        // With nothing queued the read gives -1, and the loop over the events is skipped.
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in size: a 16-byte header, then `len` bytes of name with its padding.
            // "a.tmp" is padded to 16, so the next record starts 32 bytes on.
            at += ssize_t(sizeof(inotify_event) + e->len);
            // Events about the watch itself, such as the folder's removal, carry no name.
            if (e->len == 0) continue;
            const QString name = QFile::decodeName(e->name);
            if (match(name)) return name;
        }
        const qint64 left = ms - t.elapsed();
        // Reads again before looking at the deadline, so entries already queued are offered to
        // `match` even when time has run out.
        if (n > 0) continue;
        if (left <= 0) return {};
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, int(left));
    }
}

void signalProcess(const QProcess& p, int sig) {
    const qint64 pid = p.processId();
    if (pid > 0) ::kill(static_cast<pid_t>(pid), sig);
}

std::vector<ProgramWindow> programWindows(bool onlyVisible) {
    QStringList args{QStringLiteral("search")};
    if (onlyVisible) args << QStringLiteral("--onlyvisible");
    args << QStringLiteral("--classname") << QStringLiteral("^tarnwick$");
    std::vector<ProgramWindow> found;
    for (const QByteArray& id : output(QStringLiteral("xdotool"), args).split('\n')) {
        if (id.trimmed().isEmpty()) continue;
        // A window may vanish between the search and this question; it then stays in the list with
        // -1 in each field of its frame and not viewable.
        const QString info =
            QString::fromUtf8(output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::fromUtf8(id.trimmed())}));
        auto num = [&](const char* key) {
            const int i = info.indexOf(QLatin1String(key));
            return i < 0 ? -1 : info.mid(i + int(strlen(key))).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
        };
        ProgramWindow w;
        w.frame = QRect(num("Absolute upper-left X:"), num("Absolute upper-left Y:"), num("Width:"), num("Height:"));
        w.viewable = info.contains(QLatin1String("IsViewable"));
        w.unmanaged = info.contains(QLatin1String("Override Redirect State: yes"));
        found.push_back(w);
    }
    return found;
}

std::optional<QRect> trayIconPlace() {
    for (const ProgramWindow& w : programWindows()) {
        const QRect& r = w.frame;
        // The bounds are exclusive: 5 to 63 pixels a side pass, so a 24 by 24 icon does and a 64
        // by 64 window does not. Negative positions rule out windows parked off the screen.
        if (w.viewable && r.width() > 4 && r.width() < 64 && r.height() > 4 && r.height() < 64 && r.x() >= 0 && r.y() >= 0)
            return r;
    }
    return std::nullopt;
}

QString readScreen(const QRect& part) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage drawn = screen->grabWindow(0, part.x(), part.y(), part.width(), part.height())
                             .toImage()
                             .convertToFormat(QImage::Format_Grayscale8);
    if (drawn.isNull()) return QStringLiteral("(the screen could not be read)");
    // Read as sharply as it is drawn: each pixel made a block of its own
    // grey (a smooth scaling blurs thin strokes into their neighbours, and
    // Tesseract drops the words it blurred), three times the size because
    // Tesseract reads letters of desktop size poorly, on a margin of the
    // part's own background so no word touches the edge.
    constexpr int kScale = 3, kMargin = 24;
    const QImage big = drawn.scaled(drawn.size() * kScale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // A part of 200 by 40 becomes 600 by 120 when scaled and 648 by 168 with the margins.
    QImage shot(big.size() + QSize(2 * kMargin, 2 * kMargin), QImage::Format_Grayscale8);
    // The top left pixel stands for the background, so choose a part whose corner is not covered
    // by text or a border.
    shot.fill(drawn.pixelColor(0, 0));
    {
        // The painter ends with this block, so the drawing is finished before the image is saved.
        QPainter p(&shot);
        p.drawImage(kMargin, kMargin, big);
    }
    const QString png = tw::test::freshDir(QStringLiteral("ocr")) + QStringLiteral("/banner.png");
    if (!shot.save(png)) return QStringLiteral("(the screen could not be saved)");
    QProcess p;
    // One thread: on a busy machine its helpers would only wait for each other.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("tesseract"), {png, QStringLiteral("stdout")});
    // A tesseract that could not be started also ends up here, as waitForFinished returns false
    // for it too.
    if (!p.waitForFinished(60000)) return QStringLiteral("(tesseract did not end)");
    // Line breaks and runs of spaces become single spaces, so a phrase wrapped over two lines on
    // the screen can be searched for as one.
    const QString read = QString::fromUtf8(p.readAllStandardOutput()).simplified();
    return read.isEmpty() ? QString::fromUtf8(p.readAllStandardError()).simplified() : read;
}

} // namespace tw::test
