// Takes killed in the real program (SIGKILL, as a crash or a power cut
// would), while they record and a moment after Stop, MP4 and GIF: what was
// recorded plays from the takes folder while the take runs, and at the next
// start each killed take is saved as a stopped take is (its file in the save
// folder, read back with ffprobe; a History row with its poster, read back
// with sqlite3), with nothing of it left in the takes folder. A take that
// cannot be played, or cannot be saved, is told in a banner, read back from
// the screen, and waits in "Recovered Takes".
#include "record_e2e.h"
#include "recording/pending_take.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QUuid>
#include <algorithm>

using namespace tw::test::record;

namespace {

// Smaller than the other tests' area, quick to encode and to make a GIF of,
// around the patch that keeps changing.
const QRect kSmallArea(100, 100, 640, 360);

double number(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString().toDouble(); }

// The take's movie in the takes folder; empty when there is none.
QString takeMovie(const QString& takesDir) {
    const QStringList found = QDir(takesDir).entryList({QStringLiteral("tarnwick-take-*.mp4")}, QDir::Files);
    return found.isEmpty() ? QString() : takesDir + QLatin1Char('/') + found.first();
}

// How long a movie plays as ffprobe reads it now; 0 when it cannot.
double playsFor(const QString& movie) {
    const QByteArray out = output(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                              QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
                                                              QStringLiteral("-of"), QStringLiteral("csv=p=0"), movie});
    return out.trimmed().toDouble();
}

// The top-level boxes of an MP4 file, in order.
QStringList boxesOf(const QString& movie) {
    QFile f(movie);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    qint64 at = 0;
    const qint64 size = f.size();
    while (at + 8 <= size && f.seek(at)) {
        const QByteArray head = f.read(16);
        if (head.size() < 8) break;
        quint64 length = (quint64(uchar(head[0])) << 24) | (quint64(uchar(head[1])) << 16) | (quint64(uchar(head[2])) << 8) |
                         quint64(uchar(head[3]));
        if (length == 1 && head.size() == 16) {
            length = 0;
            for (int i = 8; i < 16; ++i) length = (length << 8) | uchar(head[i]);
        }
        if (length == 0) length = quint64(size - at);
        out << QString::fromLatin1(head.mid(4, 4));
        if (length < 8) break;
        at += qint64(length);
    }
    return out;
}

// What the decoder says while it reads the whole file ("" when nothing).
QString decodeComplaints(const QString& file) {
    QProcess p;
    // Every frame decoded, nothing written: only the reading can complain.
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                        QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"), file});
    if (!p.waitForFinished(60000)) return QStringLiteral("ffprobe did not end");
    const QString said = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return p.exitCode() != 0 && said.isEmpty() ? QStringLiteral("ffprobe failed") : said;
}

// The words of a part of the screen, as Tesseract reads them.
QString readScreen(const QRect& part) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage shot = screen->grabWindow(0, part.x(), part.y(), part.width(), part.height())
                            .toImage()
                            .scaled(part.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QString png = tw::test::freshDir(QStringLiteral("ocr")) + QStringLiteral("/banner.png");
    if (!shot.save(png)) return QStringLiteral("(the screen could not be saved)");
    QProcess p;
    // One thread: on a busy machine its helpers would only wait for each other.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("tesseract"), {png, QStringLiteral("stdout")});
    if (!p.waitForFinished(60000)) return QStringLiteral("(tesseract did not end)");
    const QString read = QString::fromUtf8(p.readAllStandardOutput()).simplified();
    return read.isEmpty() ? QString::fromUtf8(p.readAllStandardError()).simplified() : read;
}

} // namespace

