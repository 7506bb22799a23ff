// Moves from one file system to another, as a take saved to another disk
// or handed over to a folder on one: the file is copied whole under a
// temporary name there, named without replacing, and only then removed
// here. A mover held in the middle of its copy, or just before the copy
// takes its name, and killed there, leaves nothing under the name and no
// second copy once the next move is made; what it left is a temporary of
// ours that the next launch's cleanup removes, and nothing of the user's.
#include "support/other_disk.h"
#include "support/own_mounts.h"
#include "support/process_state.h"
#include "support/test_env.h"
#include "system/files.h"
#include "system/launch_recovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tw;

namespace {

// Entered before main, while the program has one thread.
const bool kOwnMounts = test::enterOwnMountNamespace();

QByteArray readAll(const QString& p) {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                               QDir::Name);
}

QStringList temporaries(const QString& dir) {
    QStringList out;
    for (const QString& n : entries(dir))
        if (files::isTemporaryName(n)) out << n;
    return out;
}

// Bytes that say where they lie: every 4 KiB block holds its own number, so
// a copy torn or put together wrongly shows.
QByteArray numbered(int blocks, char kind) {
    QByteArray out;
    out.reserve(blocks * 4096);
    for (int i = 0; i < blocks; ++i) out += QByteArray(1, kind) + QByteArray::number(i).leftJustified(4095, '.');
    return out;
}

// Files of the user's that look a little like ours, beside the move's target.
const QStringList kUsersFiles = {QStringLiteral(".tarnwick-notours.part"), QStringLiteral("take.mp4.part"),
                                 QStringLiteral(".tarnwick-0123456789ab.partial"),
                                 QStringLiteral("tarnwick-0123456789ab.part")};

// One way a file is moved: what the mover is asked, the name it takes.
struct Mover {
    const char* name;
    const char* how;      // the helper's command
    const char* fileName; // the name asked for
};

// The helper, moving `file` into `folder` as `name`, held as `hold` says.
void startMover(QProcess& p, const QString& file, const Mover& m, const QString& folder, const QString& hold) {
    p.start(qEnvironmentVariable("TW_FILES_WRITER"),
            {file, QString::fromLatin1(m.how), folder, QString::fromLatin1(m.fileName), hold});
    p.waitForStarted();
}

// The same move in this process.
Result<QString> moveHere(const QString& file, const Mover& m, const QString& folder) {
    const QString name = QString::fromLatin1(m.fileName);
    const QFileInfo info(name);
    const auto nameFor = [&](int n) {
        return n == 1 ? name : QStringLiteral("%1 %2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix());
    };
    if (QByteArray(m.how) == "move") {
        const QString to = folder + QLatin1Char('/') + name;
        const Result<void> moved = files::moveNoReplace(file, to);
        if (!moved) return fail(moved.error());
        return to;
    }
    if (QByteArray(m.how) == "unique") return files::moveUnique(file, folder, nameFor, 100);
    const Result<files::OwnFolder> from = files::OwnFolder::open(QFileInfo(file).absolutePath());
    const Result<files::OwnFolder> to = files::OwnFolder::open(folder);
    if (!from) return fail(from.error());
    if (!to) return fail(to.error());
    const Result<LaunchRecovery::HandedOver> handed =
        LaunchRecovery::handOver(*from, QFileInfo(file).fileName(), *to, nameFor, 100);
    if (!handed) return fail(handed.error());
    return handed->path;
}

// Waits (bounded, far beyond any machine's pace) for the mover to stop
// where it was told to; false when it ended instead.
bool stopped(QProcess& p) {
    return test::waitFor([&] { return test::processStopped(p.processId()) || p.state() != QProcess::Running; },
                         60000) &&
           test::processStopped(p.processId());
}

class FilesAcross : public ::testing::Test {
protected:
    void SetUp() override {
        test::makeOtherDisk(disk, kOwnMounts, QStringLiteral("other-disk"));
        if (disk.folder.isEmpty()) GTEST_SKIP() << disk.why.toStdString();
        here = test::freshDir(QStringLiteral("here"));
        ASSERT_NE(test::deviceOf(here), test::deviceOf(disk.folder));
    }
    // A fresh target folder on the other disk, with the user's look-alikes in it.
    QString target(const QString& name) {
        const QString dir = disk.folder + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(dir));
        for (const QString& n : kUsersFiles)
            EXPECT_TRUE(files::createExclusive(dir + QLatin1Char('/') + n, "the user's"));
        return dir;
    }
    QStringList usersFilesAnd(QStringList names) const {
        names << kUsersFiles;
        names.sort();
        return names;
    }

    test::OtherDisk disk;
    QString here;
};

