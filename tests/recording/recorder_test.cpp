// The screen recorder's life with streams that the tests drive: refusals
// that change nothing, a take from start to movie, and every overlap of
// start, stop, cancel and the system's end of a capture, including the late
// reports of an earlier take. Real movies are written and read back.
#include "fake_take_source.h"
#include "movie_check.h"
#include "platform/capture_stream.h"
#include "recording/menu_bar_strip.h"
#include "recording/recording_output.h"
#include "recording/screen_recorder.h"
#include "recording/take_source.h"
#include "support/test_env.h"
#include "system/log.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <gtest/gtest.h>
#include <mutex>
#include <qcoro/qcorofuture.h>

using namespace tw;
using Phase = tw::ScreenRecorder::Phase;
using tw::test::ErrorLines;
using tw::test::FakeSource;
using tw::test::Gate;
using tw::test::launch;

namespace {

// One point is one pixel here, since the rectangle and the pixel size get the same numbers. The
// area starts at 10,10, inside a 1920 x 1080 screen whose usable part is 24 points shorter. Tests
// change single fields of the copy they get to make it unusable.
CaptureTarget target(int w = test::W, int h = test::H) {
    CaptureTarget t;
    t.displayID = 1;
    t.localRect = Rect(10, 10, w, h);
    t.globalRect = t.localRect;
    t.pixelWidth = w;
    t.pixelHeight = h;
    t.screenFrame = Rect(0, 0, 1920, 1080);
    t.visibleFrame = Rect(0, 0, 1920, 1056);
    return t;
}

// Gives a path only; no file is made there. Callers rely on a later call leaving earlier paths
// alone: the refusal test creates a file at one path, asks for more, and then expects the first
// file to be there still.
QUrl movieURL(const QString& name = QStringLiteral("take.mp4")) {
    return QUrl::fromLocalFile(test::freshDir(QStringLiteral("takes")) + QLatin1Char('/') + name);
}

using StartAnswer = tl::expected<void, RecordingError>;
using StopAnswer = tl::expected<QUrl, RecordingError>;

// Turns the event loop until the start has answered. With a closed start gate it suits only starts
// that are refused before they reach the gate; one that got as far as the gate would wait here for
// good, because nothing after this call could open it.
StartAnswer startNow(ScreenRecorder& r, CaptureTarget t, QUrl url, RecordingOptions o = {}) {
    return QCoro::waitFor(r.start(t, {}, o, url));
}

} // namespace

TEST(ScreenRecorder, EvenSizesAndFrameIntervals) {
    // Each entry is a size asked for and the size expected. Odd numbers go down to the even one
    // below, so 7 gives 6 and 1081 gives 1080, and a negative number gives 0, as -3 does.
    const std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> sizes{
        {{7, 8}, {6, 8}}, {{1, 3}, {0, 2}}, {{-3, 2}, {0, 2}}, {{1920, 1081}, {1920, 1080}}};
    for (const auto& [in, out] : sizes) EXPECT_EQ(ScreenRecorder::evenPixelSize(in.first, in.second), out);
    EXPECT_EQ(ScreenRecorder::frameInterval(30), media::kSecond / 30);
    EXPECT_EQ(ScreenRecorder::frameInterval(60), media::kSecond / 60);
    // Zero frames a second counts as one, so the division has a usable divisor.
    EXPECT_EQ(ScreenRecorder::frameInterval(0), media::kSecond);
    // The rate is held to the largest 32-bit signed number. The low 32 bits of 2^40 are all zero,
    // so merely cutting the number down to 32 bits would give 0 instead.
    EXPECT_EQ(ScreenRecorder::frameInterval(int64_t(1) << 40), media::kSecond / 2147483647);
}

