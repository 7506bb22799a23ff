#include "platform/drag.h"

#include <QCoreApplication>
#include <QDrag>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWindow>

namespace tw::drag {

bool fileOut(const QString& path, const QPixmap& image, const QPoint& hotSpot, QWindow* source) {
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
    // Escape pressed during the drag must reach the drag in order with the
    // button's release: both then come on one connection, and the drag's
    // own key handling ends it at the Escape. Without the grab the key goes
    // to whichever window has the focus, or to a passive grab read apart
    // from the release, and a busy program may see the release first.
    QPointer<QWindow> holder(source);
    const bool held = holder && holder->isVisible() && holder->setKeyboardGrabEnabled(true);
    // Qt deletes the drag once it is over: the target may still ask for the
    // data after the button went up.
    const bool taken = drag->exec(Qt::CopyAction, Qt::CopyAction) != Qt::IgnoreAction;
    if (held && holder) holder->setKeyboardGrabEnabled(false);
    return taken;
}

void cancel() { QDrag::cancel(); }

} // namespace tw::drag
