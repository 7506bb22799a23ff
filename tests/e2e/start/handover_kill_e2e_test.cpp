// A start killed (SIGKILL) while it hands grabs over to "Recovered Grabs"
// on another file system (a tmpfs of the test's own): there a picture is
// copied under a temporary name, named, and only then does the picture
// beside the grab's record go. Two grabs, a small one handed over whole
// first, then a large one, killed as its copy starts and as it takes its
// name: the next start leaves one whole file under each grab's name, the
// very bytes that were kept, hands nothing over a second time, and tells
// the user of both; the start after it adds and says nothing. (The record
// used to name nothing before the copy, so a kill after the name left the
// picture beside the record, and the next start handed it over again as
// "... 2.png"; and a grab handed over whole before the kill, its record
// gone, was never said: the notice comes at the end of the start's pass.)
#include "support/own_mounts.h"
#include "support/test_env.h"
#include "app_process.h"
#include "system/defaults.h"
#include "system/files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>
#include <sys/mount.h>

namespace {

using tw::test::App;
using tw::test::waitFor;

// Mounts made here stay in this process and the programs it starts.
const bool kOwnMounts = tw::test::enterOwnMountNamespace();

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList everything(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList named(const QString& dir) {
    QStringList out;
    for (const QString& name : everything(dir))
        if (!tw::files::isTemporaryName(name)) out << name;
    return out;
}

// A PNG of tens of MiB (noise, stored without compression): its copy to
// another file system takes a while, and a kill lands in the middle.
QByteArray largePng() {
    QImage img(3600, 2400, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < img.height(); ++y) {
        auto* px = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) px[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG", 100);
    return png;
}

TEST(HandOverKillE2E, AKillWhileAStartHandsGrabsOverLeavesOneWholeFileEachAndTheNextStartSaysSo) {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick");
    const QString records = data + QStringLiteral("/PendingGrabs");
    const QString handed = data + QStringLiteral("/Recovered Grabs");
    const QString save = tw::test::freshDir(QStringLiteral("grabs"));
    tw::Defaults::standard().set(QStringLiteral("saveFolder"), save);
    const QByteArray png = largePng();
    ASSERT_GT(png.size(), 20 << 20);
    QByteArray smallPng;
    {
        QImage small(40, 30, QImage::Format_RGB32);
        small.fill(QColor(20, 160, 90));
        QBuffer buffer(&smallPng);
        buffer.open(QIODevice::WriteOnly);
        small.save(&buffer, "PNG");
    }

    enum class At { copying, named };
    for (const At at : {At::copying, At::named}) {
        SCOPED_TRACE(at == At::copying ? "killed as the copy starts" : "killed as the copy takes its name");
        ::umount2(QFile::encodeName(handed).constData(), MNT_DETACH);
        QDir(handed).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(handed));
        if (!kOwnMounts || !tw::test::mountTmpfs(handed, 256 * 1024)) GTEST_SKIP() << "no tmpfs can be mounted here";
        QDir().mkpath(records);
        QFile::setPermissions(records, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Grabs whose last start ended the program as it saved them as JPEG:
        // their pictures are handed over in place of that save, the small
        // one first.
        const auto keep = [&records, &save](const QString& id, const QByteArray& bytes, const QByteArray& stem) {
            const QString base = records + QStringLiteral("/grab-0a0b0c0d-0000-4000-8000-0000000000") + id;
            QFile picture(base + QStringLiteral(".png"));
            if (!picture.open(QIODevice::NewOnly) || picture.write(bytes) != bytes.size()) return false;
            QFile record(base + QStringLiteral(".grab"));
            return record.open(QIODevice::NewOnly) &&
                   record.write("{\"kind\":\"image\",\"date\":\"2026-12-15T08:10:05.250Z\",\"saveFolder\":\"" +
                                QFile::encodeName(save) + "\",\"saveStem\":\"" + stem +
                                "\",\"saveFormat\":\"jpeg\",\"finishing\":true}") > 0;
        };
        ASSERT_TRUE(keep(QStringLiteral("a1"), smallPng, "first"));
        ASSERT_TRUE(keep(QStringLiteral("b1"), png, "crashed"));

        {
            tw::test::FolderWatch watch(handed);
            ASSERT_TRUE(watch.watching());
            App app;
            // The large one's (the second temporary): the small one is
            // handed over whole by then.
            QSet<QString> temporaries;
            const QString seen = watch.waitFor([at, &temporaries](const QString& name) {
                if (tw::files::isTemporaryName(name)) temporaries.insert(name);
                return at == At::named ? name.startsWith(QStringLiteral("crashed")) : temporaries.size() == 2;
            }, 60000);
            app.kill();
            ASSERT_FALSE(seen.isEmpty()) << "the hand-over never came\n" << app.log().toStdString();
            ASSERT_TRUE(named(handed).contains(QStringLiteral("first.png"))) << named(handed).join(' ').toStdString();
            EXPECT_FALSE(app.log().contains(QStringLiteral("banner shown: Grab"))) << app.log().toStdString();
        }
        // Whatever the kill left, the next start: one whole file under each
        // grab's name, the records gone, no save made, and both said.
        App again;
        ASSERT_TRUE(again.waitLaunched()) << again.log().toStdString();
        ASSERT_TRUE(waitFor([&] { return everything(records).isEmpty(); }, 60000))
            << everything(records).join(QLatin1Char(' ')).toStdString() << "\n" << again.log().toStdString();
        const QStringList kept = named(handed);
        ASSERT_EQ(kept, (QStringList{QStringLiteral("crashed.png"), QStringLiteral("first.png")}))
            << kept.join(QLatin1Char(' ')).toStdString() << "\n" << again.log().toStdString();
        EXPECT_TRUE(readAll(handed + QStringLiteral("/crashed.png")) == png);
        EXPECT_TRUE(readAll(handed + QStringLiteral("/first.png")) == smallPng);
        EXPECT_TRUE(named(save).filter(QStringLiteral("crashed")).isEmpty()) << named(save).join(' ').toStdString();
        ASSERT_TRUE(waitFor([&] { return again.log().contains(QStringLiteral("banner shown: Grabs kept aside")); }))
            << again.log().toStdString();
        again.kill();

        App after;
        ASSERT_TRUE(after.waitLaunched()) << after.log().toStdString();
        // Its start found the records' folder empty before it said it was
        // launched: it had nothing to finish or say.
        EXPECT_EQ(named(handed), kept);
        EXPECT_FALSE(after.log().contains(QStringLiteral("banner shown: Grab")));
    }
    ::umount2(QFile::encodeName(handed).constData(), MNT_DETACH);
}

} // namespace
