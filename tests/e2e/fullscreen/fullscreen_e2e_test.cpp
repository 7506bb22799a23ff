// The real program over a full-screen window that has the keyboard, as a
// terminal or a video made full screen has it (a window manager stacks such
// a window above every window it manages). Every panel the program shows
// is read back on screen above it: the banner, the card, a pin, Scroll
// Capture's bar and outline, the recording's bar and outline and the take
// card. The keys typed right after a hot key, before the overlay shows,
// are the overlay's: an Escape ends the session at once, a Return stays
// with it, and the terminal gets neither, also when the program's GUI
// thread is held up a moment (as a busy machine holds it up) between the
// hot key and the keys. And no state of the program, stopped or its GUI
// thread held still for seconds, keeps the terminal from its keys.
#include "support/program_holds.h"
#include "support/test_env.h"
#include "system/defaults.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QWidget>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/ptrace.h>
#include <sys/wait.h>

namespace {

using tw::test::output;
using tw::test::spin;
using tw::test::waitFor;

QByteArray xdotool(const QStringList& args) { return output(QStringLiteral("xdotool"), args); }

// Holds the program's GUI thread still while it lives, as a long piece of
// work on that thread holds it; the program's other threads run on.
class HeldThread {
public:
    explicit HeldThread(qint64 pid) : pid_(pid_t(pid)) {
        // The main thread's id is the process's.
        ok_ = ptrace(PTRACE_SEIZE, pid_, nullptr, nullptr) == 0;
        if (ok_) ok_ = ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) == 0;
        int status = 0;
        if (ok_) ok_ = waitpid(pid_, &status, __WALL) == pid_ && WIFSTOPPED(status);
    }
    ~HeldThread() { ptrace(PTRACE_DETACH, pid_, nullptr, nullptr); }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;
    bool ok() const { return ok_; }

private:
    pid_t pid_;
    bool ok_ = false;
};

// The terminal: full screen, one colour, every key it gets written down.
class Terminal : public QWidget {
public:
    Terminal() { setColour(QColor(32, 160, 150)); }
    QStringList keys;
    QColor colour;

    void setColour(const QColor& c) {
        colour = c;
        QPalette p = palette();
        p.setColor(QPalette::Window, c);
        setPalette(p);
        setAutoFillBackground(true);
        update();
    }
    // What it got but modifiers: a hot key's Control and Alt going down
    // reach it before the program grabs the whole combination.
    QStringList keysButModifiers() const {
        QStringList got = keys;
        got.removeIf([](const QString& k) {
            return k == QLatin1String("Control") || k == QLatin1String("Alt") || k == QLatin1String("Shift");
        });
        return got;
    }

protected:
    void keyPressEvent(QKeyEvent* e) override { keys << QKeySequence(e->key()).toString(); }
};

