// Starting at login, in private XDG folders: a program counts as installed
// when our installed desktop entry starts it; the first launch of the direct
// build turns starting at login on once; and the autostart entry written
// for a path full of spaces, quotes, "$", "`", "\" and "%" starts exactly
// that program when a desktop launcher (gio) runs it.
#include "app/app_delegate.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/login_item.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tw;

namespace {

// The flag registerLoginItemOnce leaves in the settings once its single attempt is spent, whether
// or not that attempt worked.
const QString kOnceKey = QStringLiteral("loginItemSetOnce");

// Environment variables belong to the whole process, so the fixture saves the five it or its tests
// change and puts them back after each test. PATH is among them because tests put a made-up
// program's folder in front of it.
class LoginLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS", "PATH"})
            saved_.append({var, qgetenv(var)});
        config_ = tw::test::freshDir(QStringLiteral("config"));
        data_ = tw::test::freshDir(QStringLiteral("data"));
        systemData_ = tw::test::freshDir(QStringLiteral("sysdata"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(tw::test::freshDir(QStringLiteral("sysconfig"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(systemData_));
        // Only the path is set here. The file appears when a started program writes it, so its
        // presence shows that a launch happened.
        out_ = tw::test::freshDir(QStringLiteral("out")) + QStringLiteral("/started");
        // The settings outlive one test; a flag left set would make a first launch look like a
        // later one.
        Defaults::standard().remove(kOnceKey);
    }
    void TearDown() override {
        for (const auto& [var, value] : saved_) qputenv(var, value);
        Defaults::standard().remove(kOnceKey);
    }

    // An executable at <fresh folder>/<dir>/bin/tarnwick that writes the path
    // it was started as to out_.
    QString program(const QString& dir) {
        // The file name stays the same and only the folder above bin varies, so a bare "tarnwick"
        // can be found on PATH whatever odd characters dir holds.
        const QString bin = tw::test::freshDir(QStringLiteral("prog")) + QLatin1Char('/') + dir + QStringLiteral("/bin");
        EXPECT_TRUE(QDir().mkpath(bin));
        const QString path = bin + QStringLiteral("/tarnwick");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The script writes its own path, a bar and its argument count, such as
        // "/x/usr/bin/tarnwick|0". Passing the path through %s keeps its backslashes and percent
        // signs as they are. out_ sits in single quotes, so it must not contain one.
        f.write("#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > '" + QFile::encodeName(out_) + "'\n");
        f.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // A failed ASSERT leaves only this helper: the test that called it is marked failed but
        // carries on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        // A file that cannot be opened reads the same as an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Our installed desktop entry, in the user's data folder or the system's.
    QString installedEntry(bool system = false) const {
        return (system ? systemData_ : data_) + QStringLiteral("/applications/com.brassfinches.screenshot.desktop");
    }
    void install(const QByteArray& exec, bool system = false, const QByteArray& more = {}) {
        // exec goes in exactly as given, so the caller does any quoting. Each line in more has to
        // bring its own newline.
        write(installedEntry(system), "[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=" + exec + "\n" + more);
    }
    // Adds the quotes but escapes nothing, so it suits only plain paths like those under "usr".
    // The tests with odd folder names install the bare program name instead.
    static QByteArray quoted(const QString& path) { return "\"" + QFile::encodeName(path) + "\""; }

    QList<std::pair<const char*, QByteArray>> saved_;
    QString config_, data_, systemData_, out_;
};

} // namespace

TEST_F(LoginLaunch, InstalledMeansOurDesktopEntryStartsThisProgram) {
    const QString prog = program(QStringLiteral("usr"));
    EXPECT_FALSE(LoginItem::isInstalled(prog)) << "no entry installed";
    EXPECT_EQ(LoginItem::statusWord(prog), QStringLiteral("no-bundle"));

    // An empty userExec or systemExec means no entry is written in that folder.
    struct Case {
        const char* name;
        QByteArray userExec, systemExec, more;
        bool installed;
    };
    const Case cases[] = {
        {"the user's entry with the path", quoted(prog) + " %U", {}, {}, true},
        {"a system entry with the path", {}, quoted(prog), {}, true},
        {"a bare name found on PATH", "tarnwick %U", {}, {}, true},
        {"another program", "/usr/bin/something-else", {}, {}, false},
        {"a hidden entry", quoted(prog), {}, "Hidden=true\n", false},
        {"the user's entry shadows the system's", "/usr/bin/something-else", quoted(prog), {}, false},
    };
    qputenv("PATH", QFile::encodeName(QFileInfo(prog).absolutePath()) + ":/usr/bin:/bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share both folders. Without this, the first row's user entry would still be there
        // for the second and could make it pass without its system entry being read.
        QFile::remove(installedEntry(false));
        QFile::remove(installedEntry(true));
        if (!c.userExec.isEmpty()) install(c.userExec, false, c.more);
        if (!c.systemExec.isEmpty()) install(c.systemExec, true, c.more);
        EXPECT_EQ(LoginItem::isInstalled(prog), c.installed);
        EXPECT_EQ(LoginItem::statusWord(prog) != QStringLiteral("no-bundle"), c.installed);
    }
    // An entry naming this program, with the program gone.
    install(quoted(prog));
    // The user's entry, the system entry left by the last row and PATH all still lead to this
    // path, so only the missing file can turn the answer to false.
    QFile::remove(prog);
    EXPECT_FALSE(LoginItem::isInstalled(prog));
}

TEST_F(LoginLaunch, TheFirstLaunchOfTheDirectBuildTurnsItOnOnce) {
    Defaults& d = Defaults::standard();
    const QString prog = program(QStringLiteral("usr"));

    // A build-tree program: nothing, and the flag stays unset.
    AppDelegate::registerLoginItemOnce(d, Distribution::Direct, prog);
    // An unset flag keeps the one attempt for a later launch, when the program is installed.
    EXPECT_FALSE(d.boolean(kOnceKey));
    EXPECT_FALSE(QFileInfo::exists(LoginItem::entryPath()));

    // With the entry in place, only the distribution can hold the next call back.
    install(quoted(prog));
    // The store build never registers.
    AppDelegate::registerLoginItemOnce(d, Distribution::Store, prog);
    EXPECT_FALSE(d.boolean(kOnceKey));
    EXPECT_FALSE(QFileInfo::exists(LoginItem::entryPath()));

    AppDelegate::registerLoginItemOnce(d, Distribution::Direct, prog);
    EXPECT_TRUE(d.boolean(kOnceKey));
    EXPECT_EQ(LoginItem::statusWord(prog), QStringLiteral("enabled"));
    EXPECT_EQ(LoginItem::entryPath(), config_ + QStringLiteral("/autostart/com.brassfinches.screenshot.desktop"));

    // The user turns it off; the next launch leaves it off.
    ASSERT_TRUE(LoginItem::set(false, prog));
    EXPECT_FALSE(QFileInfo::exists(LoginItem::entryPath()));
    // The program is still installed and has no autostart entry, just as before the first
    // registration; the flag alone makes this call do nothing.
    AppDelegate::registerLoginItemOnce(d, Distribution::Direct, prog);
    EXPECT_FALSE(QFileInfo::exists(LoginItem::entryPath()));
    EXPECT_EQ(LoginItem::statusWord(prog), QStringLiteral("not-registered"));
}

TEST_F(LoginLaunch, AFailedFirstRegistrationIsNotTriedAgain) {
    Defaults& d = Defaults::standard();
    const QString prog = program(QStringLiteral("usr"));
    install(quoted(prog));
    // A plain file with the folder's name makes it impossible to create the folder, so the entry
    // cannot be written.
    write(config_ + QStringLiteral("/autostart"), "a file where the folder goes");
    AppDelegate::registerLoginItemOnce(d, Distribution::Direct, prog);
    EXPECT_TRUE(d.boolean(kOnceKey));
    EXPECT_EQ(LoginItem::statusWord(prog), QStringLiteral("not-registered"));

    // With the obstacle gone a second attempt could succeed, so a missing entry shows that none
    // was made.
    QFile::remove(config_ + QStringLiteral("/autostart"));
    AppDelegate::registerLoginItemOnce(d, Distribution::Direct, prog);
    EXPECT_FALSE(QFileInfo::exists(LoginItem::entryPath()));
}

TEST_F(LoginLaunch, TheAutostartEntryStartsExactlyThisProgram) {
    // Characters that a shell or the Exec key's quoting treats specially, and letters outside
    // ASCII. A name here must not hold a slash, which would split the folder, or a colon, which
    // would split PATH.
    const QString names[] = {
        QStringLiteral("tar nwick"),          QStringLiteral("say \"hi\" it's"),  QStringLiteral("$HOME `id` $(id)"),
        QStringLiteral("back\\slash \\\" x"), QStringLiteral("a;b&c|d<e>f*?#~"), QStringLiteral("caf\u00E9 \u5199")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString prog = program(name);
        install("tarnwick");  // found on PATH
        qputenv("PATH", QFile::encodeName(QFileInfo(prog).absolutePath()) + ":/usr/bin:/bin");
        ASSERT_TRUE(LoginItem::isInstalled(prog));
        ASSERT_TRUE(LoginItem::set(true, prog));
        const QByteArray entry = read(LoginItem::entryPath());
        // The check stops at the opening quote; whether the rest is escaped properly is judged by
        // launching the entry.
        EXPECT_TRUE(entry.startsWith("[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=\"")) << entry.constData();
        EXPECT_TRUE(entry.contains("\nTerminal=false\n"));

        // Output left by the previous name would end the wait below at once.
        QFile::remove(out_);
        QByteArray ignored;
        ASSERT_EQ(tw::test::run(QStringLiteral("gio"), {QStringLiteral("launch"), LoginItem::entryPath()}, &ignored), 0);
        // The shell creates the file before printf fills it, so existing is not enough: the wait
        // also needs content.
        ASSERT_TRUE(tw::test::waitFor([&] { return QFileInfo::exists(out_) && !read(out_).isEmpty(); }, 10000));
        // The whole path and a count of 0 show that nothing was split at a space, expanded or
        // added as an argument.
        EXPECT_EQ(QString::fromUtf8(read(out_)), prog + QStringLiteral("|0"));

        ASSERT_TRUE(LoginItem::set(false, prog));
        EXPECT_FALSE(QFileInfo::exists(LoginItem::entryPath()));
    }

    // "%" is doubled, so no field code can come out of the path.
    const QString percent = program(QStringLiteral("100%d %U %%"));
    install("tarnwick");
    qputenv("PATH", QFile::encodeName(QFileInfo(percent).absolutePath()) + ":/usr/bin:/bin");
    ASSERT_TRUE(LoginItem::set(true, percent));
    const QByteArray entry = read(LoginItem::entryPath());
    const QByteArray dir = QFile::encodeName(QFileInfo(percent).absolutePath());
    QByteArray expected = dir;
    // The folder "100%d %U %%" should appear as "100%%d %%U %%%%". Its name has no quote, dollar,
    // backtick or backslash, so doubling is the only change expected in it.
    expected.replace("%", "%%");
    EXPECT_TRUE(entry.contains("\nExec=\"" + expected + "/tarnwick\"\n")) << entry.constData();
    EXPECT_EQ(LoginItem::statusWord(percent), QStringLiteral("enabled"));
}
