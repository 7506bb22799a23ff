// The life of a take from the chosen area to the saved file, with take
// sources the tests drive: a take saved, named and put in the history; every
// order of Stop and Cancel against the start and the stop; a save that fails
// and keeps the movie; starts that fail, with and without sound; GIF takes
// with and without their export; a capture the system ends. Real movies are
// written and read back, into a real history store.
#include "fake_quiet.h"
#include "fake_take_source.h"
#include "history/history_store.h"
#include "media/camera.h"
#include "movie_check.h"
#include "platform/input.h"
#include "platform/panels.h"
#include "recording/pending_take.h"
#include "recording/screen_recorder.h"
#include "recording/ui/camera_bubble.h"
#include "recording/ui/keystroke_overlay.h"
#include "recording/ui/recording_control_bar.h"
#include "recording/ui/recording_flow.h"
#include "recording/ui/recording_session.h"
#include "support/hold_watch.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/files.h"
#include "system/launch_recovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tw;
using tw::test::ErrorLines;
using tw::test::FakeSource;
using tw::test::Gate;
using tw::test::waitFor;

namespace {

// The recorded area: the tests' small take, on a screen of 1920 x 1080.
const Rect kArea(100, 100, test::W, test::H);

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Alert {
    QString title, text;
};

class RecordingFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = Defaults::inMemory();
        saveDir = test::freshDir(QStringLiteral("saved"));
        workDir = test::freshDir(QStringLiteral("work"));
        recoveryDir = test::freshDir(QStringLiteral("support")) + QStringLiteral("/Recovered Takes");
        recoveryFolder = recoveryDir;
        defaults->set(QStringLiteral("saveFolder"), saveDir);
        defaults->set(QStringLiteral("fileNamePattern"), QStringLiteral("take {method}"));
        auto opened = HistoryStore::open(test::freshDir(QStringLiteral("db")) + QStringLiteral("/history.sqlite"));
        ASSERT_TRUE(opened);
        store = *opened;
        flow = std::make_unique<RecordingFlow>(env());
    }

    RecordingFlow::Env env() {
        RecordingFlow::Env e;
        e.source = source;
        e.defaults = defaults.get();
        e.screens = [] {
            ScreenGeometry::ScreenInfo s;
            s.displayID = 1;
            s.frame = Rect(0, 0, 1920, 1080);
            s.visibleFrame = Rect(0, 0, 1920, 1056);
            return std::vector<ScreenGeometry::ScreenInfo>{s};
        };
        e.accessGranted = [this] { return granted; };
        e.accessMissing = [this] { ++asked; };
        e.appNameAt = [](const Point&) { return std::optional<QString>(QStringLiteral("Editor")); };
        e.setBusy = [this](bool b) { busy = b; };
        e.alert = [this](const QString& title, const QString& text) { alerts.push_back({title, text}); };
        e.copyFile = [this](const QString& path) { copied.push_back(path); };
        e.present = [this](const SavedTake& take) { shown.push_back(take); };
        e.addToHistory = [this](SavedTake take, TakeHistory::RowTexts texts, bool withPoster) {
            return TakeHistory::add(std::move(take), std::move(texts), store, writer, withPoster ? poster : TakeHistory::Poster{});
        };
        e.workFolder = [this] { return tl::expected<QString, QString>(workDir); };
        e.hasHistoryRow = [this](const QString& path, const QDateTime& since) {
            return store->hasFile(path, double(since.toMSecsSinceEpoch()) / 1000.0);
        };
        e.notice = [this](const QString& title, const QString& text) { notices.push_back({title, text}); };
        e.recoveryFolder = [this] { return recoveryFolder; };
        e.exportGIF = exportGIF;
        e.cameras = cameras;
        e.keys = [this](std::function<void(const KeyPress&)> onKey) -> std::unique_ptr<InputWatch> {
            if (!keysReported) return nullptr;
            onKey_ = std::move(onKey);
            return std::make_unique<KeyWatch>(this);
        };
        e.findQuiet = test::findOf(quietBackend);
        e.quietAllowed = [] { return true; };
        return e;
    }

    std::vector<RecordingUseRecord> receipts() {
        return UseReceipts::records<RecordingUseRecord>(QStringLiteral("journey.recording"), *defaults);
    }
    bool waitReceipts(size_t n) {
        return waitFor([&] { return receipts().size() >= n; }, 15000);
    }
    std::shared_ptr<RecordingSession> begin(bool gif = false) {
        flow->beginRecording(kArea, gif);
        return flow->recording();
    }
    // Records a GIF take and stops it; returns once it is saved.
    void recordAGIFTake() {
        remake();
        const std::shared_ptr<RecordingSession> s = begin(true);
        ASSERT_TRUE(waitFor([&] { return recording(*s); }, 10000));
        s->bar().stopAction();
        ASSERT_TRUE(waitReceipts(1));
        ASSERT_TRUE(waitFor([&] { return !rows().empty(); }));
    }
    // What the export stand-ins write: a new file holding "GIF89a".
    static tl::expected<void, RecordingError> writeGIF(const QString& to) {
        QFile f(to);
        if (!f.open(QIODevice::NewOnly)) return tl::unexpected(RecordingError::exportFailed(QStringLiteral("taken")));
        f.write("GIF89a");
        return {};
    }
    static bool recording(RecordingSession& s) { return s.recorder().phase() == ScreenRecorder::Phase::recording; }
    QStringList files(const QString& dir) const { return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System); }
    std::vector<CaptureRecord> rows() { return store->listRecent(10).value_or(std::vector<CaptureRecord>{}); }

    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<Defaults> defaults;
    std::shared_ptr<HistoryStore> store;
    QString saveDir, workDir, recoveryDir;
    QString recoveryFolder;  // recoveryDir unless a test sets another
    TakeSaver::GIFExport exportGIF;
    // The row's poster and its writer: none unless a test gives them.
    TakeHistory::Poster poster;
    TakeHistory::Writer writer;
    bool granted = true;
    int asked = 0;
    bool busy = false;
    std::vector<Alert> alerts, notices;
    std::vector<QString> copied;
    std::vector<SavedTake> shown;
    std::unique_ptr<RecordingFlow> flow;
    // The extras' sources: a camera of a test pattern, keys the test
    // presses, a Do Not Disturb backend the test sets up.
    std::shared_ptr<CameraProvider> cameras = patternCameraProvider([](int) {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        return image;
    });
    bool keysReported = true;
    std::function<void(const KeyPress&)> onKey_;
    struct KeyWatch : InputWatch {
        explicit KeyWatch(RecordingFlowTest* t) : t(t) {}
        ~KeyWatch() override { t->onKey_ = nullptr; }
        RecordingFlowTest* t;
    };
    std::shared_ptr<test::FakeQuiet> quietFake = std::make_shared<test::FakeQuiet>();
    std::shared_ptr<quiet::Backend> quietBackend = quietFake;

    // What a fresh launch finds: empty folders, no rows, nothing said yet.
    void clearAll() {
        for (const QString& dir : {saveDir, workDir, recoveryDir}) {
            QDir(dir).removeRecursively();
            QDir().mkpath(dir);
        }
        for (const CaptureRecord& row : rows()) ASSERT_TRUE(store->remove(row.id));
        notices.clear();
    }
    // The record of a take of the tests' area, started now (not written).
    PendingTake takeRecord(bool gif) const {
        PendingTake p;
        p.movie = TakeFiles::newMoviePath(workDir);
        p.gif = gif;
        p.startedAt = QDateTime::currentDateTime();
        p.pixelWidth = test::W;
        p.pixelHeight = test::H;
        p.fps = gif ? 15 : 30;
        return p;
    }
    // A poster stand-in's frame, and posters written into `dir`.
    static QImage posterFrame() {
        QImage frame(8, 6, QImage::Format_RGB32);
        frame.fill(Qt::darkGreen);
        return frame;
    }
    void writePostersIn(const QString& dir) {
        writer = [dir](const QImage& picture, const QString& kind) -> std::optional<QString> {
            const QString path = dir + QStringLiteral("/poster-") + kind + QStringLiteral(".png");
            QFile::remove(path);
            if (!picture.save(path, "PNG")) return std::nullopt;
            return path;
        };
    }

    void TearDown() override { flow.reset(); }
    // A new flow for what a test changed in what it is given.
    void remake() { flow = std::make_unique<RecordingFlow>(env()); }
};

} // namespace