class FullScreenE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The cards stay until closed.
        tw::Defaults::standard().set(QStringLiteral("thumbnailSeconds"), tw::PlistValue(int64_t(0)));
        terminal = new Terminal;
        terminal->setWindowTitle(QStringLiteral("terminal"));
        terminal->showFullScreen();
        app = new QProcess;
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->start(qEnvironmentVariable("TW_APP"), {});
        app->waitForStarted();
        waitFor([] { return logText().contains(QStringLiteral("tarnwick launched")); });
        spin(1500);  // the overlay windows are built ahead of the first press
    }
    static void TearDownTestSuite() {
        if (app->state() == QProcess::Running) {
            tw::test::signalProcess(*app, SIGCONT);
            tw::test::signalProcess(*app, SIGTERM);
            app->waitForFinished(5000);
        }
        holds.say(logText(), "the program's quit");
        delete app;
        delete terminal;
    }
    // The holds the program logged during the test (the first one's its
    // launch's too), said for the run's log.
    void TearDown() override { holds.say(logText(), "the program", expectedHolds); }
    // Holds a test makes on purpose (patterns of their lines).
    QStringList expectedHolds;
    void SetUp() override {
        ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
        terminal->setColour(QColor(32, 160, 150));
        terminal->activateWindow();
        ASSERT_TRUE(waitFor([] {
            return QGuiApplication::focusWindow() == terminal->windowHandle() &&
                   tw::test::activeWindowId() == tw::test::hexWindowId(terminal) &&
                   tw::test::xGeometry(tw::test::hexWindowId(terminal)) == QRect(0, 0, 1920, 1080);
        })) << "the terminal is not full screen with the keyboard";
        spin(200);
        terminal->keys.clear();
    }

    static QString logText() {
        log += QString::fromUtf8(app->readAll());
        return log;
    }
    static int presented() { return logText().count(QStringLiteral("overlay presented in")); }
    // Copy Area's sessions that ended without a selection.
    static int cancelled() { return logText().count(QStringLiteral("journey cancelled")); }

    // The program's windows on screen now but the overlay's, by X id.
    static QMap<QString, QRect> programWindows() {
        QMap<QString, QRect> out;
        const QByteArray ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"),
                                        QStringLiteral("^tarnwick$")});
        for (const QByteArray& id : ids.split('\n')) {
            if (id.trimmed().isEmpty()) continue;
            const QString hex = tw::test::hexWindowId(id.trimmed().toULongLong());
            const QRect r = tw::test::xGeometry(hex);
            if (r.isValid() && r.size() != QSize(1920, 1080)) out.insert(hex, r);
        }
        return out;
    }
    // The windows that came since `before`, once the set stays the same for
    // half a second (panels arrive with a short animation, and a window of
    // the session before, a size label or a shield, may still be leaving).
    // Every window seen on the way is noted in `seen` for a failure's message.
    // `wanted`, when given, counts only the windows it accepts: under load a
    // card or the tray icon hidden for a grab before can come back meanwhile.
    static QList<QRect> newWindows(const QMap<QString, QRect>& before, int atLeast, int ms = 15000,
                                   const std::function<bool(const QRect&)>& wanted = {}) {
        const auto cameNow = [&] {
            QMap<QString, QRect> came;
            const QMap<QString, QRect> now = programWindows();
            for (auto it = now.begin(); it != now.end(); ++it)
                if (!before.contains(it.key()) && (!wanted || wanted(it.value()))) {
                    came.insert(it.key(), it.value());
                    if (!seen.contains(it.key())) seen += it.key() + QLatin1Char(' ') + QString::fromStdString(describe(it.value())) + QLatin1Char(' ');
                }
            return came;
        };
        seen.clear();
        QMap<QString, QRect> came;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            came = cameNow();
            if (int(came.size()) >= atLeast) {
                spin(500);
                const QMap<QString, QRect> again = cameNow();
                if (again == came) break;
                came = again;
                continue;
            }
            spin(50);
        }
        return came.values();
    }
    // The share of a rectangle's pixels on screen that are not the
    // terminal's colour; `ring`: only its outermost 3 pixels (an outline).
    static double shown(const QRect& r, bool ring = false) {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        const QRect in = r.intersected(screen.rect());
        const QRect inner = in.adjusted(3, 3, -3, -3);
        int all = 0, ours = 0;
        for (int y = in.top(); y <= in.bottom(); ++y)
            for (int x = in.left(); x <= in.right(); ++x) {
                if (ring && inner.contains(x, y)) continue;
                ++all;
                const QColor c = screen.pixelColor(x, y);
                const QColor t = terminal->colour;
                if (std::abs(c.red() - t.red()) + std::abs(c.green() - t.green()) + std::abs(c.blue() - t.blue()) > 24) ++ours;
            }
        return all ? double(ours) / all : 0;
    }
    static std::string describe(const QRect& r) {
        return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
    }
    // A hot key that opens the overlay, then a drag across `area`.
    static void chooseArea(const QString& hotKey, const QRect& area) {
        const int before = presented();
        xdotool({QStringLiteral("mousemove"), QString::number(area.center().x()), QString::number(area.center().y())});
        xdotool({QStringLiteral("key"), hotKey});
        ASSERT_TRUE(waitFor([&] { return presented() > before; })) << logText().toStdString();
        spin(150);
        xdotool({QStringLiteral("mousemove"), QString::number(area.left()), QString::number(area.top()),
                 QStringLiteral("mousedown"), QStringLiteral("1")});
        xdotool({QStringLiteral("mousemove"), QString::number(area.center().x()), QString::number(area.center().y())});
        spin(50);
        xdotool({QStringLiteral("mousemove"), QString::number(area.right() + 1), QString::number(area.bottom() + 1)});
        spin(50);
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }
    static bool overlayShown() {
        return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         QStringLiteral("^Tarnwick selection$")})
                    .trimmed()
                    .isEmpty();
    }
    // A session with a bar beside its area and an outline around it, both
    // on screen; `outlineShare`: how much of the outline's edge it draws.
    // `standing`: the cards and pins already up, which a session before may
    // still be giving back (they are hidden while it grabs).
    void chooseBarredArea(const char* name, const QString& hotKey, const QRect& area, QSize barSize,
                          double outlineShare, const QMap<QString, QRect>& standing) {
        SCOPED_TRACE(name);
        QMap<QString, QRect> before = programWindows();
        before.insert(standing);
        chooseArea(hotKey, area);
        const QList<QRect> came =
            newWindows(before, 2, 15000, [&](const QRect& r) { return r.size() == barSize || r.intersects(area); });
        std::string sizes;
        for (const QRect& r : came) sizes += describe(r) + ' ';
        ASSERT_EQ(came.size(), 2) << "no bar and outline came, but " << sizes << '\n' << logText().toStdString();
        for (const QRect& r : came) {
            if (r.size() == barSize)
                EXPECT_GT(shown(r), 0.5) << "the bar " << describe(r) << " is not on screen";
            else
                EXPECT_GT(shown(r, true), outlineShare) << "the outline " << describe(r) << " is not on screen";
        }
        expectTerminalKeepsTheKeyboard();
    }
    // The terminal has the keyboard again, and nothing typed so far; the
    // session before gave the keyboard back.
    static void focusTheTerminal() {
        terminal->activateWindow();
        ASSERT_TRUE(waitFor([] { return tw::test::activeWindowId() == tw::test::hexWindowId(terminal); }));
        EXPECT_TRUE(waitFor([] { return !tw::test::keyboardGrabbed(); }, 10000))
            << "the keyboard is still held after the session before\n" << logText().toStdString();
        spin(300);
        terminal->keys.clear();
    }
    void expectTerminalKeepsTheKeyboard() {
        EXPECT_TRUE(waitFor([] { return tw::test::activeWindowId() == tw::test::hexWindowId(terminal); }, 10000))
            << "the terminal lost the keyboard";
    }

    static inline Terminal* terminal = nullptr;
    static inline QProcess* app = nullptr;
    static inline QString log;
    static inline tw::test::NewHolds holds;
    static inline QString seen;  // the windows newWindows saw come, gone or not
};

} // namespace

