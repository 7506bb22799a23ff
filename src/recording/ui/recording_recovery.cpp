// The launch's recovery of takes a kill left behind. The work folder keeps a
// record beside each take from its start until it is saved with its history
// row (a saved GIF take's record stays, marked done, while its card keeps
// the movie) or thrown away; so every record found at launch is a take that
// did not end: killed while it recorded, its movie playing up to the kill,
// or killed while it was saved. A take movie without a record is one whose
// record could not be written. Each take is finished as one attempt of the
// launch's recovery (LaunchRecovery): marked while a step decodes or
// encodes, stopped by a quit.
#include "core/app_settings.h"
#include "core/naming.h"
#include "recording/movie_audio_mix.h"
#include "recording/pending_take.h"
#include "recording/take_movie.h"
#include "recording/take_trim_record.h"
#include "recording/ui/recording_flow.h"
#include "system/async.h"
#include "system/failure_reason.h"
#include "system/files.h"
#include "system/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimeZone>
#include <qcoro/qcorofuture.h>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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

// What one launch found of the takes, told in one notice.
struct Tally {
    int kept = 0;
    int unplayable = 0;
    int unreadable = 0;
    int lost = 0;
    int waiting = 0;
    QString whyWaiting;
    QStringList saved;  // the files saved at this launch
};

QString quoted(const QString& text) { return QStringLiteral("\u201C%1\u201D").arg(text); }

// Where the takes saved at this launch are: the file of one, the folders of several.
QString savedWhere(const QStringList& saved) {
    if (saved.size() == 1)
        return QStringLiteral("as %1 in %2")
            .arg(quoted(QFileInfo(saved[0]).fileName()), quoted(QDir::toNativeSeparators(QFileInfo(saved[0]).absolutePath())));
    QStringList folders;
    for (const QString& file : saved) {
        const QString folder = quoted(QDir::toNativeSeparators(QFileInfo(file).absolutePath()));
        if (!folders.contains(folder)) folders << folder;
    }
    return QStringLiteral("in ") + folders.join(QStringLiteral(" and "));
}

