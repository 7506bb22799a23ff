#include "platform/hotkeys.h"

#include "platform/key_repeat.h"
#include "system/log.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <qguiapplication_platform.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>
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
void HotkeyBackend::setInertInSessions(uint32_t, bool) {}

namespace {

constexpr uint32_t kSymNumLock = 0xff7f, kSymAltL = 0xffe9, kSymAltR = 0xffea, kSymMetaL = 0xffe7,
                   kSymSuperL = 0xffeb, kSymSuperR = 0xffec;

// How long the keyboard taken at a press is kept for a session that the
// program has not yet taken over: a program that is busy, hung or stopped
// keeps no other program from its keys for longer.
constexpr auto kUnclaimedHold = std::chrono::milliseconds(1000);
// While a session holds the keyboard the GUI thread is asked this often
// whether it still turns; one that leaves a question unanswered for
// kUnansweredHold (hung, or busy for that long) gets the keyboard taken
// from its session until it answers again.
constexpr auto kAskEvery = std::chrono::milliseconds(250);
constexpr auto kUnansweredHold = std::chrono::milliseconds(1000);

class NoHotkeys final : public HotkeyBackend {
public:
    bool available() const override { return false; }
    QString reason() const override { return QStringLiteral("no X11 connection"); }
    int grab(uint32_t, uint32_t, uint32_t) override { return kNoServer; }
    void ungrab(uint32_t) override {}
    bool holds(uint32_t) const override { return false; }
};

class X11Hotkeys;

// Who holds a combination: a backend of this process and its id.
// Whether a press of a combination opens a session that holds the keyboard
// now, as the GUI thread last saw it: read by the reading thread at a press.
using TakesFlag = std::shared_ptr<const std::atomic<bool>>;

struct Holder {
    X11Hotkeys* client;
    uint32_t id;
    TakesFlag takes;  // none: a press never takes the keyboard
    bool others;      // held with whatever other modifiers are down too
    bool inert;       // its press does nothing while a session holds the keyboard
};

// One combination a client asks to hold under its id.
struct Request {
    uint32_t id;
    uint32_t keycode;
    uint32_t mods;  // HotkeyModifier bits
    TakesFlag takes;
    bool inert;
};

// What the reading thread tells the GUI side; each only posts.
struct ReaderNews {
    std::function<void(X11Hotkeys*, uint32_t id, uint64_t take)> pressed;
    std::function<void(uint64_t take, const TakenKey&)> key;
    std::function<void()> keyboardChanged;
    // A question the GUI thread answers with GrabReader::answered() once
    // its event loop turns.
    std::function<void()> ask;
};

// The key grabs of this process, on an X connection of their own read by a
// thread of their own. The passive grabs are asynchronous: a press freezes
// nobody's keyboard, whatever state the program is in. A press that opens a
// session takes the keyboard right here, as it comes and before the key is
// released, without waiting for the GUI thread; the keys typed next are
// kept for the session. A session not taken over within a moment gives the
// keyboard back, so a busy or hung GUI thread holds no one's keys.
//
// The server keeps one passive grab per client, key and modifiers: a second
// grab of the same combination by the same client replaces the first, and
// one ungrab ends both. So every backend grabs through this table, which
// grabs each combination once, counts who holds it and lets it go with the
// last holder. A press goes to the newest holder.
//
// Everything here runs on the reading thread; the GUI thread calls in
// through call(), which waits for the thread (the thread never waits for
// the GUI thread).
class GrabReader {
public:
    GrabReader(xcb_connection_t* c, ReaderNews news) : c_(c), news_(std::move(news)) {
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c_)); it.rem; xcb_screen_next(&it))
            roots_.push_back(it.data->root);
        if (const auto* ext = xcb_get_extension_data(c_, &xcb_xkb_id); ext && ext->present) {
            xkbFirstEvent_ = ext->first_event;
            askDetectableRepeat();
            selectKeyboardChanges();
        }
        followReleases();
        readModifierMasks();
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }

    ~GrabReader() {
        stop_ = true;
        wakeUp();
        thread_.join();
        if (takenSyms_) xcb_key_symbols_free(takenSyms_);
        ::close(wake_);
        // Closing the connection lets go of every grab it holds.
        xcb_disconnect(c_);
    }

    // Runs `fn` on the reading thread and waits for it.
    void call(const std::function<void()>& fn) {
        std::packaged_task<void()> task(fn);
        std::future<void> done = task.get_future();
        {
            std::lock_guard<std::mutex> lock(tasksMutex_);
            tasks_.push_back(std::move(task));
        }
        wakeUp();
        done.wait();
    }

    // ---- called through call()

    void letGoOfAll() {
        for (const Entry& e : entries_) ungrabStates(e);
        entries_.clear();
        endTake();
        // A round trip: the server has read the ungrabs when this returns.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

    // Holds each combination for the client; 0 or an X error for each. The
    // new grabs go out together and are checked in one round trip.
    std::vector<int> holdAll(X11Hotkeys* client, const std::vector<Request>& requests) {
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

    void drop(X11Hotkeys* client, uint32_t id) {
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

    void detach(X11Hotkeys* client) {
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
    std::vector<Holder> keyboardDidChange() {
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

    // The session of the press that took the keyboard under `take` takes
    // it over; a keyboard let go meanwhile is taken again. False when that
    // press's keyboard is gone (released, or a later press took it).
    bool claim(uint64_t take) {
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
    uint64_t hold() {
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

    // How many keys the take has read so far; 0 for a take that is gone.
    size_t keptCount(uint64_t take) const { return take != 0 && take == take_ ? kept_.size() : 0; }

    // Whether a press of the key in this modifier state is one a holder
    // made inert in sessions.
    bool inertPress(uint32_t keycode, uint16_t state) const {
        return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return e.keycode == keycode && state < 256 && e.grabbed.test(state) &&
                   std::any_of(e.holders.begin(), e.holders.end(), [](const Holder& h) { return h.inert; });
        });
    }

    // Any thread (the GUI thread): the event loop turned since the last question.
    void answered() {
        answeredAt_.store(std::chrono::steady_clock::now().time_since_epoch().count());
        wakeUp();
    }

    // Gives the keyboard back. The keys the session was not told (`told`
    // were) go to the key holds of their combination, as pressed now: a
    // session that ended on a mouse-up hands what was typed with it on to
    // the hold that follows it.
    void release(uint64_t take, size_t told) {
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

private:
    struct Entry {
        uint32_t keycode;
        uint32_t mods;    // HotkeyModifier bits
        uint16_t xmods;   // the X modifier bits they stand for now
        std::vector<Holder> holders;  // oldest first
        bool others = false;          // some holder wants every other modifier too
        std::bitset<256> grabbed;     // the X modifier states grabbed
    };
    // Grab requests out, one per modifier state.
    struct Sent {
        std::vector<uint16_t> states;
        std::vector<xcb_void_cookie_t> cookies;
    };

    // Adds a holder to a combination (the newest holder); a client holds a
    // combination under one id only.
    static int addHolder(Entry& e, const Holder& holder) {
        auto mine = std::find_if(e.holders.begin(), e.holders.end(),
                                 [&](const Holder& h) { return h.client == holder.client; });
        if (mine != e.holders.end() && mine->id != holder.id) return HotkeyBackend::kBadAccess;
        if (mine != e.holders.end()) e.holders.erase(mine);  // held again: the newest holder now
        e.holders.push_back(holder);
        return 0;
    }

    // After a holder went: the last one lets the combination go; the last
    // one that wanted every other modifier lets those states go.
    void settleHolders(size_t i) {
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

    // A held key should come as presses without releases; the reader also
    // tells the release-and-press pairs of a server that says no.
    void askDetectableRepeat() {
        const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        free(xcb_xkb_use_extension_reply(c_, xcb_xkb_use_extension(c_, 1, 0), nullptr));
        auto* r = xcb_xkb_per_client_flags_reply(
            c_, xcb_xkb_per_client_flags(c_, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
        if (!r || !(r->value & flag))
            twLog.info("hotkeys: the server keeps sending releases for held keys; repeats are told by their time");
        free(r);
    }

    // A new keyboard, a new map and a change of layout group are told.
    void selectKeyboardChanges() {
        const uint16_t events =
            XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
        xcb_xkb_select_events(c_, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xff, 0xff, nullptr);
        xcb_flush(c_);
    }

    // Every key's release, wherever it goes (another client's grab, the
    // focused window): a key let go while the keyboard was elsewhere is up
    // all the same, or its next press would count as a repeat.
    void followReleases() {
        const auto* ext = xcb_get_extension_data(c_, &xcb_input_id);
        if (!ext || !ext->present) return;
        auto* v = xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr);
        const bool raw = v && (v->major_version > 2 || (v->major_version == 2 && v->minor_version >= 1));
        std::free(v);
        if (!raw) return;
        xinputOpcode_ = ext->major_opcode;
        struct {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } m{};
        m.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
        m.head.mask_len = 1;
        m.mask = uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE);
        for (xcb_window_t root : roots_) xcb_input_xi_select_events(c_, root, 1, &m.head);
        xcb_flush(c_);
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

    uint16_t lockBits() const { return uint16_t(XCB_MOD_MASK_LOCK | numLock_); }
    // Whether a state is the combination with only lock modifiers added.
    bool isLockState(uint16_t state, uint16_t xmods) const { return (state & ~lockBits()) == xmods; }

    std::vector<uint16_t> lockStates(uint16_t xmods) const {
        return {xmods, uint16_t(xmods | XCB_MOD_MASK_LOCK), uint16_t(xmods | numLock_), uint16_t(xmods | lockBits())};
    }
    // The combination with every set of the modifiers it does not name:
    // the locks, AltGr (often Mod5), Mod3 and whatever else the map has.
    std::vector<uint16_t> otherStates(uint16_t xmods) const {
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
    std::vector<uint16_t> statesOf(const Entry& e) const {
        return e.others ? otherStates(e.xmods) : lockStates(e.xmods);
    }

    Sent sendGrabs(const Entry& e, const std::vector<uint16_t>& states) {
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
    int settle(Entry& e, const Sent& s) {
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

    void ungrabStates(const Entry& e) {
        for (int state = 0; state < 256; ++state)
            if (e.grabbed.test(size_t(state)))
                for (xcb_window_t root : roots_) xcb_ungrab_key(c_, uint8_t(e.keycode), root, uint16_t(state));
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

    // ---- the reading thread

    void wakeUp() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    bool runTasks() {
        std::deque<std::packaged_task<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(tasksMutex_);
            tasks.swap(tasks_);
        }
        for (auto& t : tasks) t();
        return !tasks.empty();
    }

    void run() {
        const int fd = xcb_get_file_descriptor(c_);
        bool broken = false;
        while (!stop_) {
            bool busy = false;
            if (!broken) {
                while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
                    handle(ev);
                    std::free(ev);
                    busy = true;
                }
                if (xcb_connection_has_error(c_)) {
                    twLog.error("hotkeys: the X connection for hot keys broke");
                    broken = true;
                }
            }
            // Tasks and presses may have read events into the queue: read
            // them before sleeping on the socket.
            if (runTasks() || busy)
                continue;
            int timeout = -1;
            const auto now = std::chrono::steady_clock::now();
            auto millis = [](std::chrono::steady_clock::duration d) {
                return int(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + 1;
            };
            if (holding_ && !claimed_) {
                const auto left = takenAt_ + kUnclaimedHold - now;
                if (left.count() <= 0) {
                    letGoUnclaimed();
                    continue;
                }
                timeout = millis(left);
            } else if (holding_ && claimed_) {
                if (!answeredSinceAsked()) {
                    const auto left = askedAt_ + kUnansweredHold - now;
                    if (left.count() <= 0) {
                        letGoUnanswered();
                        continue;
                    }
                    timeout = millis(left);
                } else if (now - askedAt_ >= kAskEvery) {
                    askedAt_ = now;
                    news_.ask();
                    timeout = millis(kUnansweredHold);
                } else {
                    timeout = millis(askedAt_ + kAskEvery - now);
                }
            } else if (letGo_ && claimed_ && answeredSinceAsked()) {
                // The GUI thread turns again: its session has the keyboard back.
                if (grabRoot()) {
                    twLog.info("hotkeys: the program answers again; its session has the keyboard again");
                    holding_ = true;
                    letGo_ = false;
                    startAsking();
                } else {
                    endTake();
                }
                continue;
            }
            pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
            ::poll(fds, broken ? 1 : 2, timeout);
            if (fds[0].revents & POLLIN) {
                uint64_t n = 0;
                [[maybe_unused]] const ssize_t r = ::read(wake_, &n, sizeof n);
            }
        }
    }

    void handle(xcb_generic_event_t* ev) {
        const uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            keyEvent(type == XCB_KEY_PRESS, reinterpret_cast<xcb_key_press_event_t*>(ev));
        } else if (type == XCB_MAPPING_NOTIFY) {
            if (reinterpret_cast<xcb_mapping_notify_event_t*>(ev)->request != XCB_MAPPING_POINTER)
                keyboardChanged();
        } else if (type == XCB_GE_GENERIC) {
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
            if (xinputOpcode_ && ge->extension == xinputOpcode_ && ge->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
                auto* raw = reinterpret_cast<xcb_input_raw_key_release_event_t*>(ev);
                repeats_.release(raw->detail, raw->time);
            }
        } else if (xkbFirstEvent_ && type == xkbFirstEvent_) {
            const uint8_t xkbType = reinterpret_cast<const uint8_t*>(ev)[1];
            if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) {
                keyboardChanged();
            } else if (xkbType == XCB_XKB_STATE_NOTIFY) {
                auto* s = reinterpret_cast<xcb_xkb_state_notify_event_t*>(ev);
                if (s->changed & XCB_XKB_STATE_PART_GROUP_STATE)
                    keyboardChanged();
            }
        }
    }

    void keyboardChanged() {
        if (takenSyms_) {
            xcb_key_symbols_free(takenSyms_);
            takenSyms_ = nullptr;
        }
        news_.keyboardChanged();
    }

    void keyEvent(bool press, const xcb_key_press_event_t* k) {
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

    // The keyboard taken on the root: the passive grab of the press, or
    // nothing of ours, becomes an active grab of this connection.
    bool grabRoot(xcb_window_t root = XCB_WINDOW_NONE) {
        if (root == XCB_WINDOW_NONE) root = roots_.front();
        auto* r = xcb_grab_keyboard_reply(
            c_, xcb_grab_keyboard(c_, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
        if (!ok) twLog.error("hotkeys: the keyboard could not be taken status=%d", r ? int(r->status) : -1);
        std::free(r);
        return ok;
    }

    void letGoUnclaimed() {
        xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        holding_ = false;
        letGo_ = true;
        twLog.info("hotkeys: the keyboard taken at a press is given back: the program did not take it over in time");
    }

    // The session's keyboard goes back while its GUI thread does not turn;
    // the take stays, taken again when the thread answers.
    void letGoUnanswered() {
        xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        holding_ = false;
        letGo_ = true;
        twLog.info("hotkeys: the program has not answered for a second; the keyboard is given back");
    }

    void startAsking() {
        askedAt_ = std::chrono::steady_clock::now();
        answeredAt_.store(askedAt_.time_since_epoch().count());
        wakeUp();
    }
    bool answeredSinceAsked() const { return answeredAt_.load() >= askedAt_.time_since_epoch().count(); }

    void endTake() {
        if (holding_) {
            xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
            xcb_flush(c_);
        }
        holding_ = claimed_ = letGo_ = false;
        take_ = 0;
        kept_.clear();
    }

    void keepTakenKey(bool press, const xcb_key_press_event_t* k) {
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

    xcb_connection_t* c_;
    ReaderNews news_;
    std::vector<xcb_window_t> roots_;
    uint8_t xkbFirstEvent_ = 0;
    uint8_t xinputOpcode_ = 0;
    uint16_t alt_ = XCB_MOD_MASK_1, super_ = XCB_MOD_MASK_4, numLock_ = XCB_MOD_MASK_2;
    std::vector<Entry> entries_;
    KeyRepeatFilter repeats_;
    xcb_key_symbols_t* takenSyms_ = nullptr;

    // The keyboard taken for a press or a session: its number, whether it
    // is held now, whether a session took it over, and whether it was given
    // back for want of one (the session may still come and take it again).
    uint64_t take_ = 0;
    uint64_t lastTake_ = 0;
    // Each key posted for the take, in order.
    struct Kept {
        uint8_t keycode;
        uint16_t state;
        bool press;
    };
    std::vector<Kept> kept_;
    bool holding_ = false;
    bool claimed_ = false;
    bool letGo_ = false;
    std::chrono::steady_clock::time_point takenAt_;
    // The last question to the GUI thread, and when it last answered
    // (steady clock ticks; written by the GUI thread).
    std::chrono::steady_clock::time_point askedAt_;
    std::atomic<std::chrono::steady_clock::rep> answeredAt_{0};

    int wake_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex tasksMutex_;
    std::deque<std::packaged_task<void()>> tasks_;
    std::thread thread_;
};

// The GUI side of the grabs: the backends that hold them, the presses told
// to them, and the keys typed while the keyboard is taken, kept for the
// session that claims them. GUI thread only.
class GrabTable final : public QObject {
public:
    explicit GrabTable(xcb_connection_t* c) {
        // The reader is gone before this object is; what it posted for an
        // object already gone is never run.
        ReaderNews news;
        GrabTable* self = this;
        news.pressed = [self](X11Hotkeys* client, uint32_t id, uint64_t take) {
            QMetaObject::invokeMethod(self, [self, client, id, take] { self->pressed(client, id, take); },
                                      Qt::QueuedConnection);
        };
        news.key = [self](uint64_t take, const TakenKey& key) {
            QMetaObject::invokeMethod(self, [self, take, key] { self->keyCame(take, key); }, Qt::QueuedConnection);
        };
        news.keyboardChanged = [self] {
            QMetaObject::invokeMethod(self, [self] { self->changeTimer_.start(); }, Qt::QueuedConnection);
        };
        news.ask = [self] {
            QMetaObject::invokeMethod(self, [self] { self->reader_->answered(); }, Qt::QueuedConnection);
        };
        reader_ = std::make_unique<GrabReader>(c, std::move(news));
        changeTimer_.setSingleShot(true);
        changeTimer_.setInterval(0);
        QObject::connect(&changeTimer_, &QTimer::timeout, this, [this] { keyboardDidChange(); });
    }

    ~GrabTable() override {
        releaseTaken();
        reader_.reset();
    }

    void attach(X11Hotkeys* client) { clients_.push_back(client); }
    void detach(X11Hotkeys* client) {
        clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
        reader_->call([&] { reader_->detach(client); });
    }

    std::vector<int> holdAll(X11Hotkeys* client, const std::vector<Request>& requests) {
        std::vector<int> results;
        reader_->call([&] { results = reader_->holdAll(client, requests); });
        return results;
    }

    void drop(X11Hotkeys* client, uint32_t id) {
        reader_->call([&] { reader_->drop(client, id); });
    }

    void letGoOfAll() {
        reader_->call([&] { reader_->letGoOfAll(); });
    }

    bool inertPress(uint32_t xKeycode, uint32_t xState) {
        bool inert = false;
        reader_->call([&] { inert = reader_->inertPress(xKeycode, uint16_t(xState & 0xff)); });
        return inert;
    }

    void shownTaken() {
        if (take_ == 0) return;
        const uint64_t take = take_;
        size_t kept = 0;
        reader_->call([&] { kept = reader_->keptCount(take); });
        shownAfter_ = kept;
    }

    bool claimTaken(std::function<void(const TakenKey&)> sink) {
        if (take_ == 0) return false;
        bool ok = false;
        reader_->call([&] { ok = reader_->claim(take_); });
        if (!ok) {
            dropTake();
            return false;
        }
        claimed_ = true;
        sink_ = std::move(sink);
        if (!waiting_.empty()) scheduleDrain();
        return true;
    }
    bool holdTaken(std::function<void(const TakenKey&)> sink) {
        // A window of ours that went lost its grab with it, but the server
        // may not have seen it go yet: the application's connection is
        // heard out first, or its grab would refuse ours.
        if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
            if (xcb_connection_t* app = x11->connection())
                std::free(xcb_get_input_focus_reply(app, xcb_get_input_focus(app), nullptr));
        uint64_t take = 0;
        reader_->call([&] { take = reader_->hold(); });
        if (take == 0) return false;
        if (take != take_) {
            waiting_.clear();
            told_ = 0;
            shownAfter_ = 0;
        }
        take_ = take;
        claimed_ = true;
        sink_ = std::move(sink);
        if (!waiting_.empty()) scheduleDrain();
        return true;
    }
    void drainTaken() {
        // A key read here may have been typed after a button release that
        // the application's own connection still carries (a Return with the
        // mouse-up ends a drag and belongs to what the drag opens): the
        // session hears the release first, and a key it never heard goes to
        // the holds that follow it.
        if (sink_ && !waiting_.empty() && pointerReleaseInFlight()) {
            if (!deferred_.isValid()) deferred_.start();
            if (deferred_.elapsed() < kReleaseWaitMs) {
                if (!drainQueued_) {
                    drainQueued_ = true;
                    QTimer::singleShot(2, this, [this] {
                        drainQueued_ = false;
                        drainTaken();
                    });
                }
                return;
            }
        }
        deferred_.invalidate();
        // The sink may end the session, which releases the keyboard and
        // drops what is left.
        while (sink_ && !waiting_.empty()) {
            TakenKey k = waiting_.front();
            waiting_.pop_front();
            k.early = told_ < shownAfter_;
            ++told_;
            const std::function<void(const TakenKey&)> sink = sink_;
            sink(k);
        }
    }
    void releaseTaken() {
        if (take_ != 0) {
            const uint64_t take = take_;
            const size_t told = told_;
            reader_->call([&] { reader_->release(take, told); });
        }
        dropTake();
    }
    bool isTaken() const { return take_ != 0; }

private:
    void dropTake() {
        take_ = 0;
        told_ = 0;
        shownAfter_ = 0;
        claimed_ = false;
        sink_ = nullptr;
        waiting_.clear();
    }

    void pressed(X11Hotkeys* client, uint32_t id, uint64_t take);
    void keyboardDidChange();

    void keyCame(uint64_t take, const TakenKey& key) {
        if (take == 0 || take != take_) return;  // the keyboard of a press no longer wanted
        waiting_.push_back(key);
        if (sink_) scheduleDrain();
    }

    void scheduleDrain() {
        if (drainQueued_) return;
        drainQueued_ = true;
        // Once the current event is done: the session is not told in the
        // middle of the event it came with.
        QMetaObject::invokeMethod(this, [this] {
            drainQueued_ = false;
            drainTaken();
        }, Qt::QueuedConnection);
    }

    // Whether the application believes a button is down that the server
    // already has up: its release is on the way on the other connection.
    static bool pointerReleaseInFlight() {
        if (QGuiApplication::mouseButtons() == Qt::NoButton) return false;
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* app = x11 ? x11->connection() : nullptr;
        if (!app) return false;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(app)).data;
        if (!screen) return false;
        xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(app, xcb_query_pointer(app, screen->root), nullptr);
        if (!r) return false;
        constexpr uint16_t buttons = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3;
        const bool up = (r->mask & buttons) == 0;
        std::free(r);
        return up;
    }
    static constexpr qint64 kReleaseWaitMs = 250;

    std::unique_ptr<GrabReader> reader_;
    std::vector<X11Hotkeys*> clients_;
    QTimer changeTimer_;
    // The keyboard taken for a press or a session, as the GUI thread knows it.
    uint64_t take_ = 0;
    size_t told_ = 0;  // keys of the take told to its session
    size_t shownAfter_ = 0;  // keys of the take read before its session showed
    bool claimed_ = false;
    bool drainQueued_ = false;
    QElapsedTimer deferred_;  // since the keys wait for a release in flight
    std::deque<TakenKey> waiting_;
    std::function<void(const TakenKey&)> sink_;
};

// One user's grabs, made through the process's table.
class X11Hotkeys final : public HotkeyBackend {
public:
    explicit X11Hotkeys(std::shared_ptr<GrabTable> table) : table_(std::move(table)) {
        table_->attach(this);
        // Whether a press would open a session is the GUI thread's to say;
        // the reading thread reads what it said at its event loop's last turn.
        if (auto* loop = QAbstractEventDispatcher::instance()) {
            QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, [this] { refreshTakers(); });
            QObject::connect(loop, &QAbstractEventDispatcher::awake, this, [this] { refreshTakers(); });
        }
    }
    ~X11Hotkeys() override { table_->detach(this); }

    bool available() const override { return true; }

    int grab(uint32_t id, uint32_t evdevCode, uint32_t modifiers) override {
        return grabAll({Grab{id, evdevCode, modifiers}}).front();
    }

    std::vector<int> grabAll(const std::vector<Grab>& grabs) override {
        std::vector<Request> requests;
        for (const Grab& g : grabs) {
            const auto held = held_.find(g.id);
            if (held != held_.end() && held->second != std::pair(g.evdevCode, g.modifiers)) ungrab(g.id);
            const auto taker = takers_.find(g.id);
            requests.push_back({g.id, g.evdevCode + 8, g.modifiers,
                                taker != takers_.end() ? TakesFlag(taker->second.now) : TakesFlag(),
                                inert_.count(g.id) != 0});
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
        if (!wanted) {
            takers_.erase(id);
            return;
        }
        Taker& t = takers_[id];
        t.wanted = std::move(wanted);
        if (!t.now) t.now = std::make_shared<std::atomic<bool>>();
        t.now->store(t.wanted());
    }
    void setInertInSessions(uint32_t id, bool inert) override {
        if (inert)
            inert_.insert(id);
        else
            inert_.erase(id);
    }
    // Whether a press of the id should take the keyboard now.
    bool wantsKeyboard(uint32_t id) const {
        const auto it = takers_.find(id);
        return it != takers_.end() && it->second.wanted();
    }
    void refreshTakers() {
        for (auto& [id, t] : takers_) t.now->store(t.wanted());
    }

    void ungrab(uint32_t id) override {
        if (held_.erase(id))
            table_->drop(this, id);
    }

    bool holds(uint32_t id) const override { return held_.count(id) != 0; }

    // Queued: the press is told once the current event is done.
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
    struct Taker {
        std::function<bool()> wanted;
        std::shared_ptr<std::atomic<bool>> now;  // its answer when last asked
    };
    std::map<uint32_t, Taker> takers_;
    std::set<uint32_t> inert_;
};

void GrabTable::pressed(X11Hotkeys* client, uint32_t id, uint64_t take) {
    if (take != 0) {
        // The keyboard taken at this press is its session's, once claimed.
        if (take_ != 0 && take_ != take) dropTake();
        take_ = take;
        claimed_ = false;
    }
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) {
        if (take != 0) releaseTaken();
        return;
    }
    if (take != 0 && !client->wantsKeyboard(id)) {
        // The press opens no session now (one is up, or a grab is in
        // flight): the keys typed since were the window in front's.
        twLog.info("hotkeys: a press that opens no session now gives the keyboard back; %d key(s) dropped",
                   int(waiting_.size()));
        releaseTaken();
        take = 0;
    }
    client->tellPressed(id);
    if (take != 0) {
        // Told after the press: a session the press did not open gives the
        // keyboard back.
        QMetaObject::invokeMethod(this, [this, take] {
            if (take_ == take && !claimed_) {
                twLog.info("hotkeys: no session took the keyboard taken at a press; %d key(s) dropped",
                           int(waiting_.size()));
                releaseTaken();
            }
        }, Qt::QueuedConnection);
    }
}

void GrabTable::keyboardDidChange() {
    std::vector<Holder> lost;
    reader_->call([&] { lost = reader_->keyboardDidChange(); });
    for (const Holder& h : lost)
        if (std::find(clients_.begin(), clients_.end(), h.client) != clients_.end()) h.client->lost(h.id);
    // A client may go while it is told.
    const std::vector<X11Hotkeys*> told = clients_;
    for (X11Hotkeys* client : told)
        if (std::find(clients_.begin(), clients_.end(), client) != clients_.end())
            client->tellKeyboardChanged();
}

} // namespace

namespace {
// One table for the process, alive while anyone grabs.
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
    if (!table) {
        // The hot keys' own connection, to the display the application is on.
        xcb_connection_t* c = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            twLog.error("hotkeys: no X connection of their own could be opened");
            return std::make_unique<NoHotkeys>();
        }
        table = std::make_shared<GrabTable>(c);
        sharedTable() = table;
    }
    return std::make_unique<X11Hotkeys>(std::move(table));
}

void HotkeyBackend::letGoOfAll() {
    if (const std::shared_ptr<GrabTable> table = sharedTable().lock()) table->letGoOfAll();
}

bool HotkeyBackend::inertInSessions(uint32_t xKeycode, uint32_t xState) {
    const std::shared_ptr<GrabTable> table = sharedTable().lock();
    return table && table->inertPress(xKeycode, xState);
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

void shown() {
    if (const std::shared_ptr<GrabTable> table = sharedTable().lock()) table->shownTaken();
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