TEST_F(RecordingFlowTest, ATakeIsSavedNamedCopiedShownAndAddedToTheHistory) {
    const std::shared_ptr<RecordingSession> s = begin();
    ASSERT_TRUE(s);
    EXPECT_TRUE(busy);
    ASSERT_TRUE(s->bar().barPanel() && s->bar().outlinePanel());
    ASSERT_TRUE(waitFor([&] { return recording(*s); }, 10000));
    // Only the take's own bar and outline are left out of it.
    const std::vector<uint32_t> ids = s->bar().windowIDs();
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(source->journal.setups.size(), 1u);
    EXPECT_EQ(source->journal.setups[0].plan.leaveOut, ids);
    // The movie is recorded in the work folder, never in the save folder.
    EXPECT_TRUE(s->movieURL.toLocalFile().startsWith(workDir + QStringLiteral("/tarnwick-take-")));
    EXPECT_TRUE(files(saveDir).isEmpty());
    // The take's record is beside its movie from the start: a kill from here
    // on leaves what the next launch needs to finish the take.
    const std::optional<PendingTake> record = PendingTake::read(PendingTake::recordPath(s->movieURL.toLocalFile()));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->movie, s->movieURL.toLocalFile());
    EXPECT_FALSE(record->gif);
    EXPECT_EQ(record->startedAt.toMSecsSinceEpoch(), s->startedAt.toMSecsSinceEpoch());
    EXPECT_EQ(record->appName, QStringLiteral("Editor"));
    EXPECT_EQ(record->pixelWidth, test::W);
    EXPECT_EQ(record->pixelHeight, test::H);
    EXPECT_EQ(record->fps, 30);
    EXPECT_EQ(record->rect, QStringLiteral("100,100 320x180"));
    EXPECT_EQ(record->screen, QStringLiteral("display1 1920x1080"));
    EXPECT_FALSE(record->saved);
    EXPECT_FALSE(record->done);
    test::spin(400);

    s->bar().stopAction();
    // The bar goes at the press; the application is free again at once.
    EXPECT_FALSE(busy);
    EXPECT_FALSE(flow->recording());
    EXPECT_FALSE(s->bar().barPanel());
    ASSERT_TRUE(waitReceipts(1));
    ASSERT_TRUE(waitFor([&] { return !rows().empty(); }));

    const QString path = saveDir + QStringLiteral("/take recording.mp4");
    EXPECT_EQ(files(saveDir), QStringList{QStringLiteral("take recording.mp4")});
    EXPECT_TRUE(files(workDir).isEmpty());
    EXPECT_EQ(copied, std::vector<QString>{path});
    const QJsonObject probed = test::probe(path);
    ASSERT_EQ(test::streamsOf(probed, QStringLiteral("video")).size(), 1u);

    const RecordingUseRecord r = receipts().front();
    EXPECT_EQ(r.outcome, QStringLiteral("saved"));
    EXPECT_FALSE(r.gif);
    EXPECT_EQ(r.fps, 30);
    EXPECT_EQ(r.computerAudio, false);
    EXPECT_EQ(r.microphone, false);
    ASSERT_TRUE(r.startMs && r.saveMs && r.fileBytes && r.seconds && r.frames);
    EXPECT_GE(*r.startMs, RecordingFlow::kSettleMs);
    EXPECT_EQ(*r.fileBytes, QFileInfo(path).size());
    EXPECT_GT(*r.seconds, 0.3);
    EXPECT_GE(*r.frames, 1);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.endedEarly);

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].url.toLocalFile(), path);
    EXPECT_FALSE(shown[0].gif);
    EXPECT_EQ(shown[0].seconds, *r.seconds);
    EXPECT_EQ(shown[0].pixelSize, Size(test::W, test::H));
    EXPECT_FALSE(shown[0].note);

    const CaptureRecord row = rows().front();
    EXPECT_EQ(row.kind, QStringLiteral("recording"));
    EXPECT_EQ(row.filePath, path);
    EXPECT_EQ(row.seconds, *r.seconds);
    EXPECT_EQ(row.rect, QStringLiteral("100,100 320x180"));
    EXPECT_EQ(row.screen, QStringLiteral("display1 1920x1080"));
    EXPECT_FALSE(row.imagePath);
    EXPECT_TRUE(alerts.empty());
}

// On a busy machine the first frame reaches the writer late: the movie then
// runs from that frame's time, and the recorder's clock, started when it
// arrived, falls short of it. The row and the card hold the movie's length
// as a player reads it, for a movie and for a GIF made from it.
TEST_F(RecordingFlowTest, ATakesLengthIsTheFinishedMoviesWhenTheClockFallsBehind) {
    source->firstFrameLate = 2 * media::kSecond;
    // A stand-in GIF: the GIF's length is its movie's, read from that.
    exportGIF = [](QString, QString to, int, int, TakeSaver::Cancel) -> QCoro::Task<tl::expected<void, RecordingError>> {
        co_return writeGIF(to);
    };
    for (const bool gif : {false, true}) {
        SCOPED_TRACE(gif ? "gif" : "movie");
        remake();
        const size_t before = rows().size();
        const std::shared_ptr<RecordingSession> s = begin(gif);
        ASSERT_TRUE(s);
        ASSERT_TRUE(waitFor([&] { return recording(*s); }, 10000));
        ASSERT_TRUE(waitFor([&] { return s->recorder().framesWritten() >= 2; }, 10000));
        s->bar().stopAction();
        ASSERT_TRUE(waitFor([&] { return rows().size() == before + 1; }, 15000));

        const CaptureRecord row = rows().front();
        ASSERT_TRUE(row.seconds);
        // The movie the take was recorded to: the saved file, or the GIF's source.
        ASSERT_EQ(shown.size(), before + 1);
        const SavedTake& take = shown.back();
        const QString movie = gif ? take.sourceMovie.value_or(QUrl()).toLocalFile() : take.url.toLocalFile();
        ASSERT_FALSE(movie.isEmpty());
        const double probed =
            test::probe(movie).value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
        ASSERT_GT(probed, 2.0);
        // The fault this guards against: the clock alone is well short.
        EXPECT_LT(s->recorder().elapsed(), probed - 0.25);
        EXPECT_NEAR(*row.seconds, probed, 0.02);
        EXPECT_EQ(take.seconds, *row.seconds);
        EXPECT_EQ(receipts().back().seconds, row.seconds);
    }
}

TEST_F(RecordingFlowTest, AStopDuringTheStartWaitsForItAndThenSaves) {
    source->startGate = std::make_shared<Gate>();
    const std::shared_ptr<RecordingSession> s = begin();
    ASSERT_TRUE(waitFor([&] { return source->journal.starts == 1; }, 10000));
    s->bar().stopAction();
    EXPECT_FALSE(busy);
    EXPECT_FALSE(flow->recording());
    test::spin(200);
    EXPECT_TRUE(receipts().empty());
    source->startGate->open();
    ASSERT_TRUE(waitReceipts(1));
    EXPECT_EQ(receipts().front().outcome, QStringLiteral("saved"));
    EXPECT_EQ(source->journal.stops, 1);
    EXPECT_EQ(s->recorder().phase(), ScreenRecorder::Phase::idle);
    EXPECT_EQ(files(saveDir), QStringList{QStringLiteral("take recording.mp4")});
    EXPECT_TRUE(alerts.empty());
}

TEST_F(RecordingFlowTest, AStopBeforeTheRecorderStartsStillRecordsAndSaves) {
    const std::shared_ptr<RecordingSession> s = begin();
    s->bar().stopAction();  // within the pause before the start
    ASSERT_TRUE(waitReceipts(1));
    EXPECT_EQ(receipts().front().outcome, QStringLiteral("saved"));
    EXPECT_EQ(source->journal.starts, 1);
    EXPECT_EQ(source->journal.stops, 1);
    EXPECT_EQ(files(saveDir).size(), 1);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(RecordingFlowTest, CancelLeavesNoFileWhenEverItComes) {
    struct Case {
        const char* what;
        bool gateStart;   // the start waits at a gate
        bool afterStart;  // Cancel once the recorder runs
        int streams;      // streams made
    };
    const Case cases[] = {
        {"before the recorder starts", false, false, 0},
        {"while it starts", true, false, 1},
        {"while it records", false, true, 1},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        source->journal = {};
        source->startGate = c.gateStart ? std::make_shared<Gate>() : nullptr;
        const std::shared_ptr<RecordingSession> s = begin();
        if (c.gateStart) {
            ASSERT_TRUE(waitFor([&] { return source->journal.starts == 1; }, 10000)) << c.what;
        }
        if (c.afterStart) {
            ASSERT_TRUE(waitFor([&] { return recording(*s); }, 10000)) << c.what;
        }
        s->bar().cancelAction();
        EXPECT_FALSE(busy) << c.what;
        if (c.gateStart) source->startGate->open();
        ASSERT_TRUE(waitReceipts(++n)) << c.what;
        const RecordingUseRecord r = receipts().back();
        EXPECT_EQ(r.outcome, QStringLiteral("cancelled")) << c.what;
        EXPECT_TRUE(r.seconds && r.frames) << c.what;
        EXPECT_EQ(source->journal.streamsMade, c.streams) << c.what;
        EXPECT_EQ(source->journal.stops, c.streams) << c.what;
        EXPECT_EQ(s->recorder().phase(), ScreenRecorder::Phase::idle) << c.what;
        EXPECT_TRUE(files(saveDir).isEmpty()) << c.what;
        EXPECT_TRUE(files(workDir).isEmpty()) << c.what;
    }
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(rows().empty());
}

// Once Stop is pressed the take is being saved: a Cancel then changes
// nothing, and a new take may start while the last one is still saved.
TEST_F(RecordingFlowTest, CancelDuringTheStopChangesNothingAndANewTakeMayStartMeanwhile) {
    source->stopGate = std::make_shared<Gate>();
    const std::shared_ptr<RecordingSession> first = begin();
    ASSERT_TRUE(waitFor([&] { return recording(*first); }, 10000));
    first->bar().stopAction();
    first->bar().cancelAction();
    flow->finishRecording(first, false);
    test::spin(200);
    EXPECT_EQ(first->recorder().phase(), ScreenRecorder::Phase::stopping);

    const std::shared_ptr<RecordingSession> second = begin();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_NE(second->movieURL, first->movieURL);
    EXPECT_TRUE(busy);
    ASSERT_TRUE(waitFor([&] { return recording(*second); }, 10000));
    second->bar().stopAction();
    source->stopGate->open();
    ASSERT_TRUE(waitReceipts(2));
    for (const RecordingUseRecord& r : receipts()) EXPECT_EQ(r.outcome, QStringLiteral("saved"));
    QStringList names = files(saveDir);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("take recording 2.mp4"), QStringLiteral("take recording.mp4")}));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(RecordingFlowTest, ASaveThatFailsKeepsTheFinishedMovieAndSaysWhere) {
    struct Case {
        const char* what;
        bool recoveryFails;
    };
    const Case cases[] = {{"into the recovery folder", false}, {"where it was recorded", true}};
    // A save folder that cannot be made: a file stands where it would go.
    const QString blocker = test::freshDir(QStringLiteral("blocked")) + QStringLiteral("/file");
    ASSERT_TRUE(QFile(blocker).open(QIODevice::WriteOnly));
    defaults->set(QStringLiteral("saveFolder"), blocker + QStringLiteral("/Movies"));
    size_t n = 0;
    for (const Case& c : cases) {
        recoveryFolder = c.recoveryFails ? blocker + QStringLiteral("/Recovered") : recoveryDir;
        remake();
        alerts.clear();
        const std::shared_ptr<RecordingSession> s = begin();
        ASSERT_TRUE(waitFor([&] { return recording(*s); }, 10000)) << c.what;
        s->bar().stopAction();
        ASSERT_TRUE(waitReceipts(++n)) << c.what;
        ASSERT_TRUE(waitFor([&] { return !alerts.empty(); })) << c.what;

        const RecordingUseRecord r = receipts().back();
        EXPECT_EQ(r.outcome, QStringLiteral("failed")) << c.what;
        ASSERT_TRUE(r.error) << c.what;
        const QString kept = c.recoveryFails ? s->movieURL.toLocalFile()
                                             : recoveryDir + QStringLiteral("/take recording.mp4");
        EXPECT_EQ(alerts[0].title, QStringLiteral("Recording failed")) << c.what;
        EXPECT_TRUE(alerts[0].text.startsWith(*r.error)) << c.what;
        EXPECT_TRUE(alerts[0].text.contains(kept)) << alerts[0].text.toStdString();
        // The kept movie is whole.
        EXPECT_EQ(test::streamsOf(test::probe(kept), QStringLiteral("video")).size(), 1u) << c.what;
    }
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(rows().empty());
}

