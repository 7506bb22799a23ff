#include "recording/take_saver.h"

#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/image_writer.h"
#include "core/naming.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/files.h"
#include "system/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUuid>
#include <qcoro/qcorofuture.h>
#include <unistd.h>

namespace tw {

namespace {

const QString kGIFFallbackNote = QStringLiteral("The GIF could not be made, so this is the movie.");

} // namespace

tl::expected<QString, QString> TakeFiles::workFolder() {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString ours = cache + QStringLiteral("/tarnwick");
    if (auto made = files::makeDirs(ours, 0700); !made) return tl::make_unexpected(made.error().text);
    const QString folder = ours + QStringLiteral("/takes");
    // Ours and no link: one that others may enter is closed to them, as the
    // other folders of ours are, not refused.
    files::OwnFolder::Options options;
    options.closeToOthers = true;
    options.called = QStringLiteral("the folder of takes");
    if (auto ok = files::OwnFolder::open(folder, options); !ok) return tl::make_unexpected(ok.error().text);
    return folder;
}

QString TakeFiles::newMoviePath(const QString& folder) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return folder + QStringLiteral("/tarnwick-take-") + id + QStringLiteral(".mp4");
}

QString TakeFiles::recoveryFolder() { return AppPaths::appSupportDir() + QStringLiteral("/Recovered Takes"); }

QString TakeSaver::candidate(const QString& folder, const QString& stem, const QString& extension, int n) {
    return folder + QLatin1Char('/') + ImageWriter::numberedName(stem, extension, n);
}

tl::expected<QString, QString> TakeSaver::moveUnique(const QString& from, const QString& folder, const QString& stem,
                                                      const QString& extension, const Choosing& choosing) {
    // Across file systems the file is copied whole under a temporary name
    // first: the take's name never holds a part of it.
    const Result<QString> moved = files::moveUnique(
        from, folder, [&](int n) { return ImageWriter::numberedName(stem, extension, n); }, kMaxAttempts, choosing);
    if (moved) return *moved;
    if (moved.error().is(Error::Code::exists))
        return tl::make_unexpected(QStringLiteral("No free file name is left in %1.").arg(folder));
    return tl::make_unexpected(moved.error().text);
}

QString TakeSaver::stem(const QString& pattern, const TakeNaming& naming, CaptureMethod method) {
    NamingContext ctx;
    ctx.date = naming.startedAt;
    ctx.method = method;
    ctx.appName = naming.appName;
    ctx.pixelSize = Size(naming.pixelWidth, naming.pixelHeight);
    ctx.timeZone = QTimeZone::systemTimeZone();
    return Naming::fileStem(pattern, ctx);
}

QCoro::Task<tl::expected<SavedFile, QString>> TakeSaver::save(QString movie, TakeNaming naming, Defaults& defaults,
                                                              GIFExport exportGIF, SaveOptions options) {
    // The folder is read and made here, the rest on a pool.
    const QString folder = AppSettings::saveFolder(defaults);
    if (auto made = files::makeDirs(folder); !made) co_return tl::make_unexpected(made.error().text);
    const QString pattern = AppSettings::fileNamePattern(defaults);

    const Choosing choosing = options.choosing;
    const auto moveAs = [movie, folder, pattern, naming, choosing](CaptureMethod method) {
        return runOn(Priority::UserInitiated, [=]() -> tl::expected<QString, QString> {
            return moveUnique(movie, folder, stem(pattern, naming, method), QStringLiteral("mp4"), choosing);
        });
    };

    std::optional<QString> note;
    QString gifFailure;  // why a GIF take's GIF was not saved
    if (naming.gif) {
        // The GIF is made in the work folder under a name of its own and only
        // then takes the first free name in the save folder, so a name taken
        // while it is made steps on to the next like any other save.
        const QString built = QFileInfo(movie).absolutePath() + QStringLiteral("/.tarnwick-") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".gif");
        tl::expected<void, RecordingError> exported =
            tl::unexpected(RecordingError::exportFailed(QStringLiteral("GIF export is not part of this build.")));
        if (exportGIF) {
            QCoro::Task<tl::expected<void, RecordingError>> exporting =
                exportGIF(movie, built, kGIFFramesPerSecond, kGIFMaxPixelWidth, options.cancel);
            exported = co_await exporting;
        }
        tl::expected<QString, QString> published = tl::make_unexpected(QString());
        if (exported) {
            if (options.beforeMove) options.beforeMove();
            QFuture<tl::expected<QString, QString>> publishing =
                runOn(Priority::UserInitiated, [built, folder, pattern, naming, choosing]() -> tl::expected<QString, QString> {
                    return moveUnique(built, folder, stem(pattern, naming, CaptureMethod::Gif), QStringLiteral("gif"),
                                      choosing);
                });
            published = co_await publishing;
        }
        if (published) {
            SavedFile saved;
            saved.url = QUrl::fromLocalFile(*published);
            saved.isGIF = true;
            saved.sourceMovie = QUrl::fromLocalFile(movie);
            twLog.info("saved %{public}s", QFileInfo(*published).fileName());
            co_return saved;
        }
        ::unlink(QFile::encodeName(built).constData());
        const QString why = exported ? published.error() : exported.error().description();
        if (!options.movieForFailedGIF) {
            twLog.error("gif could not be made: %s", why);
            co_return tl::make_unexpected(why);
        }
        if (!exported)
            twLog.error("gif export failed, keeping the movie: %s", why);
        else
            twLog.error("gif could not be saved, keeping the movie: %s", why);
        note = kGIFFallbackNote;
        gifFailure = why;
    }

    if (options.beforeMove) options.beforeMove();
    QFuture<tl::expected<QString, QString>> moving = moveAs(CaptureMethod::Recording);
    const tl::expected<QString, QString> moved = co_await moving;
    if (!moved) {
        // A GIF take whose movie could not stand in for it either: both
        // files that were not written are named, the GIF first.
        if (!gifFailure.isEmpty())
            co_return tl::make_unexpected(QStringLiteral("The GIF was not saved: ") + gifFailure +
                                          QStringLiteral("\n\nNor was the movie in its place: ") + moved.error());
        co_return tl::make_unexpected(moved.error());
    }
    SavedFile saved;
    saved.url = QUrl::fromLocalFile(*moved);
    saved.note = note;
    twLog.info("saved %{public}s", QFileInfo(*moved).fileName());
    co_return saved;
}

} // namespace tw
