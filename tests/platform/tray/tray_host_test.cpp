// Whether a tray host runs and which look it wants, followed as hosts come
// and go: an XEmbed tray owning the tray selection (with and without its
// announced colours), a StatusNotifier host on the session bus, and the
// settings portal's light or dark preference when no tray says anything.
#include "platform/tray_host.h"
#include "support/test_env.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <gtest/gtest.h>

#include <cstdlib>
#include <xcb/xcb.h>

using tw::Look;
using tw::TrayHost;
using tw::test::waitFor;

namespace {

// A tray host of our own: a window that owns _NET_SYSTEM_TRAY_S0 and may
// announce its colours, on a connection of its own like any other client.
class FakeTray {
public:
    FakeTray() {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        selection_ = atom("_NET_SYSTEM_TRAY_S0");
        colors_ = atom("_NET_SYSTEM_TRAY_COLORS");
    }
    ~FakeTray() { xcb_disconnect(c_); }
    void own() {
        xcb_set_selection_owner(c_, window_, selection_, XCB_CURRENT_TIME);
        sync();
    }
    // Ink as 16-bit red, green, blue for normal, error, warning and success.
    void announce(uint16_t r, uint16_t g, uint16_t b) {
        const uint32_t v[12] = {r, g, b, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, colors_, XCB_ATOM_CARDINAL, 32, 12, v);
        sync();
    }
    void stopAnnouncing() {
        xcb_delete_property(c_, window_, colors_);
        sync();
    }
    void destroy() {
        xcb_destroy_window(c_, window_);
        sync();
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
    xcb_window_t window_;
    xcb_atom_t selection_, colors_;
};

// The settings portal, answering "color-scheme" with a value we set.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint32_t scheme = 0;
public Q_SLOTS:
    QDBusVariant Read(const QString& ns, const QString& key) {
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));  // wrapped twice, like older portals
        return QDBusVariant(QString());
    }
};

// The StatusNotifier watcher, with or without a host registered.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
public:
    bool host = false;
    mutable int asked = 0;  // reads of the property
    bool hostRegistered() const {
        ++asked;
        return host;
    }
Q_SIGNALS:
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
};

QDBusConnection serviceBus() {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stand-ins"));
}

} // namespace

TEST(TrayHost, TrayColoursMeanALook) {
    struct Case {
        std::vector<uint32_t> colors;
        std::optional<Look> look;
    } cases[] = {
        {{0xffff, 0xffff, 0xffff, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Look::Dark},  // white ink: a dark panel
        {{0, 0, 0, 0xffff, 0, 0, 0, 0, 0, 0, 0, 0}, Look::Light},
        {{0xd000, 0xd000, 0xd000}, Look::Dark},
        {{0x2000, 0x3000, 0x2000}, Look::Light},
        {{0xffff, 0xffff}, std::nullopt},           // too short
        {{0x10000, 0, 0}, std::nullopt},            // not 16-bit
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(TrayHost::lookFromTrayColors(c.colors), c.look);
    EXPECT_EQ(tw::Appearance::lookFromColorScheme(1), Look::Dark);
    EXPECT_EQ(tw::Appearance::lookFromColorScheme(2), Look::Light);
    EXPECT_EQ(tw::Appearance::lookFromColorScheme(0), std::nullopt);
    EXPECT_EQ(tw::Appearance::lookFromColorScheme(7), std::nullopt);
}

TEST(TrayHost, FollowsTheXEmbedTrayAndItsColoursThenThePortal) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "the session has its own bus";
    // The portal prefers dark; its answer counts only while no tray announces a look.
    QDBusConnection bus = serviceBus();
    FakePortal portal;
    portal.scheme = 1;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    TrayHost host;
    std::vector<bool> availability;
    std::vector<Look> looks;
    QObject::connect(&host, &TrayHost::availableChanged, [&](bool a) { availability.push_back(a); });
    QObject::connect(&host, &TrayHost::lookChanged, [&](Look l) { looks.push_back(l); });
    EXPECT_FALSE(host.available()) << "no tray runs yet";
    ASSERT_TRUE(waitFor([&] { return host.look() == Look::Dark; }, 10000)) << "the portal's preference";

    FakeTray tray;
    tray.own();
    ASSERT_TRUE(waitFor([&] { return host.available(); }, 10000));
    EXPECT_EQ(host.announcedLook(), std::nullopt);
    tray.announce(0, 0, 0);  // black ink: a light panel, whatever the portal says
    ASSERT_TRUE(waitFor([&] { return host.look() == Look::Light; }, 10000));
    EXPECT_EQ(host.announcedLook(), Look::Light);
    tray.announce(0xffff, 0xffff, 0xffff);
    ASSERT_TRUE(waitFor([&] { return host.look() == Look::Dark; }, 10000));
    tray.announce(0, 0, 0);
    ASSERT_TRUE(waitFor([&] { return host.look() == Look::Light; }, 10000));

    // The tray says nothing any more: the portal decides again, and follows its changes.
    tray.stopAnnouncing();
    ASSERT_TRUE(waitFor([&] { return host.look() == Look::Dark; }, 10000));
    QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                      QStringLiteral("org.freedesktop.portal.Settings"),
                                                      QStringLiteral("SettingChanged"));
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(uint32_t(2)));
    ASSERT_TRUE(bus.send(changed));
    ASSERT_TRUE(waitFor([&] { return host.look() == Look::Light; }, 10000));

    tray.destroy();
    ASSERT_TRUE(waitFor([&] { return !host.available(); }, 10000));
    EXPECT_EQ(availability, (std::vector<bool>{true, false}));
    EXPECT_EQ(looks, (std::vector<Look>{Look::Dark, Look::Light, Look::Dark, Look::Light, Look::Dark, Look::Light}));

    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
}

TEST(TrayHost, AStatusNotifierHostCountsAsATray) {
    QDBusConnection bus = serviceBus();
    FakeWatcher watcher;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

    TrayHost host;
    // Its question answered: the answer is in once a signal sent after it
    // has made it ask again (one sender's messages arrive in order).
    ASSERT_TRUE(waitFor([&] { return watcher.asked >= 1; }, 10000));
    Q_EMIT watcher.StatusNotifierHostUnregistered();
    ASSERT_TRUE(waitFor([&] { return watcher.asked >= 2; }, 10000));
    EXPECT_FALSE(host.available()) << "a watcher without a host is no tray";
    watcher.host = true;
    Q_EMIT watcher.StatusNotifierHostRegistered();
    ASSERT_TRUE(waitFor([&] { return host.available(); }, 10000));
    watcher.host = false;
    Q_EMIT watcher.StatusNotifierHostUnregistered();
    ASSERT_TRUE(waitFor([&] { return !host.available(); }, 10000));

    // The watcher goes away with a host registered: no tray either.
    watcher.host = true;
    Q_EMIT watcher.StatusNotifierHostRegistered();
    ASSERT_TRUE(waitFor([&] { return host.available(); }, 10000));
    bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    ASSERT_TRUE(waitFor([&] { return !host.available(); }, 10000));
    bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
}

#include "tray_host_test.moc"
