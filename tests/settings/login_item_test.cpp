// The login item: an autostart entry in the user's XDG folder, for installed
// programs only, read back as the desktop reads it.
#include "support/test_env.h"
#include "system/login_item.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;

namespace {

// Runs the login item against fresh XDG folders and compares the files it writes with the state it
// reports. The programs are small stub scripts: one counts as installed when the desktop entry in
// the user's data folder starts it, and a build tree has no such entry. Tests switch the item on
// and off, or write entries by hand, and then ask for the status word. That word comes from the
// files as they are at that moment, so the environment must be set before a helper or a LoginItem
// call uses it.
class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = tw::test::freshDir(QStringLiteral("config"));
        system_ = tw::test::freshDir(QStringLiteral("xdg"));
        // The user's own entries and the system's get separate folders, so a test can have either
        // one without the other.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system_));
        // An empty data folder keeps desktop entries installed on the test machine from having a
        // say in what counts as installed.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(tw::test::freshDir(QStringLiteral("sysdata"))));
        program_ = installed(QStringLiteral("usr"));
    }

    // An executable in a prefix's bin/ that our installed desktop entry starts.
    static QString installed(const QString& prefixName, const QString& fileName = QStringLiteral("tarnwick")) {
        // The program must exist before its entry text is asked for. EXPECT is used because ASSERT
        // cannot be used in a function that returns a value; without a text, an empty entry is
        // written.
        const QString path = executable(prefixName, fileName);
        const auto entry = LoginItem::entryText(path);
        EXPECT_TRUE(entry);
        // XDG_DATA_HOME is not set in SetUp and must already be in the environment. There is one
        // entry file, so each call makes the newest program the installed one.
        writeFile(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/com.brassfinches.screenshot.desktop"),
                  entry.value_or(QByteArray()));
        return path;
    }
    static QString executable(const QString& prefixName, const QString& fileName = QStringLiteral("tarnwick")) {
        const QString prefix = tw::test::freshDir(prefixName);
        QDir().mkpath(prefix + QStringLiteral("/bin"));
        const QString path = prefix + QStringLiteral("/bin/") + fileName;
        writeFile(path, "#!/bin/sh\n");
        // The script is never run. It only has to exist and carry the executable bit.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // A failed ASSERT returns from this helper alone, and the test carries on.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A missing file and an empty one both read as an empty array, so tests that must tell them
    // apart use QFileInfo::exists.
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Has the same file name as the user's entry. By the XDG rules the user's file of that name
    // then takes the place of the system's.
    QString systemEntry() const { return system_ + QStringLiteral("/autostart/com.brassfinches.screenshot.desktop"); }

    QString config_, system_, program_;
};

} // namespace

TEST_F(LoginItemTest, OnlyAnInstalledProgramCounts) {
    EXPECT_TRUE(LoginItem::isInstalled(program_));
    // A build tree no installed entry starts, a missing file, a relative path.
    const QString build = executable(QStringLiteral("build"));
    // This file exists and is executable just like program_. All it lacks is a desktop entry that
    // starts it.
    EXPECT_FALSE(LoginItem::isInstalled(build));
    EXPECT_FALSE(LoginItem::isInstalled(QFileInfo(program_).absolutePath() + QStringLiteral("/gone")));
    EXPECT_FALSE(LoginItem::isInstalled(QStringLiteral("bin/tarnwick")));

    // Outside a package nothing is touched and the word says why.
    const QString notInstalled = build;
    EXPECT_EQ(LoginItem::statusWord(notInstalled), QStringLiteral("no-bundle"));
    EXPECT_FALSE(LoginItem::isOn(notInstalled));
    const auto refused = LoginItem::set(true, notInstalled);
    // Stops the test here if the call succeeds, since the error is read on the next line.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text,
              QStringLiteral("Open at login is available when Tarnwick runs from an installed package."));
    // A refusal must come before anything is written, so not even a partial entry may exist.
    EXPECT_FALSE(QFileInfo::exists(LoginItem::entryPath()));
}

