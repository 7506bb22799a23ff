// From a hot-key press to the selection overlay on screen, timed from
// outside the running program as a user meets it: the press goes in through
// XTEST from this process and the clock stops when the program maps its
// overlay (a window as large as the screen) on the root. A page of text
// fills the left of the screen; the right is the bare desktop (the root
// window), where cards and banners come up. Scenes:
//  - first: Copy Area pressed 3 s after a fresh start (the first start's
//    own work running: the takeover's test grab and its banner), 3 starts;
//  - quiet: Copy Area pressed and cancelled, 20 times;
//  - card up: the same while the card of the grab before shows;
//  - card up after idle: the same after 15 s without any work (what the
//    program gives back once quiet), 5 times;
//  - reading: a page of text grabbed (the text indexer reads it in the
//    background), then Copy Text of ten lines, then Copy Area pressed
//    0.1 to 2 s after the text came on the clipboard, the result banner up;
//  - soak: 200 Copy Area grabs in a row (press, drag, the picture on the
//    clipboard, the next press), each leaving its card up and feeding the
//    indexer, under CPU load: TW_BENCH_LOAD spinning processes (default:
//    one for every two cores; 0 for none). The first scene runs under it too.
// On several monitors the clock stops when every monitor has its overlay
// window (first_ms: the median of the first one, which should be the
// pointer's; spread_ms: how much later the last one came; pointer_not_first:
// presses whose pointer's monitor was not the first; quiet presses move the
// pointer from one monitor to the next). faults: the program's page faults from
// the press to the overlay (median).
// Counters: misses (no overlay within 5 s), refused (pressed while the
// program was still busy with Copy Text, which the busy gate refuses),
// early (pressed before the program had started: its keys not yet taken),
// over50 (presses slower than 50 ms), max_ms. Goal: no misses, every press
// under 50 ms. The program is named by TW_APP (or the first argument). Run
// inside a private X session, with a tray so the program starts as a user's does:
//   TW_APP=build/src/main/tarnwick scripts/x-session --tray -- build/bench/hotkey_bench
//   TW_APP=build/src/main/tarnwick scripts/x-session --tray --composite -- build/bench/hotkey_bench
//   TW_APP=build/src/main/tarnwick scripts/x-session --dummy --tray -- build/bench/hotkey_bench  (two monitors)
// TW_BENCH_LOG=1 prints every press and the program's log.
#include "system/defaults.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <optional>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

