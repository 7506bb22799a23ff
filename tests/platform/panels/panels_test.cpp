// The floating panel as the desktop sees it: typed as a notification, on
// every desktop, out of the taskbar, never focused unless clicked, above
// every other window (a focused full-screen one too, which a window manager
// puts above all the windows it manages); translucent with a compositing
// manager, an opaque shaped window without one.
#include "platform/panels.h"
#include "support/test_env.h"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>
#include <malloc.h>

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

QColor screenPixel(const QPoint& at) {
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 && std::abs(a.blue() - b.blue()) <= 6;
}

// A window filled with one colour.
class Plain : public QWidget {
public:
    explicit Plain(const QColor& c, Qt::WindowFlags f = {}) : QWidget(nullptr, f) {
        QPalette p = palette();
        p.setColor(QPalette::Window, c);
        setPalette(p);
        setAutoFillBackground(true);
    }
};

// The program the user works in, full screen and with the keyboard (a
// video, a presentation, a terminal made full screen): the window manager
// stacks it above every window it manages.
class FullScreenWork : public ::testing::Test {
protected:
    void SetUp() override {
        work.setWindowTitle(QStringLiteral("the user's full-screen work"));
        work.showFullScreen();
        work.activateWindow();
        ASSERT_TRUE(tw::test::waitFor([&] {
            return QGuiApplication::focusWindow() == work.windowHandle() &&
                   tw::test::activeWindowId() == tw::test::hexWindowId(&work) &&
                   windowProps(&work, {QStringLiteral("_NET_WM_STATE")}).contains(QStringLiteral("FULLSCREEN")) &&
                   tw::test::xGeometry(tw::test::hexWindowId(&work)) == work.screen()->geometry();
        })) << windowProps(&work, {QStringLiteral("_NET_WM_STATE")}).toStdString();
        tw::test::spin(200);
        ASSERT_TRUE(near(screenPixel(QPoint(400, 350)), kWork));
    }
    void expectWorkKeepsTheKeyboard() {
        EXPECT_EQ(QGuiApplication::focusWindow(), work.windowHandle());
        EXPECT_EQ(tw::test::activeWindowId(), tw::test::hexWindowId(&work));
    }

    static inline const QColor kWork{200, 30, 30};
    static inline const QColor kPanel{30, 200, 60};
    Plain work{kWork};
};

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

// Every kind of panel (a card or banner, a bar or outline, a pin, a panel
// that takes the keys) shows over a focused full-screen window, read back
// from the screen, and leaves it the keyboard; so does one shown again, and
// one the window manager raised the full-screen window over since.
TEST_F(FullScreenWork, EveryKindOfPanelShowsAboveIt) {
    struct Kind {
        const char* name;
        PanelStyle style;
    };
    const Kind kinds[] = {
        {"notification", PanelStyle{PanelKind::Notification, false, 14}},
        {"bar", PanelStyle{PanelKind::Utility, false, 0}},
        {"bar that takes focus", PanelStyle{PanelKind::Utility, true, 8}},
        {"pin", PanelStyle{PanelKind::Utility, true, 0, true}},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        FloatingPanel p(k.style);
        p.setContentView(new Plain(kPanel));
        p.setGeometry(300, 300, 240, 120);
        p.orderFront();
        EXPECT_TRUE(tw::test::waitFor([&] { return near(screenPixel(QPoint(420, 360)), kPanel); }, 10000))
            << "the panel is not on screen";
        expectWorkKeepsTheKeyboard();

        // The full-screen window brought forward again by the window manager.
        tw::test::output(QStringLiteral("xdotool"),
                         {QStringLiteral("windowactivate"), QStringLiteral("--sync"), tw::test::hexWindowId(&work)});
        tw::test::spin(300);
        EXPECT_TRUE(near(screenPixel(QPoint(420, 360)), kPanel)) << "raised over the panel";

        p.orderOut();
        EXPECT_TRUE(tw::test::waitFor([&] { return near(screenPixel(QPoint(420, 360)), kWork); }, 10000));
        p.orderFront();
        EXPECT_TRUE(tw::test::waitFor([&] { return near(screenPixel(QPoint(420, 360)), kPanel); }, 10000))
            << "shown again, the panel is not on screen";
        expectWorkKeepsTheKeyboard();
    }
}