TEST_F(LoginItemTest, TurningOnWritesAnEntryThatStartsTheProgramAndOffRemovesIt) {
    EXPECT_EQ(LoginItem::entryPath(), config_ + QStringLiteral("/autostart/com.brassfinches.screenshot.desktop"));
    EXPECT_EQ(LoginItem::statusWord(program_), QStringLiteral("not-registered"));
    ASSERT_TRUE(LoginItem::set(true, program_));
    EXPECT_EQ(LoginItem::statusWord(program_), QStringLiteral("enabled"));
    EXPECT_TRUE(LoginItem::isOn(program_));
    const QByteArray text = readFile(LoginItem::entryPath());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // The path is wrapped in quotes even when it holds nothing that needs them.
    EXPECT_TRUE(text.contains("\nExec=\"" + QFile::encodeName(program_) + "\"\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(LoginItem::entryPath()).constData(), &st), 0);
    // st_mode also holds the file type, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // No temporary is left beside it.
    EXPECT_EQ(QDir(config_ + QStringLiteral("/autostart")).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // Again: still one entry, still on.
    ASSERT_TRUE(LoginItem::set(true, program_));
    EXPECT_TRUE(LoginItem::isOn(program_));

    ASSERT_TRUE(LoginItem::set(false, program_));
    EXPECT_FALSE(QFileInfo::exists(LoginItem::entryPath()));
    EXPECT_EQ(LoginItem::statusWord(program_), QStringLiteral("not-registered"));
    ASSERT_TRUE(LoginItem::set(false, program_)); // off again is fine
}

TEST_F(LoginItemTest, AnyPathComesBackFromTheExecLineUnchanged) {
    // Each odd name holds something the Exec line treats specially: a space, a quote, a dollar
    // sign and backticks, a backslash, a percent sign, or letters outside ASCII.
    const QString names[] = {
        QStringLiteral("tarnwick"),        QStringLiteral("tar nwick"),   QStringLiteral("a\"b"),
        QStringLiteral("$HOME`x`"),        QStringLiteral("back\\slash"), QStringLiteral("100%done"),
        QStringLiteral("caf\u00E9 \u5199")};
    for (const QString& name : names) {
        // The installed entry is rewritten for each name, because set() refuses to turn on a
        // program that is not installed.
        const QString program = installed(QStringLiteral("odd"), name);
        ASSERT_TRUE(LoginItem::set(true, program)) << name.toStdString();
        EXPECT_EQ(LoginItem::statusWord(program), QStringLiteral("enabled")) << name.toStdString();
        const QByteArray text = readFile(LoginItem::entryPath());
        QString exec;
        for (const QByteArray& line : text.split('\n'))
            if (line.startsWith("Exec=")) exec = QString::fromUtf8(line.mid(5));
        // The value read as a desktop file reader does: string escapes first, then the quoting.
        QString unescaped;
        // Two layers have to come off. By the desktop entry rules a backslash inside quotes is
        // written as four; this pass makes two of them, and execProgram then makes one.
        for (qsizetype i = 0; i < exec.size(); ++i) {
            if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size()) {
                // Steps over the escaped character, so the second backslash of a pair does not
                // start another escape.
                const QChar n = exec[++i];
                // Only \s becomes a different character; anything else after a backslash stands
                // for itself. That is enough for these names, which hold no tabs or line breaks.
                unescaped += n == QLatin1Char('s') ? QChar(u' ') : n;
            } else {
                unescaped += exec[i];
            }
        }
        EXPECT_EQ(LoginItem::execProgram(unescaped), program) << exec.toStdString();
    }
    // A line break cannot be carried: refused, nothing written.
    program_ = installed(QStringLiteral("usr"));
    // The loop left the desktop entry naming its last odd program, so program_ was installed anew
    // just before this call.
    ASSERT_TRUE(LoginItem::set(false, program_));
    // A line break would end the value in the middle of the path, so no entry text is given at
    // all.
    EXPECT_FALSE(LoginItem::entryText(QStringLiteral("/usr/bin/tarn\nwick")));
}

TEST_F(LoginItemTest, TheEntryAsTheDesktopHasItDecidesTheWord) {
    struct Case {
        QByteArray entry;
        QString word;
    };
    // The extra argument shows that only the program is compared, not the whole command.
    const QByteArray exec = "Exec=\"" + QFile::encodeName(program_) + "\" --quiet\n";
    // A missing Type does no harm, and either off switch wins over a matching Exec. Another
    // program gives "not-found", while a file without the [Desktop Entry] group is "unknown" even
    // when its Exec line matches.
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\n" + exec, QStringLiteral("enabled")},
        {"[Desktop Entry]\nExec=" + QFile::encodeName(program_) + "\n", QStringLiteral("enabled")},
        {"[Desktop Entry]\n" + exec + "Hidden=true\n", QStringLiteral("not-registered")},
        {"[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n", QStringLiteral("not-registered")},
        {"[Desktop Entry]\nExec=/usr/bin/another-program\n", QStringLiteral("not-found")},
        {"[Other Group]\n" + exec, QStringLiteral("unknown")},
        {"not an entry at all", QStringLiteral("unknown")},
    };
    for (const Case& c : cases) {
        // Written past set(), as another tool or the user might leave it.
        writeFile(LoginItem::entryPath(), c.entry);
        EXPECT_EQ(LoginItem::statusWord(program_), c.word) << c.entry.toStdString();
        // Of all the words only "enabled" counts as on.
        EXPECT_EQ(LoginItem::isOn(program_), c.word == QStringLiteral("enabled"));
    }
    // Something that is not a file where the entry goes.
    QFile::remove(LoginItem::entryPath());
    // A folder now stands at the entry's own path. It exists but cannot be read as an entry, so
    // the word is "unknown" and not "not-registered".
    QDir().mkpath(LoginItem::entryPath());
    EXPECT_EQ(LoginItem::statusWord(program_), QStringLiteral("unknown"));
    QDir(LoginItem::entryPath()).removeRecursively();
}

TEST_F(LoginItemTest, ASystemEntryIsOverriddenToTurnOff) {
    writeFile(systemEntry(), "[Desktop Entry]\nType=Application\nExec=\"" + QFile::encodeName(program_) + "\"\n");
    // The user has no entry yet, so this state comes from the system's file alone.
    EXPECT_EQ(LoginItem::statusWord(program_), QStringLiteral("enabled"));
    ASSERT_TRUE(LoginItem::set(false, program_));
    // Removing the user's file would not help here, as the system entry would still start the
    // program. A user entry with Hidden=true covers it instead.
    EXPECT_TRUE(readFile(LoginItem::entryPath()).contains("\nHidden=true\n"));
    EXPECT_EQ(LoginItem::statusWord(program_), QStringLiteral("not-registered"));
    EXPECT_TRUE(QFileInfo::exists(systemEntry())); // the system's file is not ours to change
    ASSERT_TRUE(LoginItem::set(true, program_));
    EXPECT_EQ(LoginItem::statusWord(program_), QStringLiteral("enabled"));
}

TEST_F(LoginItemTest, AFolderThatCannotBeWrittenFailsAndChangesNothing) {
    // A file where the autostart folder goes.
    writeFile(config_ + QStringLiteral("/autostart"), "in the way");
    // The folder cannot be made while a plain file has its name, so the call has to fail and leave
    // that file alone.
    const auto failed = LoginItem::set(true, program_);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().text.isEmpty());
    EXPECT_EQ(readFile(config_ + QStringLiteral("/autostart")), QByteArray("in the way"));
    EXPECT_EQ(LoginItem::statusWord(program_), QStringLiteral("not-registered"));

    // A folder without write permission: the old entry stays as it was.
    QFile::remove(config_ + QStringLiteral("/autostart"));
    // With the file out of the way, turning on works and gives the entry that must survive the
    // next failure.
    ASSERT_TRUE(LoginItem::set(true, program_));
    const QByteArray before = readFile(LoginItem::entryPath());
    const QString folder = config_ + QStringLiteral("/autostart");
    // Without write permission on the folder nothing in it can be created, renamed or removed.
    // Read and search stay allowed, so the entry can still be checked.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    // Root is not held back by permission bits, so the refusal cannot be tested when running as
    // root.
    if (::geteuid() != 0) {
        const auto off = LoginItem::set(false, program_);
        ASSERT_FALSE(off);
        EXPECT_TRUE(off.error().text.contains(QStringLiteral("Permission denied"))) << off.error().text.toStdString();
        EXPECT_TRUE(off.error().is(Error::Code::denied));
        // The same bytes as before show that the failed call neither emptied nor half rewrote the
        // entry.
        EXPECT_EQ(readFile(LoginItem::entryPath()), before);
        EXPECT_TRUE(LoginItem::isOn(program_));
    }
    // Write permission is given back so that the folder can be cleared away later.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
