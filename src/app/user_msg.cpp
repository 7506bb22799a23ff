#include "app/user_msg.h"

#include "app/alert_box.h"

#include "core/brand.h"
#include "system/log.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>
#include <mutex>

namespace tw {

namespace {
std::mutex gMu;
UserMsg::NoticeHandler gNotice;

template <typename F>
void onGui(F&& f) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::QueuedConnection);
}
} // namespace

void UserMsg::show(const QString& title, const QString& text) {
    onGui([title, text] {
        QWidget* parent = QApplication::activeWindow();
        QMessageBox* box = AlertBox::make(title, text, parent);
        // Modal to the window in front when there is one, else to the whole
        // program; it never blocks the event loop (clipboard owners must keep answering).
        box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        box->open();
        box->raise();
        box->activateWindow();
    });
}

void UserMsg::notice(const QString& title, const QString& text) {
    onGui([title, text] {
        NoticeHandler handler;
        {
            std::lock_guard lock(gMu);
            handler = gNotice;
        }
        if (handler)
            handler(title, text);
        else
            twLog.info("notice: %{public}s: %s", title, text);
    });
}

void UserMsg::setNoticeHandler(NoticeHandler handler) {
    std::lock_guard lock(gMu);
    gNotice = std::move(handler);
}

} // namespace tw
