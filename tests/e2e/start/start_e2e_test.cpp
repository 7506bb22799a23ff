// Starting the real program against what a damaged disk or a hostile local
// peer leaves: a settings file that cannot be read (it starts, says so in one
// line and once in a banner, and keeps the file aside), a stray file where its socket folder goes
// (it says why and exits 1), a second start (it hands over and says so), a
// flood of connections (still exactly one instance), the temporaries of
// writers killed mid-write (cleared, and nothing else) and a Wayland session
// (it says once that it needs X11, refuses grabs, and the X server stays up).
#include "system/crafted_plist.h"
#include "support/test_env.h"
#include "app_process.h"
#include "busy_cores.h"
#include "system/defaults.h"
#include "system/files.h"
#include "system/instance.h"
#include "system/plist.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QScreen>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

using tw::test::App;

// The window a start that cannot run shows, by its process; empty while none.
QByteArray refusalWindow(const App& app) {
    return tw::test::output(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                             QString::number(app.pid()), QStringLiteral("--name"), QStringLiteral("^Tarnwick$")})
        .trimmed()
        .split('\n')
        .first();
}

// Waits for that window or the start's end; closes the window as a user
// does. Whether there was one.
bool closeRefusalWindow(App& app) {
    QByteArray window;
    waitFor([&] { return !(window = refusalWindow(app)).isEmpty() || !app.running(); }, 15000);
    if (window.isEmpty()) return false;
    tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)});
    tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    return true;
}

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
    // A binary list whose top dictionary's value refers to an object it does not hold.
    QByteArray badReference = tw::test::sharedLeavesPlist(1);
    badReference[11] = char(0x7F);
    badReference[12] = char(0xFF);
    const std::vector<Case> cases = {
        {"five keys cut short by ten bytes", [&](const QString& p) { writeFile(p, fiveKeys.chopped(10)); }, true},
        {"nested 100,000 deep", [](const QString& p) { writeFile(p, "<plist>" + QByteArray("<dict><key>k</key>").repeated(100000)); },
         true},
        {"shared arrays that expand to 2^40 strings",
         [](const QString& p) { writeFile(p, tw::test::sharedLeavesPlist(40, "saveFolder")); }, true},
        {"a reference to an object it does not hold", [&](const QString& p) { writeFile(p, badReference); }, true},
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
        ASSERT_TRUE(waitFor([] { return QFileInfo(settingsPath()).isFile(); }, 10000));
        const auto fresh = tw::parsePlist(readAll(settingsPath()));
        ASSERT_TRUE(fresh.has_value() && fresh->value.dict()) << fresh.error().text.toStdString();
        EXPECT_TRUE(app.running());
        // The user is told once, in a banner that says where the old file is.
        const QString banner = QStringLiteral("banner shown: Settings were reset");
        ASSERT_TRUE(waitFor([&] { return !app.lines().filter(banner).isEmpty(); }, 15000))
            << app.lines().join(QLatin1Char('\n')).toStdString();
        if (&c == &cases.front()) {
            QString read;
            const QRect corner(QGuiApplication::primaryScreen()->geometry().width() - 960, 30, 960, 300);
            EXPECT_TRUE(waitFor([&] {
                read = tw::test::readScreen(corner);
                return read.contains(QStringLiteral("Settings were reset"));
            }, 10000)) << read.toStdString();
        }
        // A settings write after it (the launch's own) tells nothing more.
        tw::test::spin(1000);
        EXPECT_EQ(app.lines().filter(banner).size(), 1);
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

// A socket folder that is not ours alone ends the start. Started from the
// desktop's menu nobody reads stderr: the reason shows in a window, once,
// and the start ends when it is closed.
TEST(StartE2E, ASocketFolderNotOursAloneIsNamedInAWindowAndEndsTheStart) {
    const QString folder = tw::Instance::folder();
    const QString elsewhere = tw::test::freshDir(QStringLiteral("elsewhere"));
    ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
    const struct {
        const char* name;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"a stray file", [&] { writeFile(folder, "stray"); }, "its folder is not a folder"},
        {"open to others",
         [&] {
             ASSERT_TRUE(QDir().mkpath(folder));
             ::chmod(QFile::encodeName(folder).constData(), 0755);
         },
         "its folder is open to other users"},
        {"a link to a private folder",
         [&] { ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder).constData()), 0); },
         "its folder is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        c.make();
        App app;
        ASSERT_TRUE(waitFor([&] { return !refusalWindow(app).isEmpty() || !app.running(); }, 15000));
        ASSERT_TRUE(app.running()) << app.lines().join(QLatin1Char('\n')).toStdString();
        const QStringList said = app.lines().filter(QStringLiteral("cannot start"));
        ASSERT_EQ(said.size(), 1) << app.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(said.first().contains(QLatin1String(c.why))) << said.first().toStdString();
        EXPECT_EQ(app.lines().filter(QStringLiteral("start refusal shown in a window")).size(), 1);
        // It waits for the user, then ends.
        tw::test::spin(200);
        EXPECT_TRUE(app.running());
        ASSERT_TRUE(closeRefusalWindow(app));
        ASSERT_TRUE(app.waitEnded());
        EXPECT_EQ(app.exitCode(), 1);
        EXPECT_FALSE(app.launched());
    }
    QFile::remove(folder);
    QDir(folder).removeRecursively();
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
                            10000));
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
        // One that cannot hand over says so in a window, which a user closes.
        closeRefusalWindow(during);
        ASSERT_TRUE(during.waitEnded());
        EXPECT_FALSE(during.launched());
        EXPECT_TRUE(during.exitCode() == 0 || during.exitCode() == 1) << during.exitCode();
    }
    EXPECT_TRUE(first.running());

    // Once the held connections are gone (closed, or past their time),
    // hand-overs work again; a start that comes too early still never
    // becomes a second instance.
    flood.closeWriteChannel();
    flood.waitForFinished();
    bool secondInstance = false;
    QString said;
    EXPECT_TRUE(waitFor([&] {
        App after;
        if (!after.waitEnded()) return false;
        secondInstance = secondInstance || after.launched();
        said = after.lines().join(QLatin1Char('\n'));
        return after.exitCode() == 0;
    }, 4 * tw::Instance::kPeerDeadlineMs * tw::test::timeScale()))
        << said.toStdString();
    EXPECT_FALSE(secondInstance);
    EXPECT_TRUE(first.running());
}

