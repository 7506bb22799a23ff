#include "recording/ui/recording_flow.h"

#include "core/app_settings.h"
#include "core/distribution.h"
#include "core/image_writer.h"
#include "core/naming.h"
#include "diagnostics/use_receipts.h"
#include "media/camera.h"
#include "platform/input.h"
#include "recording/pending_take.h"
#include "recording/recording_settings.h"
#include "recording/screen_recorder.h"
#include "recording/take_movie.h"
#include "recording/take_sound.h"
#include "recording/take_source.h"
#include "recording/ui/camera_bubble.h"
#include "recording/ui/keystroke_overlay.h"
#include "recording/ui/recording_control_bar.h"
#include "recording/ui/recording_session.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/files.h"
#include "system/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QTimeZone>
#include <chrono>
#include <utility>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace tw {

namespace {

const QString kFailedTitle = QStringLiteral("Recording failed");

int64_t wholeMs(double from, double to) { return static_cast<int64_t>((to - from) * 1000.0); }

const QString kQuietMissing = QStringLiteral("Do Not Disturb stayed off: the desktop would not hold notifications.");
const QString kKeysMissing = QStringLiteral("Keystrokes were left out: the desktop does not report key presses to Tarnwick.");

// What went differently, in the order the take card weighs it; the card
// shows the first.
std::vector<QString> cardNotes(const SavedFile& saved, RecordingSession& s) {
    std::optional<QString> endedEarly;
    if (s.recorder().finishedEndedEarly())
        endedEarly = QStringLiteral("The capture stopped early, so the take ends there.");
    const std::optional<QString>* notes[] = {&saved.note,     &endedEarly, &s.soundNote, &s.microphoneNote,
                                             &s.keysNote,     &s.cameraNote, &s.quietNote};
    std::vector<QString> out;
    for (const std::optional<QString>* note : notes)
        if (*note) out.push_back(**note);
    return out;
}

} // namespace

RecordingFlow::RecordingFlow(Env env, QObject* parent) : QObject(parent), env_(std::move(env)) {
    if (!env_.workFolder) env_.workFolder = [] { return TakeFiles::workFolder(); };
    if (!env_.recoveryFolder) env_.recoveryFolder = [] { return TakeFiles::recoveryFolder(); };
    if (!env_.cameras) env_.cameras = systemCameraProvider();
    if (!env_.quietAllowed) env_.quietAllowed = [] { return currentDistribution() == Distribution::Direct; };
}

RecordingFlow::~RecordingFlow() { dropPreparedSound(); }

Defaults& RecordingFlow::defaults() const { return env_.defaults ? *env_.defaults : Defaults::standard(); }

void RecordingFlow::appendReceipt(const RecordingSession& s) {
    UseReceipts::append(s.use, QString::fromLatin1(kReceiptKey), defaults());
}

void RecordingFlow::prepareSound(bool gif) {
    dropPreparedSound();
    if (recording_ || !env_.source) return;
    // The microphone chosen in the settings, as the take will ask for it
    // when it is there (asking the sound server for its list would hold up
    // the area's overlay).
    RecordingSettings::System system;
    system.microphoneExists = [](const QString&) { return true; };
    preparedSound_ = env_.source->openSound(RecordingSettings::options(gif, defaults(), system));
}

void RecordingFlow::dropPreparedSound() {
    if (!preparedSound_) return;
    // Stopping joins the sound server's threads: not on the GUI thread.
    std::shared_ptr<TakeSound> going = std::move(preparedSound_);
    runOn(Priority::UserInitiated, [going] { going->stop(); });
}