// One recorder goes through all the cases. A refusal that left it in another phase would therefore
// show at once, and would also turn the next case's answer into alreadyRecording.
TEST(ScreenRecorder, RefusalsChangeNothing) {
    auto source = std::make_shared<FakeSource>();
    ScreenRecorder r(source);
    struct Case {
        const char* what;
        CaptureTarget target;
        RecordingOptions options;
        QUrl url;
        RecordingError::Kind kind;
    };
    // A width of 1 becomes 0 when made even, so no picture would be left to record.
    CaptureTarget narrow = target(1, 50);
    CaptureTarget nullRect = target();
    // Only the rectangle is spoilt in this and the next two targets; their pixel sizes stay valid.
    // The refusal must then come from looking at the rectangle itself, not from the size in
    // pixels.
    nullRect.localRect = Rect::null();
    CaptureTarget infinite = target();
    infinite.localRect = Rect::infinite();
    CaptureTarget flat = target();
    flat.localRect = Rect(0, 0, 100, 0);
    RecordingOptions noFrames;
    noFrames.framesPerSecond = 0;
    const QUrl existing = movieURL();
    // The temporary QFile closes at the end of this statement and leaves an empty file behind,
    // which is enough to count as an existing output.
    QFile(existing.toLocalFile()).open(QIODevice::WriteOnly);
    const QUrl link = movieURL(QStringLiteral("link.mp4"));
    // QFile::exists follows links and answers false for one whose target is gone. The path is
    // taken all the same, so the recorder has to notice the link itself.
    QFile::link(QStringLiteral("/nonexistent/target"), link.toLocalFile());
    const std::vector<Case> cases{
        {"one pixel wide", narrow, {}, movieURL(), RecordingError::Kind::invalidOptions},
        {"null area", nullRect, {}, movieURL(), RecordingError::Kind::invalidOptions},
        {"infinite area", infinite, {}, movieURL(), RecordingError::Kind::invalidOptions},
        {"flat area", flat, {}, movieURL(), RecordingError::Kind::invalidOptions},
        {"zero frames a second", target(), noFrames, movieURL(), RecordingError::Kind::invalidOptions},
        {"not a file", target(), {}, QUrl(QStringLiteral("https://example.invalid/take.mp4")),
         RecordingError::Kind::invalidOptions},
        {"file exists", target(), {}, existing, RecordingError::Kind::outputExists},
        {"dangling link", target(), {}, link, RecordingError::Kind::outputExists},
    };
    for (const Case& c : cases) {
        const StartAnswer a = startNow(r, c.target, c.url, c.options);
        ASSERT_FALSE(a) << c.what;
        EXPECT_EQ(a.error().kind(), c.kind) << c.what;
        // The invalid choices share one text, so the kind and this sentence are all a caller
        // learns; which of the area, rate or file was wrong is not told.
        if (c.kind == RecordingError::Kind::invalidOptions) {
            EXPECT_EQ(a.error().description(), QStringLiteral("Choose a valid area, frame rate and output file."));
        }
        EXPECT_EQ(r.phase(), Phase::idle) << c.what;
    }
    // A refusal comes before the source is asked for a stream, so there is nothing to tear down
    // after it.
    EXPECT_EQ(source->journal.streamsMade, 0);
    EXPECT_TRUE(QFile::exists(existing.toLocalFile()));
    // Stopping with nothing running is refused too.
    const StopAnswer s = QCoro::waitFor(r.stop());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), RecordingError::Kind::notRecording);
    // Were cancel to wait for a take that does not exist, this line would never return.
    QCoro::waitFor(r.cancel());  // returns at once
    EXPECT_EQ(r.phase(), Phase::idle);
}