namespace {

// Sets a file's times `seconds` into the past.
void age(const QString& path, int seconds) {
    const QDateTime then = QDateTime::currentDateTime().addSecs(-seconds);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(then, QFileDevice::FileModificationTime));
}

QStringList temporaries(const QString& dir) {
    QStringList out;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (tw::files::isTemporaryName(name)) out << dir + QLatin1Char('/') + name;
    return out;
}

// Starts a writer and kills it the moment a temporary of ours shows in
// `dir`; the temporaries it left.
QStringList killAtTemporary(const QStringList& args, const QString& dir) {
    const QStringList before = temporaries(dir);
    tw::test::FolderWatch watch(dir);
    if (!watch.watching()) return {};
    QProcess p;
    p.start(qEnvironmentVariable("TW_TEMP_WRITER"), args);
    if (!p.waitForReadyRead(20000)) return {};
    watch.waitFor([](const QString& name) { return tw::files::isTemporaryName(name); });
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished(60000);
    QStringList left = temporaries(dir);
    for (const QString& b : before) left.removeAll(b);
    return left;
}

// What a folder holds, name by name: contents and last write.
std::map<QString, std::pair<QByteArray, QDateTime>> snapshot(const QString& dir) {
    std::map<QString, std::pair<QByteArray, QDateTime>> out;
    for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (!tw::files::isTemporaryName(f.fileName()) && !tw::files::isOlderTemporaryName(f.fileName()))
            out[f.fileName()] = {readAll(f.filePath()), f.lastModified()};
    return out;
}

} // namespace

