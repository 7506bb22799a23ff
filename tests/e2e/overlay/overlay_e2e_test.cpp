// Copy Area on the real program across two monitors: the hot key covers
// both with the overlay, a drag puts exactly that part of a known pattern
// on the clipboard at its pixel size, a drag stops at its display's edge,
// a click or Escape cancels without touching the clipboard and leaves the
// program ready for the next grab, and the window that had the keyboard
// before has it again afterwards, and never sees the Escape that cancels.
#include "diagnostics/journey_receipt.h"
#include "diagnostics/use_receipts.h"
#include "platform/screens/test_windows.h"
#include "support/program_holds.h"
#include "support/test_env.h"
#include "system/defaults.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <xcb/xcb.h>
#include <gtest/gtest.h>

namespace {

using tw::test::output;
using tw::test::spin;
using tw::test::waitFor;

QByteArray xdotool(const QStringList& args) { return output(QStringLiteral("xdotool"), args); }

// Every pixel of the two monitors has its own colour.
QRgb patternAt(int x, int y) { return qRgb(x % 256, y % 256, ((x / 256) * 16 + y / 256) % 256); }

class Pattern : public QWidget {
public:
    Pattern() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        picture = QImage(3840, 1080, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x) row[x] = patternAt(x, y);
        }
    }
    QImage picture;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, picture); }
};

class OverlayE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pattern = new Pattern;
        pattern->setGeometry(0, 0, 3840, 1080);
        pattern->show();
        tw::test::waitShown(*pattern);
        // A window of another program holds the keyboard before each grab.
        logo = new QProcess;
        logo->start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("200x200+2500+700")});
        logo->waitForStarted();
        waitFor([] { return !xdotool({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("xlogo")}).trimmed().isEmpty(); });
        logoID = xdotool({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("xlogo")}).trimmed().split('\n').value(0);

        app = new QProcess;
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->start(qEnvironmentVariable("TW_APP"), {});
        app->waitForStarted();
        // Its hot keys are taken, and the overlay windows built, before it says so.
        waitFor([] { return logText().contains("tarnwick launched"); });
    }
    static void TearDownTestSuite() {
        for (QProcess* p : {app, logo}) {
            tw::test::signalProcess(*p, SIGTERM);
            p->waitForFinished(5000);
            if (p == app) holds.say(logText(), "the program's quit");
            delete p;
        }
        delete pattern;
    }
    // The holds the program logged during the test (the first one's its
    // launch's too), said for the run's log.
    void TearDown() override { holds.say(logText(), "the program"); }

    static QString logText() {
        log += QString::fromUtf8(app->readAll());
        return log;
    }

    void SetUp() override { prepare(); }
    // xlogo has the keyboard, and a marker is on the clipboard.
    void prepare() {
        ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromUtf8(logoID)});
        ASSERT_TRUE(waitFor([] { return focused() == logoID; })) << "xlogo never had the keyboard";
        // A marker on the clipboard tells a grab from a cancel.
        tw::test::markClipboard();
        waitFor([] { return clipboardText() == "marker"; });
    }

    static QByteArray focused() {
        // The X input focus, as a decimal id like xdotool search prints.
        return xdotool({QStringLiteral("getwindowfocus")}).trimmed();
    }
    static QByteArray clipboardText() {
        return output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
    }
    static QByteArray clipboardPng() {
        return output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                                QStringLiteral("image/png"), QStringLiteral("-o")});
    }

    // Copy Area's hot key; waits until the overlay is on screen and holds
    // the pointer.
    void copyArea(int pointerX, int pointerY) {
        const int before = logText().count(QStringLiteral("overlay presented in"));
        xdotool({QStringLiteral("mousemove"), QString::number(pointerX), QString::number(pointerY)});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
        ASSERT_TRUE(waitFor([&] { return logText().count(QStringLiteral("overlay presented in")) > before; }))
            << logText().toStdString();
        ASSERT_TRUE(waitFor([] { return tw::test::pointerGrabbed(); })) << "the overlay never took the pointer";
    }
    // Sessions that ended with the outcome (its journey line), so far.
    static int journeys(const char* outcome) {
        return int(logText().count(QStringLiteral("journey %1:").arg(QLatin1String(outcome))));
    }
    void drag(QPoint from, QPoint to) {
        xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                 QStringLiteral("mousedown"), QStringLiteral("1")});
        const QPoint mid = (from + to) / 2;
        xdotool({QStringLiteral("mousemove"), QString::number(mid.x()), QString::number(mid.y())});
        spin(50);
        xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
        spin(50);
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }
    // The clipboard's picture once a grab replaced the marker.
    QImage grabbed() {
        QByteArray png;
        waitFor([&] {
            png = clipboardPng();
            return png.startsWith("\x89PNG");
        });
        // Alpha kept: a see-through pixel differs from the pattern below.
        return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    }
    // Pixels of the picture that differ from the pattern at `area`.
    static int differing(const QImage& img, const QRect& area) {
        int n = 0;
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                if (img.pixel(x, y) != patternAt(area.x() + x, area.y() + y)) ++n;
        return n;
    }

    static inline Pattern* pattern = nullptr;
    static inline QProcess* logo = nullptr;
    static inline QProcess* app = nullptr;
    static inline QByteArray logoID;
    static inline QString log;
    static inline tw::test::NewHolds holds;
};

