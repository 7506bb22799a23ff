#pragma once
// Another program that drags data onto a window by the drag-and-drop
// protocol itself, on a connection and a thread of its own: it offers its
// types, carries the drag to a point, drops, and then answers the request
// for the data as told: at once, never, a few bytes now and then in an
// incremental transfer that never ends, or a flood of pieces as fast as
// they are taken. It counts what it was asked and what it sent, and who
// asked.
#include <QByteArray>
#include <QList>
#include <QPoint>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace tw::test {

class XdndSource {
public:
    enum class Answer { atOnce, never, trickle, flood };

    // `announced`: the size an incremental transfer (trickle, flood) says
    // it is of; `piece`: the bytes of each of its pieces.
    XdndSource(QList<QByteArray> types, Answer answer, QByteArray data = {}, uint32_t announced = 1u << 20,
               int piece = 16)
        : types_(std::move(types)), answer_(answer), data_(std::move(data)), announced_(announced), piece_(piece) {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_setup_t* setup = xcb_get_setup(c_);
        idMask_ = setup->resource_id_mask;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        win_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        selection_ = atom("XdndSelection");
        incr_ = atom("INCR");
        status_ = atom("XdndStatus");
        finished_ = atom("XdndFinished");
        copy_ = atom("XdndActionCopy");
        xcb_set_selection_owner(c_, win_, selection_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        thread_ = std::thread([this] { serve(); });
    }
    ~XdndSource() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(c_);
    }
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    // Enters `target` and moves to `root` (a root position) there; returns
    // at once. The target's answer comes as status().
    void enterAt(xcb_window_t target, QPoint root) {
        target_ = target;
        root_ = root;
        uint32_t enter[5] = {win_, 5u << 24, 0, 0, 0};
        for (int i = 0; i < types_.size() && i < 3; ++i) enter[2 + i] = atom(types_[i].constData());
        send(target, "XdndEnter", enter);
        moveTo(root);
    }
    // Moves on over the target entered.
    void moveTo(QPoint root) {
        root_ = root;
        const uint32_t position[5] = {win_, 0, uint32_t(root.x()) << 16 | uint32_t(root.y()), XCB_CURRENT_TIME, copy_};
        send(target_, "XdndPosition", position);
    }
    // Drops on the target entered, whatever it said.
    void drop() {
        const uint32_t data[5] = {win_, 0, XCB_CURRENT_TIME, 0, 0};
        send(target_, "XdndDrop", data);
    }
    // Leaves the target entered without a drop.
    void leave() {
        const uint32_t data[5] = {win_, 0, 0, 0, 0};
        send(target_, "XdndLeave", data);
    }

    // Enters `target`, moves to `root` until the target says it takes the
    // drag (within `ms`), then drops there; whether it took it. For a target
    // in another process: it waits here.
    bool dropOn(xcb_window_t target, QPoint root, int ms) {
        enterAt(target, root);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (status() != std::optional<bool>(true)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            moveTo(root);
        }
        drop();
        return true;
    }

