#pragma once
// Takes killed in the real program (SIGKILL, as a crash or a power cut
// would), and what the next start makes of them: read back with ffprobe,
// sqlite3 and, for banners, from the screen. Each program of these tests
// holds a few kills, so each runs well inside its limit.
#include "record_e2e.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <algorithm>

namespace tw::test::record {

// Smaller than the other tests' area, quick to encode and to make a GIF of,
// around the patch that keeps changing.
const QRect kSmallArea(100, 100, 640, 360);

inline double number(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString().toDouble(); }

// The take's movie in the takes folder; empty when there is none.
inline QString takeMovie(const QString& takesDir) {
    const QStringList found = QDir(takesDir).entryList({QStringLiteral("tarnwick-take-*.mp4")}, QDir::Files);
    return found.isEmpty() ? QString() : takesDir + QLatin1Char('/') + found.first();
}

// How long a movie plays as ffprobe reads it now; 0 when it cannot.
inline double playsFor(const QString& movie) {
    const QByteArray out = output(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                              QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
                                                              QStringLiteral("-of"), QStringLiteral("csv=p=0"), movie});
    return out.trimmed().toDouble();
}

// The top-level boxes of an MP4 file, in order.
inline QStringList boxesOf(const QString& movie) {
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
inline QString decodeComplaints(const QString& file) {
    QProcess p;
    // Every frame decoded, nothing written: only the reading can complain.
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                        QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"), file});
    if (!p.waitForFinished(60000)) return QStringLiteral("ffprobe did not end");
    const QString said = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return p.exitCode() != 0 && said.isEmpty() ? QStringLiteral("ffprobe failed") : said;
}

using tw::test::readScreen;

// A take killed while it records or a moment after Stop: what was recorded
// plays from the takes folder while the take runs, and at the next start the
// take is saved as a stopped take is (its file in the save folder; a History
// row with its poster), with nothing of it left in the takes folder. What
// the start says follows from what the kill left: a take whose row was
// written before the kill was saved and shown, and nothing more is said of
// it; any other is said as saved, once. However far the kill found the save
// (its file moved or copied to another disk, or not yet), one whole file
// has the take's name and none is beside it.
struct KilledTake {
    const char* name;
    bool gif;
    int afterStopMs;  // the kill this long after Stop; while recording when negative
    int signal = SIGKILL;  // SIGTERM: a logout, which quits as Quit does
    QString saveTo = {};   // the save folder when not the test's own (another disk)
};

class RecordKillE2E : public RecordE2E {
protected:
    void killAndRecover(const KilledTake& c) {
        SCOPED_TRACE(c.name);
        const QString saveDir = c.saveTo.isEmpty() ? this->saveDir : c.saveTo;
        tw::Defaults::standard().set(QStringLiteral("saveFolder"), saveDir);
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
        if (c.signal == SIGKILL) {
            ASSERT_NO_FATAL_FAILURE(killApp());
        } else {
            tw::test::signalProcess(proc, c.signal);
            ASSERT_TRUE(proc.waitForFinished(10000));
        }
        // How far the save had come: its row written (the take was saved and
        // shown before the kill), or not.
        const bool rowAtKill = rows() == before + 1;
        std::fprintf(stderr, "%s: the row was %s at the kill\n", c.name, rowAtKill ? "written" : "not written");

        ASSERT_NO_FATAL_FAILURE(startApp());
        const QString saved = saveDir + (c.gif ? QStringLiteral("/take.gif") : QStringLiteral("/take.mp4"));
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(saved) && rows() == before + 1; }, 90000))
            << "the take was not saved at the next start: " << files(saveDir).join(' ').toStdString();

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

        // Nothing of the take is left behind, and the take saved at this
        // start is said once; one saved and shown before the kill is not
        // said again.
        EXPECT_TRUE(waitFor([&] { return files(takesDir).isEmpty(); }, 10000)) << files(takesDir).join(' ').toStdString();
        EXPECT_TRUE(files(dataDir + QStringLiteral("/Recovered Takes")).isEmpty());
        ASSERT_TRUE(waitFor([&] { return log.contains("takes at launch: "); }, 60000)) << log.constData();
        if (rowAtKill) {
            EXPECT_TRUE(log.contains("takes at launch: nothing to say")) << log.constData();
            EXPECT_EQ(log.count("banner shown: Take"), 0) << log.constData();
        } else {
            EXPECT_TRUE(log.contains("takes at launch: Take saved")) << log.constData();
            EXPECT_TRUE(waitFor([&] { return log.contains("banner shown: Take saved"); }, 10000)) << log.constData();
            EXPECT_EQ(log.count("banner shown: Take"), 1) << log.constData();
        }
        // What a copy to another disk cut short left there is gone with the
        // start's cleanup.
        EXPECT_TRUE(waitFor([&] { return files(saveDir) == QStringList{QFileInfo(saved).fileName()}; }, 10000))
            << files(saveDir).join(' ').toStdString();
        QFile::remove(saved);
        tw::Defaults::standard().set(QStringLiteral("saveFolder"), this->saveDir);
    }
};

} // namespace tw::test::record
