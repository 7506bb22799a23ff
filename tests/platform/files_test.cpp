#include "platform/files.h"
#include "platform/async.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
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
    EXPECT_TRUE(files::isExistsError(again.error()));
    EXPECT_EQ(readAll(p), QByteArray("one"));
}

TEST(Files, RacingUniqueCreatesGetDistinctNames) {
    const QString dir = test::freshDir();
    std::vector<std::thread> threads;
    std::vector<QString> got(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            auto r = files::createUnique(
                [&](int i) { return dir + (i == 1 ? QStringLiteral("/stem.png") : QStringLiteral("/stem %1.png").arg(i)); },
                QByteArray::number(t));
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
    ASSERT_TRUE(files::moveNoReplace(a, c));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(readAll(c), QByteArray("A"));
}

TEST(Files, CreateInMissingOrReadOnlyFolderFailsWithAReason) {
    auto r = files::createExclusive(test::root() + QStringLiteral("/no/such/folder/x"), "x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().contains(QStringLiteral("No such file")));
    EXPECT_FALSE(files::isExistsError(r.error()));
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