// The disk fills during the take, so its movie cannot be finished: what was
// written up to then is kept where the user can find it, and said so.
TEST_F(RecordingFlowTest, ATakeThatCannotBeFinishedKeepsWhatWasWritten) {
    const std::shared_ptr<RecordingSession> s = begin();
    ASSERT_TRUE(waitFor([&] { return recording(*s); }, 10000));
    ASSERT_EQ(source->journal.outputs.size(), 1u);
    RecordingOutput& out = *source->journal.outputs.back();
    const QString movie = s->movieURL.toLocalFile();
    // Noise does not compress: every frame adds tens of kilobytes.
    std::mt19937 rng(11);
    QImage noise(test::W, test::H, QImage::Format_RGB32);
    auto* px = reinterpret_cast<uint32_t*>(noise.bits());
    for (qsizetype i = 0; i < qsizetype(test::W) * test::H; ++i) px[i] = rng();
    const media::Nanos start = monotonicNow();
    int fed = 0;
    const auto feed = [&] {
        test::deliver(out, test::screenSample(noise, start + media::Nanos(++fed) * media::kSecond / 30),
                      StreamOutputType::screen);
    };
    // Some fragments on disk first.
    ASSERT_TRUE(waitFor([&] {
        feed();
        return QFileInfo(movie).size() > 100'000;
    }, 15000));

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit full = saved;
    full.rlim_cur = rlim_t(QFileInfo(movie).size() + 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    for (int i = 0; i < 60 && out.isRecording(); ++i) feed();
    s->bar().stopAction();
    const bool said = waitFor([&] { return !alerts.empty(); }, 15000);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(said);

    const QString kept = recoveryDir + QStringLiteral("/take recording.mp4");
    EXPECT_EQ(alerts[0].title, QStringLiteral("Recording failed"));
    EXPECT_TRUE(alerts[0].text.contains(kept)) << alerts[0].text.toStdString();
    // The kept movie plays up to where the disk filled.
    const std::vector<test::PacketTime> pictures = test::videoPackets(kept);
    EXPECT_GE(pictures.size(), 3u);
    EXPECT_EQ(test::decodeComplaints(kept), QString());
    EXPECT_FALSE(QFile::exists(movie));
    EXPECT_FALSE(QFile::exists(PendingTake::recordPath(movie)));
    EXPECT_TRUE(rows().empty());
}

TEST_F(RecordingFlowTest, AStartThatFailsIsReportedAndLeavesNothing) {
    source->startError = QStringLiteral("The screen cannot be read.");
    const std::shared_ptr<RecordingSession> s = begin();
    ASSERT_TRUE(waitReceipts(1));
    const RecordingUseRecord r = receipts().front();
    EXPECT_EQ(r.outcome, QStringLiteral("startFailed"));
    EXPECT_EQ(r.error, QStringLiteral("The screen cannot be read."));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, QStringLiteral("Recording failed"));
    EXPECT_EQ(alerts[0].text, QStringLiteral("The screen cannot be read."));
    EXPECT_FALSE(busy);
    EXPECT_FALSE(flow->recording());
    EXPECT_FALSE(s->bar().barPanel());
    EXPECT_EQ(source->journal.streamsMade, 1);  // no second try without sound asked
    EXPECT_TRUE(files(workDir).isEmpty());
}

TEST_F(RecordingFlowTest, SoundThatCannotStartGivesATakeWithoutSoundAndItsNote) {
    ErrorLines errors;
    defaults->set(QStringLiteral("recordingComputerAudio"), true);
    source->startError = QStringLiteral("No sound server answers.");
    source->startErrors = 1;
    const std::shared_ptr<RecordingSession> s = begin();
    ASSERT_TRUE(waitFor([&] { return recording(*s); }, 10000));
    s->bar().stopAction();
    ASSERT_TRUE(waitReceipts(1));
    ASSERT_EQ(source->journal.setups.size(), 2u);
    EXPECT_TRUE(source->journal.setups[0].options.capturesSystemAudio);
    EXPECT_FALSE(source->journal.setups[1].options.capturesSystemAudio);
    const RecordingUseRecord r = receipts().front();
    EXPECT_EQ(r.outcome, QStringLiteral("saved"));
    EXPECT_EQ(r.computerAudio, false);
    EXPECT_EQ(r.microphone, false);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].note, QStringLiteral("The sound could not start, so this take has none."));
    EXPECT_TRUE(errors.has(QStringLiteral("recording sound failed, picture only")));
    EXPECT_TRUE(alerts.empty());
}

// A sound source that cannot start is left out alone: the take starts again
// with the other one, the card names what is missing and why, and the log
// gives the reason in the clear.
TEST_F(RecordingFlowTest, ASoundSourceThatCannotStartIsLeftOutAloneAndNamed) {
    struct Case {
        const char* name;
        bool computer, microphone;
        SoundSource broken;
        bool computerAfter, microphoneAfter;
        const char* note;
        const char* logLine;
    } cases[] = {
        {"microphone", true, true, SoundSource::microphone, true, false,
         "The microphone was left out. No microphone was found.",
         "recording microphone left out: No microphone was found."},
        {"computer", true, true, SoundSource::computer, false, true,
         "The computer's sound was left out. There is no sound output to record.",
         "recording computer sound left out: There is no sound output to record."},
        {"microphone alone", false, true, SoundSource::microphone, false, false,
         "The microphone was left out. No microphone was found.",
         "recording microphone left out: No microphone was found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults = Defaults::inMemory();
        defaults->set(QStringLiteral("saveFolder"), saveDir);
        defaults->set(QStringLiteral("fileNamePattern"), QStringLiteral("take {method}"));
        defaults->set(QStringLiteral("recordingComputerAudio"), c.computer);
        if (c.microphone) defaults->set(QStringLiteral("recordingMicrophone"), QString());
        source = std::make_shared<FakeSource>();
        source->brokenSound = c.broken;
        source->brokenSoundReason = c.broken == SoundSource::microphone
                                        ? QStringLiteral("No microphone was found.")
                                        : QStringLiteral("There is no sound output to record.");
        shown.clear();
        remake();
        ErrorLines errors;
        const std::shared_ptr<RecordingSession> s = begin();
        ASSERT_TRUE(s);
        ASSERT_TRUE(waitFor([&] { return recording(*s); }, 10000));
        s->bar().stopAction();
        ASSERT_TRUE(waitFor([&] { return shown.size() == 1; }, 15000));
        ASSERT_EQ(source->journal.setups.size(), 2u);
        EXPECT_EQ(source->journal.setups[0].options.capturesSystemAudio, c.computer);
        EXPECT_EQ(source->journal.setups[0].options.capturesMicrophone, c.microphone);
        EXPECT_EQ(source->journal.setups[1].options.capturesSystemAudio, c.computerAfter);
        EXPECT_EQ(source->journal.setups[1].options.capturesMicrophone, c.microphoneAfter);
        EXPECT_EQ(shown[0].note, QString::fromUtf8(c.note));
        const RecordingUseRecord r = receipts().front();
        EXPECT_EQ(r.outcome, QStringLiteral("saved"));
        EXPECT_EQ(r.computerAudio, c.computerAfter);
        EXPECT_EQ(r.microphone, c.microphoneAfter);
        EXPECT_TRUE(errors.has(QString::fromUtf8(c.logLine)));
        EXPECT_TRUE(alerts.empty());
        ASSERT_TRUE(waitFor([&] { return files(workDir).isEmpty(); }));
        for (const QString& name : files(saveDir)) QFile::remove(saveDir + QLatin1Char('/') + name);
    }
}

TEST_F(RecordingFlowTest, AGIFTakeWithoutItsExportIsSavedAsTheMovieWithItsNote) {
    defaults->set(QStringLiteral("recordingComputerAudio"), true);
    defaults->set(QStringLiteral("recordingMicrophone"), QString());
    const std::shared_ptr<RecordingSession> s = begin(true);
    ASSERT_TRUE(waitFor([&] { return recording(*s); }, 10000));
    // A GIF take has 15 frames a second, no sound and no microphone note.
    EXPECT_EQ(source->journal.setups[0].options.framesPerSecond, 15);
    EXPECT_FALSE(source->journal.setups[0].options.capturesSystemAudio);
    EXPECT_FALSE(source->journal.setups[0].options.capturesMicrophone);
    EXPECT_FALSE(s->microphoneNote);
    s->bar().stopAction();
    ASSERT_TRUE(waitReceipts(1));
    ASSERT_TRUE(waitFor([&] { return !rows().empty(); }));
    EXPECT_EQ(files(saveDir), QStringList{QStringLiteral("take recording.mp4")});
    const RecordingUseRecord r = receipts().front();
    EXPECT_TRUE(r.gif);
    EXPECT_EQ(r.fps, 15);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].gif);
    EXPECT_EQ(shown[0].note, QStringLiteral("The GIF could not be made, so this is the movie."));
    EXPECT_EQ(rows().front().kind, QStringLiteral("recording"));
}

