/*
 * Plays the target's side of the XDND protocol in two halves. On the GUI thread a native event
 * filter follows one drag at a time from enter through its positions to leave or drop, and asks
 * the registered takers at each position and again at the drop. A drop they accept goes to the
 * taker's callback, which is to call readOutsideDrop: that reads the data in the background, tells
 * the dragging program the drop is over and brings the result back to the GUI thread. A refused
 * drop is finished by the filter at once.
 */
#include "platform/drag_in.h"

#include "platform/selection_reader.h"
#include "platform/x11.h"
#include "system/async.h"
#include "system/log.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace tw::drag {

namespace {

// XCB allocates its replies with malloc, so they are released with free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, FreeDeleter>;

struct Taker {
    QPointer<const QObject> owner;
    WantsDrop wants;
    std::function<void(const OutsideDrop&)> take;
};

// The handle is tested first because winId() would create a native window for a QWindow that has
// none yet.
QWindow* windowOf(xcb_window_t id) {
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && w->winId() == id) return w;
    return nullptr;
}

// Answers the drag messages other programs send to our windows before Qt
// sees them: Qt never learns of such a drag, so it never asks for its data.
// Its own drags between its windows come as no message, and one it sends to
// itself (from a window of its own connection) stays its own.
class DropFilter final : public QAbstractNativeEventFilter {
public:
    explicit DropFilter(xcb_connection_t* c) : c_(c) {
        enter_ = atom("XdndEnter");
        position_ = atom("XdndPosition");
        status_ = atom("XdndStatus");
        leave_ = atom("XdndLeave");
        drop_ = atom("XdndDrop");
        finished_ = atom("XdndFinished");
        typeList_ = atom("XdndTypeList");
        copy_ = atom("XdndActionCopy");
        const xcb_setup_t* setup = xcb_get_setup(c_);
        // The X server gives each connection a range of ids: a fixed base, with the mask's bits
        // free for the client to fill. The filter tells our windows from others by it.
        ownIds_ = setup->resource_id_base;
        idMask_ = setup->resource_id_mask;
        qApp->installNativeEventFilter(this);
    }

    void add(Taker taker) {
        // Owners that are gone are cleared here and in takerFor, so a part need not sign off.
        std::erase_if(takers_, [](const Taker& t) { return !t.owner; });
        takers_.push_back(std::move(taker));
    }

    // True stops the event before Qt sees it; false lets it through. After the source check each
    // of the four messages is swallowed, even one that belongs to no known drag.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by a client through SendEvent, as these are, so it is
        // masked off before comparing.
        if ((e->response_type & ~0x80) != XCB_CLIENT_MESSAGE) return false;
        const auto& m = *reinterpret_cast<const xcb_client_message_event_t*>(e);
        if (m.format != 32) return false;
        if (m.type != enter_ && m.type != position_ && m.type != leave_ && m.type != drop_) return false;
        const uint32_t source = m.data.data32[0];
        // With base 0x4600000 and mask 0x1fffff, window 0x4600007 leaves 0x4600000 and is ours,
        // while 0x5200007 leaves 0x5200000 and is not.
        if ((source & ~idMask_) == ownIds_) return false;
        if (m.type == enter_)
            entered(m);
        else if (m.type == position_)
            moved(m);
        else if (m.type == leave_)
            left(source);
        else
            dropped(m);
        return true;
    }

