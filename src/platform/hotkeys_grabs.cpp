// The combinations the hot keys grab: who holds each, the X modifier
// states each is grabbed in, and grabbing them again on a new keyboard map.
#include "platform/hotkeys_internal.h"

#include "system/log.h"

#include <algorithm>
#include <cstdlib>

namespace tw::hotkeys::detail {

namespace {

constexpr uint32_t kSymNumLock = 0xff7f, kSymAltL = 0xffe9, kSymAltR = 0xffea, kSymMetaL = 0xffe7,
                   kSymSuperL = 0xffeb, kSymSuperR = 0xffec;

} // namespace

void GrabReader::letGoOfAll() {
    for (const Entry& e : entries_) ungrabStates(e);
    entries_.clear();
    endTake();
    // A round trip: the server has read the ungrabs when this returns.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

// Holds each combination for the client; 0 or an X error for each. The
// new grabs go out together and are checked in one round trip.
std::vector<int> GrabReader::holdAll(X11Hotkeys* client, const std::vector<Request>& requests) {
    std::vector<int> results(requests.size(), 0);
    struct Fresh {
        Entry entry;
        std::vector<size_t> requests;  // the requests it answers
        Sent sent;
    };
    std::vector<Fresh> fresh;
    std::vector<std::pair<size_t, Sent>> widened;  // entry index, the other states sent for it
    for (size_t r = 0; r < requests.size(); ++r) {
        const Request& q = requests[r];
        if (q.keycode > 255) {
            results[r] = HotkeyBackend::kNoSuchKey;
            continue;
        }
        const Holder holder{client, q.id, q.takes, (q.mods & HotkeyOtherModifiers) != 0, q.inert};
        const uint16_t xmods = xModifiers(q.mods);
        auto sameCombination = [&](const Entry& e) { return e.keycode == q.keycode && e.xmods == xmods; };
        auto held = std::find_if(entries_.begin(), entries_.end(), sameCombination);
        if (held != entries_.end()) {
            results[r] = addHolder(*held, holder);
            // Now wanted with every other modifier too: the states it
            // lacks are grabbed as well.
            if (results[r] == 0 && holder.others && !held->others) {
                held->others = true;
                Sent s = sendGrabs(*held, otherStates(held->xmods));
                widened.emplace_back(size_t(held - entries_.begin()), std::move(s));
            }
            continue;
        }
        auto pending = std::find_if(fresh.begin(), fresh.end(), [&](const Fresh& f) { return sameCombination(f.entry); });
        if (pending != fresh.end()) {
            results[r] = addHolder(pending->entry, holder);
            pending->requests.push_back(r);
            if (results[r] == 0 && holder.others && !pending->entry.others) {
                pending->entry.others = true;
                Sent more = sendGrabs(pending->entry, otherStates(xmods));
                pending->sent.states.insert(pending->sent.states.end(), more.states.begin(), more.states.end());
                pending->sent.cookies.insert(pending->sent.cookies.end(), more.cookies.begin(), more.cookies.end());
            }
            continue;
        }
        Fresh f{Entry{q.keycode, q.mods & ~uint32_t(HotkeyOtherModifiers), xmods, {holder}, holder.others, {}}, {r}, {}};
        f.sent = sendGrabs(f.entry, statesOf(f.entry));
        fresh.push_back(std::move(f));
    }
    for (Fresh& f : fresh) {
        const int err = settle(f.entry, f.sent);
        if (err != 0) {
            for (size_t r : f.requests) results[r] = err;
        } else {
            entries_.push_back(std::move(f.entry));
        }
    }
    for (auto& [index, sent] : widened) settle(entries_[index], sent);
    xcb_flush(c_);
    return results;
}

void GrabReader::drop(X11Hotkeys* client, uint32_t id) {
    for (size_t i = 0; i < entries_.size(); ++i) {
        auto& holders = entries_[i].holders;
        auto it = std::find_if(holders.begin(), holders.end(),
                               [&](const Holder& h) { return h.client == client && h.id == id; });
        if (it == holders.end())
            continue;
        holders.erase(it);
        settleHolders(i);
        return;
    }
}

void GrabReader::detach(X11Hotkeys* client) {
    for (size_t i = entries_.size(); i-- > 0;) {
        auto& holders = entries_[i].holders;
        holders.erase(std::remove_if(holders.begin(), holders.end(),
                                     [client](const Holder& h) { return h.client == client; }),
                      holders.end());
        settleHolders(i);
    }
}

// The keyboard map changed: when the modifiers moved, every combination
// is grabbed anew on its new bits. Answers the holders whose combination
// the server refused there (it is let go).
std::vector<Holder> GrabReader::keyboardDidChange() {
    std::vector<Holder> lost;
    const uint16_t oldAlt = alt_, oldSuper = super_, oldNum = numLock_;
    readModifierMasks();
    if (oldAlt == alt_ && oldSuper == super_ && oldNum == numLock_)
        return lost;
    for (Entry& e : entries_) {
        ungrabStates(e);
        e.grabbed.reset();
    }
    repeats_.clear();
    for (auto it = entries_.begin(); it != entries_.end();) {
        it->xmods = xModifiers(it->mods);
        Sent sent = sendGrabs(*it, statesOf(*it));
        if (const int err = settle(*it, sent); err != 0) {
            for (const Holder& h : it->holders) {
                twLog.error("hotkey regrab %u failed xerror=%d", h.id, err);
                lost.push_back(h);
            }
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    xcb_flush(c_);
    return lost;
}

// Whether a press of the key in this modifier state is one a holder
// made inert in sessions.
bool GrabReader::inertPress(uint32_t keycode, uint16_t state) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.keycode == keycode && state < 256 && e.grabbed.test(state) &&
               std::any_of(e.holders.begin(), e.holders.end(), [](const Holder& h) { return h.inert; });
    });
}

// Adds a holder to a combination (the newest holder); a client holds a
// combination under one id only.
int GrabReader::addHolder(Entry& e, const Holder& holder) {
    auto mine = std::find_if(e.holders.begin(), e.holders.end(),
                             [&](const Holder& h) { return h.client == holder.client; });
    if (mine != e.holders.end() && mine->id != holder.id) return HotkeyBackend::kBadAccess;
    if (mine != e.holders.end()) e.holders.erase(mine);  // held again: the newest holder now
    e.holders.push_back(holder);
    return 0;
}

// After a holder went: the last one lets the combination go; the last
// one that wanted every other modifier lets those states go.
void GrabReader::settleHolders(size_t i) {
    Entry& e = entries_[i];
    if (e.holders.empty()) {
        ungrabStates(e);
        xcb_flush(c_);
        entries_.erase(entries_.begin() + long(i));
        return;
    }
    const bool others = std::any_of(e.holders.begin(), e.holders.end(), [](const Holder& h) { return h.others; });
    if (e.others && !others) {
        e.others = false;
        for (uint16_t state : otherStates(e.xmods)) {
            if (isLockState(state, e.xmods) || !e.grabbed.test(state)) continue;
            for (xcb_window_t root : roots_) xcb_ungrab_key(c_, uint8_t(e.keycode), root, state);
            e.grabbed.reset(state);
        }
        xcb_flush(c_);
    }
}

uint16_t GrabReader::xModifiers(uint32_t mods) const {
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

std::vector<uint16_t> GrabReader::lockStates(uint16_t xmods) const {
    return {xmods, uint16_t(xmods | XCB_MOD_MASK_LOCK), uint16_t(xmods | numLock_), uint16_t(xmods | lockBits())};
}

// The combination with every set of the modifiers it does not name:
// the locks, AltGr (often Mod5), Mod3 and whatever else the map has.
std::vector<uint16_t> GrabReader::otherStates(uint16_t xmods) const {
    const uint16_t named = uint16_t(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | alt_ | super_);
    const uint16_t free = uint16_t(0xff & ~named);
    std::vector<uint16_t> out;
    // Every subset of the free bits.
    for (uint16_t sub = free;; sub = uint16_t((sub - 1) & free)) {
        out.push_back(uint16_t(xmods | sub));
        if (sub == 0) break;
    }
    return out;
}

GrabReader::Sent GrabReader::sendGrabs(const Entry& e, const std::vector<uint16_t>& states) {
    Sent s;
    for (uint16_t state : states) {
        if (e.grabbed.test(state) ||
            std::find(s.states.begin(), s.states.end(), state) != s.states.end())
            continue;
        for (xcb_window_t root : roots_) {
            s.states.push_back(state);
            s.cookies.push_back(xcb_grab_key_checked(c_, 0, root, state, uint8_t(e.keycode),
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    return s;
}

// Reads the answers to grabs sent for an entry and keeps what was had.
// The combination with the locks must be had whole: on an error there,
// everything sent is let go and the error answered. The other
// modifiers' states another client holds stay with it.
int GrabReader::settle(Entry& e, const Sent& s) {
    int err = 0;
    int othersRefused = 0, othersError = 0;
    std::bitset<256> had, refused;
    for (size_t i = 0; i < s.cookies.size(); ++i) {
        if (xcb_generic_error_t* x = xcb_request_check(c_, s.cookies[i])) {
            refused.set(s.states[i]);
            if (isLockState(s.states[i], e.xmods)) {
                if (err == 0) err = x->error_code;
            } else {
                ++othersRefused;
                othersError = x->error_code;
            }
            std::free(x);
        } else {
            had.set(s.states[i]);
        }
    }
    if (err != 0) {
        // UngrabKey only ever releases this client's own grabs.
        for (size_t i = 0; i < s.states.size(); ++i)
            if (had.test(s.states[i])) xcb_ungrab_key(c_, uint8_t(e.keycode), roots_[i % roots_.size()], s.states[i]);
        xcb_flush(c_);
        return err;
    }
    e.grabbed |= had & ~refused;
    if (othersRefused > 0)
        twLog.info("hotkeys: key %u is held by another program with %d of its other modifier states xerror=%d",
                   e.keycode, othersRefused, othersError);
    return 0;
}

void GrabReader::ungrabStates(const Entry& e) {
    for (int state = 0; state < 256; ++state)
        if (e.grabbed.test(size_t(state)))
            for (xcb_window_t root : roots_) xcb_ungrab_key(c_, uint8_t(e.keycode), root, uint16_t(state));
}

void GrabReader::readModifierMasks() {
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

} // namespace tw::hotkeys::detail