TEST(ScreenRecorder, ATakeFromStartToMovieKeepsItsLengthAfterwards) {
    auto source = std::make_shared<FakeSource>();
    ScreenRecorder r(source);
    const QUrl url = movieURL();
    // An odd size is recorded at the even size below it.
    const StartAnswer a = startNow(r, target(test::W + 1, test::H + 1), url);
    ASSERT_TRUE(a) << a.error().description().toStdString();
    EXPECT_EQ(r.phase(), Phase::recording);
    ASSERT_EQ(source->journal.setups.size(), 1u);
    EXPECT_EQ(source->journal.setups[0].width, test::W);
    EXPECT_EQ(source->journal.setups[0].height, test::H);
    EXPECT_EQ(source->journal.setups[0].frameInterval, media::kSecond / 30);
    // The frame count rises only when a frame is written, some time after the start has answered,
    // so it is waited for and not read at once.
    EXPECT_TRUE(test::waitFor([&] { return r.framesWritten() == 1; }, 10000));
    // The pause gives the clock something to show: 300 ms of waiting against the 0.2 s asked for
    // below leaves room for coarse timers.
    test::spin(300);
    EXPECT_TRUE(r.isRecording());
    EXPECT_GT(r.elapsed(), 0.2);

    const StopAnswer done = QCoro::waitFor(r.stop());
    ASSERT_TRUE(done) << done.error().description().toStdString();
    EXPECT_EQ(*done, url);
    EXPECT_EQ(r.phase(), Phase::idle);
    EXPECT_FALSE(r.isRecording());
    EXPECT_EQ(source->journal.stops, 1);
    EXPECT_GT(r.elapsed(), 0.2);  // the finished take's length stays
    // Still 1 after the pause and the stop: the count, like the length, outlives a successful
    // stop.
    EXPECT_EQ(r.framesWritten(), 1);
    EXPECT_FALSE(r.finishedEndedEarly());
    const QJsonObject probed = test::probe(url.toLocalFile());
    const auto video = test::streamsOf(probed, QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].value(QStringLiteral("width")).toInt(), test::W);
    EXPECT_EQ(video[0].value(QStringLiteral("height")).toInt(), test::H);
    // Only one frame was counted, yet the movie must last over 0.25 s. Its picture therefore has
    // to be held up to the stop, not end with the frame's own interval of 1/30 s.
    EXPECT_GT(probed.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble(), 0.25);

    // The recorder takes another take afterwards.
    const QUrl second = movieURL();
    // Started before the take is asked for, so the time it shows covers the whole start and is an
    // upper bound for the new take's clock.
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(startNow(r, target(), second));
    // A new take starts from nothing: its clock is within the time since it
    // was asked for, where one going on from the last take's would be past it.
    EXPECT_LE(r.elapsed(), double(sinceStart.nsecsElapsed()) / 1e9);
    QCoro::waitFor(r.cancel());
    EXPECT_FALSE(QFile::exists(second.toLocalFile()));
    // A cancelled take leaves no length and no frames, unlike a finished one, whose numbers stay
    // readable.
    EXPECT_EQ(r.elapsed(), 0);
    EXPECT_EQ(r.framesWritten(), 0);
}

TEST(ScreenRecorder, StartingTwiceOrStoppingWhileStartingIsRefused) {
    auto source = std::make_shared<FakeSource>();
    // While the gate is closed the set-up cannot finish, which keeps the recorder in the starting
    // phase for as long as the test needs it there.
    source->startGate = std::make_shared<Gate>();
    ScreenRecorder r(source);
    const QUrl url = movieURL();
    // The start runs on while the test goes on. Its answer appears in the shared optional once it
    // is there, so has_value() on it means that the start has answered, not that it succeeded.
    auto first = launch(r.start(target(), {}, {}, url));
    test::spin(20);
    EXPECT_EQ(r.phase(), Phase::starting);
    // This can return although the gate is closed, because the phase is looked at before the
    // source is used.
    const StartAnswer again = startNow(r, target(), movieURL());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), RecordingError::Kind::alreadyRecording);
    const StopAnswer early = QCoro::waitFor(r.stop());
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().kind(), RecordingError::Kind::notRecording);
    EXPECT_EQ(r.phase(), Phase::starting);  // the refusals moved nothing

    source->startGate->open();
    ASSERT_TRUE(test::waitFor([&] { return first->has_value(); }, 10000));
    // The first star reaches the optional, the second the answer in it; the answer is true when
    // the start succeeded.
    EXPECT_TRUE(**first);
    EXPECT_EQ(r.phase(), Phase::recording);
    const StartAnswer whileRecording = startNow(r, target(), movieURL());
    EXPECT_EQ(whileRecording.error().kind(), RecordingError::Kind::alreadyRecording);
    ASSERT_TRUE(test::waitFor([&] { return r.framesWritten() == 1; }, 10000));
    // The refused starts and the early stop must not have harmed the first take: it still stops
    // normally and leaves its movie at the first path.
    ASSERT_TRUE(QCoro::waitFor(r.stop()));
    EXPECT_TRUE(QFile::exists(url.toLocalFile()));
}