// Each writer of the program killed at its temporary's creation leaves a
// temporary; the next start clears those, however young, in every folder the
// program writes to (a folder Save As wrote to, the takes' work folder, the
// grabs' records and the Trash among them), and a trim's temporary of the older name
// form too, and touches nothing else: not a temporary another process is
// still writing, not a name merely like ours, nothing in a folder nobody
// saved to.
TEST(StartE2E, TemporariesOfKilledWritersGoAtTheNextStartAndNothingElseDoes) {
    clearSettings();
    const QString save = tw::test::freshDir(QStringLiteral("saved"));
    const QString images = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick/images");
    const QString sessions = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick/EditorSessions");
    const QString config = QFileInfo(settingsPath()).path();
    const QString support = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick");
    // A folder Save As wrote to, noted as the editor notes it before its
    // write; and one nobody saved to.
    const QString elsewhere = tw::test::freshDir(QStringLiteral("elsewhere"));
    const QString untouched = tw::test::freshDir(QStringLiteral("untouched"));
    // The takes' work folder (private, as the program makes it) and the
    // records of grabs still to reach the History.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty()) cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString takes = cache + QStringLiteral("/tarnwick/takes");
    ASSERT_TRUE(QDir().mkpath(takes));
    ASSERT_TRUE(QFile::setPermissions(takes, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(QFile::setPermissions(QFileInfo(takes).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString grabRecords = support + QStringLiteral("/PendingGrabs");
    QDir().mkpath(grabRecords);
    // The home Trash, where a take's trim puts the full take.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files");
    QDir().mkpath(trash);
    QDir().mkpath(images);
    QDir().mkpath(sessions);
    QFile::remove(support + QStringLiteral("/save-as-folders"));
    ASSERT_TRUE(tw::files::noteWrittenFolder(support, elsewhere));
    tw::Defaults::standard().set(QStringLiteral("saveFolder"), save);

    // A take to trim, and files that only look like temporaries.
    const QString take = save + QStringLiteral("/take.mp4");
    ASSERT_EQ(tw::test::run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                                       QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                       QStringLiteral("testsrc=size=320x240:rate=30:duration=3"),
                                                       QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), take}),
              0);
    for (const QString& dir : {save, images, sessions, config, elsewhere, untouched, takes, grabRecords, trash})
        for (const QString& name : {QStringLiteral("notes.part"), QStringLiteral(".tarnwick-notours.part"),
                                    QStringLiteral(".tarnwick-0123456789ab.part.png"), QStringLiteral(".shot.png.Ab3xZ9")}) {
            writeFile(dir + QLatin1Char('/') + name, "keep me");
            age(dir + QLatin1Char('/') + name, 3600);
        }

    struct Writer {
        const char* name;
        QStringList args;
        QString dir;
    } writers[] = {
        {"a grab saved", {QStringLiteral("publish"), save}, save},
        {"a history picture", {QStringLiteral("publish"), images}, images},
        {"Save As over a file", {QStringLiteral("atomic"), save + QStringLiteral("/edited.png")}, save},
        // Beside the settings, as the settings are written (the settings file
        // itself stays readable whatever the kill).
        {"the settings folder", {QStringLiteral("atomic"), config + QStringLiteral("/scratch.plist")}, config},
        {"an editor session", {QStringLiteral("atomic"), sessions + QStringLiteral("/1.json")}, sessions},
        {"a trim", {QStringLiteral("trim"), take}, save},
        {"Save As into another folder", {QStringLiteral("atomic"), elsewhere + QStringLiteral("/mine.png")}, elsewhere},
        {"a take's record", {QStringLiteral("atomic"), takes + QStringLiteral("/scratch.take")}, takes},
        {"a grab's record", {QStringLiteral("atomic"), grabRecords + QStringLiteral("/scratch.grab")}, grabRecords},
        {"a copy into the Trash", {QStringLiteral("atomic"), trash + QStringLiteral("/take.mp4")}, trash},
    };
    QStringList killed;
    for (const Writer& w : writers) {
        const QStringList left = killAtTemporary(w.args, w.dir);
        ASSERT_FALSE(left.isEmpty()) << w.name << ": the kill came after the temporary went";
        killed << left;
    }
    // A trim's temporary under the name earlier versions gave it.
    const QString olderTrim = save + QStringLiteral("/.tarnwick-trim-1B4E28BA-2FA1-11D2-883F-0016D3CCA427.mp4");
    writeFile(olderTrim, "cut short");
    // Versions that wrote it did not lock it: it goes once a minute old.
    age(olderTrim, 120);
    killed << olderTrim;
    // However young, what the killed writers left is theirs no more; a
    // temporary another process (this test) is still writing stays.
    const QString young = save + QStringLiteral("/.tarnwick-00000000beef.part");
    writeFile(young, "busy");
    QFile writing(young);
    ASSERT_TRUE(writing.open(QIODevice::ReadWrite));
    ASSERT_TRUE(tw::files::holdAsWriter(writing.handle()));
    // A stale temporary of ours where the program never wrote stays.
    const QString notOurs = untouched + QStringLiteral("/.tarnwick-00000000cafe.part");
    writeFile(notOurs, "someone else's");
    age(notOurs, 3600);
    const std::map<QString, std::map<QString, std::pair<QByteArray, QDateTime>>> before = {
        {save, snapshot(save)},           {images, snapshot(images)},
        {sessions, snapshot(sessions)},   {config, snapshot(config)},
        {elsewhere, snapshot(elsewhere)}, {untouched, snapshot(untouched)},
        {takes, snapshot(takes)},         {grabRecords, snapshot(grabRecords)},
        {trash, snapshot(trash)}};

    App app;
    ASSERT_TRUE(app.waitLaunched()) << app.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(waitFor([&] {
        for (const QString& path : killed)
            if (QFileInfo::exists(path)) return false;
        return true;
    }, 10000)) << killed.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QFileInfo::exists(young));
    EXPECT_TRUE(QFileInfo::exists(notOurs));
    for (const auto& [dir, files] : before) {
        // The settings file itself is the program's to write; the rest stays as it was.
        auto now = snapshot(dir);
        auto then = files;
        now.erase(QFileInfo(settingsPath()).fileName());
        then.erase(QFileInfo(settingsPath()).fileName());
        EXPECT_EQ(now, then) << dir.toStdString();
    }
}

