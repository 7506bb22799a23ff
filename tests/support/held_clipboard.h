#pragma once
// Another program's clipboard that answers slowly: it owns the CLIPBOARD
// selection on a connection of its own and offers one type, names its
// targets at once, but hands the type's bytes over only once released, as
// a program busy making a large picture does. Its own thread answers.
#include <QByteArray>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace tw::test {

class HeldClipboard {
public:
    HeldClipboard(QByteArray type, QByteArray bytes) : type_(std::move(type)), bytes_(std::move(bytes)) {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        win_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        target_ = atom(type_.constData());
        xcb_set_selection_owner(c_, win_, clipboard_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        thread_ = std::thread([this] { serve(); });
    }
    ~HeldClipboard() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(c_);
    }
    // Requests for the type seen so far.
    int asked() const { return asked_; }
    // The bytes go to those who asked, and at once to those who ask later.
    void release() { released_ = true; }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }
    void reply(const xcb_selection_request_event_t& e, bool ok) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = e.time;
        n.requestor = e.requestor;
        n.selection = e.selection;
        n.target = e.target;
        n.property = ok ? e.property : XCB_NONE;
        xcb_send_event(c_, 0, e.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
        xcb_flush(c_);
    }
    void serve() {
        std::vector<xcb_selection_request_event_t> held;
        while (!stop_) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                if ((e->response_type & ~0x80) == XCB_SELECTION_REQUEST) {
                    const auto r = *reinterpret_cast<xcb_selection_request_event_t*>(e);
                    if (r.target == targets_) {
                        const xcb_atom_t offered[] = {targets_, target_};
                        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM, 32, 2,
                                            offered);
                        reply(r, true);
                    } else if (r.target == target_) {
                        ++asked_;
                        held.push_back(r);
                    } else {
                        reply(r, false);
                    }
                }
                std::free(e);
            }
            if (released_) {
                for (const xcb_selection_request_event_t& r : held) {
                    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, r.target, 8,
                                        uint32_t(bytes_.size()), bytes_.constData());
                    reply(r, true);
                }
                held.clear();
            }
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
    }

    QByteArray type_, bytes_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t win_ = 0;
    xcb_atom_t clipboard_ = 0, targets_ = 0, target_ = 0;
    std::atomic<int> asked_{0};
    std::atomic<bool> released_{false}, stop_{false};
    std::thread thread_;
};

} // namespace tw::test