void RecordingFlow::beginRecording(const Rect& rect, bool gif) {
    // The sound opened while the area was chosen goes with this take, or
    // goes now when no take is begun.
    const auto unused = qScopeGuard([this] { dropPreparedSound(); });
    if (recording_) return;  // one take at a time
    if (env_.accessGranted && !env_.accessGranted()) {
        twLog.error("recording aborted: screen recording permission missing");
        if (env_.accessMissing) env_.accessMissing();
        return;
    }
    const std::vector<ScreenGeometry::ScreenInfo> screens =
        env_.screens ? env_.screens() : ScreenGeometry::currentScreens();
    const std::optional<CaptureTarget> target = ScreenGeometry::target(rect, screens);
    if (!target) {
        if (env_.alert) env_.alert(kFailedTitle, RecordingError::noDisplay().description());
        return;
    }
    const tl::expected<QString, QString> folder = env_.workFolder();
    if (!folder) {
        twLog.error("recording aborted: %{public}s", folder.error());
        if (env_.alert) env_.alert(kFailedTitle, QStringLiteral("Tarnwick has no folder to record into: %1").arg(folder.error()));
        return;
    }
    const Point centre(target->globalRect.midX(), target->globalRect.midY());
    const std::optional<QString> appName = env_.appNameAt ? env_.appNameAt(centre) : std::nullopt;

    auto session = std::make_shared<RecordingSession>(gif, *target, appName, env_.source,
                                                      TakeFiles::newMoviePath(*folder));
    session->recorder().useSound(std::exchange(preparedSound_, nullptr));
    recording_ = session;
    if (env_.setBusy) env_.setBusy(true);

    const QPointer<RecordingFlow> self(this);
    const std::weak_ptr<RecordingSession> weak = session;
    const auto finish = [self, weak](bool keep) {
        return [self, weak, keep] {
            const std::shared_ptr<RecordingSession> s = weak.lock();
            if (self && s) self->finishRecording(s, keep);
        };
    };
    session->bar().onStop = finish(true);
    session->bar().onCancel = finish(false);
    session->recorder().onStreamEnded = finish(true);

    session->bar().show(target->globalRect, target->visibleFrame);
    startCamera(*session);

    const RecordingSettings settings(defaults());
    const RecordingOptions options = RecordingSettings::options(gif, defaults());
    session->use.fps = options.framesPerSecond;
    session->use.computerAudio = options.capturesSystemAudio;
    session->use.microphone = options.capturesMicrophone;
    if (!gif && settings.microphone && !options.capturesMicrophone)
        session->microphoneNote = QStringLiteral("The microphone was left out. Turn it on for Tarnwick in Settings.");

    // The take's record is on disk before anything is recorded: whatever
    // moment a kill comes at, the next launch knows the take and finishes it.
    if (auto written = pendingTake(*session, session->movieURL.toLocalFile()).write(); !written)
        twLog.error("take record not written: %{public}s", written.error().text);

    startTask(session, options);
}

