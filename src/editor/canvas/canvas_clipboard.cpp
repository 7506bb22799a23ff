// Marks and pictures coming in: a mark copied to the clipboard as JSON and
// pasted into any editor, a picture pasted or dropped as an image mark, and
// another capture added below the picture. A picture from outside is read
// by the one reader of outside pictures, in the background: a file dropped
// or pasted is never opened on the GUI thread. Whatever comes from outside
// is checked before it reaches the canvas (every number finite and within
// bounds, the picture within the readers' allocation limit, the canvas it
// would grow within the renderer's budget); a refusal flashes its reason and
// changes nothing.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/canvas_new_mark.h"

#include "core/image_writer.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/model/annotation_json.h"
#include "editor/model/mark_limits.h"
#include "platform/async.h"
#include "platform/clipboard.h"
#include "platform/picture_file.h"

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
    pasteFromPasteboard(clipboard::contents());
}

void CanvasController::pasteFromPasteboard(const QMimeData* data) {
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
        const tl::expected<Annotation, QString> mark = decodeMark(json);
        if (!mark) {
            flash(*this, mark.error());
            return;
        }
        if (const std::optional<QString> why = refusal(*mark)) {
            flash(*this, *why);
            return;
        }
        // 16 view points right and down at the present zoom, from the copied
        // mark's own place: pasting twice puts both copies at one place.
        const double d = 16 / std::max(scale(), 0.0001);
        Annotation pasted = Annotation::moved(*mark, Point(d, -d));
        pasted.id = QUuid::createUuid();
        std::vector<Annotation> next = annotations_;
        next.push_back(pasted);
        if (hasPicture() && !canvasFits(next, baseImage_)) {
            flash(*this, QStringLiteral("The pasted mark lies too far outside the picture."));
            return;
        }
        commitChange(annotations_, next, QStringLiteral("paste"));
        selectedID_ = pasted.id;
        refreshRegionBar();
        stateChanged();
        return;
    }
    if (!picture_file::offersPicture(data)) return;
    addPicture(picture_file::offer(data), std::nullopt, QStringLiteral("The picture on the clipboard"));
}

bool CanvasController::addPicture(const picture_file::Offer& offer, std::optional<Point> at, const QString& bytesName) {
    if (!offer.any()) return false;
    // Opening, decoding and compressing a picture from outside may take
    // seconds (or, for a pipe, for ever): the window keeps answering meanwhile.
    QPointer<CanvasController> self(this);
    runJob([self, offer, at, bytesName] {
        Result<QImage> picture = picture_file::fromOffer(offer, bytesName);
        QSize size;
        std::optional<QByteArray> png;
        if (picture) {
            size = picture->size();
            png = ImageWriter::pngData(*picture);
            if (!png) picture = fail(Error(Error::Code::invalid, QStringLiteral("The picture cannot be read.")));
        }
        const QString refused = picture ? QString() : picture.error().text;
        onMain([self, size, png = std::move(png), refused, at] {
            if (!self) return;
            if (!refused.isEmpty())
                flash(*self, refused);
            else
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

bool CanvasController::canTakeDrop(const QMimeData* data) const { return picture_file::offersPicture(data); }

bool CanvasController::performDrop(const QMimeData* data, Point view) {
    if (!data) return false;
    const picture_file::Offer offer = picture_file::offer(data);
    if (!offer.any()) {
        flash(*this, QStringLiteral("There is no picture to add."));
        return false;
    }
    return addPicture(offer, toImagePoint(view, true), QStringLiteral("The dropped picture"));
}

} // namespace tw
