// Marks and pictures coming in: a mark copied to the clipboard as JSON and
// pasted into any editor, a picture pasted or dropped as an image mark, and
// another capture added below the picture. A picture from outside, and the
// picture a pasted mark holds, is read by the one reader of outside
// pictures, in the background: nothing pasted or dropped is opened, sized
// or decoded on the GUI thread. Whatever comes from outside
// is checked before it reaches the canvas (every number finite and within
// bounds, the picture within the readers' allocation limit, the canvas it
// would grow within the renderer's budget); a refusal flashes its reason and
// changes nothing.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/canvas_new_mark.h"
#include "editor/canvas/overlay_views.h"

#include "core/image_writer.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/model/annotation_json.h"
#include "editor/model/mark_limits.h"
#include "media/picture_file.h"
#include "platform/clipboard.h"
#include "platform/drag_in.h"
#include "system/async.h"

#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace tw {

namespace {

constexpr qsizetype kMaxMarkBytes = qsizetype(256) * 1024 * 1024;

void flash(const CanvasController& c, const QString& text) {
    if (c.onFlash) c.onFlash(text);
}

// Why a mark from outside cannot come in, in the words of a paste; none when it can.
std::optional<QString> refusal(const Annotation& m) {
    const std::optional<MarkRefusal> why = MarkLimits::check(m);
    if (!why) return std::nullopt;
    switch (why->kind) {
    case MarkRefusal::Kind::notFinite:
        return QStringLiteral("The copied mark holds a number that is not finite (\"%1\").").arg(why->field);
    case MarkRefusal::Kind::tooLarge: return QStringLiteral("The copied mark is too large to paste.");
    case MarkRefusal::Kind::outOfRange:
        return QStringLiteral("The copied mark holds a value out of range (\"%1\").").arg(why->field);
    case MarkRefusal::Kind::pictureUnreadable: return QStringLiteral("The copied mark's picture cannot be read.");
    case MarkRefusal::Kind::pictureTooLarge:
        return QStringLiteral("The copied mark's picture is too large (%1 × %2 pixels).")
            .arg(why->pictureSize.width())
            .arg(why->pictureSize.height());
    }
    return std::nullopt;
}

// Whether the picture grown to hold every mark can still be rendered (a
// mark far outside would make it a canvas the renderer refuses).
bool canvasFits(const std::vector<Annotation>& marks, const QImage& picture) {
    const Size size(picture.width(), picture.height());
    const std::optional<Rect> grown = Annotation::expandedCanvas(marks, size);
    const Rect area = grown.value_or(Rect(0, 0, size.width, size.height));
    return EditorCompositor::withinBudget(area.width(), area.height());
}

} // namespace

bool CanvasController::addSelectedMark() {
    const std::optional<Annotation> mark = selectedMark();
    if (!mark) return false;
    const tl::expected<QByteArray, QString> json = encodeMark(*mark);
    if (!json) return false;
    clipboard::addData(QString::fromLatin1(clipboard::kMarkType), *json);
    return true;
}

void CanvasController::pasteFromPasteboard() {
    // Another program's picture may be large or slow to come: it is read
    // without holding up the window (and the hot keys).
    QPointer<CanvasController> self(this);
    clipboard::readInBackground(clipboard::pickPaste, this, [self](const Result<clipboard::Contents>& read) {
        if (!self) return;
        // A clipboard that could not be read says why, as the reader says it.
        if (!read) {
            flash(*self, read.error().text);
            return;
        }
        if (read->data) self->pasteFromPasteboard(read->data.get(), read->offered);
    });
}

void CanvasController::pasteFromPasteboard(const QMimeData* data, const QStringList& offered) {
    if (!data) return;
    const QString markType = QString::fromLatin1(clipboard::kMarkType);
    if (data->hasFormat(markType)) {
        // A mark on the clipboard is what the user copied; when it cannot
        // come in, the picture copied beside it is not pasted instead.
        const QByteArray json = data->data(markType);
        if (json.size() > kMaxMarkBytes) {
            flash(*this, QStringLiteral("The copied mark is too large to paste."));
            return;
        }
        pasteMark(json);
        return;
    }
    const picture_file::Offer offer = picture_file::offer(data, offered);
    if (!offer.any()) return;
    addPicture(offer, std::nullopt, QStringLiteral("The picture on the clipboard"));
}

