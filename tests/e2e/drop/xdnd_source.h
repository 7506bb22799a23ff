#pragma once
// Another program that drags data onto a window by the drag-and-drop
// protocol itself, on a connection and a thread of its own: it offers its
// types, carries the drag to a point, drops, and then answers the request
// for the data as told: at once, never, or a few bytes now and then in an
// incremental transfer that never ends.
#include <QByteArray>
#include <QList>
#include <QPoint>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>

namespace tw::test {

class XdndSource {
public:
    enum class Answer { atOnce, never, trickle };

    XdndSource(QList<QByteArray> types, Answer answer, QByteArray data = {})
        : types_(std::move(types)), answer_(answer), data_(std::move(data)) {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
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

    // Enters `target`, moves to `root` (a root position) until the target
    // says it takes the drag (within `ms`), then drops there; whether it took it.
    bool dropOn(xcb_window_t target, QPoint root, int ms) {
        uint32_t enter[5] = {win_, 5u << 24, 0, 0, 0};
        for (int i = 0; i < types_.size() && i < 3; ++i) enter[2 + i] = atom(types_[i].constData());
        send(target, "XdndEnter", enter);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!accepted_) {
            if (std::chrono::steady_clock::now() > until) return false;
            const uint32_t position[5] = {win_, 0, uint32_t(root.x()) << 16 | uint32_t(root.y()), XCB_CURRENT_TIME, copy_};
            send(target, "XdndPosition", position);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const uint32_t drop[5] = {win_, 0, XCB_CURRENT_TIME, 0, 0};
        send(target, "XdndDrop", drop);
        return true;
    }
    // Requests for the data seen so far.
    int asked() const { return asked_; }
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
        ++asked_;
        if (answer_ == Answer::never) return;
        if (answer_ == Answer::atOnce) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, e.requestor, e.property, e.target, 8, uint32_t(data_.size()),
                                data_.constData());
            notify(e, e.property);
            return;
        }
        // An incremental transfer said to be of a megabyte, of which a
        // few bytes come each time the last piece was taken.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, e.requestor, XCB_CW_EVENT_MASK, &events);
        const uint32_t size = 1u << 20;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, e.requestor, e.property, incr_, 32, 1, &size);
        trickle_ = Trickle{e.requestor, e.property, e.target, {}};
        notify(e, e.property);
    }
    void taken(const xcb_property_notify_event_t& e) {
        if (!trickle_ || e.window != trickle_->requestor || e.atom != trickle_->property ||
            e.state != XCB_PROPERTY_DELETE)
            return;
        trickle_->next = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    }
    void serve() {
        while (!stop_) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                const uint8_t type = e->response_type & ~0x80;
                if (type == XCB_SELECTION_REQUEST) request(*reinterpret_cast<xcb_selection_request_event_t*>(e));
                if (type == XCB_PROPERTY_NOTIFY) taken(*reinterpret_cast<xcb_property_notify_event_t*>(e));
                if (type == XCB_CLIENT_MESSAGE) {
                    const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                    if (m->type == status_ && (m->data.data32[1] & 1)) accepted_ = true;
                    if (m->type == finished_) finished_state_ = (m->data.data32[1] & 1) ? 2 : 1;
                }
                std::free(e);
            }
            if (trickle_ && trickle_->next && std::chrono::steady_clock::now() >= *trickle_->next) {
                trickle_->next.reset();
                const char piece[16] = "a little more..";
                xcb_change_property(c_, XCB_PROP_MODE_REPLACE, trickle_->requestor, trickle_->property, trickle_->target,
                                    8, sizeof piece, piece);
                xcb_flush(c_);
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
    xcb_connection_t* c_ = nullptr;
    xcb_window_t win_ = 0;
    xcb_atom_t selection_ = 0, incr_ = 0, status_ = 0, finished_ = 0, copy_ = 0;
    std::optional<Trickle> trickle_;  // the serving thread's own
    std::atomic<bool> accepted_{false}, stop_{false};
    std::atomic<int> asked_{0}, finished_state_{0};
    std::thread thread_;
};

} // namespace tw::test
