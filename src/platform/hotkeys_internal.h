#pragma once
// What the parts of the hot keys share. Not for use outside
// src/platform/hotkeys*.
//
// On the reading thread, GrabReader, in four files: the thread, its X
// connection and its events (hotkeys_reader.cpp); the combinations grabbed
// and their modifier states (hotkeys_grabs.cpp); key presses told from their
// repeats and routed to their holders (hotkeys_keys.cpp); the keyboard taken
// for a session (hotkeys_taken.cpp) and the watch that gives it back when
// the GUI thread does not answer (hotkeys_watch.cpp). On the GUI thread: the
// table every backend grabs through (hotkeys_table.cpp) and the backends
// with the public entry points (hotkeys.cpp).
#include "platform/hotkeys.h"
#include "platform/key_repeat.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace tw::hotkeys::detail {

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

class X11Hotkeys;

// Whether a press of a combination opens a session that holds the keyboard
// now, as the GUI thread last saw it: read by the reading thread at a press.
using TakesFlag = std::shared_ptr<const std::atomic<bool>>;

// Who holds a combination: a backend of this process and its id.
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
    GrabReader(xcb_connection_t* c, ReaderNews news);
    ~GrabReader();
    GrabReader(const GrabReader&) = delete;
    GrabReader& operator=(const GrabReader&) = delete;

    // Runs `fn` on the reading thread and waits for it.
    void call(const std::function<void()>& fn);

    // ---- called through call(): the grabs (hotkeys_grabs.cpp)
    void letGoOfAll();
    std::vector<int> holdAll(X11Hotkeys* client, const std::vector<Request>& requests);
    void drop(X11Hotkeys* client, uint32_t id);
    void detach(X11Hotkeys* client);
    std::vector<Holder> keyboardDidChange();
    bool inertPress(uint32_t keycode, uint16_t state) const;

    // ---- called through call(): the keyboard taken (hotkeys_taken.cpp)
    bool claim(uint64_t take);
    uint64_t hold();
    // How many keys the take has read so far; 0 for a take that is gone.
    size_t keptCount(uint64_t take) const { return take != 0 && take == take_ ? kept_.size() : 0; }
    void release(uint64_t take, size_t told);

    // Any thread (the GUI thread): the event loop turned since the last
    // question (hotkeys_watch.cpp).
    void answered();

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
    // Each key posted for the take, in order.
    struct Kept {
        uint8_t keycode;
        uint16_t state;
        bool press;
    };

    // The grabs (hotkeys_grabs.cpp).
    static int addHolder(Entry& e, const Holder& holder);
    void settleHolders(size_t i);
    uint16_t xModifiers(uint32_t mods) const;
    uint16_t lockBits() const { return uint16_t(XCB_MOD_MASK_LOCK | numLock_); }
    // Whether a state is the combination with only lock modifiers added.
    bool isLockState(uint16_t state, uint16_t xmods) const { return (state & ~lockBits()) == xmods; }
    std::vector<uint16_t> lockStates(uint16_t xmods) const;
    std::vector<uint16_t> otherStates(uint16_t xmods) const;
    std::vector<uint16_t> statesOf(const Entry& e) const { return e.others ? otherStates(e.xmods) : lockStates(e.xmods); }
    Sent sendGrabs(const Entry& e, const std::vector<uint16_t>& states);
    int settle(Entry& e, const Sent& s);
    void ungrabStates(const Entry& e);
    void readModifierMasks();

    // The thread and its events (hotkeys_reader.cpp).
    void wakeUp();
    bool runTasks();
    void run();
    void handle(xcb_generic_event_t* ev);
    void selectKeyboardChanges();
    void keyboardChanged();

    // Presses and their repeats (hotkeys_keys.cpp).
    void askDetectableRepeat();
    void followReleases();
    void keyEvent(bool press, const xcb_key_press_event_t* k);

    // The keyboard taken (hotkeys_taken.cpp).
    bool grabRoot(xcb_window_t root = XCB_WINDOW_NONE);
    void endTake();
    void keepTakenKey(bool press, const xcb_key_press_event_t* k);

    // The watch over it (hotkeys_watch.cpp).
    std::optional<int> watchTake();
    void giveBack();
    void startAsking();
    bool answeredSinceAsked() const { return answeredAt_.load() >= askedAt_.time_since_epoch().count(); }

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
// session that claims them. GUI thread only (hotkeys_table.cpp).
class GrabTable final : public QObject {
public:
    explicit GrabTable(xcb_connection_t* c);
    ~GrabTable() override;

    void attach(X11Hotkeys* client) { clients_.push_back(client); }
    void detach(X11Hotkeys* client);
    std::vector<int> holdAll(X11Hotkeys* client, const std::vector<Request>& requests);
    void drop(X11Hotkeys* client, uint32_t id);
    void letGoOfAll();
    bool inertPress(uint32_t xKeycode, uint32_t xState);

    // The TakenKeyboard calls.
    void shownTaken();
    bool claimTaken(std::function<void(const TakenKey&)> sink);
    bool holdTaken(std::function<void(const TakenKey&)> sink);
    void drainTaken();
    void releaseTaken();
    bool isTaken() const { return take_ != 0; }

private:
    void dropTake();
    void pressed(X11Hotkeys* client, uint32_t id, uint64_t take);
    void keyboardDidChange();
    void keyCame(uint64_t take, const TakenKey& key);
    void scheduleDrain();
    static bool pointerReleaseInFlight();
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

// One user's grabs, made through the process's table (hotkeys.cpp).
class X11Hotkeys final : public HotkeyBackend {
public:
    explicit X11Hotkeys(std::shared_ptr<GrabTable> table);
    ~X11Hotkeys() override { table_->detach(this); }

    bool available() const override { return true; }
    int grab(uint32_t id, uint32_t evdevCode, uint32_t modifiers) override;
    std::vector<int> grabAll(const std::vector<Grab>& grabs) override;
    void setTakesKeyboard(uint32_t id, std::function<bool()> wanted) override;
    void setInertInSessions(uint32_t id, bool inert) override;
    void ungrab(uint32_t id) override;
    bool holds(uint32_t id) const override { return held_.count(id) != 0; }

    bool wantsKeyboard(uint32_t id) const;
    void refreshTakers();
    void tellPressed(uint32_t id);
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

} // namespace tw::hotkeys::detail