QCoro::Task<> RecordingFlow::startTask(std::shared_ptr<RecordingSession> s, RecordingOptions options) {
    const QPointer<RecordingFlow> self(this);
    // The bar has been on screen since the take began; give it time to be
    // mapped, so the capture knows it to leave it out.
    // The Do Not Disturb plan is worked out alongside the start and awaited
    // once the recorder runs.
    const bool quietWanted = RecordingSettings(defaults()).doNotDisturb;
    s->quiet = std::make_shared<DoNotDisturb::Hold>(env_.findQuiet);
    QCoro::Task<DoNotDisturb::Plan> planning = s->quiet->begin(quietWanted, env_.quietAllowed());

    auto settle = QCoro::sleepFor(std::chrono::milliseconds(env_.settleMs));
    co_await settle;

    if (s->ending && s->discarding) {
        // Cancelled before the recorder started: there is nothing to start.
        s->startEnded(RecordingError::cancelled());
        co_return;
    }
    std::vector<uint32_t> ids = s->bar().windowIDs();
    QCoro::Task<tl::expected<void, RecordingError>> starting =
        s->recorder().start(s->target, ids, options, s->movieURL);
    tl::expected<void, RecordingError> started = co_await starting;

    // A sound source that cannot start is left out on its own: the other
    // one and the pictures do not depend on it. A failure that names no
    // source takes all sound out, once.
    RecordingOptions current = options;
    bool allSoundOut = false;
    int leftOut = 0;
    while (!started && !s->ending && !allSoundOut && (current.capturesSystemAudio || current.capturesMicrophone)) {
        const RecordingError& error = started.error();
        const std::optional<SoundSource> source = error.soundSource();
        const bool named = source && (*source == SoundSource::computer ? current.capturesSystemAudio
                                                                     : current.capturesMicrophone);
        if (named && *source == SoundSource::microphone) {
            twLog.error("recording microphone left out: %{public}s", error.soundReason());
            current.capturesMicrophone = false;
            s->use.microphone = false;
            s->soundNote = QStringLiteral("The microphone was left out. %1").arg(error.soundReason());
            ++leftOut;
        } else if (named) {
            twLog.error("recording computer sound left out: %{public}s", error.soundReason());
            current.capturesSystemAudio = false;
            s->use.computerAudio = false;
            s->soundNote = QStringLiteral("The computer's sound was left out. %1").arg(error.soundReason());
            ++leftOut;
        } else {
            twLog.error("recording sound failed, picture only: %{public}s", error.description());
            current.capturesSystemAudio = false;
            current.capturesMicrophone = false;
            s->use.computerAudio = false;
            s->use.microphone = false;
            allSoundOut = true;
        }
        // Both sources out, or sound that failed as a whole: one sentence says so.
        if (allSoundOut || leftOut > 1) s->soundNote = QStringLiteral("The sound could not start, so this take has none.");
        ids = s->bar().windowIDs();
        QCoro::Task<tl::expected<void, RecordingError>> again = s->recorder().start(s->target, ids, current, s->movieURL);
        started = co_await again;
    }
    if (!started) {
        if (self) self->startFailed(s, started.error());
        s->startEnded(started.error());
        co_return;
    }
    s->use.startMs = wholeMs(s->areaChosenAt, RecordingSession::now());
    const DoNotDisturb::Plan plan = co_await planning;
    if (plan != DoNotDisturb::Plan::off) s->use.doNotDisturb = DoNotDisturb::rawValue(plan);
    if (plan == DoNotDisturb::Plan::missing) s->quietNote = kQuietMissing;
    if (self && !s->ending) self->startKeys(*s);
    twLog.info("recording started %{public}s", s->gif ? "gif" : "mp4");
    s->startEnded(std::nullopt);
}

void RecordingFlow::startCamera(RecordingSession& s) {
    const RecordingSettings settings(defaults());
    if (!settings.camera) return;
    auto bubble = std::make_unique<CameraBubble>(s.target.globalRect, s.target.visibleFrame, settings.cameraSize,
                                                 settings.cameraShape, env_.cameras);
    const CameraBubble::Outcome outcome = bubble->start(*settings.camera);
    s.use.camera = CameraBubble::word(outcome);
    s.cameraNote = CameraBubble::note(outcome);
    if (outcome == CameraBubble::Outcome::started) s.camera = std::move(bubble);
    else twLog.error("recording camera left out: %{public}s", s.use.camera.value_or(QString()));
}

void RecordingFlow::startKeys(RecordingSession& s) {
    const RecordingSettings settings(defaults());
    if (settings.keystrokes == KeystrokeMode::off) return;
    auto keys = std::make_unique<KeystrokeOverlay>(s.target.globalRect, s.target.visibleFrame, settings.keystrokes,
                                                   settings.keystrokePlace, settings.keystrokeSize, env_.keys);
    if (keys->start()) {
        s.use.keystrokes = settings.keystrokes == KeystrokeMode::all ? QStringLiteral("all") : QStringLiteral("shortcuts");
        s.keys = std::move(keys);
    } else {
        s.use.keystrokes = QStringLiteral("denied");
        s.keysNote = kKeysMissing;
    }
}

void RecordingFlow::startFailed(const std::shared_ptr<RecordingSession>& s, const RecordingError& error) {
    const QString why = error.description();
    twLog.error("recording start failed: %s", why);
    const bool reported = !s->ending;
    if (reported) {
        s->use.error = why;
        appendReceipt(*s);
    }
    endRecordingUI(s);
    // Nothing was recorded: the recorder took its file away.
    PendingTake::remove(s->movieURL.toLocalFile());
    if (reported && env_.alert) env_.alert(kFailedTitle, why);
}