namespace {

constexpr xcb_keysym_t kCtrl = 0xffe3, kShift = 0xffe1, kTwo = 0x32, kL = 0x6c, kEscape = 0xff1b;
constexpr int kMissMs = 5000;

QString gApp;

// Runs this process's event loop for `ms` without spinning.
void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A white page of text down the left of the screen: ten lines of large
// words at the top (read by Copy Text), a column of smaller lines below (the
// indexer's).
class Page : public QWidget {
public:
    static constexpr int kWidth = 1100;
    Page() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {}
    static QRect tenLines() { return QRect(40, 40, 900, 420); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(Qt::black);
        QFont big(QStringLiteral("DejaVu Sans"));
        big.setPixelSize(28);
        p.setFont(big);
        for (int i = 0; i < 10; ++i)
            p.drawText(60, 80 + 40 * i, QStringLiteral("Line %1 of the quarterly report says the figures hold").arg(i + 1));
        QFont small(QStringLiteral("DejaVu Sans"));
        small.setPixelSize(15);
        p.setFont(small);
        for (int i = 0; i < 36; ++i)
            p.drawText(60, 500 + 22 * i,
                       QStringLiteral("%1. Every grab is findable by the words in it, read in the background "
                                      "while the program answers at once; nothing waits on it.")
                           .arg(i + 1));
    }
};

// Our own X connection: presses and drags through XTEST, and the root's
// map and unmap notices.
class Driver {
public:
    Driver() : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = s->root;
        screen_ = QSize(s->width_in_pixels, s->height_in_pixels);
        for (const QScreen* m : QGuiApplication::screens()) monitors_.push_back(m->geometry());
        if (monitors_.empty()) monitors_.push_back(QRect(QPoint(0, 0), screen_));
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        syms_ = xcb_key_symbols_alloc(c_);
        xcb_flush(c_);
    }
    ~Driver() {
        xcb_key_symbols_free(syms_);
        xcb_disconnect(c_);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    QSize screen() const { return screen_; }

    // Ctrl+Shift+key, pressed and let go as a hand does; the clock starts
    // as the key goes down.
    void hotkey(xcb_keysym_t key, QElapsedTimer& clock) {
        drain();
        fake(XCB_KEY_PRESS, code(kCtrl));
        fake(XCB_KEY_PRESS, code(kShift));
        xcb_flush(c_);
        pump(5);
        clock.start();
        fake(XCB_KEY_PRESS, code(key));
        xcb_flush(c_);
        pump(8);
        fake(XCB_KEY_RELEASE, code(key));
        fake(XCB_KEY_RELEASE, code(kShift));
        fake(XCB_KEY_RELEASE, code(kCtrl));
        xcb_flush(c_);
    }
    void escape() {
        fake(XCB_KEY_PRESS, code(kEscape));
        xcb_flush(c_);
        pump(8);
        fake(XCB_KEY_RELEASE, code(kEscape));
        xcb_flush(c_);
    }
    void drag(QPoint from, QPoint to) {
        move(from);
        pump(20);
        fakeButton(XCB_BUTTON_PRESS);
        for (int i = 1; i <= 8; ++i) {
            move(from + (to - from) * i / 8);
            pump(12);
        }
        fakeButton(XCB_BUTTON_RELEASE);
    }

    // Milliseconds from the clock's start until every monitor has its
    // overlay mapped, or -1 when not within `ms`; `first` gets the time of
    // the first one. Notices that came before are dropped by hotkey().
    double waitOverlay(const QElapsedTimer& clock, int ms, double* first = nullptr) {
        std::vector<bool> covered(monitors_.size(), false);
        size_t left = monitors_.size();
        if (first) *first = -1;
        firstWasPointers_ = std::nullopt;
        const int pointers = pointerMonitor();
        while (clock.elapsed() < ms) {
            xcb_generic_event_t* e = xcb_poll_for_event(c_);
            if (!e) {
                idle();
                continue;
            }
            const double at = double(clock.nsecsElapsed()) / 1e6;
            const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t w = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
            free(e);
            const int m = mapped ? monitorCovered(w) : -1;
            if (m < 0 || covered[size_t(m)]) continue;
            covered[size_t(m)] = true;
            overlay_ = w;
            if (first && *first < 0) *first = at;
            if (!firstWasPointers_ && pointers >= 0) firstWasPointers_ = m == pointers;
            if (--left == 0) return at;
        }
        return -1;
    }
    // Whether the first monitor covered by the last waitOverlay() was the
    // pointer's; nothing on one monitor or when none was.
    std::optional<bool> firstWasPointers() const {
        if (monitors_.size() < 2) return std::nullopt;
        return firstWasPointers_;
    }
    // Puts the pointer in the middle of monitor `i` (of those there are).
    void pointAt(size_t i) {
        if (monitors_.empty()) return;
        move(monitors_[i % monitors_.size()].center());
        pump(20);
    }
    size_t monitorCount() const { return monitors_.size(); }
    // Waits until the overlay mapped last is unmapped.
    bool waitOverlayGone(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            xcb_generic_event_t* e = xcb_poll_for_event(c_);
            if (!e) {
                idle();
                continue;
            }
            const uint8_t type = e->response_type & 0x7f;
            xcb_window_t w = 0;
            if (type == XCB_UNMAP_NOTIFY) w = reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window;
            if (type == XCB_DESTROY_NOTIFY) w = reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window;
            free(e);
            if (w && w == overlay_) return true;
        }
        return false;
    }

private:
    // Waits up to a millisecond for the X connection, then lets this
    // process's own events (the page's repaints) run.
    void idle() {
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&fd, 1, 1);
        QCoreApplication::processEvents();
    }
    xcb_keycode_t code(xcb_keysym_t sym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms_, sym);
        const xcb_keycode_t k = codes ? codes[0] : 0;
        free(codes);
        return k;
    }
    void fake(uint8_t type, xcb_keycode_t k) { xcb_test_fake_input(c_, type, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0); }
    void fakeButton(uint8_t type) {
        xcb_test_fake_input(c_, type, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }
    void move(QPoint at) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(at.x()), int16_t(at.y()), 0);
        xcb_flush(c_);
    }
    void drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) free(e);
    }
    // The monitor the pointer is on, or -1.
    int pointerMonitor() {
        xcb_query_pointer_reply_t* p = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr);
        int found = -1;
        for (size_t i = 0; p && found < 0 && i < monitors_.size(); ++i)
            if (monitors_[i].contains(p->root_x, p->root_y)) found = int(i);
        free(p);
        return found;
    }
    // The monitor whose whole area the window covers, or -1.
    int monitorCovered(xcb_window_t w) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        int found = -1;
        for (size_t i = 0; g && found < 0 && i < monitors_.size(); ++i)
            if (QRect(g->x, g->y, g->width, g->height) == monitors_[i]) found = int(i);
        free(g);
        return found;
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_window_t overlay_ = 0;
    std::optional<bool> firstWasPointers_;
    QSize screen_;
    std::vector<QRect> monitors_;
    xcb_key_symbols_t* syms_ = nullptr;
};