TEST_F(RecordE2E, ATakeKilledWhileItRecordsOrJustAfterStopIsSavedAtTheNextStart) {
    struct Case {
        const char* name;
        bool gif;
        int afterStopMs;  // the kill this long after Stop; while recording when negative
    } cases[] = {
        {"MP4 killed while it records", false, -1},
        {"MP4 killed 0.05 s after Stop", false, 50},
        {"MP4 killed 0.2 s after Stop", false, 200},
        {"GIF killed while it records", true, -1},
        {"GIF killed 0.1 s after Stop", true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = rows();
        log.clear();
        const QString key = c.gif ? QStringLiteral("ctrl+alt+8") : QStringLiteral("ctrl+alt+7");
        ASSERT_TRUE(startTake(key, kSmallArea)) << "no recording bar";
        // What was recorded is on disk as it goes, and plays: a second and a half of it.
        QString movie;
        double recorded = 0;
        ASSERT_TRUE(waitFor(
            [&] {
                movie = takeMovie(takesDir);
                recorded = movie.isEmpty() ? 0 : playsFor(movie);
                return recorded >= 1.5;
            },
            30000))
            << "the take's movie never played while it recorded: " << movie.toStdString();
        if (c.afterStopMs >= 0) {
            xdotool({QStringLiteral("key"), key});
            spin(c.afterStopMs);  // the moment of the kill, not a wait for anything
        }
        ASSERT_NO_FATAL_FAILURE(killApp());

        ASSERT_NO_FATAL_FAILURE(startApp());
        const QString saved = saveDir + (c.gif ? QStringLiteral("/take.gif") : QStringLiteral("/take.mp4"));
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(saved) && rows() == before + 1; }, 90000))
            << "the take was not saved at the next start: " << files(saveDir).join(' ').toStdString();
        EXPECT_EQ(files(saveDir), QStringList{QFileInfo(saved).fileName()});

        // The saved file plays for what was recorded up to the kill.
        const QJsonObject probed = probe(saved);
        const QJsonArray streams = probed.value(QStringLiteral("streams")).toArray();
        ASSERT_EQ(streams.size(), 1);
        const QJsonObject stream = streams[0].toObject();
        if (c.gif) {
            EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("gif"));
            // 15 frames a second of at least 1.5 s.
            EXPECT_GE(stream.value(QStringLiteral("nb_read_frames")).toString().toInt(), 20);
        } else {
            EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
            EXPECT_NEAR(stream.value(QStringLiteral("width")).toInt(), kSmallArea.width(), 2);
            EXPECT_GE(number(probed.value(QStringLiteral("format")).toObject(), "duration"), recorded - 0.05);
            // One plain movie with its index at the end, as a stopped take
            // is, and nothing in it that a player stumbles over.
            const QStringList boxes = boxesOf(saved);
            EXPECT_FALSE(boxes.contains(QStringLiteral("moof"))) << boxes.join(' ').toStdString();
            EXPECT_EQ(boxes.value(boxes.size() - 1), QStringLiteral("moov")) << boxes.join(' ').toStdString();
            const QString complaints = decodeComplaints(saved);
            EXPECT_TRUE(complaints.isEmpty()) << complaints.toStdString();
        }

        // Its History row, with a poster.
        const QStringList row =
            sql(QStringLiteral("SELECT kind, file_path, seconds, image_path FROM captures ORDER BY id DESC LIMIT 1"))
                .split(QLatin1Char('|'));
        ASSERT_EQ(row.size(), 4);
        EXPECT_EQ(row[0], c.gif ? QStringLiteral("gif") : QStringLiteral("recording"));
        EXPECT_EQ(row[1], saved);
        EXPECT_GE(row[2].toDouble(), recorded - 0.05);
        EXPECT_TRUE(QFileInfo(row[3]).isFile()) << "no poster: " << row[3].toStdString();

        // Nothing of the take is left behind, and no banner was needed.
        EXPECT_TRUE(waitFor([&] { return files(takesDir).isEmpty(); }, 10000)) << files(takesDir).join(' ').toStdString();
        EXPECT_TRUE(files(dataDir + QStringLiteral("/Recovered Takes")).isEmpty());
        EXPECT_FALSE(log.contains("banner shown: Take"));
        QFile::remove(saved);
    }
}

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