void RecordingFlow::finishRecording(const std::shared_ptr<RecordingSession>& s, bool keep) {
    if (!s || s->ending) return;
    s->ending = true;
    s->discarding = !keep;
    endRecordingUI(s);
    finishTask(s, keep, RecordingSession::now());
}

void RecordingFlow::endRecordingUI(const std::shared_ptr<RecordingSession>& s) {
    s->bar().dismiss();
    if (s->keys) {
        s->keys->stop();
        s->keys.reset();
    }
    if (s->camera) {
        s->camera->stop();
        s->camera.reset();
    }
    // Lets go of notifications once the hold's own start is through; the
    // hold keeps itself alive for that.
    if (s->quiet) s->quiet->end();
    if (recording_ == s) {
        recording_.reset();
        if (env_.setBusy) env_.setBusy(false);
    }
}

QCoro::Task<> RecordingFlow::finishTask(std::shared_ptr<RecordingSession> s, bool keep, double pressedAt) {
    const QPointer<RecordingFlow> self(this);
    // A press during the start waits for it: the take then ends as asked.
    QFuture<void> starting = s->startDone();
    co_await starting;
    if (!self) co_return;

    if (!keep) {
        QCoro::Task<> discarding = discard(s);
        co_await discarding;
        co_return;
    }
    if (s->startError()) {
        const QString why = s->startError()->description();
        QCoro::Task<> failing = failed(s, why, std::nullopt);
        co_await failing;
        co_return;
    }

    QCoro::Task<tl::expected<QUrl, RecordingError>> stopping = s->recorder().stop();
    const tl::expected<QUrl, RecordingError> stopped = co_await stopping;
    if (!self) co_return;
    if (!stopped) {
        // The movie could not be finished (a full disk): what its fragments
        // hold up to the failure is kept, cut at its last whole fragment
        // where that copy can still be made, as a killed take's would be.
        const QString written = s->movieURL.toLocalFile();
        QCoro::Task<tl::expected<bool, QString>> mending = mendMovie(written);
        const tl::expected<bool, QString> mended = co_await mending;
        if (!self) co_return;
        if (!mended) twLog.error("unfinished take kept as it was: %s", mended.error());
        const bool anything = mended ? *mended : QFileInfo(written).size() > 0;
        QCoro::Task<> failing = failed(s, stopped.error().description(), anything ? std::optional(written) : std::nullopt);
        co_await failing;
        co_return;
    }
    s->use.frames = s->recorder().framesWritten();
    const QString movie = stopped->toLocalFile();
    // The take's length is the finished movie's own: on a busy machine the
    // recorder's clock and the samples' times part by more than a frame.
    QFuture<std::optional<double>> measuring = runOn(Priority::UserInitiated, [movie] { return TakeMovie::seconds(movie); });
    const std::optional<double> measured = co_await measuring;
    s->use.seconds = measured ? *measured : s->recorder().elapsed();
    // The record, written when the take started, learns the take's length;
    // it goes once the row is written.
    PendingTake pending = pendingTake(*s, movie);
    if (auto written = pending.write(); !written) twLog.error("take record not written: %{public}s", written.error().text);
    // Gone while the movie was read: the record lets the next launch save it.
    if (!self) co_return;
    TakeSaver::SaveOptions options;
    options.choosing = [pending](const QString& path, const files::FileIdentity& identity) mutable {
        pending.saved = path;
        pending.savedAs = identity;
        if (auto written = pending.write(); !written)
            twLog.error("take record not written: %{public}s", written.error().text);
    };
    QCoro::Task<tl::expected<SavedFile, QString>> saving = saveRecording(movie, s, std::move(options));
    const tl::expected<SavedFile, QString> saved = co_await saving;
    if (!self) co_return;
    if (!saved) {
        QCoro::Task<> failing = failed(s, saved.error(), movie);
        co_await failing;
        co_return;
    }

    const QString path = saved->url.toLocalFile();
    if (env_.copyFile) env_.copyFile(path);
    s->use.saveMs = wholeMs(pressedAt, RecordingSession::now());
    const QFileInfo file(path);
    if (file.exists()) s->use.fileBytes = file.size();
    s->use.outcome = QStringLiteral("saved");
    if (s->recorder().finishedEndedEarly()) s->use.endedEarly = true;
    appendReceipt(*s);

    SavedTake take;
    take.url = saved->url;
    take.gif = saved->isGIF;
    take.seconds = s->use.seconds.value_or(0);
    take.pixelSize = Size(s->target.pixelWidth, s->target.pixelHeight);
    take.target = s->target;
    take.sourceMovie = saved->sourceMovie;
    take.fps = int(s->use.fps);
    take.notes = cardNotes(*saved, *s);
    if (!take.notes.empty()) take.note = take.notes.front();
    if (env_.present) env_.present(take);

    NamingContext ctx;
    ctx.date = s->startedAt;
    ctx.method = saved->isGIF ? CaptureMethod::Gif : CaptureMethod::Recording;
    ctx.appName = s->appName;
    ctx.pixelSize = take.pixelSize;
    ctx.timeZone = QTimeZone::systemTimeZone();
    TakeHistory::RowTexts texts;
    texts.stamp = Naming::render(AppSettings::stampPattern(defaults()), ctx);
    texts.rect = ScreenGeometry::rectString(s->target.globalRect);
    texts.screen = ScreenGeometry::label(s->target);
    if (env_.addToHistory) {
        QCoro::Task<> adding = env_.addToHistory(take, texts, true);
        co_await adding;
    }
    if (saved->sourceMovie) {
        // Saved; the GIF take's card keeps its movie for a trim and removes
        // both when it closes. After a kill the next launch removes them.
        pending.saved = saved->url.toLocalFile();
        pending.savedAs = files::identityOf(*pending.saved);
        pending.done = true;
        if (auto written = pending.write(); !written) twLog.error("take record not written: %{public}s", written.error().text);
    } else {
        PendingTake::remove(movie);
    }
}

