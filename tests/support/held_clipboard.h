#pragma once
// Other programs holding data on an X selection (the clipboard, or the
// PRIMARY selection a middle click pastes), as a read meets them: one that
// names its targets at once but hands its bytes over only once released, as
// a program busy making a large picture does; one that hands its bytes over
// in small pieces, slowly, in an incremental transfer; and xclip, answering
// at once or stopped (SIGSTOP) so that it never answers. Each owns its
// selection from its making to its end.
#include "support/test_env.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace tw::test {

// The owner's side of a selection: a connection and a window of its own,
// answering on a thread of its own (started by the maker of the whole
// owner, ended before it goes).
class SelectionOwner {
public:
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

protected:
    SelectionOwner(const char* selection, const char* type) {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        win_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        targets_ = atom("TARGETS");
        type_ = atom(type);
        xcb_set_selection_owner(c_, win_, atom(selection), XCB_CURRENT_TIME);
        xcb_flush(c_);
    }
    ~SelectionOwner() { xcb_disconnect(c_); }

    // Answers on its own thread: `event` for each event (a request for the
    // targets is answered before), `tick` between them.
    template <typename Event, typename Tick> void start(Event event, Tick tick) {
        thread_ = std::thread([this, event, tick] {
            while (!stop_) {
                while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                    const auto* r = reinterpret_cast<const xcb_selection_request_event_t*>(e);
                    if ((e->response_type & ~0x80) == XCB_SELECTION_REQUEST && r->target == targets_)
                        offerTargets(*r);
                    else
                        event(e);
                    std::free(e);
                }
                tick();
                pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
                ::poll(&fd, 1, 10);
            }
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }
    void notify(const xcb_selection_request_event_t& e, bool ok) {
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

    xcb_connection_t* c_ = nullptr;
    xcb_window_t win_ = 0;
    xcb_atom_t targets_ = 0, type_ = 0;

private:
    void offerTargets(const xcb_selection_request_event_t& r) {
        const xcb_atom_t offered[] = {targets_, type_};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM, 32, 2, offered);
        notify(r, true);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Owns the clipboard and offers one type, names its targets at once, but
// hands the type's bytes over only once released.
class HeldClipboard : public SelectionOwner {
public:
    HeldClipboard(QByteArray type, QByteArray bytes) : SelectionOwner("CLIPBOARD", type.constData()), bytes_(std::move(bytes)) {
        start([this](const xcb_generic_event_t* e) { request(e); }, [this] { answerHeld(); });
    }
    ~HeldClipboard() { stop(); }
    // Requests for the type seen so far.
    int asked() const { return asked_; }
    // The bytes go to those who asked, and at once to those who ask later.
    void release() { released_ = true; }

private:
    void request(const xcb_generic_event_t* e) {
        if ((e->response_type & ~0x80) != XCB_SELECTION_REQUEST) return;
        const auto r = *reinterpret_cast<const xcb_selection_request_event_t*>(e);
        if (r.target != type_) return notify(r, false);
        ++asked_;
        held_.push_back(r);
    }
    void answerHeld() {
        if (!released_) return;
        for (const xcb_selection_request_event_t& r : held_) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, r.target, 8, uint32_t(bytes_.size()),
                                bytes_.constData());
            notify(r, true);
        }
        held_.clear();
    }

    QByteArray bytes_;
    std::vector<xcb_selection_request_event_t> held_;  // the answering thread's own
    std::atomic<int> asked_{0};
    std::atomic<bool> released_{false};
};

// Owns `selection` ("CLIPBOARD" or "PRIMARY") and offers `bytes` as `type`,
// handing them over in pieces of `piece` bytes, one `everyMs` after the
// reader took the last: an incremental transfer said to be of the whole
// size, ended by an empty piece.
class TricklingOwner : public SelectionOwner {
public:
    TricklingOwner(const char* selection, const char* type, QByteArray bytes, int piece, int everyMs)
        : SelectionOwner(selection, type), bytes_(std::move(bytes)), piece_(piece), every_(everyMs) {
        incr_ = atom("INCR");
        start([this](const xcb_generic_event_t* e) { event(e); }, [this] { sendDue(); });
    }
    ~TricklingOwner() { stop(); }
    // Pieces handed over so far, and whether the whole went.
    int pieces() const { return pieces_; }
    bool sentAll() const { return sentAll_; }

private:
    struct Transfer {
        xcb_window_t to = XCB_NONE;
        xcb_atom_t property = XCB_NONE;
        qsizetype sent = 0;
        bool asked = false;  // the last piece was taken: the next is due
        bool done = false;   // the empty piece that ends it went
        std::chrono::steady_clock::time_point due;
    };

    void event(const xcb_generic_event_t* e) {
        const int kind = e->response_type & ~0x80;
        if (kind == XCB_SELECTION_REQUEST) {
            const auto r = *reinterpret_cast<const xcb_selection_request_event_t*>(e);
            if (r.target != type_) return notify(r, false);
            // The whole size first; each deletion of the property asks for the next piece.
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c_, r.requestor, XCB_CW_EVENT_MASK, &mask);
            const auto size = uint32_t(bytes_.size());
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, incr_, 32, 1, &size);
            Transfer t;
            t.to = r.requestor;
            t.property = r.property;
            transfers_.push_back(t);
            notify(r, true);
        } else if (kind == XCB_PROPERTY_NOTIFY) {
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            for (Transfer& t : transfers_)
                if (p->window == t.to && p->atom == t.property && p->state == XCB_PROPERTY_DELETE && !t.asked) {
                    t.asked = true;
                    t.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(every_);
                }
        }
    }
    void sendDue() {
        for (Transfer& t : transfers_) {
            if (!t.asked || std::chrono::steady_clock::now() < t.due) continue;
            t.asked = false;
            const qsizetype n = std::min<qsizetype>(piece_, bytes_.size() - t.sent);
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, t.to, t.property, type_, 8, uint32_t(n), bytes_.constData() + t.sent);
            xcb_flush(c_);
            t.sent += n;
            if (n > 0) ++pieces_;
            t.done = n == 0;
            if (t.done) sentAll_ = true;
        }
        std::erase_if(transfers_, [](const Transfer& t) { return t.done; });
    }

    QByteArray bytes_;
    int piece_;
    int every_;
    xcb_atom_t incr_ = 0;
    std::vector<Transfer> transfers_;  // the answering thread's own
    std::atomic<int> pieces_{0};
    std::atomic<bool> sentAll_{false};
};

// xclip holding `text` on `selection` ("clipboard" or "primary"); stopped
// once it holds it when `silent`.
class XclipOwner {
public:
    XclipOwner(const QString& selection, const QByteArray& text, bool silent) {
        xclip_.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), selection, QStringLiteral("-quiet")});
        xclip_.waitForStarted();
        xclip_.write(text);
        xclip_.closeWriteChannel();
        // It holds the selection once another program reads the text back from it.
        held_ = waitFor([&] {
            return output(QStringLiteral("xclip"), {QStringLiteral("-selection"), selection, QStringLiteral("-o")}) == text;
        }, 10000);
        if (silent) signalProcess(xclip_, SIGSTOP);
    }
    ~XclipOwner() {
        signalProcess(xclip_, SIGKILL);
        xclip_.waitForFinished(10000);
    }
    XclipOwner(const XclipOwner&) = delete;
    XclipOwner& operator=(const XclipOwner&) = delete;
    bool held() const { return held_; }

private:
    QProcess xclip_;
    bool held_ = false;
};

} // namespace tw::test