void CanvasController::pasteMark(const QByteArray& json) {
    // The mark is read, and the picture an image mark holds is decoded by
    // the one reader of outside pictures, off the GUI thread: bytes from
    // another program are sized and decoded nowhere else.
    const picture_file::Room room = pictureRoom ? pictureRoom() : picture_file::Room{};
    QPointer<CanvasController> self(this);
    runJob(true, [self, json, room] {  // a read: the quit never waits for it
        std::optional<Annotation> mark;
        std::optional<Error> refused;
        QSize pictureSize;
        const tl::expected<Annotation, QString> decoded = decodeMark(json);
        if (!decoded) {
            refused = Error(Error::Code::invalid, decoded.error());
        } else if (const std::optional<QString> why = refusal(*decoded)) {
            refused = Error(Error::Code::invalid, *why);
        } else if (decoded->imagePNG && !decoded->imagePNG->isEmpty()) {
            const Result<QImage> picture =
                picture_file::decode(*decoded->imagePNG, QStringLiteral("The copied mark's picture"),
                                     images::kDefaultAllocationLimitMB, room);
            if (picture)
                pictureSize = picture->size();
            else
                refused = picture.error();
        }
        if (!refused) mark = *decoded;
        onMain([self, mark = std::move(mark), refused, pictureSize] {
            if (!self || self->refusedOnArrival(refused, QStringLiteral("The copied mark's picture"), pictureSize)) return;
            // 16 view points right and down at the present zoom, from the
            // copied mark's own place: pasting twice puts both copies at one place.
            const double d = 16 / std::max(self->scale(), 0.0001);
            Annotation pasted = Annotation::moved(*mark, Point(d, -d));
            pasted.id = QUuid::createUuid();
            std::vector<Annotation> next = self->annotations_;
            next.push_back(pasted);
            if (self->hasPicture() && !canvasFits(next, self->baseImage_)) {
                flash(*self, QStringLiteral("The pasted mark lies too far outside the picture."));
                return;
            }
            self->commitChange(self->annotations_, next, QStringLiteral("paste"));
            self->selectedID_ = pasted.id;
            self->refreshRegionBar();
            self->stateChanged();
        });
    });
}

void CanvasController::refuseForRoom(const Error& why) {
    if (noRoom)
        noRoom(why);
    else
        flash(*this, why.text);
}

bool CanvasController::refusedOnArrival(const std::optional<Error>& refused, const QString& name, QSize size) {
    if (refused) {
        if (refused->is(Error::Code::noSpace))
            refuseForRoom(*refused);
        else
            flash(*this, refused->text);
        return true;
    }
    // Held to the room as it is now: another picture may have come in while
    // this one was read.
    if (size.isValid() && pictureRoom)
        if (const std::optional<Error> why = picture_file::overRoom(name, size, pictureRoom())) {
            refuseForRoom(*why);
            return true;
        }
    return false;
}

