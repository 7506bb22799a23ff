/*
 * Runs the selections on an xcb connection of its own, which one thread uses alone from the end of
 * construction to the join. Calls from other threads record what they want under a mutex, queue a
 * task and write to an eventfd; the loop then runs the tasks, reads events, settles waiting
 * requests and flushes, in that order. A request becomes parts that are waiting, ready or refused
 * and is answered once none waits. An answer bigger than one piece becomes a transfer, moved on by
 * each deletion of its property. The process keeps one owner, ended by a Qt post routine.
 */
#include "platform/selection_owner.h"

#include "system/async.h"
#include "system/log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPromise>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <xcb/xcb.h>

namespace tw::x11 {

namespace {

// xcb hands out replies and events from malloc, so they have to go back through free and not
// delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, FreeDeleter>;

using Clock = std::chrono::steady_clock;

constexpr int kSelections = 2;
// The index used by selections_, current_ and held_ alike; selectionOf() is its inverse, and
// startHandOver() relies on the clipboard being 0.
int slot(Selection s) { return s == Selection::clipboard ? 0 : 1; }
Selection selectionOf(int i) { return i == 0 ? Selection::clipboard : Selection::primary; }
const char* words(int i) { return i == 0 ? "clipboard" : "primary selection"; }

// The bytes of a future that has ended; empty when it failed.
QByteArray bytesOf(const QFuture<QByteArray>& f) {
    QFuture<QByteArray> copy = f;
    // A cancelled future, or one whose promise was dropped, counts as finished yet holds no
    // result, and result() may not be called on it; hence the count is tested first.
    return copy.resultCount() > 0 ? copy.result() : QByteArray();
}

// The most pairs a MULTIPLE request may name.
constexpr uint32_t kMostPairs = 1024;

} // namespace

bool SelectionOffer::whole() const {
    // A type made from another passes here without a look, since its source is judged as an entry
    // of its own. An offer with no kept types counts as whole.
    return std::all_of(targets.begin(), targets.end(), [](const OfferedTarget& t) {
        return !t.keep || t.from >= 0 || (t.bytes.isFinished() && !bytesOf(t.bytes).isEmpty());
    });
}

// Divided by thread: the public methods touch what mu_ guards, an atomic, or a promise they share,
// and leave the X work to tasks run by the loop. Code that needs held_, requests_ or transfers_
// has to go through post().
class SelectionOwner::Thread {
public:
    static std::unique_ptr<Thread> open() {
        int screenNumber = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
        if (!c || xcb_connection_has_error(c)) {
            // A connection that failed is still an object to be released with xcb_disconnect.
            if (c) xcb_disconnect(c);
            return nullptr;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // Steps from the first screen to the one the display name chose: screen 0 takes no step,
        // screen 1 takes one. Running out of screens leaves no data, which is caught next.
        for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
        if (!it.data) {
            xcb_disconnect(c);
            return nullptr;
        }
        return std::unique_ptr<Thread>(new Thread(c, it.data->root));
    }

    ~Thread() {
        // The flag is set before the wake, so the loop sees it when poll returns. The join comes
        // before the eventfd and the connection are closed, because the loop uses both until it
        // ends.
        stop_ = true;
        wake();
        thread_.join();
        ::close(wake_);
        // Closing the connection gives up whatever it still owns.
        xcb_disconnect(c_);
    }

    // ---- any thread

    void own(Selection which, std::shared_ptr<const SelectionOffer> offer) {
        // current_ changes here and held_ later in take(), so offered() is right at once even
        // while the loop is busy. Tasks run in the order posted, so the last of several quick
        // calls ends up as the selection's holder.
        const int i = slot(which);
        {
            std::lock_guard<std::mutex> hold(mu_);
            current_[i] = offer;
        }
        post([this, i, offer = std::move(offer)] { take(i, offer); });
    }

    void withdraw(Selection which, const SelectionOffer* offer) {
        const int i = slot(which);
        {
            std::lock_guard<std::mutex> hold(mu_);
            // The pointer is compared and not followed, so a caller may pass the address of an
            // offer that was replaced long ago.
            if (!offer || current_[i].get() != offer) return;
            current_[i] = nullptr;
        }
        // Checked a second time on the loop, against held_: by then another program or a newer
        // offer may have the selection, and that one must stay.
        post([this, i, offer] {
            if (held_[i] && held_[i]->offer.get() == offer) giveUp(i);
        });
    }

    std::shared_ptr<const SelectionOffer> offered(Selection which) const {
        std::lock_guard<std::mutex> hold(mu_);
        // The caller gets a share of the offer, which stays alive after the selection moves on to
        // something else.
        return current_[slot(which)];
    }

    void setOnLost(std::function<void(Selection)> lost) {
        std::lock_guard<std::mutex> hold(mu_);
        onLost_ = std::move(lost);
    }
    void setMaker(std::function<void(std::function<void()>)> run) {
        std::lock_guard<std::mutex> hold(mu_);
        maker_ = std::move(run);
    }
    void setReaderIdle(std::chrono::milliseconds idle) { readerIdleMs_ = idle.count(); }

    bool handOver(std::chrono::milliseconds bound) {
        // Shared with the task and handing_, so a manager that answers after the bound sets a
        // promise that still exists, though nobody waits for it any more.
        auto done = std::make_shared<std::promise<bool>>();
        std::future<bool> said = done->get_future();
        post([this, done] { startHandOver(done); });
        if (said.wait_for(bound) != std::future_status::ready) {
            twLog.error("clipboard: the clipboard manager did not take the clipboard within %ld ms",
                        static_cast<long>(bound.count()));
            return false;
        }
        return said.get();
    }

private:
    // What a selection holds on the owner's thread, with the atoms of its types.
    struct Holding {
        std::shared_ptr<const SelectionOffer> offer;
        // The server time of the taking. It dates the answer to TIMESTAMP, marks which requests
        // are too old, and is used again for giving up and for the hand-over.
        xcb_timestamp_t since = XCB_CURRENT_TIME;
        // Both run parallel to offer->targets: index k means the same type in all three.
        std::vector<xcb_atom_t> targets, types;
    };

    // One target asked for, and what it comes to.
    struct Part {
        xcb_atom_t target = XCB_NONE, property = XCB_NONE;
        // A part leaves waiting once and does not return to it; advance() looks again at waiting
        // parts alone.
        enum class State { waiting, ready, refused } state = State::waiting;
        int index = -1;                  // the offered type, when it is one
        std::optional<QFuture<QByteArray>> made;  // a made type's making
        QByteArray bytes;
        xcb_atom_t type = XCB_NONE;
        uint8_t format = 8;
    };

    struct Request {
        // A copy, since the event itself is freed as soon as handle() returns while the request
        // may wait much longer.
        xcb_selection_request_event_t e{};
        // Keeps the offer as it was when asked. A new copy, or the loss of the selection, does not
        // change or stop an answer already under way.
        std::shared_ptr<const Holding> from;
        bool multiple = false;
        std::vector<Part> parts;
    };

    // An answer going in pieces as its reader deletes each.
    struct Transfer {
        xcb_window_t requestor = XCB_NONE;
        xcb_atom_t property = XCB_NONE, type = XCB_NONE;
        QByteArray bytes;
        // Bytes already written to the property. When it equals the size, the next deletion brings
        // the empty closing piece.
        qsizetype sent = 0;
        // When the last piece, or the INCR announcement, was written; advance() measures the
        // reader's idle time from here.
        Clock::time_point moved;
    };

    Thread(xcb_connection_t* c, xcb_window_t root) : c_(c) {
        win_ = xcb_generate_id(c_);
        // Property changes on our own window have to be reported, as serverTime() reads the time
        // from such an event.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        const char* title = "Tarnwick selections";
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(std::strlen(title)), title);
        selections_[0] = atom("CLIPBOARD");
        selections_[1] = XCB_ATOM_PRIMARY;
        targets_ = atom("TARGETS");
        timestamp_ = atom("TIMESTAMP");
        multiple_ = atom("MULTIPLE");
        incr_ = atom("INCR");
        atomPair_ = atom("ATOM_PAIR");
        manager_ = atom("CLIPBOARD_MANAGER");
        saveTargets_ = atom("SAVE_TARGETS");
        clock_ = atom("TW_SELECTION_CLOCK");
        saveProperty_ = atom("TW_SAVE_TARGETS");
        // One request carries at most this much (BIG-REQUESTS included); a
        // piece leaves room for the request's own words.
        const uint32_t most = xcb_get_maximum_request_length(c_) * 4;
        // Example: a limit of 65535 words is 262140 bytes, which gives pieces of 258044. With a
        // limit of 4194303 words the sum passes the upper clamp, and pieces are 4194304 bytes.
        piece_ = qsizetype(std::clamp<uint32_t>(most > 4096 ? most - 4096 : most / 2, 16384, 4u << 20));
        xcb_flush(c_);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Started last: the loop uses the atoms, the window and the eventfd without a lock, so all
        // of them must be in place before it runs.
        thread_ = ordinaryThread([this] { run(); });
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> hold(mu_);
            tasks_.push_back(std::move(task));
        }
        // After the push, so that the loop finds the task when it wakes. The eventfd keeps its
        // count, so a wake sent just before the loop goes to sleep still ends that sleep.
        wake();
    }

