#include "platform/x11.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xinput.h>

namespace tw::x11 {

namespace {
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;
} // namespace

Connection* Connection::open(const char* display) {
    int screenNumber = 0;
    if (!display && !std::getenv("DISPLAY")) return nullptr;
    xcb_connection_t* c = xcb_connect(display, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    return new Connection(c, screenNumber);
}

Connection* Connection::shared() {
    static Connection* conn = open();
    return conn;
}

Connection::Connection(xcb_connection_t* c, int screenNumber) : c_(c), screenNumber_(screenNumber) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    screen_ = it.data;

    // Ask every extension at once, then read the answers.
    auto shmCookie = xcb_shm_query_version(c_);
    auto compCookie = xcb_composite_query_version(c_, 0, 4);
    auto randrCookie = xcb_randr_query_version(c_, 1, 5);
    if (Reply<xcb_shm_query_version_reply_t> r{xcb_shm_query_version_reply(c_, shmCookie, nullptr)}) {
        shm_ = true;
        shmPixmaps_ = r->shared_pixmaps;
    }
    if (Reply<xcb_composite_query_version_reply_t> r{xcb_composite_query_version_reply(c_, compCookie, nullptr)})
        composite_ = r->major_version > 0 || r->minor_version >= 2;
    if (Reply<xcb_randr_query_version_reply_t> r{xcb_randr_query_version_reply(c_, randrCookie, nullptr)})
        randr_ = r->major_version > 1 || r->minor_version >= 2;
}

Connection::~Connection() {
    if (c_) xcb_disconnect(c_);
}

bool Connection::ok() const { return c_ && !xcb_connection_has_error(c_) && screen_; }

xcb_atom_t Connection::atom(const char* name) {
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = atoms_.find(name);
        if (it != atoms_.end()) return it->second;
    }
    // The round trip happens outside the lock.
    auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> r{xcb_intern_atom_reply(c_, cookie, nullptr)};
    const xcb_atom_t a = r ? xcb_atom_t(r->atom) : xcb_atom_t(XCB_ATOM_NONE);
    if (a != XCB_ATOM_NONE) {
        std::lock_guard<std::mutex> g(mu_);
        atoms_[name] = a;
    }
    return a;
}

QString Connection::atomName(xcb_atom_t a) {
    Reply<xcb_get_atom_name_reply_t> r{xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr)};
    if (!r) return {};
    return QString::fromLatin1(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
}

bool Connection::compositingManagerRunning() { return compositingManager() != XCB_WINDOW_NONE; }

xcb_window_t Connection::compositingManager() {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber_);
    const xcb_atom_t sel = atom(name.c_str());
    Reply<xcb_get_selection_owner_reply_t> r{
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, sel), nullptr)};
    return r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
}

bool Connection::ewmhWindowManager() {
    const auto check = cardinals(*this, root(), atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 1);
    if (!check || check->empty() || (*check)[0] == XCB_WINDOW_NONE) return false;
    // The check window must point at itself, or the announcement is stale.
    const auto self = cardinals(*this, (*check)[0], atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 1);
    return self && !self->empty() && (*self)[0] == (*check)[0];
}

bool applicationConnectionBroken() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && x11->connection() && xcb_connection_has_error(x11->connection()) != 0;
}

PendingProperty PendingProperty::ask(Connection& x, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                     uint32_t longs) {
    PendingProperty p;
    p.cookie = xcb_get_property(x.c(), 0, w, prop, type, 0, longs);
    return p;
}

std::optional<std::vector<uint32_t>> PendingProperty::cardinals(Connection& x) {
    Reply<xcb_get_property_reply_t> r{xcb_get_property_reply(x.c(), cookie, nullptr)};
    if (!r || r->type == XCB_ATOM_NONE || r->format != 32) return std::nullopt;
    const int n = xcb_get_property_value_length(r.get()) / 4;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    return std::vector<uint32_t>(v, v + n);
}

std::optional<QByteArray> PendingProperty::bytes(Connection& x) {
    Reply<xcb_get_property_reply_t> r{xcb_get_property_reply(x.c(), cookie, nullptr)};
    if (!r || r->type == XCB_ATOM_NONE || r->format != 8) return std::nullopt;
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())),
                      xcb_get_property_value_length(r.get()));
}

std::optional<uint8_t> rawInputOpcode(xcb_connection_t* c, uint16_t minMinor) {
    const auto* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) return std::nullopt;
    // Asking for 2.2 states what we understand; the server answers with
    // what it speaks.
    const Reply<xcb_input_xi_query_version_reply_t> v{
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr)};
    if (!v || v->major_version < 2 || (v->major_version == 2 && v->minor_version < minMinor)) return std::nullopt;
    return ext->major_opcode;
}

void selectRawInput(xcb_connection_t* c, xcb_window_t root, uint32_t mask) {
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } m{};
    m.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    m.head.mask_len = 1;
    m.mask = mask;
    xcb_input_xi_select_events(c, root, 1, &m.head);
}

std::optional<std::vector<uint32_t>> cardinals(Connection& x, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                               uint32_t maxItems) {
    return PendingProperty::ask(x, w, prop, type, maxItems).cardinals(x);
}

std::optional<QByteArray> bytes(Connection& x, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    return PendingProperty::ask(x, w, prop, type, 1u << 14).bytes(x);
}

} // namespace tw::x11