    // Moves to `root` and waits (up to `ms`) for the target's answer there:
    // whether it takes the drag at that point. For a target in another
    // process: it waits here.
    std::optional<bool> probe(QPoint root, int ms) {
        const int before = statuses_;
        moveTo(root);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (statuses_ == before) {
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return status();
    }

    // The target's last answer to a position: whether it takes the drag; none yet.
    std::optional<bool> status() const {
        const int s = status_state_;
        return s == 0 ? std::nullopt : std::optional<bool>(s == 2);
    }
    // Requests for the data seen so far, and the windows they came from.
    int asked() const { return asked_; }
    std::vector<xcb_window_t> askers() const {
        std::lock_guard l(mu_);
        return askers_;
    }
    // Whether two windows were made by the same X client (the same connection).
    bool sameClient(xcb_window_t a, xcb_window_t b) const { return (a & ~idMask_) == (b & ~idMask_); }
    // Pieces of an incremental transfer sent so far.
    int pieces() const { return pieces_; }
    // The target's word that the drop is over: whether it took the data; none yet.
    std::optional<bool> finished() const {
        const int f = finished_state_;
        return f == 0 ? std::nullopt : std::optional<bool>(f == 2);
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }
    void send(xcb_window_t to, const char* type, const uint32_t (&data)[5]) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = to;
        m.type = atom(type);
        std::memcpy(m.data.data32, data, sizeof data);
        xcb_send_event(c_, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(c_);
    }
    void notify(const xcb_selection_request_event_t& e, xcb_atom_t property) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = e.time;
        n.requestor = e.requestor;
        n.selection = e.selection;
        n.target = e.target;
        n.property = property;
        xcb_send_event(c_, 0, e.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
        xcb_flush(c_);
    }
    void request(const xcb_selection_request_event_t& e) {
        if (e.selection != selection_) return;
        {
            std::lock_guard l(mu_);
            askers_.push_back(e.requestor);
        }
        ++asked_;
        if (answer_ == Answer::never) return;
        if (answer_ == Answer::atOnce) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, e.requestor, e.property, e.target, 8, uint32_t(data_.size()),
                                data_.constData());
            notify(e, e.property);
            return;
        }
        // An incremental transfer said to be of `announced_` bytes, of
        // which a piece comes each time the last was taken: a little later
        // (trickle) or at once (flood). It never ends.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, e.requestor, XCB_CW_EVENT_MASK, &events);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, e.requestor, e.property, incr_, 32, 1, &announced_);
        trickle_ = Trickle{e.requestor, e.property, e.target, {}};
        notify(e, e.property);
    }
    void taken(const xcb_property_notify_event_t& e) {
        if (!trickle_ || e.window != trickle_->requestor || e.atom != trickle_->property ||
            e.state != XCB_PROPERTY_DELETE)
            return;
        trickle_->next = std::chrono::steady_clock::now() +
                         (answer_ == Answer::flood ? std::chrono::milliseconds(0) : std::chrono::milliseconds(400));
    }
    void serve() {
        const QByteArray piece(piece_, 'a');
        while (!stop_) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                const uint8_t type = e->response_type & ~0x80;
                if (type == XCB_SELECTION_REQUEST) request(*reinterpret_cast<xcb_selection_request_event_t*>(e));
                if (type == XCB_PROPERTY_NOTIFY) taken(*reinterpret_cast<xcb_property_notify_event_t*>(e));
                if (type == XCB_CLIENT_MESSAGE) {
                    const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                    if (m->type == status_) {
                        status_state_ = (m->data.data32[1] & 1) ? 2 : 1;
                        ++statuses_;
                    }
                    if (m->type == finished_) finished_state_ = (m->data.data32[1] & 1) ? 2 : 1;
                }
                std::free(e);
            }
            if (trickle_ && trickle_->next && std::chrono::steady_clock::now() >= *trickle_->next) {
                trickle_->next.reset();
                xcb_change_property(c_, XCB_PROP_MODE_REPLACE, trickle_->requestor, trickle_->property, trickle_->target,
                                    8, uint32_t(piece.size()), piece.constData());
                xcb_flush(c_);
                ++pieces_;
                continue;
            }
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
    }

    struct Trickle {
        xcb_window_t requestor;
        xcb_atom_t property, target;
        std::optional<std::chrono::steady_clock::time_point> next;
    };

    QList<QByteArray> types_;
    Answer answer_;
    QByteArray data_;
    uint32_t announced_;
    int piece_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t win_ = 0, target_ = 0;
    QPoint root_;
    uint32_t idMask_ = 0;
    xcb_atom_t selection_ = 0, incr_ = 0, status_ = 0, finished_ = 0, copy_ = 0;
    std::optional<Trickle> trickle_;  // the serving thread's own
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0}, finished_state_{0}, status_state_{0}, statuses_{0}, pieces_{0};
    mutable std::mutex mu_;
    std::vector<xcb_window_t> askers_;
    std::thread thread_;
};

} // namespace tw::test
