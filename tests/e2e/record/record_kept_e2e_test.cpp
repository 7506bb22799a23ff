// A take that cannot be played, or cannot be saved, or whose last attempt
// at being finished ended the program, is told at the next start in a
// banner, read back from the screen, and waits in "Recovered Takes"; the
// History gets no row of it.
#include "record_kill_e2e.h"
#include "recording/pending_take.h"

#include <QUuid>

using namespace tw::test::record;

TEST_F(RecordE2E, ATakeThatCannotBePlayedOrSavedIsToldAndKeptInRecoveredTakes) {
    const QString recovered = dataDir + QStringLiteral("/Recovered Takes");
    struct Case {
        const char* name;
        bool damaged;  // a movie cut inside its header; else a killed take whose save folder cannot be made
        bool crashed;  // with `damaged`: the whole movie instead, its record marked as being finished
        const char* title;
        QStringList words;  // read on the banner
    } cases[] = {
        {"a movie cut inside its header", true, false, "Take could not be played",
         {QStringLiteral("could not be played"), QStringLiteral("Recovered Take")}},
        {"a take whose last attempt ended the program", true, true, "Takes kept", {QStringLiteral("Recovered Take")}},
        {"a take whose save folder cannot be made", false, false, "Takes kept", {QStringLiteral("Recovered Take")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(recovered).removeRecursively();
        const int before = rows();
        QByteArray damagedBytes;
        if (c.damaged) {
            ASSERT_NO_FATAL_FAILURE(killApp());
            ASSERT_TRUE(QFileInfo(takesDir).isDir()) << "the program made no takes folder";
            // The first bytes of a movie written as takes are: its header, cut.
            const QString whole = tw::test::freshDir(QStringLiteral("whole")) + QStringLiteral("/whole.mp4");
            ASSERT_EQ(tw::test::run(QStringLiteral("ffmpeg"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                     QStringLiteral("-i"), QStringLiteral("testsrc=size=320x180:rate=30"), QStringLiteral("-t"),
                                     QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                     QStringLiteral("-movflags"), QStringLiteral("empty_moov+delay_moov+default_base_moof"),
                                     QStringLiteral("-frag_duration"), QStringLiteral("100000"), whole}),
                      0);
            QFile in(whole);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            damagedBytes = c.crashed ? in.readAll() : in.read(200);
            tw::PendingTake take;
            take.movie = takesDir + QStringLiteral("/tarnwick-take-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");
            take.startedAt = QDateTime::currentDateTime();
            take.pixelWidth = 320;
            take.pixelHeight = 180;
            take.finishing = c.crashed;
            ASSERT_TRUE(take.write());
            QFile out(take.movie);
            ASSERT_TRUE(out.open(QIODevice::NewOnly));
            out.write(damagedBytes);
        } else {
            log.clear();
            ASSERT_TRUE(startTake(QStringLiteral("ctrl+alt+7"), kSmallArea));
            ASSERT_TRUE(waitFor([&] { return playsFor(takeMovie(takesDir)) >= 1.0; }, 30000));
            ASSERT_NO_FATAL_FAILURE(killApp());
            // A file where the save folder's parent should be.
            const QString blocker = tw::test::freshDir(QStringLiteral("blocked")) + QStringLiteral("/file");
            QFile(blocker).open(QIODevice::WriteOnly);
            tw::Defaults::standard().set(QStringLiteral("saveFolder"), blocker + QStringLiteral("/Saved"));
        }
        log.clear();
        ASSERT_NO_FATAL_FAILURE(startApp());
        const QByteArray shown = "banner shown: " + QByteArray(c.title);
        ASSERT_TRUE(waitFor([&] { return log.contains(shown); }, 60000)) << "no banner: " << c.title;
        // The banner, held under the pointer while it is read.
        const auto isBanner = [](const QRect& r, bool) { return r.width() >= 150 && r.width() <= 900 && r.height() >= 40 && r.height() <= 400; };
        std::optional<QRect> banner, settled;
        ASSERT_TRUE(waitFor([&] {
            settled = banner;
            banner = ourWindow(isBanner);
            return banner && settled == banner;
        }, 10000));
        xdotool({QStringLiteral("mousemove"), QString::number(banner->center().x()), QString::number(banner->center().y())});
        // Banners stand in the top right corner, the launch's own among them.
        const QRect corner(1920 - 640, 30, 640, 300);
        QString read;
        const auto saysAll = [&] {
            read = readScreen(corner);
            return std::all_of(c.words.begin(), c.words.end(), [&](const QString& w) { return read.contains(w); });
        };
        EXPECT_TRUE(waitFor(saysAll, 10000))
            << "the corner reads: " << read.toStdString();

        // The take waits in "Recovered Takes"; the History has no row of it.
        const QStringList kept = files(recovered);
        ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
        const QString keptFile = recovered + QLatin1Char('/') + kept[0];
        if (c.damaged) {
            QFile f(keptFile);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), damagedBytes) << "the damaged take is kept as it was";
        } else {
            EXPECT_GE(playsFor(keptFile), 1.0);
            EXPECT_FALSE(boxesOf(keptFile).contains(QStringLiteral("moof")));
            tw::Defaults::standard().set(QStringLiteral("saveFolder"), saveDir);
        }
        EXPECT_EQ(rows(), before);
        EXPECT_TRUE(waitFor([&] { return files(takesDir).isEmpty(); }, 10000)) << files(takesDir).join(' ').toStdString();
        xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("600")});
    }
}

