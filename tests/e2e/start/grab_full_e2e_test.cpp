// Grabs left to finish beside the History, met at a start by a data folder
// that is really full (a small tmpfs in a mount namespace of this test's
// own, which the program started here shares): nothing of them is lost.
// Once there is room again, the next start finishes every one, each with
// one row, one copy and one saved file, though all of them share one moment
// (more than the names one moment gives).
#include "support/own_mounts.h"
#include "support/test_env.h"
#include "app_process.h"
#include "system/defaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tw::test::App;
using tw::test::waitFor;

using tw::test::fill;

// Mounts made here stay in this process and the programs it starts: entered
// before main.
const bool kOwnMounts = tw::test::enterOwnMountNamespace();

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList filesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

// The bytes of each file in the folder, as a set of their hashes.
QSet<QByteArray> hashesIn(const QString& dir) {
    QSet<QByteArray> out;
    for (const QString& name : filesIn(dir))
        out.insert(QCryptographicHash::hash(readAll(dir + QLatin1Char('/') + name), QCryptographicHash::Sha256));
    return out;
}

TEST(GrabFullE2E, GrabsWaitForRoomAndAreAllFinishedOnceThere) {
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!kOwnMounts || !tw::test::mountTmpfs(dataHome, 32 * 1024))
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const QString data = dataHome + QStringLiteral("/Tarnwick");
    const QString images = data + QStringLiteral("/images");
    const QString records = data + QStringLiteral("/PendingGrabs");
    const QString save = tw::test::freshDir(QStringLiteral("grabs"));
    tw::Defaults& d = tw::Defaults::standard();
    d.set(QStringLiteral("saveFolder"), save);
    d.set(QStringLiteral("fileNamePattern"), QStringLiteral("shot"));
    d.set(QStringLiteral("saveFormat"), QStringLiteral("png"));
    {
        // A first start makes the History.
        App first;
        ASSERT_TRUE(first.waitLaunched()) << first.log().toStdString();
    }
    ASSERT_TRUE(QFile::exists(data + QStringLiteral("/history.sqlite")));
    ASSERT_EQ(::mkdir(QFile::encodeName(records).constData(), 0700) == 0 || errno == EEXIST, true);

    // More grabs of one moment than that moment gives names, each its own
    // picture, each to be saved.
    constexpr int kGrabs = 1010;
    QSet<QByteArray> pictures;
    for (int i = 0; i < kGrabs; ++i) {
        QImage image(12, 8, QImage::Format_RGB32);
        image.fill(qRgb(i % 256, (i / 256) * 40, 90));
        image.setPixel(0, 0, qRgb(7, 7, 7));
        const QString name = QStringLiteral("grab-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString picture = records + QLatin1Char('/') + name + QStringLiteral(".png");
        ASSERT_TRUE(image.save(picture, "PNG"));
        pictures.insert(QCryptographicHash::hash(readAll(picture), QCryptographicHash::Sha256));
        QJsonObject o;
        o.insert(QStringLiteral("kind"), QStringLiteral("image"));
        o.insert(QStringLiteral("date"), QStringLiteral("2026-12-15T08:10:05.250Z"));
        o.insert(QStringLiteral("rect"), QStringLiteral("0,0 12x8"));
        o.insert(QStringLiteral("screen"), QStringLiteral("Screen 1"));
        o.insert(QStringLiteral("stamp"), QStringLiteral("x"));
        o.insert(QStringLiteral("saveFolder"), save);
        o.insert(QStringLiteral("saveStem"), QStringLiteral("shot"));
        o.insert(QStringLiteral("saveFormat"), QStringLiteral("png"));
        QFile record(records + QLatin1Char('/') + name + QStringLiteral(".grab"));
        ASSERT_TRUE(record.open(QIODevice::NewOnly));
        record.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    ASSERT_EQ(pictures.size(), kGrabs);

    // A start on a full data folder: the grabs wait, whole.
    ASSERT_TRUE(fill(dataHome));
    {
        App full;
        ASSERT_TRUE(full.waitLaunched()) << full.log().toStdString();
        const auto waited = [&] {
            const QString log = full.log();
            return log.contains(QStringLiteral("grab kept for a later launch")) ||
                   log.contains(QStringLiteral("history store unavailable"));
        };
        ASSERT_TRUE(waitFor(waited, 60000)) << full.log().toStdString();
    }
    EXPECT_EQ(filesIn(records).size(), 2 * kGrabs);

    // Room again: every grab is finished, each once.
    ASSERT_TRUE(QFile::remove(dataHome + QStringLiteral("/.filler")));
    App again;
    ASSERT_TRUE(again.waitLaunched()) << again.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return filesIn(records).isEmpty(); }, 180000))
        << filesIn(records).size() << " left\n" << again.log().toStdString();
    const QByteArray rows = tw::test::output(
        QStringLiteral("sqlite3"),
        {data + QStringLiteral("/history.sqlite"), QStringLiteral("SELECT count(*), count(DISTINCT image_path) FROM captures;")});
    EXPECT_EQ(rows.trimmed(), QByteArray::number(kGrabs) + "|" + QByteArray::number(kGrabs));
    EXPECT_EQ(filesIn(images).size(), kGrabs);
    EXPECT_TRUE(hashesIn(images) == pictures);
    EXPECT_EQ(filesIn(save).size(), kGrabs);
    EXPECT_TRUE(hashesIn(save) == pictures);
    EXPECT_TRUE(again.lines().filter(QStringLiteral("png write failed")).isEmpty()) << again.log().toStdString();
}

} // namespace
