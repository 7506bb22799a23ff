#include "editor/window/drag_out_button.h"

#include "core/image_writer.h"
#include "editor/window/editor_output.h"
#include "platform/drag.h"
#include "system/files.h"
#include "system/log.h"

#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace tw {

EditorDragOutButton::EditorDragOutButton(QWidget* parent) : PaletteIconButton(parent) {
    runDrag = [this](const QString& path, const QImage& image, const QPoint& hotSpot) {
        drag::fileOut(path, QPixmap::fromImage(image), hotSpot, window()->windowHandle());
    };
}

QSizeF EditorDragOutButton::dragImageSize(QSize picture) {
    return QSizeF(120, 120.0 * picture.height() / std::max(picture.width(), 1));
}

Result<QString> EditorDragOutButton::writeDragFile(const QByteArray& png) {
    // A folder of this user's alone, made without following links: nobody
    // else can read the picture or plant a file under its name.
    auto folder = files::userPrivateFolder(QString::fromLatin1(kFolder));
    if (!folder) return fail(folder.error());
    const QString path = *folder + QLatin1Char('/') + EditorSaveAs::editedStem() + QStringLiteral(".png");
    // Written whole beside the name and renamed over it: a drop target
    // never reads a torn file, and a link under that name is replaced, not followed.
    if (auto written = files::writeAtomic(path, png, 0600); !written) return fail(written.error());
    return path;
}

std::optional<EditorDragOutButton::DragFile> EditorDragOutButton::makeDragFile(const QImage& picture, double dpr) {
    if (picture.isNull()) return std::nullopt;
    const auto png = ImageWriter::pngData(picture);
    if (!png) {
        twLog.error("editor drag file failed: %s", QStringLiteral("the picture could not be encoded"));
        return std::nullopt;
    }
    // The picture goes out as a PNG file the drop target can read.
    const auto path = writeDragFile(*png);
    if (!path) {
        twLog.error("editor drag file failed: %s", path.error().text);
        return std::nullopt;
    }
    // A 120-point picture under the pointer, in the picture's proportion.
    const QSizeF points = dragImageSize(picture.size());
    QImage image = picture.scaled((points * dpr).toSize().expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                                  Qt::SmoothTransformation);
    image.setDevicePixelRatio(dpr);
    // The picture's lower-left corner sits at the pointer.
    return DragFile{*path, image, QPoint(0, int(std::lround(points.height())))};
}

void EditorDragOutButton::mousePressEvent(QMouseEvent* event) {
    // No tracking or highlight: the press waits to see whether it drags.
    downAt_ = event->scenePosition();
    making_ = false;
    event->accept();
}

void EditorDragOutButton::mouseMoveEvent(QMouseEvent* event) {
    dragMoved(event->scenePosition());
    event->accept();
}

void EditorDragOutButton::dragMoved(QPointF at) {
    // A drag starts once the pointer has moved more than 3 points from the press.
    if (!downAt_) return;
    const QPointF d = at - *downAt_;
    if (std::hypot(d.x(), d.y()) <= 3) return;
    // One press starts at most one drag.
    downAt_.reset();
    startMaking();
}

void EditorDragOutButton::startMaking() {
    if (!maker) return;
    making_ = true;
    const int serial = ++serial_;
    QPointer<EditorDragOutButton> self(this);
    maker([self, serial](std::optional<DragFile> file) {
        // The press was let go meanwhile (said then), or a later one began.
        if (!self || !self->making_ || self->serial_ != serial) return;
        self->making_ = false;
        if (file && self->runDrag) self->runDrag(file->path, file->image, file->hotSpot);
    });
}

void EditorDragOutButton::mouseReleaseEvent(QMouseEvent* event) {
    // No drag began: the press was a click.
    const bool wasClick = downAt_.has_value() && event->button() == Qt::LeftButton;
    const bool gaveUp = making_;
    downAt_.reset();
    making_ = false;
    event->accept();
    if (wasClick) click();
    if (gaveUp && notMade) notMade();
}

} // namespace tw
