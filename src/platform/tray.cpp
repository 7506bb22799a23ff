#include "platform/tray.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace tw {

Tray::Tray(const QIcon& icon, QObject* parent) : QObject(parent), icon_ptr_(new QSystemTrayIcon(icon, this)) {
    icon_ptr_->setToolTip(QStringLiteral("Tarnwick"));
    // A left click opens the menu too: the tray item has nothing else to do.
    connect(icon_ptr_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) return;
        if (QMenu* m = icon_ptr_->contextMenu()) m->popup(icon_ptr_->geometry().bottomLeft());
    });
}

Tray::~Tray() = default;

bool Tray::hostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void Tray::setMenu(QMenu* menu) {
    icon_ptr_->setContextMenu(menu);
    if (menu) connect(menu, &QMenu::aboutToShow, this, &Tray::menuAboutToShow);
}

void Tray::setIcon(const QIcon& icon) { icon_ptr_->setIcon(icon); }
QIcon Tray::icon() const { return icon_ptr_->icon(); }
void Tray::show() { icon_ptr_->show(); }
void Tray::remove() { icon_ptr_->hide(); }

} // namespace tw
