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
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

namespace tw::drag {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, FreeDeleter>;

struct Taker {
    QPointer<const QObject> owner;
    WantsDrop wants;
    std::function<void(const OutsideDrop&)> take;
};

// Watches the drag messages other programs send to our windows (Qt gets
// them all, its own drags excepted, which it never sends itself) and takes
// a drop that a taker wants before Qt sees it.
class DropFilter final : public QAbstractNativeEventFilter {
public:
    explicit DropFilter(xcb_connection_t* c) : c_(c) {
        enter_ = atom("XdndEnter");
        position_ = atom("XdndPosition");
        leave_ = atom("XdndLeave");
        drop_ = atom("XdndDrop");
        typeList_ = atom("XdndTypeList");
        qApp->installNativeEventFilter(this);
    }

    void add(Taker taker) {
        std::erase_if(takers_, [](const Taker& t) { return !t.owner; });
        takers_.push_back(std::move(taker));
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if ((e->response_type & ~0x80) != XCB_CLIENT_MESSAGE) return false;
        const auto& m = *reinterpret_cast<const xcb_client_message_event_t*>(e);
        if (m.format != 32) return false;
        const uint32_t* l = m.data.data32;
        if (m.type == enter_) {
            entered(m);
        } else if (m.type == position_) {
            if (drag_ && drag_->source == l[0]) drag_->root = QPoint(int(l[2] >> 16), int(l[2] & 0xffff));
        } else if (m.type == leave_) {
            if (drag_ && drag_->source == l[0]) drag_.reset();
        } else if (m.type == drop_) {
            return dropped(m);
        }
        return false;
    }

private:
    struct Drag {
        uint32_t source = 0;
        QStringList types;
        std::optional<QPoint> root;  // the last position, in the root's pixels
    };

    xcb_atom_t atom(const char* name) {
        Owned<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr));
        return r ? r->atom : XCB_NONE;
    }

    // The types offered: three in the message, or more in a list on the
    // dragging program's window. Names only: no data is asked for.
    void entered(const xcb_client_message_event_t& m) {
        const uint32_t* l = m.data.data32;
        std::vector<xcb_atom_t> atoms;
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
        for (const xcb_atom_t a : atoms) cookies.push_back(xcb_get_atom_name(c_, a));
        Drag drag;
        drag.source = l[0];
        for (const xcb_get_atom_name_cookie_t& cookie : cookies) {
            Owned<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c_, cookie, nullptr));
            if (r) drag.types << QString::fromLatin1(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
        }
        drag_ = std::move(drag);
    }

    static QWindow* windowOf(xcb_window_t id) {
        for (QWindow* w : QGuiApplication::allWindows())
            if (w->handle() && w->winId() == id) return w;
        return nullptr;
    }

    bool dropped(const xcb_client_message_event_t& m) {
        const uint32_t* l = m.data.data32;
        if (!drag_ || drag_->source != l[0] || !drag_->root) return false;
        QWindow* window = windowOf(m.window);
        if (!window) return false;
        const double dpr = window->devicePixelRatio() > 0 ? window->devicePixelRatio() : 1;
        const OutsideDrop drop{drag_->types,
                               QPoint(int(std::lround(drag_->root->x() / dpr)), int(std::lround(drag_->root->y() / dpr))),
                               l[0], m.window, l[2]};
        for (const Taker& t : std::vector<Taker>(takers_)) {
            if (!t.owner || !t.wants || !t.wants(window, drop.offered, drop.at)) continue;
            drag_.reset();
            // Qt's drag ends as one that left: its widget forgets it, and Qt
            // neither asks for the data nor says the drop is over.
            xcb_client_message_event_t leave{};
            leave.response_type = XCB_CLIENT_MESSAGE;
            leave.format = 32;
            leave.window = m.window;
            leave.type = leave_;
            leave.data.data32[0] = drop.source;
            xcb_send_event(c_, 0, m.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&leave));
            xcb_flush(c_);
            if (t.take) t.take(drop);
            return true;
        }
        return false;
    }

    xcb_connection_t* c_;
    xcb_atom_t enter_ = XCB_NONE, position_ = XCB_NONE, leave_ = XCB_NONE, drop_ = XCB_NONE, typeList_ = XCB_NONE;
    std::optional<Drag> drag_;
    std::vector<Taker> takers_;
};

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
    done.data.data32[0] = drop.target;
    done.data.data32[1] = taken ? 1 : 0;
    done.data.data32[2] = taken ? x->atom("XdndActionCopy") : XCB_NONE;
    xcb_send_event(x->c(), 0, drop.source, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&done));
    xcb_flush(x->c());
}

} // namespace

void takeOutsideDrops(const QObject* owner, WantsDrop wants, std::function<void(const OutsideDrop&)> take) {
    if (DropFilter* f = filter()) f->add(Taker{owner, std::move(wants), std::move(take)});
}

void readOutsideDrop(const OutsideDrop& drop, clipboard::PickTypes pick, const QObject* context,
                     std::function<void(const Result<clipboard::Contents>& read)> done) {
    const QStringList targets = pick ? pick(drop.offered) : QStringList();
    QPointer<const QObject> alive(context);
    // A read: the quit never waits for a dragging program that is slow to answer.
    startRead([drop, targets, alive, done = std::move(done)] {
        Result<x11::SelectionRead> read = x11::readDropped(targets, drop.time);
        finish(drop, read && !read->data.empty());
        onMain([read = std::move(read), offered = drop.offered, alive, done] {
            if (!alive || !done) return;
            if (!read) {
                twLog.error("drop not read: %{public}s", read.error().text);
                done(fail(read.error()));
                return;
            }
            auto data = std::make_shared<QMimeData>();
            for (const auto& [type, bytes] : read->data) data->setData(type, bytes);
            done(clipboard::Contents{data, offered});
        });
    });
}

} // namespace tw::drag
