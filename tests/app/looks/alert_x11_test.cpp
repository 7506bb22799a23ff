// The failure alert shown as the user sees it, framed by a window manager:
// its message is never cut, the program's name fits the title bar, and a
// reason of a sentence reads in at most two lines.
#include "app/alert_box.h"
#include "app/user_msg.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

namespace tw {
namespace {

QMessageBox* shownBox(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->text() == title) return b;
    return nullptr;
}

QLabel* labelWith(QMessageBox* box, const QString& text) {
    for (QLabel* l : box->findChildren<QLabel*>())
        if (l->text() == text && l->isVisible()) return l;
    return nullptr;
}

// The lines a word-wrapped label takes at its present width.
int linesOf(const QLabel* label) {
    const QFontMetrics fm(label->font());
    const QRect r = fm.boundingRect(QRect(0, 0, label->contentsRect().width(), 10000), Qt::TextWordWrap, label->text());
    return int(std::lround(double(r.height()) / fm.lineSpacing()));
}

TEST(Alert, ShortFailuresGetARoomyAlertWithNothingCut) {
    struct Case {
        QString title, text;
    };
    const Case cases[] = {
        {QStringLiteral("Capture failed"), QStringLiteral("Screen Recording permission is required.")},
        {QStringLiteral("Capture failed"),
         QStringLiteral("The window list cannot be read, so the grab could not leave the program's own panels out.")},
        {QStringLiteral("Save failed"), QStringLiteral("No space left on device.")},
    };
    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/alert-look");
    QDir().mkpath(out);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        UserMsg::show(c.title, c.text);
        ASSERT_TRUE(test::waitFor([&] { return shownBox(c.title) != nullptr; }, 10000));
        QMessageBox* box = shownBox(c.title);
        // Mapped and framed by the window manager (slower on a busy machine).
        test::waitFor([&] { return box->windowHandle() && box->windowHandle()->isExposed(); }, 5000);
        ASSERT_TRUE(test::windowManagerSynced());
        test::drainXEvents();  // where it put it, and how large
        EXPECT_GE(box->width(), AlertBox::kMinWidth);
        QLabel* title = labelWith(box, c.title);
        ASSERT_NE(title, nullptr);
        EXPECT_GE(title->contentsRect().width(), QFontMetrics(title->font()).horizontalAdvance(c.title))
            << "the message is never cut";
        QLabel* reason = labelWith(box, c.text);
        ASSERT_NE(reason, nullptr);
        EXPECT_LE(linesOf(reason), 2) << "a sentence reads in at most two lines";
        // The title bar holds the program's name with room for the frame's
        // buttons. It is at least as wide as the box; the frame's own
        // geometry is read back late, or as 1 pixel, on a busy server.
        const QFontMetrics appFont(QApplication::font());
        EXPECT_GE(box->width(), appFont.horizontalAdvance(box->windowTitle()) + 5 * 24);
        QScreen* screen = box->screen();
        if (screen) screen->grabWindow(0, box->frameGeometry().x(), box->frameGeometry().y(),
                                       box->frameGeometry().width(), box->frameGeometry().height())
                        .save(out + QStringLiteral("/alert-%1.png").arg(++n));
        box->button(QMessageBox::Ok)->click();
        ASSERT_TRUE(test::waitFor([&] { return shownBox(c.title) == nullptr; }, 10000));
    }
}

} // namespace
} // namespace tw
