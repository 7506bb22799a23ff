/*
 * Puts a tray item with a one-entry menu on the desktop and traces it every 50 ms. The menu's
 * signals and its Copy entry go to a target object that counts them, and each tick combines those
 * counts with the item's icon and place and the clipboard text. Icon changes gather in a list with
 * their times, so a brief confirmation that a tick saw stays in later documents. run() builds the
 * icon, tray, menu and target before it starts the timer, because tick() uses them unchecked.
 */
#include "diagnostics/checks/menubar_check.h"

#include "core/app_mark.h"
#include "core/clipboard.h"
#include "diagnostics/checks/check_trace.h"
#include "platform/clipboard.h"
#include "platform/tray.h"

#include <QApplication>
#include <QDateTime>
#include <QMenu>
#include <QMimeData>
#include <QSystemTrayIcon>
#include <QWidget>

namespace tw {

namespace {

// The window the desktop's tray embeds the item in; none without a tray.
QWidget* itemWindow() {
    // Matched by class name, since this widget class is private to Qt and cannot be named in a
    // cast.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (checks::bareClassName(w) == QLatin1String("QSystemTrayIconSys")) return w;
    return nullptr;
}

} // namespace

// The target is a child of the menu and is deleted with it, which is why run() keeps only a plain
// pointer.
MenuCopyTarget::MenuCopyTarget(QMenu* menu) : QObject(menu) {
    connect(menu, &QMenu::aboutToShow, this, [this] {
        ++opens_;
        isOpen_ = true;
    });
    connect(menu, &QMenu::aboutToHide, this, [this] {
        ++closes_;
        isOpen_ = false;
    });
    connect(menu, &QMenu::hovered, this, [this](QAction* action) { highlighted_ = action ? action->text() : QString(); });
}

void MenuCopyTarget::copyFromMenu() {
    ++fired_;
    Clipboard::write(QString::fromLatin1(kCopied));
}

MenuBarCheck::MenuBarCheck(std::function<void(QSystemTrayIcon*)> confirmCopies)
    : writer_(std::make_unique<checks::TraceWriter>()), confirmCopies_(std::move(confirmCopies)) {}

MenuBarCheck::~MenuBarCheck() = default;

bool MenuBarCheck::run(const QString& trace) {
    checks::startCheck(std::nullopt);
    // Leaves before anything is built, so a desktop without a tray host gets no item, menu or
    // timer.
    if (!Tray::hostAvailable()) return false;
    trace_ = trace;
    icon_ = AppMark::statusIcon();
    tray_ = std::make_unique<Tray>(icon_);
    // Copies confirm on the item, as in the program.
    if (confirmCopies_) confirmCopies_(tray_->systemTrayIcon());

    menu_ = std::make_unique<QMenu>();
    target_ = new MenuCopyTarget(menu_.get());
    QAction* copy = menu_->addAction(QStringLiteral("Copy"));
    connect(copy, &QAction::triggered, target_, &MenuCopyTarget::copyFromMenu);
    tray_->setMenu(menu_.get());
    tray_->show();

    connect(&timer_, &QTimer::timeout, this, &MenuBarCheck::tick);
    timer_.start(50);
    return true;
}

void MenuBarCheck::tick() {
    // Looked up anew on each tick, because the tray may embed the item late or replace its window.
    // Until there is one, the window number is reported as -1.
    QWidget* window = itemWindow();
    checks::serveSnapRequest(trace_, window);
    // The item shows the check's own icon until the confirmation replaces it.
    const QString shown =
        tray_->icon().cacheKey() == icon_.cacheKey() ? QStringLiteral("wick") : QStringLiteral("check");
    // Only a change adds an entry, made of the name and the time in seconds with the milliseconds
    // as a fraction, so 1500 ms is written as 1.5. The time is that of the tick, up to about 50 ms
    // after the change itself.
    if (shown != lastShown_) {
        changes_.append(QJsonArray{shown, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0});
        lastShown_ = shown;
    }
    // Leaving the items leaves nothing highlighted.
    if (target_->isOpen() && !menu_->activeAction()) target_->clearHighlight();

    const double s = checks::screenHeight();
    QJsonObject doc;
    doc[QStringLiteral("active")] = checks::applicationActive();
    doc[QStringLiteral("buttonWindow")] = window ? qint64(window->winId()) : qint64(-1);
    doc[QStringLiteral("changes")] = changes_;
    // What the program put there, read without asking anyone.
    const QMimeData* copied = clipboard::contents();
    doc[QStringLiteral("clipboard")] = copied ? copied->text() : QString();
    // Where the tray shows the item (the embedded window's own frame is
    // relative to the tray).
    const QRect item = tray_->systemTrayIcon()->geometry();
    // Without a window or a known position, an empty rectangle at the screen height is passed
    // instead, for example (0, 1080, 0, 0) on a screen 1080 high.
    doc[QStringLiteral("frame")] = window && !item.isEmpty()
                                       ? checks::rectJson(item.x(), item.y(), item.width(), item.height())
                                       : checks::rectJson(0, s, 0, 0);
    doc[QStringLiteral("menuCloses")] = target_->closes();
    doc[QStringLiteral("menuFired")] = target_->fired();
    doc[QStringLiteral("menuHighlighted")] = target_->highlighted();
    doc[QStringLiteral("menuOpen")] = target_->isOpen();
    doc[QStringLiteral("menuOpens")] = target_->opens();
    doc[QStringLiteral("shows")] = shown;
    if (const auto bytes = checks::traceBytes(doc)) writer_->write(*bytes, trace_);
}

} // namespace tw