Driver* gDriver = nullptr;
pid_t gAppPid = 0;  // the program under test while it runs

// Page faults the program has taken so far (its threads together), or -1.
double appFaults() {
    if (!gAppPid) return -1;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(gAppPid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return f.size() > 9 ? f[7].toDouble() + f[9].toDouble() : -1;  // minor and major
}

// The program under test, with what it wrote.
class App {
public:
    App() {
        p_.setProcessChannelMode(QProcess::MergedChannels);
        p_.start(gApp, {});
        started_.start();
        p_.waitForStarted();
        gAppPid = pid_t(p_.processId());
    }
    ~App() {
        gAppPid = 0;
        if (qEnvironmentVariableIsSet("TW_BENCH_LOG")) std::fputs(qPrintable(log()), stderr);
        if (p_.state() == QProcess::Running) {
            ::kill(pid_t(p_.processId()), SIGTERM);
            p_.waitForFinished(5000);
        }
    }
    bool launched(int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (log().contains(QStringLiteral("tarnwick launched"))) return true;
            pump(10);
        }
        return false;
    }
    const QElapsedTimer& started() const { return started_; }
    QString log() {
        log_ += QString::fromUtf8(p_.readAll());
        return log_;
    }

private:
    QProcess p_;
    QElapsedTimer started_;
    QString log_;
};

// Processes that keep every core busy while they live. They die with the
// bench however it ends (killed, timed out, crashed), not only through the
// destructor: each asks the kernel for a kill when its parent goes.
class Load {
public:
    Load() {
        const QByteArray asked = qgetenv("TW_BENCH_LOAD");
        const int n = asked.isEmpty() ? std::max(1, QThread::idealThreadCount() / 2) : asked.toInt();
        const pid_t parent = getpid();
        for (int i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);  // the parent went before the request
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) kids_.push_back(pid);
        }
    }
    ~Load() {
        for (pid_t pid : kids_) ::kill(pid, SIGKILL);
        for (pid_t pid : kids_) waitpid(pid, nullptr, 0);
    }
    int count() const { return int(kids_.size()); }

private:
    std::vector<pid_t> kids_;
};

// Changes of the clipboard's owner: a grab or a reading delivered.
class ClipboardWatch {
public:
    ClipboardWatch() {
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [this] { ++changes_; });
    }
    int changes() const { return changes_; }
    bool waitChange(int since, int ms) {
        QElapsedTimer t;
        t.start();
        while (changes_ == since && t.elapsed() < ms) pump(2);
        return changes_ != since;
    }

private:
    int changes_ = 0;
};

struct Tally {
    std::vector<double> ms, first, faults;
    int misses = 0, refused = 0, early = 0;
    std::optional<int> pointerNotFirst;  // on several monitors: presses whose pointer's monitor came later
    void add(double v, double firstMonitor = -1, double pageFaults = -1) {
        if (pageFaults >= 0) faults.push_back(pageFaults);
        if (const auto was = gDriver->firstWasPointers(); v >= 0 && was)
            pointerNotFirst = pointerNotFirst.value_or(0) + (*was ? 0 : 1);
        if (v < 0) ++misses;
        else ms.push_back(v);
        if (v >= 0 && firstMonitor >= 0) first.push_back(firstMonitor);
    }
    void report(benchmark::State& state) const {
        state.counters["misses"] = misses;
        state.counters["refused"] = refused;
        state.counters["early"] = early;
        state.counters["over50"] = double(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 50; }));
        state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        state.counters["median_ms"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        std::vector<double> firsts = first;
        std::sort(firsts.begin(), firsts.end());
        if (!firsts.empty()) state.counters["first_ms"] = firsts[firsts.size() / 2];
        // How long the last monitor's overlay came after the first's.
        std::vector<double> spread;
        for (size_t i = 0; i < ms.size() && i < first.size(); ++i) spread.push_back(ms[i] - first[i]);
        std::sort(spread.begin(), spread.end());
        if (!spread.empty()) state.counters["spread_ms"] = spread[spread.size() / 2];
        // The program's page faults from the press to its overlay (median).
        std::vector<double> f = faults;
        std::sort(f.begin(), f.end());
        if (!f.empty()) state.counters["faults"] = f[f.size() / 2];
        if (pointerNotFirst) state.counters["pointer_not_first"] = *pointerNotFirst;
    }
};

