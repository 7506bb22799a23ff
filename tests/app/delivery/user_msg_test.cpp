// The program's messages: a warning alert raised from any thread appears on
// the GUI thread; short notices are logged until a banner takes them.
#include "app/user_msg.h"
#include "support/test_env.h"
#include "system/log.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QThread>
#include <gtest/gtest.h>

namespace tw {
namespace {

// The alert this test raises (other tests of the program may leave theirs).
QMessageBox* visibleBox(const QString& text = QStringLiteral("Disk full.")) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->informativeText() == text)
            return b;
    return nullptr;
}

TEST(UserMsg, AlertsFromAnyThreadAndNotices) {
    QStringList lines;
    Log::setSink([&](LogLevel, const QString& line) { lines << line; });

    QThread* worker = QThread::create([] { UserMsg::show(QStringLiteral("Save failed"), QStringLiteral("Disk full.")); });
    worker->start();
    worker->wait();
    delete worker;
    ASSERT_TRUE(test::waitFor([] { return visibleBox() != nullptr; }, 10000));
    QMessageBox* box = visibleBox();
    EXPECT_EQ(box->thread(), QApplication::instance()->thread());
    EXPECT_EQ(box->text(), QStringLiteral("Save failed"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Disk full."));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(test::waitFor([] { return visibleBox() == nullptr; }, 10000));

    // Notices are logged until a banner takes them.
    UserMsg::notice(QStringLiteral("No grab to show"), QString());
    test::spin(50);
    EXPECT_TRUE(lines.contains(QStringLiteral("notice: No grab to show: <private>")));
    QStringList shown;
    UserMsg::setNoticeHandler([&](const QString& title, const QString& text) {
        EXPECT_EQ(QThread::currentThread(), QApplication::instance()->thread());
        shown << title + QLatin1Char('|') + text;
    });
    UserMsg::notice(QStringLiteral("No image on the clipboard"), QStringLiteral("Copy a picture first."));
    test::spin(50);
    UserMsg::setNoticeHandler(nullptr);
    Log::setSink(nullptr);
    EXPECT_EQ(shown, QStringList{QStringLiteral("No image on the clipboard|Copy a picture first.")});
}

// A window class or a file name is shown as it is: markup in it is text,
// not formatting, links or pictures.
TEST(UserMsg, AlertTextIsNeverMarkup) {
    const QString title = QStringLiteral("Capture failed for <b>Term</b>");
    const QString text = QStringLiteral("Could not write <img src=\"/etc/x.png\"><a href=\"x\">shot</a>.png");
    UserMsg::show(title, text);
    ASSERT_TRUE(test::waitFor([&] { return visibleBox(text) != nullptr; }, 10000));
    QMessageBox* box = visibleBox(text);
    int checked = 0;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text() != title && label->text() != text) continue;
        ++checked;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_EQ(checked, 2);
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(test::waitFor([&] { return visibleBox(text) == nullptr; }, 10000));
}

} // namespace
} // namespace tw
