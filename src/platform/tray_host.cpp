/*
 * Watches two sources for a tray, a selection on a private X connection and a property on the
 * session bus, and reduces them to one availability flag and one look. Each watcher keeps its last
 * known state and calls back into recheck(), which reads both again and signals just what moved.
 * The X side is settled inside its constructor by blocking round trips. The bus side answers later
 * through the event loop, so a StatusNotifier host found at startup is reported by signal and not
 * by the first available().
 */
#include "platform/tray_host.h"

#include <QByteArray>
#include <QColor>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace tw {

namespace {

// Owns one reply, which xcb allocates with malloc, hence std::free. It holds null when the request
// failed, so test it before using the arrow; a copy would free the same block twice.
template <typename T>
struct Reply {
    T* p;
    explicit Reply(T* r) : p(r) {}
    ~Reply() { std::free(p); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Blocks for one round trip. The 0 lets the server create a missing atom, so a selection can be
// watched before a tray has ever claimed it.
xcb_atom_t intern(xcb_connection_t* c, const QByteArray& name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

// ---------------------------------------------------------------- XEmbed tray

// The owner of the tray selection and its announced colours, followed on a
// connection of our own: its events are ours alone, and the event masks we
// set on other clients' windows never touch Qt's.
class TrayHost::XWatch {
public:
    explicit XWatch(std::function<void()> changed) : changed_(std::move(changed)) {
        int screen = 0;
        c_ = xcb_connect(nullptr, &screen);
        // Each early return leaves owner_ at XCB_NONE and no notifier, so owned() stays false. A
        // connection in error is still an object that the destructor has to hand to
        // xcb_disconnect.
        if (xcb_connection_has_error(c_)) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
        if (!it.data) return;
        root_ = it.data->root;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_xfixes_id);
        if (!ext || !ext->present) return;
        // XFixes answers nothing before the client has said its version.
        Reply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
        if (!version) return;
        selectionNotify_ = uint8_t(ext->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        selection_ = intern(c_, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen));
        colors_ = intern(c_, "_NET_SYSTEM_TRAY_COLORS");
        // Events are selected before the owner is first read: a tray that takes the selection
        // between the two steps then shows up as an event, where the other order would miss it.
        xcb_xfixes_select_selection_input(c_, root_, selection_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        refreshOwner();
        notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
        // The round trips above may already have pulled events off the socket into xcb's queue.
        // The notifier would not fire for those, so they are handled here.
        drain();
    }
    ~XWatch() {
        notifier_.reset();
        if (c_) xcb_disconnect(c_);
    }
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    bool owned() const { return owner_ != XCB_NONE; }
    std::optional<Look> announced() const { return announced_; }

private:
    void drain() {
        bool changed = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            // The top bit only marks events sent by another client. Errors have type 0, match
            // neither branch and are just freed.
            const uint8_t type = e->response_type & 0x7f;
            if (type == selectionNotify_ &&
                reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(e)->selection == selection_) {
                refreshOwner();
                changed = true;
            } else if (type == XCB_PROPERTY_NOTIFY) {
                auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                // A former owner's window keeps our event mask, so its late property changes can
                // still arrive and must not count.
                if (p->window == owner_ && p->atom == colors_) {
                    readColors();
                    changed = true;
                }
            }
            std::free(e);  // errors about a window that just went are of no interest
        }
        if (xcb_connection_has_error(c_)) {
            notifier_.reset();  // the server is gone: nothing more will come
            owner_ = XCB_NONE;
            announced_.reset();
            changed = true;
        }
        if (changed) changed_();
    }

    void refreshOwner() {
        Reply<xcb_get_selection_owner_reply_t> r(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr));
        const xcb_window_t owner = r ? r->owner : xcb_window_t(XCB_NONE);
        // The mask is set before readColors() fetches the property, so a change made after that
        // read still brings a PropertyNotify.
        if (owner != owner_ && owner != XCB_NONE) {
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c_, owner, XCB_CW_EVENT_MASK, &mask);
        }
        owner_ = owner;
        readColors();
        xcb_flush(c_);
    }