TEST(ScreenRecorder, CancelDuringTheStartLetsItFinishThenTearsItDown) {
    auto source = std::make_shared<FakeSource>();
    source->startGate = std::make_shared<Gate>();
    ScreenRecorder r(source);
    const QUrl url = movieURL();
    auto started = launch(r.start(target(), {}, {}, url));
    test::spin(20);
    // Not waited for, because this cancel cannot end before the gate opens further down.
    auto cancelled = launch(r.cancel());
    test::spin(20);
    EXPECT_EQ(r.phase(), Phase::cancelling);
    EXPECT_FALSE(*cancelled);  // it waits for the set-up, never cancels it
    // A second cancel while the first waits returns at once.
    auto secondCancel = launch(r.cancel());
    test::spin(10);
    EXPECT_TRUE(*secondCancel);
    const StopAnswer stopWhileCancelling = QCoro::waitFor(r.stop());
    EXPECT_EQ(stopWhileCancelling.error().kind(), RecordingError::Kind::notRecording);

    source->startGate->open();
    // One opened gate lets both calls end: the set-up completes, the cancel then tears it down,
    // and the start answers last or first without the test depending on which.
    ASSERT_TRUE(test::waitFor([&] { return *cancelled && started->has_value(); }, 10000));
    ASSERT_FALSE(**started);
    // The start itself went well, but its caller has to learn that there is no take, so it gets
    // cancelled and not a success.
    EXPECT_EQ((*started)->error().kind(), RecordingError::Kind::cancelled);
    EXPECT_EQ(r.phase(), Phase::idle);
    // Starts and stops must balance. A stream that was started after the cancel was asked for
    // still needs its one stop, or the capture would go on without an owner.
    EXPECT_EQ(source->journal.starts, 1);
    EXPECT_EQ(source->journal.stops, 1);  // the stream the set-up made was stopped
    EXPECT_FALSE(QFile::exists(url.toLocalFile()));
    EXPECT_EQ(r.elapsed(), 0);
}

TEST(ScreenRecorder, CancelWhileStoppingLeavesNoMovieAndTheStopFailsCancelled) {
    auto source = std::make_shared<FakeSource>();
    // Holds the stream's stop half done, so that the cancel can arrive between the request to stop
    // and the finished movie.
    source->stopGate = std::make_shared<Gate>();
    ScreenRecorder r(source);
    const QUrl url = movieURL();
    ASSERT_TRUE(startNow(r, target(), url));
    ASSERT_TRUE(test::waitFor([&] { return r.framesWritten() == 1; }, 10000));
    auto stopped = launch(r.stop());
    test::spin(20);
    EXPECT_EQ(r.phase(), Phase::stopping);
    // A recorder that is still stopping is busy: a new take has to wait until the phase is idle
    // again.
    const StartAnswer startWhileStopping = startNow(r, target(), movieURL());
    EXPECT_EQ(startWhileStopping.error().kind(), RecordingError::Kind::alreadyRecording);
    // Cancel is accepted in the stopping phase and takes it over. The movie is then thrown away
    // even though a stop had been asked for first.
    auto cancelled = launch(r.cancel());
    test::spin(20);
    EXPECT_EQ(r.phase(), Phase::cancelling);
    source->stopGate->open();
    ASSERT_TRUE(test::waitFor([&] { return *cancelled && stopped->has_value(); }, 10000));
    // Had the stop succeeded here, it would hand its caller the URL of a movie that the cancel
    // removes.
    ASSERT_FALSE(**stopped);
    EXPECT_EQ((*stopped)->error().kind(), RecordingError::Kind::cancelled);
    EXPECT_EQ(r.phase(), Phase::idle);
    EXPECT_FALSE(QFile::exists(url.toLocalFile()));
    EXPECT_EQ(r.elapsed(), 0);
    EXPECT_EQ(r.framesWritten(), 0);
}