// A panel that takes the keys takes them when clicked, with no window
// manager to give it the focus, and a click on the full-screen window gives
// them back.
TEST_F(FullScreenWork, APanelThatTakesFocusTakesItWhenClicked) {
    FloatingPanel p(PanelStyle{PanelKind::Utility, true, 0});
    auto* field = new QLineEdit;
    p.setContentView(field);
    p.setGeometry(300, 300, 240, 60);
    p.orderFront();
    ASSERT_TRUE(tw::test::waitFor([&] { return p.isVisible(); }));
    tw::test::spin(200);
    expectWorkKeepsTheKeyboard();
    tw::test::clickAt(420, 330);
    ASSERT_TRUE(tw::test::waitFor([&] { return tw::test::focusWindowId() == tw::test::hexWindowId(&p); }, 10000))
        << "the click gave no focus";
    tw::test::output(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("abc")});
    EXPECT_TRUE(tw::test::waitFor([&] { return field->text() == QStringLiteral("abc"); }, 10000)) << field->text().toStdString();

    tw::test::clickAt(900, 800);
    EXPECT_TRUE(tw::test::waitFor([&] { return QGuiApplication::focusWindow() == work.windowHandle(); }, 10000));
}

// A window of ours that must stay above every panel (the selection
// overlay) does: a panel shown while it is up goes under it.
TEST_F(FullScreenWork, APanelShownUnderAShieldStaysUnderIt) {
    const QColor kShield(40, 60, 220);
    Plain shield(kShield, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    shield.setGeometry(250, 250, 400, 250);
    OwnPanels::addShield(&shield);
    shield.show();
    shield.raise();
    ASSERT_TRUE(tw::test::waitFor([&] { return near(screenPixel(QPoint(420, 360)), kShield); }, 10000));
    FloatingPanel p;
    p.setContentView(new Plain(kPanel));
    p.setGeometry(300, 300, 240, 120);
    p.orderFront();
    tw::test::spin(300);
    EXPECT_TRUE(near(screenPixel(QPoint(420, 360)), kShield)) << "the panel came over the shield";
    shield.hide();
    EXPECT_TRUE(tw::test::waitFor([&] { return near(screenPixel(QPoint(420, 360)), kPanel); }, 10000));
}

namespace {
// The heap in use, small blocks and mapped ones (a panel's picture is mapped).
long long heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return (long long)(m.uordblks + m.hblkhd);
}
} // namespace

// Grabs taken one after another, each soon after a banner hid: every grab
// waits until the banner is off the screen (under a compositing manager
// with the banner's picture in hand), and a wait that ended lets it go.
TEST(FloatingPanel, AGrabsWaitForAHiddenBannerHoldsNothingOnceItEnded) {
    FloatingPanel banner(PanelStyle{PanelKind::Notification, false, 14});
    banner.setContentView(new Plain(QColor(30, 200, 60)));
    banner.setGeometry(200, 200, 380, 100);  // its picture: 380 x 100 x 4 bytes
    const auto grabSoonAfterItHid = [&] {
        banner.orderFront();
        ASSERT_TRUE(tw::test::waitFor([&] { return banner.isVisible(); }));
        QCoreApplication::processEvents();
        banner.orderOut();
        OwnPanels::prepareForGrab();
        OwnPanels::awaitSettled();
    };
    for (int i = 0; i < 10; ++i) grabSoonAfterItHid();
    const long long before = heapInUse();
    for (int i = 0; i < 60; ++i) grabSoonAfterItHid();
    const long long grown = heapInUse() - before;
    // Sixty pictures held would be 9 MB.
    EXPECT_LT(grown, 3LL << 20) << "the heap grew by " << grown << " bytes over sixty grabs";
}
