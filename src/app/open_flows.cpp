// The entries that open a picture that exists already rather than grab the
// screen: picture files (the open panel, the file manager, links), the
// clipboard's picture (or a picture file copied in a file manager), and pins
// of the clipboard. Pictures from outside are read by the one reader of
// outside pictures, off the GUI thread.
#include "app/app_delegate.h"
#include "app/picture_opener.h"
#include "app/user_msg.h"
#include "cards/pin_manager.h"
#include "editor/window/editor_registry.h"
#include "media/picture_file.h"
#include "platform/clipboard.h"
#include "system/failure_reason.h"
#include "system/log.h"

#include <QApplication>
#include <QFileDialog>
#include <QFile>
#include <QMimeData>
#include <QPointer>

namespace tw {

namespace {

const QString kCouldNotOpen = QStringLiteral("Could not open that image");
const QString kOnTheClipboard = QStringLiteral("The picture on the clipboard");

// "*.png *.jpg ...": every format the reader of outside pictures takes, HEIC included.
QString imagePatterns() {
    QStringList patterns;
    for (const QString& suffix : picture_file::readSuffixes()) patterns << QStringLiteral("*.") + suffix;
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

// The clipboard itself could not be read: its owner did not answer, or it
// held more than the reader takes. Said as the reader says it.
void noteClipboardUnread(const Error& error) { UserMsg::notice(QStringLiteral("Could not read the clipboard"), error.text); }

} // namespace

void AppDelegate::openImageAction() {
    const QStringList files = QFileDialog::getOpenFileNames(
        nullptr, QStringLiteral("Open Image"), QString(), QStringLiteral("Images (") + imagePatterns() + QLatin1Char(')'));
    // Each file its own editor, in the panel's order; the editors cascade.
    for (const QString& path : files) openImageFile(path);
}

void AppDelegate::openImageFile(const QString& path) { openImageFile(QFile::encodeName(path)); }

void AppDelegate::openImageFile(const QByteArray& nativePath) {
    pictures_->open(
        [nativePath](const picture_file::Room& room) {
            return picture_file::read(nativePath, images::kDefaultAllocationLimitMB, room);
        },
        [self = QPointer<AppDelegate>(this)](const QImage& picture) {
            if (!self) return;
            EditorOpenRequest open;
            open.picture = picture;
            open.pointScale = 1;
            self->openEditor(open);
        },
        [](const Error& why) {
            // The sentence names the file and says why; the log line keeps
            // the name private and the reason in the clear.
            twLog.error("open image refused: %s (%{public}s)", why.text, failureReason(why));
            UserMsg::notice(kCouldNotOpen, why.text);
        });
}

void AppDelegate::openClipboardAction() {
    // The bytes come from the clipboard's owner on a connection of their
    // own, however long it takes; they, or a copied file, are read on the pool.
    QPointer<AppDelegate> self(this);
    clipboard::readInBackground(
        [](const QStringList& offered) { return clipboard::pickPicture(offered, false); }, this,
        [self](const Result<clipboard::Contents>& read) {
            if (!self) return;
            if (!read) {
                noteClipboardUnread(read.error());
                return;
            }
            const picture_file::Offer offer = picture_file::offer(read->data.get(), read->offered);
            if (!offer.any()) {
                noteClipboardRefused(Error(Error::Code::notFound, QString()));
                return;
            }
            self->pictures_->open(
                [offer](const picture_file::Room& room) {
                    return picture_file::fromOffer(offer, kOnTheClipboard, images::kDefaultAllocationLimitMB, room);
                },
                [self](const QImage& picture) {
                    if (!self) return;
                    EditorOpenRequest open;
                    open.picture = picture;
                    self->openEditor(open);
                },
                noteClipboardRefused);
        });
}

void AppDelegate::pinClipboardAction() {
    QPointer<AppDelegate> self(this);
    clipboard::readInBackground(
        [](const QStringList& offered) { return clipboard::pickPicture(offered, true); }, this,
        [self](const Result<clipboard::Contents>& read) {
            if (!self) return;
            if (!read) {
                noteClipboardUnread(read.error());
                return;
            }
            const picture_file::Offer offer = picture_file::offer(read->data.get(), read->offered);
            // Without a picture that opens, the row pins the clipboard's text.
            const QString text = read->data ? read->data->text() : QString();
            const bool words = !text.trimmed().isEmpty();
            if (!offer.any()) {
                if (words)
                    PinManager::shared().pin(text);
                else
                    noteClipboardRefused(Error(Error::Code::notFound, QString()));
                return;
            }
            // A pin is no editor: only the readers' own limit holds.
            self->pictures_->open(
                [offer](const picture_file::Room&) { return picture_file::fromOffer(offer, kOnTheClipboard); },
                [](const QImage& picture) { PinManager::shared().pinAtMainScale(picture); },
                [text, words](const Error& why) {
                    if (words)
                        PinManager::shared().pin(text);
                    else
                        noteClipboardRefused(why);
                },
                false);
        });
}

} // namespace tw
