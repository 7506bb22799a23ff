// Keys as the hot keys' thread reads them: a held key's repeats told from
// its first press, and a press routed to the newest holder of its
// combination, taking the keyboard when the press opens a session.
#include "platform/hotkeys_internal.h"

#include "platform/x11.h"
#include "system/log.h"

#include <algorithm>
#include <cstdlib>
#include <xcb/xinput.h>
// xkb.h names a field "explicit"; rename it for C++ as Qt does.
#define explicit dont_use_cxx_explicit
#include <xcb/xkb.h>
#undef explicit

namespace tw::hotkeys::detail {

// A held key should come as presses without releases; the reader also
// tells the release-and-press pairs of a server that says no.
void GrabReader::askDetectableRepeat() {
    const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    free(xcb_xkb_use_extension_reply(c_, xcb_xkb_use_extension(c_, 1, 0), nullptr));
    auto* r = xcb_xkb_per_client_flags_reply(
        c_, xcb_xkb_per_client_flags(c_, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
    if (!r || !(r->value & flag))
        twLog.info("hotkeys: the server keeps sending releases for held keys; repeats are told by their time");
    free(r);
}

// Every key's release, wherever it goes (another client's grab, the
// focused window): a key let go while the keyboard was elsewhere is up
// all the same, or its next press would count as a repeat.
void GrabReader::followReleases() {
    // Only 2.1 sends raw events while another client holds a grab.
    const std::optional<uint8_t> opcode = x11::rawInputOpcode(c_, 1);
    if (!opcode) return;
    xinputOpcode_ = *opcode;
    for (xcb_window_t root : roots_) x11::selectRawInput(c_, root, uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE));
    xcb_flush(c_);
}

void GrabReader::keyEvent(bool press, const xcb_key_press_event_t* k) {
    if (holding_) {
        // Every key is the session's now, except the hot keys that have
        // nothing to do over a session: those are nobody's.
        if (press)
            repeats_.press(k->detail, k->time);
        else
            repeats_.release(k->detail, k->time);
        if (press && inertPress(k->detail, k->state & 0xff))
            return;
        keepTakenKey(press, k);
        return;
    }
    if (!press) {
        repeats_.release(k->detail, k->time);
        return;
    }
    const uint16_t state = k->state & 0xff;
    // The keyboard taken for a session was given back while the GUI
    // thread did not turn, but the session is still asked for (the
    // press that took it has not been heard yet) or open: its hot keys
    // still do nothing, or their actions would run inside it once the
    // thread turns. The take ends when the GUI thread hears the press
    // and no session claims it.
    if (letGo_ && inertPress(k->detail, state)) {
        repeats_.press(k->detail, k->time);
        return;
    }
    const auto e = std::find_if(entries_.begin(), entries_.end(),
                                [&](const Entry& x) { return x.keycode == k->detail && x.grabbed.test(state); });
    // A held key repeats; only its first press counts. Another key
    // pressed while a grab of ours is active comes here too, and counts
    // for nothing.
    if (!repeats_.press(k->detail, k->time) || e == entries_.end() || e->holders.empty())
        return;
    const Holder h = e->holders.back();
    uint64_t take = 0;
    if (h.takes && h.takes->load() && grabRoot(k->event)) {
        kept_.clear();
        take_ = take = ++lastTake_;
        holding_ = true;
        claimed_ = letGo_ = false;
        takenAt_ = std::chrono::steady_clock::now();
    }
    news_.pressed(h.client, h.id, take);
}

} // namespace tw::hotkeys::detail