TEST_F(RecordingFlowTest, AGIFTakeIsExportedAndKeepsItsMovie) {
    std::vector<std::pair<QString, int>> asked_;
    std::optional<PendingTake> pendingDuringExport;
    exportGIF = [&asked_, &pendingDuringExport](QString movie, QString to, int fps, int maxWidth,
                                                TakeSaver::Cancel) -> QCoro::Task<tl::expected<void, RecordingError>> {
        asked_.push_back({movie, fps * 10000 + maxWidth});
        // What a launch after a kill here needs is beside the movie already.
        pendingDuringExport = PendingTake::read(PendingTake::recordPath(movie));
        co_return writeGIF(to);
    };
    ASSERT_NO_FATAL_FAILURE(recordAGIFTake());
    ASSERT_TRUE(pendingDuringExport);
    EXPECT_TRUE(pendingDuringExport->gif);
    EXPECT_EQ(pendingDuringExport->movie, asked_.at(0).first);
    EXPECT_FALSE(pendingDuringExport->saved);
    EXPECT_FALSE(pendingDuringExport->done);
    // Once the row is written the record says the take is done; the movie
    // stays for the card, which removes both.
    const QStringList records = PendingTake::records(workDir);
    ASSERT_EQ(records.size(), 1);
    const std::optional<PendingTake> done = PendingTake::read(records[0]);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->done);
    EXPECT_EQ(done->saved, saveDir + QStringLiteral("/take gif.gif"));
    EXPECT_EQ(files(saveDir), QStringList{QStringLiteral("take gif.gif")});
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].second, 15 * 10000 + 1200);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].gif);
    EXPECT_FALSE(shown[0].note);
    ASSERT_TRUE(shown[0].sourceMovie);
    EXPECT_EQ(shown[0].sourceMovie->toLocalFile(), asked_[0].first);
    EXPECT_TRUE(QFile::exists(asked_[0].first));
    EXPECT_EQ(rows().front().kind, QStringLiteral("gif"));
    EXPECT_EQ(copied, std::vector<QString>{saveDir + QStringLiteral("/take gif.gif")});
}

TEST_F(RecordingFlowTest, AGIFNameTakenDuringTheExportStepsOnToTheNextNumber) {
    // Another save takes the GIF's first free name while the export runs.
    QString theirs = saveDir + QStringLiteral("/take gif.gif");
    exportGIF = [theirs](QString, QString to, int, int, TakeSaver::Cancel) -> QCoro::Task<tl::expected<void, RecordingError>> {
        QFile other(theirs);
        if (!other.open(QIODevice::NewOnly)) co_return tl::unexpected(RecordingError::exportFailed(QStringLiteral("race")));
        other.write("theirs");
        other.close();
        co_return writeGIF(to);
    };
    ASSERT_NO_FATAL_FAILURE(recordAGIFTake());
    EXPECT_EQ(files(saveDir), (QStringList{QStringLiteral("take gif 2.gif"), QStringLiteral("take gif.gif")}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].gif);
    EXPECT_FALSE(shown[0].note);
    EXPECT_EQ(copied, std::vector<QString>{saveDir + QStringLiteral("/take gif 2.gif")});
    for (const auto& [name, bytes] : {std::pair{QStringLiteral("take gif.gif"), QByteArray("theirs")},
                                      std::pair{QStringLiteral("take gif 2.gif"), QByteArray("GIF89a")}}) {
        QFile f(saveDir + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), bytes) << name.toStdString();
    }
    // Nothing of the GIF is left in the work folder: only the kept movie and its record.
    for (const QString& name : files(workDir))
        EXPECT_TRUE(name.endsWith(QStringLiteral(".mp4")) || name.endsWith(QStringLiteral(".take"))) << name.toStdString();
}

// The save folder goes while the GIF is made (a disk unmounted, a folder
// removed): neither the GIF nor the movie in its place can be written, and
// the alert names both, the GIF first; the movie is kept.
TEST_F(RecordingFlowTest, AGIFTakeThatCannotBeSavedNamesTheGIFAndTheMovie) {
    const QString folder = saveDir;
    exportGIF = [folder](QString, QString to, int, int, TakeSaver::Cancel) -> QCoro::Task<tl::expected<void, RecordingError>> {
        QDir(folder).removeRecursively();
        QFile stray(folder);
        if (!stray.open(QIODevice::NewOnly)) co_return tl::unexpected(RecordingError::exportFailed(QStringLiteral("race")));
        co_return writeGIF(to);
    };
    remake();
    const std::shared_ptr<RecordingSession> s = begin(true);
    ASSERT_TRUE(waitFor([&] { return recording(*s); }, 10000));
    s->bar().stopAction();
    ASSERT_TRUE(waitFor([&] { return !alerts.empty(); }, 15000));
    EXPECT_EQ(alerts[0].title, QStringLiteral("Recording failed"));
    const QString text = alerts[0].text;
    const qsizetype gif = text.indexOf(saveDir + QStringLiteral("/take gif.gif"));
    const qsizetype movie = text.indexOf(saveDir + QStringLiteral("/take recording.mp4"));
    EXPECT_GE(gif, 0) << text.toStdString();
    EXPECT_GT(movie, gif) << text.toStdString();
    EXPECT_TRUE(text.contains(recoveryDir + QStringLiteral("/take recording.mp4"))) << text.toStdString();
    EXPECT_TRUE(shown.empty());
    QFile::remove(saveDir);
}

