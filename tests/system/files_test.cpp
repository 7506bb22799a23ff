#include "support/test_env.h"
#include "system/async.h"
#include "system/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace tw;

namespace {
QByteArray readAll(const QString& p) {
    QFile f(p);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
} // namespace

TEST(Files, ExclusiveCreateNeverReplaces) {
    const QString dir = test::freshDir();
    const QString p = dir + QStringLiteral("/a.png");
    ASSERT_TRUE(files::createExclusive(p, "one"));
    auto again = files::createExclusive(p, "two");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(Error::Code::exists));
    EXPECT_EQ(readAll(p), QByteArray("one"));
}

TEST(Files, RacingUniqueCreatesGetDistinctNames) {
    const QString dir = test::freshDir();
    std::vector<std::thread> threads;
    std::vector<QString> got(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            auto r = files::publishUnique(
                dir, [&](int i) { return i == 1 ? QStringLiteral("stem.png") : QStringLiteral("stem %1.png").arg(i); },
                QByteArray::number(t));
            if (r) got[t] = *r;
        });
    for (auto& th : threads) th.join();
    QSet<QString> names(got.begin(), got.end());
    EXPECT_EQ(names.size(), 8);
    EXPECT_TRUE(names.contains(dir + QStringLiteral("/stem.png")));
    EXPECT_TRUE(names.contains(dir + QStringLiteral("/stem 8.png")));
    // Each name holds what its writer wrote, and no temporary is left behind.
    for (int t = 0; t < 8; ++t) EXPECT_EQ(readAll(got[t]), QByteArray::number(t));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 8);
}

TEST(Files, MoveNoReplaceKeepsTheTarget) {
    const QString dir = test::freshDir();
    const QString a = dir + QStringLiteral("/a"), b = dir + QStringLiteral("/b");
    ASSERT_TRUE(files::createExclusive(a, "A"));
    ASSERT_TRUE(files::createExclusive(b, "B"));
    EXPECT_FALSE(files::moveNoReplace(a, b));
    EXPECT_EQ(readAll(b), QByteArray("B"));
    const QString c = dir + QStringLiteral("/c");
    ASSERT_TRUE(files::moveNoReplace(a, c));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(readAll(c), QByteArray("A"));
}

TEST(Files, CreateInMissingOrReadOnlyFolderFailsWithAReason) {
    auto r = files::createExclusive(test::root() + QStringLiteral("/no/such/folder/x"), "x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.contains(QStringLiteral("No such file")));
    EXPECT_TRUE(r.error().is(Error::Code::notFound));
}

namespace {

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                               QDir::Name);
}
QStringList finalNames(const QString& dir) {
    QStringList out;
    for (const QString& n : entries(dir))
        if (!files::isTemporaryName(n)) out << n;
    return out;
}
// Makes a file look last written `seconds` ago.
void age(const QString& path, int seconds) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
}

} // namespace

TEST(Files, PublishedPictureIsWholeOrAbsentWhateverTheKill) {
    // A writer killed the moment a file appears in the folder (and a few ms
    // later: while it writes, syncs or names the file) never leaves a torn
    // picture under a final name; what it leaves is a temporary we clear.
    const QString dir = test::freshDir(QStringLiteral("kills"));
    constexpr int kBytes = 4 << 20;
    int strays = 0;
    for (int round = 0; round < 12; ++round) {
        test::FolderWatch watch(dir);
        ASSERT_TRUE(watch.watching());
        QProcess p;
        p.start(qEnvironmentVariable("TW_FILES_WRITER"), {dir, QStringLiteral("loop"), QString::number(kBytes)});
        ASSERT_TRUE(p.waitForReadyRead(10000));
        watch.waitFor([](const QString&) { return true; }, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds((round % 4) * 3));
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        ASSERT_TRUE(p.waitForFinished(10000));
        for (const QString& name : finalNames(dir)) {
            const QByteArray bytes = readAll(dir + '/' + name);
            ASSERT_EQ(bytes.size(), kBytes) << "round " << round << ": " << name.toStdString() << " is torn";
            ASSERT_EQ(bytes.count(bytes.at(0)), kBytes) << name.toStdString();
        }
        strays += int(entries(dir).size() - finalNames(dir).size());
        // Its writer is gone: what it left goes at once, however young.
        files::removeStrayTemporaries(dir);
        EXPECT_EQ(entries(dir), finalNames(dir));
    }
    // Most kills land between creating and naming a file.
    EXPECT_GT(strays, 0);
}