    // Clears the old value first, so a missing owner, a failed request or a property that is
    // absent or not 32-bit leaves nothing announced.
    void readColors() {
        announced_.reset();
        if (owner_ == XCB_NONE) return;
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, owner_, colors_, XCB_ATOM_CARDINAL, 0, 12), nullptr));
        if (!r || r->format != 32) return;
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.p));
        const int n = xcb_get_property_value_length(r.p) / 4;
        announced_ = lookFromTrayColors(std::vector<uint32_t>(v, v + n));
    }

    std::function<void()> changed_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    uint8_t selectionNotify_ = 0;
    xcb_atom_t selection_ = XCB_ATOM_NONE, colors_ = XCB_ATOM_NONE;
    xcb_window_t owner_ = XCB_NONE;
    std::optional<Look> announced_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// ---------------------------------------------------------------- StatusNotifier host

// Whether a StatusNotifier host is registered with the watcher on the
// session bus (the road Qt takes to the tray when there is one).
class TrayHost::BusWatch : public QObject {
    Q_OBJECT
public:
    explicit BusWatch(std::function<void()> changed) : changed_(std::move(changed)) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        // Covers the watcher service itself coming or going, when its own signals cannot be
        // counted on. The host signals below are connected by slot name, which is why ask() is a
        // declared slot.
        auto* watcher = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { ask(); });
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            bus.connect(kWatcherService, kWatcherPath, kWatcherService, QLatin1String(signal), this, SLOT(ask()));
        ask();
    }
    bool hostRegistered() const { return registered_; }

public Q_SLOTS:
    void ask() {
        QDBusMessage m = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
        m << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
        // The call is asynchronous to keep the GUI thread free. Its watcher is a child of this
        // object, so no answer is delivered after destruction.
        auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(m), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, [this, call] {
            call->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *call;
            // An error, such as no watcher service on the bus, counts as no host.
            const bool now = !reply.isError() && reply.value().variant().toBool();
            if (now == registered_) return;
            registered_ = now;
            changed_();
        });
    }

private:
    std::function<void()> changed_;
    bool registered_ = false;
};

// ---------------------------------------------------------------- the host

TrayHost::TrayHost(QObject* parent) : QObject(parent) {
    x_ = std::make_unique<XWatch>([this] { recheck(); });
    bus_ = std::make_unique<BusWatch>([this] { recheck(); });
    connect(&Appearance::instance(), &Appearance::changed, this, [this] { recheck(); });
    connect(&Appearance::instance(), &Appearance::desktopPreferenceChanged, this, [this] { recheck(); });
    // Set without signals, as nobody can be connected yet. announced_ has to be filled before
    // look() is called, which reads it.
    available_ = x_->owned() || bus_->hostRegistered();
    announced_ = x_->announced();
    look_ = look();
}

// Defined here because the unique_ptr members need the complete XWatch and BusWatch, which the
// header only declares.
TrayHost::~TrayHost() = default;

bool TrayHost::available() const {
    return available_;
}

// Worked out afresh on each call; look_ merely remembers the last value so that recheck() can tell
// a change.
Look TrayHost::look() const {
    if (announced_) return *announced_;
    if (const auto preferred = Appearance::desktopPreference()) return *preferred;
    return Appearance::processLook();
}

std::optional<Look> TrayHost::lookFromTrayColors(const std::vector<uint32_t>& colors) {
    if (colors.size() < 3) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (colors[i] > 0xffff) return std::nullopt;
    // Only the first three values, the normal ink, decide. Ink of 0xc000 in each channel has
    // lightness 0.75 and gives Dark; 0x4000 in each gives 0.25 and Light.
    const QColor ink(QRgba64::fromRgba64(quint16(colors[0]), quint16(colors[1]), quint16(colors[2]), 0xffff));
    return ink.lightnessF() >= 0.5 ? Look::Dark : Look::Light;
}

void TrayHost::recheck() {
    // The XWatch constructor may call back through drain() before x_ is assigned, so both pointers
    // are tested. The TrayHost constructor then sets the state from the finished watchers.
    announced_ = x_ ? x_->announced() : std::nullopt;
    const bool available = (x_ && x_->owned()) || (bus_ && bus_->hostRegistered());
    // announced_ is already new here, so a slot on availableChanged that calls look() gets the
    // current answer even though look_ follows later.
    const Look now = look();
    if (available != available_) {
        available_ = available;
        Q_EMIT availableChanged(available);
    }
    if (now != look_) {
        look_ = now;
        Q_EMIT lookChanged(now);
    }
}

} // namespace tw

#include "tray_host.moc"
