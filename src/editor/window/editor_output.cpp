// The editor's output commands: copy, pin, save into the save folder, Save
// As and print, each from the finished picture.
#include "editor/window/editor_output.h"

#include "cards/banner.h"
#include "cards/banner_views.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/clipboard.h"
#include "core/image_writer.h"
#include "core/naming.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/window/editor_registry.h"
#include "editor/window/ground_wait.h"
#include "editor/window/output_line.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_window_controller.h"
#include "system/defaults.h"
#include "system/async.h"
#include "system/failure_reason.h"
#include "system/files.h"
#include "system/log.h"
#include "system/workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPromise>
#include <memory>

namespace tw {

namespace EditorSaveAs {

QString editedStem() {
    NamingContext ctx;
    ctx.date = QDateTime::currentDateTime();
    ctx.method = CaptureMethod::Edited;
    return Naming::fileStem(AppSettings::fileNamePattern(Defaults::standard()), ctx);
}

namespace {

std::optional<SaveFormat> formatOfExtension(const QString& suffix) {
    const QString s = suffix.toLower();
    if (s == QLatin1String("png")) return SaveFormat::Png;
    if (s == QLatin1String("jpg") || s == QLatin1String("jpeg")) return SaveFormat::Jpeg;
    if (s == QLatin1String("heic")) return SaveFormat::Heic;
    return std::nullopt;
}

} // namespace

Choice choice(const QString& chosen, SaveFormat setting) {
    if (const auto typed = formatOfExtension(QFileInfo(chosen).suffix())) return {*typed, true};
    return {setting, false};
}

QString path(const QString& chosen, const Choice& choice, const QString& extension) {
    if (!choice.typedExtension) return chosen + QLatin1Char('.') + extension;
    const QFileInfo info(chosen);
    if (formatOfExtension(info.suffix()) == formatOfExtension(extension)) return chosen;
    // The typed format could not be written (no HEIC encoder): the name says what the file is.
    const QString base = chosen.left(chosen.size() - info.suffix().size() - 1);
    return base + QLatin1Char('.') + extension;
}

namespace {

Result<ImageWriter::Encoded> encoded(const QImage& picture, SaveFormat format) {
    const std::optional<QByteArray> png = ImageWriter::pngData(picture);
    if (!png) return fail(Error(QStringLiteral("The image could not be encoded.")));
    return ImageWriter::encode(picture, *png, format);
}

} // namespace

Result<QString> saveInFolder(const QImage& picture, const QString& folder, const QString& stem, SaveFormat format,
                             const std::function<void()>& beforeWrite, const files::Choosing& choosing) {
    const Result<ImageWriter::Encoded> file = encoded(picture, format);
    if (!file) return fail(file.error());
    if (auto made = files::makeDirs(folder); !made) return fail(made.error());
    if (beforeWrite) beforeWrite();
    // A name taken meanwhile (another editor, a grab saved at the same
    // second) steps on to the next number; nothing is ever replaced.
    return ImageWriter::publishNumbered(folder, stem, *file, choosing);
}

Result<QString> saveAs(const QImage& picture, const QString& chosen, SaveFormat setting, const QString& saveFolder,
                       const std::function<void()>& beforeWrite, const files::Choosing& choosing) {
    const Choice how = choice(chosen, setting);
    const Result<ImageWriter::Encoded> file = encoded(picture, how.format);
    if (!file) return fail(file.error());
    const QString target = path(chosen, how, file->extension);
    // A folder the launch cleanup does not know is noted before the write,
    // so that a temporary a kill leaves there is found at the next launch.
    const QString folder = QFileInfo(target).absolutePath();
    if (QDir::cleanPath(folder) != QDir::cleanPath(saveFolder))
        if (auto noted = files::noteWrittenFolder(AppPaths::appSupportDir(), folder); !noted)
            twLog.error("save-as folder not noted: %{public}s", failureReason(noted.error()));
    if (beforeWrite) beforeWrite();
    if (target == chosen) {
        // The dialog asked before replacing this name; the new file takes
        // its place whole (a temporary file renamed over it).
        if (auto done = files::writeAtomic(target, file->bytes); !done) return fail(done.error());
        return target;
    }
    // A name the dialog never showed is not replaced: a taken one is numbered.
    const QFileInfo info(target);
    return ImageWriter::publishNumbered(info.absolutePath(), info.completeBaseName(), *file, choosing);
}

} // namespace EditorSaveAs

namespace EditorPrint {

bool paint(QPrinter& printer, const QImage& picture) {
    if (picture.isNull()) return false;
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    // The painter's origin is the printable area's corner, in device pixels.
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    QSizeF size = picture.size();
    size.scale(page.size(), Qt::KeepAspectRatio);
    const QRectF target((page.width() - size.width()) / 2, (page.height() - size.height()) / 2, size.width(),
                        size.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
    return painter.end();
}

} // namespace EditorPrint

namespace {

const EditorHooks& hooks() { return EditorRegistry::shared().hooks(); }

void saveFailed(const Error& error) {
    twLog.error("editor save failed: %s", error.describe());
    hooks().showAlert(QStringLiteral("Save failed"), error.text);
}

// The extension the dialog proposes for the settings' format.
QString proposedExtension(const QImage& picture, SaveFormat format) {
    switch (format) {
    case SaveFormat::Png: return QStringLiteral("png");
    case SaveFormat::Jpeg: return QStringLiteral("jpg");
    case SaveFormat::Heic: return QStringLiteral("heic");
    case SaveFormat::Auto: break;
    }
    return ImageWriter::looksPhotographic(picture) ? QStringLiteral("jpg") : QStringLiteral("png");
}

void confirmSaved() {
    if (hooks().confirmSaved) hooks().confirmSaved();
}


// "Saved", the file's name; a click shows the file. It replaces the banner on screen.
void showSavedBanner(const QString& path) {
    BannerContent content;
    content.title = QStringLiteral("Saved");
    content.body = QFileInfo(path).fileName();
    content.maxBodyLines = 4;
    content.showsAppName = true;
    Banner::show(content, 4, Banner::visibleFrameUnderPointer(), std::nullopt, {}, [path] { workspace::reveal(path); });
}

} // namespace

// --- The making of outputs ---

void EditorWindowController::output(OutputAsk ask) {
    if (closed_ || !ask.start || currentPicture().isNull()) return;
    AsAsked now = asAsked();
    // Kept on disk before it is made: a quit meanwhile leaves it to the next
    // start, which makes a save of the grab and says any other output.
    std::shared_ptr<AskedOutputs::Kept> kept;
    if (ask.kept && !offscreen_) {
        AskedOutput record;
        record.word = ask.word;
        record.asked = QDateTime::currentDateTime();
        // Only a picture the History holds as it is can be made again there.
        if (ask.save && historyID_ && editsTheGrab() && !stampState_) {
            AskedOutput::Save save;
            save.row = *historyID_;
            save.picture = now.picture.size();
            save.marks = now.marks;
            save.backdrop = now.backdrop;
            save.outputScale = now.outputScale;
            save.folder = ask.save->folder;
            save.stem = ask.save->stem;
            save.format = ask.save->format;
            save.chosen = ask.save->chosen;
            record.save = std::move(save);
        }
        kept = AskedOutputs::keep(record);
    }
    const EditorCompositor::Ground ground = canvas() ? canvas()->ground() : nullptr;
    std::shared_ptr<EditorCompositor::GroundRead> read = canvas() ? canvas()->pendingGroundRead() : nullptr;
    if (!outputLine_) outputLine_ = std::make_shared<OutputLine>();
    auto start = [now = std::move(now), kept, line = outputLine_,
                  start = std::move(ask.start)](const EditorCompositor::Ground& g) { start(Making{now, g, kept, line}); };
    auto gaveUp = [kept, notMade = std::move(ask.notMade)] {
        // Said now: nothing is left for the next start.
        if (kept) kept->drop();
        if (notMade) notMade();
    };
    if (!groundWait_) return start(ground);
    groundWait_->add({ask.word, std::move(read), ground, std::move(start), std::move(gaveUp)});
}

void EditorWindowController::makeOnPool(Making making,
                                        std::function<std::function<void()>(const QImage& picture)> work,
                                        bool dropsRecord) {
    const std::shared_ptr<OutputLine> line = making.line ? making.line : std::make_shared<OutputLine>();
    line->post([making = std::move(making), work = std::move(work), dropsRecord] {
        std::function<void()> then = work(making.flatten());
        if (dropsRecord && making.kept) making.kept->drop();
        if (then) onMain(std::move(then));
    });
}

// --- The commands ---

void EditorWindowController::doCopyFlattened() { copyFlattened({}); }

void EditorWindowController::copyFlattened(std::function<void()> then) {
    QPointer<EditorWindowController> self(this);
    OutputAsk ask;
    ask.word = QStringLiteral("copied");
    ask.start = [self, copy = onCopy, then = std::move(then)](Making making) {
        auto promise = std::make_shared<QPromise<QByteArray>>();
        promise->start();
        const QFuture<QByteArray> png = promise->future();
        const std::shared_ptr<OutputLine> line = making.line ? making.line : std::make_shared<OutputLine>();
        line->post([making = std::move(making), promise] {
            const QImage picture = making.flatten();
            promise->addResult(picture.isNull() ? QByteArray()
                                                : ImageWriter::pngData(picture).value_or(QByteArray()));
            promise->finish();
            // Made, or said as failed by the clipboard.
            if (making.kept) making.kept->drop();
        });
        // Offered at once; a program that reads it gets the bytes once made.
        if (copy)
            copy(png);
        else
            Clipboard::writePNG(png);
        if (then) then();
        if (self && !self->closed_ && self->use_) self->use_->did(QStringLiteral("copied"));
        // "Copied" once the bytes are there; a failure is said by the clipboard.
        auto* watcher = new QFutureWatcher<QByteArray>(QCoreApplication::instance());
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [self, watcher] {
            watcher->deleteLater();
            const bool made = watcher->future().resultCount() > 0 && !watcher->result().isEmpty();
            if (!made || !self || self->closed_) return;
            if (self->statusBar_) self->statusBar_->flash(QStringLiteral("Copied"));
        });
        watcher->setFuture(png);
    };
    output(std::move(ask));
}

void EditorWindowController::doPinFlattened() {
    QPointer<EditorWindowController> self(this);
    OutputAsk ask;
    ask.word = QStringLiteral("pinned");
    ask.start = [self, pin = onPin](Making making) {
        makeOnPool(std::move(making), [self, pin](const QImage& picture) -> std::function<void()> {
            if (picture.isNull()) return {};
            return [self, pin, picture] {
                if (pin) pin(picture);
                if (self && !self->closed_ && self->use_) self->use_->did(QStringLiteral("pinned"));
            };
        });
    };
    output(std::move(ask));
}

void EditorWindowController::doSaveOrAsk() {
    if (QGuiApplication::keyboardModifiers() & Qt::AltModifier)
        doSaveAs();
    else
        doSave();
}

void EditorWindowController::doSave() {
    Defaults& d = Defaults::standard();
    saveTo({AppSettings::saveFolder(d), EditorSaveAs::editedStem(), AppSettings::saveFormat(d), {}});
}

void EditorWindowController::saveTo(const SaveTarget& target) {
    QPointer<EditorWindowController> self(this);
    OutputAsk ask;
    ask.word = QStringLiteral("saved");
    ask.save = target;
    ask.start = [self, target](Making making) {
        const auto kept = making.kept;
        makeOnPool(std::move(making), [self, target, kept](const QImage& picture) -> std::function<void()> {
            if (picture.isNull()) return {};
            // Its record is on disk before its file is.
            const auto recorded = [kept] {
                if (kept) kept->waitKept();
            };
            const files::Choosing naming = kept ? kept->naming() : files::Choosing{};
            const Result<QString> written =
                target.chosen.isEmpty()
                    ? EditorSaveAs::saveInFolder(picture, target.folder, target.stem, target.format, recorded, naming)
                    : EditorSaveAs::saveAs(picture, target.chosen, target.format, target.folder, recorded, naming);
            return [self, written, intoFolder = target.chosen.isEmpty()] {
                if (!written) return saveFailed(written.error());
                twLog.info("editor saved %{public}s", QFileInfo(*written).fileName());
                confirmSaved();
                if (self && !self->closed_ && self->use_) self->use_->did(QStringLiteral("saved"));
                // Save As shows no banner: the dialog named the file.
                if (intoFolder) showSavedBanner(*written);
            };
        });
    };
    output(std::move(ask));
}

void EditorWindowController::doSaveAs() {
    if (!window() || currentPicture().isNull()) return;
    Defaults& d = Defaults::standard();
    // The dialog starts in the save folder, made when it is missing (as a
    // save would); one that cannot be made leaves the dialog where it can.
    (void)files::makeDirs(AppSettings::saveFolder(d));
    const QString extension = proposedExtension(currentPicture(), AppSettings::saveFormat(d));
    auto* dialog =
        new QFileDialog(window(), QStringLiteral("Save As"),
                        QDir(AppSettings::saveFolder(d)).filePath(EditorSaveAs::editedStem() + QLatin1Char('.') + extension));
    dialog->setObjectName(QStringLiteral("saveAsDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<EditorWindowController> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& chosen) {
        if (self && !chosen.isEmpty()) self->finishSaveAs(chosen);
    });
    dialog->open();
}

void EditorWindowController::finishSaveAs(const QString& chosen) {
    Defaults& d = Defaults::standard();
    saveTo({AppSettings::saveFolder(d), EditorSaveAs::editedStem(), AppSettings::saveFormat(d), chosen});
}

void EditorWindowController::doPrint() {
    QPointer<EditorWindowController> self(this);
    OutputAsk ask;
    ask.word = QStringLiteral("printed");
    ask.start = [self](Making making) {
        makeOnPool(std::move(making), [self](const QImage& picture) -> std::function<void()> {
            if (picture.isNull()) return {};
            return [self, picture] {
                // Hanging from the window while it is open; on its own once it closed.
                QWidget* parent = self && !self->closed_ ? self->window() : nullptr;
                auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
                auto* dialog = new QPrintDialog(printer.get(), parent);
                dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                // The printer lives as long as the dialog's connection holds it.
                QObject::connect(dialog, &QDialog::accepted, dialog, [printer, picture] {
                    if (!EditorPrint::paint(*printer, picture)) {
                        twLog.error("editor print failed");
                        hooks().showAlert(QStringLiteral("Print failed"),
                                          QStringLiteral("The printer could not be started."));
                    }
                });
                dialog->open();
            };
        });
    };
    output(std::move(ask));
}

} // namespace tw