TEST(Files, WriterKilledPastTheFileSizeLimitLeavesNoPicture) {
    // The kernel kills the writer (SIGXFSZ) in the middle of the write.
    const QString dir = test::freshDir(QStringLiteral("sigxfsz"));
    QProcess p;
    p.start(qEnvironmentVariable("TW_FILES_WRITER"),
            {dir, QStringLiteral("limit"), QString::number(1 << 20), QStringLiteral("65536")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(finalNames(dir).isEmpty()) << finalNames(dir).join(' ').toStdString();
    ASSERT_EQ(entries(dir).size(), 1);
    // Its writer is gone: the temporary goes at once, not a minute later.
    EXPECT_EQ(files::removeStrayTemporaries(dir), 1);
    EXPECT_TRUE(entries(dir).isEmpty());
}

// A temporary goes when its writer is gone, never while it writes: not
// while a writer in another process publishes file after file, and not
// while one in this process holds it (the lock is the file description's,
// not the process's). One its writer left empty (it may be between making
// it and locking it) goes only a minute after it was made.
TEST(Files, ATemporaryGoesWhenItsWriterIsGoneNotBefore) {
    const QString dir = test::freshDir(QStringLiteral("writers"));
    constexpr int kBytes = 256 << 10;
    QProcess p;
    p.start(qEnvironmentVariable("TW_FILES_WRITER"), {dir, QStringLiteral("loop"), QString::number(kBytes)});
    ASSERT_TRUE(p.waitForReadyRead(10000));
    // Sweeps while it writes: each finds its temporary held.
    int sweeps = 0, sawTemporary = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
        const QStringList now = entries(dir);
        if (now.size() != finalNames(dir).size()) ++sawTemporary;
        EXPECT_EQ(files::removeStrayTemporaries(dir), 0);
        ++sweeps;
    }
    EXPECT_EQ(p.state(), QProcess::Running) << "the writer failed: its temporary went under it";
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_GT(sawTemporary, 0);
    for (const QString& name : finalNames(dir)) {
        const QByteArray bytes = readAll(dir + '/' + name);
        ASSERT_EQ(bytes.size(), kBytes) << name.toStdString() << " is torn";
        ASSERT_EQ(bytes.count(bytes.at(0)), kBytes) << name.toStdString();
    }

    // Held in this process: kept; let go: removed.
    const QString mine = dir + QStringLiteral("/.tarnwick-00000000aaaa.part");
    ASSERT_TRUE(files::createExclusive(mine, "being written"));
    QFile held(mine);
    ASSERT_TRUE(held.open(QIODevice::ReadWrite));
    ASSERT_TRUE(files::holdAsWriter(held.handle()));
    files::removeStrayTemporaries(dir);
    EXPECT_TRUE(QFile::exists(mine));
    held.close();
    files::removeStrayTemporaries(dir);
    EXPECT_FALSE(QFile::exists(mine));

    // Left empty: on a file system that makes unnamed files, ours are
    // locked before they have a name, so an empty one without a lock has no
    // writer either; elsewhere it may be a writer's between making it and
    // locking it, and goes once a minute old.
    const QString empty = dir + QStringLiteral("/.tarnwick-00000000bbbb.part");
    ASSERT_TRUE(files::createExclusive(empty, QByteArray()));
    const int unnamed = ::open(QFile::encodeName(dir).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        ::close(unnamed);
        EXPECT_EQ(files::removeStrayTemporaries(dir), 1);
    } else {
        EXPECT_EQ(files::removeStrayTemporaries(dir), 0);
        age(empty, 61);
        EXPECT_EQ(files::removeStrayTemporaries(dir), 1);
    }
    EXPECT_TRUE(entries(dir) == finalNames(dir)) << entries(dir).join(' ').toStdString();
}

TEST(Files, FailedWriteLeavesNothingAndSaysWhy) {
    const QString dir = test::freshDir(QStringLiteral("efbig"));
    auto name = [](int n) { return n == 1 ? QStringLiteral("Shot.png") : QStringLiteral("Shot %1.png").arg(n); };
    // Shot.png is there and stays untouched: the failure names the file
    // that could not be written, the one the picture would have become.
    {
        QFile kept(dir + QStringLiteral("/Shot.png"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("kept");
    }
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG, as a full disk fails with ENOSPC.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const rlimit small{65536, old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto r = files::publishUnique(dir, name, QByteArray(1 << 20, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, QStringLiteral("cannot write %1/Shot 2.png: %2").arg(dir, files::errnoText(EFBIG)));
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("Shot.png")});
    QFile kept(dir + QStringLiteral("/Shot.png"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("kept"));

    // A missing folder says so, under the name that was meant.
    const auto missing = files::publishUnique(dir + QStringLiteral("/gone"), name, "x");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text.contains(QStringLiteral("/gone/Shot.png: No such file")))
        << missing.error().text.toStdString();
}

TEST(Files, PublishStepsPastTakenNamesWithTheGivenMode) {
    const QString dir = test::freshDir(QStringLiteral("modes"));
    ASSERT_TRUE(files::createExclusive(dir + QStringLiteral("/a.png"), "old"));
    const auto r = files::publishUnique(
        dir, [](int n) { return n == 1 ? QStringLiteral("a.png") : QStringLiteral("a-%1.png").arg(n); }, "new", 100,
        0600);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, dir + QStringLiteral("/a-2.png"));
    EXPECT_EQ(readAll(dir + QStringLiteral("/a.png")), QByteArray("old"));
    EXPECT_EQ(readAll(*r), QByteArray("new"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(*r).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Files, PublishNamesTheFileBeforeItTakesTheName) {
    // What a record of the file's name needs: the name is heard before the
    // file has it, and a taken name is passed over without a word.
    const QString dir = test::freshDir(QStringLiteral("choosing"));
    ASSERT_TRUE(files::createExclusive(dir + QStringLiteral("/a.png"), "old"));
    QStringList heard;
    QStringList presentWhenHeard;
    files::FileIdentity identity;
    const auto r = files::publishUnique(
        dir, [](int n) { return n == 1 ? QStringLiteral("a.png") : QStringLiteral("a %1.png").arg(n); }, "new", 100,
        0644,
        [&](const QString& path, const files::FileIdentity& id) {
            heard << path;
            identity = id;
            if (QFileInfo::exists(path)) presentWhenHeard << path;
        });
    ASSERT_TRUE(r);
    EXPECT_EQ(heard, QStringList{*r});
    EXPECT_EQ(*r, dir + QStringLiteral("/a 2.png"));
    EXPECT_TRUE(presentWhenHeard.isEmpty());
    EXPECT_EQ(readAll(*r), QByteArray("new"));
    // The identity heard is the file's own, and no other file's of that name.
    EXPECT_TRUE(files::holds(*r, identity));
    EXPECT_FALSE(files::holds(dir + QStringLiteral("/a.png"), identity));
    // Another file of the same bytes put in its place is not it.
    const QString other = dir + QStringLiteral("/other");
    ASSERT_TRUE(files::createExclusive(other, "new"));
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(*r).constData()), 0);
    EXPECT_FALSE(files::holds(*r, identity));
}

TEST(Files, StrayCleanupTakesOnlyOurOwnTemporaries) {
    const QString dir = test::freshDir(QStringLiteral("strays"));
    // Ours, and the form earlier versions gave a take's trim.
    const QStringList ours = {QStringLiteral(".tarnwick-0123456789ab.part"),
                              QStringLiteral(".tarnwick-trim-1B4E28BA-2FA1-11D2-883F-0016D3CCA427.mp4"),
                              QStringLiteral(".tarnwick-trim-1B4E28BA-2FA1-11D2-883F-0016D3CCA427.gif")};
    const QStringList keep = {QStringLiteral("holiday.part"),
                              QStringLiteral(".tarnwick-notours.part"),
                              QStringLiteral(".tarnwick-0123456789ab.part.png"),
                              QStringLiteral("shot.png"),
                              QStringLiteral(".tarnwick-trim-1b4e28ba-2fa1-11d2-883f-0016d3cca427.mp4"),
                              QStringLiteral(".tarnwick-trim-1B4E28BA-2FA1-11D2-883F-0016D3CCA427.mp4.png"),
                              QStringLiteral(".tarnwick-trim-holiday.mp4")};
    for (const QString& n : keep + ours) {
        ASSERT_TRUE(files::createExclusive(dir + '/' + n, "x"));
        age(dir + '/' + n, 3600);
    }
    // A link or a folder under our pattern is not a file we wrote.
    const QString target = test::freshDir(QStringLiteral("elsewhere")) + QStringLiteral("/precious.png");
    ASSERT_TRUE(files::createExclusive(target, "keep me"));
    ASSERT_TRUE(QFile::link(target, dir + QStringLiteral("/.tarnwick-aaaaaaaaaaaa.part")));
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral(".tarnwick-bbbbbbbbbbbb.part")));

    EXPECT_EQ(files::removeStrayTemporaries(dir), 3);
    for (const QString& n : ours) EXPECT_FALSE(QFile::exists(dir + '/' + n)) << n.toStdString();
    for (const QString& n : keep) EXPECT_TRUE(QFile::exists(dir + '/' + n)) << n.toStdString();
    EXPECT_EQ(readAll(target), QByteArray("keep me"));
    EXPECT_EQ(files::removeStrayTemporaries(dir + QStringLiteral("/missing")), 0);
}

