#include "app/app_delegate.h"

#include "platform/log.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace tw {

namespace {

// A small viewfinder mark, drawn so it needs no image files.
QIcon trayIcon() {
    QPixmap pm(44, 44);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(235, 235, 235), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    const int a = 6, b = 38, l = 10;
    p.drawPolyline(QPolygon({QPoint(a, a + l), QPoint(a, a), QPoint(a + l, a)}));
    p.drawPolyline(QPolygon({QPoint(b - l, a), QPoint(b, a), QPoint(b, a + l)}));
    p.drawPolyline(QPolygon({QPoint(a, b - l), QPoint(a, b), QPoint(a + l, b)}));
    p.drawPolyline(QPolygon({QPoint(b - l, b), QPoint(b, b), QPoint(b, b - l)}));
    p.setBrush(QColor(235, 235, 235));
    p.drawEllipse(QPoint(22, 22), 5, 5);
    return QIcon(pm);
}

} // namespace

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}
AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    buildStatusItem();
    twLog.info("tarnwick launched version=%{public}s", QStringLiteral(TW_VERSION));
}

void AppDelegate::handleArguments(const QStringList& args) {
    twLog.info("arguments handed over count=%ld", static_cast<long>(args.size()));
}

void AppDelegate::buildStatusItem() {
    menu_ = std::make_unique<QMenu>();
    QAction* quit = menu_->addAction(QStringLiteral("Quit Tarnwick"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, qApp, &QApplication::quit);
    tray_ = new QSystemTrayIcon(trayIcon(), this);
    tray_->setToolTip(QStringLiteral("Tarnwick"));
    tray_->setContextMenu(menu_.get());
    tray_->show();
}

} // namespace tw
