#include "platform/drag.h"

#include <QCoreApplication>
#include <QDrag>
#include <QMimeData>
#include <QUrl>

namespace tw::drag {

bool fileOut(const QString& path, const QPixmap& image, const QPoint& hotSpot) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    // The application is the source: it outlives the drag whatever the view
    // that began it does meanwhile.
    auto* drag = new QDrag(app);
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(path)});
    drag->setMimeData(data);
    if (!image.isNull()) {
        drag->setPixmap(image);
        drag->setHotSpot(hotSpot);
    }
    // Qt deletes the drag once it is over: the target may still ask for the
    // data after the button went up.
    return drag->exec(Qt::CopyAction, Qt::CopyAction) != Qt::IgnoreAction;
}

void cancel() { QDrag::cancel(); }

} // namespace tw::drag
