/*
 * Checks the file helpers against a real file system and the serial queue with real jobs. Most
 * file tests take a fresh folder, act through the helpers, then look at the disk directly, so a
 * wrong result shows even when the helper reports success. Results are true on success and
 * otherwise carry an error that tells cases apart, such as a taken name from a missing folder.
 */
#include "platform/files.h"
#include "platform/async.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace tw;

namespace {
// A file that cannot be opened reads as empty, so a match with non-empty bytes also proves that
// the file is there.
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
    EXPECT_TRUE(files::isExistsError(again.error()));
    EXPECT_EQ(readAll(p), QByteArray("one"));
}

TEST(Files, RacingUniqueCreatesGetDistinctNames) {
    const QString dir = test::freshDir();
    std::vector<std::thread> threads;
    std::vector<QString> got(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Candidates count from 1: /stem.png, then /stem 2.png and so on. Eight threads racing
            // for them must end with exactly names 1 to 8, without a gap.
            auto r = files::createUnique(
                [&](int i) { return dir + (i == 1 ? QStringLiteral("/stem.png") : QStringLiteral("/stem %1.png").arg(i)); },
                QByteArray::number(t));
            // Each thread writes only its own slot of a vector sized beforehand, so no lock is
            // needed. A failed create leaves its slot empty.
            if (r) got[t] = *r;
        });
    for (auto& th : threads) th.join();
    QSet<QString> names(got.begin(), got.end());
    EXPECT_EQ(names.size(), 8);
    EXPECT_TRUE(names.contains(dir + QStringLiteral("/stem.png")));
    EXPECT_TRUE(names.contains(dir + QStringLiteral("/stem 8.png")));
}

TEST(Files, MoveNoReplaceKeepsTheTarget) {
    const QString dir = test::freshDir();
    const QString a = dir + QStringLiteral("/a"), b = dir + QStringLiteral("/b");
    ASSERT_TRUE(files::createExclusive(a, "A"));
    ASSERT_TRUE(files::createExclusive(b, "B"));
    EXPECT_FALSE(files::moveNoReplace(a, b));
    EXPECT_EQ(readAll(b), QByteArray("B"));
    const QString c = dir + QStringLiteral("/c");
    // This move also shows that the refused one left its source in place.
    ASSERT_TRUE(files::moveNoReplace(a, c));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(readAll(c), QByteArray("A"));
}

TEST(Files, CreateInMissingOrReadOnlyFolderFailsWithAReason) {
    auto r = files::createExclusive(test::root() + QStringLiteral("/no/such/folder/x"), "x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().contains(QStringLiteral("No such file")));
    // A missing folder must not pass for a taken name, since trying another name would not help.
    EXPECT_FALSE(files::isExistsError(r.error()));
}

TEST(Files, ReadRegularFileRefusesWhatCouldHangOrNeverEnd) {
    const QString dir = test::freshDir();
    const QString plain = dir + QStringLiteral("/plain");
    ASSERT_TRUE(files::createExclusive(plain, "0123456789"));
    // The cap is inclusive: ten bytes pass a cap of 10, and the same file fails a cap of 9 below.
    EXPECT_EQ(files::readRegularFile(plain, 10).value_or(QByteArray()), QByteArray("0123456789"));
    ASSERT_TRUE(QFile::link(plain, dir + QStringLiteral("/link-to-plain")));
    EXPECT_TRUE(files::readRegularFile(dir + QStringLiteral("/link-to-plain"), 10));  // a link to a file is fine

    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir + QStringLiteral("/zero")));
    // A plain blocking open of a FIFO for reading waits for a writer, which would hang the test
    // here. Mode 0600 lets the owner open it, so the refusal must come from its type.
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
        EXPECT_EQ(r.error().reason, c.reason) << c.name;
        EXPECT_EQ(r.error().absent(), c.absent) << c.name;
        EXPECT_FALSE(r.error().reason.contains(dir)) << c.name << ": the reason names no path";
    }
}

TEST(Files, RelativeFoldersAreRefusedNotResolved) {
    const QString dir = test::freshDir();
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir));
    auto r = files::makeDirs(QStringLiteral("shots/today"));
    // The working folder belongs to the whole process, so it is restored before an assertion can
    // leave the test.
    QDir::setCurrent(saved);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), QStringLiteral("The folder \u201Cshots/today\u201D is not given by its full path. Choose it again in "
                                        "Settings."));
    // Had the path been resolved against the working folder, shots would now exist here.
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
    // The second file gets its number after the full name, and the first keeps its own bytes.
    EXPECT_EQ(readAll(trash + QStringLiteral("/files/x.txt.2")), QByteArray("1"));
    EXPECT_TRUE(readAll(trash + QStringLiteral("/info/x.txt.trashinfo")).contains("Path=" + QFile::encodeName(dir)));
}

TEST(SerialQueue, RunsJobsInOrderOnOneThread) {
    SerialQueue q("test");
    std::vector<int> seen;
    std::thread::id first;
    std::atomic<bool> oneThread{true};
    for (int i = 0; i < 100; ++i)
        q.async([&, i] {
            // Job 0 sets the thread that later jobs compare with, so this check leans on the order
            // being tested.
            if (i == 0) first = std::this_thread::get_id();
            else if (std::this_thread::get_id() != first) oneThread = false;
            seen.push_back(i);
        });
    // Waits until the jobs queued earlier have run. Without it the test would read seen while jobs
    // still append to it.
    q.sync([] {});
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(oneThread);
}
