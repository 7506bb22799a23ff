// Another program's processes: found by its desktop entry and exactly its
// executable, asked to quit with SIGTERM only, started without a shell; a
// stand-in program plays the other program.
#include "support/test_env.h"
#include "system/workspace.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tw;

namespace {

QString fakeApp() {
    return QFileInfo(qEnvironmentVariable("TW_FAKE_APP")).canonicalFilePath();
}

// Writes "<id>.desktop" into the private applications folder.
void writeEntry(const QString& id, const QString& body) {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    QDir().mkpath(dir);
    QFile f(dir + u'/' + id + QStringLiteral(".desktop"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(body.toUtf8());
}

// Starts the stand-in detached and waits for it to say it is ready; its id.
qint64 startFake(const QString& mode) {
    const QString ready = test::freshDir() + QStringLiteral("/ready");
    const auto pid = workspace::launch(fakeApp(), {ready, mode});
    if (!pid) return 0;
    test::waitFor([&] { return QFileInfo::exists(ready); }, 10000);
    return *pid;
}

bool alive(qint64 pid) {
    return pid > 1 && ::kill(pid_t(pid), 0) == 0;
}

// Every stand-in still running is killed at the end of each test.
class Processes : public ::testing::Test {
protected:
    void TearDown() override {
        for (qint64 pid : workspace::runningProcesses(fakeApp())) ::kill(pid_t(pid), SIGKILL);
        test::waitFor([] { return workspace::runningProcesses(fakeApp()).isEmpty(); }, 5000);
    }
};

} // namespace

TEST(ExecWords, ReadsTheEntryRulesAndRefusesWhatOnlyAShellReads) {
    struct Case {
        const char* exec;
        std::optional<QStringList> words;
    } cases[] = {
        {"/opt/pikora/pikora %U", QStringList{QStringLiteral("/opt/pikora/pikora")}},
        {"pikora --background %f", QStringList{QStringLiteral("pikora"), QStringLiteral("--background")}},
        {"\"/opt/my app/pikora\" \"a \\\"b\\\"\"", QStringList{QStringLiteral("/opt/my app/pikora"), QStringLiteral("a \"b\"")}},
        {"pikora 100%%", QStringList{QStringLiteral("pikora"), QStringLiteral("100%")}},
        {"sh -c 'pikora; rm -rf ~'", std::nullopt},
        {"pikora && evil", std::nullopt},
        {"pikora $(evil)", std::nullopt},
        {"pikora > /tmp/x", std::nullopt},
        {"\"unterminated", std::nullopt},
        {"pikora %z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(workspace::execWords(QString::fromUtf8(c.exec)), c.words) << c.exec;
}

TEST_F(Processes, AnEntryNamesItsOwnProgramOrNone) {
    writeEntry(QStringLiteral("cc.qvaren.pikora"),
               QStringLiteral("[Desktop Entry]\nType=Application\nName=Pikora\nExec=") + fakeApp() +
                   QStringLiteral(" --background %U\n"));
    const auto app = workspace::application(QStringLiteral("cc.qvaren.pikora"));
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->executable, fakeApp());
    EXPECT_EQ(app->arguments, QStringList{QStringLiteral("--background")});

    // A shell or a starter of programs names no program of its own; a
    // hidden entry is no program at all.
    for (const char* exec : {"sh -c pikora", "/usr/bin/env pikora", "bash"}) {
        writeEntry(QStringLiteral("cc.example.other"),
                   QStringLiteral("[Desktop Entry]\nType=Application\nExec=") + QString::fromLatin1(exec) + u'\n');
        EXPECT_FALSE(workspace::application(QStringLiteral("cc.example.other")).has_value()) << exec;
    }
    writeEntry(QStringLiteral("cc.example.hidden"),
               QStringLiteral("[Desktop Entry]\nType=Application\nHidden=true\nExec=") + fakeApp() + u'\n');
    EXPECT_FALSE(workspace::application(QStringLiteral("cc.example.hidden")).has_value());
    EXPECT_FALSE(workspace::application(QStringLiteral("cc.example.none")).has_value());
    EXPECT_FALSE(workspace::application(QStringLiteral("../applications/cc.qvaren.pikora")).has_value());
}

TEST_F(Processes, SigtermEndsAProgramThatQuitsAndOnlyAsksOneThatDoesNot) {
    const qint64 quits = startFake(QStringLiteral("quit"));
    const qint64 stays = startFake(QStringLiteral("ignore"));
    ASSERT_GT(quits, 1);
    ASSERT_GT(stays, 1);
    const QList<qint64> running = workspace::runningProcesses(fakeApp());
    EXPECT_TRUE(running.contains(quits));
    EXPECT_TRUE(running.contains(stays));
    // Another executable's path does not name these processes.
    EXPECT_TRUE(workspace::runningProcesses(QStringLiteral("/bin/true")).isEmpty());
    EXPECT_FALSE(workspace::askToQuit(quits, QStringLiteral("/bin/true")));
    EXPECT_TRUE(alive(quits));
    // Never a process group or everyone.
    EXPECT_FALSE(workspace::askToQuit(0, fakeApp()));
    EXPECT_FALSE(workspace::askToQuit(-1, fakeApp()));
    EXPECT_FALSE(workspace::askToQuit(::getpid(), fakeApp()));

    EXPECT_TRUE(workspace::askToQuit(quits, fakeApp()));
    EXPECT_TRUE(workspace::askToQuit(stays, fakeApp()));
    EXPECT_TRUE(test::waitFor([&] { return !workspace::runningProcesses(fakeApp()).contains(quits); }, 10000));
    test::spin(300);
    EXPECT_TRUE(workspace::runningProcesses(fakeApp()).contains(stays));
}

TEST_F(Processes, TheWatchSeesTheProgramStartAndEnd) {
    workspace::ProcessWatch watch([] { return fakeApp(); }, 100);
    watch.start();
    QSignalSpy changed(&watch, &workspace::ProcessWatch::changed);
    const qint64 pid = startFake(QStringLiteral("quit"));
    ASSERT_GT(pid, 1);
    ASSERT_TRUE(test::waitFor([&] { return changed.count() >= 1; }, 10000));
    EXPECT_EQ(changed.takeFirst(), (QList<QVariant>{true, false}));
    EXPECT_TRUE(watch.processes().contains(pid));
    ASSERT_TRUE(workspace::askToQuit(pid, fakeApp()));
    ASSERT_TRUE(test::waitFor([&] { return changed.count() >= 1; }, 10000));
    EXPECT_EQ(changed.takeFirst(), (QList<QVariant>{false, true}));
    EXPECT_TRUE(watch.processes().isEmpty());
}

TEST(Launch, RefusesARelativeProgram) {
    const auto r = workspace::launch(QStringLiteral("tw_fake_app"), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(Error::Code::invalid));
}

// A program for a kind of file counts only when the desktop's association
// files name an installed entry for it: a default, an added association or
// the cache of what each program opens, less what is removed.
TEST(Handlers, AFileTypeHasAProgramOnlyWhenAnInstalledEntryIsNamedForIt) {
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS"), configDirs = qgetenv("XDG_CONFIG_DIRS");
    const QString data = test::freshDir(QStringLiteral("data")), config = test::freshDir(QStringLiteral("config"));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(data));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(config));
    struct Restore {
        QByteArray data, config;
        ~Restore() {
            qputenv("XDG_DATA_DIRS", data);
            qputenv("XDG_CONFIG_DIRS", config);
        }
    } restore{dataDirs, configDirs};
    const QString apps = data + QStringLiteral("/applications");
    QDir().mkpath(apps);
    auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    const QString movie = test::freshDir() + QStringLiteral("/take.mp4");
    write(movie, "not really a movie");

    EXPECT_FALSE(workspace::hasHandler(QStringLiteral("video/mp4")));
    EXPECT_FALSE(workspace::openFile(movie));  // and nothing is started

    // Named, but not installed.
    write(config + QStringLiteral("/mimeapps.list"), "[Default Applications]\nvideo/mp4=tw-player.desktop\n");
    EXPECT_FALSE(workspace::hasHandler(QStringLiteral("video/mp4")));
    // Installed, and named by the cache of what it opens.
    write(apps + QStringLiteral("/tw-player.desktop"), "[Desktop Entry]\nType=Application\nName=P\nExec=true %f\n");
    write(apps + QStringLiteral("/mimeinfo.cache"), "[MIME Cache]\nvideo/mp4=tw-player.desktop;\n");
    QFile::remove(config + QStringLiteral("/mimeapps.list"));
    EXPECT_TRUE(workspace::hasHandler(QStringLiteral("video/mp4")));
    EXPECT_FALSE(workspace::hasHandler(QStringLiteral("image/gif")));
    // Removed by the user's list.
    write(config + QStringLiteral("/mimeapps.list"), "[Removed Associations]\nvideo/mp4=tw-player.desktop;\n");
    EXPECT_FALSE(workspace::hasHandler(QStringLiteral("video/mp4")));
}