QCoro::Task<> RecordingFlow::discard(std::shared_ptr<RecordingSession> s) {
    const QPointer<RecordingFlow> self(this);
    s->use.seconds = s->recorder().elapsed();
    s->use.frames = s->recorder().framesWritten();
    QCoro::Task<> cancelling = s->recorder().cancel();
    co_await cancelling;
    // The recorder's discard removed its movie; a start that never ran made none.
    QFile::remove(s->movieURL.toLocalFile());
    PendingTake::remove(s->movieURL.toLocalFile());
    if (!self) co_return;
    s->use.outcome = QStringLiteral("cancelled");
    appendReceipt(*s);
    twLog.info("recording cancelled");
}

QCoro::Task<> RecordingFlow::failed(std::shared_ptr<RecordingSession> s, QString why,
                                    std::optional<QString> finishedMovie) {
    const QPointer<RecordingFlow> self(this);
    twLog.error("recording save failed: %s", why);
    s->use.outcome = QStringLiteral("failed");
    s->use.error = why;
    appendReceipt(*s);

    QString text = why;
    const QString movie = s->movieURL.toLocalFile();
    if (finishedMovie) {
        // The take waits where the user can find it.
        TakeNaming naming;
        naming.startedAt = s->startedAt;
        naming.appName = s->appName;
        naming.pixelWidth = s->target.pixelWidth;
        naming.pixelHeight = s->target.pixelHeight;
        // The record names the movie's place there before it has it: a kill
        // while it is copied to another disk does not hand it over twice.
        files::Choosing choosing = [pending = pendingTake(*s, *finishedMovie)](
                                       const QString& path, const files::FileIdentity& identity) mutable {
            pending.handedOver = path;
            pending.handedOverAs = identity;
            if (auto written = pending.write(); !written)
                twLog.error("take record not written: %{public}s", written.error().text);
        };
        QCoro::Task<tl::expected<LaunchRecovery::HandedOver, QString>> keeping =
            keepInRecovery(*finishedMovie, naming, std::move(choosing));
        const tl::expected<LaunchRecovery::HandedOver, QString> kept = co_await keeping;
        const QString where = kept ? kept->path : *finishedMovie;
        text += QStringLiteral("\n\nThe recording is kept in \u201C%1\u201D.").arg(QDir::toNativeSeparators(where));
        // A movie that could not be moved keeps its record: the next launch
        // tries to save it again.
        if (kept) PendingTake::remove(movie);
    } else {
        QFile::remove(movie);
        PendingTake::remove(movie);
    }
    if (self && env_.alert) env_.alert(kFailedTitle, text);
}