    void wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    // ---- the owner's thread

    xcb_atom_t atom(const QByteArray& name) {
        // The first ask for a name is a round trip to the server, later ones come from the map. A
        // failure gives XCB_NONE and is not remembered, so the next ask tries again.
        const auto known = atoms_.find(name);
        if (known != atoms_.end()) return known->second;
        Owned<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(name.size()), name.constData()), nullptr));
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        if (a != XCB_NONE) atoms_.emplace(name, a);
        return a;
    }

    void run() {
        const int fd = xcb_get_file_descriptor(c_);
        while (!stop_) {
            // Tasks go first, so a request read in the same turn already meets the selection they
            // took. advance() follows both, because it settles the requests that readEvents() has
            // just queued.
            bool busy = runTasks();
            busy = readEvents() || busy;
            advance();
            // xcb buffers what it sends; without this flush, answers could sit here while the
            // thread sleeps in poll.
            xcb_flush(c_);
            // Tasks and answers may have read events into the queue: read
            // them before sleeping on the socket.
            if (busy && !broken_) continue;
            // Bytes still in making are looked at every little while; pieces
            // under way are timed.
            const int timeout = !requests_.empty() ? 20 : !transfers_.empty() ? 1000 : -1;
            // After a break the X socket is left out of the poll, as a closed socket reports
            // itself ready again and again and the loop would spin. The eventfd still brings tasks
            // and the stop.
            pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
            ::poll(fds, broken_ ? 1 : 2, timeout);
            if (fds[0].revents & POLLIN) {
                uint64_t n = 0;
                // Resets the count to 0. Many wakes fold into one, which is enough because
                // runTasks() takes the whole queue.
                [[maybe_unused]] const ssize_t r = ::read(wake_, &n, sizeof n);
            }
        }
        // Nothing more is answered: a hand-over under way ends unsaid.
        if (handing_) handing_->set_value(false);
    }

    bool runTasks() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> hold(mu_);
            // Swapped out so that tasks run without the lock: take() can reach lose(), which locks
            // mu_ and may call a callback that offers something new. What is posted meanwhile runs
            // on the next turn.
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
        return !tasks.empty();
    }

    bool readEvents() {
        bool any = false;
        // Events set aside by serverTime() came before whatever is still unread, so they are
        // handled first to keep the server's order.
        while (!stashed_.empty()) {
            Owned<xcb_generic_event_t> e = std::move(stashed_.front());
            stashed_.pop_front();
            handle(*e);
            any = true;
        }
        if (broken_) return any;
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c_)) {
            const Owned<xcb_generic_event_t> e(raw);
            handle(*e);
            any = true;
        }
        // xcb_poll_for_event gives null both for an empty queue and for a broken connection, so
        // the two are told apart here.
        if (xcb_connection_has_error(c_)) lostConnection();
        return any;
    }

    void lostConnection() {
        // Passes once. Later tasks still run: take() then gets no reply from the server and
        // reports its offer as lost.
        if (std::exchange(broken_, true)) return;
        twLog.error("clipboard: the X connection serving the clipboard broke; the clipboard is no longer offered");
        for (int i = 0; i < kSelections; ++i)
            if (held_[i]) lose(i, held_[i]->offer.get());
        requests_.clear();
        transfers_.clear();
        if (handing_) {
            handing_->set_value(false);
            handing_.reset();
        }
    }

    void handle(const xcb_generic_event_t& e) {
        // The high bit marks an event sent by another client with SendEvent. SelectionNotify comes
        // that way, so the bit is masked off before the type is compared.
        switch (e.response_type & ~0x80) {
        case XCB_SELECTION_REQUEST: request(reinterpret_cast<const xcb_selection_request_event_t&>(e)); break;
        case XCB_SELECTION_CLEAR: cleared(reinterpret_cast<const xcb_selection_clear_event_t&>(e)); break;
        case XCB_PROPERTY_NOTIFY: taken(reinterpret_cast<const xcb_property_notify_event_t&>(e)); break;
        case XCB_DESTROY_NOTIFY: gone(reinterpret_cast<const xcb_destroy_notify_event_t&>(e).window); break;
        case XCB_SELECTION_NOTIFY: handedOver(reinterpret_cast<const xcb_selection_notify_event_t&>(e)); break;
        default: break;  // errors of requests to readers gone meanwhile, among others
        }
    }

    // The server's time now: the time of a change of our own window's property.
    xcb_timestamp_t serverTime() {
        // Appending zero bytes leaves the property as it is, yet the server still sends a
        // PropertyNotify with its time. A real time is wanted because CurrentTime as the time of
        // taking would give nothing to compare requests with.
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, win_, clock_, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(c_);
        const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until) {
            while (xcb_generic_event_t* raw = xcb_poll_for_event(c_)) {
                Owned<xcb_generic_event_t> e(raw);
                if ((e->response_type & ~0x80) == XCB_PROPERTY_NOTIFY) {
                    const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e.get());
                    if (p->window == win_ && p->atom == clock_) return p->time;
                }
                // Other events are kept and not handled on the spot, because take() is in the
                // middle of changing the selection they may be about.
                stashed_.push_back(std::move(e));
            }
            if (xcb_connection_has_error(c_)) break;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 100);
        }
        // No time came within five seconds, or the connection broke. CurrentTime is 0, so take()
        // can still try, and no request will count as older than the taking.
        return XCB_CURRENT_TIME;
    }

    void take(int i, std::shared_ptr<const SelectionOffer> offer) {
        if (!offer) {
            if (held_[i]) giveUp(i);
            return;
        }
        auto holding = std::make_shared<Holding>();
        holding->offer = offer;
        // One entry per offered type, even when its atom is XCB_NONE: leaving one out would shift
        // the indexes that part() stores and look() uses. part() refuses a request for XCB_NONE,
        // so such an entry is never served.
        for (const OfferedTarget& t : offer->targets) {
            holding->targets.push_back(atom(t.target));
            holding->types.push_back(atom(t.type.isEmpty() ? t.target : t.type));
        }
        holding->since = serverTime();
        xcb_set_selection_owner(c_, win_, selections_[i], holding->since);
        // Taking a selection has no reply, and the server ignores it when the time is older than
        // the selection's last change. Asking who owns it is how success is known.
        Owned<xcb_get_selection_owner_reply_t> r(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selections_[i]), nullptr));
        if (!r || r->owner != win_) {
            twLog.error("clipboard: the %s could not be taken; the copy is not offered", words(i));
            held_[i].reset();
            lose(i, offer.get());
            return;
        }
        // Set after ownership is confirmed. Requests that arrived meanwhile are still unread and
        // will find this holding.
        held_[i] = std::move(holding);
    }

    void giveUp(int i) {
        // At our own time of taking: a program that took it since keeps it.
        xcb_set_selection_owner(c_, XCB_NONE, selections_[i], held_[i]->since);
        held_[i].reset();
    }

    // `offer` is no longer offered: what the GUI side sees, unless it has
    // offered something newer since (which is taken next).
    void lose(int i, const SelectionOffer* offer) {
        std::function<void(Selection)> lost;
        {
            std::lock_guard<std::mutex> hold(mu_);
            // Example: A fails to be taken after B was offered. current_ is B, so the loss of A
            // changes nothing and is not reported.
            if (current_[i].get() != offer) return;
            current_[i] = nullptr;
            lost = onLost_;
        }
        // Called with mu_ released, so the callback may call offered() or own() without locking
        // itself out. It runs on this thread, and while it runs no request is answered.
        if (lost) lost(selectionOf(i));
    }

    int slotOf(xcb_atom_t selection) const {
        for (int i = 0; i < kSelections; ++i)
            if (selections_[i] == selection) return i;
        return -1;
    }

    void cleared(const xcb_selection_clear_event_t& e) {
        const int i = slotOf(e.selection);
        if (i < 0 || e.owner != win_ || !held_[i]) return;
        // A clear from before our latest taking is no news.
        Owned<xcb_get_selection_owner_reply_t> r(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selections_[i]), nullptr));
        if (r && r->owner == win_) return;
        // Requests already queued hold their own share of the holding and are still answered; new
        // ones are refused from here on.
        const std::shared_ptr<const Holding> was = std::move(held_[i]);
        held_[i].reset();
        lose(i, was->offer.get());
    }

    void refuse(const xcb_selection_request_event_t& e) { notify(e, XCB_NONE); }

    void notify(const xcb_selection_request_event_t& e, xcb_atom_t property) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = e.time;
        n.requestor = e.requestor;
        n.selection = e.selection;
        n.target = e.target;
        // XCB_NONE here tells the reader it was refused; otherwise it names where the bytes are.
        n.property = property;
        // With an empty event mask the server sends the event to the client that created the
        // window, whatever events that client selected.
        xcb_send_event(c_, 0, e.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    }

    void request(const xcb_selection_request_event_t& e) {
        const int i = slotOf(e.selection);
        // With a selection that is not one of the two, the holding is null and the request is
        // refused below. Example of the time test: taken at 1000, a request dated 900 is refused,
        // one dated 1000 or CurrentTime is served.
        const std::shared_ptr<const Holding> from = i >= 0 ? held_[i] : nullptr;
        // Not ours (any more), or asked as of a time before we took it.
        if (!from || e.owner != win_ || (e.time != XCB_CURRENT_TIME && e.time < from->since)) {
            refuse(e);
            return;
        }
        Request r;
        r.e = e;
        r.from = from;
        if (e.target == multiple_) {
            if (e.property == XCB_NONE) {
                refuse(e);
                return;
            }
            Owned<xcb_get_property_reply_t> pairs(xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, e.requestor, e.property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMostPairs * 2),
                nullptr));
            // The pairs are read as 32-bit atoms, two to a pair, so any other format or fewer than
            // 8 bytes gives nothing to answer.
            if (!pairs || pairs->format != 32 || xcb_get_property_value_length(pairs.get()) < 8) {
                refuse(e);
                return;
            }
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(pairs.get()));
            // Example: 24 bytes are three pairs. The read above stops at 2048 words, so n is at
            // most 1024 and pairs beyond that are not looked at.
            const int n = xcb_get_property_value_length(pairs.get()) / 8;
            r.multiple = true;
            for (int k = 0; k < n; ++k) r.parts.push_back(part(*from, atoms[2 * k], atoms[2 * k + 1]));
        } else {
            // An old requestor names no property: the target stands for it.
            r.parts.push_back(part(*from, e.target, e.property == XCB_NONE ? e.target : e.property));
        }
        // Not answered here, even when every part is ready: advance() does it later in the same
        // turn, so there is one path for quick and slow answers.
        requests_.push_back(std::move(r));
    }

    Part part(const Holding& from, xcb_atom_t target, xcb_atom_t property) {
        Part p;
        p.target = target;
        p.property = property;
        if (target == XCB_NONE || property == XCB_NONE) {
            p.state = Part::State::refused;
        } else if (target == targets_) {
            // The three names answered here come first, then the offered types without repeats or
            // failed atoms. Types still in making are listed too; asking for one simply waits.
            std::vector<xcb_atom_t> list{targets_, timestamp_, multiple_};
            for (xcb_atom_t a : from.targets)
                if (a != XCB_NONE && std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
            ready(p, QByteArray(reinterpret_cast<const char*>(list.data()), qsizetype(list.size() * sizeof(xcb_atom_t))),
                  XCB_ATOM_ATOM, 32);
        } else if (target == timestamp_) {
            const uint32_t t = from.since;
            ready(p, QByteArray(reinterpret_cast<const char*>(&t), sizeof t), XCB_ATOM_INTEGER, 32);
        } else {
            const auto at = std::find(from.targets.begin(), from.targets.end(), target);
            if (at == from.targets.end()) p.state = Part::State::refused;
            else p.index = int(at - from.targets.begin());
        }
        return p;
    }

    static void ready(Part& p, QByteArray bytes, xcb_atom_t type, uint8_t format) {
        p.bytes = std::move(bytes);
        p.type = type;
        p.format = format;
        p.state = Part::State::ready;
    }

    // A waiting part's bytes, once there; the making of a made type started
    // once its source is.
    void look(const Holding& from, Part& p) {
        const OfferedTarget& t = from.offer->targets[size_t(p.index)];
        const xcb_atom_t type = from.types[size_t(p.index)];
        if (t.from < 0) {
            // Returns without touching the part, so it is still waiting and advance() tries again
            // on its next turn. The loop must not block on a future, since other readers are
            // served from it.
            if (!t.bytes.isFinished()) return;
            QByteArray bytes = bytesOf(t.bytes);
            if (bytes.isEmpty()) p.state = Part::State::refused;
            else ready(p, std::move(bytes), type, 8);
            return;
        }
        if (!p.made) {
            // Only the source's own future is read, so `from` has to name a type that has bytes
            // itself; one that is made in turn would come out empty and be refused.
            const OfferedTarget& source = from.offer->targets[size_t(t.from)];
            if (!source.bytes.isFinished()) return;
            QByteArray bytes = bytesOf(source.bytes);
            if (bytes.isEmpty() || !t.make) {
                p.state = Part::State::refused;
                return;
            }
            // The part keeps its own handle on the future, so advance() can drop the finished
            // entry from making_ while this part still has its result to read.
            p.made = making(from, p.index, std::move(bytes));
        }
        if (!p.made->isFinished()) return;
        QByteArray bytes = bytesOf(*p.made);
        if (bytes.isEmpty()) p.state = Part::State::refused;
        else ready(p, std::move(bytes), type, 8);
    }

    // The making of a made type, shared by the requests that ask for it
    // while it is made.
    QFuture<QByteArray> making(const Holding& from, int index, QByteArray source) {
        // The offer's address is part of the key, and the entry holds a share of that offer: the
        // address cannot be reused for another offer while the entry exists.
        const auto key = std::make_pair(from.offer.get(), index);
        if (const auto known = making_.find(key); known != making_.end()) return known->second.future;
        auto promise = std::make_shared<QPromise<QByteArray>>();
        QFuture<QByteArray> future = promise->future();
        promise->start();
        auto make = from.offer->targets[size_t(index)].make;
        std::function<void(std::function<void()>)> run;
        {
            std::lock_guard<std::mutex> hold(mu_);
            // Copied out so that the maker is called without the lock; it may run the job at once
            // or hand it to another thread.
            run = maker_;
        }
        std::function<void()> job = [promise, make = std::move(make), source = std::move(source)] {
            const std::optional<QByteArray> made = make(source);
            // A making that gives nothing becomes an empty result, which look() turns into a
            // refusal. The future finishes in both cases, so the request does not wait on.
            promise->addResult(made.value_or(QByteArray()));
            promise->finish();
        };
        // Without a maker the promise goes unkept: the request is refused.
        if (run) run(std::move(job));
        making_.emplace(key, Making{from.offer, future});
        return future;
    }

    // Answers the requests whose every part is there; gives up readers of
    // pieces that stopped taking them.
    void advance() {
        for (auto it = requests_.begin(); it != requests_.end();) {
            bool waiting = false;
            // Parts after a waiting one are looked at as well, so several makings of one MULTIPLE
            // request run side by side. Nothing is written to the reader until none of them waits.
            for (Part& p : it->parts) {
                if (p.state == Part::State::waiting) look(*it->from, p);
                waiting = waiting || p.state == Part::State::waiting;
            }
            if (waiting) {
                ++it;
                continue;
            }
            answer(*it);
            // A request still waiting does not hold up those behind it: text asked for after an
            // unfinished picture is answered first.
            it = requests_.erase(it);
        }
        for (auto it = making_.begin(); it != making_.end();) {
            // Shared while in progress, not cached: once it has finished, a new request for the
            // same type starts the making again.
            if (it->second.future.isFinished()) it = making_.erase(it);
            else ++it;
        }
        const auto idle = std::chrono::milliseconds(readerIdleMs_.load());
        const Clock::time_point now = Clock::now();
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if (now - it->moved < idle) {
                ++it;
                continue;
            }
            twLog.error("clipboard: a program reading our clipboard took no piece for %ld s; its read is given up",
                        static_cast<long>(idle.count() / 1000));
            const xcb_window_t w = it->requestor;
            // The transfer is erased before unwatch(), which would otherwise find it and leave the
            // window watched.
            it = transfers_.erase(it);
            unwatch(w);
        }
    }

    void answer(const Request& r) {
        bool refusedAny = false;
        for (const Part& p : r.parts) {
            // The bytes are written before notify(), because the reader goes to the property as
            // soon as the event arrives. For MULTIPLE one event covers all pairs, and it carries
            // the property even if some were refused.
            if (p.state == Part::State::ready) put(r.e.requestor, p);
            else refusedAny = true;
        }
        if (!r.multiple) {
            notify(r.e, r.parts.front().state == Part::State::ready ? r.parts.front().property : XCB_NONE);
            return;
        }
        if (refusedAny) {
            // A target refused has None in place of its property.
            std::vector<xcb_atom_t> pairs;
            for (const Part& p : r.parts) {
                pairs.push_back(p.target);
                pairs.push_back(p.state == Part::State::ready ? p.property : XCB_NONE);
            }
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.e.requestor, r.e.property, atomPair_, 32,
                                uint32_t(pairs.size()), pairs.data());
        }
        notify(r.e, r.e.property);
    }

    void put(xcb_window_t requestor, const Part& p) {
        // The server counts elements, not bytes: a TARGETS list of 5 atoms is 20 bytes in format
        // 32, with a unit of 4, so 5 is passed.
        const qsizetype unit = p.format / 8;
        if (p.bytes.size() <= piece_) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, p.property, p.type, p.format,
                                uint32_t(p.bytes.size() / unit), p.bytes.constData());
            return;
        }
        // In pieces: the reader deletes the property for each next one.
        watch(requestor);
        // The property first holds only the size, typed INCR, which tells the reader to expect
        // pieces. The watch was set before this write, so the deletion that asks for the first
        // piece cannot be missed.
        const uint32_t length = uint32_t(std::min<qsizetype>(p.bytes.size(), UINT32_MAX));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, p.property, incr_, 32, 1, &length);
        transfers_.push_back(Transfer{requestor, p.property, p.type, p.bytes, 0, Clock::now()});
    }

    void watch(xcb_window_t w) {
        // One event mask serves all transfers to a window, so it is set with the first and cleared
        // by unwatch() after the last.
        if (std::any_of(transfers_.begin(), transfers_.end(), [w](const Transfer& t) { return t.requestor == w; }))
            return;
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &events);
    }

    void unwatch(xcb_window_t w) {
        if (std::any_of(transfers_.begin(), transfers_.end(), [w](const Transfer& t) { return t.requestor == w; }))
            return;
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &none);
    }

    // A reader took a piece: the next one, or the empty one that ends it.
    void taken(const xcb_property_notify_event_t& e) {
        // Our own writes report a new value on the same property, and they must not count as a
        // piece taken. Our own window is left out too.
        if (e.state != XCB_PROPERTY_DELETE || e.window == win_) return;
        const auto it = std::find_if(transfers_.begin(), transfers_.end(), [&e](const Transfer& t) {
            return t.requestor == e.window && t.property == e.atom;
        });
        if (it == transfers_.end()) return;
        // Example with pieces of 258044: 600000 bytes go as 258044, 258044 and 83912, and then n
        // is 0. That empty write is the reader's sign that the data is complete.
        const qsizetype n = std::min(piece_, it->bytes.size() - it->sent);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8, uint32_t(n),
                            it->bytes.constData() + it->sent);
        it->sent += n;
        it->moved = Clock::now();
        if (n == 0) {
            const xcb_window_t w = it->requestor;
            transfers_.erase(it);
            unwatch(w);
        }
    }

    // A reader's window went: its reads with it.
    void gone(xcb_window_t w) {
        // All reads of that window are dropped without unwatch(), as there is no window left to
        // change.
        transfers_.erase(std::remove_if(transfers_.begin(), transfers_.end(),
                                        [w](const Transfer& t) { return t.requestor == w; }),
                         transfers_.end());
    }

    void startHandOver(const std::shared_ptr<std::promise<bool>>& done) {
        const std::shared_ptr<const Holding> from = held_[0];
        // One hand-over at a time: a second call is told false while handing_ is set, and that
        // includes one whose caller has stopped waiting.
        if (!from || handing_) {
            done->set_value(false);
            return;
        }
        if (!from->offer->whole()) {
            twLog.info("clipboard: the picture's PNG is not made; the clipboard is not handed to a clipboard manager");
            done->set_value(false);
            return;
        }
        // A manager shows itself by owning the CLIPBOARD_MANAGER selection; with no owner there,
        // nobody would answer and the caller would wait out its bound.
        Owned<xcb_get_selection_owner_reply_t> manager(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, manager_), nullptr));
        if (!manager || manager->owner == XCB_NONE) {
            done->set_value(false);
            return;
        }
        // The types to keep: those held, not those made from them.
        std::vector<xcb_atom_t> kept;
        for (size_t k = 0; k < from->offer->targets.size(); ++k)
            if (from->offer->targets[k].keep && from->offer->targets[k].from < 0) kept.push_back(from->targets[k]);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win_, saveProperty_, XCB_ATOM_ATOM, 32, uint32_t(kept.size()),
                            kept.data());
        xcb_convert_selection(c_, win_, manager_, saveTargets_, saveProperty_, from->since);
        // The manager's reply is read later by this same thread, so it cannot come before this is
        // set. Until then the loop serves the manager's reads like those of any other program.
        handing_ = done;
    }

    void handedOver(const xcb_selection_notify_event_t& e) {
        if (e.requestor != win_ || e.selection != manager_ || e.target != saveTargets_ || !handing_) return;
        handing_->set_value(e.property != XCB_NONE);
        // Cleared once answered, since a promise may be set one time only and run() sets whatever
        // is left when it ends.
        handing_.reset();
    }

    struct Making {
        std::shared_ptr<const SelectionOffer> offer;  // kept while its type is made
        QFuture<QByteArray> future;
    };

    xcb_connection_t* c_;
    xcb_window_t win_ = XCB_NONE;
    xcb_atom_t selections_[kSelections] = {};
    xcb_atom_t targets_ = XCB_NONE, timestamp_ = XCB_NONE, multiple_ = XCB_NONE, incr_ = XCB_NONE,
               atomPair_ = XCB_NONE, manager_ = XCB_NONE, saveTargets_ = XCB_NONE, clock_ = XCB_NONE,
               saveProperty_ = XCB_NONE;
    qsizetype piece_ = 1 << 20;
    std::atomic<qint64> readerIdleMs_{kReaderIdle.count()};

    // Shared with the other threads, under mu_.
    mutable std::mutex mu_;
    // What the other threads see. It can be ahead of held_ while a task waits in the queue, which
    // is why lose() and withdraw() compare the offer before they clear it.
    std::shared_ptr<const SelectionOffer> current_[kSelections];
    std::deque<std::function<void()>> tasks_;
    std::function<void(Selection)> onLost_;
    std::function<void(std::function<void()>)> maker_;

    // The owner's thread's own.
    std::shared_ptr<const Holding> held_[kSelections];
    std::unordered_map<QByteArray, xcb_atom_t> atoms_;
    std::deque<Owned<xcb_generic_event_t>> stashed_;
    std::vector<Request> requests_;
    std::vector<Transfer> transfers_;
    std::map<std::pair<const SelectionOffer*, int>, Making> making_;
    std::shared_ptr<std::promise<bool>> handing_;
    bool broken_ = false;

    int wake_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