// The one notice of the takes saved, kept or waiting; none when there is nothing to say.
std::optional<std::pair<QString, QString>> takesNotice(const Tally& t) {
    QStringList text;
    const int saved = int(t.saved.size());
    if (saved == 1)
        text << QStringLiteral("A take that was not saved when Tarnwick stopped is saved now, %1.").arg(savedWhere(t.saved));
    else if (saved > 1)
        text << QStringLiteral("%1 takes that were not saved when Tarnwick stopped are saved now, %2.")
                    .arg(saved)
                    .arg(savedWhere(t.saved));
    if (t.lost == 1)
        text << QStringLiteral("A take that was recording when Tarnwick stopped had no picture on disk yet, so it could not be kept.");
    else if (t.lost > 1)
        text << QStringLiteral("%1 takes that were recording when Tarnwick stopped had no picture on disk yet, so they could not be kept.")
                    .arg(t.lost);
    if (t.unreadable == 1)
        text << QStringLiteral("A take that Tarnwick could not read is in \u201CRecovered Takes\u201D.");
    else if (t.unreadable > 1)
        text << QStringLiteral("%1 takes that Tarnwick could not read are in \u201CRecovered Takes\u201D.").arg(t.unreadable);
    if (t.unplayable == 1)
        text << QStringLiteral("A take cut short when Tarnwick stopped could not be played; it is in \u201CRecovered Takes\u201D.");
    else if (t.unplayable > 1)
        text << QStringLiteral("%1 takes cut short when Tarnwick stopped could not be played; they are in \u201CRecovered Takes\u201D.")
                    .arg(t.unplayable);
    if (t.kept == 1)
        text << QStringLiteral("A take that Tarnwick could not finish saving when it stopped is in \u201CRecovered Takes\u201D.");
    else if (t.kept > 1)
        text << QStringLiteral("%1 takes that Tarnwick could not finish saving when it stopped are in \u201CRecovered Takes\u201D.")
                    .arg(t.kept);
    if (t.waiting == 1)
        text << QStringLiteral("A take that Tarnwick could not finish saving waits to be put in \u201CRecovered Takes\u201D, "
                               "which cannot be used now (%1); Tarnwick tries again at its next start.")
                    .arg(t.whyWaiting);
    else if (t.waiting > 1)
        text << QStringLiteral("%1 takes that Tarnwick could not finish saving wait to be put in \u201CRecovered Takes\u201D, "
                               "which cannot be used now (%2); Tarnwick tries again at its next start.")
                    .arg(t.waiting)
                    .arg(t.whyWaiting);
    if (text.isEmpty()) return std::nullopt;
    const int kept = t.kept + t.unplayable + t.unreadable;
    // What stands first: a take that could not be read or played, then one
    // kept; otherwise the one kind there is, else they are all kept or said.
    const int kinds = int(saved > 0) + int(t.lost > 0) + int(t.waiting > 0);
    const auto oneOrMore = [](int n, const char* one, const char* more) {
        return n == 1 ? QString::fromUtf8(one) : QString::fromUtf8(more);
    };
    QString title = QStringLiteral("Takes kept");
    if (t.unreadable > 0)
        title = oneOrMore(t.unreadable, "Take could not be read", "Takes could not be read");
    else if (t.unplayable > 0)
        title = oneOrMore(t.unplayable, "Take could not be played", "Takes could not be played");
    else if (kept == 0 && kinds == 1 && t.waiting > 0)
        title = oneOrMore(t.waiting, "Take waiting", "Takes waiting");
    else if (kept == 0 && kinds == 1 && t.lost > 0)
        title = oneOrMore(t.lost, "Take lost", "Takes lost");
    else if (kept == 0 && kinds == 1 && saved > 0)
        title = oneOrMore(saved, "Take saved", "Takes saved");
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

// Whether the movie can be read now (its mode may forbid it).
bool readable(const QString& movie) {
    const int fd = ::open(QFile::encodeName(movie).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) ::close(fd);
    return fd >= 0 || (errno != EACCES && errno != EPERM);
}

// The mark of a movie found without its record: a record of its own, there
// only while a step is under way. Without the mark the movie is one without
// a record again, so that a later launch keeps it as such.
// Once its hand-over to the recovery folder has named the movie's place
// there, the record stays with that name, so that a kill before the movie
// leaves the work folder does not hand it over twice.
struct LooseMark {
    PendingTake take;
    bool finishing = false;
    Result<void> write() const {
        if (!finishing && !take.handedOver) {
            PendingTake::remove(take.movie);
            return {};
        }
        PendingTake marked = take;
        marked.finishing = finishing;
        return marked.write();
    }
};

// Whether the owner can read the file at `path` now.
bool ownerCanRead(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Clears what killed copies left in the recovery folder (our temporaries
// whose writers are gone); a missing folder has none, and whatever stands
// in its place is not ours to touch.
void removeStrayCopies(const QString& folder) {
    files::OwnFolder::Options options;
    options.make = false;
    const Result<files::OwnFolder> own = files::OwnFolder::open(folder, options);
    if (own) own->removeStrayTemporaries();
}

template <class A>
struct EndOnExit {
    A& attempt;
    ~EndOnExit() { attempt.end(); }
};

} // namespace

QCoro::Task<> RecordingFlow::recoverTakes(std::shared_ptr<LaunchRecovery> recovery) {
    const QPointer<RecordingFlow> self(this);
    if (!recovery) recovery = std::make_shared<LaunchRecovery>();
    const tl::expected<QString, QString> folder = env_.workFolder();
    if (!folder) co_return;
    // Only what was there at launch: a take started meanwhile is this run's own.
    const QStringList records = PendingTake::records(*folder);
    const QStringList movies = PendingTake::movies(*folder);
    const QStringList trims = TakeTrimRecord::records(*folder);
    files::removeOwnFiles(*folder, leftOver, 0);
    {
        const QString kept = env_.recoveryFolder();
        QFuture<void> clearing = runOn(Priority::UserInitiated, [kept] { removeStrayCopies(kept); });
        co_await clearing;
        if (!self) co_return;
    }
    // Trims first: a GIF take's record learns its trimmed file from them.
    QCoro::Task<bool> trimming = recoverTrims(trims, recovery);
    const bool trimsThrough = co_await trimming;
    if (!trimsThrough || !self) co_return;
    Tally tally;
    const auto count = [&tally](const Outcome& o) {
        switch (o.what) {
        case Recovered::saved: tally.saved << o.where; break;
        case Recovered::kept: ++tally.kept; break;
        case Recovered::unplayable: ++tally.unplayable; break;
        case Recovered::unreadable: ++tally.unreadable; break;
        case Recovered::lost: ++tally.lost; break;
        case Recovered::waiting:
            ++tally.waiting;
            tally.whyWaiting = o.where;
            break;
        case Recovered::finished:
        case Recovered::stopped:
        case Recovered::left: break;
        }
    };
    for (const QString& record : records) {
        if (recovery->stopping()) co_return;
        const std::optional<PendingTake> pending = PendingTake::read(record);
        if (!pending) {
            // Its movie is recovered below, as one without a record.
            twLog.error("take record unreadable: %{public}s", QFileInfo(record).fileName());
            QFile::remove(record);
            continue;
        }
        QCoro::Task<Outcome> recovering = recoverTake(*pending, recovery);
        const Outcome r = co_await recovering;
        if (!self || r.what == Recovered::stopped) co_return;
        count(r);
    }
    for (const QString& movie : movies) {
        if (recovery->stopping()) co_return;
        if (!QFileInfo(movie).isFile() || QFileInfo::exists(PendingTake::recordPath(movie))) continue;
        QCoro::Task<Outcome> recovering = recoverLooseMovie(movie, recovery);
        const Outcome r = co_await recovering;
        if (!self || r.what == Recovered::stopped) co_return;
        count(r);
    }
    // Takes that wait for the recovery folder are said once a launch.
    if (tally.waiting > 0 && !recovery->sayOnce(QStringLiteral("takes waiting for their folder"))) tally.waiting = 0;
    const auto notice = takesNotice(tally);
    twLog.info("takes at launch: %{public}s", notice ? notice->first : QStringLiteral("nothing to say"));
    if (notice && env_.notice) env_.notice(notice->first, notice->second);
}

QCoro::Task<bool> RecordingFlow::recoverTrims(QStringList records, std::shared_ptr<LaunchRecovery> recovery) {
    const QPointer<RecordingFlow> self(this);
    for (const QString& path : records) {
        if (recovery->stopping()) co_return false;
        const std::optional<TakeTrimRecord> found = TakeTrimRecord::read(path);
        if (!found) {
            twLog.error("trim record unreadable: %{public}s", QFileInfo(path).fileName());
            QFile::remove(path);
            continue;
        }
        const QString name = QFileInfo(found->take).fileName();
        if (!found->trimmedThere()) {
            // Cut before the trimmed file had the take's name: the take and
            // its row are as they were, once a full take the kill left in
            // the Trash, its name empty, is back.
            const QFileInfo take(found->take);
            const bool empty = !take.exists() && !take.isSymLink();
            if (found->trashed && empty && files::holds(found->trashed->path, found->full)) {
                if (const Result<void> back = files::restoreFromTrash(*found->trashed, found->take))
                    twLog.info("take trim cut short, the full take is back: %{public}s", name);
                else
                    twLog.error("take trim cut short, the full take stays in the Trash: %{public}s", back.error().text);
            } else if (found->trashed && files::dropEntryWithoutFile(*found->trashed, found->take)) {
                // An entry written, or cut short, for a move into the Trash that never came.
                twLog.info("take trim cut short, its Trash entry without a file dropped: %{public}s", name);
            }
            found->remove();
            continue;
        }
        // The trimmed file has the take's name: the row takes the trim.
        found->followInTakeRecord();
        const auto attempt = recovery->begin(*found);
        const EndOnExit<LaunchRecovery::RecordAttempt<TakeTrimRecord>> ends{*attempt};
        // Its poster is decoded from the file: under the record's mark, and
        // not again after an attempt that ended the program.
        bool withPoster = !attempt->endedTheProgram();
        if (withPoster) {
            if (const Result<void> marked = attempt->mark(); !marked) {
                if (attempt->stopped()) co_return false;
                withPoster = false;
            }
        }
        if (env_.trimmedInHistory) {
            SavedTake take;
            take.url = QUrl::fromLocalFile(found->take);
            take.gif = found->gif;
            take.seconds = found->seconds;
            take.fps = found->fps;
            take.trimmed = true;
            QCoro::Task<> updating = env_.trimmedInHistory(take, withPoster);
            co_await updating;
            if (!self || attempt->stopped()) co_return false;
        }
        twLog.info("take trim finished at launch: %{public}s", name);
        found->remove();
    }
    co_return true;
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
QCoro::Task<RecordingFlow::Outcome> RecordingFlow::recoverTake(PendingTake found, std::shared_ptr<LaunchRecovery> recovery) {
    const QPointer<RecordingFlow> self(this);
    const QString movie = found.movie;
    if (isForeign(movie)) {
        // Not the work folder's own (a link, or a second name of a file
        // elsewhere): nothing is written to it or through it.
        setAsideForeign(movie);
        PendingTake::remove(movie);
        co_return Outcome{Recovered::left, {}};
    }
    const auto attempt = recovery->begin(found);
    const EndOnExit<LaunchRecovery::RecordAttempt<PendingTake>> ends{*attempt};
    // Whether the quit came while the flow waited (or the flow is gone).
    const auto cut = [&self, &attempt] { return !self || attempt->stopped(); };
    const Outcome stopped{Recovered::stopped, {}};
    const auto keep = [&](Recovered kept) -> QCoro::Task<Outcome> {
        // The record hears the movie's name there before the movie takes it.
        files::Choosing choosing = [attempt](const QString& path, const files::FileIdentity& identity) {
            (void)attempt->change([&](PendingTake& r) {
                r.handedOver = path;
                r.handedOverAs = identity;
            });
        };
        QCoro::Task<tl::expected<LaunchRecovery::HandedOver, QString>> keeping =
            keepInRecovery(movie, namingOf(attempt->record()), std::move(choosing));
        const tl::expected<LaunchRecovery::HandedOver, QString> inRecovery = co_await keeping;
        if (!inRecovery) co_return Outcome{Recovered::waiting, inRecovery.error()};
        PendingTake::remove(movie);
        co_return Outcome{inRecovery->readable ? kept : Recovered::unreadable, inRecovery->path};
    };
    if (found.handedOverThere()) {
        // Handed over whole before the kill; the movie left here is its copy's source.
        twLog.info("take was handed over: %{public}s", QFileInfo(*found.handedOver).fileName());
        QFile::remove(movie);
        PendingTake::remove(movie);
        co_return Outcome{ownerCanRead(*found.handedOver) ? Recovered::kept : Recovered::unreadable, *found.handedOver};
    }
    if (found.handedOver && QFileInfo(movie).isFile()) {
        // Its hand-over was under way: it is finished, not decided again.
        QCoro::Task<Outcome> keeping = keep(Recovered::kept);
        const Outcome kept = co_await keeping;
        co_return kept;
    }
    // Only the file the record names by its identity is the take's: a record
    // naming another file (or none that is there) is no word to act on.
    const bool savedThere = found.savedFileThere();
    if (found.done && savedThere) {
        // Saved with its row; its card went with the program.
        QFile::remove(movie);
        PendingTake::remove(movie);
        co_return Outcome{Recovered::finished, {}};
    }
    if (found.saved && !savedThere)
        twLog.info("take record names a file that is not the take's: %{public}s", QFileInfo(movie).fileName());
    if (found.done && QFileInfo(movie).isFile()) {
        // Said to be saved, but not as the file the record names: the movie
        // is kept where the user finds it, not saved a second time.
        QCoro::Task<Outcome> keeping = keep(Recovered::kept);
        const Outcome kept = co_await keeping;
        co_return kept;
    }
    if (attempt->endedTheProgram() && !savedThere && QFileInfo(movie).isFile()) {
        // The last launch ended while it mended or saved this take: that is
        // not tried again, the take is kept as it is where the user finds it.
        twLog.error("take not finished again, its last attempt ended the program: %{public}s", QFileInfo(movie).fileName());
        QCoro::Task<Outcome> keeping = keep(Recovered::kept);
        const Outcome kept = co_await keeping;
        co_return kept;
    }
    std::optional<SavedFile> saved;
    bool savedNow = false;
    if (savedThere) {
        // Its file reached the save folder: only the row may be missing.
        SavedFile file;
        file.url = QUrl::fromLocalFile(*found.saved);
        file.isGIF = found.saved->endsWith(QStringLiteral(".gif"));
        saved = file;
        twLog.info("recovered take was saved: %{public}s", QFileInfo(*found.saved).fileName());
    } else if (QFileInfo(movie).isFile()) {
        if (!readable(movie)) {
            // Nothing can be made of it now: kept as it is, its owner's to read.
            twLog.error("take cannot be read, kept as it is: %{public}s", QFileInfo(movie).fileName());
            QCoro::Task<Outcome> keeping = keep(Recovered::unreadable);
            const Outcome kept = co_await keeping;
            co_return kept;
        }
        // The movie is mended (and its GIF made) under the record's mark, so
        // that a step that ends the program is not made again; one whose
        // mark cannot be written is not made. The move that follows is a
        // plain step, made again after a kill.
        if (const Result<void> marked = attempt->mark(); !marked) {
            if (attempt->stopped()) co_return stopped;
            twLog.error("take kept as it is, its record cannot be written: %{public}s", failureReason(marked.error()));
            QCoro::Task<Outcome> keeping = keep(Recovered::kept);
            const Outcome kept = co_await keeping;
            co_return kept;
        }
        QCoro::Task<tl::expected<bool, QString>> mending = mendMovie(movie);
        const tl::expected<bool, QString> mended = co_await mending;
        if (cut()) co_return stopped;
        if (mended && !*mended) {
            // Said once: the take and its record go now.
            twLog.error("take cut off before its first picture: %{public}s", QFileInfo(movie).fileName());
            QFile::remove(movie);
            PendingTake::remove(movie);
            co_return Outcome{Recovered::lost, {}};
        }
        if (!mended) {
            // Kept as it was, for whatever can still read it.
            twLog.error("recovered take cannot be played: %s", mended.error());
        } else {
            if (const std::optional<double> length = TakeMovie::seconds(movie))
                (void)attempt->change([&length](PendingTake& r) { r.seconds = *length; });
            TakeSaver::SaveOptions options;
            options.movieForFailedGIF = false;  // a GIF that cannot be made now waits for the user instead
            options.cancel = attempt->stopFlag();
            // The move is a plain step: a kill in it is no crash of the mending
            // or the export, and the next launch makes it again.
            options.beforeMove = [attempt] { (void)attempt->unmark(); };
            // The record hears the file's name (on the thread that moves it).
            options.choosing = [attempt](const QString& path, const files::FileIdentity& identity) {
                (void)attempt->change([&](PendingTake& r) {
                    r.saved = path;
                    r.savedAs = identity;
                });
            };
            QCoro::Task<tl::expected<SavedFile, QString>> saving =
                TakeSaver::save(movie, namingOf(attempt->record()), defaults(), env_.exportGIF, std::move(options));
            const tl::expected<SavedFile, QString> done = co_await saving;
            if (cut()) co_return stopped;
            if (done) {
                saved = *done;
                savedNow = true;
                twLog.info("recovered take saved: %{public}s", done->url.fileName());
            } else {
                twLog.error("recovered take not saved: %s", done.error());
            }
        }
        if (!saved) {
            // The attempt ended: whatever becomes of the take, no step is
            // under way.
            (void)attempt->unmark();
            QCoro::Task<Outcome> keeping = keep(mended ? Recovered::kept : Recovered::unplayable);
            // Where nothing could take it, the take stays for the next launch,
            // to be tried again.
            const Outcome kept = co_await keeping;
            co_return kept;
        }
    } else {
        // Neither the movie nor its file: killed before anything was recorded.
        twLog.error("take record without its take, dropped: %{public}s", QFileInfo(movie).fileName());
        PendingTake::remove(movie);
        co_return Outcome{Recovered::lost, {}};
    }

    const QString path = saved->url.toLocalFile();
    const PendingTake p = attempt->record();
    // A take whose file reached the save folder before the kill, but not its
    // row, showed no card either: it is said as one saved now.
    bool rowAdded = false;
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
        // The poster is a frame decoded from the file: made under the mark,
        // and not made again after an attempt that ended the program (the
        // row then has none).
        bool withPoster = !attempt->endedTheProgram();
        if (withPoster) {
            if (const Result<void> marked = attempt->mark(); !marked) {
                if (attempt->stopped()) co_return stopped;
                withPoster = false;
            }
        }
        if (!withPoster) twLog.info("recovered take's row has no poster: %{public}s", QFileInfo(path).fileName());
        QCoro::Task<> adding = env_.addToHistory(take, texts, withPoster);
        co_await adding;
        if (cut()) co_return stopped;
        rowAdded = true;
    }
    // No card shows a recovered take: a GIF take's movie is done with, and
    // a movie still here once its file is in the save folder is the source
    // of a copy to another disk that the kill cut before it went.
    QFile::remove(movie);
    PendingTake::remove(movie);
    co_return savedNow || rowAdded ? Outcome{Recovered::saved, path} : Outcome{Recovered::finished, {}};
}

QCoro::Task<RecordingFlow::Outcome> RecordingFlow::recoverLooseMovie(QString movie, std::shared_ptr<LaunchRecovery> recovery) {
    const QPointer<RecordingFlow> self(this);
    if (isForeign(movie)) {
        setAsideForeign(movie);
        co_return Outcome{Recovered::left, {}};
    }
    // Nothing tells what the take was: it waits for the user, named by its time.
    TakeNaming naming;
    naming.startedAt = QFileInfo(movie).lastModified();
    // Once its mark is taken, the record it makes names the movie's place in
    // the recovery folder before the movie takes it.
    std::shared_ptr<LaunchRecovery::RecordAttempt<LooseMark>> marking;
    const auto keep = [this, movie, naming, &marking](Recovered kept) -> QCoro::Task<Outcome> {
        files::Choosing choosing;
        if (marking)
            choosing = [attempt = marking](const QString& path, const files::FileIdentity& identity) {
                (void)attempt->change([&](LooseMark& r) {
                    r.take.handedOver = path;
                    r.take.handedOverAs = identity;
                });
            };
        QCoro::Task<tl::expected<LaunchRecovery::HandedOver, QString>> keeping =
            keepInRecovery(movie, naming, std::move(choosing));
        const tl::expected<LaunchRecovery::HandedOver, QString> inRecovery = co_await keeping;
        // Kept or left for a later launch, it is a take without a record again.
        PendingTake::remove(movie);
        if (!inRecovery) co_return Outcome{Recovered::waiting, inRecovery.error()};
        co_return Outcome{inRecovery->readable ? kept : Recovered::unreadable, inRecovery->path};
    };
    if (!readable(movie)) {
        twLog.error("take without its record cannot be read, kept as it is: %{public}s", QFileInfo(movie).fileName());
        QCoro::Task<Outcome> keeping = keep(Recovered::unreadable);
        const Outcome kept = co_await keeping;
        co_return kept;
    }
    // A record of its own marks the mending, so that a mending that ends the
    // program is not made again; without one the movie is kept as it is.
    LooseMark mark;
    mark.take.movie = movie;
    mark.take.startedAt = naming.startedAt;
    const auto attempt = recovery->begin(mark);
    const EndOnExit<LaunchRecovery::RecordAttempt<LooseMark>> ends{*attempt};
    marking = attempt;
    if (const Result<void> marked = attempt->mark(); !marked) {
        if (attempt->stopped()) co_return Outcome{Recovered::stopped, {}};
        twLog.error("take kept as it is, its record cannot be written: %{public}s", failureReason(marked.error()));
        QCoro::Task<Outcome> keeping = keep(Recovered::kept);
        const Outcome kept = co_await keeping;
        co_return kept;
    }
    QCoro::Task<tl::expected<bool, QString>> mending = mendMovie(movie);
    const tl::expected<bool, QString> mended = co_await mending;
    if (!self || attempt->stopped()) co_return Outcome{Recovered::stopped, {}};
    (void)attempt->unmark();
    if (mended && !*mended) {
        QFile::remove(movie);
        PendingTake::remove(movie);
        co_return Outcome{Recovered::lost, {}};
    }
    if (!mended) twLog.error("take without its record cannot be played: %s", mended.error());
    QCoro::Task<Outcome> keeping = keep(mended ? Recovered::kept : Recovered::unplayable);
    const Outcome kept = co_await keeping;
    co_return kept;
}

} // namespace tw
