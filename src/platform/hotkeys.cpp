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
#include <xkbcommon/xkbcommon.h>
// xkb.h names a field "explicit"; rename it for C++ as Qt does.
#define explicit dont_use_cxx_explicit
#include <xcb/xkb.h>
#undef explicit

namespace tw {

HotkeyBackend::~HotkeyBackend() = default;

std::vector<int> HotkeyBackend::grabAll(const std::vector<Grab>& grabs) {
    std::vector<int> out;
    out.reserve(grabs.size());
    for (const Grab& g : grabs) out.push_back(grab(g.id, g.evdevCode, g.modifiers));
    return out;
}

void HotkeyBackend::setTakesKeyboard(uint32_t, std::function<bool()>) {}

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
        releaseTaken();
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

    // One combination a client asks to hold under its id; `sync`: its press
    // freezes the keyboard until the press has been seen (takeKeyboard).
    struct Request {
        uint32_t id;
        uint32_t keycode;
        uint32_t mods;
        bool sync;
    };

    // Holds each combination for the client; 0 or an X error for each. The
    // new grabs go out together and are checked in one round trip.
    std::vector<int> holdAll(X11Hotkeys* client, const std::vector<Request>& requests) {
        std::vector<int> results(requests.size(), 0);
        struct Fresh {
            Entry entry;
            std::vector<size_t> requests;  // the requests it answers
            std::vector<xcb_void_cookie_t> cookies;
        };
        std::vector<Fresh> fresh;
        std::vector<std::pair<size_t, std::vector<xcb_void_cookie_t>>> upgrades;  // entry index, its cookies
        for (size_t r = 0; r < requests.size(); ++r) {
            const Request& q = requests[r];
            if (q.keycode > 255) {
                results[r] = HotkeyBackend::kNoSuchKey;
                continue;
            }
            const uint16_t xmods = xModifiers(q.mods);
            auto sameCombination = [&](const Entry& e) { return e.keycode == q.keycode && e.xmods == xmods; };
            auto held = std::find_if(entries_.begin(), entries_.end(), sameCombination);
            if (held != entries_.end()) {
                results[r] = addHolder(*held, client, q.id);
                // A press of it now has to freeze the keyboard: grabbed
                // again, the grab is replaced in the new mode.
                if (results[r] == 0 && q.sync && !held->sync) {
                    held->sync = true;
                    upgrades.emplace_back(size_t(held - entries_.begin()), sendGrab(*held));
                }
                continue;
            }
            auto pending = std::find_if(fresh.begin(), fresh.end(), [&](const Fresh& f) { return sameCombination(f.entry); });
            if (pending != fresh.end()) {
                results[r] = addHolder(pending->entry, client, q.id);
                pending->requests.push_back(r);
                continue;
            }
            Fresh f{Entry{q.keycode, q.mods, xmods, {Holder{client, q.id}}, q.sync}, {r}, {}};
            f.cookies = sendGrab(f.entry);
            fresh.push_back(std::move(f));
        }
        for (Fresh& f : fresh) {
            const int err = firstError(f.cookies);
            if (err != 0) {
                ungrabX(f.entry);
                for (size_t r : f.requests) results[r] = err;
            } else {
                entries_.push_back(std::move(f.entry));
            }
        }
        for (auto& [index, cookies] : upgrades)
            if (const int err = firstError(cookies); err != 0)
                twLog.error("hotkeys: key %u could not be grabbed to freeze the keyboard xerror=%d",
                            entries_[index].keycode, err);
        xcb_flush(c_);
        return results;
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
        bool sync = false;  // a press freezes the keyboard until it is seen
    };

    // Adds the client's id to the holders of a combination (the newest
    // holder); a client holds a combination under one id only.
    static int addHolder(Entry& e, X11Hotkeys* client, uint32_t id) {
        auto mine = std::find_if(e.holders.begin(), e.holders.end(), [client](const Holder& h) { return h.client == client; });
        if (mine != e.holders.end() && mine->id != id) return HotkeyBackend::kBadAccess;
        if (mine != e.holders.end()) e.holders.erase(mine);  // held again: the newest holder now
        e.holders.push_back(Holder{client, id});
        return 0;
    }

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

    // Grabs every lock variant as checked requests.
    std::vector<xcb_void_cookie_t> sendGrab(const Entry& g) {
        const uint8_t keyboardMode = g.sync ? XCB_GRAB_MODE_SYNC : XCB_GRAB_MODE_ASYNC;
        std::vector<xcb_void_cookie_t> cookies;
        for (xcb_window_t root : roots_)
            for (uint16_t lock : lockVariants())
                cookies.push_back(
                    xcb_grab_key_checked(c_, 0, root, g.xmods | lock, g.keycode, XCB_GRAB_MODE_ASYNC, keyboardMode));
        return cookies;
    }