// Take records that name files which are not the take's (the system's
// password file, a user's document, a file named .gif that is no GIF of the
// take) get no History row for those files and leave them as they were;
// each take is saved from its own movie instead, with a row for that file.
TEST_F(RecordE2E, TakeRecordsNamingFilesNotTheTakesAreNotTakenAtTheirWord) {
    ASSERT_NO_FATAL_FAILURE(killApp());
    ASSERT_TRUE(QFileInfo(takesDir).isDir()) << "the program made no takes folder";
    const QString whole = tw::test::freshDir(QStringLiteral("whole")) + QStringLiteral("/whole.mp4");
    ASSERT_EQ(tw::test::run(QStringLiteral("ffmpeg"),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                             QStringLiteral("-i"), QStringLiteral("testsrc=size=320x180:rate=30"), QStringLiteral("-t"),
                             QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                             QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-movflags"),
                             QStringLiteral("empty_moov+delay_moov+default_base_moof"), QStringLiteral("-frag_duration"),
                             QStringLiteral("100000"), whole}),
              0);
    auto readAll = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QString letter = saveDir + QStringLiteral("/letter.odt");
    const QString fakeGIF = saveDir + QStringLiteral("/take.gif");
    for (const auto& [path, bytes] : {std::pair{letter, QByteArray("my letter")}, std::pair{fakeGIF, QByteArray("not a GIF")}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::NewOnly));
        f.write(bytes);
    }
    const QStringList foreign = {QStringLiteral("/etc/passwd"), letter, fakeGIF};
    std::vector<QByteArray> foreignBefore;
    for (const QString& path : foreign) foreignBefore.push_back(readAll(path));
    for (const QString& named : foreign) {
        tw::PendingTake take;
        take.movie = takesDir + QStringLiteral("/tarnwick-take-") +
                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");
        take.gif = named.endsWith(QStringLiteral(".gif"));
        take.startedAt = QDateTime::currentDateTime();
        take.pixelWidth = 320;
        take.pixelHeight = 180;
        take.seconds = 1;
        take.saved = named;
        ASSERT_TRUE(QFile::copy(whole, take.movie));
        ASSERT_TRUE(take.write());
    }
    const int before = rows();

    log.clear();
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(waitFor([&] { return files(takesDir).isEmpty(); }, 120000)) << files(takesDir).join(' ').toStdString();
    ASSERT_TRUE(waitFor([&] { return rows() == before + 3; }, 30000)) << log.constData();
    for (size_t i = 0; i < size_t(foreign.size()); ++i) EXPECT_EQ(readAll(foreign[int(i)]), foreignBefore[i]);
    const QStringList rowFiles =
        sql(QStringLiteral("SELECT file_path FROM captures ORDER BY id DESC LIMIT 3")).split(QLatin1Char('\n'));
    ASSERT_EQ(rowFiles.size(), 3);
    for (const QString& file : rowFiles) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_FALSE(foreign.contains(file));
        EXPECT_TRUE(file.startsWith(saveDir + QLatin1Char('/')));
        if (file.endsWith(QStringLiteral(".gif")))
            EXPECT_TRUE(readAll(file).startsWith("GIF8"));
        else
            EXPECT_GE(playsFor(file), 0.9);
    }
    EXPECT_EQ(files(saveDir).size(), 5) << files(saveDir).join(' ').toStdString();
}