bool CanvasController::addPicture(const picture_file::Offer& offer, std::optional<Point> at, const QString& bytesName) {
    if (!offer.any()) return false;
    // The open editors' pictures share a bound. Nothing from outside is
    // sized here: the one reader holds the picture to the room as it is
    // when the read begins, on its own thread, and it is held to the room
    // again as it comes in.
    const picture_file::Room room = pictureRoom ? pictureRoom() : picture_file::Room{};
    // Opening, decoding and compressing a picture from outside may take
    // seconds (or, for a pipe, for ever): the window keeps answering
    // meanwhile. A large one brings the copy the view draws it from, so no
    // redraw ever decodes it.
    QPointer<CanvasController> self(this);
    runJob(true, [self, offer, at, bytesName, room] {
        Result<QImage> picture = picture_file::fromOffer(offer, bytesName, images::kDefaultAllocationLimitMB, room);
        QSize size;
        std::optional<QByteArray> png;
        std::optional<QImage> copy;
        double copyScale = 1;
        if (picture) {
            size = picture->size();
            png = ImageWriter::pngData(*picture);
            if (!png) picture = fail(Error(Error::Code::invalid, QStringLiteral("The picture cannot be read.")));
        }
        if (png && OverlayViews::isLarge(size)) {
            copyScale = OverlayViews::copyScale(double(OverlayViews::kFirstCopySide) / std::max(size.width(), size.height()));
            QImage scaled = picture->scaled(std::max(1, int(std::ceil(size.width() * copyScale))),
                                            std::max(1, int(std::ceil(size.height() * copyScale))),
                                            Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            scaled.convertTo(QImage::Format_ARGB32_Premultiplied);
            if (!scaled.isNull()) copy = std::move(scaled);
        }
        const std::optional<Error> refused = picture ? std::nullopt : std::optional<Error>(picture.error());
        if (picture) *picture = QImage();  // the pixels go before the hand-back
        onMain([self, size, png = std::move(png), copy = std::move(copy), copyScale, refused, at, offer, bytesName] {
            if (!self) return;
            const QString name = offer.file.isEmpty() ? bytesName : QFileInfo(offer.file).fileName();
            if (self->refusedOnArrival(refused, name, size)) return;
            if (copy) self->overlayViews_->adopt(*png, *copy, copyScale);
            self->insertOverlayPNG(size, *png, at);
        });
    });
    return true;
}

bool CanvasController::insertOverlay(const QImage& image, std::optional<Point> at) {
    const std::optional<QByteArray> png = ImageWriter::pngData(image);
    if (!png) return false;
    return insertOverlayPNG(image.size(), *png, at);
}

bool CanvasController::insertOverlayPNG(QSize size, const QByteArray& png, std::optional<Point> at) {
    const std::optional<Rect> area = visibleImageBounds();
    if (!area) return false;
    const Point centre = at.value_or(area->center());
    // One picture pixel covers one canvas pixel, whatever the sizes.
    const double w = size.width(), h = size.height();
    Annotation mark = newCommandMark(AnnotationTool::overlay, Rect(centre.x - w / 2, centre.y - h / 2, w, h));
    mark.imagePNG = png;
    std::vector<Annotation> next = annotations_;
    next.push_back(mark);
    if (!canvasFits(next, baseImage_)) {
        flash(*this, QStringLiteral("The picture is too large to add to this one."));
        return false;
    }
    commitChange(annotations_, next, QStringLiteral("image"));
    selectedID_ = mark.id;
    setToolKeepingSelection(AnnotationTool::select);
    return true;
}

void CanvasController::appendBelow(const QImage& image) {
    const std::optional<QByteArray> png = ImageWriter::pngData(image);
    if (!png) return;
    const std::optional<Rect> area = visibleImageBounds();
    if (!area) return;
    const double gap = 12 * std::max(pointScale_, 1.0);
    const double w = image.width(), h = image.height();
    Annotation mark = newCommandMark(AnnotationTool::overlay, Rect(area->minX(), area->minY() - gap - h, w, h));
    mark.imagePNG = *png;
    std::vector<Annotation> next = annotations_;
    next.push_back(mark);
    if (!canvasFits(next, baseImage_)) {
        flash(*this, QStringLiteral("The capture is too large to add to this picture."));
        return;
    }
    commitChange(annotations_, next, QStringLiteral("add capture"));
    selectedID_ = mark.id;
    setToolKeepingSelection(AnnotationTool::select);
    // Fit the canvas that grew to hold the capture.
    zoomScale_.reset();
    pan_ = Point();
    viewRefresh();
}

void CanvasController::setToolKeepingSelection(AnnotationTool tool) {
    const std::optional<QUuid> kept = selectedID_;
    setTool(tool);
    selectedID_ = kept;
    viewRefresh();
}

bool CanvasController::canTakeDrop(const QStringList& offered) const { return picture_file::offersPicture(offered); }

bool CanvasController::canTakeDrop(const QMimeData* data) const { return data && canTakeDrop(data->formats()); }

bool CanvasController::performDrop(const QMimeData* data, Point view) {
    if (!data) return false;
    return dropPicture(data, {}, toImagePoint(view, true));
}

bool CanvasController::dropPicture(const QMimeData* data, const QStringList& offered, Point at) {
    const picture_file::Offer offer = picture_file::offer(data, offered);
    if (!offer.any()) {
        flash(*this, QStringLiteral("There is no picture to add."));
        return false;
    }
    return addPicture(offer, at, QStringLiteral("The dropped picture"));
}

void CanvasController::takeOutsideDrop(const drag::OutsideDrop& drop, Point view) {
    // Where it was dropped, before the view may move while the data comes.
    const Point at = toImagePoint(view, true);
    QPointer<CanvasController> self(this);
    drag::readOutsideDrop(
        drop, [](const QStringList& offered) { return clipboard::pickPicture(offered, false); }, this,
        [self, at](const Result<clipboard::Contents>& read) {
            if (!self) return;
            // A dragging program that did not hand its data over says why, as the reader says it.
            if (!read) {
                flash(*self, read.error().text);
                return;
            }
            self->dropPicture(read->data.get(), read->offered, at);
        });
}

qint64 CanvasController::pictureBytesOfMarks() const {
    return overlayViews_->pictureBytes(annotations_);
}

} // namespace tw