namespace {

// The process's owner, from its making to the application's end.
struct Kept {
    std::mutex mu;
    SelectionOwner* owner = nullptr;
    // Stays true after a failed open and after the end, so shared() neither tries a second
    // connection nor makes a new owner while the application shuts down.
    bool made = false;
};
Kept& kept() {
    static Kept k;
    return k;
}

void endOwner() {
    SelectionOwner* owner = nullptr;
    {
        std::lock_guard<std::mutex> hold(kept().mu);
        owner = std::exchange(kept().owner, nullptr);
    }
    // Outside the lock, because the delete joins the thread: a callback on it that asks shared()
    // for the owner would wait for the lock while this waits for the thread.
    delete owner;
}

} // namespace

SelectionOwner* SelectionOwner::shared() {
    Kept& k = kept();
    std::lock_guard<std::mutex> hold(k.mu);
    if (k.made) return k.owner;
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Returns before `made` is set, so a call that comes before the application exists does not
    // rule out a later one.
    if (!x11 || !x11->connection()) return nullptr;
    k.made = true;
    std::unique_ptr<Thread> thread = Thread::open();
    if (!thread) {
        twLog.error("clipboard: no X connection of its own could be opened; the clipboard is not offered");
        return nullptr;
    }
    k.owner = new SelectionOwner(std::move(thread));
    // It ends with the application: its thread is joined and its
    // connection closed (which gives up what it owns).
    qAddPostRoutine(endOwner);
    return k.owner;
}

SelectionOwner::SelectionOwner(std::unique_ptr<Thread> thread) : thread_(std::move(thread)) {}
// Defined here because destroying the unique_ptr needs the whole of Thread, which the header only
// declares.
SelectionOwner::~SelectionOwner() = default;

void SelectionOwner::own(Selection which, std::shared_ptr<const SelectionOffer> offer) {
    thread_->own(which, std::move(offer));
}
void SelectionOwner::withdraw(Selection which, const SelectionOffer* offer) { thread_->withdraw(which, offer); }
std::shared_ptr<const SelectionOffer> SelectionOwner::offered(Selection which) const { return thread_->offered(which); }
void SelectionOwner::setOnLost(std::function<void(Selection)> lost) { thread_->setOnLost(std::move(lost)); }
void SelectionOwner::setMaker(std::function<void(std::function<void()>)> run) { thread_->setMaker(std::move(run)); }
void SelectionOwner::setReaderIdle(std::chrono::milliseconds idle) { thread_->setReaderIdle(idle); }
bool SelectionOwner::handOver(std::chrono::milliseconds bound) { return thread_->handOver(bound); }

} // namespace tw::x11