// A launch finishes what a kill left in the work folder, by the record kept
// beside each take from its start: a take killed while it recorded is saved
// from what its movie holds, one killed while it was saved is saved or gets
// its row; one that cannot be saved or played waits in the recovery folder
// and one notice says so.
TEST_F(RecordingFlowTest, ALaunchFinishesTheTakesAKillLeftUnsaved) {
    bool exportFails = false;
    exportGIF = [&exportFails](QString movie, QString to, int, int, TakeSaver::Cancel) -> QCoro::Task<tl::expected<void, RecordingError>> {
        if (exportFails || !QFileInfo(movie).isFile())
            co_return tl::unexpected(RecordingError::exportFailed(QStringLiteral("The movie can not be read.")));
        co_return writeGIF(to);
    };
    remake();
    enum class Left { movie, killedMovie, emptyMovie, damagedMovie, savedFile, savedFileWithRow, savedFileWithOldRow, doneMovie, nothing };
    enum class Record { whole, unreadable, none };
    struct Case {
        const char* name;
        bool gif;
        Left left;
        Record record;
        QStringList saved;      // the save folder afterwards
        const char* rowKind;    // the one history row afterwards; none when empty
        const char* keptTitle;  // the notice, and the movie waits in the recovery folder (none when lost); none when empty
    } cases[] = {
        {"movie killed while it records", false, Left::killedMovie, Record::whole, {QStringLiteral("take recording.mp4")}, "recording", ""},
        {"GIF killed while it records", true, Left::killedMovie, Record::whole, {QStringLiteral("take gif.gif")}, "gif", ""},
        {"killed before its first picture", false, Left::emptyMovie, Record::whole, {}, "", "Take lost"},
        {"GIF killed during its export", true, Left::movie, Record::whole, {QStringLiteral("take gif.gif")}, "gif", ""},
        {"movie killed before its move", false, Left::movie, Record::whole, {QStringLiteral("take recording.mp4")}, "recording", ""},
        {"movie killed after its move", false, Left::savedFile, Record::whole, {QStringLiteral("take recording.mp4")}, "recording", ""},
        {"GIF killed after its move", true, Left::savedFile, Record::whole, {QStringLiteral("take gif.gif")}, "gif", ""},
        {"row written, record not yet removed", false, Left::savedFileWithRow, Record::whole,
         {QStringLiteral("take recording.mp4")}, "recording", ""},
        {"killed after its move, a deleted file's row names it", false, Left::savedFileWithOldRow, Record::whole,
         {QStringLiteral("take recording.mp4")}, "recording", ""},
        {"GIF take saved, its card open", true, Left::doneMovie, Record::whole, {QStringLiteral("take gif.gif")}, "gif", ""},
        {"killed before anything was recorded", false, Left::nothing, Record::whole, {}, "", "Take lost"},
        {"a movie that cannot be played", false, Left::damagedMovie, Record::whole, {}, "", "Take could not be played"},
        {"a GIF that cannot be made", true, Left::movie, Record::whole, {}, "", "Takes kept"},
        {"a movie without its record", false, Left::killedMovie, Record::none, {}, "", "Takes kept"},
        {"a movie whose record cannot be read", false, Left::killedMovie, Record::unreadable, {}, "", "Takes kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& dir : {saveDir, workDir, recoveryDir}) {
            QDir(dir).removeRecursively();
            QDir().mkpath(dir);
        }
        for (const CaptureRecord& row : rows()) ASSERT_TRUE(store->remove(row.id));
        notices.clear();
        exportFails = QByteArray(c.keptTitle) == "Takes kept" && c.gif;

        PendingTake p;
        p.movie = TakeFiles::newMoviePath(workDir);
        p.gif = c.gif;
        p.startedAt = QDateTime::currentDateTime();
        p.appName = QStringLiteral("Editor");
        p.pixelWidth = test::W;
        p.pixelHeight = test::H;
        p.seconds = 1;
        p.fps = c.gif ? 15 : 30;
        p.rect = QStringLiteral("100,100 64x48");
        p.screen = QStringLiteral("Screen 1");
        const QString savedPath = saveDir + (c.gif ? QStringLiteral("/take gif.gif") : QStringLiteral("/take recording.mp4"));
        switch (c.left) {
        case Left::movie: test::counterMovie(p.movie, 15, 15); break;
        case Left::killedMovie:
            test::killedMovie(p.movie, 45, 30, 300);
            p.seconds = 0;  // killed before its length was known
            break;
        case Left::emptyMovie: ASSERT_TRUE(files::createExclusive(p.movie, "")); break;
        case Left::damagedMovie: ASSERT_TRUE(files::createExclusive(p.movie, "cut short")); break;
        case Left::savedFile:
        case Left::savedFileWithRow:
        case Left::savedFileWithOldRow:
        case Left::doneMovie:
            if (c.gif) {
                test::counterMovie(p.movie, 15, 15);  // a GIF take's movie stays beside its record
                ASSERT_TRUE(writeGIF(savedPath));
            } else {
                test::counterMovie(savedPath, 15, 15);
            }
            p.saved = savedPath;
            p.savedAs = files::identityOf(savedPath);
            p.done = c.left == Left::doneMovie;
            if (c.left == Left::savedFileWithRow || c.left == Left::savedFileWithOldRow) {
                // The take's own row, or one of an earlier take saved under the name and since deleted.
                const double ts = c.left == Left::savedFileWithRow ? double(QDateTime::currentMSecsSinceEpoch()) / 1000 : 1.0;
                ASSERT_TRUE(store->insert(QStringLiteral("recording"), std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, savedPath, 1.0, ts));
            }
            break;
        case Left::nothing: break;
        }
        if (c.record == Record::whole) {
            ASSERT_TRUE(p.write());
        } else if (c.record == Record::unreadable) {
            ASSERT_TRUE(files::createExclusive(PendingTake::recordPath(p.movie), "{not json"));
        }
        // What killed exports, copies, mixes and record writes left under
        // their own names; and a name merely like a record write's, which stays.
        for (const char* name : {"/.tarnwick-0a1b2c3d.gif", "/.tarnwick-plain-0a1b2c3d.mp4", "/merging-0A1B2C3D.mp4",
                                 "/.tarnwick-20451bd3ef0c.part", "/.tarnwick-notours.part"})
            ASSERT_TRUE(files::createExclusive(workDir + QLatin1String(name), ""));

        QCoro::waitFor(flow->recoverTakes());

        EXPECT_EQ(files(saveDir), c.saved);
        EXPECT_EQ(files(workDir), QStringList{QStringLiteral(".tarnwick-notours.part")});
        const std::vector<CaptureRecord> r = rows();
        if (*c.rowKind && c.left != Left::doneMovie) {
            ASSERT_EQ(r.size(), c.left == Left::savedFileWithOldRow ? 2u : 1u);
            EXPECT_EQ(r[0].kind, QString::fromUtf8(c.rowKind));
            EXPECT_EQ(r[0].filePath, std::optional<QString>(savedPath));
            if (c.left != Left::savedFileWithRow) {
                EXPECT_EQ(r[0].rect, p.rect);
                EXPECT_EQ(r[0].screen, p.screen);
            }
        } else {
            EXPECT_TRUE(r.empty());
        }
        if (c.left == Left::killedMovie && !c.saved.isEmpty()) {
            // What lay whole in the movie, as one plain movie or its GIF, with its length in the row.
            const QString movie = c.gif ? p.movie : savedPath;
            if (!c.gif) {
                EXPECT_FALSE(test::topLevelBoxes(savedPath).contains(QStringLiteral("moof")));
                const std::vector<int> seen = test::counters(savedPath, test::W, test::H);
                EXPECT_GE(seen.size(), 35u);
                for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], int(i));
                ASSERT_TRUE(r[0].seconds);
                EXPECT_NEAR(*r[0].seconds, double(seen.size()) / 30, 0.05);
            }
        }
        if (QByteArray(c.keptTitle) == "Take lost") {
            // Nothing to keep, said once.
            EXPECT_TRUE(files(recoveryDir).isEmpty());
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].title, QStringLiteral("Take lost"));
            EXPECT_TRUE(notices[0].text.contains(QStringLiteral("could not be kept"))) << notices[0].text.toStdString();
            notices.clear();
            QCoro::waitFor(flow->recoverTakes());
            EXPECT_TRUE(notices.empty());
        } else if (*c.keptTitle) {
            EXPECT_EQ(files(recoveryDir), QStringList{QStringLiteral("take recording.mp4")});
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].title, QString::fromUtf8(c.keptTitle));
            EXPECT_TRUE(notices[0].text.contains(QStringLiteral("\u201CRecovered Takes\u201D"))) << notices[0].text.toStdString();
            if (c.left == Left::damagedMovie) {
                EXPECT_TRUE(notices[0].text.contains(QStringLiteral("could not be played"))) << notices[0].text.toStdString();
                QFile kept(recoveryDir + QStringLiteral("/take recording.mp4"));
                ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
                EXPECT_EQ(kept.readAll(), QByteArray("cut short"));  // as it was
            } else {
                EXPECT_FALSE(test::topLevelBoxes(recoveryDir + QStringLiteral("/take recording.mp4")).contains(QStringLiteral("moof")));
            }
        } else if (!c.saved.isEmpty() && c.left != Left::savedFileWithRow && c.left != Left::doneMovie) {
            // Saved or given its row at this start (no card showed it): said
            // once, with where it is.
            EXPECT_TRUE(files(recoveryDir).isEmpty());
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].title, QStringLiteral("Take saved"));
            EXPECT_TRUE(notices[0].text.contains(QStringLiteral("\u201C") + c.saved[0] + QStringLiteral("\u201D")))
                << notices[0].text.toStdString();
            EXPECT_TRUE(notices[0].text.contains(QDir::toNativeSeparators(saveDir))) << notices[0].text.toStdString();
        } else {
            EXPECT_TRUE(files(recoveryDir).isEmpty());
            EXPECT_TRUE(notices.empty());
        }
    }
}

// A record is taken at its word only for the file it names by identity: a
// record naming the system's password file, a user's document, a file named
// .gif that is not the take's, or (an earlier version's record) a file by its
// name alone gets no row for that file, and the take's own movie is never
// removed on its word: it is saved as a take cut short is, or kept.
TEST_F(RecordingFlowTest, ARecordNamingAFileThatIsNotTheTakesIsNotTakenAtItsWord) {
    exportGIF = [](QString movie, QString to, int, int, TakeSaver::Cancel) -> QCoro::Task<tl::expected<void, RecordingError>> {
        if (!QFileInfo(movie).isFile())
            co_return tl::unexpected(RecordingError::exportFailed(QStringLiteral("The movie can not be read.")));
        co_return writeGIF(to);
    };
    remake();
    struct Case {
        const char* name;
        bool gif;
        bool done;
        QString names;           // the file the record names, by name only
        QByteArray itHolds;      // what that file holds (made in the save folder when it is there)
        bool movie;              // the take's movie is there
        QStringList saved;       // the save folder afterwards
        QString rowFile;         // the one row's file; no row when empty
        bool keptInRecovery;
    };
    const QString passwd = QStringLiteral("/etc/passwd");
    const QString letter = saveDir + QStringLiteral("/letter.odt");
    const QString fakeGIF = saveDir + QStringLiteral("/take gif.gif");
    const QString movieName = saveDir + QStringLiteral("/take recording.mp4");
    const Case cases[] = {
        {"the system's password file", false, false, passwd, {}, true, {QStringLiteral("take recording.mp4")}, movieName, false},
        {"a user's document", false, false, letter, "the user's letter", true,
         {QStringLiteral("letter.odt"), QStringLiteral("take recording.mp4")}, movieName, false},
        {"a file named .gif that is not one", true, false, fakeGIF, "not a GIF", true,
         {QStringLiteral("take gif 2.gif"), QStringLiteral("take gif.gif")}, saveDir + QStringLiteral("/take gif 2.gif"), false},
        {"said done, naming a file that is not the take's", true, true, fakeGIF, "not a GIF", true,
         {QStringLiteral("take gif.gif")}, QString(), true},
        {"an earlier version's record, its file by name alone", false, false, movieName, "a saved take", false,
         {QStringLiteral("take recording.mp4")}, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& dir : {saveDir, workDir, recoveryDir}) {
            QDir(dir).removeRecursively();
            QDir().mkpath(dir);
        }
        for (const CaptureRecord& row : rows()) ASSERT_TRUE(store->remove(row.id));
        notices.clear();
        if (c.names.startsWith(saveDir)) {
            ASSERT_TRUE(files::createExclusive(c.names, c.itHolds));
        }
        const QByteArray foreignBefore = readFile(c.names);

        PendingTake p;
        p.movie = TakeFiles::newMoviePath(workDir);
        p.gif = c.gif;
        p.startedAt = QDateTime::currentDateTime();
        p.pixelWidth = test::W;
        p.pixelHeight = test::H;
        p.seconds = 1;
        p.saved = c.names;
        p.done = c.done;
        if (c.movie) test::counterMovie(p.movie, 15, 15);
        ASSERT_TRUE(p.write());

        QCoro::waitFor(flow->recoverTakes());

        EXPECT_EQ(readFile(c.names), foreignBefore);
        EXPECT_EQ(files(saveDir), c.saved);
        const std::vector<CaptureRecord> r = rows();
        if (c.rowFile.isEmpty()) {
            EXPECT_TRUE(r.empty());
        } else {
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].filePath, std::optional<QString>(c.rowFile));
            EXPECT_EQ(r[0].kind, c.gif ? QStringLiteral("gif") : QStringLiteral("recording"));
        }
        if (c.gif && !c.keptInRecovery) {
            EXPECT_GT(QFileInfo(c.rowFile).size(), 0);
        }
        if (c.keptInRecovery) {
            const QStringList kept = files(recoveryDir);
            ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
            EXPECT_EQ(test::topLevelBoxes(recoveryDir + QLatin1Char('/') + kept[0]).isEmpty(), false);
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].title, QStringLiteral("Takes kept"));
        } else {
            EXPECT_TRUE(files(recoveryDir).isEmpty());
        }
        EXPECT_TRUE(PendingTake::records(workDir).isEmpty());
    }
}