// One Copy Area press, timed to every monitor's overlay (`first`: to the
// first monitor's); the overlay is left open.
double pressCopyArea(double* first = nullptr, double* pageFaults = nullptr) {
    QElapsedTimer clock;
    const double faultsBefore = appFaults();
    gDriver->hotkey(kTwo, clock);
    double firstMonitor = -1;
    const double ms = gDriver->waitOverlay(clock, kMissMs, &firstMonitor);
    const double faultsAfter = appFaults();
    if (first) *first = firstMonitor;
    if (pageFaults) *pageFaults = faultsBefore >= 0 && faultsAfter >= 0 ? faultsAfter - faultsBefore : -1;
    if (qEnvironmentVariableIsSet("TW_BENCH_LOG"))
        std::fprintf(stderr, "press: %.1f ms (first monitor %.1f ms)\n", ms, firstMonitor);
    return ms;
}

// Escape, a moment after the overlay came (a hand is no quicker, and the
// overlay takes the keyboard just after it maps).
void cancelOverlay() {
    for (int tries = 0; tries < 3; ++tries) {
        pump(100);
        gDriver->escape();
        if (gDriver->waitOverlayGone(2000)) return;
    }
}

void BM_FirstPressAfterStart(benchmark::State& state) {
    Tally tally;
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/tarnwick");
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick");
    Load load;
    for (auto _ : state) {
        // A first start each time: no settings and no history yet.
        QDir(config).removeRecursively();
        QDir(data).removeRecursively();
        App app;
        while (app.started().elapsed() < 3000) pump(5);
        // A press before the program has taken its keys cannot reach it.
        if (!app.log().contains(QStringLiteral("tarnwick launched"))) ++tally.early;
        double first = -1, faults = -1;
        const double ms = pressCopyArea(&first, &faults);
        tally.add(ms, first, faults);
        state.SetIterationTime(std::max(ms, 0.0) / 1000.0);
        if (ms >= 0) cancelOverlay();
    }
    tally.report(state);
    state.counters["load"] = load.count();
}
BENCHMARK(BM_FirstPressAfterStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

App* gRunning = nullptr;

// The program started once for the scenes after the first; false when it did not start.
bool running(benchmark::State& state) {
    if (!gRunning) {
        gRunning = new App;
        if (!gRunning->launched()) {
            state.SkipWithError("the program did not start");
            return false;
        }
        pump(3000);  // the first start's own work done
    }
    return true;
}

void BM_Quiet(benchmark::State& state) {
    if (!running(state)) return;
    Tally tally;
    size_t press = 0;
    for (auto _ : state) {
        // On several monitors the pointer goes from one to the next.
        gDriver->pointAt(press++);
        double first = -1, faults = -1;
        const double ms = pressCopyArea(&first, &faults);
        tally.add(ms, first, faults);
        state.SetIterationTime(std::max(ms, 0.0) / 1000.0);
        if (ms >= 0) cancelOverlay();
        pump(300);
    }
    tally.report(state);
}
BENCHMARK(BM_Quiet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Copy Area pressed and cancelled while the card of the grab before shows
// (a fresh grab every 4 s keeps one up; cards show for 6 s).
void BM_CardUp(benchmark::State& state) {
    if (!running(state)) return;
    ClipboardWatch clip;
    Tally tally;
    QElapsedTimer sinceGrab;
    for (auto _ : state) {
        if (!sinceGrab.isValid() || sinceGrab.elapsed() > 4000) {
            const int before = clip.changes();
            if (pressCopyArea() >= 0) {
                pump(100);
                gDriver->drag(QPoint(60, 520), QPoint(600, 700));
                clip.waitChange(before, 5000);
            }
            sinceGrab.start();
            pump(700);  // the card slid in
        }
        double first = -1, faults = -1;
        const double ms = pressCopyArea(&first, &faults);
        tally.add(ms, first, faults);
        state.SetIterationTime(std::max(ms, 0.0) / 1000.0);
        if (ms >= 0) cancelOverlay();
        pump(150);
    }
    tally.report(state);
}
BENCHMARK(BM_CardUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Copy Area pressed with a card up after 15 s without any work: what the
// program gives back once it is quiet must not cost the next press. The
// card shows for 20 s (set through the program's settings file) and goes
// before the next round.
void BM_CardUpAfterIdle(benchmark::State& state) {
    if (!running(state)) return;
    tw::Defaults& settings = tw::Defaults::standard();
    const QString seconds = QStringLiteral("thumbnailSeconds");
    const std::optional<tw::PlistValue> was = settings.value(seconds);
    settings.set(seconds, tw::PlistValue(int64_t(20)));
    ClipboardWatch clip;
    Tally tally;
    for (auto _ : state) {
        const int before = clip.changes();
        if (pressCopyArea() >= 0) {
            pump(100);
            gDriver->drag(QPoint(60, 520), QPoint(600, 700));
            clip.waitChange(before, 5000);
        }
        pump(15000);
        double first = -1, faults = -1;
        const double ms = pressCopyArea(&first, &faults);
        tally.add(ms, first, faults);
        state.SetIterationTime(std::max(ms, 0.0) / 1000.0);
        if (ms >= 0) cancelOverlay();
        pump(6000);  // the card gone
    }
    if (was) settings.set(seconds, *was);
    else settings.remove(seconds);
    tally.report(state);
}
BENCHMARK(BM_CardUpAfterIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A page grabbed for the indexer, Copy Text of ten lines, then the press.
void BM_WhileReading(benchmark::State& state) {
    static const int kAfterMs[] = {100, 500, 1000, 2000};
    if (!running(state)) return;
    ClipboardWatch clip;
    Tally tally;
    int round = 0;
    const QSize screen = gDriver->screen();
    for (auto _ : state) {
        int before = clip.changes();
        if (pressCopyArea() >= 0) {
            pump(100);
            gDriver->drag(QPoint(20, 470), QPoint(Page::kWidth - 20, screen.height() - 20));
            clip.waitChange(before, 5000);
        }
        pump(200);
        before = clip.changes();
        QElapsedTimer textClock;
        gDriver->hotkey(kL, textClock);
        if (gDriver->waitOverlay(textClock, kMissMs) >= 0) {
            pump(100);
            const QRect ten = Page::tenLines();
            gDriver->drag(ten.topLeft(), ten.bottomRight());
        }
        const bool read = clip.waitChange(before, 15000);
        pump(kAfterMs[round++ % 4]);
        double first = -1, faults = -1;
        const double ms = pressCopyArea(&first, &faults);
        if (!read) ++tally.refused;
        tally.add(ms, first, faults);
        state.SetIterationTime(std::max(ms, 0.0) / 1000.0);
        if (ms >= 0) cancelOverlay();
        pump(300);
    }
    tally.report(state);
}
BENCHMARK(BM_WhileReading)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// 200 grabs in a row under CPU load, each delivered before the next press.
void BM_SoakUnderLoad(benchmark::State& state) {
    if (!running(state)) return;
    ClipboardWatch clip;
    Tally tally;
    Load load;
    int i = 0;
    for (auto _ : state) {
        const int before = clip.changes();
        double first = -1, faults = -1;
        const double ms = pressCopyArea(&first, &faults);
        tally.add(ms, first, faults);
        state.SetIterationTime(std::max(ms, 0.0) / 1000.0);
        if (ms < 0) continue;
        // A small area of the page, a little further each time.
        const QPoint at(60 + (i * 37) % 700, 500 + (i * 53) % 400);
        ++i;
        pump(100);
        gDriver->drag(at, at + QPoint(260, 90));
        if (!clip.waitChange(before, 10000)) cancelOverlay();
        pump(100);
    }
    tally.report(state);
    state.counters["load"] = load.count();
}
BENCHMARK(BM_SoakUnderLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("hotkey_bench: needs an X display (run it inside scripts/x-session)\n", stderr);
        return 0;
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    gApp = qEnvironmentVariable("TW_APP");
    if (gApp.isEmpty() && argc > 1) gApp = QString::fromLocal8Bit(argv[1]);
    if (gApp.isEmpty()) {
        std::fputs("hotkey_bench: name the tarnwick program (an argument or TW_APP)\n", stderr);
        return 0;
    }
    Page page;
    // The right of the screen is the bare desktop (the root window), where
    // cards and banners come up.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    page.setGeometry(screen.x(), screen.y(), Page::kWidth, screen.height());
    page.show();
    pump(500);
    Driver driver;
    gDriver = &driver;
    benchmark::RunSpecifiedBenchmarks();
    delete gRunning;
    benchmark::Shutdown();
    return 0;
}