// A drag copies exactly the part of the pattern it covered, at its pixel
// size: on the second monitor; stopped at its display's edge; and, the
// pointer stopping on the last pixel of the screen's corner, taking the last
// column and row in. The window that had the keyboard has it again.
TEST_F(OverlayE2E, ADragCopiesExactlyItsArea) {
    struct Case {
        const char* name;
        QPoint from, to;
        QRect copied;
    };
    const Case cases[] = {
        {"on the second monitor", {2010, 220}, {2310, 470}, QRect(2010, 220, 300, 250)},
        {"stopped at its display's edge", {1800, 100}, {2100, 300}, QRect(1800, 100, 120, 200)},
        {"to the last pixel", {3700, 900}, {3839, 1079}, QRect(3700, 900, 140, 180)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare();
        copyArea(c.from.x() + 40, c.from.y() + 30);
        drag(c.from, c.to);
        const QImage img = grabbed();
        ASSERT_EQ(img.size(), c.copied.size());
        EXPECT_EQ(differing(img, c.copied), 0);
        EXPECT_TRUE(waitFor([] { return focused() == logoID; })) << "focus did not come back";
    }
}

TEST_F(OverlayE2E, ClickAndEscapeCancelAndTheNextGrabStillRuns) {
    copyArea(500, 500);
    int cancelled = journeys("cancelled");
    drag({500, 500}, {502, 501});  // under 4 points: a click, no window picking
    ASSERT_TRUE(waitFor([&] { return journeys("cancelled") > cancelled; })) << logText().toStdString();
    EXPECT_EQ(clipboardText(), "marker");
    EXPECT_TRUE(waitFor([] { return focused() == logoID; }));

    copyArea(700, 500);
    cancelled = journeys("cancelled");
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([&] { return journeys("cancelled") > cancelled; })) << logText().toStdString();
    EXPECT_EQ(clipboardText(), "marker");
    EXPECT_TRUE(waitFor([] { return focused() == logoID; })) << "focus did not come back after Escape";

    // Not busy: the next Copy Area runs and copies.
    copyArea(100, 100);
    drag({100, 100}, {104, 104});  // exactly 4 x 4 points selects
    const QImage img = grabbed();
    ASSERT_EQ(img.size(), QSize(4, 4));
    EXPECT_EQ(differing(img, QRect(100, 100, 4, 4)), 0);
}

