#include "platform/hotkeys.h"

#include "platform/key_repeat.h"
#include "platform/log.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <qguiapplication_platform.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a field "explicit"; rename it for C++ as Qt does.
#define explicit dont_use_cxx_explicit
#include <xcb/xkb.h>
#undef explicit

namespace tw {

HotkeyBackend::~HotkeyBackend() = default;

namespace {

constexpr uint32_t kSymNumLock = 0xff7f, kSymAltL = 0xffe9, kSymAltR = 0xffea, kSymMetaL = 0xffe7,
                   kSymSuperL = 0xffeb, kSymSuperR = 0xffec;

class NoHotkeys final : public HotkeyBackend {
public:
    bool available() const override { return false; }
    QString reason() const override { return QStringLiteral("no X11 connection"); }
    int grab(uint32_t, uint32_t, uint32_t) override { return kNoServer; }
    void ungrab(uint32_t) override {}
    bool holds(uint32_t) const override { return false; }
};

class X11Hotkeys;

// The key grabs of one X connection. The server keeps one passive grab per
// client, key and modifiers: a second grab of the same combination by the
// same client replaces the first, and one ungrab ends both. So every
// backend on the connection grabs through this table, which grabs each
// combination once, counts who holds it and lets it go with the last
// holder. A press goes to the newest holder.
class GrabTable final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit GrabTable(xcb_connection_t* c) : c_(c) {
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c_)); it.rem; xcb_screen_next(&it))
            roots_.push_back(it.data->root);
        if (const auto* ext = xcb_get_extension_data(c_, &xcb_xkb_id); ext && ext->present) {
            xkbFirstEvent_ = ext->first_event;
            askDetectableRepeat();
        }
        readModifierMasks();
        changeTimer_.setSingleShot(true);
        changeTimer_.setInterval(0);
        QObject::connect(&changeTimer_, &QTimer::timeout, this, [this] { keyboardDidChange(); });
        qApp->installNativeEventFilter(this);
    }

    ~GrabTable() override {
        if (qApp)
            qApp->removeNativeEventFilter(this);
        for (const Entry& e : entries_)
            ungrabX(e);
        xcb_flush(c_);
    }

    xcb_connection_t* connection() const { return c_; }

    void attach(X11Hotkeys* client) { clients_.push_back(client); }
    void detach(X11Hotkeys* client) {
        clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
        for (size_t i = entries_.size(); i-- > 0;) {
            auto& holders = entries_[i].holders;
            holders.erase(std::remove_if(holders.begin(), holders.end(),
                                         [client](const Holder& h) { return h.client == client; }),
                          holders.end());
            dropIfUnheld(i);
        }
    }

    // Holds the combination for the client under its id; 0 or an X error.
    int hold(X11Hotkeys* client, uint32_t id, uint32_t keycode, uint32_t mods) {
        if (keycode > 255)
            return HotkeyBackend::kNoSuchKey;
        const uint16_t xmods = xModifiers(mods);
        for (Entry& e : entries_) {
            if (e.keycode != keycode || e.xmods != xmods)
                continue;
            auto mine = std::find_if(e.holders.begin(), e.holders.end(),
                                     [client](const Holder& h) { return h.client == client; });
            if (mine != e.holders.end() && mine->id != id)
                return HotkeyBackend::kBadAccess;  // one client holds a combination once
            if (mine != e.holders.end())
                e.holders.erase(mine);  // held again: the newest holder now
            e.holders.push_back(Holder{client, id});
            return 0;
        }
        Entry e{keycode, mods, xmods, {Holder{client, id}}};
        const int err = grabX(e);
        if (err == 0)
            entries_.push_back(std::move(e));
        return err;
    }

    void drop(X11Hotkeys* client, uint32_t id) {
        for (size_t i = 0; i < entries_.size(); ++i) {
            auto& holders = entries_[i].holders;
            auto it = std::find_if(holders.begin(), holders.end(),
                                   [&](const Holder& h) { return h.client == client && h.id == id; });
            if (it == holders.end())
                continue;
            holders.erase(it);
            dropIfUnheld(i);
            return;
        }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        const uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
            return keyEvent(type == XCB_KEY_PRESS, reinterpret_cast<xcb_key_press_event_t*>(ev));
        if (type == XCB_MAPPING_NOTIFY) {
            changeTimer_.start();
        } else if (xkbFirstEvent_ && type == xkbFirstEvent_) {
            const uint8_t xkbType = reinterpret_cast<const uint8_t*>(ev)[1];
            if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) {
                changeTimer_.start();
            } else if (xkbType == XCB_XKB_STATE_NOTIFY) {
                auto* s = reinterpret_cast<xcb_xkb_state_notify_event_t*>(ev);
                if (s->changed & XCB_XKB_STATE_PART_GROUP_STATE)
                    changeTimer_.start();
            }
        }
        return false;
    }

