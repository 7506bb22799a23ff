// What the card's buttons and its preview do: Save or Show, Pin, Copy Text,
// Edit, Escape, and dragging the grab out as a PNG file.
#include "cards/thumbnail_controller.h"

#include "cards/thumbnail_stack.h"
#include "core/app_settings.h"
#include "core/image_writer.h"
#include "core/naming.h"
#include "platform/appearance.h"
#include "platform/drag.h"
#include "system/defaults.h"
#include "system/files.h"
#include "system/log.h"
#include "system/workspace.h"

#include <QMouseEvent>
#include <QPixmap>
#include <QTimeZone>

namespace tw {

namespace {

const QString kCopied = QStringLiteral("Copied");

} // namespace

void ThumbnailController::revealFile(const QString& path) const {
    if (env_.reveal)
        env_.reveal(path);
    else
        workspace::reveal(path);
}

void ThumbnailController::saveAction() {
    if (!shot_)
        return;
    if (shot_->savePending && !shot_->savedPath) {
        // The automatic save is still being written: show its file once it
        // is there (a save that fails shows nothing).
        if (stack_)
            stack_->setRevealWhenSaved(shot_->id);
        else
            revealWhenSaved_ = shot_->id;
        dismiss();
        return;
    }
    runThenClose(actions_.save);
}

void ThumbnailController::pinAction() {
    if (shot_)
        runThenClose(actions_.pin);
}

void ThumbnailController::runThenClose(const std::function<void(const CapturedShot&)>& action) {
    // The action may close the card itself (or all cards) meanwhile; it
    // runs on its own copies of the shot and of itself.
    const CapturedShot shot = *shot_;
    QPointer<ThumbnailController> self(this);
    if (auto run = action)
        run(shot);
    if (self)
        dismiss();
}

void ThumbnailController::editAction() {
    if (!shot_)
        return;
    if (env_.makeQuickCanvas) {
        enterQuickEdit();
        return;
    }
    // Without a canvas for quick edit, Edit hands the grab straight to the
    // editor, as quick edit's All Tools does: every card then closes.
    const CapturedShot shot = *shot_;
    QPointer<ThumbnailController> self(this);
    if (auto edit = actions_.edit)
        edit(shot, CardMarks());
    if (!self)
        return;
    if (stack_)
        stack_->dismiss();
    else
        dismiss();
}

void ThumbnailController::copyTextAction() {
    if (!shot_ || !copyTextButton_ || !actions_.copyText)
        return;
    ThumbnailActionButton* button = copyTextButton_;
    button->setTitle(QStringLiteral("Reading\u2026"));
    button->setEnabled(false);
    dropFadeTimer();  // the card stays while it reads
    QPointer<ThumbnailController> self(this);
    QPointer<ThumbnailActionButton> weakButton(button);
    auto copy = actions_.copyText;
    copy(*shot_, [self, weakButton](const QString& word) {
        if (!self || !weakButton)
            return;  // the card, or the content that showed the button, is gone
        const bool copied = word == kCopied;
        weakButton->setTitle(word);
        weakButton->setSymbol(copied ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle"));
        weakButton->setTintOverride(copied ? std::optional<QColor>(Appearance::color(
                                                 ColorRole::SystemGreen, Appearance::effectiveLook(weakButton)))
                                           : std::nullopt);
        weakButton->setEnabled(true);
        self->startFadeTimer();
    });
}

void ThumbnailController::escapePressed() {
    if (dragging_)
        drag::cancel();  // Escape ends the drag; the card stays
    else
        dismiss();
}

QString ThumbnailController::dragFilePath(const QString& folder, const CapturedShot& shot, const Defaults& defaults) {
    NamingContext ctx;
    ctx.date = shot.date;
    ctx.method = shot.method;
    ctx.appName = shot.appName;
    ctx.pixelSize = Size(shot.image.width(), shot.image.height());
    ctx.timeZone = QTimeZone::systemTimeZone();
    return folder + QLatin1Char('/') + Naming::fileStem(AppSettings::fileNamePattern(defaults), ctx) +
           QStringLiteral(".png");
}

void ThumbnailController::beginDrag(ThumbnailImageView* view, QMouseEvent* event) {
    if (!shot_ || !view || dragging_)
        return;
    // The bytes on the clipboard; a shot made without them is encoded here.
    QByteArray png = shot_->png.isNull() ? QByteArray() : shot_->png.bytes();
    if (png.isEmpty())
        png = ImageWriter::pngData(shot_->image).value_or(QByteArray());

    // A folder of ours alone, written whole: a drop target never reads a
    // torn file, and nobody else can plant or read one there.
    QString path;
    auto fail = [](const QString& why) { twLog.error("thumbnail drag file failed: %s", why); };
    if (png.isEmpty()) {
        fail(QStringLiteral("the picture could not be encoded"));
        return;
    }
    const auto folder = files::userPrivateFolder(QString::fromLatin1(kDragFolder));
    if (!folder) {
        fail(folder.error().text);
        return;
    }
    path = dragFilePath(*folder, *shot_, defaults());
    if (auto written = files::writeAtomic(path, png, 0600); !written) {
        fail(written.error().text);
        return;
    }

    dropFadeTimer();
    const QSize bounds = view->size();
    const double dpr = view->devicePixelRatioF();
    QPixmap image = QPixmap::fromImage(
        shot_->image.scaled(bounds * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    image.setDevicePixelRatio(dpr);
    const QPoint hotSpot = event ? event->position().toPoint() : QPoint(bounds.width() / 2, bounds.height() / 2);

    QPointer<ThumbnailController> self(this);
    dragging_ = true;
    const bool dropped = drag::fileOut(path, image, hotSpot, view->window()->windowHandle());
    if (!self)
        return;  // the card went while the drag ran
    dragging_ = false;
    if (!panel_)
        return;  // closed meanwhile
    if (dropped)
        dismiss();
    else
        startFadeTimer();
}

} // namespace tw