// Escape held down ends the session on its press; neither its repeats nor
// its release reach the window in front, which has the keyboard again and
// gets the next Escape.
TEST_F(OverlayE2E, AHeldEscapeNeverReachesTheWindowInFront) {
    QProcess xev;
    xev.setProcessChannelMode(QProcess::MergedChannels);
    xev.start(QStringLiteral("xev"), {QStringLiteral("-geometry"), QStringLiteral("300x200+2300+100"),
                                      QStringLiteral("-event"), QStringLiteral("keyboard")});
    ASSERT_TRUE(xev.waitForStarted());
    QByteArray xevID;
    ASSERT_TRUE(waitFor([&] {
        xevID = xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Event Tester$")})
                    .trimmed()
                    .split('\n')
                    .value(0);
        return !xevID.isEmpty();
    }));
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromUtf8(xevID)});
    ASSERT_TRUE(waitFor([&] { return focused() == xevID; })) << "xev never had the keyboard";
    QByteArray seen;
    auto escapes = [&] {
        seen += xev.readAll();
        return seen.count("Escape");
    };
    // The Escapes xev printed up to a marker key typed now: X hands keys
    // over in order, so any earlier one came before it.
    auto escapesBeforeAMarker = [&] {
        const qsizetype markers = seen.count("keysym 0x7a, z");
        xdotool({QStringLiteral("key"), QStringLiteral("z")});
        if (!waitFor([&] { return escapes() >= 0 && seen.count("keysym 0x7a, z") > markers; }, 5000)) return -1;
        return int(escapes());
    };
    ASSERT_EQ(escapesBeforeAMarker(), 0);

    const int cancelled = logText().count(QStringLiteral("journey cancelled"));
    copyArea(700, 500);
    // Held past the keyboard's repeat delay (660 ms).
    xdotool({QStringLiteral("keydown"), QStringLiteral("Escape")});
    spin(1500);
    xdotool({QStringLiteral("keyup"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([&] { return logText().count(QStringLiteral("journey cancelled")) > cancelled; }));
    EXPECT_TRUE(waitFor([&] { return focused() == xevID; })) << "focus did not come back";
    EXPECT_EQ(escapesBeforeAMarker(), 0) << seen.toStdString();
    EXPECT_EQ(clipboardText(), "marker");

    // Let go of, Escape is the window's again.
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([&] { return escapes() > 0; }, 10000)) << "the next Escape did not reach the window";

    tw::test::signalProcess(xev, SIGTERM);
    xev.waitForFinished(3000);
}

// From the key press on, the screen read back every 10 ms never turns black
// over this (nowhere black) part of the desktop: the overlay comes up with a
// picture, or see-through.
TEST_F(OverlayE2E, TheOverlayNeverShowsABlackFrame) {
    const QList<QRect> spots = {QRect(600, 600, 24, 24), QRect(2200, 300, 24, 24)};
    std::atomic<bool> stop{false};
    std::vector<int> darkest;  // per sample, the smallest mean channel over the spots
    std::atomic<int> samples{0};
    std::thread sampler([&] {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        while (!stop.load()) {
            int least = 255;
            for (const QRect& r : spots) {
                auto* rep = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(r.x()), int16_t(r.y()),
                                                                 uint16_t(r.width()), uint16_t(r.height()), ~0u),
                                                nullptr);
                if (!rep) continue;
                const uint8_t* d = xcb_get_image_data(rep);
                long sum = 0;
                for (int i = 0; i < r.width() * r.height(); ++i) sum += d[4 * i] + d[4 * i + 1] + d[4 * i + 2];
                least = std::min(least, int(sum / (3L * r.width() * r.height())));
                std::free(rep);
            }
            darkest.push_back(least);
            ++samples;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        xcb_disconnect(c);
    });
    // Samples before the press, while the overlay is up, and after it goes.
    const auto sampled = [&](int more) {
        const int until = samples + more;
        return waitFor([&] { return samples >= until; });
    };
    sampled(5);
    copyArea(700, 700);
    sampled(20);
    const int cancelled = journeys("cancelled");
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    waitFor([&] { return journeys("cancelled") > cancelled; });
    sampled(10);
    stop = true;
    sampler.join();
    ASSERT_GT(darkest.size(), 20u);
    EXPECT_GT(*std::min_element(darkest.begin(), darkest.end()), 20) << "a black frame among " << darkest.size();
}

