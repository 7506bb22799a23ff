// Copy Screen After 3 Seconds from the tray menu of the real program: the
// countdown square shows in the middle of the screen, nothing is grabbed
// before the three seconds are up, and the picture on the clipboard shows
// the screen as it was after the delay, without the square.
#include "support/program_holds.h"
#include "support/test_env.h"
#include "system/defaults.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <utility>
#include <vector>

namespace {

using tw::test::output;
using tw::test::waitFor;

// Tiles in one of two palettes, so a picture tells which one was on screen.
class Pattern : public QWidget {
public:
    bool second = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int y = 0; y < height(); y += 40)
            for (int x = 0; x < width(); x += 40)
                p.fillRect(x, y, 40, 40,
                           second ? QColor(255 - (x * 7) % 256, (x + y) % 256, (y * 5) % 256)
                                  : QColor((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256));
    }
};

// The program's viewable windows that `fits` accepts.
std::vector<QRect> shownWindows(const std::function<bool(const QRect&, bool popup)>& fits) {
    std::vector<QRect> found;
    for (const tw::test::ProgramWindow& w : tw::test::programWindows(true))
        if (w.frame.x() >= 0 && w.frame.y() >= 0 && fits(w.frame, w.unmanaged)) found.push_back(w.frame);
    return found;
}
std::optional<QRect> shownWindow(const std::function<bool(const QRect&, bool popup)>& fits) {
    const std::vector<QRect> found = shownWindows(fits);
    return found.empty() ? std::nullopt : std::optional<QRect>(found.front());
}

QByteArray clipboardPNG() {
    return output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                            QStringLiteral("image/png"), QStringLiteral("-o")});
}

class TimedE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // With a last area every row above the timed ones is enabled, so
        // the keyboard walks the menu row by row.
        tw::Defaults::standard().set(QStringLiteral("lastArea"), QStringLiteral("{{100, 100}, {300, 200}}"));
        // Keys taken over already: the first launch's ready banner would lie
        // over the tray icon this test clicks.
        tw::Defaults::standard().set(QStringLiteral("pikoraTakeover.state"), QStringLiteral("done"));
        pattern.setGeometry(100, 100, 1200, 800);
        pattern.show();
        ASSERT_TRUE(tw::test::waitShown(pattern));
        tw::test::markClipboard();

        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(qEnvironmentVariable("TW_APP"), {});
        ASSERT_TRUE(proc.waitForStarted());
        ASSERT_TRUE(waitFor([&] { return trayIcon().has_value(); })) << "the tray icon never appeared";
    }
    void TearDown() override {
        if (proc.state() == QProcess::Running) {
            tw::test::signalProcess(proc, SIGTERM);
            proc.waitForFinished(5000);
        }
        // The holds the program logged, its quit's included, said for the run's log.
        tw::test::sayHolds(text(), "the program", expectedHolds);
        if (HasFailure()) std::fputs(log.toLocal8Bit().constData(), stderr);
    }
    QString text() { return log += QString::fromUtf8(proc.readAll()); }
    std::optional<QPoint> trayIcon() {
        const auto r = shownWindow([](const QRect& r, bool) {
            return r.width() > 4 && r.width() < 64 && r.height() > 4 && r.height() < 64;
        });
        return r ? std::optional<QPoint>(r->center()) : std::nullopt;
    }

    Pattern pattern;
    QProcess proc;
    QString log;
    // Holds a test makes on purpose (patterns of their lines).
    QStringList expectedHolds;
};

} // namespace

TEST_F(TimedE2E, CopyScreenAfterThreeSecondsGrabsTheScreenAsItIsThen) {
    // Docked: at rest in the tray host's strip (200 x 28 at the top right);
    // a click while it is still being placed goes nowhere.
    const QRect strip(1920 - 200, 0, 200, 28);
    std::optional<QPoint> at, last;
    ASSERT_TRUE(waitFor([&] {
        last = std::exchange(at, trayIcon());
        return at && at == last && strip.contains(*at);
    })) << "the tray icon never settled";
    output(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at->x()), QString::number(at->y()),
                                      QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([] { return tw::test::menuShown(); })) << "the tray menu did not open";
    ASSERT_TRUE(waitFor([] { return tw::test::keyboardGrabbed(); })) << "the tray menu never took the keyboard";
    // Copy Area, Copy Screen, Copy Window, Repeat Last Area, Copy Area After,
    // Copy Screen After; into its submenu, whose first row is 3 Seconds
    // (Return goes to it once it is open: a second popup beside the menu).
    QStringList keys{QStringLiteral("key")};
    for (int i = 0; i < 6; ++i) keys << QStringLiteral("Down");
    output(QStringLiteral("xdotool"), keys << QStringLiteral("Right"));
    const auto popup = [](const QRect& r, bool popup) { return popup && r.height() > 40 && r.width() < 800; };
    ASSERT_TRUE(waitFor([&] { return shownWindows(popup).size() >= 2; })) << "the submenu did not open";
    output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    QElapsedTimer clock;
    clock.start();

    // The square, 120 x 120 in the middle of the 1920 x 1080 screen.
    const auto square = [](const QRect& r, bool) { return r == QRect(900, 480, 120, 120); };
    ASSERT_TRUE(waitFor([&] { return shownWindow(square).has_value(); }, 10000)) << "no countdown square";
    const QImage withSquare = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    EXPECT_LT(qGray(withSquare.pixel(905, 540)), 60) << "the square's dark ground is not on screen";

    // The screen changes during the countdown (nothing is grabbed before
    // the three seconds are up: see the time the picture came, below). The
    // program is stopped meanwhile, so that the change is on screen before
    // the countdown can end, however busy the machine.
    const qsizetype atStop = text().size();
    QElapsedTimer stopped;
    stopped.start();
    ASSERT_EQ(::kill(pid_t(proc.processId()), SIGSTOP), 0);
    pattern.second = true;
    const bool changed = tw::test::waitShown(pattern);
    ::kill(pid_t(proc.processId()), SIGCONT);
    const qint64 stoppedMs = stopped.elapsed();
    ASSERT_TRUE(changed);

    QByteArray png;
    ASSERT_TRUE(waitFor([&] {
        png = clipboardPNG();
        return png.startsWith("\x89PNG");
    }, 15000)) << "no picture on the clipboard";
    EXPECT_GE(clock.elapsed(), 3000 - 100) << "grabbed before the delay was up";
    EXPECT_FALSE(shownWindow(square).has_value());

    const QImage pasted = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(pasted.size(), QSize(1920, 1080));
    // The changed pattern, pixel for pixel, square's place included.
    const QRect area = pattern.geometry();
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (pasted.pixel(x, y) != screen.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
    // Stopped inside a stretch, the program logs that stretch as a hold
    // once it goes on: this test's own.
    expectedHolds << tw::test::holdOfAStop(text().mid(atStop), stoppedMs);
}