private:
    struct Holder {
        X11Hotkeys* client;
        uint32_t id;
    };
    struct Entry {
        uint32_t keycode;
        uint32_t mods;    // HotkeyModifier bits
        uint16_t xmods;   // the X modifier bits they stand for now
        std::vector<Holder> holders;  // oldest first
    };

    // A held key should come as presses without releases; the filter
    // also reads the release-and-press pairs of a server that says no.
    void askDetectableRepeat() {
        const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        free(xcb_xkb_use_extension_reply(c_, xcb_xkb_use_extension(c_, 1, 0), nullptr));
        auto* r = xcb_xkb_per_client_flags_reply(
            c_, xcb_xkb_per_client_flags(c_, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
        if (!r || !(r->value & flag))
            twLog.info("hotkeys: the server keeps sending releases for held keys; repeats are told by their time");
        free(r);
    }

    void dropIfUnheld(size_t i) {
        if (!entries_[i].holders.empty())
            return;
        ungrabX(entries_[i]);
        xcb_flush(c_);
        entries_.erase(entries_.begin() + long(i));
    }

    uint16_t xModifiers(uint32_t mods) const {
        uint16_t x = 0;
        if (mods & HotkeyShift)
            x |= XCB_MOD_MASK_SHIFT;
        if (mods & HotkeyCtrl)
            x |= XCB_MOD_MASK_CONTROL;
        if (mods & HotkeyAlt)
            x |= alt_;
        if (mods & HotkeySuper)
            x |= super_;
        return x;
    }

    std::vector<uint16_t> lockVariants() const {
        return {0, XCB_MOD_MASK_LOCK, numLock_, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock_)};
    }

    // Grabs every lock variant as checked requests; on any error the
    // variants this client did get are released again.
    int grabX(const Entry& g) {
        std::vector<xcb_void_cookie_t> cookies;
        for (xcb_window_t root : roots_)
            for (uint16_t lock : lockVariants())
                cookies.push_back(xcb_grab_key_checked(c_, 0, root, g.xmods | lock, g.keycode,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        int err = 0;
        for (auto cookie : cookies) {
            if (xcb_generic_error_t* e = xcb_request_check(c_, cookie)) {
                if (err == 0)
                    err = e->error_code;
                std::free(e);
            }
        }
        if (err != 0) {
            ungrabX(g);
            xcb_flush(c_);
        }
        return err;
    }

    void ungrabX(const Entry& g) {
        // UngrabKey only ever releases this client's own grabs.
        for (xcb_window_t root : roots_)
            for (uint16_t lock : lockVariants())
                xcb_ungrab_key(c_, g.keycode, root, g.xmods | lock);
    }

    bool keyEvent(bool press, const xcb_key_press_event_t* k);

    void readModifierMasks() {
        uint16_t alt = 0, meta = 0, super = 0, num = 0;
        xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c_);
        auto* reply = xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr);
        if (syms && reply) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
            const int per = reply->keycodes_per_modifier;
            for (int mod = 3; mod < 8; ++mod) {  // Mod1 .. Mod5
                const uint16_t bit = 1u << mod;
                for (int j = 0; j < per; ++j) {
                    const xcb_keycode_t kc = codes[mod * per + j];
                    if (!kc)
                        continue;
                    for (int col = 0; col < 4; ++col) {
                        const xcb_keysym_t s = xcb_key_symbols_get_keysym(syms, kc, col);
                        if (s == kSymNumLock && !num)
                            num = bit;
                        else if ((s == kSymAltL || s == kSymAltR) && !alt)
                            alt = bit;
                        else if (s == kSymMetaL && !meta)
                            meta = bit;
                        else if ((s == kSymSuperL || s == kSymSuperR) && !super)
                            super = bit;
                    }
                }
            }
        }
        std::free(reply);
        if (syms)
            xcb_key_symbols_free(syms);
        alt_ = alt ? alt : (meta ? meta : uint16_t(XCB_MOD_MASK_1));
        super_ = super ? super : uint16_t(XCB_MOD_MASK_4);
        numLock_ = num ? num : uint16_t(XCB_MOD_MASK_2);
    }

    void keyboardDidChange();

    xcb_connection_t* c_;
    std::vector<xcb_window_t> roots_;
    uint8_t xkbFirstEvent_ = 0;
    uint16_t alt_ = XCB_MOD_MASK_1, super_ = XCB_MOD_MASK_4, numLock_ = XCB_MOD_MASK_2;
    std::vector<Entry> entries_;
    std::vector<X11Hotkeys*> clients_;
    KeyRepeatFilter repeats_;
    QTimer changeTimer_;
};