// A full-screen application window on the second monitor (the window
// manager's full-screen state) leaves that monitor to us: Copy Area works
// there and Copy Screen grabs it.
TEST_F(OverlayE2E, AFullScreenWindowOnTheSecondMonitorIsAnOrdinaryWindow) {
    // The pattern bypasses the window manager and would cover it.
    pattern->hide();
    tw::test::HelperWindows helpers;
    tw::test::HelperWindowSpec s;
    s.geometry = QRect(2000, 100, 800, 600);
    s.color = 0x507090;
    s.states = {"_NET_WM_STATE_FULLSCREEN"};
    s.pid = uint32_t(logo->processId());  // another program's
    const xcb_window_t full = helpers.make(s);
    const QByteArray fullID = QByteArray::number(full);
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromUtf8(fullID)});
    ASSERT_TRUE(waitFor([&] {
        const QString info = QString::fromUtf8(output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::fromUtf8(fullID)}));
        return info.contains(QStringLiteral("Width: 1920")) && info.contains(QStringLiteral("Height: 1080"));
    })) << "the window manager did not make it full screen";
    const QRgb color = qRgb(0x50, 0x70, 0x90);
    // Drawn over the whole monitor.
    ASSERT_TRUE(waitFor([&] {
        return tw::test::screenPixel(1920, 0) == color && tw::test::screenPixel(3839, 1079) == color;
    })) << "the full-screen window is not on screen";

    copyArea(2300, 400);
    drag({2100, 200}, {2400, 450});
    QImage img = grabbed();
    ASSERT_EQ(img.size(), QSize(300, 250));
    EXPECT_EQ(img.pixel(0, 0), color);
    EXPECT_EQ(img.pixel(299, 249), color);

    tw::test::markClipboard();
    waitFor([] { return clipboardText() == "marker"; });
    xdotool({QStringLiteral("mousemove"), QStringLiteral("2300"), QStringLiteral("400")});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+1")});
    img = grabbed();
    ASSERT_EQ(img.size(), QSize(1920, 1080)) << "the second monitor";
    EXPECT_EQ(img.pixel(5, 5), color);
    EXPECT_EQ(img.pixel(1914, 1074), color);
    helpers.destroy(full);
    pattern->show();
    tw::test::waitShown(*pattern);
}

// The second press reaches the overlay ahead of the drag (one keyboard
// and pointer stream, in order): once the drag's grab is done, a second
// session would have been presented.
TEST_F(OverlayE2E, ASecondPressDuringASessionDoesNothing) {
    copyArea(300, 300);
    const int presented = logText().count(QStringLiteral("overlay presented in"));
    const int copied = journeys("copied");
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
    drag({300, 300}, {360, 340});
    const QImage img = grabbed();
    EXPECT_EQ(img.size(), QSize(60, 40));
    ASSERT_TRUE(waitFor([&] { return journeys("copied") > copied; })) << logText().toStdString();
    EXPECT_EQ(logText().count(QStringLiteral("overlay presented in")), presented);
}

// Every Copy Area leaves its timing receipt: one that copied after a drag,
// one cancelled with Escape.
TEST_F(OverlayE2E, EachGrabLeavesAJourneyReceipt) {
    const QString key = QStringLiteral("journey.regionGrab");
    auto journeys = [&] { return tw::UseReceipts::records<tw::JourneyRecord>(key, tw::Defaults::standard()); };
    const size_t before = journeys().size();

    copyArea(400, 400);
    drag({400, 400}, {480, 460});
    ASSERT_EQ(grabbed().size(), QSize(80, 60));
    ASSERT_TRUE(waitFor([&] { return journeys().size() >= std::min<size_t>(before + 1, 20); }));

    copyArea(600, 400);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([&] {
        const auto j = journeys();
        return !j.empty() && j.back().outcome == QStringLiteral("cancelled") && j.size() >= 2;
    }));

    const auto j = journeys();
    const tw::JourneyRecord& copied = j[j.size() - 2];
    const tw::JourneyRecord& cancelled = j.back();
    EXPECT_EQ(copied.outcome, QStringLiteral("copied"));
    EXPECT_TRUE(copied.clipboard);
    EXPECT_EQ(copied.dragStarts, 1);
    EXPECT_GE(copied.presses, 1);
    EXPECT_TRUE(copied.presentMs.has_value());
    EXPECT_TRUE(copied.copyMs.has_value());
    EXPECT_TRUE(copied.totalMs.has_value());
    EXPECT_TRUE(copied.stallMsMax.has_value());
    EXPECT_TRUE(copied.pointerDisplayID.has_value());
    EXPECT_FALSE(cancelled.clipboard);
    EXPECT_EQ(cancelled.dragStarts, 0);
    EXPECT_FALSE(cancelled.copyMs.has_value());
    EXPECT_FALSE(cancelled.firstPressDragged);
}

} // namespace
