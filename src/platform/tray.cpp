#include "platform/tray.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace tw {

Tray::Tray(const QIcon& icon, QObject* parent) : QObject(parent), icon_ptr_(new QSystemTrayIcon(icon, this)) {
    icon_ptr_->setToolTip(QStringLiteral("Tarnwick"));
    // A left click opens the menu too: the tray item has nothing else to do.
    // A click soon after the one before comes as a double click: it is a
    // click all the same (the menu closed by the first, the user clicks
    // again), and opens the menu unless it is open.
    connect(icon_ptr_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
        QMenu* m = icon_ptr_->contextMenu();
        if (m && !m->isVisible()) m->popup(icon_ptr_->geometry().bottomLeft());
    });
}

Tray::~Tray() = default;

bool Tray::hostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void Tray::setMenu(QMenu* menu) {
    // Named, for the window list and whoever looks for it there.
    if (menu) menu->setWindowTitle(QStringLiteral("Tarnwick menu"));
    icon_ptr_->setContextMenu(menu);
    if (menu) connect(menu, &QMenu::aboutToShow, this, &Tray::menuAboutToShow);
}

void Tray::setIcon(const QIcon& icon) { icon_ptr_->setIcon(icon); }
QIcon Tray::icon() const { return icon_ptr_->icon(); }
void Tray::show() { icon_ptr_->show(); }
void Tray::remove() { icon_ptr_->hide(); }

} // namespace tw