// What a launch cannot finish as usual it keeps: a take whose last attempt
// ended the program is not tried again but kept as it is in "Recovered
// Takes", said once; a record whose identity has no inode, or that names a
// file that is no movie, is no word to delete the take's movie or to add a
// row on; a movie that is a link, or a second name of the user's own
// video, is never written through but set aside.
TEST_F(RecordingFlowTest, ALaunchKeepsEveryTakeItCannotFinish) {
    exportGIF = [](QString movie, QString to, int, int, TakeSaver::Cancel) -> QCoro::Task<tl::expected<void, RecordingError>> {
        if (!QFileInfo(movie).isFile())
            co_return tl::unexpected(RecordingError::exportFailed(QStringLiteral("The movie can not be read.")));
        co_return writeGIF(to);
    };
    remake();
    const QString elsewhere = test::freshDir(QStringLiteral("users-videos"));
    const QString video = elsewhere + QStringLiteral("/holiday.mp4");
    const QString letter = saveDir + QStringLiteral("/letter.odt");
    const QString fakeGIF = saveDir + QStringLiteral("/take gif.gif");
    const QString passwd = QStringLiteral("/etc/passwd");
    enum class Movie { killed, hardLink, symLink, hardLinkWithoutRecord };
    enum class Names { nothing, passwdWithoutInode, letterWithoutInode, textNamedGif };
    struct Case {
        const char* name;
        bool gif;
        bool done;
        bool finishing;      // the record says an attempt was under way
        Movie movie;
        Names names;
        QStringList saved;   // the save folder afterwards
        int rows;            // History rows afterwards
        bool kept;           // the take's movie, as it was, waits in "Recovered Takes", said once
        bool setAside;       // a link in the work folder is set aside there, untouched
    };
    const Case cases[] = {
        {"a movie whose last attempt ended the program", false, false, true, Movie::killed, Names::nothing, {}, 0, true, false},
        {"a GIF whose last attempt ended the program", true, false, true, Movie::killed, Names::nothing, {}, 0, true, false},
        {"an identity without an inode naming the password file", false, false, false, Movie::killed,
         Names::passwdWithoutInode, {QStringLiteral("take recording.mp4")}, 1, false, false},
        {"said done, an identity without an inode naming a document", true, true, false, Movie::killed,
         Names::letterWithoutInode, {QStringLiteral("letter.odt")}, 0, true, false},
        {"said done, naming by its identity a text file named .gif", true, true, false, Movie::killed, Names::textNamedGif,
         {QStringLiteral("take gif.gif")}, 0, true, false},
        {"a hard link to the user's video", false, false, false, Movie::hardLink, Names::nothing, {}, 0, false, true},
        {"a symbolic link to the user's video", false, false, false, Movie::symLink, Names::nothing, {}, 0, false, true},
        {"a hard link to the user's video, without a record", false, false, false, Movie::hardLinkWithoutRecord,
         Names::nothing, {}, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& dir : {saveDir, workDir, recoveryDir, elsewhere}) {
            QDir(dir).removeRecursively();
            QDir().mkpath(dir);
        }
        for (const CaptureRecord& row : rows()) ASSERT_TRUE(store->remove(row.id));
        notices.clear();

        PendingTake p;
        p.movie = TakeFiles::newMoviePath(workDir);
        p.gif = c.gif;
        p.startedAt = QDateTime::currentDateTime();
        p.pixelWidth = test::W;
        p.pixelHeight = test::H;
        p.seconds = 1;
        p.done = c.done;
        p.finishing = c.finishing;
        if (c.movie == Movie::killed) {
            test::killedMovie(p.movie, 45, 30, 300);
        } else {
            test::killedMovie(video, 45, 30, 300);
            const QByteArray from = QFile::encodeName(video), to = QFile::encodeName(p.movie);
            ASSERT_EQ(c.movie == Movie::symLink ? ::symlink(from.constData(), to.constData())
                                                : ::link(from.constData(), to.constData()),
                      0);
        }
        const QByteArray videoBefore = readFile(video);
        const QByteArray movieBefore = readFile(p.movie);
        switch (c.names) {
        case Names::nothing: break;
        case Names::passwdWithoutInode:
            p.saved = passwd;
            p.savedAs = files::FileIdentity{0, QFileInfo(passwd).size(), 0};
            break;
        case Names::letterWithoutInode:
            ASSERT_TRUE(files::createExclusive(letter, "the user's letter"));
            p.saved = letter;
            p.savedAs = files::FileIdentity{0, QFileInfo(letter).size(), 0};
            break;
        case Names::textNamedGif:
            ASSERT_TRUE(files::createExclusive(fakeGIF, "not a GIF"));
            p.saved = fakeGIF;
            p.savedAs = files::identityOf(fakeGIF);
            break;
        }
        const QByteArray namedBefore = p.saved ? readFile(*p.saved) : QByteArray();
        if (c.movie != Movie::hardLinkWithoutRecord) {
            ASSERT_TRUE(p.write());
        }

        QCoro::waitFor(flow->recoverTakes());

        if (p.saved) {
            EXPECT_EQ(readFile(*p.saved), namedBefore);
        }
        EXPECT_EQ(files(saveDir), c.saved);
        const std::vector<CaptureRecord> r = rows();
        ASSERT_EQ(int(r.size()), c.rows);
        for (const CaptureRecord& row : r) EXPECT_NE(row.filePath, p.saved);
        EXPECT_TRUE(PendingTake::records(workDir).isEmpty());
        if (c.kept) {
            const QStringList kept = files(recoveryDir);
            ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
            if (c.finishing) {
                EXPECT_EQ(readFile(recoveryDir + QLatin1Char('/') + kept[0]), movieBefore);  // as it was
            }
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].title, QStringLiteral("Takes kept"));
            EXPECT_TRUE(notices[0].text.contains(QStringLiteral("\u201CRecovered Takes\u201D")));
        } else {
            EXPECT_TRUE(files(recoveryDir).isEmpty());
        }
        if (c.setAside) {
            // The user's video is as it was, and so is its link, under a name no launch takes.
            EXPECT_EQ(readFile(video), videoBefore);
            const QStringList left = files(workDir);
            ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
            EXPECT_TRUE(left[0].startsWith(QFileInfo(p.movie).fileName() + QStringLiteral(".bad-"))) << left[0].toStdString();
            EXPECT_EQ(QFileInfo(workDir + QLatin1Char('/') + left[0]).isSymLink(), c.movie == Movie::symLink);
            EXPECT_TRUE(notices.empty());
            notices.clear();
            QCoro::waitFor(flow->recoverTakes());
            EXPECT_EQ(files(workDir), left);
            EXPECT_EQ(readFile(video), videoBefore);
        }
    }
}

// A launch whose attempt at a take ends without a crash leaves no mark
// behind: a take kept for a later launch is tried again there. Where
// "Recovered Takes" cannot be used (a file or a link in its place) the take
// waits in the work folder, said once a launch; nothing goes through the link.
TEST_F(RecordingFlowTest, ATakeKeptForALaterLaunchIsNotMarkedAsBeingFinished) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link in its place" : "a file in its place");
        const QString elsewhere = test::freshDir(QStringLiteral("elsewhere"));
        recoveryFolder = test::freshDir(QStringLiteral("blocked")) + QStringLiteral("/Recovered Takes");
        if (link) {
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(recoveryFolder).constData()), 0);
        } else {
            ASSERT_TRUE(files::createExclusive(recoveryFolder, "a file"));
        }
        remake();
        notices.clear();
        const PendingTake p = takeRecord(false);
        ASSERT_TRUE(files::createExclusive(p.movie, "cut short"));
        ASSERT_TRUE(p.write());
        const auto launch = std::make_shared<LaunchRecovery>();
        for (int again = 0; again < 2; ++again) {
            QCoro::waitFor(flow->recoverTakes(launch));
            const std::optional<PendingTake> now = PendingTake::read(PendingTake::recordPath(p.movie));
            ASSERT_TRUE(now);
            EXPECT_FALSE(now->finishing);
            EXPECT_EQ(readFile(p.movie), QByteArray("cut short"));
        }
        // Said once in this launch, whichever way it came.
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].title, QStringLiteral("Take waiting"));
        EXPECT_TRUE(notices[0].text.contains(QStringLiteral("\u201CRecovered Takes\u201D"))) << notices[0].text.toStdString();
        EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // The next launch says it again, and keeps the take once it can.
        QCoro::waitFor(flow->recoverTakes(std::make_shared<LaunchRecovery>()));
        EXPECT_EQ(notices.size(), 2u);
        QFile::remove(recoveryFolder);
        notices.clear();
        QCoro::waitFor(flow->recoverTakes(std::make_shared<LaunchRecovery>()));
        EXPECT_EQ(files(recoveryFolder), QStringList{QStringLiteral("take recording.mp4")});
        EXPECT_FALSE(QFileInfo::exists(p.movie));
        EXPECT_TRUE(PendingTake::records(workDir).isEmpty());
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].title, QStringLiteral("Take could not be played"));
    }
}

