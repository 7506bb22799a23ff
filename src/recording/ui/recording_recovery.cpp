// The launch's recovery of takes a kill left behind: the work folder keeps
// a record beside each take being saved (written before its save starts,
// removed once its history row is written), so every record found at
// launch is a take whose save did not end.
#include "core/app_settings.h"
#include "core/naming.h"
#include "platform/files.h"
#include "platform/log.h"
#include "recording/pending_take.h"
#include "recording/ui/recording_flow.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimeZone>

namespace tw {

namespace {

bool exists(const std::optional<QString>& path) { return path && QFileInfo(*path).isFile(); }

TakeNaming namingOf(const PendingTake& p) {
    TakeNaming n;
    n.gif = p.gif;
    n.startedAt = p.startedAt;
    n.appName = p.appName;
    n.pixelWidth = p.pixelWidth;
    n.pixelHeight = p.pixelHeight;
    return n;
}

} // namespace

QCoro::Task<> RecordingFlow::recoverTakes() {
    const QPointer<RecordingFlow> self(this);
    const tl::expected<QString, QString> folder = env_.workFolder();
    if (!folder) co_return;
    // Only what was there at launch: a take saved meanwhile is this run's own.
    const QStringList records = PendingTake::records(*folder);
    // A GIF is made under a hidden name in the work folder; one left there
    // belongs to an export that a kill cut short (this run has made none yet).
    files::removeOwnFiles(
        *folder, [](const QByteArray& name) { return name.startsWith(".tarnwick-") && name.endsWith(".gif"); }, 0);
    int kept = 0;
    for (const QString& record : records) {
        const std::optional<PendingTake> pending = PendingTake::read(record);
        if (!pending) {
            twLog.error("take record unreadable, left out: %{public}s", QFileInfo(record).fileName());
            QFile::remove(record);
            continue;
        }
        QCoro::Task<bool> recovering = recoverTake(*pending);
        const bool inRecovery = co_await recovering;
        if (!self) co_return;
        if (inRecovery) ++kept;
    }
    if (kept > 0 && env_.notice) {
        const QString text =
            kept == 1 ? QStringLiteral("A take that Tarnwick could not finish saving when it stopped is in \u201CRecovered Takes\u201D.")
                      : QStringLiteral("%1 takes that Tarnwick could not finish saving when it stopped are in \u201CRecovered Takes\u201D.")
                            .arg(kept);
        env_.notice(QStringLiteral("Takes kept"), text);
    }
}

// Finishes one take; true when its movie went to the recovery folder.
QCoro::Task<bool> RecordingFlow::recoverTake(PendingTake p) {
    const QPointer<RecordingFlow> self(this);
    const QString movie = p.movie;
    std::optional<SavedFile> saved;
    if (exists(p.saved)) {
        // Its file reached the save folder: only the row may be missing.
        SavedFile file;
        file.url = QUrl::fromLocalFile(*p.saved);
        file.isGIF = p.saved->endsWith(QStringLiteral(".gif"));
        saved = file;
        twLog.info("recovered take was saved: %{public}s", QFileInfo(*p.saved).fileName());
    } else if (QFileInfo(movie).isFile()) {
        TakeSaver::SaveOptions options;
        options.movieForFailedGIF = false;  // a GIF that cannot be made now waits for the user instead
        options.choosing = [p](const QString& path) mutable {
            p.saved = path;
            (void)p.write();
        };
        QCoro::Task<tl::expected<SavedFile, QString>> saving =
            TakeSaver::save(movie, namingOf(p), defaults(), env_.exportGIF, std::move(options));
        const tl::expected<SavedFile, QString> done = co_await saving;
        if (!self) co_return false;
        if (!done) {
            twLog.error("recovered take not saved: %s", done.error());
            QCoro::Task<tl::expected<QString, QString>> keeping = keepInRecovery(movie, namingOf(p));
            const tl::expected<QString, QString> inRecovery = co_await keeping;
            PendingTake::remove(movie);
            co_return bool(inRecovery);
        }
        saved = *done;
        twLog.info("recovered take saved: %{public}s", done->url.fileName());
    } else {
        // Neither the movie nor its file: nothing is left to finish.
        twLog.error("take record without its take, dropped: %{public}s", QFileInfo(movie).fileName());
        PendingTake::remove(movie);
        co_return false;
    }

    const QString path = saved->url.toLocalFile();
    if (env_.addToHistory && !(env_.hasHistoryRow && env_.hasHistoryRow(path))) {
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
    PendingTake::remove(movie);
    // No card shows a recovered GIF take: its movie is done with.
    if (saved->isGIF) QFile::remove(movie);
    co_return false;
}

} // namespace tw
