#pragma once
// Another program reading a selection, as a clipboard manager does: a
// connection and a thread of its own ask the owner for one target and take
// the answer, in pieces when it comes so (INCR), at a pace the test sets:
// a slow reader sleeps before each piece, a stalled one takes none. What it
// got, and whether it is done, are read from the test's thread.
#include <QByteArray>
#include <QList>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace tw::test {

class SelectionReaderClient {
public:
    explicit SelectionReaderClient(const char* selection = "CLIPBOARD") {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        win_ = xcb_generate_id(c_);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        selection_ = atom(selection);
        incr_ = atom("INCR");
        property_ = atom("TW_TEST_READ");
        xcb_flush(c_);
    }
    ~SelectionReaderClient() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        xcb_disconnect(c_);
    }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }

    // Asks for `target` (once per reader); the request is with the X
    // server, and so its owner's, when this returns. For MULTIPLE, `pairs`
    // (target, property) go in the property first.
    void ask(const char* target, const std::vector<xcb_atom_t>& pairs = {}) {
        const xcb_atom_t t = atom(target);
        if (!pairs.empty())
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win_, property_, atom("ATOM_PAIR"), 32,
                                uint32_t(pairs.size()), pairs.data());
        xcb_convert_selection(c_, win_, selection_, t, property_, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // a round trip
        thread_ = std::thread([this] { read(); });
    }
    // Sleeps this long before taking each piece.
    void pace(std::chrono::milliseconds perPiece) { pace_ = perPiece.count(); }
    // Takes no piece until let go.
    void stall(bool stalled) { stalled_ = stalled; }

    bool done() const { return done_; }
    bool refused() const { return refused_; }
    bool incremental() const { return incremental_; }
    int pieces() const { return pieces_; }
    // What came (once done), and its type.
    QByteArray bytes() const {
        std::lock_guard<std::mutex> hold(mu_);
        return bytes_;
    }
    xcb_atom_t type() const { return type_; }
    // A property of this reader's window, as the owner left it (MULTIPLE's answers).
    QByteArray property(xcb_atom_t p, xcb_atom_t* type = nullptr) {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, win_, p, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 24), nullptr);
        QByteArray out;
        if (r) {
            out = QByteArray(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
            if (type) *type = r->type;
        }
        std::free(r);
        return out;
    }
    // The names of a list of atoms (a TARGETS answer).
    QList<QByteArray> names(const QByteArray& atoms) {
        QList<QByteArray> out;
        const auto* a = reinterpret_cast<const xcb_atom_t*>(atoms.constData());
        for (qsizetype i = 0; i < atoms.size() / qsizetype(sizeof(xcb_atom_t)); ++i) {
            xcb_get_atom_name_reply_t* r = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a[i]), nullptr);
            if (r) out << QByteArray(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r));
            std::free(r);
        }
        return out;
    }
    xcb_window_t window() const { return win_; }
    xcb_atom_t readProperty() const { return property_; }

private:
    struct Taken {
        xcb_atom_t type = XCB_NONE;
        QByteArray bytes;
        bool any = false;
    };
    Taken take(bool remove) {
        Taken out;
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, remove, win_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 26), nullptr);
        if (r && r->type != XCB_NONE) {
            out.any = true;
            out.type = r->type;
            out.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        }
        std::free(r);
        xcb_flush(c_);
        return out;
    }

    void read() {
        bool notified = false;
        while (!stop_ && !done_) {
            xcb_generic_event_t* e = xcb_poll_for_event(c_);
            if (!e) {
                pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
                ::poll(&fd, 1, 20);
                continue;
            }
            const int kind = e->response_type & ~0x80;
            if (kind == XCB_SELECTION_NOTIFY && !notified) {
                notified = true;
                const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
                if (n->property == XCB_NONE) {
                    refused_ = true;
                    done_ = true;
                } else if (n->target == atom("MULTIPLE")) {
                    done_ = true;  // the answers are in the properties the pairs name
                } else {
                    const Taken first = take(false);
                    if (first.type == incr_) {
                        incremental_ = true;
                        take(true);  // deleting it asks for the first piece
                    } else {
                        std::lock_guard<std::mutex> hold(mu_);
                        bytes_ = first.bytes;
                        type_ = first.type;
                        take(true);
                        done_ = true;
                    }
                }
            } else if (kind == XCB_PROPERTY_NOTIFY && incremental_) {
                const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                if (p->window == win_ && p->atom == property_ && p->state == XCB_PROPERTY_NEW_VALUE) {
                    while (stalled_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    if (pace_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace_.load()));
                    const Taken piece = take(true);
                    if (piece.any && piece.bytes.isEmpty()) {
                        done_ = true;
                    } else if (piece.any) {
                        std::lock_guard<std::mutex> hold(mu_);
                        bytes_ += piece.bytes;
                        type_ = piece.type;
                        ++pieces_;
                    }
                }
            }
            std::free(e);
        }
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t win_ = XCB_NONE;
    xcb_atom_t selection_ = XCB_NONE, incr_ = XCB_NONE, property_ = XCB_NONE;
    std::atomic<xcb_atom_t> type_{XCB_NONE};
    std::atomic<long> pace_{0};
    std::atomic<bool> stalled_{false}, stop_{false}, done_{false}, refused_{false}, incremental_{false};
    std::atomic<int> pieces_{0};
    mutable std::mutex mu_;
    QByteArray bytes_;
    std::thread thread_;
};

} // namespace tw::test