private:
    // Lives from an enter to the leave or drop from the same source. Until the first position
    // there is no root point and taken is false, so a drop straight after an enter is refused.
    struct Drag {
        uint32_t source = 0;
        QStringList types;
        std::optional<QPoint> root;  // the last position, in the root's pixels
        uint32_t window = 0;         // our window it was last over
        bool taken = false;          // what it was last told
    };

    // Creates the atom if the server has none by that name, and waits for the reply. Without a
    // reply it is XCB_NONE.
    xcb_atom_t atom(const char* name) {
        Owned<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr));
        return r ? r->atom : XCB_NONE;
    }

    void send(uint32_t to, xcb_atom_t type, const std::array<uint32_t, 5>& data) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = to;
        m.type = type;
        std::copy(data.begin(), data.end(), m.data.data32);
        // With an empty event mask the server delivers to the client that created the window,
        // whatever events that client selected. The flush matters because XCB otherwise keeps the
        // request in its buffer.
        xcb_send_event(c_, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(c_);
    }

    // The types offered: three in the message, or more in a list on the
    // dragging program's window (the X server answers for it). Names only:
    // no data is asked for.
    void entered(const xcb_client_message_event_t& m) {
        const uint32_t* l = m.data.data32;
        std::vector<xcb_atom_t> atoms;
        // Bit 0 says there are more than three types, and then the list must be read from the
        // source's window. At most 1024 atoms are fetched; the property's length is in bytes,
        // hence the division by 4.
        if (l[1] & 1) {
            Owned<xcb_get_property_reply_t> r(xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, l[0], typeList_, XCB_ATOM_ATOM, 0, 1024), nullptr));
            if (r && r->format == 32) {
                const auto* list = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
                atoms.assign(list, list + xcb_get_property_value_length(r.get()) / 4);
            }
        } else {
            for (int i = 2; i < 5; ++i)
                if (l[i] != XCB_NONE) atoms.push_back(l[i]);
        }
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        // All the names are asked for before the first reply is awaited, so many types cost about
        // one round trip instead of one each.
        for (const xcb_atom_t a : atoms) cookies.push_back(xcb_get_atom_name(c_, a));
        Drag drag;
        drag.source = l[0];
        drag.window = m.window;
        for (const xcb_get_atom_name_cookie_t& cookie : cookies) {
            Owned<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c_, cookie, nullptr));
            if (r) drag.types << QString::fromLatin1(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
        }
        // Replaces whatever drag was known, so one whose leave never came cannot linger.
        drag_ = std::move(drag);
    }

    // Each position is answered at once: taken (as a copy) or not.
    void moved(const xcb_client_message_event_t& m) {
        const uint32_t* l = m.data.data32;
        // A position without a matching enter is still answered, as refused, since the dragging
        // program waits for a status.
        bool taken = false;
        if (drag_ && drag_->source == l[0]) {
            // The root position comes packed, x in the high 16 bits and y in the low: 0x012c00c8
            // is 300, 200.
            drag_->root = QPoint(int(l[2] >> 16), int(l[2] & 0xffff));
            drag_->window = m.window;
            taken = takerFor(*drag_) != nullptr;
            drag_->taken = taken;
        }
        // Bit 1: positions are wanted everywhere, as the part under the
        // pointer decides.
        send(l[0], status_, {m.window, taken ? 3u : 2u, 0, 0, taken ? copy_ : uint32_t(XCB_NONE)});
    }

    void left(uint32_t source) {
        if (drag_ && drag_->source == source) drag_.reset();
    }

    void dropped(const xcb_client_message_event_t& m) {
        const uint32_t* l = m.data.data32;
        // The state is cleared before anything else, so both outcomes end the drag and the
        // callback starts with none under way.
        std::optional<Drag> drag = std::exchange(drag_, std::nullopt);
        // The drop must come from the same source, on the window of the last position, and that
        // position must have been answered as taken. The takers are asked once more because a part
        // may have changed its mind since.
        const Taker* taker = drag && drag->source == l[0] && drag->taken && drag->window == m.window ? takerFor(*drag) : nullptr;
        if (!taker) {
            send(l[0], finished_, {m.window, 0, uint32_t(XCB_NONE), 0, 0});
            return;
        }
        const OutsideDrop drop{drag->types, globalPoint(*drag), l[0], m.window, l[2]};
        // The taker's own, as it may add or end takers.
        const std::function<void(const OutsideDrop&)> take = taker->take;
        if (take) take(drop);
    }

    // Call only with a root position set. At a ratio of 1.5 the pixel 300, 200 becomes the point
    // 200, 133.
    static QPoint globalPoint(const Drag& drag) {
        QWindow* window = windowOf(drag.window);
        const double dpr = window && window->devicePixelRatio() > 0 ? window->devicePixelRatio() : 1;
        return QPoint(int(std::lround(drag.root->x() / dpr)), int(std::lround(drag.root->y() / dpr)));
    }

    // The first part that takes the drag where it is now.
    const Taker* takerFor(const Drag& drag) {
        if (!drag.root) return nullptr;
        QWindow* window = windowOf(drag.window);
        if (!window) return nullptr;
        const QPoint at = globalPoint(drag);
        // Cleared before the loop, as erasing moves the elements. The pointer returned is into
        // this vector and holds only until a taker is added or erased, which is why dropped()
        // copies the callback out.
        std::erase_if(takers_, [](const Taker& t) { return !t.owner; });
        for (const Taker& t : takers_)
            if (t.wants && t.wants(window, drag.types, at)) return &t;
        return nullptr;
    }

    xcb_connection_t* c_;
    xcb_atom_t enter_ = XCB_NONE, position_ = XCB_NONE, status_ = XCB_NONE, leave_ = XCB_NONE, drop_ = XCB_NONE,
               finished_ = XCB_NONE, typeList_ = XCB_NONE, copy_ = XCB_NONE;
    uint32_t ownIds_ = 0, idMask_ = 0;
    std::optional<Drag> drag_;
    std::vector<Taker> takers_;
};

