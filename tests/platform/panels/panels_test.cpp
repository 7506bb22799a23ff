// The floating panel as the window manager sees it: typed as a notification,
// on every desktop, out of the taskbar, never focused; translucent with a
// compositing manager, an opaque shaped window without one.
#include "platform/panels.h"
#include "support/test_env.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace tw;

namespace {

QString xprop(const QStringList& args) {
    QByteArray out;
    tw::test::run(QStringLiteral("xprop"), args, &out);
    return QString::fromUtf8(out);
}

QString windowProps(QWidget* w, const QStringList& names) {
    return xprop(QStringList{QStringLiteral("-id"), QString::number(w->winId())} + names);
}

bool expectComposite() {
    return qEnvironmentVariable("TW_EXPECT_COMPOSITE") == QLatin1String("1");
}

} // namespace

TEST(FloatingPanel, KnowsWhetherACompositingManagerRuns) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_EQ(FloatingPanel::compositingManagerRunning(), expectComposite());
    FloatingPanel p(PanelStyle{PanelKind::Notification, false, 14});
    EXPECT_EQ(p.isTranslucent(), expectComposite());
    p.setGeometry(100, 100, 200, 80);
    p.orderFront();
    ASSERT_TRUE(tw::test::waitFor([&] { return p.isVisible(); }));
    if (expectComposite()) {
        EXPECT_TRUE(p.mask().isEmpty()) << "the content paints its own rounded corners";
        EXPECT_TRUE(p.testAttribute(Qt::WA_TranslucentBackground));
    } else {
        const QRegion m = p.mask();
        EXPECT_FALSE(m.isEmpty());
        EXPECT_FALSE(m.contains(QPoint(0, 0))) << "the corners are cut away";
        EXPECT_TRUE(m.contains(QPoint(100, 40)));
        EXPECT_TRUE(m.contains(QPoint(0, 40)));
    }
    p.orderOut();
}

TEST(FloatingPanel, IsANotificationOnEveryDesktopOutOfTheTaskbar) {
    FloatingPanel p;
    p.setGeometry(300, 300, 240, 60);
    p.orderFront();
    ASSERT_TRUE(tw::test::waitFor([&] {
        const QString s = windowProps(&p, {QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_WM_DESKTOP")});
        return s.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")) && s.contains(QStringLiteral("4294967295"));
    })) << windowProps(&p, {QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_WM_DESKTOP")}).toStdString();
    const QString props = windowProps(&p, {QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("_NET_WM_STATE"),
                                           QStringLiteral("WM_HINTS"), QStringLiteral("_NET_WM_DESKTOP")});
    EXPECT_TRUE(props.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_NOTIFICATION"))) << props.toStdString();
    EXPECT_TRUE(props.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER"))) << props.toStdString();
    EXPECT_TRUE(props.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << props.toStdString();
    EXPECT_TRUE(props.contains(QStringLiteral("accepts input or input focus: False"))) << props.toStdString();
    EXPECT_TRUE(props.contains(QStringLiteral("4294967295"))) << props.toStdString();

    // Shown again after hiding, it still asks for every desktop.
    p.orderOut();
    QCoreApplication::processEvents();
    p.orderFront();
    ASSERT_TRUE(tw::test::waitFor([&] {
        const QString s = windowProps(&p, {QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_WM_DESKTOP")});
        return s.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")) && s.contains(QStringLiteral("4294967295"));
    }));
    p.orderOut();
}

TEST(FloatingPanel, PanelsThatTakeFocusSayTheyAcceptInput) {
    FloatingPanel p(PanelStyle{PanelKind::Utility, true, 0});
    p.setGeometry(300, 300, 240, 60);
    p.orderFront();
    ASSERT_TRUE(tw::test::waitFor([&] { return p.isVisible(); }));
    const QString props = windowProps(&p, {QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("WM_HINTS")});
    EXPECT_FALSE(props.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_NOTIFICATION"))) << props.toStdString();
    EXPECT_TRUE(props.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY"))) << props.toStdString();
    EXPECT_FALSE(props.contains(QStringLiteral("accepts input or input focus: False"))) << props.toStdString();
    p.orderOut();
}

TEST(FloatingPanel, AnimationsReachTheirEndAndReplaceEachOther) {
    FloatingPanel p;
    p.setGeometry(10, 10, 100, 50);
    p.orderFront();
    int firstDone = 0, secondDone = 0;
    p.animate(QRect(200, 10, 100, 50), 0.5, 500, QEasingCurve::InOutQuad, [&] { ++firstDone; });
    p.animate(QRect(400, 20, 100, 50), std::nullopt, 60, QEasingCurve::OutQuad, [&] { ++secondDone; });
    ASSERT_TRUE(tw::test::waitFor([&] { return secondDone == 1; }));
    EXPECT_EQ(firstDone, 0) << "a replaced animation never reports its end";
    // The window manager answers the last move asynchronously.
    EXPECT_TRUE(tw::test::waitFor([&] { return p.geometry() == QRect(400, 20, 100, 50); })) << p.geometry().x();
    EXPECT_FALSE(p.isAnimating());
    p.orderOut();
}
