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
#include "editor/window/editor_registry.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_window_controller.h"
#include "system/defaults.h"
#include "system/failure_reason.h"
#include "system/files.h"
#include "system/log.h"
#include "system/workspace.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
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

void EditorWindowController::doCopyFlattened() { copyFlattened({}); }

void EditorWindowController::copyFlattened(std::function<void()> then) {
    QPointer<EditorWindowController> self(this);
    output(QStringLiteral("copied"), [self, copy = onCopy, then = std::move(then)](const QImage& picture) {
        if (picture.isNull()) return;
        if (copy)
            copy(picture);
        else
            Clipboard::writePNG(picture);
        if (then) then();
        if (!self || self->closed_) return;
        if (self->use_) self->use_->did(QStringLiteral("copied"));
        if (self->statusBar_) self->statusBar_->flash(QStringLiteral("Copied"));
    });
}

void EditorWindowController::doPinFlattened() {
    QPointer<EditorWindowController> self(this);
    output(QStringLiteral("pinned"), [self, pin = onPin](const QImage& picture) {
        if (picture.isNull()) return;
        if (pin) pin(picture);
        if (self && !self->closed_ && self->use_) self->use_->did(QStringLiteral("pinned"));
    });
}

void EditorWindowController::doSaveOrAsk() {
    if (QGuiApplication::keyboardModifiers() & Qt::AltModifier)
        doSaveAs();
    else
        doSave();
}

void EditorWindowController::doSave() {
    QPointer<EditorWindowController> self(this);
    output(QStringLiteral("saved"), [self](const QImage& picture) {
        if (picture.isNull()) return;
        Defaults& d = Defaults::standard();
        const QString folder = AppSettings::saveFolder(d);
        const std::optional<QByteArray> png = ImageWriter::pngData(picture);
        if (!png) return saveFailed(Error(QStringLiteral("The image could not be encoded.")));
        if (auto made = files::makeDirs(folder); !made) return saveFailed(made.error());
        const ImageWriter::Encoded encoded = ImageWriter::encode(picture, *png, AppSettings::saveFormat(d));
        // A name taken meanwhile (another editor, a grab saved at the same
        // second) steps on to the next number; nothing is ever replaced.
        const Result<QString> written = ImageWriter::publishNumbered(folder, EditorSaveAs::editedStem(), encoded);
        if (!written) return saveFailed(written.error());
        twLog.info("editor saved %{public}s", QFileInfo(*written).fileName());
        confirmSaved();
        if (self && !self->closed_ && self->use_) self->use_->did(QStringLiteral("saved"));
        showSavedBanner(*written);
    });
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
    QPointer<EditorWindowController> self(this);
    output(QStringLiteral("saved"), [self, chosen](const QImage& picture) {
        if (picture.isNull()) return;
        const std::optional<QByteArray> png = ImageWriter::pngData(picture);
        if (!png) return;
        const EditorSaveAs::Choice choice =
            EditorSaveAs::choice(chosen, AppSettings::saveFormat(Defaults::standard()));
        const ImageWriter::Encoded encoded = ImageWriter::encode(picture, *png, choice.format);
        const QString path = EditorSaveAs::path(chosen, choice, encoded.extension);
        // A folder the launch cleanup does not know is noted before the write,
        // so that a temporary a kill leaves there is found at the next launch.
        const QString folder = QFileInfo(path).absolutePath();
        if (QDir::cleanPath(folder) != QDir::cleanPath(AppSettings::saveFolder(Defaults::standard())))
            if (auto noted = files::noteWrittenFolder(AppPaths::appSupportDir(), folder); !noted)
                twLog.error("save-as folder not noted: %{public}s", failureReason(noted.error()));
        Result<QString> written = path;
        if (path == chosen) {
            // The dialog asked before replacing this name; the new file takes
            // its place whole (a temporary file renamed over it).
            if (auto done = files::writeAtomic(path, encoded.bytes); !done) written = fail(done.error());
        } else {
            // A name the dialog never showed is not replaced: a taken one is numbered.
            const QFileInfo info(path);
            written = ImageWriter::publishNumbered(info.absolutePath(), info.completeBaseName(), encoded);
        }
        if (!written) return saveFailed(written.error());
        twLog.info("editor saved %{public}s", QFileInfo(*written).fileName());
        confirmSaved();
        if (self && !self->closed_ && self->use_) self->use_->did(QStringLiteral("saved"));
    });
}

void EditorWindowController::doPrint() {
    QPointer<EditorWindowController> self(this);
    output(QStringLiteral("printed"), [self](const QImage& picture) {
        if (picture.isNull()) return;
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
                hooks().showAlert(QStringLiteral("Print failed"), QStringLiteral("The printer could not be started."));
            }
        });
        dialog->open();
    });
}

} // namespace tw
