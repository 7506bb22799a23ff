/*
 * Checks the application's name, the one-time move of its support folder from an earlier name, the
 * creation of folders under the data home and the form of timestamps. The migration test passes
 * its own fresh directory, while the folder tests work on the shared support folder, so the link
 * test has to put a real images folder back.
 */
#include "core/app_paths.h"
#include "core/brand.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tw;

TEST(Brand, OneEarlierFolderNeverTheCurrentName) {
    EXPECT_EQ(Brand::previousSupportFolders(), QStringList({QStringLiteral("Cobbleward")}));
    EXPECT_EQ(Brand::name(), QStringLiteral("Tarnwick"));
}

TEST(AppPaths, MigratesTheEarlierFolderOnce) {
    const QString base = test::freshDir(QStringLiteral("support"));
    QDir(base).mkpath(QStringLiteral("Cobbleward/images"));
    QFile f(base + QStringLiteral("/Cobbleward/history.sqlite"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("db");
    f.close();
    const QString target = base + QStringLiteral("/Tarnwick");
    AppPaths::migrateSupportFolder(base, target, Brand::previousSupportFolders());
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/history.sqlite")));
    EXPECT_FALSE(QFile::exists(base + QStringLiteral("/Cobbleward")));

    // With both present nothing moves.
    QDir(base).mkpath(QStringLiteral("Cobbleward"));
    // The target is left from the first call, so this one has to leave the new Cobbleward folder
    // alone.
    AppPaths::migrateSupportFolder(base, target, Brand::previousSupportFolders());
    EXPECT_TRUE(QFile::exists(base + QStringLiteral("/Cobbleward")));
}

TEST(AppPaths, SupportFolderIsUnderTheDataHome) {
    const QString dir = AppPaths::imagesDir();
    EXPECT_EQ(dir, qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick/images"));
    EXPECT_TRUE(QDir(dir).exists());
}

// A link in place of a folder of ours is refused, never followed: nothing
// is written through it and it stays as it is.
TEST(AppPaths, AFolderOfOursIsNeverALink) {
    const QString elsewhere = test::freshDir(QStringLiteral("elsewhere"));
    const QString images = AppPaths::appSupportDir() + QStringLiteral("/images");
    // symlink() fails when the name is already taken, so an images folder made earlier has to go
    // first.
    QDir(images).removeRecursively();
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(images).constData()), 0);
    const Result<QString> refused = AppPaths::ownFolder(QStringLiteral("images"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, QStringLiteral("the folder \u201Cimages\u201D is not a folder"));
    EXPECT_TRUE(AppPaths::imagesDir().isEmpty());
    EXPECT_TRUE(QFileInfo(images).isSymLink());
    // This deletes the link itself, not the folder it points to, which frees the name for the real
    // folder made next.
    ASSERT_TRUE(QFile::remove(images));
    const Result<QString> made = AppPaths::ownFolder(QStringLiteral("images"));
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, images);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST(AppPaths, TimestampIsSeoulTime) {
    const QDateTime lateUtc(QDate(2026, 3, 9), QTime(23, 30, 5, 7), QTimeZone::utc());
    // Seoul is nine hours ahead: 23:30:05.007 UTC on 9 March becomes 08:30:05.007 on the 10th, so
    // the date changes too, and the milliseconds are padded to three digits.
    EXPECT_EQ(AppPaths::timestamp(lateUtc), QStringLiteral("20260310-083005-007"));
}