// The record of folders Save As wrote to: each once, the newest last, a
// bounded list, kept private; lines that are not absolute folders (a record
// someone edited) are never handed to the cleanup.
TEST(Files, TheRecordOfSaveAsFoldersKeepsEachOnceNewestLastAndBounded) {
    const QString data = test::freshDir(QStringLiteral("record"));
    EXPECT_TRUE(files::writtenFolders(data).isEmpty());
    ASSERT_TRUE(files::noteWrittenFolder(data, QStringLiteral("/home/u/Pictures")));
    ASSERT_TRUE(files::noteWrittenFolder(data, QStringLiteral("/home/u/Work/./notes/")));
    ASSERT_TRUE(files::noteWrittenFolder(data, QStringLiteral("/home/u/Pictures")));
    EXPECT_EQ(files::writtenFolders(data),
              (QStringList{QStringLiteral("/home/u/Work/notes"), QStringLiteral("/home/u/Pictures")}));
    const QString record = data + QStringLiteral("/save-as-folders");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE(files::noteWrittenFolder(data, QStringLiteral("relative/folder")));
    EXPECT_FALSE(files::noteWrittenFolder(data, QStringLiteral("/two\nlines")));
    for (int i = 0; i < files::kWrittenFoldersKept + 5; ++i)
        ASSERT_TRUE(files::noteWrittenFolder(data, QStringLiteral("/f/%1").arg(i)));
    const QStringList kept = files::writtenFolders(data);
    ASSERT_EQ(kept.size(), files::kWrittenFoldersKept);
    EXPECT_EQ(kept.first(), QStringLiteral("/f/5"));
    EXPECT_EQ(kept.last(), QStringLiteral("/f/%1").arg(files::kWrittenFoldersKept + 4));

    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("../up\n\nnot/absolute\n/ok/one\n/ok/one/\n");
    f.close();
    EXPECT_EQ(files::writtenFolders(data), QStringList{QStringLiteral("/ok/one")});
    QFile::remove(record);
    ASSERT_TRUE(QDir(data).mkdir(QStringLiteral("save-as-folders")));
    EXPECT_TRUE(files::writtenFolders(data).isEmpty());
}