// What a launch keeps is its owner's to read: a take whose movie is at mode
// 000 goes to "Recovered Takes" readable and writable by its owner, said as
// one that could not be read (one that could not be played when it was read
// and found damaged, as root reads every file).
TEST_F(RecordingFlowTest, WhatALaunchKeepsIsReadableByItsOwner) {
    struct Case {
        const char* name;
        bool damaged;  // the movie is cut inside its header
        bool record;   // with its record, else a movie alone
    } cases[] = {
        {"a movie at mode 000", false, true},
        {"a damaged movie at mode 000", true, true},
        {"a movie alone at mode 000", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool root = ::getuid() == 0;
        if (root && !c.damaged) continue;  // root reads every file: such a take is saved
        ASSERT_NO_FATAL_FAILURE(clearAll());
        const PendingTake p = takeRecord(false);
        if (c.damaged) {
            ASSERT_TRUE(files::createExclusive(p.movie, "cut short"));
        } else {
            test::counterMovie(p.movie, 15, 15);
        }
        if (c.record) {
            ASSERT_TRUE(p.write());
        }
        ASSERT_EQ(::chmod(QFile::encodeName(p.movie).constData(), 0), 0);

        QCoro::waitFor(flow->recoverTakes());

        const QStringList kept = files(recoveryDir);
        ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
        const QString keptFile = recoveryDir + QLatin1Char('/') + kept[0];
        EXPECT_EQ(QFileInfo(keptFile).permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (!c.damaged) {
            EXPECT_FALSE(test::topLevelBoxes(keptFile).isEmpty());
        }
        EXPECT_TRUE(files(saveDir).isEmpty());
        EXPECT_TRUE(rows().empty());
        ASSERT_EQ(notices.size(), 1u);
        const bool unread = !root;
        EXPECT_EQ(notices[0].title, unread ? QStringLiteral("Take could not be read") : QStringLiteral("Take could not be played"));
        EXPECT_TRUE(notices[0].text.contains(unread ? QStringLiteral("could not read") : QStringLiteral("could not be played")))
            << notices[0].text.toStdString();
    }
}

// A saved take whose row is missing gets it: its poster, a frame decoded
// from the file, is made under the record's mark; after an attempt that
// ended the program the row is written without one (the poster is not
// made again), and nothing is kept twice.
TEST_F(RecordingFlowTest, ASavedTakesRowIsFinishedUnderItsMark) {
    std::optional<bool> markedForPoster;
    int posters = 0;
    QString record;
    poster = [&](SavedTake) -> QCoro::Task<std::optional<QImage>> {
        ++posters;
        const std::optional<PendingTake> now = PendingTake::read(record);
        markedForPoster = now && now->finishing;
        co_return posterFrame();
    };
    writePostersIn(test::freshDir(QStringLiteral("posters")));
    remake();
    struct Case {
        const char* name;
        bool gif;
        bool finishing;  // its last attempt ended the program
    } cases[] = {
        {"a movie saved, its row missing", false, false},
        {"a GIF saved, its row missing", true, false},
        {"a movie saved, its poster ended the program", false, true},
        {"a GIF saved, its poster ended the program", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(clearAll());
        posters = 0;
        markedForPoster.reset();
        PendingTake p = takeRecord(c.gif);
        p.seconds = 1;
        p.finishing = c.finishing;
        const QString savedPath = saveDir + (c.gif ? QStringLiteral("/take gif.gif") : QStringLiteral("/take recording.mp4"));
        if (c.gif) {
            test::counterMovie(p.movie, 15, 15);
            ASSERT_TRUE(writeGIF(savedPath));
        } else {
            test::counterMovie(savedPath, 15, 15);
        }
        p.saved = savedPath;
        p.savedAs = files::identityOf(savedPath);
        ASSERT_TRUE(p.write());
        record = PendingTake::recordPath(p.movie);

        QCoro::waitFor(flow->recoverTakes());

        const std::vector<CaptureRecord> r = rows();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].filePath, std::optional<QString>(savedPath));
        if (c.finishing) {
            EXPECT_EQ(posters, 0);
            EXPECT_FALSE(r[0].imagePath);
        } else {
            EXPECT_EQ(posters, 1);
            EXPECT_EQ(markedForPoster, std::optional<bool>(true));
            EXPECT_TRUE(r[0].imagePath);
        }
        EXPECT_EQ(files(saveDir), QStringList{QFileInfo(savedPath).fileName()});
        EXPECT_TRUE(files(recoveryDir).isEmpty());
        EXPECT_TRUE(files(workDir).isEmpty());
        // No card showed it: said once.
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].title, QStringLiteral("Take saved"));
    }
}

// A quit while a launch finishes a take is no crash: the step under way
// stops (the GIF export sees its flag), the record's mark goes at once,
// nothing is kept aside and nothing is said; the next launch finishes the
// take as a launch with no quit does: saved, one row with its poster, said once.
TEST_F(RecordingFlowTest, AQuitDuringALaunchsFinishingLeavesTheTakeForTheNextLaunch) {
    enum class Hold { nothing, gif, poster };
    bool holding = false;  // a held step is under way
    Hold hold = Hold::nothing;
    bool stopSeen = false;
    exportGIF = [&](QString movie, QString to, int, int, TakeSaver::Cancel cancel) -> QCoro::Task<tl::expected<void, RecordingError>> {
        holding = hold == Hold::gif;
        while (hold == Hold::gif && !(cancel && cancel->load())) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        holding = false;
        if (cancel && cancel->load()) {
            stopSeen = true;
            co_return tl::unexpected(RecordingError::cancelled());
        }
        if (!QFileInfo(movie).isFile()) co_return tl::unexpected(RecordingError::exportFailed(QStringLiteral("gone")));
        co_return writeGIF(to);
    };
    std::shared_ptr<LaunchRecovery> launch;
    poster = [&](SavedTake) -> QCoro::Task<std::optional<QImage>> {
        holding = hold == Hold::poster;
        // Held until the test lets it go (a quit would have ended the event
        // loop, and nothing after it would run).
        while (hold == Hold::poster) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        holding = false;
        co_return posterFrame();
    };
    writePostersIn(test::freshDir(QStringLiteral("posters")));
    remake();
    struct Case {
        const char* name;
        bool gif;
        bool savedBefore;  // its file was saved before the kill: only the row is left
        Hold quitDuring;   // nothing: the launch is not quit
    } cases[] = {
        {"a GIF take, quit while its GIF is made", true, false, Hold::gif},
        {"the same, not quit", true, false, Hold::nothing},
        {"a saved movie take, quit while its poster is made", false, true, Hold::poster},
        {"the same, not quit", false, true, Hold::nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(clearAll());
        stopSeen = false;
        PendingTake p = takeRecord(c.gif);
        const QString savedPath = saveDir + (c.gif ? QStringLiteral("/take gif.gif") : QStringLiteral("/take recording.mp4"));
        if (c.savedBefore) {
            test::counterMovie(savedPath, 15, 15);
            p.saved = savedPath;
            p.savedAs = files::identityOf(savedPath);
            p.seconds = 1;
        } else {
            test::killedMovie(p.movie, 45, 30, 300);
        }
        ASSERT_TRUE(p.write());
        const QString record = PendingTake::recordPath(p.movie);

        hold = c.quitDuring;
        launch = std::make_shared<LaunchRecovery>();
        QCoro::Task<> first = flow->recoverTakes(launch);
        if (c.quitDuring != Hold::nothing) {
            ASSERT_TRUE(waitFor([&] { return holding; }, 15000));
            ASSERT_TRUE(PendingTake::read(record));
            EXPECT_TRUE(PendingTake::read(record)->finishing);
            launch->stop();
            // The mark is gone the moment the quit has stopped the launch.
            const std::optional<PendingTake> now = PendingTake::read(record);
            ASSERT_TRUE(now);
            EXPECT_FALSE(now->finishing);
            test::spin(100);
            EXPECT_TRUE(rows().empty());
            hold = Hold::nothing;
            QCoro::waitFor(std::move(first));
            EXPECT_EQ(stopSeen, c.quitDuring == Hold::gif);
            EXPECT_TRUE(notices.empty());
            EXPECT_TRUE(files(recoveryDir).isEmpty());
            ASSERT_TRUE(PendingTake::read(record));
            EXPECT_FALSE(PendingTake::read(record)->finishing);
            // The next launch, not quit.
            hold = Hold::nothing;
            launch = std::make_shared<LaunchRecovery>();
            QCoro::waitFor(flow->recoverTakes(launch));
        } else {
            QCoro::waitFor(std::move(first));
        }

        EXPECT_EQ(files(saveDir), QStringList{QFileInfo(savedPath).fileName()});
        const std::vector<CaptureRecord> r = rows();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].filePath, std::optional<QString>(savedPath));
        EXPECT_TRUE(r[0].imagePath);
        EXPECT_TRUE(files(recoveryDir).isEmpty());
        EXPECT_TRUE(files(workDir).isEmpty()) << files(workDir).join(' ').toStdString();
        // Saved, or given its row, at the launch that was not quit: said
        // once. A row whose writing the quit found under way is finished by
        // the attempt it stopped, which says nothing as the program ends.
        if (c.savedBefore && c.quitDuring != Hold::nothing) {
            EXPECT_TRUE(notices.empty());
        } else {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].title, QStringLiteral("Take saved"));
        }
    }
}

// The work folder opened to others is closed to them, as the other folders
// of ours are, and takes go on; a link in its place is refused.
TEST_F(RecordingFlowTest, AWorkFolderOpenToOthersIsClosedNotRefused) {
    const QString folder = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) + QStringLiteral("/tarnwick/takes");
    ASSERT_TRUE(TakeFiles::workFolder());
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const auto opened = TakeFiles::workFolder();
    ASSERT_TRUE(opened) << opened.error().toStdString();
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther |
                                                 QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup),
              QFileDevice::Permissions{});
    const QString aside = folder + QStringLiteral(".mine");
    ASSERT_TRUE(QDir().rename(folder, aside));
    ASSERT_EQ(::symlink(QFile::encodeName(aside).constData(), QFile::encodeName(folder).constData()), 0);
    EXPECT_FALSE(TakeFiles::workFolder());
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(aside, folder));
}

// Links and files not of the program's own making in the work folder stay as they are.
TEST_F(RecordingFlowTest, ALaunchLeavesWhatIsNotATakeAlone) {
    const QString elsewhere = test::freshDir(QStringLiteral("elsewhere")) + QStringLiteral("/holiday.mp4");
    test::counterMovie(elsewhere, 15, 15);
    const QString link = workDir + QStringLiteral("/tarnwick-take-L.mp4");
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(link).constData()), 0);
    const QString other = workDir + QStringLiteral("/notes.txt");
    ASSERT_TRUE(files::createExclusive(other, "mine"));
    QCoro::waitFor(flow->recoverTakes());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(elsewhere).isFile());
    EXPECT_TRUE(QFileInfo(other).isFile());
    EXPECT_TRUE(files(recoveryDir).isEmpty());
    EXPECT_TRUE(notices.empty());
}

TEST_F(RecordingFlowTest, ACaptureTheSystemEndsIsSavedAndSaysItEndedEarly) {
    const std::shared_ptr<RecordingSession> s = begin();
    ASSERT_TRUE(waitFor([&] { return recording(*s) && s->recorder().framesWritten() >= 1; }, 10000));
    std::shared_ptr<RecordingOutput> out = source->journal.outputs.at(0);
    out->streamStopped(QStringLiteral("The display went away."));
    ASSERT_TRUE(waitReceipts(1));
    EXPECT_FALSE(busy);
    const RecordingUseRecord r = receipts().front();
    EXPECT_EQ(r.outcome, QStringLiteral("saved"));
    EXPECT_EQ(r.endedEarly, true);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].note, QStringLiteral("The capture stopped early, so the take ends there."));
}