    int firstError(const std::vector<xcb_void_cookie_t>& cookies) {
        int err = 0;
        for (auto cookie : cookies) {
            if (xcb_generic_error_t* e = xcb_request_check(c_, cookie)) {
                if (err == 0) err = e->error_code;
                std::free(e);
            }
        }
        return err;
    }

    // Grabs every lock variant; on any error the variants this client did
    // get are released again.
    int grabX(const Entry& g) {
        const int err = firstError(sendGrab(g));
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

    // The keyboard taken at a press (see TakenKeyboard).
    void takeKeyboard(xcb_window_t root);
    void thaw() {
        // Lets a keyboard our grab froze run again; nothing when none is.
        xcb_allow_events(c_, XCB_ALLOW_ASYNC_KEYBOARD, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }
    void keepTakenKey(bool press, const xcb_key_press_event_t* k);
    void scheduleDrain();

public:
    bool claimTaken(std::function<void(const TakenKey&)> sink) {
        if (!taken_) return false;
        claimed_ = true;
        sink_ = std::move(sink);
        if (!waiting_.empty()) scheduleDrain();
        return true;
    }
    bool holdTaken(std::function<void(const TakenKey&)> sink) {
        if (!taken_ || handedOn_) {
            auto* r = xcb_grab_keyboard_reply(
                c_, xcb_grab_keyboard(c_, 0, roots_.front(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                nullptr);
            const bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
            std::free(r);
            if (!ok) return false;
            taken_ = true;
            handedOn_ = false;
        }
        return claimTaken(std::move(sink));
    }
    void drainTaken() {
        // The sink may end the session, which releases the keyboard and
        // drops what is left.
        while (sink_ && !waiting_.empty()) {
            const TakenKey k = waiting_.front();
            waiting_.erase(waiting_.begin());
            const std::function<void(const TakenKey&)> sink = sink_;
            sink(k);
        }
    }
    void handTakenOn() { handedOn_ = taken_; }
    void releaseTaken() {
        if (taken_ && !handedOn_) {
            xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
            xcb_flush(c_);
        }
        taken_ = claimed_ = handedOn_ = false;
        sink_ = nullptr;
        waiting_.clear();
        if (takenSyms_) xcb_key_symbols_free(takenSyms_);
        takenSyms_ = nullptr;
    }
    bool isTaken() const { return taken_; }

private:
    bool taken_ = false;     // the keyboard is grabbed on the root for a press or its session
    bool claimed_ = false;   // a session took the keys
    bool handedOn_ = false;  // a window of the session grabbed the keyboard itself since
    bool drainQueued_ = false;
    std::vector<TakenKey> waiting_;
    std::function<void(const TakenKey&)> sink_;
    xcb_key_symbols_t* takenSyms_ = nullptr;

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
        return grabAll({Grab{id, evdevCode, modifiers}}).front();
    }

    std::vector<int> grabAll(const std::vector<Grab>& grabs) override {
        std::vector<GrabTable::Request> requests;
        for (const Grab& g : grabs) {
            const auto held = held_.find(g.id);
            if (held != held_.end() && held->second != std::pair(g.evdevCode, g.modifiers)) ungrab(g.id);
            requests.push_back({g.id, g.evdevCode + 8, g.modifiers, takers_.count(g.id) != 0});
        }
        const std::vector<int> results = table_->holdAll(this, requests);
        for (size_t i = 0; i < grabs.size(); ++i) {
            if (results[i] == 0)
                held_[grabs[i].id] = {grabs[i].evdevCode, grabs[i].modifiers};
            else
                held_.erase(grabs[i].id);
        }
        return results;
    }

    void setTakesKeyboard(uint32_t id, std::function<bool()> wanted) override {
        if (wanted)
            takers_[id] = std::move(wanted);
        else
            takers_.erase(id);
    }
    // Whether a press of the id should take the keyboard now.
    bool wantsKeyboard(uint32_t id) const {
        const auto it = takers_.find(id);
        return it != takers_.end() && it->second && it->second();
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
    std::map<uint32_t, std::function<bool()>> takers_;
};

bool GrabTable::keyEvent(bool press, const xcb_key_press_event_t* k) {
    bool onRoot = false;
    for (xcb_window_t root : roots_)
        onRoot = onRoot || k->event == root;
    if (onRoot && taken_) {
        // Every key on the root is the session's now, a hot key's too.
        if (press)
            repeats_.press(k->detail, k->time);
        else
            repeats_.release(k->detail, k->time);
        keepTakenKey(press, k);
        return true;
    }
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
        if (repeats_.press(k->detail, k->time) && !e.holders.empty()) {
            const Holder h = e.holders.back();
            // The keyboard froze as the key went down: the keys typed since
            // wait in the server, and come to the root grab once it runs.
            if (e.sync && h.client->wantsKeyboard(h.id))
                takeKeyboard(k->event);
            thaw();
            h.client->tellPressed(h.id);
            if (taken_) {
                // Told after the press: a session the press did not open
                // gives the keyboard back.
                QMetaObject::invokeMethod(this, [this] {
                    if (taken_ && !claimed_) {
                        twLog.info("hotkeys: no session took the keyboard taken at a press; %d key(s) dropped",
                                   int(waiting_.size()));
                        releaseTaken();
                    }
                }, Qt::QueuedConnection);
            }
        } else {
            thaw();
        }
        return true;
    }
    // Another combination of a grabbed key (a press seen while its grab was
    // active): still the key going down. A frozen keyboard runs again.
    thaw();
    repeats_.press(k->detail, k->time);
    return false;
}

void GrabTable::takeKeyboard(xcb_window_t root) {
    releaseTaken();
    // Our own grab froze the keyboard; an active grab of ours replaces it
    // and, being asynchronous, lets the keys waiting in the server come to it.
    auto* r = xcb_grab_keyboard_reply(
        c_, xcb_grab_keyboard(c_, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    taken_ = r && r->status == XCB_GRAB_STATUS_SUCCESS;
    if (!taken_) twLog.error("hotkeys: the keyboard could not be taken at a press status=%d", r ? int(r->status) : -1);
    std::free(r);
}

void GrabTable::keepTakenKey(bool press, const xcb_key_press_event_t* k) {
    TakenKey key;
    key.xKeycode = k->detail;
    key.press = press;
    key.time = k->time;
    if (k->state & XCB_MOD_MASK_SHIFT) key.modifiers |= HotkeyShift;
    if (k->state & XCB_MOD_MASK_CONTROL) key.modifiers |= HotkeyCtrl;
    if (k->state & alt_) key.modifiers |= HotkeyAlt;
    if (k->state & super_) key.modifiers |= HotkeySuper;
    if (press) {
        if (!takenSyms_) takenSyms_ = xcb_key_symbols_alloc(c_);
        const xcb_keysym_t sym = takenSyms_ ? xcb_key_symbols_get_keysym(takenSyms_, k->detail, 0) : 0;
        char buf[16] = {};
        if (sym && xkb_keysym_to_utf8(sym, buf, sizeof buf) > 1) key.base = QString::fromUtf8(buf);
    }
    waiting_.push_back(std::move(key));
    if (sink_) scheduleDrain();
}

void GrabTable::scheduleDrain() {
    if (drainQueued_) return;
    drainQueued_ = true;
    // Once the current event is done: the session is not told in the
    // middle of the X event it came with.
    QMetaObject::invokeMethod(this, [this] {
        drainQueued_ = false;
        drainTaken();
    }, Qt::QueuedConnection);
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

namespace {
// One table for the application's connection, alive while anyone grabs.
std::weak_ptr<GrabTable>& sharedTable() {
    static std::weak_ptr<GrabTable> shared;
    return shared;
}
} // namespace

std::unique_ptr<HotkeyBackend> HotkeyBackend::system() {
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return std::make_unique<NoHotkeys>();
    std::shared_ptr<GrabTable> table = sharedTable().lock();
    if (!table || table->connection() != x11->connection()) {
        table = std::make_shared<GrabTable>(x11->connection());
        sharedTable() = table;
    }
    return std::make_unique<X11Hotkeys>(std::move(table));
}

namespace TakenKeyboard {

bool claim(std::function<void(const TakenKey&)> sink) {
    const std::shared_ptr<GrabTable> table = sharedTable().lock();
    return table && table->claimTaken(std::move(sink));
}

bool hold(std::function<void(const TakenKey&)> sink) {
    const std::shared_ptr<GrabTable> table = sharedTable().lock();
    return table && table->holdTaken(std::move(sink));
}

void drain() {
    if (const std::shared_ptr<GrabTable> table = sharedTable().lock()) table->drainTaken();
}

void handedOn() {
    if (const std::shared_ptr<GrabTable> table = sharedTable().lock()) table->handTakenOn();
}

void release() {
    if (const std::shared_ptr<GrabTable> table = sharedTable().lock()) table->releaseTaken();
}

bool taken() {
    const std::shared_ptr<GrabTable> table = sharedTable().lock();
    return table && table->isTaken();
}

} // namespace TakenKeyboard

} // namespace tw