TEST(Files, ReadRegularFileRefusesWhatCouldHangOrNeverEnd) {
    const QString dir = test::freshDir();
    const QString plain = dir + QStringLiteral("/plain");
    ASSERT_TRUE(files::createExclusive(plain, "0123456789"));
    EXPECT_EQ(files::readRegularFile(plain, 10).value_or(QByteArray()), QByteArray("0123456789"));
    ASSERT_TRUE(QFile::link(plain, dir + QStringLiteral("/link-to-plain")));
    EXPECT_TRUE(files::readRegularFile(dir + QStringLiteral("/link-to-plain"), 10));  // a link to a file is fine

    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir + QStringLiteral("/zero")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + QStringLiteral("/fifo")).constData(), 0600), 0);
    struct Case {
        const char* name;
        QString path;
        qint64 cap;
        QString reason;
        bool absent;
    };
    const std::vector<Case> cases = {
        {"a link to an endless device", dir + QStringLiteral("/zero"), 1 << 20, QStringLiteral("not a regular file"), false},
        {"a FIFO with no writer", dir + QStringLiteral("/fifo"), 1 << 20, QStringLiteral("not a regular file"), false},
        {"a folder", dir, 1 << 20, QStringLiteral("not a regular file"), false},
        {"one byte over the cap", plain, 9, QStringLiteral("larger than 9 bytes"), false},
        {"nothing there", dir + QStringLiteral("/missing"), 10, QStringLiteral("No such file or directory"), true},
    };
    for (const Case& c : cases) {
        auto r = files::readRegularFile(c.path, c.cap);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text, c.reason) << c.name;
        EXPECT_EQ(r.error().is(Error::Code::notFound), c.absent) << c.name;
        EXPECT_FALSE(r.error().text.contains(dir)) << c.name << ": the reason names no path";
    }
}

