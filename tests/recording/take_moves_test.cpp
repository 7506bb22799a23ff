// A take's file moves killed in their middle, and what the next launch
// makes of them: a take saved to a folder on another file system, or handed
// over to "Recovered Takes" on one, by a launch (a process of its own) held
// in the middle of the copy and killed; a trim held at each of its steps and
// killed. The next launch runs here, with a real history store, and the
// save folder's cleanup the program's launch makes: one whole file under
// the take's name, none beside it, and a row that agrees with the file.
#include "launch_env.h"
#include "movie_check.h"
#include "recording/gif_exporter.h"
#include "recording/pending_take.h"
#include "recording/take_trim.h"
#include "recording/take_trim_record.h"
#include "recording/ui/recording_flow.h"
#include "support/other_disk.h"
#include "support/own_mounts.h"
#include "support/process_state.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QUrl>
#include <csignal>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::waitFor;

namespace {

// Entered before main, while the program has one thread.
const bool kOwnMounts = test::enterOwnMountNamespace();

QByteArray readAll(const QString& p) {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList temporaries(const QString& dir) {
    QStringList out;
    for (const QString& n : entries(dir))
        if (files::isTemporaryName(n)) out << n;
    return out;
}

double playsFor(const QString& movie) {
    return test::probe(movie)
        .value(QStringLiteral("format"))
        .toObject()
        .value(QStringLiteral("duration"))
        .toString()
        .toDouble();
}

struct Notice {
    QString title, text;
};

class TakeMoves : public ::testing::Test {
protected:
    void SetUp() override {
        workDir = test::freshDir(QStringLiteral("work"));
        gifDir = test::freshDir(QStringLiteral("gifs"));
        dbPath = test::freshDir(QStringLiteral("db")) + QStringLiteral("/history.sqlite");
        auto opened = HistoryStore::open(dbPath);
        ASSERT_TRUE(opened);
        store = *opened;
        posters = test::freshDir(QStringLiteral("posters"));
    }
    void TearDown() override { store.reset(); }

    // The next launch, here: the save folder's cleanup as the program's
    // launch makes it, then the takes' recovery.
    void launch(const QString& save, const QString& recovery) {
        files::removeStrayTemporaries(save);
        const std::shared_ptr<Defaults> defaults = Defaults::inMemory();
        RecordingFlow::Env e = test::launchEnv({workDir, save, recovery, gif}, *defaults, store, writer(), poster());
        e.notice = [this](const QString& title, const QString& text) { notices.push_back({title, text}); };
        RecordingFlow flow(std::move(e));
        QCoro::waitFor(flow.recoverTakes());
    }

    TakeHistory::Writer writer() const {
        return [dir = posters](const QImage& picture, const QString& kind) -> std::optional<QString> {
            const QString path = dir + QStringLiteral("/") + kind +
                                 QString::number(qint64(QDateTime::currentMSecsSinceEpoch())) + QStringLiteral("-") +
                                 QString::number(counter()) + QStringLiteral(".png");
            if (!picture.save(path, "PNG")) return std::nullopt;
            return path;
        };
    }
    static int counter() {
        static int n = 0;
        return ++n;
    }
    static TakeHistory::Poster poster() {
        return [](SavedTake t) { return TakeTrim::poster(std::move(t), TakeTrim::kPosterWidth); };
    }
    std::vector<CaptureRecord> rows() { return store->listRecent(10).value_or(std::vector<CaptureRecord>{}); }

    // Waits (bounded, far beyond any machine's pace) for a worker to stop
    // where it was told to; false when it ended instead.
    static bool stopped(QProcess& p) {
        return waitFor([&] { return test::processStopped(p.processId()) || p.state() != QProcess::Running; }, 120000) &&
               test::processStopped(p.processId());
    }
    static void kill(QProcess& p) {
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(10000);
    }

    QString workDir, gifDir, dbPath, posters;
    QString gif; // the GIF a GIF take's export stands for
    std::shared_ptr<HistoryStore> store;
    std::vector<Notice> notices;
};

} // namespace

// A launch finishing takes a kill left, its copy to another disk held in
// the middle and killed: the take's name there stays free, and the next
// launch saves (or hands over) the take once, whole, under its own name.
TEST_F(TakeMoves, ATakeWhoseCopyToAnotherDiskIsKilledIsSavedOnceByTheNextLaunch) {
    test::OtherDisk disk;
    test::makeOtherDisk(disk, kOwnMounts, QStringLiteral("other-disk"));
    if (disk.folder.isEmpty()) GTEST_SKIP() << disk.why.toStdString();
    ASSERT_NE(test::deviceOf(workDir), test::deviceOf(disk.folder));

    struct Case {
        const char* name;
        bool gif;
        bool handOver; // its last attempt ended the program: it goes to "Recovered Takes"
        const char* fileName;
        const char* title;
    } cases[] = {
        {"a movie saved to another disk", false, false, "take recording.mp4", "Take saved"},
        {"a GIF saved to another disk", true, false, "take gif.gif", "Take saved"},
        {"a movie handed over to Recovered Takes on another disk", false, true, "take recording.mp4", "Takes kept"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString save = disk.folder + QStringLiteral("/save") + QString::number(n);
        const QString recovery = disk.folder + QStringLiteral("/Recovered Takes") + QString::number(n++);
        ASSERT_TRUE(QDir().mkpath(save));
        notices.clear();

        PendingTake p;
        p.movie = TakeFiles::newMoviePath(workDir);
        p.gif = c.gif;
        p.startedAt = QDateTime::currentDateTime();
        p.pixelWidth = test::W;
        p.pixelHeight = test::H;
        p.seconds = 4;
        p.fps = 30;
        p.finishing = c.handOver;
        test::counterMovie(p.movie, 120, 30);
        ASSERT_TRUE(p.write());
        gif = gifDir + QStringLiteral("/take") + QString::number(n) + QStringLiteral(".gif");
        if (c.gif) {
            GIFExporter::Request r;
            r.movie = p.movie;
            r.destination = gif;
            ASSERT_TRUE(GIFExporter::run(r));
        }
        const QString source = c.gif ? gif : p.movie;
        const QByteArray bytes = readAll(source);
        const qint64 heldAt = bytes.size() / 2;
        const QString target = (c.handOver ? recovery : save) + QLatin1Char('/') + QString::fromLatin1(c.fileName);

        QProcess worker;
        worker.setProcessChannelMode(QProcess::ForwardedChannels);
        worker.start(qEnvironmentVariable("TW_TAKE_WORKER"), {QStringLiteral("launch"), workDir, save, recovery, dbPath,
                                                              QStringLiteral("copy:%1").arg(heldAt), gif});
        ASSERT_TRUE(worker.waitForStarted());
        ASSERT_TRUE(stopped(worker));
        // Held in the middle of the copy: nothing under the take's name,
        // half of it under a temporary one beside it.
        const QString there = QFileInfo(target).absolutePath();
        EXPECT_FALSE(QFileInfo::exists(target));
        const QStringList held = temporaries(there);
        ASSERT_EQ(held.size(), 1) << entries(there).join(' ').toStdString();
        EXPECT_EQ(QFileInfo(there + QLatin1Char('/') + held[0]).size(), heldAt);
        kill(worker);

        ASSERT_NO_FATAL_FAILURE(launch(save, recovery));
        // One whole file under the take's name, nothing beside it.
        EXPECT_EQ(entries(there), QStringList{QString::fromLatin1(c.fileName)});
        EXPECT_EQ(readAll(target), bytes);
        EXPECT_TRUE(entries(c.handOver ? save : recovery).isEmpty());
        EXPECT_TRUE(entries(workDir).isEmpty()) << entries(workDir).join(' ').toStdString();
        // A saved take has its one row; a kept one none. Said once.
        int rowsOfIt = 0;
        for (const CaptureRecord& row : rows()) rowsOfIt += row.filePath == target;
        EXPECT_EQ(rowsOfIt, c.handOver ? 0 : 1);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].title, QString::fromLatin1(c.title));
    }
}