TEST(ScreenRecorder, TheSystemEndingTheCaptureWhileStartingIsToldOnceItRuns) {
    auto source = std::make_shared<FakeSource>();
    source->startGate = std::make_shared<Gate>();
    ScreenRecorder r(source);
    int told = 0;
    Phase phaseWhenTold = Phase::idle;
    r.onStreamEnded = [&] {
        ++told;
        phaseWhenTold = r.phase();
    };
    const QUrl url = movieURL();
    auto started = launch(r.start(target(), {}, {}, url));
    // The output is there before the gate opens, which gives the test a moment when the stream can
    // report its end while the start is still under way.
    ASSERT_TRUE(test::waitFor([&] { return source->journal.outputs.size() == 1; }, 10000));
    source->journal.outputs[0]->streamStopped(QStringLiteral("The display of the recorded area is gone."));
    test::spin(50);
    EXPECT_EQ(told, 0);  // not while starting
    source->startGate->open();
    ASSERT_TRUE(test::waitFor([&] { return started->has_value(); }, 10000));
    EXPECT_TRUE(**started);
    // Read without any further waiting, so the report that was held back has to be delivered by
    // the time the start's answer is seen.
    EXPECT_EQ(told, 1);
    // The phase matters to a handler that wants to stop the take: stop() is refused with
    // notRecording while the recorder is starting.
    EXPECT_EQ(phaseWhenTold, Phase::recording);
    // A second report of the same stop changes nothing.
    source->journal.outputs[0]->streamStopped(QStringLiteral("again"));
    test::spin(50);
    EXPECT_EQ(told, 1);
    // The stream had stopped before any frame: the take has none, and the
    // stream's last word is the reason.
    const StopAnswer done = QCoro::waitFor(r.stop());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), RecordingError::Kind::captureFailed);
    // The second report does not call the handler again, but its text replaces the first one as
    // the reason given.
    EXPECT_EQ(done.error().description(), QStringLiteral("again"));
    EXPECT_FALSE(QFile::exists(url.toLocalFile()));
    EXPECT_EQ(r.phase(), Phase::idle);
}

TEST(ScreenRecorder, ACaptureThatEndsAfterFramesIsSavedAndSaysItEndedEarly) {
    auto source = std::make_shared<FakeSource>();
    ScreenRecorder r(source);
    int told = 0;
    r.onStreamEnded = [&] { ++told; };
    const QUrl url = movieURL();
    ASSERT_TRUE(startNow(r, target(), url));
    ASSERT_TRUE(test::waitFor([&] { return r.framesWritten() == 1; }, 10000));
    source->journal.outputs[0]->streamStopped(QStringLiteral("The connection to the X server was lost."));
    ASSERT_TRUE(test::waitFor([&] { return told == 1; }, 10000));
    // The capture is over but the take is not: stop() is still needed to finish the movie and get
    // its URL.
    EXPECT_FALSE(r.isRecording());
    const StopAnswer done = QCoro::waitFor(r.stop());
    ASSERT_TRUE(done) << done.error().description().toStdString();
    EXPECT_TRUE(r.finishedEndedEarly());
    EXPECT_TRUE(QFile::exists(url.toLocalFile()));
    // finishedEndedEarly stays until the next successful stop.
    ASSERT_TRUE(startNow(r, target(), movieURL()));
    // A start leaves the flag alone, so it speaks of the last finished take and not of the one
    // running now.
    EXPECT_TRUE(r.finishedEndedEarly());
    ASSERT_TRUE(test::waitFor([&] { return r.framesWritten() == 1; }, 10000));
    ASSERT_TRUE(QCoro::waitFor(r.stop()));
    EXPECT_FALSE(r.finishedEndedEarly());
}

