// The tray icon shown by a StatusNotifier host: the host draws the icon and
// has the clicks on it, and asks the item to activate on each left click.
// The menu that opens is the program's own, at the pointer but off it; the
// second click of a double click comes to that menu once it holds the
// pointer, and leaves it open, as with an XEmbed tray.
//
// The watcher and host are stand-ins on a bus connection and a thread of
// their own (the toolkit asks the watcher with blocking calls from the GUI
// thread), registered before the first tray icon: the toolkit decides once
// a process whether a StatusNotifier host is there.
#include "platform/tray.h"
#include "support/test_env.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>

using tw::test::waitFor;

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// The watcher, with a host registered; it keeps the items that register.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const {
        std::lock_guard l(mu_);
        return items_;
    }
public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) {
        std::lock_guard l(mu_);
        items_ << service;
    }
    void RegisterStatusNotifierHost(const QString&) {}
Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    mutable std::mutex mu_;
    QStringList items_;
};

// The host's side of the bus: the watcher served from a thread of its own.
class HostSide {
public:
    HostSide() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"))) {
        thread_.start();
        watcher_.moveToThread(&thread_);
        ok_ = bus_.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher_,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
              bus_.registerService(kWatcher);
    }
    ~HostSide() {
        bus_.unregisterService(kWatcher);
        bus_.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        thread_.quit();
        thread_.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
    }
    bool ok() const { return bus_.isConnected() && ok_; }
    // The item the program registered: its bus name, or its name and path.
    QString item() const {
        const QStringList items = watcher_.items();
        return items.isEmpty() ? QString() : items.front();
    }
    // What the host does on a left click on the item's icon.
    void activate(const QPoint& at) {
        QString service = item(), path = QStringLiteral("/StatusNotifierItem");
        if (const int slash = service.indexOf(u'/'); slash > 0) {
            path = service.mid(slash);
            service = service.left(slash);
        }
        QDBusMessage m = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.kde.StatusNotifierItem"),
                                                        QStringLiteral("Activate"));
        m << at.x() << at.y();
        bus_.send(m);
        ++activations;
    }
    std::atomic<int> activations{0};

private:
    QDBusConnection bus_;
    QThread thread_;
    FakeWatcher watcher_;
    bool ok_ = false;
};

// The host's panel, where it draws the item's icon: a window of another
// client (the host is another program), whose left clicks ask the item to
// activate. Read on a thread of its own.
class Panel {
public:
    Panel(HostSide& host, const QRect& at) : host_(host), at_(at) {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const uint32_t values[] = {screen->black_pixel, 1,
                                   XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, int16_t(at.x()), int16_t(at.y()),
                          uint16_t(at.width()), uint16_t(at.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, window_);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        reader_ = std::thread([this] { read(); });
    }
    ~Panel() {
        stop_ = true;
        reader_.join();
        xcb_disconnect(c_);
    }
    QPoint centre() const { return at_.center(); }

private:
    void read() {
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        while (!stop_) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                if ((e->response_type & 0x7f) == XCB_BUTTON_RELEASE) {
                    auto* b = reinterpret_cast<xcb_button_release_event_t*>(e);
                    if (b->detail == 1) host_.activate(QPoint(b->root_x, b->root_y));
                }
                std::free(e);
            }
            ::poll(&fd, 1, 50);
        }
    }

    HostSide& host_;
    QRect at_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

int xdotool(const QStringList& args) { return tw::test::run(QStringLiteral("xdotool"), args); }

} // namespace

TEST(TraySNIClick, AClickOpensTheMenuNearItAndADoubleClickLeavesItOpen) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "the session has its own bus";
    // A bus that refused the program leaves no bus service to ask.
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << qPrintable(QDBusConnection::sessionBus().lastError().message());
    HostSide host;
    ASSERT_TRUE(host.ok()) << "the host could not take the watcher's name";
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_NE(bus, nullptr);
    ASSERT_TRUE(waitFor([bus] { return bus->isServiceRegistered(kWatcher).value(); }));
    ASSERT_TRUE(tw::Tray::hostAvailable());

    QPixmap px(22, 22);
    px.fill(Qt::darkBlue);
    tw::Tray tray{QIcon(px)};
    QMenu menu;
    menu.addAction(QStringLiteral("Copy Area"));
    menu.addAction(QStringLiteral("Quit"));
    tray.setMenu(&menu);
    int shown = 0;
    QObject::connect(&tray, &tw::Tray::menuAboutToShow, [&] { ++shown; });
    tray.show();
    ASSERT_TRUE(waitFor([&] { return !host.item().isEmpty(); })) << "the item never registered with the watcher";

    // The host's icon at the top right, as a panel's tray area.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    Panel panel(host, QRect(screen.right() - 60, 0, 24, 24));
    const QPoint icon = panel.centre();
    ASSERT_EQ(xdotool({QStringLiteral("mousemove"), QString::number(icon.x()), QString::number(icon.y())}), 0);
    // The host had the first click; the program knows only when its menu
    // opened, so the double-click time is counted from there. Long enough
    // here that a busy machine's delays stay within it.
    const int interval = 4000;
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(interval);
    const auto pointerHeld = [&] {
        return menu.isVisible() && tw::test::menuShown() && tw::test::keyboardGrabbed() && tw::test::pointerGrabbed();
    };

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int before = shown, asked = host.activations;
        // A click: the menu opens near the icon, the pointer just off it,
        // and holds the pointer.
        ASSERT_EQ(xdotool({QStringLiteral("click"), QStringLiteral("1")}), 0);
        ASSERT_TRUE(waitFor(pointerHeld, 10000)) << "a click opened no menu";
        const QRect at = menu.geometry();
        EXPECT_FALSE(at.contains(icon)) << "the menu opened under the pointer";
        const int dx = std::max({at.left() - icon.x(), 0, icon.x() - at.right()});
        const int dy = std::max({at.top() - icon.y(), 0, icon.y() - at.bottom()});
        EXPECT_LE(dx + dy, 8) << "the menu opened far from the icon";

        // The second click of a double click comes to the menu: it stays.
        ASSERT_EQ(xdotool({QStringLiteral("click"), QStringLiteral("1")}), 0);
        tw::test::spin(500);
        EXPECT_TRUE(tw::test::menuShown()) << "the second click closed the menu";
        EXPECT_TRUE(menu.isVisible());
        EXPECT_EQ(shown, before + 1);
        EXPECT_EQ(host.activations, asked + 1) << "the host had the second click";

        // Past the double-click time a click on the icon closes it, as a
        // click anywhere outside it does.
        tw::test::spin(interval + 200);
        ASSERT_TRUE(waitFor(pointerHeld, 10000));
        ASSERT_EQ(xdotool({QStringLiteral("click"), QStringLiteral("1")}), 0);
        EXPECT_TRUE(waitFor([&] { return !menu.isVisible() && !tw::test::menuShown(); }, 10000))
            << "a later click left the menu open";
        tw::test::spin(500);
        EXPECT_FALSE(menu.isVisible()) << "the later click opened the menu again";
        menu.hide();
    }
}

#include "tray_sni_click_test.moc"