// A kill after the copy had the take's name and before the movie left the
// work folder leaves the take at both names; the record named the copy
// before it had its name, so the next launch only clears the work folder.
TEST_F(TakeMoves, ACopyThatHadItsNameBeforeTheKillIsNotMadeTwice) {
    const QString save = test::freshDir(QStringLiteral("save"));
    const QString recovery = test::freshDir(QStringLiteral("support")) + QStringLiteral("/Recovered Takes");
    ASSERT_TRUE(QDir().mkpath(recovery));
    struct Case {
        const char* name;
        bool handOver;
        const char* title;
    } cases[] = {{"saved", false, "Take saved"}, {"handed over", true, "Takes kept"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        PendingTake p;
        p.movie = TakeFiles::newMoviePath(workDir);
        p.startedAt = QDateTime::currentDateTime();
        p.pixelWidth = test::W;
        p.pixelHeight = test::H;
        p.seconds = 1;
        test::counterMovie(p.movie, 30, 30);
        const QString target = (c.handOver ? recovery : save) + QStringLiteral("/take recording.mp4");
        ASSERT_TRUE(QFile::copy(p.movie, target));
        if (c.handOver) {
            p.handedOver = target;
            p.handedOverAs = files::identityOf(target);
        } else {
            p.saved = target;
            p.savedAs = files::identityOf(target);
        }
        ASSERT_TRUE(p.write());
        const QByteArray bytes = readAll(target);

        ASSERT_NO_FATAL_FAILURE(launch(save, recovery));
        EXPECT_EQ(entries(c.handOver ? recovery : save), QStringList{QStringLiteral("take recording.mp4")});
        EXPECT_TRUE(entries(c.handOver ? save : recovery).isEmpty());
        EXPECT_EQ(readAll(target), bytes);
        EXPECT_TRUE(entries(workDir).isEmpty()) << entries(workDir).join(' ').toStdString();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].title, QString::fromLatin1(c.title));
        QFile::remove(target);
    }
}