QCoro::Task<tl::expected<LaunchRecovery::HandedOver, QString>> RecordingFlow::keepInRecovery(QString movie,
                                                                                             TakeNaming naming,
                                                                                             files::Choosing choosing) {
    const QString folder = env_.recoveryFolder();
    const QString stem = TakeSaver::stem(AppSettings::fileNamePattern(defaults()), naming, CaptureMethod::Recording);
    QFuture<tl::expected<LaunchRecovery::HandedOver, QString>> keeping = runOn(
        Priority::UserInitiated,
        [movie, folder, stem, choosing]() -> tl::expected<LaunchRecovery::HandedOver, QString> {
            // Folders of ours: whatever stands in their place (a link) is not
            // written through; the movie is moved by its name in its own.
            files::OwnFolder::Options own;
            own.make = false;
            own.called = QStringLiteral("the folder of takes");
            const Result<files::OwnFolder> from = files::OwnFolder::open(QFileInfo(movie).absolutePath(), own);
            if (!from) return tl::make_unexpected(from.error().text);
            const Result<files::OwnFolder> to =
                LaunchRecovery::openHandOverFolder(folder, QStringLiteral("\u201CRecovered Takes\u201D"));
            if (!to) return tl::make_unexpected(to.error().text);
            const auto nameFor = [&stem](int n) { return ImageWriter::numberedName(stem, QStringLiteral("mp4"), n); };
            const Result<LaunchRecovery::HandedOver> handed = LaunchRecovery::handOver(
                *from, QFileInfo(movie).fileName(), *to, nameFor, TakeSaver::kMaxAttempts, choosing);
            if (!handed) return tl::make_unexpected(handed.error().text);
            return *handed;
        });
    const tl::expected<LaunchRecovery::HandedOver, QString> kept = co_await keeping;
    if (!kept) twLog.error("recording kept in place: %{public}s", kept.error());
    twLog.info("recording kept %s", kept ? kept->path : movie);
    co_return kept;
}

PendingTake RecordingFlow::pendingTake(const RecordingSession& s, const QString& movie) {
    PendingTake p;
    p.movie = movie;
    p.gif = s.gif;
    p.startedAt = s.startedAt;
    p.appName = s.appName;
    p.pixelWidth = s.target.pixelWidth;
    p.pixelHeight = s.target.pixelHeight;
    p.seconds = s.use.seconds.value_or(0);
    p.fps = int(s.use.fps);
    p.rect = ScreenGeometry::rectString(s.target.globalRect);
    p.screen = ScreenGeometry::label(s.target);
    return p;
}

QCoro::Task<tl::expected<SavedFile, QString>> RecordingFlow::saveRecording(QString movie,
                                                                           std::shared_ptr<RecordingSession> s,
                                                                           TakeSaver::SaveOptions options) {
    TakeNaming naming;
    naming.gif = s->gif;
    naming.startedAt = s->startedAt;
    naming.appName = s->appName;
    naming.pixelWidth = s->target.pixelWidth;
    naming.pixelHeight = s->target.pixelHeight;
    QCoro::Task<tl::expected<SavedFile, QString>> saving =
        TakeSaver::save(movie, naming, defaults(), env_.exportGIF, std::move(options));
    const tl::expected<SavedFile, QString> saved = co_await saving;
    co_return saved;
}

} // namespace tw
