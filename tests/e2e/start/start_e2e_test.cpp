// Starting the real program against what a damaged disk or a hostile local
// peer leaves: a settings file that cannot be read (it starts, says so in one
// line and keeps the file aside), a stray file where its socket folder goes
// (it says why and exits 1), a second start (it hands over and says so), a
// flood of connections (still exactly one instance) and a Wayland session
// (it says once that it needs X11, refuses grabs, and the X server stays up).
#include "platform/instance.h"
#include "platform/plist.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tw::test::spin;
using tw::test::waitFor;

QString settingsPath() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/tarnwick/com.brassfinches.screenshot.plist");
}

QStringList keptAside() {
    const QFileInfo info(settingsPath());
    return QDir(info.path()).entryList({info.fileName() + QStringLiteral(".bad-*")},
                                        QDir::AllEntries | QDir::System | QDir::Hidden);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The program, run with its stderr collected line by line.
class App {
public:
    explicit App(const QStringList& args = {}, const QStringList& extraEnv = {}) {
        if (!extraEnv.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const QString& kv : extraEnv) env.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
            proc_.setProcessEnvironment(env);
        }
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.setStandardOutputFile(QProcess::nullDevice());
        proc_.start(qEnvironmentVariable("TW_APP"), args);
        proc_.waitForStarted();
    }
    ~App() {
        if (proc_.state() != QProcess::NotRunning) {
            tw::test::signalProcess(proc_, SIGTERM);
            if (!proc_.waitForFinished(5000)) {
                proc_.kill();
                proc_.waitForFinished();
            }
        }
    }
    QStringList lines() {
        err_ += proc_.readAllStandardError();
        return QString::fromUtf8(err_).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool launched() { return !lines().filter(QStringLiteral("tarnwick launched")).isEmpty(); }
    bool waitLaunched() {
        return waitFor([&] { return launched() || proc_.state() == QProcess::NotRunning; }, 30000) && launched();
    }
    bool waitEnded(int ms = 15000) {
        return waitFor([&] { return proc_.state() == QProcess::NotRunning; }, ms);
    }
    bool running() const { return proc_.state() == QProcess::Running; }
    int exitCode() const { return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1; }

private:
    QProcess proc_;
    QByteArray err_;
};

void clearSettings() {
    const QFileInfo info(settingsPath());
    QDir(info.path()).removeRecursively();
    QDir().mkpath(info.path());
}

} // namespace

TEST(StartE2E, ADamagedSettingsFileIsKeptAsideAndTheProgramStarts) {
    tw::PlistDict five;
    for (int i = 0; i < 5; ++i) five.insert(QStringLiteral("key%1").arg(i), tw::PlistValue(i));
    const QByteArray fiveKeys = tw::writePlist(tw::PlistValue(five));
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        bool sameBytes;
    };
    const std::vector<Case> cases = {
        {"five keys cut short by ten bytes", [&](const QString& p) { writeFile(p, fiveKeys.chopped(10)); }, true},
        {"nested 100,000 deep", [](const QString& p) { writeFile(p, "<plist>" + QByteArray("<dict><key>k</key>").repeated(100000)); },
         true},
        {"a link to /dev/zero", [](const QString& p) { ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(p).constData()), 0); },
         false},
        {"a FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSettings();
        c.make(settingsPath());
        const QByteArray before = c.sameBytes ? readAll(settingsPath()) : QByteArray();
        App app;
        ASSERT_TRUE(app.waitLaunched()) << app.lines().join(QLatin1Char('\n')).toStdString();
        const QStringList said = app.lines().filter(QStringLiteral("settings file"));
        ASSERT_EQ(said.size(), 1) << app.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(said.first().contains(QLatin1String("kept aside as com.brassfinches.screenshot.plist.bad-")));
        const QStringList aside = keptAside();
        ASSERT_EQ(aside.size(), 1);
        if (c.sameBytes) {
            EXPECT_EQ(readAll(QFileInfo(settingsPath()).path() + QLatin1Char('/') + aside.first()), before);
        }
        // The launch's own writes went into a fresh file that reads back.
        ASSERT_TRUE(waitFor([] { return QFileInfo(settingsPath()).isFile(); }, 5000));
        const auto fresh = tw::parsePlist(readAll(settingsPath()));
        ASSERT_TRUE(fresh.has_value() && fresh->value.dict()) << fresh.error().text.toStdString();
        EXPECT_TRUE(app.running());
    }
}

TEST(StartE2E, TextWithANulNoLongerStopsTheStart) {
    clearSettings();
    tw::PlistDict d;
    d.insert(QStringLiteral("plain"), tw::PlistValue(QStringLiteral("abc")));
    QByteArray bytes = tw::writePlist(tw::PlistValue(d), tw::PlistFormat::Binary);
    bytes.replace(bytes.indexOf("abc"), 3, QByteArray("a\0c", 3));
    bytes.replace(bytes.indexOf("plain"), 5, QByteArray("pl\0in", 5));
    writeFile(settingsPath(), bytes);
    App app;
    ASSERT_TRUE(app.waitLaunched()) << app.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(app.lines().filter(QStringLiteral("settings file")).isEmpty());
    EXPECT_TRUE(keptAside().isEmpty());
}