// Null without an X11 application. The filter is made once, at the first call that finds a
// connection; earlier calls leave nothing behind and may be repeated.
DropFilter* filter() {
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return nullptr;
    static DropFilter* watching = new DropFilter(x11->connection());  // lives as long as the process
    return watching;
}

// Tells the dragging program the drop is over (any thread).
void finish(const OutsideDrop& drop, bool taken) {
    x11::Connection* x = x11::Connection::shared();
    if (!x || !x->ok()) return;
    xcb_client_message_event_t done{};
    done.response_type = XCB_CLIENT_MESSAGE;
    done.format = 32;
    done.window = drop.source;
    done.type = x->atom("XdndFinished");
    // Our window comes first, then whether the drop was accepted, then the action done: the layout
    // dropped() uses for a refusal.
    done.data.data32[0] = drop.target;
    done.data.data32[1] = taken ? 1 : 0;
    done.data.data32[2] = taken ? x->atom("XdndActionCopy") : XCB_NONE;
    xcb_send_event(x->c(), 0, drop.source, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&done));
    xcb_flush(x->c());
}

} // namespace

void answerOutsideDrags() { filter(); }

void takeOutsideDrops(const QObject* owner, WantsDrop wants, std::function<void(const OutsideDrop&)> take) {
    // Without X11 there is no filter, and the callbacks are simply let go.
    if (DropFilter* f = filter()) f->add(Taker{owner, std::move(wants), std::move(take)});
}

QWindow* droppedOn(const OutsideDrop& drop) { return windowOf(drop.target); }

void readOutsideDrop(const OutsideDrop& drop, clipboard::PickTypes pick, const QObject* context,
                     std::function<void(const Result<clipboard::Contents>& read)> done, qint64 maxBytes) {
    // The choice is made here, on the caller's thread; only the resulting names go to the
    // background.
    const QStringList targets = pick ? pick(drop.offered) : QStringList();
    QPointer<const QObject> alive(context);
    // A read: the quit never waits for a dragging program that is slow to answer.
    startRead([drop, targets, alive, maxBytes, done = std::move(done)] {
        Result<x11::SelectionRead> read = x11::readDropped(targets, drop.time, 5000, maxBytes);
        // Sent from the reading thread before the result is handed on, so the dragging program
        // does not wait for our GUI thread. It goes out even when the read failed or the context
        // is gone, and an empty read counts as not taken.
        finish(drop, read && !read->data.empty());
        onMain([read = std::move(read), offered = drop.offered, alive, done] {
            // Tested on the GUI thread, just before use, as the context may have been destroyed
            // during the read.
            if (!alive || !done) return;
            if (!read) {
                twLog.error("drop not read: %{public}s", read.error().text);
                done(fail(read.error()));
                return;
            }
            // Holds only the types that were read, while `offered` still lists all that the
            // dragging program named.
            auto data = std::make_shared<QMimeData>();
            for (const auto& [type, bytes] : read->data) data->setData(type, bytes);
            done(clipboard::Contents{data, offered});
        });
    });
}

} // namespace tw::drag
