// The extras' developer probes run as the program runs them, on a private X
// server with its own session bus: the camera probe records a magenta
// bubble and measures its shape in the movie; the keystroke probe records
// what xdotool types; the Do Not Disturb probe holds notifications through a
// notification server this test serves on the bus, and says so when there
// is none.
#include "support/program_holds.h"
#include "support/test_env.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QVariantMap>
#include <gtest/gtest.h>

using namespace tw;

namespace {

QString app() { return qEnvironmentVariable("TW_APP"); }

// Runs the program with `args` to its end; its standard output. `whenReady`
// runs once the output has a line ending in `cue`. Run as the program is,
// the probe's holds are said for the run's log.
QString runProbe(const QStringList& args, int* status, const std::function<void()>& whenReady = {},
                 const QByteArray& cue = " ready\n") {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(app(), args);
    EXPECT_TRUE(p.waitForStarted(5000));
    QByteArray out;
    bool told = false;
    const bool ended = test::waitFor(
        [&] {
            out += p.readAllStandardOutput();
            if (!told && out.contains(cue)) {
                told = true;
                if (whenReady) whenReady();
            }
            return p.state() == QProcess::NotRunning;
        },
        60000);
    EXPECT_TRUE(ended) << args.join(QLatin1Char(' ')).toStdString();
    if (!ended) p.kill();
    p.waitForFinished(5000);
    out += p.readAllStandardOutput();
    test::sayHolds(QString::fromUtf8(p.readAllStandardError()), qPrintable(args.value(0)));
    *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(out);
}

QStringList linesOf(const QString& out) { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

void xdotool(const QStringList& args) { test::output(QStringLiteral("xdotool"), args); }

} // namespace

// A notification server that offers its hold, as the desktop's would.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
    Q_PROPERTY(bool Inhibited READ inhibited)
public:
    QStringList calls;
    bool inhibited() const { return !cookies_.isEmpty(); }

public Q_SLOTS:
    uint Inhibit(const QString& app, const QString& reason, const QVariantMap&) {
        calls << QStringLiteral("Inhibit ") + app + QStringLiteral(" ") + reason;
        cookies_ << ++next_;
        return next_;
    }
    void UnInhibit(uint cookie) {
        calls << QStringLiteral("UnInhibit");
        cookies_.removeAll(cookie);
    }
    QString GetServerInformation(QString& vendor, QString& version, QString& spec) {
        vendor = QStringLiteral("tests");
        version = QStringLiteral("1");
        spec = QStringLiteral("1.2");
        return QStringLiteral("fake-server");
    }

private:
    QList<uint> cookies_;
    uint next_ = 0;
};

TEST(RecordingProbes, TheCameraProbeMeasuresARoundedSquareBubbleMovedToTheCorner) {
    const QString dir = test::freshDir(QStringLiteral("camera"));
    int status = 0;
    // "large" wins over "small".
    const QString out = runProbe({QStringLiteral("--camera-probe"), dir, QStringLiteral("small"), QStringLiteral("large"),
                                  QStringLiteral("square")},
                                 &status);
    EXPECT_EQ(status, 0) << out.toStdString();
    const QStringList lines = linesOf(out);
    ASSERT_GE(lines.size(), 8) << out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("camera-probe access=3 cameras="))) << out.toStdString();
    // A 1920 x 1080 screen: large is 0.34 x 1080 = 367, held to 320.
    EXPECT_EQ(lines[1], QStringLiteral("camera-probe display=0,0 1920x1080 first=20,20 320x320 size=large shape=roundedSquare"));
    EXPECT_EQ(lines[2], QStringLiteral("camera-probe ready"));
    EXPECT_EQ(lines[3], QStringLiteral("camera-probe first place recorded"));
    EXPECT_EQ(lines[4], QStringLiteral("camera-probe moved_by_input=false second=1600,760 320x320"));
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("camera-probe frame=1.0 inside="))) << out.toStdString();
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("camera-probe frame=7.5 inside="))) << out.toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("camera-probe PASS"));

    // What the movie shows: magenta in the top-right corner at the end, the
    // rounded square's corner left clear.
    const QImage last(dir + QStringLiteral("/frame-07.5.png"));
    ASSERT_FALSE(last.isNull());
    const QColor middle = last.pixelColor(1760, 160);
    EXPECT_TRUE(middle.red() > 200 && middle.green() < 60 && middle.blue() > 200) << "the middle of the bubble";
    const QColor corner = last.pixelColor(1601, 1);
    EXPECT_LT(corner.red() + corner.blue(), 100) << "the shape's corner is cut";
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/frame-01.0.png")));
}

TEST(RecordingProbes, ADraggedBubbleStopsAtTheAreasEdge) {
    // A folder not made yet: the probe makes it.
    const QString dir = test::freshDir(QStringLiteral("drag")) + QStringLiteral("/not/made/yet");
    int status = 0;
    // The medium bubble starts at 20,20 (y-up): its middle is at 130,950 on
    // the X screen. Dragged past the bottom-right corner, it stops there.
    // The probe's own timeline: its movie shows the bubble's first place at
    // 1 s and it looks whether it moved at 4 s; the drag comes between, once
    // the probe says the first place is recorded.
    const QString out = runProbe({QStringLiteral("--camera-probe"), dir}, &status, [] {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("130"), QStringLiteral("950"), QStringLiteral("mousedown"),
                 QStringLiteral("1")});
        for (const char* to : {"600 1000", "1400 1060", "1919 1079"}) {
            test::spin(100);
            const QStringList xy = QString::fromLatin1(to).split(QLatin1Char(' '));
            xdotool({QStringLiteral("mousemove"), xy[0], xy[1]});
        }
        test::spin(100);
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }, "first place recorded\n");
    EXPECT_EQ(status, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("camera-probe moved_by_input=true second=1700,0 220x220\n"))) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("camera-probe PASS\n"))) << out.toStdString();
}