TEST(ScreenRecorder, LateReportsOfAnEarlierTakeAreInert) {
    auto source = std::make_shared<FakeSource>();
    ScreenRecorder r(source);
    int told = 0;
    r.onStreamEnded = [&] { ++told; };
    ASSERT_TRUE(startNow(r, target(), movieURL()));
    ASSERT_TRUE(test::waitFor([&] { return r.framesWritten() == 1; }, 10000));
    ASSERT_TRUE(QCoro::waitFor(r.stop()));
    const QUrl url = movieURL();
    ASSERT_TRUE(startNow(r, target(), url));
    ASSERT_TRUE(test::waitFor([&] { return r.framesWritten() == 1; }, 10000));
    // The first take's writer reports its stream's end now.
    source->journal.outputs[0]->streamStopped(QStringLiteral("late"));
    // Gives a report that travels through the event loop time to arrive; without the pause the
    // checks below could pass merely by being early.
    test::spin(100);
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(r.isRecording());
    // Each take is known by its own id. A report carrying an id that is not the running take's is
    // dropped, which is what keeps an old stream from ending a new take.
    r.streamEnded(QUuid::createUuid());  // any other generation
    EXPECT_EQ(told, 0);
    ASSERT_TRUE(QCoro::waitFor(r.stop()));
    // The late report must not mark the second take's movie as cut short either.
    EXPECT_FALSE(r.finishedEndedEarly());
    EXPECT_TRUE(QFile::exists(url.toLocalFile()));
}

TEST(ScreenRecorder, ARecorderThatGoesLeavesNoCaptureRunning) {
    auto source = std::make_shared<FakeSource>();
    const QUrl running = movieURL();
    {
        // The scope ends while the take is running, with neither stop nor cancel called. The
        // clean-up may finish after the recorder is gone, so the test waits for its effects on the
        // source and the disk.
        ScreenRecorder r(source);
        ASSERT_TRUE(startNow(r, target(), running));
    }
    ASSERT_TRUE(test::waitFor([&] { return source->journal.stops == 1 && !QFile::exists(running.toLocalFile()); }, 10000));

    // Gone while its start was still under way.
    source->startGate = std::make_shared<Gate>();
    const QUrl starting = movieURL();
    // Held by pointer so that it can be destroyed while its start is still suspended at the gate.
    auto r = std::make_unique<ScreenRecorder>(source);
    auto started = launch(r->start(target(), {}, {}, starting));
    test::spin(20);
    r.reset();
    source->startGate->open();
    // The start has to answer even though its recorder no longer exists, so what it does after the
    // gate must not depend on the recorder being alive.
    ASSERT_TRUE(test::waitFor([&] { return started->has_value(); }, 10000));
    EXPECT_EQ((*started)->error().kind(), RecordingError::Kind::cancelled);
    // The count is 2 because the source is shared with the first half of the test, whose take was
    // stopped once already.
    ASSERT_TRUE(test::waitFor([&] { return source->journal.stops == 2 && !QFile::exists(starting.toLocalFile()); }, 10000));
}

TEST(ScreenRecorder, ASetUpThatFailsLeavesNothingBehind) {
    struct Case {
        const char* what;
        // One of the two errors is set in each case, so the set-up fails at two different points
        // and has different things to undo.
        std::optional<RecordingError> prepareError;
        std::optional<QString> startError;
        RecordingError::Kind kind;
        QString text;
    };
    const std::vector<Case> cases{
        {"display gone", RecordingError::noDisplay(), std::nullopt, RecordingError::Kind::noDisplay,
         QStringLiteral("No display matches the selected area.")},
        {"stream refused", std::nullopt, QStringLiteral("No sound server is running."),
         RecordingError::Kind::captureFailed, QStringLiteral("No sound server is running.")},
    };
    for (const Case& c : cases) {
        // A new source for each case keeps the journal's counts from adding up across cases.
        auto source = std::make_shared<FakeSource>();
        source->prepareError = c.prepareError;
        source->startError = c.startError;
        // Gives the take a menu bar strip, so that a failing set-up may already have one running
        // that it has to stop.
        source->strip = Rect(0, 0, 1920, 24);
        ScreenRecorder r(source);
        const QUrl url = movieURL();
        const StartAnswer a = startNow(r, target(), url);
        ASSERT_FALSE(a) << c.what;
        EXPECT_EQ(a.error().kind(), c.kind) << c.what;
        EXPECT_EQ(a.error().description(), c.text) << c.what;
        EXPECT_EQ(r.phase(), Phase::idle) << c.what;
        EXPECT_FALSE(QFile::exists(url.toLocalFile())) << c.what;
        // Compared with each other and not with a fixed number, since a set-up that fails early
        // may not have started the strip at all.
        EXPECT_EQ(source->journal.stripStarts, source->journal.stripStops) << c.what << ": a started strip is stopped";
        // The recorder is usable again.
        source->prepareError.reset();
        source->startError.reset();
        ASSERT_TRUE(startNow(r, target(), url)) << c.what;
        QCoro::waitFor(r.cancel());
    }
}

