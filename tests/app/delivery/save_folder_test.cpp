// Saving into a folder given as "~/..." or as a relative path: the first is
// the home folder's, the second is refused with a sentence, never resolved
// against the folder the program happened to start in.
#include "app/delivery.h"
#include "support/test_env.h"
#include "system/defaults.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace tw {
namespace {

CapturedShot shot() {
    CapturedShot s;
    s.id = CapturedShot::nextID();
    s.image = QImage(8, 8, QImage::Format_ARGB32_Premultiplied);
    s.image.fill(Qt::red);
    s.png = PngData::encode(s.image);
    s.date = QDateTime::currentDateTime();
    return s;
}

TEST(SaveFolder, TildeSavesUnderHomeAndRelativeFoldersAreRefused) {
    auto d = Defaults::inMemory();
    d->set(QStringLiteral("fileNamePattern"), QStringLiteral("shot"));
    d->set(QStringLiteral("saveFormat"), QStringLiteral("png"));

    d->set(QStringLiteral("saveFolder"), QStringLiteral("~/Shots"));
    auto home = Delivery::writeToFolder(shot(), *d);
    ASSERT_TRUE(home) << home.error().toStdString();
    EXPECT_EQ(*home, QDir::homePath() + QStringLiteral("/Shots/shot.png"));

    const QString cwd = test::freshDir(QStringLiteral("cwd"));
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd));
    d->set(QStringLiteral("saveFolder"), QStringLiteral("Shots"));
    auto relative = Delivery::writeToFolder(shot(), *d);
    QDir::setCurrent(saved);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(),
              QStringLiteral("The folder \u201CShots\u201D is not given by its full path. Choose it again in Settings."));
    EXPECT_TRUE(QDir(cwd).isEmpty());
}

} // namespace
} // namespace tw
