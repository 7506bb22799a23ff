// GIF takes killed while they record and a moment after Stop, or ended by
// a logout while they record, are made a GIF at the next start, with their
// History row, said once; a quit while a start makes a planted take's GIF
// leaves the take for the next start.
#include "record_kill_e2e.h"
#include "recording/pending_take.h"
#include "support/other_disk.h"
#include "support/own_mounts.h"

#include <QElapsedTimer>
#include <QUuid>

using namespace tw::test::record;

namespace {
// A tmpfs of the test's own stands for another disk: entered before main.
const bool kOwnMounts = tw::test::enterOwnMountNamespace();
} // namespace

TEST_F(RecordKillE2E, AGIFTakeKilledWhileItRecordsOrJustAfterStopIsSavedAtTheNextStart) {
    std::vector<KilledTake> cases = {
        {"GIF killed while it records", true, -1},
        {"GIF killed 0.1 s after Stop", true, 100},
        {"GIF ended by a logout while it records", true, -1, SIGTERM},
    };
    // Saved to another disk, its GIF copied there: killed wherever the save is.
    tw::test::OtherDisk disk;
    tw::test::makeOtherDisk(disk, kOwnMounts, QStringLiteral("other-disk"));
    if (!disk.folder.isEmpty())
        cases.push_back({"GIF saved to another disk, killed 0.3 s after Stop", true, 300, SIGKILL, disk.folder});
    else
        std::fprintf(stderr, "the take saved to another disk is left out: %s\n", qPrintable(disk.why));
    for (const KilledTake& c : cases) ASSERT_NO_FATAL_FAILURE(killAndRecover(c));
}

// A GIF take a crash left while it recorded (its record and 20 s of movie
// fragments, planted) is finished by the start; a quit (SIGTERM, as a
// logout sends) while its GIF is made ends within the 2 s a quit may take
// (checked with a margin) and leaves the take unmarked in the takes folder;
// the next start saves the GIF with its History row and its poster, said once.
TEST_F(RecordKillE2E, AQuitWhileAStartMakesAPlantedTakesGIFLeavesItForTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(killApp());
    ASSERT_TRUE(QFileInfo(takesDir).isDir()) << "the program made no takes folder";
    tw::PendingTake take;
    take.movie = takesDir + QStringLiteral("/tarnwick-take-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                 QStringLiteral(".mp4");
    ASSERT_EQ(tw::test::run(QStringLiteral("ffmpeg"),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                             QStringLiteral("-i"), QStringLiteral("testsrc=size=640x360:rate=30"), QStringLiteral("-t"),
                             QStringLiteral("20"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                             QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                             QStringLiteral("-movflags"), QStringLiteral("empty_moov+delay_moov+default_base_moof"),
                             QStringLiteral("-frag_duration"), QStringLiteral("100000"), take.movie},
                            nullptr, 120000),
              0);
    take.gif = true;
    take.startedAt = QDateTime::currentDateTime();
    take.pixelWidth = 640;
    take.pixelHeight = 360;
    take.fps = 15;
    take.rect = QStringLiteral("100,100 640x360");
    ASSERT_TRUE(take.write());
    const QString record = tw::PendingTake::recordPath(take.movie);
    const auto marked = [&] {
        const std::optional<tw::PendingTake> now = tw::PendingTake::read(record);
        return now && now->finishing;
    };
    const auto exporting = [&] { return !QDir(takesDir).entryList({QStringLiteral(".tarnwick-*.gif")}, QDir::Files | QDir::Hidden).isEmpty(); };
    const QString saved = saveDir + QStringLiteral("/take.gif");
    const int before = rows();

    log.clear();
    ASSERT_NO_FATAL_FAILURE(startApp());
    // The clock held where the GIF is being made.
    ASSERT_TRUE(waitFor([&] { return exporting() && marked(); }, 60000)) << log.constData();
    QElapsedTimer quitting;
    quitting.start();
    tw::test::signalProcess(proc, SIGTERM);
    ASSERT_TRUE(proc.waitForFinished(30000));
    const qint64 took = quitting.elapsed();
    std::fprintf(stderr, "the quit took %lld ms\n", static_cast<long long>(took));
    EXPECT_LT(took, 4000);
    EXPECT_EQ(proc.exitCode(), 0);
    ASSERT_TRUE(QFileInfo::exists(record));
    EXPECT_FALSE(marked());
    EXPECT_TRUE(QFileInfo(take.movie).isFile());
    EXPECT_FALSE(QFileInfo::exists(saved));
    EXPECT_TRUE(files(dataDir + QStringLiteral("/Recovered Takes")).isEmpty());
    EXPECT_EQ(rows(), before);

    log.clear();
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(saved) && rows() == before + 1; }, 120000))
        << "the take was not saved at the next start: " << files(saveDir).join(' ').toStdString() << "\n" << log.constData();
    const QJsonArray streams = probe(saved).value(QStringLiteral("streams")).toArray();
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].toObject().value(QStringLiteral("codec_name")).toString(), QStringLiteral("gif"));
    EXPECT_GE(streams[0].toObject().value(QStringLiteral("nb_read_frames")).toString().toInt(), 200);
    const QStringList row = sql(QStringLiteral("SELECT kind, file_path, image_path FROM captures ORDER BY id DESC LIMIT 1"))
                                .split(QLatin1Char('|'));
    ASSERT_EQ(row.size(), 3);
    EXPECT_EQ(row[0], QStringLiteral("gif"));
    EXPECT_EQ(row[1], saved);
    EXPECT_TRUE(QFileInfo(row[2]).isFile()) << "no poster: " << row[2].toStdString();
    EXPECT_TRUE(waitFor([&] { return files(takesDir).isEmpty(); }, 10000)) << files(takesDir).join(' ').toStdString();
    EXPECT_TRUE(files(dataDir + QStringLiteral("/Recovered Takes")).isEmpty());
    EXPECT_TRUE(waitFor([&] { return log.contains("banner shown: Take saved"); }, 10000)) << log.constData();
    EXPECT_EQ(log.count("banner shown: Take"), 1);
    QFile::remove(saved);
}