TEST(Files, RelativeFoldersAreRefusedNotResolved) {
    const QString dir = test::freshDir();
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir));
    auto r = files::makeDirs(QStringLiteral("shots/today"));
    QDir::setCurrent(saved);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, QStringLiteral("The folder \u201Cshots/today\u201D is not given by its full path. Choose it again in "
                                        "Settings."));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/shots")));
    EXPECT_TRUE(files::makeDirs(dir + QStringLiteral("/shots/today")));
}

TEST(Files, PrivateTempDirIsOwnerOnly) {
    const QString d = files::privateTempDir();
    ASSERT_FALSE(d.isEmpty());
    EXPECT_EQ(QFileInfo(d).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

TEST(Files, TrashKeepsBothOfTwoSameNamedFiles) {
    const QString dir = test::freshDir();
    for (int i = 0; i < 2; ++i) {
        const QString p = dir + QStringLiteral("/x.txt");
        ASSERT_TRUE(files::createExclusive(p, QByteArray::number(i)));
        ASSERT_TRUE(files::moveToTrash(p));
    }
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
    EXPECT_EQ(readAll(trash + QStringLiteral("/files/x.txt")), QByteArray("0"));
    EXPECT_EQ(readAll(trash + QStringLiteral("/files/x.txt.2")), QByteArray("1"));
    EXPECT_TRUE(readAll(trash + QStringLiteral("/info/x.txt.trashinfo")).contains("Path=" + QFile::encodeName(dir)));
}

// What a kill can leave in a Trash, and what of it the next start clears:
// an entry written (or cut short as it was written) for a move that never
// came goes when it names the file it was written for, or nothing yet; one
// with its file, or naming another file, stays. Temporaries of ours whose
// writer is gone go from "files" and "info"; the user's entries stay.
TEST(Files, AnEntryWithoutItsFileAndOurTemporariesLeaveTheTrash) {
    const QString dir = test::freshDir(QStringLiteral("trash-kills"));
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
    const QString take = dir + QStringLiteral("/take.mp4");
    ASSERT_TRUE(files::createExclusive(take, "take"));
    // Told where it goes before the entry is written.
    std::optional<files::Trashed> told;
    const Result<files::Trashed> put = files::trashOnVolume(take, [&](const files::Trashed& t) {
        EXPECT_FALSE(QFileInfo::exists(t.infoPath));
        told = t;
    });
    ASSERT_TRUE(put && told);
    EXPECT_EQ(told->path, put->path);
    const QByteArray whole = readAll(put->infoPath);
    ASSERT_TRUE(whole.contains("Path=" + QFile::encodeName(take)));
    // With its file there, the entry stays.
    EXPECT_FALSE(files::dropEntryWithoutFile(*put, take));
    EXPECT_TRUE(QFileInfo::exists(put->infoPath));
    ASSERT_TRUE(QFile::remove(put->path));

    const struct {
        const char* name;
        QByteArray info;
        QString writtenFor;
        bool goes;
    } cases[] = {
        {"the whole entry of the take", whole, take, true},
        {"an entry cut short before its Path", QByteArray("[Trash Info]\nPat"), take, true},
        {"an empty entry", QByteArray(), take, true},
        {"an entry of another file", whole, dir + QStringLiteral("/other.mp4"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(put->infoPath);
        ASSERT_TRUE(files::createExclusive(put->infoPath, c.info));
        EXPECT_EQ(files::dropEntryWithoutFile(*put, c.writtenFor), c.goes);
        EXPECT_EQ(QFileInfo::exists(put->infoPath), !c.goes);
    }
    QFile::remove(put->infoPath);

    // Temporaries of ours in the Trash, their writers gone, and the user's own.
    const QString strayFile = trash + QStringLiteral("/files/.tarnwick-0000000000aa.part");
    const QString strayInfo = trash + QStringLiteral("/info/.tarnwick-0000000000bb.part");
    ASSERT_TRUE(files::createExclusive(strayFile, "part of a copy"));
    ASSERT_TRUE(files::createExclusive(strayInfo, "[Trash Info]"));
    const QString users = dir + QStringLiteral("/notes.txt");
    ASSERT_TRUE(files::createExclusive(users, "mine"));
    const Result<files::Trashed> usersPut = files::moveToTrash(users);
    ASSERT_TRUE(usersPut);
    EXPECT_EQ(files::removeStrayTrashTemporaries(dir), 2);
    EXPECT_FALSE(QFileInfo::exists(strayFile));
    EXPECT_FALSE(QFileInfo::exists(strayInfo));
    EXPECT_TRUE(QFileInfo::exists(usersPut->path));
    EXPECT_TRUE(QFileInfo::exists(usersPut->infoPath));
}

TEST(SerialQueue, RunsJobsInOrderOnOneThread) {
    SerialQueue q("test");
    std::vector<int> seen;
    std::thread::id first;
    std::atomic<bool> oneThread{true};
    for (int i = 0; i < 100; ++i)
        q.async([&, i] {
            if (i == 0) first = std::this_thread::get_id();
            else if (std::this_thread::get_id() != first) oneThread = false;
            seen.push_back(i);
        });
    q.sync([] {});
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(oneThread);
}

// A sweep that asks no age removes every file of ours, even one whose time
// is a moment ahead of the clock (the file system's clock is finer than the
// one the sweep reads); files of others stay.
TEST(Files, ASweepWithoutAnAgeRemovesEveryFileOfOursWhateverItsTime) {
    const QString dir = test::freshDir(QStringLiteral("sweep"));
    for (const char* name : {"ours-now", "ours-ahead", "theirs"})
        ASSERT_TRUE(files::createExclusive(dir + '/' + QLatin1String(name), "x"));
    const timespec ahead[2] = {{::time(nullptr) + 2, 0}, {::time(nullptr) + 2, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir + QStringLiteral("/ours-ahead")).constData(), ahead, 0), 0);
    const auto ours = [](const QByteArray& name) { return name.startsWith("ours-"); };
    EXPECT_EQ(files::removeOwnFiles(dir, ours, 0), 2);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("theirs")});
}

// A folder of ours opened: a link, a file or another user's folder in its
// place is refused and nothing behind it is read, written or removed; once
// open, a link put in its place later leads nowhere: looks and removals stay
// in the folder that was opened, and a link inside it is never followed.
TEST(Files, AnOwnFolderIsTheFolderOpenedNeverALink) {
    const QString dir = tw::test::freshDir(QStringLiteral("own-folder"));
    const QString users = dir + QStringLiteral("/users");
    ASSERT_TRUE(QDir().mkpath(users));
    ASSERT_TRUE(files::createExclusive(users + QStringLiteral("/grab-holiday.png"), "holiday"));
    ASSERT_TRUE(files::createExclusive(users + QStringLiteral("/grab-notes.grab"), "notes"));
    const QStringList usersFiles = QDir(users).entryList(QDir::Files | QDir::Hidden, QDir::Name);

    const QString link = dir + QStringLiteral("/linked");
    ASSERT_EQ(::symlink(QFile::encodeName(users).constData(), QFile::encodeName(link).constData()), 0);
    const QString file = dir + QStringLiteral("/file");
    ASSERT_TRUE(files::createExclusive(file, "a file"));
    const QString open = dir + QStringLiteral("/open");
    ASSERT_EQ(::mkdir(QFile::encodeName(open).constData(), 0755), 0);
    ::chmod(QFile::encodeName(open).constData(), 0755);
    struct Refused {
        const char* name;
        QString path;
        files::OwnFolder::Options options;
        const char* says;
    };
    files::OwnFolder::Options mustBePrivate;
    mustBePrivate.privateOnly = true;
    mustBePrivate.called = QStringLiteral("its folder");
    const Refused cases[] = {
        {"a link to the user's folder", link, {}, "is not a folder"},
        {"a link, named", link, mustBePrivate, "its folder is not a folder"},
        {"a file", file, {}, "is not a folder"},
        {"a folder others may enter, asked private", open, mustBePrivate, "its folder is open to other users"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<files::OwnFolder> opened = files::OwnFolder::open(c.path, c.options);
        ASSERT_FALSE(opened);
        EXPECT_TRUE(opened.error().text.contains(QLatin1String(c.says))) << opened.error().text.toStdString();
    }
    // A folder of ours that others may enter is closed to them when asked.
    files::OwnFolder::Options closing;
    closing.closeToOthers = true;
    ASSERT_TRUE(files::OwnFolder::open(open, closing));
    struct stat closed {};
    ASSERT_EQ(::stat(QFile::encodeName(open).constData(), &closed), 0);
    EXPECT_EQ(closed.st_mode & 0777, 0700u);
    EXPECT_FALSE(files::ensurePrivateFolder(link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QDir(users).entryList(QDir::Files | QDir::Hidden, QDir::Name), usersFiles);

    // Opened, then swapped for a link to the user's folder.
    const QString ours = dir + QStringLiteral("/ours");
    Result<files::OwnFolder> opened = files::OwnFolder::open(ours, mustBePrivate);
    ASSERT_TRUE(opened);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ours).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    ASSERT_TRUE(opened->write(QStringLiteral("grab-notes.grab"), "ours", 0600, files::Sync::ToKernel));
    const QString inside = ours + QStringLiteral("/grab-linked.png");
    ASSERT_EQ(::symlink(QFile::encodeName(users + QStringLiteral("/grab-holiday.png")).constData(),
                        QFile::encodeName(inside).constData()), 0);
    // Looked at twice, the folder shows the same both times.
    for (int look = 0; look < 2; ++look)
        EXPECT_EQ(opened->names([](const QString&) { return true; }), QStringList{QStringLiteral("grab-notes.grab")});
    EXPECT_FALSE(opened->read(QStringLiteral("grab-linked.png"), 100));
    EXPECT_FALSE(opened->remove(QStringLiteral("grab-linked.png")));
    EXPECT_EQ(opened->size(QStringLiteral("grab-linked.png")), -1);
    EXPECT_FALSE(opened->remove(QStringLiteral("../users/grab-notes.grab")));
    const QString moved = dir + QStringLiteral("/ours-moved");
    ASSERT_EQ(::rename(QFile::encodeName(ours).constData(), QFile::encodeName(moved).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(users).constData(), QFile::encodeName(ours).constData()), 0);
    EXPECT_EQ(opened->read(QStringLiteral("grab-notes.grab"), 100).value_or(QByteArray()), QByteArray("ours"));
    EXPECT_TRUE(opened->remove(QStringLiteral("grab-notes.grab")));
    EXPECT_FALSE(QFileInfo::exists(moved + QStringLiteral("/grab-notes.grab")));
    EXPECT_EQ(QDir(users).entryList(QDir::Files | QDir::Hidden, QDir::Name), usersFiles);
    QFile f(users + QStringLiteral("/grab-notes.grab"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("notes"));
}
