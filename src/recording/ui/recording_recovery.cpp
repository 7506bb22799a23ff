// The launch's recovery of takes a kill left behind. The work folder keeps a
// record beside each take from its start until it is saved with its history
// row (a saved GIF take's record stays, marked done, while its card keeps
// the movie) or thrown away; so every record found at launch is a take that
// did not end: killed while it recorded, its movie playing up to the kill,
// or killed while it was saved. A take movie without a record is one whose
// record could not be written.
#include "core/app_settings.h"
#include "core/naming.h"
#include "platform/failure_reason.h"
#include "platform/files.h"
#include "platform/log.h"
#include "recording/movie_audio_mix.h"
#include "recording/pending_take.h"
#include "recording/take_movie.h"
#include "recording/ui/recording_flow.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimeZone>

namespace tw {

namespace {

TakeNaming namingOf(const PendingTake& p) {
    TakeNaming n;
    n.gif = p.gif;
    n.startedAt = p.startedAt;
    n.appName = p.appName;
    n.pixelWidth = p.pixelWidth;
    n.pixelHeight = p.pixelHeight;
    return n;
}

// What killed GIF exports, plain copies, sound mixes and record writes
// left in the work folder (this run has made none yet). A record write's
// temporary has the one exact form of ours: a name merely like it is not
// ours to remove.
bool leftOver(const QByteArray& name) {
    return (name.startsWith(".tarnwick-") && name.endsWith(".gif")) || files::isTemporaryName(QString::fromUtf8(name)) ||
           TakeMovie::isCopyName(name) || (name.startsWith("merging-") && name.endsWith(".mp4"));
}

// The one notice of the takes kept in the recovery folder, and of those
// that held nothing to keep.
std::optional<std::pair<QString, QString>> keptNotice(int kept, int unplayable, int lost) {
    QStringList text;
    if (lost == 1)
        text << QStringLiteral("A take that was recording when Tarnwick stopped had no picture on disk yet, so it could not be kept.");
    else if (lost > 1)
        text << QStringLiteral("%1 takes that were recording when Tarnwick stopped had no picture on disk yet, so they could not be kept.")
                    .arg(lost);
    if (unplayable == 1)
        text << QStringLiteral("A take cut short when Tarnwick stopped could not be played; it is in \u201CRecovered Takes\u201D.");
    else if (unplayable > 1)
        text << QStringLiteral("%1 takes cut short when Tarnwick stopped could not be played; they are in \u201CRecovered Takes\u201D.")
                    .arg(unplayable);
    if (kept == 1)
        text << QStringLiteral("A take that Tarnwick could not finish saving when it stopped is in \u201CRecovered Takes\u201D.");
    else if (kept > 1)
        text << QStringLiteral("%1 takes that Tarnwick could not finish saving when it stopped are in \u201CRecovered Takes\u201D.")
                    .arg(kept);
    if (text.isEmpty()) return std::nullopt;
    const QString title = unplayable == 1 ? QStringLiteral("Take could not be played")
                          : unplayable > 1  ? QStringLiteral("Takes could not be played")
                          : lost == 1 && kept == 0 ? QStringLiteral("Take lost")
                          : lost > 1 && kept == 0  ? QStringLiteral("Takes lost")
                                                   : QStringLiteral("Takes kept");
    return std::make_pair(title, text.join(QLatin1Char(' ')));
}

// Whether a take's movie in the work folder is not ours alone: a link, or
// a file with another name elsewhere (writing it in place would write the
// other file).
bool isForeign(const QString& movie) {
    const QFileInfo info(movie);
    if (!info.exists() && !info.isSymLink()) return false;
    return !PendingTake::ownMovie(movie);
}

// Such a movie is renamed in the work folder, out of every later launch's
// way, and stays there untouched.
void setAsideForeign(const QString& movie) {
    const Result<QString> aside = files::setAside(movie);
    if (aside)
        twLog.error("take movie not ours alone, set aside: %{public}s", QFileInfo(*aside).fileName());
    else
        twLog.error("take movie not ours alone, left: %{public}s", aside.error().text);
}

} // namespace

QCoro::Task<> RecordingFlow::recoverTakes() {
    const QPointer<RecordingFlow> self(this);
    const tl::expected<QString, QString> folder = env_.workFolder();
    if (!folder) co_return;
    // Only what was there at launch: a take started meanwhile is this run's own.
    const QStringList records = PendingTake::records(*folder);
    const QStringList movies = PendingTake::movies(*folder);
    files::removeOwnFiles(*folder, leftOver, 0);
    int kept = 0;
    int unplayable = 0;
    int lost = 0;
    const auto count = [&](Recovered r) {
        if (r == Recovered::kept) ++kept;
        if (r == Recovered::unplayable) ++unplayable;
        if (r == Recovered::lost) ++lost;
    };
    for (const QString& record : records) {
        const std::optional<PendingTake> pending = PendingTake::read(record);
        if (!pending) {
            // Its movie is recovered below, as one without a record.
            twLog.error("take record unreadable: %{public}s", QFileInfo(record).fileName());
            QFile::remove(record);
            continue;
        }
        QCoro::Task<Recovered> recovering = recoverTake(*pending);
        const Recovered r = co_await recovering;
        if (!self) co_return;
        count(r);
    }
    for (const QString& movie : movies) {
        if (!QFileInfo(movie).isFile() || QFileInfo::exists(PendingTake::recordPath(movie))) continue;
        QCoro::Task<Recovered> recovering = recoverLooseMovie(movie);
        const Recovered r = co_await recovering;
        if (!self) co_return;
        count(r);
    }
    if (const auto notice = keptNotice(kept, unplayable, lost); notice && env_.notice) env_.notice(notice->first, notice->second);
}

QCoro::Task<tl::expected<bool, QString>> RecordingFlow::mendMovie(QString movie) {
    // Killed before its first fragment: nothing was recorded.
    if (QFileInfo(movie).size() == 0) co_return false;
    QCoro::Task<tl::expected<TakeMovie::Plain, QString>> copying = TakeMovie::makePlainLater(movie, true);
    const tl::expected<TakeMovie::Plain, QString> plain = co_await copying;
    if (!plain) co_return tl::make_unexpected(plain.error());
    if (plain->pictures == 0) co_return false;
    if (plain->cutShort) twLog.info("recovered take ends where it was cut: %{public}s", QFileInfo(movie).fileName());
    // A take with the computer's sound and the microphone is mixed, as its stop would have.
    QCoro::Task<tl::expected<void, RecordingError>> mixing = MovieAudioMix::mergeAudioTracks(movie);
    const tl::expected<void, RecordingError> mixed = co_await mixing;
    if (!mixed) twLog.error("recording mix: %s", mixed.error().description());
    co_return true;
}

// Finishes one take.
QCoro::Task<RecordingFlow::Recovered> RecordingFlow::recoverTake(PendingTake p) {
    const QPointer<RecordingFlow> self(this);
    const QString movie = p.movie;
    if (isForeign(movie)) {
        // Not the work folder's own (a link, or a second name of a file
        // elsewhere): nothing is written to it or through it.
        setAsideForeign(movie);
        PendingTake::remove(movie);
        co_return Recovered::left;
    }
    // Only the file the record names by its identity is the take's: a record
    // naming another file (or none that is there) is no word to act on.
    const bool savedThere = p.savedFileThere();
    if (p.done && savedThere) {
        // Saved with its row; its card went with the program.
        QFile::remove(movie);
        PendingTake::remove(movie);
        co_return Recovered::finished;
    }
    if (p.saved && !savedThere)
        twLog.info("take record names a file that is not the take's: %{public}s", QFileInfo(movie).fileName());
    if (p.done && QFileInfo(movie).isFile()) {
        // Said to be saved, but not as the file the record names: the movie
        // is kept where the user finds it, not saved a second time.
        QCoro::Task<tl::expected<QString, QString>> keeping = keepInRecovery(movie, namingOf(p));
        const tl::expected<QString, QString> inRecovery = co_await keeping;
        if (!inRecovery) co_return Recovered::left;
        PendingTake::remove(movie);
        co_return Recovered::kept;
    }
    if (p.finishing && !savedThere && QFileInfo(movie).isFile()) {
        // The last launch ended while it finished this take: it is not tried
        // again, but kept as it is where the user finds it.
        twLog.error("take not finished again, its last attempt ended the program: %{public}s", QFileInfo(movie).fileName());
        QCoro::Task<tl::expected<QString, QString>> keeping = keepInRecovery(movie, namingOf(p));
        const tl::expected<QString, QString> inRecovery = co_await keeping;
        if (!inRecovery) co_return Recovered::left;
        PendingTake::remove(movie);
        co_return Recovered::kept;
    }
    std::optional<SavedFile> saved;
    if (savedThere) {
        // Its file reached the save folder: only the row may be missing.
        SavedFile file;
        file.url = QUrl::fromLocalFile(*p.saved);
        file.isGIF = p.saved->endsWith(QStringLiteral(".gif"));
        saved = file;
        twLog.info("recovered take was saved: %{public}s", QFileInfo(*p.saved).fileName());
    } else if (QFileInfo(movie).isFile()) {
        // The record says an attempt is under way, so that one that ends the
        // program is not made again; one whose mark cannot be written is not made.
        p.finishing = true;
        if (const Result<void> marked = p.write(); !marked) {
            twLog.error("take kept as it is, its record cannot be written: %{public}s", failureReason(marked.error()));
            QCoro::Task<tl::expected<QString, QString>> keeping = keepInRecovery(movie, namingOf(p));
            const tl::expected<QString, QString> inRecovery = co_await keeping;
            if (!inRecovery) co_return Recovered::left;
            PendingTake::remove(movie);
            co_return Recovered::kept;
        }
        QCoro::Task<tl::expected<bool, QString>> mending = mendMovie(movie);
        const tl::expected<bool, QString> mended = co_await mending;
        if (!self) co_return Recovered::left;
        if (mended && !*mended) {
            // Said once: the take and its record go now.
            twLog.error("take cut off before its first picture: %{public}s", QFileInfo(movie).fileName());
            QFile::remove(movie);
            PendingTake::remove(movie);
            co_return Recovered::lost;
        }
        std::optional<QString> notSaved;
        if (!mended) {
            // Kept as it was, for whatever can still read it.
            twLog.error("recovered take cannot be played: %s", mended.error());
        } else {
            if (const std::optional<double> length = TakeMovie::seconds(movie)) p.seconds = *length;
            (void)p.write();
            TakeSaver::SaveOptions options;
            options.movieForFailedGIF = false;  // a GIF that cannot be made now waits for the user instead
            options.choosing = [p](const QString& path, const files::FileIdentity& identity) mutable {
                p.saved = path;
                p.savedAs = identity;
                (void)p.write();
            };
            QCoro::Task<tl::expected<SavedFile, QString>> saving =
                TakeSaver::save(movie, namingOf(p), defaults(), env_.exportGIF, std::move(options));
            const tl::expected<SavedFile, QString> done = co_await saving;
            if (!self) co_return Recovered::left;
            if (done) {
                saved = *done;
                twLog.info("recovered take saved: %{public}s", done->url.fileName());
            } else {
                twLog.error("recovered take not saved: %s", done.error());
                notSaved = done.error();
            }
        }
        if (!saved) {
            QCoro::Task<tl::expected<QString, QString>> keeping = keepInRecovery(movie, namingOf(p));
            const tl::expected<QString, QString> inRecovery = co_await keeping;
            // Where nothing could take it, the take stays for the next launch,
            // to be tried again: this attempt ended.
            if (!inRecovery) {
                p.finishing = false;
                (void)p.write();
                co_return Recovered::left;
            }
            PendingTake::remove(movie);
            co_return mended ? Recovered::kept : Recovered::unplayable;
        }
    } else {
        // Neither the movie nor its file: killed before anything was recorded.
        twLog.error("take record without its take, dropped: %{public}s", QFileInfo(movie).fileName());
        PendingTake::remove(movie);
        co_return Recovered::lost;
    }

    const QString path = saved->url.toLocalFile();
    if (env_.addToHistory && !(env_.hasHistoryRow && env_.hasHistoryRow(path, p.startedAt))) {
        SavedTake take;
        take.url = saved->url;
        take.gif = saved->isGIF;
        take.seconds = p.seconds;
        take.pixelSize = Size(p.pixelWidth, p.pixelHeight);
        take.fps = p.fps;
        NamingContext ctx;
        ctx.date = p.startedAt;
        ctx.method = saved->isGIF ? CaptureMethod::Gif : CaptureMethod::Recording;
        ctx.appName = p.appName;
        ctx.pixelSize = take.pixelSize;
        ctx.timeZone = QTimeZone::systemTimeZone();
        TakeHistory::RowTexts texts;
        texts.stamp = Naming::render(AppSettings::stampPattern(defaults()), ctx);
        texts.rect = p.rect;
        texts.screen = p.screen;
        QCoro::Task<> adding = env_.addToHistory(take, texts);
        co_await adding;
    }
    // No card shows a recovered take: a GIF take's movie is done with.
    if (saved->isGIF) QFile::remove(movie);
    PendingTake::remove(movie);
    co_return Recovered::finished;
}

QCoro::Task<RecordingFlow::Recovered> RecordingFlow::recoverLooseMovie(QString movie) {
    const QPointer<RecordingFlow> self(this);
    if (isForeign(movie)) {
        setAsideForeign(movie);
        co_return Recovered::left;
    }
    // Nothing tells what the take was: it waits for the user, named by its time.
    TakeNaming naming;
    naming.startedAt = QFileInfo(movie).lastModified();
    // A record of its own says an attempt to mend it is under way, so that
    // one that ends the program is not made again; without one it is kept
    // as it is.
    PendingTake mark;
    mark.movie = movie;
    mark.startedAt = naming.startedAt;
    mark.finishing = true;
    if (const Result<void> marked = mark.write(); !marked) {
        twLog.error("take kept as it is, its record cannot be written: %{public}s", failureReason(marked.error()));
        QCoro::Task<tl::expected<QString, QString>> keeping = keepInRecovery(movie, naming);
        const tl::expected<QString, QString> inRecovery = co_await keeping;
        co_return inRecovery ? Recovered::kept : Recovered::left;
    }
    QCoro::Task<tl::expected<bool, QString>> mending = mendMovie(movie);
    const tl::expected<bool, QString> mended = co_await mending;
    if (!self) co_return Recovered::left;
    if (mended && !*mended) {
        QFile::remove(movie);
        PendingTake::remove(movie);
        co_return Recovered::lost;
    }
    if (!mended) twLog.error("take without its record cannot be played: %s", mended.error());
    QCoro::Task<tl::expected<QString, QString>> keeping = keepInRecovery(movie, naming);
    const tl::expected<QString, QString> inRecovery = co_await keeping;
    // Kept or left for a later launch, it is a take without a record again.
    PendingTake::remove(movie);
    if (!inRecovery) co_return Recovered::left;
    co_return mended ? Recovered::kept : Recovered::unplayable;
}

} // namespace tw