TEST_F(FullScreenE2E, EveryPanelShowsAboveTheFullScreenWindow) {
    // A banner: Repeat Last Area before any area was chosen.
    QMap<QString, QRect> before = programWindows();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+r")});
    QList<QRect> came = newWindows(before, 1);
    ASSERT_EQ(came.size(), 1) << "no banner came; seen: " << seen.toStdString() << '\n' << logText().toStdString();
    EXPECT_GT(shown(came[0]), 0.5) << "the banner " << describe(came[0]) << " is not on screen";
    expectTerminalKeepsTheKeyboard();

    // The card of Copy Screen.
    before = programWindows();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+1")});
    came = newWindows(before, 1);
    ASSERT_EQ(came.size(), 1) << "no card came; seen: " << seen.toStdString() << '\n' << logText().toStdString();
    EXPECT_GT(shown(came[0]), 0.3) << "the card " << describe(came[0]) << " is not on screen";
    expectTerminalKeepsTheKeyboard();

    // A pin of an area, where the area was: the terminal changes below it.
    before = programWindows();
    const QRect pinned(500, 300, 300, 200);
    chooseArea(QStringLiteral("ctrl+alt+5"), pinned);
    came = newWindows(before, 1, 15000, [&](const QRect& r) { return r.contains(pinned.center()); });
    ASSERT_EQ(came.size(), 1) << "no pin came; seen: " << seen.toStdString() << '\n' << logText().toStdString();
    expectTerminalKeepsTheKeyboard();
    terminal->setColour(QColor(150, 60, 40));
    spin(300);
    EXPECT_GT(shown(pinned), 0.9) << "the pin " << describe(came[0]) << " is not on screen";
    const QMap<QString, QRect> standing = programWindows();

    // Scroll Capture's bar and the outline around its area.
    chooseBarredArea("scroll", QStringLiteral("ctrl+alt+6"), QRect(300, 200, 600, 400), QSize(350, 40), 0.5, standing);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([&] {
        for (const QRect& r : programWindows())
            if (r.size() == QSize(350, 40)) return false;
        return true;
    }, 10000)) << "the scroll bar stayed\n" << logText().toStdString();

    // The recording's bar and dashed outline (a thin line: less of its
    // edge is drawn), then the take card.
    chooseBarredArea("recording", QStringLiteral("ctrl+alt+7"), QRect(400, 250, 640, 360), QSize(300, 40), 0.1, standing);
    spin(1000);
    before = programWindows();
    before.insert(standing);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+7")});
    // The bar and outline go as the take ends; the card comes once it is saved.
    came = newWindows(before, 1, 30000);
    ASSERT_GE(came.size(), 1) << "no take card came\n" << logText().toStdString();
    EXPECT_GT(shown(came.back()), 0.3) << "the take card " << describe(came.back()) << " is not on screen";

    EXPECT_TRUE(terminal->keysButModifiers().isEmpty())
        << "the terminal got " << terminal->keysButModifiers().join(QLatin1Char(' ')).toStdString();
}

