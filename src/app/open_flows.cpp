// The entries that open a picture that exists already rather than grab the
// screen: picture files (the open panel, the file manager, links), the
// clipboard's picture, and pins of the clipboard. Pictures from outside are
// read with the allocation limit, their size checked before decoding.
#include "app/app_delegate.h"
#include "app/picture_file.h"
#include "app/user_msg.h"
#include "cards/pin_manager.h"
#include "editor/window/editor_registry.h"
#include "platform/failure_reason.h"
#include "platform/log.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QImageReader>
#include <QMimeData>

namespace tw {

namespace {

const QString kCouldNotOpen = QStringLiteral("Could not open that image");

// "*.png *.jpg ...": every format this build reads, HEIC included.
QString imagePatterns() {
    QStringList patterns;
    for (const QByteArray& f : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(f).toLower();
    patterns << QStringLiteral("*.heic") << QStringLiteral("*.heif");
    patterns.removeDuplicates();
    return patterns.join(QLatin1Char(' '));
}

// No picture at all, or one that does not open, and why.
void noteClipboardRefused(const Error& error) {
    if (error.is(Error::Code::notFound)) {
        UserMsg::notice(QStringLiteral("No image on the clipboard"), QStringLiteral("Copy a picture first."));
        return;
    }
    twLog.error("clipboard image refused: %{public}s", failureReason(error));
    UserMsg::notice(kCouldNotOpen, error.text);
}

} // namespace

void AppDelegate::openImageAction() {
    const QStringList files = QFileDialog::getOpenFileNames(
        nullptr, QStringLiteral("Open Image"), QString(), QStringLiteral("Images (") + imagePatterns() + QLatin1Char(')'));
    // Each file its own editor, in the panel's order; the editors cascade.
    for (const QString& path : files) openImageFile(path);
}

void AppDelegate::openImageFile(const QString& path) {
    Result<QImage> picture = picture_file::read(path);
    if (!picture) {
        // The sentence names the file and says why; the log line keeps the
        // name private and the reason in the clear.
        twLog.error("open image refused: %s (%{public}s)", picture.error().text, failureReason(picture.error()));
        UserMsg::notice(kCouldNotOpen, picture.error().text);
        return;
    }
    EditorOpenRequest open;
    open.picture = *picture;
    open.pointScale = 1;
    openEditor(open);
}

void AppDelegate::openClipboardAction() {
    Result<QImage> picture = picture_file::fromClipboard(QGuiApplication::clipboard()->mimeData());
    if (!picture) {
        noteClipboardRefused(picture.error());
        return;
    }
    EditorOpenRequest open;
    open.picture = *picture;
    openEditor(open);
}

void AppDelegate::pinClipboardAction() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // The pin manager pins a picture; the row pins the clipboard's text when
    // it holds no picture.
    if (PinManager::shared().pinClipboard(data)) return;
    const QString text = data ? data->text() : QString();
    if (!text.trimmed().isEmpty()) {
        PinManager::shared().pin(text);
        return;
    }
    // A picture that would not pin says why, as Open Clipboard does.
    const Result<QImage> picture = picture_file::fromClipboard(data);
    noteClipboardRefused(picture ? Error(Error::Code::notFound, QString()) : picture.error());
}

} // namespace tw