TEST(StartE2E, AStrayFileWhereTheSocketFolderGoesIsNamedAndEndsTheStart) {
    const QString folder = tw::Instance::folder();
    QDir(folder).removeRecursively();
    writeFile(folder, "stray");
    App app;
    ASSERT_TRUE(app.waitEnded());
    EXPECT_EQ(app.exitCode(), 1);
    EXPECT_FALSE(app.launched());
    const QStringList said = app.lines().filter(QStringLiteral("cannot start"));
    ASSERT_EQ(said.size(), 1) << app.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(said.first().contains(QLatin1String("its folder is not a folder")));
    QFile::remove(folder);
}

TEST(StartE2E, ASecondStartHandsOverAndAFloodLeavesExactlyOneInstance) {
    clearSettings();
    QDir(tw::Instance::folder()).removeRecursively();
    App first;
    ASSERT_TRUE(first.waitLaunched()) << first.lines().join(QLatin1Char('\n')).toStdString();

    {
        App second({QStringLiteral("tarnwick://grab/nothing")});
        ASSERT_TRUE(second.waitEnded());
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_FALSE(second.launched());
        EXPECT_EQ(second.lines().filter(QStringLiteral("arguments handed over to the running instance")).size(), 1)
            << second.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(waitFor([&] { return !first.lines().filter(QStringLiteral("arguments handed over count=1")).isEmpty(); },
                            5000));
    }

    // A local peer holds over a thousand connections: a start meanwhile may
    // fail to hand over, but it never becomes a second instance.
    QProcess flood;
    flood.start(qEnvironmentVariable("TW_INSTANCE_CLIENT"), {QStringLiteral("flood"), QStringLiteral("1100")});
    ASSERT_TRUE(flood.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return flood.canReadLine(); }, 20000));
    EXPECT_EQ(flood.readLine().trimmed(), QByteArray("ready 1100"));
    {
        App during;
        ASSERT_TRUE(during.waitEnded());
        EXPECT_FALSE(during.launched());
        EXPECT_TRUE(during.exitCode() == 0 || during.exitCode() == 1) << during.exitCode();
    }
    EXPECT_TRUE(first.running());

    // Once the held connections run out their time, hand-overs work again.
    flood.closeWriteChannel();
    flood.waitForFinished();
    spin(tw::Instance::kPeerDeadlineMs + 500);
    {
        App after;
        ASSERT_TRUE(after.waitEnded());
        EXPECT_EQ(after.exitCode(), 0) << after.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(after.launched());
    }
    EXPECT_TRUE(first.running());
}

TEST(StartE2E, AWaylandSessionIsToldWhyAndNoGrabReachesTheXServer) {
    clearSettings();
    QDir(tw::Instance::folder()).removeRecursively();
    const QString why = QStringLiteral("Log in to an X11 session to use Tarnwick");
    const QStringList wayland{QStringLiteral("WAYLAND_DISPLAY=wayland-tw-test")};
    App app({}, wayland);
    ASSERT_TRUE(app.waitLaunched()) << app.lines().join(QLatin1Char('\n')).toStdString();
    // Once on stderr (the log writes there in tests) and once in a banner;
    // the takeover's own wait note names the same reason for its test grab.
    QStringList told = app.lines().filter(why);
    told.removeIf([](const QString& l) { return l.contains(QLatin1String("takeover waits: self-test grab")); });
    EXPECT_EQ(told.size(), 1) << app.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(waitFor([&] { return !app.lines().filter(QStringLiteral("banner shown: Wayland session")).isEmpty(); },
                        5000));

    // Copy Screen through a link, Copy Area and Copy Window by their keys:
    // each is refused with the reason, and nothing lands on the clipboard.
    {
        App link({QStringLiteral("tarnwick://grab/screen")}, wayland);
        ASSERT_TRUE(link.waitEnded());
    }
    const QString refused = QStringLiteral("capture not started: ") + why;
    EXPECT_TRUE(waitFor([&] { return app.lines().filter(refused).size() >= 1; }, 5000))
        << app.lines().join(QLatin1Char('\n')).toStdString();
    for (const char* keys : {"ctrl+shift+2", "ctrl+alt+3"}) {
        const qsizetype before = app.lines().filter(refused).size();
        tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)});
        EXPECT_TRUE(waitFor([&] { return app.lines().filter(refused).size() > before; }, 5000)) << keys;
    }
    spin(500);
    EXPECT_TRUE(app.running());
    // The X server still answers, and no picture was offered.
    QByteArray info;
    EXPECT_EQ(tw::test::run(QStringLiteral("xdpyinfo"), {}, &info, 10000), 0);
    const QByteArray targets = tw::test::output(
        QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                  QStringLiteral("TARGETS"), QStringLiteral("-o")});
    EXPECT_FALSE(targets.contains("image/png")) << targets.toStdString();
    EXPECT_TRUE(app.lines().filter(QStringLiteral("capture failed")).isEmpty());

    // The developer probe says the same without grabbing.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-tw-test"));
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("TW_APP"), {QStringLiteral("--takeover-probe")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardOutput().contains("ok=false sck error " + why.toUtf8()));
}