TEST_F(FullScreenE2E, KeysTypedRightAfterTheHotKeyAreTheOverlays) {
    struct Case {
        const char* name;
        const char* hotKey;
        const char* key;
        int afterMs;  // between the hot key's release and the key
        bool heldUp;  // the GUI thread held still between the hot key and the key
        bool ends;    // the key ends the session
    };
    const Case cases[] = {
        {"Escape with Copy Area's hot key", "ctrl+shift+2", "Escape", 0, false, true},
        {"Escape 20 ms after Copy Area's hot key", "ctrl+shift+2", "Escape", 20, false, true},
        {"Escape 60 ms after Copy Area's hot key", "ctrl+shift+2", "Escape", 60, false, true},
        {"Escape 100 ms after Copy Area's hot key", "ctrl+shift+2", "Escape", 100, false, true},
        {"Return after Copy Area's hot key", "ctrl+shift+2", "Return", 0, false, false},
        {"Escape after Scroll Capture's hot key", "ctrl+alt+6", "Escape", 0, false, true},
        {"Escape after Record Area's hot key", "ctrl+alt+7", "Escape", 0, false, true},
        {"Escape after Copy Area's hot key, the program held up a moment", "ctrl+shift+2", "Escape", 0, true, true},
        {"Escape 80 ms after Copy Area's hot key, the program held up a moment", "ctrl+shift+2", "Escape", 80, true, true},
        {"Return after Copy Area's hot key, the program held up a moment", "ctrl+shift+2", "Return", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(focusTheTerminal());
        const int before = presented(), cancelledBefore = cancelled();
        std::optional<HeldThread> held;
        const qsizetype atStop = logText().size();
        QElapsedTimer stopped;
        if (c.heldUp) {
            held.emplace(app->processId());
            stopped.start();
            ASSERT_TRUE(held->ok()) << "the program's GUI thread cannot be held: " << strerror(errno);
        }
        // The hot key held 40 ms, as a quick hand holds it: the program
        // takes the keyboard while it is down, on a thread that never waits
        // for anything else (no grab freezes the keyboard, so keys a machine
        // types within microseconds of the release may pass before that).
        QStringList typing{QStringLiteral("keydown"), QLatin1String(c.hotKey), QStringLiteral("sleep"), QStringLiteral("0.04"),
                           QStringLiteral("keyup"), QLatin1String(c.hotKey)};
        if (c.afterMs > 0) typing << QStringLiteral("sleep") << QString::number(c.afterMs / 1000.0);
        typing << QStringLiteral("key") << QLatin1String(c.key);
        xdotool(typing);
        if (c.heldUp) {
            spin(300);
            held.reset();
        }
        const qint64 stoppedMs = c.heldUp ? stopped.elapsed() : 0;
        // An Escape the program finds waiting may end the session before
        // its overlay is presented at all.
        ASSERT_TRUE(waitFor([&] { return presented() > before || cancelled() > cancelledBefore; }, 10000))
            << "no session came\n" << logText().toStdString();
        if (c.ends) {
            EXPECT_TRUE(waitFor([] { return !overlayShown(); }, 10000)) << "the overlay stayed up";
        } else {
            spin(600);
            EXPECT_TRUE(overlayShown()) << "the overlay went";
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            EXPECT_TRUE(waitFor([] { return !overlayShown(); }, 10000)) << "Escape did not end the overlay";
        }
        spin(300);
        EXPECT_TRUE(terminal->keysButModifiers().isEmpty())
            << "the terminal got " << terminal->keysButModifiers().join(QLatin1Char(' ')).toStdString();
        // Held up inside a stretch, the program logs that stretch as a hold:
        // this test's own.
        if (c.heldUp) expectedHolds << tw::test::holdOfAStop(logText().mid(atStop), stoppedMs);
    }
    // The program is free for the next grab.
    const int before = presented();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
    EXPECT_TRUE(waitFor([&] { return presented() > before; }, 10000));
    spin(200);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([] { return !overlayShown(); }, 10000));
}