// The program killed while it writes a grab's History copy (the grab is
// saved already): the next start gives the grab its row, from the record it
// kept beside the History, and a start after that adds nothing.
TEST(StartE2E, AGrabKilledWhileItsHistoryCopyIsWrittenGetsItsRowAtTheNextStart) {
    clearSettings();
    const QString save = tw::test::freshDir(QStringLiteral("grabs"));
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick");
    const QString images = data + QStringLiteral("/images");
    const QString records = data + QStringLiteral("/PendingGrabs");
    tw::Defaults& d = tw::Defaults::standard();
    d.set(QStringLiteral("saveEveryGrab"), true);
    d.set(QStringLiteral("saveFolder"), save);
    d.set(QStringLiteral("fileNamePattern"), QStringLiteral("shot"));
    d.set(QStringLiteral("saveFormat"), QStringLiteral("png"));
    auto rows = [&] {
        const QByteArray out = tw::test::output(
            QStringLiteral("sqlite3"),
            {data + QStringLiteral("/history.sqlite"), QStringLiteral("SELECT count(*) FROM captures;")});
        return out.trimmed().toInt();
    };
    auto pending = [&] { return QDir(records).entryList({QStringLiteral("*.grab")}, QDir::Files); };

    // The kill must land while the copy is written: a grab whose row came
    // first is tried again (a slow or quick machine moves the moment).
    QString shot;
    int before = 0;
    for (int attempt = 0; attempt < 4 && shot.isEmpty(); ++attempt) {
        App app;
        ASSERT_TRUE(app.waitLaunched()) << app.lines().join(QLatin1Char('\n')).toStdString();
        before = rows();
        QDir().mkpath(images);
        const QStringList savedBefore = QDir(save).entryList(QDir::Files);
        tw::test::FolderWatch copies(images);
        ASSERT_TRUE(copies.watching());
        App link({QStringLiteral("tarnwick://grab/screen")});
        copies.waitFor([](const QString& name) { return tw::files::isTemporaryName(name); });
        app.kill();
        ASSERT_TRUE(link.waitEnded());
        QStringList saved = QDir(save).entryList(QDir::Files);
        for (const QString& name : savedBefore) saved.removeAll(name);
        if (saved.size() == 1 && rows() == before && pending().size() == 1)
            shot = save + QLatin1Char('/') + saved.first();
    }
    ASSERT_FALSE(shot.isEmpty()) << "no kill landed while the History copy was written";
    const QImage picture(shot);
    ASSERT_EQ(picture.size(),
              QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : picture.size());

    {
        App again;
        ASSERT_TRUE(again.waitLaunched()) << again.lines().join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(waitFor([&] { return rows() == before + 1; }, 20000))
            << again.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(waitFor([&] { return pending().isEmpty(); }, 10000));
    }
    // The row's copy is the saved grab, byte for byte.
    const QString copy = QString::fromUtf8(
        tw::test::output(QStringLiteral("sqlite3"),
                         {data + QStringLiteral("/history.sqlite"),
                          QStringLiteral("SELECT image_path FROM captures ORDER BY id DESC LIMIT 1;")})
            .trimmed());
    ASSERT_TRUE(copy.startsWith(images + QLatin1Char('/'))) << copy.toStdString();
    EXPECT_EQ(readAll(copy), readAll(shot));

    // Once only: the next start's own grab is the one row it adds.
    App third;
    ASSERT_TRUE(third.waitLaunched());
    {
        App link({QStringLiteral("tarnwick://grab/screen")});
        ASSERT_TRUE(link.waitEnded());
    }
    ASSERT_TRUE(waitFor([&] { return rows() >= before + 2; }, 20000)) << "the grab after the start got no row";
    EXPECT_TRUE(waitFor([&] { return pending().isEmpty(); }, 10000));
    EXPECT_EQ(rows(), before + 2);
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
                        10000));

    // Copy Screen through a link, Copy Area and Copy Window by their keys:
    // each is refused with the reason, and nothing lands on the clipboard.
    {
        App link({QStringLiteral("tarnwick://grab/screen")}, wayland);
        ASSERT_TRUE(link.waitEnded());
    }
    const QString refused = QStringLiteral("capture not started: ") + why;
    EXPECT_TRUE(waitFor([&] { return app.lines().filter(refused).size() >= 1; }, 10000))
        << app.lines().join(QLatin1Char('\n')).toStdString();
    for (const char* keys : {"ctrl+shift+2", "ctrl+alt+3"}) {
        const qsizetype before = app.lines().filter(refused).size();
        tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)});
        EXPECT_TRUE(waitFor([&] { return app.lines().filter(refused).size() > before; }, 10000)) << keys;
    }
    // Still there after the refusals: it takes a hand-over.
    const auto handedOver = [&] { return app.lines().filter(QStringLiteral("arguments handed over count=")).size(); };
    const qsizetype handOvers = handedOver();
    {
        App link({QStringLiteral("tarnwick://grab/nothing")}, wayland);
        ASSERT_TRUE(link.waitEnded());
    }
    EXPECT_TRUE(waitFor([&] { return handedOver() > handOvers; }, 10000)) << app.lines().join(QLatin1Char('\n')).toStdString();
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

