// A take that cannot be played, or cannot be saved, is told at the next
// start in a banner, read back from the screen, and waits in "Recovered
// Takes"; the History gets no row of it.
#include "record_kill_e2e.h"
#include "recording/pending_take.h"

#include <QUuid>

using namespace tw::test::record;

TEST_F(RecordE2E, ATakeThatCannotBePlayedOrSavedIsToldAndKeptInRecoveredTakes) {
    const QString recovered = dataDir + QStringLiteral("/Recovered Takes");
    struct Case {
        const char* name;
        bool damaged;  // a movie cut inside its header; else a killed take whose save folder cannot be made
        const char* title;
        QStringList words;  // read on the banner
    } cases[] = {
        {"a movie cut inside its header", true, "Take could not be played",
         {QStringLiteral("could not be played"), QStringLiteral("Recovered Take")}},
        {"a take whose save folder cannot be made", false, "Takes kept", {QStringLiteral("Recovered Take")}},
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
            damagedBytes = in.read(200);
            tw::PendingTake take;
            take.movie = takesDir + QStringLiteral("/tarnwick-take-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");
            take.startedAt = QDateTime::currentDateTime();
            take.pixelWidth = 320;
            take.pixelHeight = 180;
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
        }, 5000));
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
