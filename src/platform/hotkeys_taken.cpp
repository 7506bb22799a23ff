// The keyboard taken for a session on the hot keys' thread: claimed by the
// session a press opened, or held for one; the keys typed meanwhile kept
// and posted; given back, the untold ones going to the holds after it.
#include "platform/hotkeys_internal.h"

#include "system/log.h"

#include <cstdlib>
#include <xkbcommon/xkbcommon.h>

namespace tw::hotkeys::detail {

// The session of the press that took the keyboard under `take` takes
// it over; a keyboard let go meanwhile is taken again. False when that
// press's keyboard is gone (released, or a later press took it).
bool GrabReader::claim(uint64_t take) {
    if (take == 0 || take != take_ || (!holding_ && !letGo_))
        return false;
    if (letGo_) {
        if (!grabRoot()) {
            endTake();
            return false;
        }
        twLog.info("hotkeys: the session took over; the keyboard is taken again");
        holding_ = true;
        letGo_ = false;
    }
    claimed_ = true;
    startAsking();
    return true;
}

// Takes the keyboard for a session whose windows cannot hold it: the
// take already there, or a new one. 0 when the keyboard cannot be had.
uint64_t GrabReader::hold() {
    if (!holding_) {
        if (!grabRoot())
            return 0;
        if (!letGo_) {
            kept_.clear();
            take_ = ++lastTake_;
        }
        holding_ = true;
        letGo_ = false;
    }
    // The GUI thread asks: it turns.
    startAsking();
    claimed_ = true;
    return take_;
}

// Gives the keyboard back. The keys the session was not told (`told`
// were) go to the key holds of their combination, as pressed now: a
// session that ended on a mouse-up hands what was typed with it on to
// the hold that follows it.
void GrabReader::release(uint64_t take, size_t told) {
    if (take != take_)
        return;  // a later press took the keyboard; that one stays
    std::vector<Kept> left;
    if (told < kept_.size()) left.assign(kept_.begin() + long(told), kept_.end());
    endTake();
    for (const Kept& k : left) {
        if (!k.press) continue;
        for (const Entry& e : entries_) {
            if (e.keycode != k.keycode || !e.grabbed.test(k.state)) continue;
            for (auto h = e.holders.rbegin(); h != e.holders.rend(); ++h)
                if (h->others) {
                    news_.pressed(h->client, h->id, 0);
                    break;
                }
        }
    }
}

// The keyboard taken on the root: the passive grab of the press, or
// nothing of ours, becomes an active grab of this connection.
bool GrabReader::grabRoot(xcb_window_t root) {
    if (root == XCB_WINDOW_NONE) root = roots_.front();
    auto* r = xcb_grab_keyboard_reply(
        c_, xcb_grab_keyboard(c_, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
    if (!ok) twLog.error("hotkeys: the keyboard could not be taken status=%d", r ? int(r->status) : -1);
    std::free(r);
    return ok;
}

void GrabReader::endTake() {
    if (holding_) {
        xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }
    holding_ = claimed_ = letGo_ = false;
    take_ = 0;
    kept_.clear();
}

void GrabReader::keepTakenKey(bool press, const xcb_key_press_event_t* k) {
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
    kept_.push_back({uint8_t(k->detail), uint16_t(k->state & 0xff), press});
    news_.key(take_, key);
}

} // namespace tw::hotkeys::detail