TEST(ScreenRecorder, AStripThatCannotStartDoesNotFailTheTake) {
    auto source = std::make_shared<FakeSource>();
    source->strip = Rect(0, 0, 1920, 24);
    source->stripStartError = QStringLiteral("no strip today");
    // Must exist before the start, as the line it looks for is logged during the set-up.
    ErrorLines errors;
    ScreenRecorder r(source);
    const QUrl url = movieURL();
    ASSERT_TRUE(startNow(r, target(), url));
    EXPECT_EQ(source->journal.stripStarts, 1);
    // The failure shows only in the log: the start succeeds and its caller is not told.
    EXPECT_TRUE(errors.has(QStringLiteral("recording menu bar strip: ")));
    ASSERT_TRUE(test::waitFor([&] { return r.framesWritten() == 1; }, 10000));
    ASSERT_TRUE(QCoro::waitFor(r.stop()));
    EXPECT_EQ(source->journal.stripStops, 0);  // nothing of it was kept to stop
    EXPECT_TRUE(QFile::exists(url.toLocalFile()));
}

TEST(MenuBarStrip, TheRowsOfTheStripOverTheAreasTop) {
    struct Case {
        const char* what;
        Rect area;
        Rect strip;
        int width, height;
        // No value means that no plan is expected; rows is then not compared.
        std::optional<Rect> source;
        int rows;
    };
    const Rect bar(0, 0, 1440, 24);
    // In the first case 400 points become 800 pixels, a scale of 2. The area's top at 10 leaves 14
    // of the strip's 24 points, hence 28 rows. Near the edge, 0.25 points make 0.5 rows, rounded
    // up to 1, while 0.2 points make 0.4 and give no plan. An area whose top lies above the
    // strip's own top gets none, even where the two overlap.
    const std::vector<Case> cases{
        {"top edge at 10 pt, 400 pt wide at 800 px", Rect(100, 10, 400, 300), bar, 800, 600, Rect(100, 10, 400, 14), 28},
        {"top edge below the strip", Rect(100, 30, 400, 300), bar, 800, 600, std::nullopt, 0},
        {"starts above the strip's reach", Rect(100, 0, 400, 300), Rect(0, 5, 1440, 19), 800, 600, std::nullopt, 0},
        {"no strip height", Rect(100, 0, 400, 300), Rect(0, 0, 1440, 0), 800, 600, std::nullopt, 0},
        {"no more rows than the frame", Rect(0, 0, 100, 10), bar, 200, 10, Rect(0, 0, 100, 10), 10},
        {"half a row rounds up", Rect(0, 23.75, 100, 100), bar, 200, 200, Rect(0, 23.75, 100, 0.25), 1},
        {"under half a row is none", Rect(0, 23.8, 100, 100), bar, 200, 200, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        // Both rectangles are in points, while the last two arguments are the frame's size in
        // pixels; the scale comes from comparing them.
        const auto p = MenuBarStrip::plan(c.area, c.strip, c.width, c.height);
        ASSERT_EQ(p.has_value(), c.source.has_value()) << c.what;
        if (!p) continue;
        EXPECT_EQ(p->source, *c.source) << c.what;
        EXPECT_EQ(p->rows, c.rows) << c.what;
        // The strip's picture spans the whole width of the frame; only its height depends on the
        // overlap.
        EXPECT_EQ(p->width, c.width) << c.what;
    }
}
