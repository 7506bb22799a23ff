// What the card's buttons and its preview do: Save or Show, Pin, Copy Text,
// Edit, Escape, and dragging the grab out as a PNG file.
#include "cards/thumbnail_controller.h"

#include "cards/thumbnail_stack.h"
#include "core/app_settings.h"
#include "core/image_writer.h"
#include "core/naming.h"
#include "platform/appearance.h"
#include "platform/drag.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/files.h"
#include "system/log.h"
#include "system/workspace.h"

#include <QFileInfo>
#include <QFutureWatcher>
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

namespace {

// A drag's file written and its picture drawn, off the GUI thread; nothing
// when either cannot be made (logged).
struct DragMade {
    QString path;
    QImage image;
};

std::optional<DragMade> writeDragFile(const QByteArray& png, const QString& name, const QImage& picture, QSize pixels) {
    auto fail = [](const QString& why) {
        twLog.error("thumbnail drag file failed: %s", why);
        return std::nullopt;
    };
    if (png.isEmpty()) return fail(QStringLiteral("the picture could not be encoded"));
    // A folder of ours alone, written whole: a drop target never reads a
    // torn file, and nobody else can plant or read one there.
    const auto folder = files::userPrivateFolder(QString::fromLatin1(ThumbnailController::kDragFolder));
    if (!folder) return fail(folder.error().text);
    const QString path = *folder + QLatin1Char('/') + name;
    if (auto written = files::writeAtomic(path, png, 0600); !written) return fail(written.error().text);
    return DragMade{path, picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)};
}

template <typename T, typename F> void whenDone(const QFuture<T>& future, QObject* context, F then) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        then(watcher->future());
    });
    watcher->setFuture(future);
}

} // namespace

void ThumbnailController::beginDrag(ThumbnailImageView* view, QMouseEvent* event) {
    if (!shot_ || !view || dragging_ || dragMaking_)
        return;
    // The file is made off the GUI thread while the press is held: the PNG
    // (the clipboard's bytes, once made; a shot made without them is
    // encoded), then the file written and the drag's picture drawn. The drag
    // starts once they are there and the press still is; let go before,
    // nothing is dragged.
    const QFuture<QByteArray> png =
        shot_->png.isNull() ? runOn(work::pool(work::Pool::encodes),
                                    [image = shot_->image] { return ImageWriter::pngData(image).value_or(QByteArray()); })
                            : shot_->png.future();
    const QString name = QFileInfo(dragFilePath(QString(), *shot_, defaults())).fileName();
    const QImage picture = shot_->image;
    const QSize bounds = view->size();
    const double dpr = view->devicePixelRatioF();
    const QPoint hotSpot = event ? event->position().toPoint() : QPoint(bounds.width() / 2, bounds.height() / 2);
    dragMaking_ = true;
    dropFadeTimer();
    QPointer<ThumbnailController> self(this);
    QPointer<ThumbnailImageView> weakView(view);
    whenDone(png, this, [self, weakView, name, picture, bounds, dpr, hotSpot](const QFuture<QByteArray>& made) {
        if (!self) return;
        const QByteArray bytes = made.resultCount() > 0 ? made.result() : QByteArray();
        const QFuture<std::optional<DragMade>> file = runOn(work::pool(work::Pool::userInitiated), [=] {
            return writeDragFile(bytes, name, picture, bounds * dpr);
        });
        whenDone(file, self.data(), [self, weakView, dpr, hotSpot](const QFuture<std::optional<DragMade>>& written) {
            if (!self) return;
            self->dragMaking_ = false;
            const std::optional<DragMade> drag = written.resultCount() > 0 ? written.result() : std::nullopt;
            // Let go meanwhile, or the card went: no drag.
            if (!drag || !weakView || !weakView->held() || !self->panel_) {
                if (self->panel_) self->startFadeTimer();
                return;
            }
            self->runFileDrag(weakView, drag->path, drag->image, dpr, hotSpot);
        });
    });
}

void ThumbnailController::runFileDrag(ThumbnailImageView* view, const QString& path, const QImage& picture, double dpr,
                                      const QPoint& hotSpot) {
    QPixmap image = QPixmap::fromImage(picture);
    image.setDevicePixelRatio(dpr);
    QPointer<ThumbnailController> self(this);
    dragging_ = true;
    const bool dropped = fileDrag_ ? fileDrag_(path, image, hotSpot)
                                   : drag::fileOut(path, image, hotSpot, view->window()->windowHandle());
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