TEST(RecordingProbes, TheKeystrokeProbeShowsWhatIsTypedInTheMovie) {
    // A folder not made yet: the probe makes it.
    const QString dir = test::freshDir(QStringLiteral("keys")) + QStringLiteral("/new");
    int status = 0;
    const QString out = runProbe({QStringLiteral("--keystroke-probe"), dir, QStringLiteral("area"), QStringLiteral("top")},
                                 &status, [] {
                                     xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"),
                                              QStringLiteral("hello")});
                                     // A pause, as a hand makes one, before the next keys.
                                     test::spin(1500);
                                     xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c"), QStringLiteral("ctrl+c")});
                                 });
    EXPECT_EQ(status, 0) << out.toStdString();
    const QStringList lines = linesOf(out);
    ASSERT_EQ(lines.size(), 5) << out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("keystroke-probe listen_access=true"));
    EXPECT_EQ(lines[1], QStringLiteral("keystroke-probe area=480,270 960x540 place=top size=medium"));
    EXPECT_EQ(lines[2], QStringLiteral("keystroke-probe tap_started=true"));
    EXPECT_EQ(lines[3], QStringLiteral("keystroke-probe ready"));
    EXPECT_EQ(lines[4], QStringLiteral("keystroke-probe shown=[h] [he] [hel] [hell] [hello] [Ctrl+C] [Ctrl+C \u00D72]"));

    // The label is in the movie, at the top of the area, and fades after.
    int lit = 0, lastLit = 0;
    for (int i = 1; i <= 17; ++i) {
        const QImage frame(dir + QStringLiteral("/frame-%1.png").arg(i * 0.5, 4, 'f', 1, QLatin1Char('0')));
        if (frame.isNull()) continue;
        EXPECT_EQ(frame.size(), QSize(960, 540));
        // White text on the dark label in the top band, nothing in the rest.
        int white = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 300; x < 660; ++x)
                if (qGray(frame.pixel(x, y)) > 200) ++white;
        if (white > 20) {
            ++lit;
            lastLit = i;
        }
    }
    EXPECT_GE(lit, 2);
    EXPECT_LT(lastLit, 17) << "the label fades 1.6 s after the last key";
}

TEST(RecordingProbes, AFolderThatCannotBeMadeEndsTheProbeWithItsReason) {
    // Under a plain file no folder can be made.
    const QString file = test::freshDir(QStringLiteral("blocked")) + QStringLiteral("/file");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    for (const char* probe : {"camera-probe", "keystroke-probe"}) {
        int status = 0;
        const QString out = runProbe({QStringLiteral("--") + QLatin1String(probe), file + QStringLiteral("/frames")}, &status);
        EXPECT_EQ(status, 1) << out.toStdString();
        EXPECT_TRUE(out.contains(QLatin1String(probe) + QStringLiteral(" FAILED: the folder cannot be made: ") + file +
                                 QStringLiteral("/frames\n")))
            << out.toStdString();
    }
}

TEST(RecordingProbes, TheDoNotDisturbProbeHoldsThroughTheNotificationServer) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "the session has its own bus";
    int status = 0;
    // No server: nothing can be held, and the probe still succeeds.
    const QStringList none = linesOf(runProbe({QStringLiteral("--dnd-probe")}, &status));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(none.size(), 4) << none.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(none[0], QStringLiteral("dnd-probe presence=missing focus_before=nil from=none"));
    EXPECT_EQ(none[1], QStringLiteral("dnd-probe plan=unavailable"));
    EXPECT_TRUE(none[2].startsWith(QStringLiteral("dnd-probe focus_during=nil after=0."))) << none[2].toStdString();
    EXPECT_EQ(none[3], QStringLiteral("dnd-probe focus_after=nil"));

    FakeNotifications server;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    const QStringList held = linesOf(runProbe({QStringLiteral("--dnd-probe")}, &status));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(held.size(), 4) << held.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(held[0], QStringLiteral("dnd-probe presence=ready(id: \"fake-server\") focus_before=Optional(false) from=notifications"));
    EXPECT_EQ(held[1], QStringLiteral("dnd-probe plan=turnOn"));
    EXPECT_TRUE(held[2].startsWith(QStringLiteral("dnd-probe focus_during=Optional(true) after="))) << held[2].toStdString();
    EXPECT_EQ(held[3], QStringLiteral("dnd-probe focus_after=Optional(false)"));
    ASSERT_EQ(server.calls.size(), 2);
    EXPECT_TRUE(server.calls[0].startsWith(QStringLiteral("Inhibit "))) << server.calls[0].toStdString();
    EXPECT_EQ(server.calls[1], QStringLiteral("UnInhibit"));
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}

#include "probes_x11_test.moc"
