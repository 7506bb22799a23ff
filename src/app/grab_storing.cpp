/*
 * Turns a captured picture into what is stored of it: the texts of its row, the row itself and a
 * file in the save folder. One naming context, built from date, method, app and picture size,
 * feeds both the file stem and the row's stamp. planSave() turns the settings into a plain value
 * that saveAsPlanned() later works from without reading them again. No state is kept between
 * calls, and saveAsPlanned() only returns its outcome, so its caller passes that on to saved() or
 * saveFailed().
 */
#include "app/grab_storing.h"

#include "app/menu_bar_confirmation.h"
#include "core/app_settings.h"
#include "core/image_writer.h"
#include "core/naming.h"
#include "core/screen_geometry.h"
#include "system/defaults.h"
#include "system/failure_reason.h"
#include "system/log.h"

#include <QFileInfo>
#include <QTimeZone>

namespace tw::grab_storing {

NamingContext contextFor(const QDateTime& date, CaptureMethod method, const std::optional<QString>& app,
                         const QImage& picture) {
    // The size is the picture's own in pixels, and the zone is the system's when this runs, not
    // one kept with the grab.
    NamingContext ctx;
    ctx.date = date;
    ctx.method = method;
    ctx.appName = app;
    ctx.pixelSize = Size(picture.width(), picture.height());
    ctx.timeZone = QTimeZone::systemTimeZone();
    return ctx;
}

RowTexts rowTexts(const CaptureTarget& target, const NamingContext& naming, const Defaults& d) {
    return {ScreenGeometry::rectString(target.globalRect), ScreenGeometry::label(target),
            Naming::render(AppSettings::stampPattern(d), naming)};
}

// The store's answer is passed on unchanged: logging does not handle a refusal, so the caller
// still has to act on it.
tl::expected<int64_t, HistoryError> insertRow(HistoryStore& store, const QString& kind,
                                              const std::optional<QString>& text, const std::optional<QString>& path,
                                              const RowTexts& texts, double ts) {
    auto row = store.insert(kind, text, path, texts.rect, texts.screen, texts.stamp, std::nullopt, std::nullopt, ts);
    if (!row) twLog.error("history insert failed: %{public}s", row.error().description);
    return row;
}

GrabRecord::Save planSave(const CapturedShot& shot, Defaults& d) {
    const NamingContext ctx = contextFor(shot.date, shot.method, shot.appName, shot.image);
    return {AppSettings::saveFolder(d), Naming::fileStem(AppSettings::fileNamePattern(d), ctx),
            AppSettings::saveFormat(d)};
}

Result<QString> saveAsPlanned(const GrabRecord::Save& plan, const QImage& image, const QByteArray& png,
                              bool makeFolder, const files::Choosing& choosing) {
    // The folder comes first, so one that cannot be made ends the save before anything is encoded.
    if (makeFolder)
        if (auto made = files::makeDirs(plan.folder); !made) return fail(made.error());
    // Empty bytes mean the PNG encoding failed earlier; that fails the save whatever format is
    // planned.
    if (png.isEmpty())
        return fail(Error(Error::Code::failed, QStringLiteral("Tarnwick could not encode the captured image."),
                          QStringLiteral("png encoding failed")));
    const ImageWriter::Encoded enc = ImageWriter::encode(image, png, plan.format);
    // Never replacing a file (two saves racing on one name each get their
    // own), and whole or not at all: a kill mid-write leaves no torn picture.
    return ImageWriter::publishNumbered(plan.folder, plan.stem, enc, choosing);
}

// The alert shows the sentence (it names the file); the log line keeps it
// private and says the reason in the clear.
QString saveFailed(const Error& why) {
    twLog.error("save failed: %s (%{public}s)", why.text, failureReason(why));
    return why.text;
}

// Only the file name goes into the log, without its folder.
void saved(const QString& path) {
    twLog.info("saved %{public}s", QFileInfo(path).fileName());
    MenuBarConfirmation::note();
}

} // namespace tw::grab_storing