// On a busy machine a quit program is still there for seconds after it
// quit: its threads for the text reading, which run only on cores nothing
// else wants, must each get a moment of a core to end. A start meanwhile
// becomes the instance, and its hot keys work: nothing of ours is held for
// no one.
TEST(StartE2E, AStartRightAfterAQuitIsTheInstanceWhileTheLastOneLingers) {
    clearSettings();
    QDir(tw::Instance::folder()).removeRecursively();
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    int core = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine)) core = c;
    ASSERT_GE(core, 0);
    // Something that wants the first program's core all the time.
    QProcess busy;
    busy.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    ASSERT_TRUE(busy.waitForStarted());
    ASSERT_TRUE(tw::test::pinProcess(busy.processId(), core));
    const auto stopBusy = qScopeGuard([&] {
        busy.kill();
        busy.waitForFinished();
    });

    App first;
    ASSERT_TRUE(first.waitLaunched()) << first.log().toStdString();
    // A grab: its text is read on a thread that runs only on idle cores.
    tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+1")});
    ASSERT_TRUE(waitFor([&] { return first.log().contains(QStringLiteral("clipboard: wrote png")); }, 60000))
        << first.log().toStdString();
    // Quit, and kept on the busy core from then on: that thread gets no
    // moment of a core to end in.
    ::kill(pid_t(first.pid()), SIGTERM);
    tw::test::pinProcess(first.pid(), core);
    ASSERT_TRUE(waitFor([&] { return first.log().contains(QStringLiteral("quit: hot keys and the instance given up")); },
                        60000))
        << first.log().toStdString();
    const bool lingers = first.running();

    App second;
    ASSERT_TRUE(second.waitLaunched()) << second.log().toStdString();
    EXPECT_TRUE(second.lines().filter(QStringLiteral("hotkey register")).isEmpty()) << second.log().toStdString();
    tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+1")});
    EXPECT_TRUE(waitFor([&] { return second.log().contains(QStringLiteral("clipboard: wrote png")); }, 20000))
        << second.log().toStdString();
    if (!lingers) std::fprintf(stderr, "the first program had ended before the second started\n");
    // The first ends once its core is free again.
    busy.kill();
    busy.waitForFinished();
}