// Nothing the program does and no state it is in keeps the terminal from
// its keys for more than a moment, whichever session hot key was pressed:
// stopped right after the hot key, the program holds nothing, and what is
// typed reaches the terminal at once; with its GUI thread held still for
// seconds, the keyboard the press took is given back within about a second,
// and what is typed then reaches the terminal. When the program runs again
// the session comes and Escape ends it.
TEST_F(FullScreenE2E, NoStateOfTheProgramKeepsTheTerminalFromItsKeys) {
    const char* hotKeys[] = {"ctrl+shift+2", "ctrl+shift+l", "ctrl+alt+5", "ctrl+alt+6", "ctrl+alt+7", "ctrl+alt+8"};
    const QStringList typed{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    for (const char* hotKey : hotKeys) {
        for (const bool stopped : {true, false}) {
            SCOPED_TRACE(std::string(hotKey) + (stopped ? ", the program stopped" : ", its GUI thread held still"));
            ASSERT_NO_FATAL_FAILURE(focusTheTerminal());
            const int before = presented(), cancelledBefore = cancelled();
            std::optional<HeldThread> held;
            const qsizetype atStop = logText().size();
            QElapsedTimer stop;
            stop.start();
            if (stopped) {
                tw::test::signalProcess(*app, SIGSTOP);
            } else {
                held.emplace(app->processId());
                ASSERT_TRUE(held->ok()) << "the program's GUI thread cannot be held: " << strerror(errno);
            }
            xdotool({QStringLiteral("key"), QLatin1String(hotKey)});
            // Held still, the program's reader gives the keyboard back after
            // a moment; stopped, it never had it.
            if (!stopped) spin(1500);
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("abc")});
            EXPECT_TRUE(waitFor([&] { return terminal->keysButModifiers() == typed; }, 10000))
                << "the terminal got " << terminal->keysButModifiers().join(QLatin1Char(' ')).toStdString() << '\n'
                << logText().toStdString();
            if (stopped) spin(2000);  // stopped for seconds: still nobody holds the keyboard
            EXPECT_FALSE(tw::test::keyboardGrabbed()) << "another client holds the keyboard\n" << logText().toStdString();
            EXPECT_EQ(presented(), before) << "the program was not held";

            if (stopped)
                tw::test::signalProcess(*app, SIGCONT);
            else
                held.reset();
            const qint64 stoppedMs = stop.elapsed();
            ASSERT_TRUE(waitFor([&] { return presented() > before || cancelled() > cancelledBefore; }, 10000))
                << "no session came\n" << logText().toStdString();
            spin(300);
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            EXPECT_TRUE(waitFor([] { return !overlayShown(); }, 10000)) << "Escape did not end the overlay";
            // Stopped or held inside a stretch, the program logs that
            // stretch as a hold: this test's own.
            expectedHolds << tw::test::holdOfAStop(logText().mid(atStop), stoppedMs);
        }
    }
}