TEST_F(RecordingFlowTest, TakenNamesStepOnAndAreLeftAlone) {
    for (const char* name : {"take recording.mp4", "take recording 2.mp4"}) {
        QFile f(saveDir + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine");
    }
    const std::shared_ptr<RecordingSession> s = begin();
    ASSERT_TRUE(waitFor([&] { return recording(*s); }, 10000));
    s->bar().stopAction();
    ASSERT_TRUE(waitReceipts(1));
    EXPECT_EQ(copied, std::vector<QString>{saveDir + QStringLiteral("/take recording 3.mp4")});
    for (const char* name : {"take recording.mp4", "take recording 2.mp4"}) {
        QFile f(saveDir + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("mine"));
    }
}

TEST_F(RecordingFlowTest, NoAccessOrNoDisplayStartsNoTake) {
    granted = false;
    flow->beginRecording(kArea, false);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(flow->recording());
    granted = true;
    flow->beginRecording(Rect(5000, 5000, 100, 100), false);
    EXPECT_FALSE(flow->recording());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, QStringLiteral("Recording failed"));
    EXPECT_EQ(alerts[0].text, QStringLiteral("No display matches the selected area."));
    EXPECT_FALSE(busy);
    EXPECT_EQ(source->journal.streamsMade, 0);
    EXPECT_TRUE(receipts().empty());
}

// The bar's clock reads the writer's counters; a writer busy with a sample
// never holds it up: with the writer held, the clock's update holds nothing.
TEST_F(RecordingFlowTest, TheClockNeverWaitsForTheWriter) {
    const std::shared_ptr<RecordingSession> s = begin();
    ASSERT_TRUE(waitFor([&] { return recording(*s); }, 10000));
    ASSERT_TRUE(waitFor([&] { return s->recorder().elapsed() >= 1; }, 10000));
    // The writer held until the update is done; a watchdog lets it go after
    // ten seconds, so that an update that waits for it fails, not hangs.
    struct Gate {
        std::mutex mu;
        std::condition_variable changed;
        bool open = false;
        void release() {
            std::lock_guard<std::mutex> hold(mu);
            open = true;
            changed.notify_all();
        }
    };
    const auto gate = std::make_shared<Gate>();
    source->journal.outputs.at(0)->queue().async([gate] {
        std::unique_lock<std::mutex> hold(gate->mu);
        gate->changed.wait(hold, [&] { return gate->open; });
    });
    std::thread watchdog([gate] {
        std::unique_lock<std::mutex> hold(gate->mu);
        gate->changed.wait_for(hold, std::chrono::seconds(10), [&] { return gate->open; });
        gate->open = true;
        gate->changed.notify_all();
    });
    const double before = s->recorder().elapsed();
    test::HoldWatch watch;
    EXPECT_TRUE(test::runAsEvent([&] { s->bar().updateElapsed(); }));
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
    const double after = s->recorder().elapsed();
    gate->release();
    watchdog.join();
    const QString shown = s->bar().timeLabel()->text();
    EXPECT_TRUE(shown == RecordingControlBar::elapsedText(before) || shown == RecordingControlBar::elapsedText(after))
        << shown.toStdString() << " after " << before << " s";
    s->bar().cancelAction();
    ASSERT_TRUE(waitReceipts(1));
}

// No camera: withheld by the desktop, or none there.
class NoCameras final : public CameraProvider {
public:
    explicit NoCameras(CameraAccess access) : access_(access) {}
    CameraAccess access() const override { return access_; }
    std::vector<CameraDevice> cameras() const override { return {}; }
    std::optional<CameraDevice> defaultCamera() const override { return std::nullopt; }
    std::unique_ptr<CameraFeed> open(const CameraDevice&) const override { return nullptr; }

private:
    CameraAccess access_;
};

TEST_F(RecordingFlowTest, TheExtrasJoinTheTakeAndLeaveWithItsBar) {
    defaults->set(QStringLiteral("recordingCamera"), QString());  // the default camera
    defaults->set(QStringLiteral("recordingKeystrokes"), QStringLiteral("all"));
    defaults->set(QStringLiteral("recordingDoNotDisturb"), true);
    remake();
    const std::shared_ptr<RecordingSession> s = begin();
    ASSERT_TRUE(s);
    // The bubble shows with the bar, inside the area, and is not left out
    // of the take: only the bar and the outline are.
    ASSERT_TRUE(s->camera && s->camera->panel());
    EXPECT_TRUE(s->camera->panel()->isVisible());
    EXPECT_TRUE(kArea.contains(s->camera->frame()));
    ASSERT_TRUE(waitFor([&] { return recording(*s) && s->keys; }, 10000));
    EXPECT_EQ(source->journal.setups[0].plan.leaveOut.size(), 2u);
    // Notifications are held for the take.
    ASSERT_TRUE(waitFor([&] { return quietFake->calls == QStringList{QStringLiteral("on")}; }, 10000));

    // A key pressed anywhere shows in the label inside the area.
    ASSERT_TRUE(onKey_);
    KeyPress press;
    press.keycode = 54;  // c
    press.modifiers = KeyCtrl;
    press.base = QStringLiteral("c");
    press.time = 1'000'000'000;
    onKey_(press);
    ASSERT_TRUE(s->keys->panel());
    EXPECT_EQ(s->keys->shown(), QStringList{QStringLiteral("Ctrl+C")});
    EXPECT_TRUE(kArea.contains(s->keys->frame()));
    const QPointer<QWidget> bubble(s->camera->panel());
    const QPointer<QWidget> label(s->keys->panel());

    s->bar().stopAction();
    // The bar, the bubble and the label go together, and the keys are no
    // longer watched.
    EXPECT_FALSE(s->camera);
    EXPECT_FALSE(s->keys);
    EXPECT_TRUE(!bubble || !bubble->isVisible());
    EXPECT_TRUE(!label || !label->isVisible());
    EXPECT_FALSE(onKey_);
    ASSERT_TRUE(waitReceipts(1));
    ASSERT_TRUE(waitFor([&] { return quietFake->calls.size() == 2; }, 10000));
    EXPECT_EQ(quietFake->calls, (QStringList{QStringLiteral("on"), QStringLiteral("off")}));
    const RecordingUseRecord r = receipts().front();
    EXPECT_EQ(r.camera, QStringLiteral("on"));
    EXPECT_EQ(r.keystrokes, QStringLiteral("all"));
    EXPECT_EQ(r.doNotDisturb, QStringLiteral("turnOn"));
    EXPECT_EQ(r.outcome, QStringLiteral("saved"));
    ASSERT_TRUE(waitFor([&] { return !shown.empty(); }));
    EXPECT_FALSE(shown[0].note);
    EXPECT_TRUE(shown[0].notes.empty());
}

TEST_F(RecordingFlowTest, ExtrasThatCannotRunAreLeftOutAndNotedWithoutStoppingTheTake) {
    struct Case {
        const char* what;
        std::shared_ptr<CameraProvider> cameras;
        bool keys;
        quiet::Presence::Kind quiet;
        std::optional<bool> held;
        std::optional<QString> camera, keystrokes, dnd;
        std::vector<QString> notes;
    };
    const QString keysNote = QStringLiteral("Keystrokes were left out: the desktop does not report key presses to Tarnwick.");
    const QString deniedNote = QStringLiteral("The camera was left out. Turn it on for Tarnwick in Settings.");
    const QString noCameraNote = QStringLiteral("The camera was left out: none was found.");
    const QString quietNote = QStringLiteral("Do Not Disturb stayed off: the desktop would not hold notifications.");
    const Case cases[] = {
        {"everything left out, noted in the card's order", std::make_shared<NoCameras>(CameraAccess::denied), false,
         quiet::Presence::Kind::missing, false, QStringLiteral("denied"), QStringLiteral("denied"),
         QStringLiteral("missing"), {keysNote, deniedNote, quietNote}},
        {"no such camera falls back to the default; held already", cameras, true, quiet::Presence::Kind::ready, true,
         QStringLiteral("on"), QStringLiteral("all"), QStringLiteral("alreadyOn"), {}},
        {"no camera at all", std::make_shared<NoCameras>(CameraAccess::authorized), true, quiet::Presence::Kind::ready,
         false, QStringLiteral("noCamera"), QStringLiteral("all"), QStringLiteral("turnOn"), {noCameraNote}},
    };
    for (const Case& c : cases) {
        defaults->set(QStringLiteral("recordingCamera"), QStringLiteral("no-such-camera"));
        defaults->set(QStringLiteral("recordingKeystrokes"), QStringLiteral("all"));
        defaults->set(QStringLiteral("recordingDoNotDisturb"), true);
        cameras = c.cameras;
        keysReported = c.keys;
        quietFake->present.kind = c.quiet;
        quietFake->on = c.held;
        quietFake->calls.clear();
        shown.clear();
        remake();
        const size_t before = receipts().size();
        const std::shared_ptr<RecordingSession> s = begin();
        ASSERT_TRUE(s) << c.what;
        ASSERT_TRUE(waitFor([&] { return recording(*s); }, 10000)) << c.what;
        test::spin(200);
        s->bar().stopAction();
        ASSERT_TRUE(waitReceipts(before + 1)) << c.what;
        ASSERT_TRUE(waitFor([&] { return !shown.empty(); })) << c.what;
        const RecordingUseRecord r = receipts().back();
        EXPECT_EQ(r.outcome, QStringLiteral("saved")) << c.what;
        EXPECT_EQ(r.camera, c.camera) << c.what;
        EXPECT_EQ(r.keystrokes, c.keystrokes) << c.what;
        EXPECT_EQ(r.doNotDisturb, c.dnd) << c.what;
        EXPECT_EQ(shown[0].notes, c.notes) << c.what;
        EXPECT_EQ(shown[0].note, c.notes.empty() ? std::nullopt : std::optional<QString>(c.notes.front())) << c.what;
        // Nothing the user had is let go: only a hold this take made.
        if (c.dnd != QStringLiteral("turnOn")) {
            EXPECT_TRUE(quietFake->calls.isEmpty()) << c.what;
        }
    }
}