// A trim killed at each of its steps: after the next launch the take's
// file and its history row agree, both whole or both trimmed (the kept
// length, a poster of the trimmed file), and nothing of the trim is left.
// What is expected is read from the take's file at the kill.
TEST_F(TakeMoves, ATrimKilledAtAnyStepLeavesTheFileAndItsRowAgreeing) {
    const QString save = test::freshDir(QStringLiteral("trims"));
    const QString recovery = test::freshDir(QStringLiteral("support")) + QStringLiteral("/Recovered Takes");
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
    struct Case {
        const char* name;
        bool gif;
        const char* hold;
    } cases[] = {
        {"movie killed while the trim is written", false, "copy:4096"},
        {"movie killed with its record written", false, "trashing"},
        {"movie killed before its record heard where it goes in the Trash", false, "trash-unheard"},
        {"movie killed as its record heard where it goes in the Trash", false, "trash-named"},
        {"movie killed while its Trash entry is written", false, "trash-writing"},
        {"movie killed in the Trash, its name empty", false, "trashed"},
        {"movie killed before its row heard", false, "replaced"},
        {"GIF killed in the Trash, its name empty", true, "trashed"},
        {"GIF killed before its row heard", true, "replaced"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        QDir(trash).removeRecursively();
        for (const CaptureRecord& row : rows()) ASSERT_TRUE(store->remove(row.id));
        // A take of 90 counted frames at 30 fps, with its row and poster.
        const QString stem = save + QStringLiteral("/take ") + QString::number(n++);
        const QString movie = stem + QStringLiteral(".mp4");
        test::counterMovie(movie, 90, 30);
        QString takePath = movie;
        PendingTake own; // a GIF take's record, kept while its card shows
        if (c.gif) {
            own.movie = TakeFiles::newMoviePath(workDir);
            ASSERT_TRUE(QFile::rename(movie, own.movie));
            takePath = stem + QStringLiteral(".gif");
            GIFExporter::Request r;
            r.movie = own.movie;
            r.destination = takePath;
            ASSERT_TRUE(GIFExporter::run(r));
            own.gif = true;
            own.startedAt = QDateTime::currentDateTime();
            own.saved = takePath;
            own.savedAs = files::identityOf(takePath);
            own.done = true;
            ASSERT_TRUE(own.write());
        }
        SavedTake full;
        full.url = QUrl::fromLocalFile(takePath);
        full.gif = c.gif;
        full.seconds = 3;
        const std::optional<QImage> fullPoster = TakeTrim::posterImage(full, TakeTrim::kPosterWidth);
        ASSERT_TRUE(fullPoster);
        const std::optional<QString> fullPosterPath = writer()(*fullPoster, QStringLiteral("recording"));
        ASSERT_TRUE(store->insert(c.gif ? QStringLiteral("gif") : QStringLiteral("recording"), std::nullopt,
                                  fullPosterPath, std::nullopt, std::nullopt, std::nullopt, takePath, 3.0, 1000));
        const QByteArray fullBytes = readAll(takePath);

        QProcess worker;
        worker.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList args = {QStringLiteral("trim"), takePath, QStringLiteral("3"),        QStringLiteral("1.5"),
                            QStringLiteral("2.5"),  workDir,  QString::fromLatin1(c.hold)};
        if (c.gif) args << own.movie;
        worker.start(qEnvironmentVariable("TW_TAKE_WORKER"), args);
        ASSERT_TRUE(worker.waitForStarted());
        ASSERT_TRUE(stopped(worker));
        // The state at the kill: the file under the take's name, if any.
        const bool nameEmpty = !QFileInfo::exists(takePath);
        const bool trimmedAtKill = !nameEmpty && readAll(takePath) != fullBytes;
        kill(worker);

        ASSERT_NO_FATAL_FAILURE(launch(save, recovery));
        ASSERT_TRUE(QFileInfo::exists(takePath)) << "the take is gone";
        const std::vector<CaptureRecord> now = rows();
        ASSERT_EQ(now.size(), 1u);
        ASSERT_TRUE(now[0].imagePath);
        const QImage rowPoster(*now[0].imagePath);
        ASSERT_FALSE(rowPoster.isNull());
        const std::vector<int> frames = test::counters(takePath, test::W, test::H);
        ASSERT_FALSE(frames.empty());
        if (trimmedAtKill) {
            // Trimmed: the kept second from frame 45, its row says so, and
            // its poster is the trimmed file's middle (the full take's is frame 45).
            EXPECT_EQ(frames.front(), 45);
            EXPECT_NEAR(c.gif ? frames.size() / 15.0 : playsFor(takePath), 1.0, 0.07);
            EXPECT_NEAR(now[0].seconds.value_or(0), 1.0, 1e-6);
            EXPECT_NE(*now[0].imagePath, *fullPosterPath);
            EXPECT_NEAR(test::counterOf(rowPoster), 60, c.gif ? 2 : 1);
            EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/files/") + QFileInfo(takePath).fileName()));
        } else {
            // Whole: the take as it was (back from the Trash where the kill
            // left its name empty), its row and poster as they were.
            EXPECT_EQ(readAll(takePath), fullBytes);
            EXPECT_NEAR(now[0].seconds.value_or(0), 3.0, 1e-6);
            EXPECT_EQ(*now[0].imagePath, *fullPosterPath);
            EXPECT_TRUE(entries(trash + QStringLiteral("/files")).isEmpty());
            EXPECT_TRUE(entries(trash + QStringLiteral("/info")).isEmpty());
        }
        if (QByteArray(c.hold) == "trashed") {
            EXPECT_TRUE(nameEmpty);
        }
        // Nothing of the trim is left, and a GIF take saved with its row is
        // not taken for one whose file is not the take's.
        EXPECT_TRUE(temporaries(save).isEmpty()) << entries(save).join(' ').toStdString();
        EXPECT_TRUE(TakeTrimRecord::records(workDir).isEmpty());
        EXPECT_TRUE(entries(workDir).isEmpty()) << entries(workDir).join(' ').toStdString();
        EXPECT_TRUE(entries(recovery).isEmpty());
        EXPECT_TRUE(notices.empty()) << notices.front().title.toStdString();
    }
}
