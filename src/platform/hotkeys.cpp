#include "platform/hotkeys.h"

#include "platform/log.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <qguiapplication_platform.h>

#include <cstdlib>
#include <map>
#include <set>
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
};

class X11Hotkeys final : public HotkeyBackend, public QAbstractNativeEventFilter {
public:
    explicit X11Hotkeys(xcb_connection_t* c) : c_(c) {
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c_)); it.rem; xcb_screen_next(&it))
            roots_.push_back(it.data->root);
        if (const auto* ext = xcb_get_extension_data(c_, &xcb_xkb_id); ext && ext->present)
            xkbFirstEvent_ = ext->first_event;
        readModifierMasks();
        changeTimer_.setSingleShot(true);
        changeTimer_.setInterval(0);
        QObject::connect(&changeTimer_, &QTimer::timeout, this, [this] { keyboardDidChange(); });
        qApp->installNativeEventFilter(this);
    }

    ~X11Hotkeys() override {
        if (qApp)
            qApp->removeNativeEventFilter(this);
        for (const auto& [id, g] : grabs_)
            ungrabX(g);
        xcb_flush(c_);
    }

    bool available() const override { return true; }

    int grab(uint32_t id, uint32_t evdevCode, uint32_t modifiers) override {
        ungrab(id);
        Grab g{evdevCode + 8, modifiers, xModifiers(modifiers)};
        if (g.keycode > 255)
            return kNoSuchKey;
        for (const auto& [other, held] : grabs_)
            if (held.keycode == g.keycode && held.xmods == g.xmods)
                return kBadAccess;
        const int err = grabX(g);
        if (err == 0)
            grabs_[id] = g;
        return err;
    }

    void ungrab(uint32_t id) override {
        auto it = grabs_.find(id);
        if (it == grabs_.end())
            return;
        ungrabX(it->second);
        xcb_flush(c_);
        down_.erase(it->second.keycode);
        grabs_.erase(it);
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
    struct Grab {
        uint32_t keycode;
        uint32_t mods;    // HotkeyModifier bits
        uint16_t xmods;   // the X modifier bits they stand for now
    };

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
    int grabX(const Grab& g) {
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

    void ungrabX(const Grab& g) {
        // UngrabKey only ever releases this client's own grabs.
        for (xcb_window_t root : roots_)
            for (uint16_t lock : lockVariants())
                xcb_ungrab_key(c_, g.keycode, root, g.xmods | lock);
    }

    bool keyEvent(bool press, const xcb_key_press_event_t* k) {
        bool onRoot = false;
        for (xcb_window_t root : roots_)
            onRoot = onRoot || k->event == root;
        if (!onRoot) {
            // While one of our windows holds the keyboard (the selection
            // overlay) the release of a hot key goes there; the key is up
            // all the same, or its next press would count as a repeat.
            if (!press)
                down_.erase(k->detail);
            return false;
        }
        const uint16_t relevant = 0xff & ~(XCB_MOD_MASK_LOCK | numLock_);
        const uint16_t state = k->state & relevant;
        for (const auto& [id, g] : grabs_) {
            if (g.keycode != k->detail)
                continue;
            if (!press) {
                down_.erase(k->detail);
                return true;
            }
            if (g.xmods != state)
                continue;
            // A held key repeats as further presses without releases; only the first counts.
            if (!down_.insert(k->detail).second)
                return true;
            const uint32_t pressedId = id;
            QMetaObject::invokeMethod(
                this, [self = QPointer<X11Hotkeys>(this), pressedId] {
                    if (self)
                        Q_EMIT self->pressed(pressedId);
                },
                Qt::QueuedConnection);
            return true;
        }
        return false;
    }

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

    void keyboardDidChange() {
        const uint16_t oldAlt = alt_, oldSuper = super_, oldNum = numLock_;
        readModifierMasks();
        if (oldAlt != alt_ || oldSuper != super_ || oldNum != numLock_) {
            // The same combinations now sit on other modifier bits: grab them anew.
            const uint16_t newAlt = alt_, newSuper = super_, newNum = numLock_;
            alt_ = oldAlt, super_ = oldSuper, numLock_ = oldNum;
            for (const auto& [id, g] : grabs_)
                ungrabX(g);
            alt_ = newAlt, super_ = newSuper, numLock_ = newNum;
            down_.clear();
            for (auto it = grabs_.begin(); it != grabs_.end();) {
                it->second.xmods = xModifiers(it->second.mods);
                if (const int err = grabX(it->second); err != 0) {
                    twLog.error("hotkey regrab %u failed xerror=%d", it->first, err);
                    it = grabs_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        Q_EMIT keyboardChanged();
    }

    xcb_connection_t* c_;
    std::vector<xcb_window_t> roots_;
    uint8_t xkbFirstEvent_ = 0;
    uint16_t alt_ = XCB_MOD_MASK_1, super_ = XCB_MOD_MASK_4, numLock_ = XCB_MOD_MASK_2;
    std::map<uint32_t, Grab> grabs_;
    std::set<uint32_t> down_;
    QTimer changeTimer_;
};

} // namespace

std::unique_ptr<HotkeyBackend> HotkeyBackend::system() {
    if (auto* app = qGuiApp) {
        if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection())
            return std::make_unique<X11Hotkeys>(x11->connection());
    }
    return std::make_unique<NoHotkeys>();
}

} // namespace tw
