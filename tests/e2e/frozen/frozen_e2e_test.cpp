// Copy Area on the real program over a window that changes colour every
// frame: the clipboard gets the frame that was on screen when the overlay
// came up, not one painted while the user dragged, at its exact pixel size.
#include "support/program_holds.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QGuiApplication>
#include <QScreen>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using tw::test::output;
using tw::test::spin;
using tw::test::waitFor;

QByteArray xdotool(const QStringList& args) { return output(QStringLiteral("xdotool"), args); }


// Frame n is one flat colour that names n.
QRgb frameColour(int n) { return qRgb(n % 256, (n / 256) % 256, 0x80); }
int frameOf(QRgb c) { return qRed(c) + 256 * qGreen(c); }

class Animation : public QWidget {
public:
    Animation() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        connect(&timer, &QTimer::timeout, this, [this] {
            ++frame;
            repaint();
        });
        timer.start(10);
    }
    int frame = 0;     // the frame asked for
    int painted = 0;   // the frame last painted
    QTimer timer;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(frameColour(frame)));
        painted = frame;
    }
};

class FrozenE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        anim = new Animation;
        anim->setGeometry(100, 100, 600, 400);
        anim->show();
        tw::test::waitShown(*anim);
        app = new QProcess;
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->start(qEnvironmentVariable("TW_APP"), {});
        app->waitForStarted();
        // Its hot keys are taken before it says so.
        waitFor([] { return logText().contains("tarnwick launched"); });
    }
    static void TearDownTestSuite() {
        tw::test::signalProcess(*app, SIGTERM);
        app->waitForFinished(5000);
        holds.say(logText(), "the program's quit");
        delete app;
        delete anim;
    }
    // The holds the program logged during the test (the first one's its
    // launch's too), said for the run's log.
    void TearDown() override { holds.say(logText(), "the program"); }
    static QString logText() {
        log += QString::fromUtf8(app->readAll());
        return log;
    }
    static QByteArray clipboardPng() {
        return output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                                QStringLiteral("image/png"), QStringLiteral("-o")});
    }

    static inline Animation* anim = nullptr;
    static inline QProcess* app = nullptr;
    static inline QString log;
    static inline tw::test::NewHolds holds;
};

TEST_F(FrozenE2E, TheCopiedAreaIsTheFrameOnScreenAtThePress) {
    ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
    tw::test::markClipboard();
    // The pointer on the second monitor: that display is frozen first, the
    // animated window's display after it.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("2500"), QStringLiteral("500")});
    const int before = anim->painted;
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
    ASSERT_TRUE(waitFor([] { return logText().contains(QStringLiteral("overlay presented in")); }))
        << logText().toStdString();
    // Wait until the animated window's display shows a still picture (the
    // window repaints every 10 ms, so any live view keeps changing: the same
    // picture across three of its repaints is still), then let many more
    // frames pass: a grab made at the release would show one of them.
    QScreen* screen = QGuiApplication::screenAt(QPoint(400, 300));
    ASSERT_TRUE(screen);
    const QPoint origin = screen->geometry().topLeft();
    const auto repainted = [](int frames) {
        const int from = anim->painted;
        return waitFor([&] { return anim->painted >= from + frames; });
    };
    QImage last;
    int still = 0;
    ASSERT_TRUE(waitFor([&] {
        const QImage now = screen->grabWindow(0, 300 - origin.x(), 250 - origin.y(), 16, 16).toImage();
        still = (!last.isNull() && now == last) ? still + 1 : 0;
        last = now;
        return repainted(3) && still >= 3;
    }, 30000)) << "the display never froze";
    const int atFrozen = anim->painted;
    ASSERT_TRUE(repainted(40)) << "the window stopped animating";
    const int atDrag = anim->painted;
    ASSERT_GT(atDrag - before, 20) << "the window did not animate";
    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("150"), QStringLiteral("mousedown"),
             QStringLiteral("1")});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("200")});
    spin(50);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("450"), QStringLiteral("230")});
    spin(50);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});

    QByteArray png;
    ASSERT_TRUE(waitFor([&] {
        png = clipboardPng();
        return png.startsWith("\x89PNG");
    })) << logText().toStdString();
    // Alpha kept: a see-through grab must fail here.
    const QImage img = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(250, 80));
    const QRgb c = img.pixel(0, 0);
    EXPECT_EQ(qAlpha(c), 255);
    int other = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) other += img.pixel(x, y) != c;
    EXPECT_EQ(other, 0) << "one frame, whole";
    EXPECT_EQ(qBlue(c), 0x80) << "the animated window, not the overlay";
    const int frame = frameOf(c);
    EXPECT_GE(frame, before);
    EXPECT_LE(frame, atFrozen) << "a frame painted after the display froze, while the user dragged";
}

// Once the program has been quiet for a while it gives memory back, but
// keeps a grab's shared-memory segment for each display: the next press
// grabs both monitors at once, and a segment made then would cost that
// press its page faults.
TEST_F(FrozenE2E, AQuietProgramKeepsAGrabSegmentForEachDisplay) {
    ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
    const int releases = int(logText().count(QStringLiteral("memory given back after a quiet spell")));
    const int presented = int(logText().count(QStringLiteral("overlay presented in")));
    tw::test::markClipboard();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("2500"), QStringLiteral("500")});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
    ASSERT_TRUE(waitFor([&] { return logText().count(QStringLiteral("overlay presented in")) > presented; }))
        << logText().toStdString();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("2200"), QStringLiteral("300"), QStringLiteral("mousedown"),
             QStringLiteral("1")});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("2300"), QStringLiteral("400")});
    spin(50);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([] { return clipboardPng().startsWith("\x89PNG"); })) << logText().toStdString();
    // The grab has been delivered: the quiet release follows 10 s later.
    ASSERT_TRUE(waitFor([&] {
        return logText().count(QStringLiteral("memory given back after a quiet spell")) > releases;
    }, 60000)) << logText().toStdString();
    // The program's segments of a whole monitor's size: System V ones, and
    // those made from files with no name (a grab made to be kept), mapped
    // from the grab folder. One let go is listed until the X server, which
    // reads requests in its own time, has detached it too.
    const qint64 pid = app->processId();
    const qint64 monitorBytes = qint64(1920) * 1080 * 4;
    QByteArray seen;
    const auto kept = [&] {
        QFile table(QStringLiteral("/proc/sysvipc/shm"));
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        if (!table.open(QIODevice::ReadOnly) || !maps.open(QIODevice::ReadOnly)) return -1;
        seen = table.readAll();
        int n = 0;
        for (const QByteArray& line : seen.split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 4 && f[4].toLongLong() == pid && f[3].toLongLong() == monitorBytes) ++n;
        }
        const QByteArray mapped = maps.readAll();
        seen += mapped;
        for (const QByteArray& line : mapped.split('\n')) {
            if (!line.contains("/PendingGrabs/") || !line.endsWith("(deleted)")) continue;
            const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
            if (range.size() == 2 && range[1].toLongLong(nullptr, 16) - range[0].toLongLong(nullptr, 16) == monitorBytes)
                ++n;
        }
        return n;
    };
    EXPECT_TRUE(waitFor([&] { return kept() == 2; }, 10000))
        << "one for each of the two monitors, found " << kept() << ":\n" << seen.toStdString();
}

} // namespace