// One user's grabs, made through the connection's table.
class X11Hotkeys final : public HotkeyBackend {
public:
    explicit X11Hotkeys(std::shared_ptr<GrabTable> table) : table_(std::move(table)) { table_->attach(this); }
    ~X11Hotkeys() override { table_->detach(this); }

    bool available() const override { return true; }

    int grab(uint32_t id, uint32_t evdevCode, uint32_t modifiers) override {
        const auto held = held_.find(id);
        if (held != held_.end() && held->second != std::pair(evdevCode, modifiers))
            ungrab(id);
        const int err = table_->hold(this, id, evdevCode + 8, modifiers);
        if (err == 0)
            held_[id] = {evdevCode, modifiers};
        else
            held_.erase(id);
        return err;
    }

    void ungrab(uint32_t id) override {
        if (held_.erase(id))
            table_->drop(this, id);
    }

    bool holds(uint32_t id) const override { return held_.count(id) != 0; }

    // Queued: the press is told once the event filter is done.
    void tellPressed(uint32_t id) {
        QMetaObject::invokeMethod(
            this, [self = QPointer<X11Hotkeys>(this), id] {
                if (self)
                    Q_EMIT self->pressed(id);
            },
            Qt::QueuedConnection);
    }
    void tellKeyboardChanged() { Q_EMIT keyboardChanged(); }
    // The table let go of the id (its combination could not be grabbed again).
    void lost(uint32_t id) { held_.erase(id); }

private:
    std::shared_ptr<GrabTable> table_;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> held_;  // id -> evdev code, modifiers
};

bool GrabTable::keyEvent(bool press, const xcb_key_press_event_t* k) {
    bool onRoot = false;
    for (xcb_window_t root : roots_)
        onRoot = onRoot || k->event == root;
    if (!press) {
        // While one of our windows holds the keyboard (the selection
        // overlay) the release of a hot key goes there; the key is up all
        // the same, or its next press would count as a repeat.
        repeats_.release(k->detail, k->time);
        if (!onRoot)
            return false;
        return std::any_of(entries_.begin(), entries_.end(), [k](const Entry& e) { return e.keycode == k->detail; });
    }
    if (!onRoot)
        return false;
    const uint16_t relevant = 0xff & ~(XCB_MOD_MASK_LOCK | numLock_);
    const uint16_t state = k->state & relevant;
    for (const Entry& e : entries_) {
        if (e.keycode != k->detail || e.xmods != state)
            continue;
        // A held key repeats; only its first press counts.
        if (repeats_.press(k->detail, k->time) && !e.holders.empty())
            e.holders.back().client->tellPressed(e.holders.back().id);
        return true;
    }
    // Another combination of a grabbed key (a press seen while its grab was
    // active): still the key going down.
    repeats_.press(k->detail, k->time);
    return false;
}

void GrabTable::keyboardDidChange() {
    const uint16_t oldAlt = alt_, oldSuper = super_, oldNum = numLock_;
    readModifierMasks();
    if (oldAlt != alt_ || oldSuper != super_ || oldNum != numLock_) {
        // The same combinations now sit on other modifier bits: grab them anew.
        const uint16_t newAlt = alt_, newSuper = super_, newNum = numLock_;
        alt_ = oldAlt, super_ = oldSuper, numLock_ = oldNum;
        for (const Entry& e : entries_)
            ungrabX(e);
        alt_ = newAlt, super_ = newSuper, numLock_ = newNum;
        repeats_.clear();
        for (auto it = entries_.begin(); it != entries_.end();) {
            it->xmods = xModifiers(it->mods);
            if (const int err = grabX(*it); err != 0) {
                for (const Holder& h : it->holders) {
                    twLog.error("hotkey regrab %u failed xerror=%d", h.id, err);
                    h.client->lost(h.id);
                }
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // A client may go while it is told.
    const std::vector<X11Hotkeys*> told = clients_;
    for (X11Hotkeys* client : told)
        if (std::find(clients_.begin(), clients_.end(), client) != clients_.end())
            client->tellKeyboardChanged();
}

} // namespace

std::unique_ptr<HotkeyBackend> HotkeyBackend::system() {
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return std::make_unique<NoHotkeys>();
    // One table for the application's connection, alive while anyone grabs.
    static std::weak_ptr<GrabTable> shared;
    std::shared_ptr<GrabTable> table = shared.lock();
    if (!table || table->connection() != x11->connection()) {
        table = std::make_shared<GrabTable>(x11->connection());
        shared = table;
    }
    return std::make_unique<X11Hotkeys>(std::move(table));
}

} // namespace tw