const Mover kMovers[] = {
    {"a movie moved to its one name", "move", "take.mp4"},
    {"a GIF moved to the first free name", "unique", "take.gif"},
    {"a movie handed over between folders of ours", "handover", "take.mp4"},
};

} // namespace

TEST_F(FilesAcross, AMoverKilledInTheMiddleOfItsCopyLeavesNothingUnderTheName) {
    constexpr int kBlocks = 1024; // 4 MiB
    constexpr int kHeldAt = 1000000;
    for (const Mover& m : kMovers) {
        SCOPED_TRACE(m.name);
        const QString file = here + QStringLiteral("/") + QString::fromLatin1(m.how) + QStringLiteral("-source");
        const QByteArray bytes = numbered(kBlocks, m.how[0]);
        ASSERT_TRUE(files::createExclusive(file, bytes));
        const QString dir = target(QString::fromLatin1(m.how));

        QProcess p;
        startMover(p, file, m, dir, QStringLiteral("copy:%1").arg(kHeldAt));
        ASSERT_TRUE(stopped(p)) << p.readAll().constData();
        // Held in the middle of the copy: the name is free, the copy lies
        // under a temporary name, and a cleanup meanwhile leaves it to its
        // writer.
        const QStringList held = temporaries(dir);
        ASSERT_EQ(held.size(), 1) << entries(dir).join(' ').toStdString();
        EXPECT_EQ(QFileInfo(dir + QLatin1Char('/') + held[0]).size(), kHeldAt);
        EXPECT_EQ(entries(dir), usersFilesAnd(held));
        EXPECT_EQ(files::removeStrayTemporaries(dir), 0);
        EXPECT_EQ(readAll(file), bytes);

        ::kill(pid_t(p.processId()), SIGKILL);
        ASSERT_TRUE(p.waitForFinished(10000));
        // The next launch's cleanup takes what the kill left, and only that.
        EXPECT_EQ(files::removeStrayTemporaries(dir), 1);
        EXPECT_EQ(entries(dir), usersFilesAnd({}));
        EXPECT_EQ(readAll(file), bytes);

        // Moved again: one whole file under the name, none beside it.
        const Result<QString> moved = moveHere(file, m, dir);
        ASSERT_TRUE(moved) << moved.error().text.toStdString();
        EXPECT_EQ(*moved, dir + QLatin1Char('/') + QString::fromLatin1(m.fileName));
        EXPECT_EQ(readAll(*moved), bytes);
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_EQ(entries(dir), usersFilesAnd({QString::fromLatin1(m.fileName)}));
    }
}

