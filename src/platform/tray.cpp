#include "platform/tray.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <optional>
#include <utility>

namespace tw {

// A double click on the icon: its first click opens the menu, and its second
// comes while the menu is up. A press outside an open menu closes it, so the
// second click closed what the first opened. This keeps the menu open
// against a press on the icon within the desktop's double-click time of the
// opening click, and against the rest of that click (the toolkit's
// double-click event, the release). Later, a click on the icon closes the
// menu as any click outside it does.
//
// The time is the server's: the opening click's release comes to the menu
// (it holds the pointer from the press on), and is measured against the
// press that follows, however late a busy program reads either. A menu
// opened by a StatusNotifier host, which had the opening click itself, goes
// by the time since it opened.
class Tray::SecondClick : public QObject {
public:
    using QObject::QObject;

    // The menu opened now, by a click on `icon` (global; empty when the
    // tray does not say where its icon is).
    void opened(QMenu* menu, const QRect& icon) {
        if (menu_ != menu) {
            if (menu_) menu_->removeEventFilter(this);
            menu_ = menu;
            if (menu_) menu_->installEventFilter(this);
        }
        // A StatusNotifier host keeps the icon's place to itself: the
        // click that opened the menu was where the pointer is.
        const int reach = QGuiApplication::styleHints()->mouseDoubleClickDistance();
        at_ = icon.isValid() ? icon : QRect(QCursor::pos() - QPoint(reach, reach), QSize(2 * reach + 1, 2 * reach + 1));
        since_.start();
        openingRelease_.reset();
        pressed_ = swallowing_ = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != menu_.data()) return false;
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            pressed_ = true;
            swallowing_ = secondClick(static_cast<QMouseEvent*>(e));
            return swallowing_;
        case QEvent::MouseButtonRelease:
            if (!pressed_ && !openingRelease_) openingRelease_ = static_cast<QMouseEvent*>(e)->timestamp();
            return std::exchange(swallowing_, false);
        case QEvent::Hide:
            since_.invalidate();
            swallowing_ = false;
            return false;
        default:
            return false;
        }
    }

private:
    bool secondClick(const QMouseEvent* e) const {
        if (!menu_ || !since_.isValid() || e->button() != Qt::LeftButton) return false;
        const qint64 interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        const qint64 after = openingRelease_ ? qint64(e->timestamp()) - qint64(*openingRelease_) : since_.elapsed();
        if (after >= interval) return false;
        const QPoint global = e->globalPosition().toPoint();
        return !menu_->rect().contains(menu_->mapFromGlobal(global)) && at_.contains(global);
    }

    QPointer<QMenu> menu_;
    QRect at_;
    QElapsedTimer since_;
    std::optional<quint64> openingRelease_;  // server time
    bool pressed_ = false;     // a press came since the menu opened
    bool swallowing_ = false;  // the rest of a second click goes too
};

Tray::Tray(const QIcon& icon, QObject* parent)
    : QObject(parent), icon_ptr_(new QSystemTrayIcon(icon, this)), secondClick_(new SecondClick(this)) {
    icon_ptr_->setToolTip(QStringLiteral("Tarnwick"));
    // A left click opens the menu too: the tray item has nothing else to do.
    // A click soon after the one before comes as a double click: it is a
    // click all the same (the menu closed by the first, the user clicks
    // again), and opens the menu unless it is open.
    connect(icon_ptr_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
        QMenu* m = icon_ptr_->contextMenu();
        if (!m || m->isVisible()) return;
        const QRect at = icon_ptr_->geometry();
        // Under the icon; where the tray does not say where that is (a
        // StatusNotifier host), at the pointer that clicked it, just off it
        // so that the second click of a double click lands on no item.
        m->popup(at.isValid() ? at.bottomLeft() : QCursor::pos() + QPoint(1, 1));
        secondClick_->opened(m, at);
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