TEST_F(FilesAcross, AMoverKilledJustBeforeTheCopyTakesItsNameToldWhichFileItWouldBe) {
    for (const Mover& m : kMovers) {
        SCOPED_TRACE(m.name);
        const QString file = here + QStringLiteral("/named-") + QString::fromLatin1(m.how);
        const QByteArray bytes = numbered(300, 'n');
        ASSERT_TRUE(files::createExclusive(file, bytes));
        const QString dir = target(QStringLiteral("named-") + QString::fromLatin1(m.how));

        QProcess p;
        startMover(p, file, m, dir, QStringLiteral("naming"));
        QByteArray said;
        ASSERT_TRUE(test::waitFor(
            [&] {
                p.waitForReadyRead(100);
                said += p.readAllStandardOutput();
                return said.contains('\n') || p.state() != QProcess::Running;
            },
            60000));
        ASSERT_TRUE(stopped(p)) << said.constData();
        // "naming <path> <inode> <size>": the name it is about to take and
        // the identity the file will have there, that of the whole copy.
        const QList<QByteArray> words = said.trimmed().split(' ');
        ASSERT_EQ(words.size(), 4) << said.constData();
        EXPECT_EQ(QString::fromLocal8Bit(words[1]), dir + QLatin1Char('/') + QString::fromLatin1(m.fileName));
        const QStringList held = temporaries(dir);
        ASSERT_EQ(held.size(), 1);
        const std::optional<files::FileIdentity> copy = files::identityOf(dir + QLatin1Char('/') + held[0]);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->inode, words[2].toULongLong());
        EXPECT_EQ(copy->size, bytes.size());
        EXPECT_EQ(words[3].toLongLong(), bytes.size());
        EXPECT_EQ(readAll(dir + QLatin1Char('/') + held[0]), bytes);
        EXPECT_FALSE(QFileInfo::exists(words[1]));

        ::kill(pid_t(p.processId()), SIGKILL);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(files::removeStrayTemporaries(dir), 1);
        const Result<QString> moved = moveHere(file, m, dir);
        ASSERT_TRUE(moved) << moved.error().text.toStdString();
        EXPECT_EQ(readAll(*moved), bytes);
        EXPECT_EQ(entries(dir), usersFilesAnd({QString::fromLatin1(m.fileName)}));
    }
}

// Not held: the file arrives whole with its mode under the name it was
// given, and the identity heard before it took the name is the file's
// there; a name taken meanwhile is passed over, or refused where it is the
// one name asked for, leaving both files as they were and nothing else.
TEST_F(FilesAcross, AMoveToAnotherDiskArrivesWholeAndNeverReplaces) {
    const QString dir = target(QStringLiteral("whole"));
    const QString file = here + QStringLiteral("/whole.mp4");
    const QByteArray bytes = numbered(700, 'w');
    ASSERT_TRUE(files::createExclusive(file, bytes, 0640));
    std::vector<std::pair<QString, files::FileIdentity>> heard;
    const auto nameFor = [](int n) {
        return n == 1 ? QStringLiteral("take.mp4") : QStringLiteral("take %1.mp4").arg(n);
    };
    ASSERT_TRUE(files::createExclusive(dir + QStringLiteral("/take.mp4"), "the user's own take"));
    const Result<QString> moved =
        files::moveUnique(file, dir, nameFor, 10,
                          [&](const QString& path, const files::FileIdentity& id) { heard.emplace_back(path, id); });
    ASSERT_TRUE(moved) << moved.error().text.toStdString();
    EXPECT_EQ(*moved, dir + QStringLiteral("/take 2.mp4"));
    EXPECT_EQ(readAll(*moved), bytes);
    EXPECT_EQ(readAll(dir + QStringLiteral("/take.mp4")), QByteArray("the user's own take"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(*moved).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, *moved);
    EXPECT_TRUE(files::holds(*moved, heard[0].second));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(temporaries(dir).isEmpty());

    const QString again = here + QStringLiteral("/again.mp4");
    ASSERT_TRUE(files::createExclusive(again, "another"));
    const Result<void> onto = files::moveNoReplace(again, dir + QStringLiteral("/take.mp4"));
    ASSERT_FALSE(onto);
    EXPECT_TRUE(onto.error().is(Error::Code::exists));
    EXPECT_EQ(readAll(again), QByteArray("another"));
    EXPECT_EQ(readAll(dir + QStringLiteral("/take.mp4")), QByteArray("the user's own take"));
    EXPECT_TRUE(temporaries(dir).isEmpty());
}
