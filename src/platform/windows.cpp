/*
 * Takes a snapshot of the X server's top-level windows, front to back, pairing each with the
 * client window that carries its properties. read() takes the root's children as the stacking
 * order, uses topLevels() to find which of them hold a managed client, filters them, and then
 * turns properties into records. Attributes, geometry and properties are requested for all windows
 * before the replies are used, and parallel vectors tie each answer to its window by index.
 * Windows can vanish between steps, so a failed reply drops a window or leaves a detail out
 * instead of failing the snapshot.
 */
#include "platform/windows.h"

#include "platform/screens.h"
#include "platform/x11.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <unordered_map>

namespace tw::windows {

namespace {

// xcb hands out replies allocated with malloc, so delete would be wrong for them.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Bottom to top, as the server stacks them. The ids are copied because the array lives inside the
// reply, which is freed on return.
std::vector<xcb_window_t> rootChildren(x11::Connection& x) {
    Reply<xcb_query_tree_reply_t> r{xcb_query_tree_reply(x.c(), xcb_query_tree(x.c(), x.root()), nullptr)};
    if (!r) return {};
    const xcb_window_t* c = xcb_query_tree_children(r.get());
    return std::vector<xcb_window_t>(c, c + xcb_query_tree_children_length(r.get()));
}

// The parent chain of every client, walked in pipelined rounds until each
// reaches a child of the root.
std::unordered_map<xcb_window_t, xcb_window_t> topLevels(x11::Connection& x, const std::vector<uint32_t>& clients) {
    std::unordered_map<xcb_window_t, xcb_window_t> top;  // top-level -> client
    std::vector<std::pair<xcb_window_t, xcb_window_t>> walking;  // (client, current)
    for (uint32_t c : clients) walking.push_back({c, c});
    // Say client 0x50 sits in frame 0x40, a child of the root. Round one finds parent 0x40 and
    // keeps walking; round two finds the root and stores top[0x40] = 0x50. A client that is itself
    // a child of the root maps to itself. Eight rounds bound the walk, and a client nested deeper
    // gets no entry.
    for (int round = 0; round < 8 && !walking.empty(); ++round) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        for (auto& w : walking) cookies.push_back(xcb_query_tree(x.c(), w.second));
        std::vector<std::pair<xcb_window_t, xcb_window_t>> next;
        for (size_t i = 0; i < walking.size(); ++i) {
            Reply<xcb_query_tree_reply_t> r{xcb_query_tree_reply(x.c(), cookies[i], nullptr)};
            if (!r) continue;  // gone meanwhile
            if (r->parent == x.root() || r->parent == XCB_WINDOW_NONE) top[walking[i].second] = walking[i].first;
            else next.push_back({walking[i].first, r->parent});
        }
        walking = std::move(next);
    }
    return top;
}

// Empty when the process is gone or its entry cannot be read. The kernel ends the name with a
// newline, hence the trim.
QString procComm(int32_t pid) {
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

bool contains(const std::vector<uint32_t>& v, uint32_t a) {
    for (uint32_t x : v)
        if (x == a) return true;
    return false;
}

} // namespace

int32_t ownPid() { return static_cast<int32_t>(::getpid()); }

// Climbs one blocking query at a time, eight at most. Without a connection the window comes back
// unchanged, and when a query fails the last window reached is returned.
uint32_t topLevelOf(uint32_t window) {
    x11::Connection* x = x11::Connection::shared();
    if (!x) return window;
    xcb_window_t cur = window;
    for (int i = 0; i < 8; ++i) {
        Reply<xcb_query_tree_reply_t> r{xcb_query_tree_reply(x->c(), xcb_query_tree(x->c(), cur), nullptr)};
        if (!r || r->parent == x->root() || r->parent == XCB_WINDOW_NONE) return cur;
        cur = r->parent;
    }
    return cur;
}

std::optional<WindowList> read(WindowListOptions options) {
    x11::Connection* xp = x11::Connection::shared();
    // No usable connection gives nullopt, which callers can tell from an empty list, meaning no
    // windows were found.
    if (!xp || !xp->ok()) return std::nullopt;
    x11::Connection& x = *xp;

    const bool ewmh = x.ewmhWindowManager();
    std::vector<uint32_t> clients;
    if (ewmh) {
        // These lists only say which windows are clients. The order of the result comes from the
        // tree below.
        auto l = x11::cardinals(x, x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
        if (!l) l = x11::cardinals(x, x.root(), x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
        if (l) clients = *l;
    }
    // The X tree gives the true stacking order, override-redirect windows included.
    const std::vector<xcb_window_t> children = rootChildren(x);
    if (children.empty() && clients.empty()) return WindowList{};
    std::unordered_map<xcb_window_t, xcb_window_t> clientOf = topLevels(x, clients);

    // Attributes and geometry of every top-level child in one round trip.
    std::vector<xcb_get_window_attributes_cookie_t> attrC;
    std::vector<xcb_get_geometry_cookie_t> geoC;
    for (xcb_window_t w : children) {
        attrC.push_back(xcb_get_window_attributes(x.c(), w));
        geoC.push_back(xcb_get_geometry(x.c(), w));
    }
    const xcb_atom_t wmState = x.atom("WM_STATE");
    struct Top {
        xcb_window_t top, client;
        bool viewable, overrideRedirect;
        QRect native;
    };
    std::vector<Top> tops;
    std::vector<size_t> needClient;  // without a window manager: look for the WM_STATE child
    for (size_t i = 0; i < children.size(); ++i) {
        Reply<xcb_get_window_attributes_reply_t> a{xcb_get_window_attributes_reply(x.c(), attrC[i], nullptr)};
        Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(x.c(), geoC[i], nullptr)};
        // Both replies are collected before this test, so skipping a window leaves neither waiting
        // in xcb. Input-only windows draw nothing and are left out.
        if (!a || !g || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
        // X gives the outer corner of the border but a size without it: a width of 100 with a
        // border of 2 covers 104 pixels.
        Top t{children[i], children[i], a->map_state == XCB_MAP_STATE_VIEWABLE, bool(a->override_redirect),
              QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width)};
        auto it = clientOf.find(children[i]);
        if (it != clientOf.end()) {
            t.client = it->second;
        } else if (t.overrideRedirect) {
            // Unmapped override-redirect windows are dropped even when off-screen windows are
            // wanted.
            if (!t.viewable) continue;
        } else if (ewmh) {
            continue;  // the window manager's own furniture
        } else {
            // This must come before the index is noted: needClient stores the position that t is
            // about to take in tops. Were t dropped by the later test instead, the index would
            // point at the next window or past the end.
            if (!t.viewable && options.onScreenOnly) continue;
            needClient.push_back(tops.size());
        }
        if (options.onScreenOnly && !t.viewable) continue;
        tops.push_back(t);
    }
    // ICCCM fallback: the client is the window carrying WM_STATE, the top
    // level itself or one of its children.
    for (size_t idx : needClient) {
        Top& t = tops[idx];
        if (x11::cardinals(x, t.top, wmState)) continue;
        Reply<xcb_query_tree_reply_t> r{xcb_query_tree_reply(x.c(), xcb_query_tree(x.c(), t.top), nullptr)};
        if (!r) continue;
        const xcb_window_t* c = xcb_query_tree_children(r.get());
        for (int k = 0; k < xcb_query_tree_children_length(r.get()); ++k)
            if (x11::cardinals(x, c[k], wmState)) {
                t.client = c[k];
                break;
            }
    }

    const xcb_atom_t aPid = x.atom("_NET_WM_PID"), aOpacity = x.atom("_NET_WM_WINDOW_OPACITY");
    const xcb_atom_t aType = x.atom("_NET_WM_WINDOW_TYPE"), aState = x.atom("_NET_WM_STATE");
    const xcb_atom_t aName = x.atom("_NET_WM_NAME"), aUtf8 = x.atom("UTF8_STRING");
    const xcb_atom_t aExtents = x.atom("_NET_FRAME_EXTENTS");
    const xcb_atom_t tDesktop = x.atom("_NET_WM_WINDOW_TYPE_DESKTOP"), tDock = x.atom("_NET_WM_WINDOW_TYPE_DOCK");
    const std::vector<uint32_t> popupTypes = {
        x.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"), x.atom("_NET_WM_WINDOW_TYPE_TOOLTIP"),
        x.atom("_NET_WM_WINDOW_TYPE_POPUP_MENU"),   x.atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"),
        x.atom("_NET_WM_WINDOW_TYPE_COMBO"),        x.atom("_NET_WM_WINDOW_TYPE_DND")};
    const xcb_atom_t sAbove = x.atom("_NET_WM_STATE_ABOVE");
    const xcb_atom_t sBelow = x.atom("_NET_WM_STATE_BELOW"), sHidden = x.atom("_NET_WM_STATE_HIDDEN");

    struct Asks {
        x11::PendingProperty pid, opacity, frameOpacity, type, state, name, wmName, cls, extents;
    };
    std::vector<Asks> asks;
    asks.reserve(tops.size());
    for (const Top& t : tops) {
        Asks a;
        a.pid = x11::PendingProperty::ask(x, t.client, aPid, XCB_ATOM_CARDINAL, 1);
        a.opacity = x11::PendingProperty::ask(x, t.client, aOpacity, XCB_ATOM_CARDINAL, 1);
        // Opacity may be set on the frame instead of the client, so both are asked; the client's
        // value wins below.
        a.frameOpacity = x11::PendingProperty::ask(x, t.top, aOpacity, XCB_ATOM_CARDINAL, 1);
        a.type = x11::PendingProperty::ask(x, t.client, aType, XCB_ATOM_ATOM, 32);
        a.state = x11::PendingProperty::ask(x, t.client, aState, XCB_ATOM_ATOM, 32);
        a.name = x11::PendingProperty::ask(x, t.client, aName, aUtf8, 256);
        a.wmName = x11::PendingProperty::ask(x, t.client, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 256);
        a.cls = x11::PendingProperty::ask(x, t.client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256);
        a.extents = x11::PendingProperty::ask(x, t.client, aExtents, XCB_ATOM_CARDINAL, 4);
        // One entry for each element of tops in the same order, so asks[i] and tops[i] describe
        // the same window.
        asks.push_back(a);
    }

    const std::vector<screens::PixelArea> map = screens::pixelMap();
    WindowList out;
    out.reserve(tops.size());
    for (size_t i = 0; i < tops.size(); ++i) {
        const Top& t = tops[i];
        Asks& a = asks[i];
        WindowRecord rec;
        rec.number = t.top;
        rec.client = t.client;
        rec.overrideRedirect = t.overrideRedirect;
        rec.onScreen = t.viewable;
        if (auto v = a.pid.cardinals(x); v && !v->empty()) rec.pid = static_cast<int32_t>((*v)[0]);
        auto op = a.opacity.cardinals(x);
        auto fop = a.frameOpacity.cardinals(x);
        // The 32-bit fraction cannot hold 0.99 exactly; four decimals keep
        // what the owner asked for.
        auto fraction = [](uint32_t v) { return std::round(v / 4294967295.0 * 10000) / 10000; };
        // Client first, then frame, else opaque. As an example, 0x80000000 divides to about
        // 0.5000000001 and is rounded to 0.5.
        if (op && !op->empty()) rec.alpha = fraction((*op)[0]);
        else if (fop && !fop->empty()) rec.alpha = fraction((*fop)[0]);
        else rec.alpha = 1.0;
        const std::vector<uint32_t> types = a.type.cardinals(x).value_or(std::vector<uint32_t>{});
        const std::vector<uint32_t> states = a.state.cardinals(x).value_or(std::vector<uint32_t>{});
        const auto name = a.name.bytes(x);
        const auto wmName = a.wmName.bytes(x);
        // _NET_WM_NAME is UTF-8 and preferred; the older WM_NAME is read as Latin-1.
        rec.title = name ? QString::fromUtf8(*name) : (wmName ? QString::fromLatin1(*wmName) : QString());
        if (auto cls = a.cls.bytes(x)) {
            // WM_CLASS holds two null-terminated strings, instance then class. "xterm\0XTerm\0"
            // splits into "xterm", "XTerm" and an empty tail, and the class is part 1.
            const QList<QByteArray> parts = cls->split('\0');
            if (parts.size() >= 2) rec.wmClass = QString::fromLocal8Bit(parts[1]);
        }
        // A reparented window's rectangle is already that of its frame. Otherwise the extents,
        // ordered left, right, top, bottom, are added: 800x600 at (100, 100) with 2, 2, 24, 2
        // becomes 804x626 at (98, 76).
        QRect native = t.native;
        if (t.top == t.client) {
            // Not reparented: the frame, if any, is announced in the extents.
            if (auto e = a.extents.cardinals(x); e && e->size() == 4)
                native = native.adjusted(-int((*e)[0]), -int((*e)[2]), int((*e)[1]), int((*e)[3]));
        } else {
            a.extents.cardinals(x);  // drain the reply
        }
        rec.native = native;
        rec.bounds = screens::nativeToList(native, map);

        // The class names the owner, with the process name as a stand-by. With neither, ownerName
        // keeps its default.
        if (!rec.wmClass.isEmpty()) rec.ownerName = rec.wmClass;
        else if (rec.pid) {
            const QString comm = procComm(*rec.pid);
            if (!comm.isEmpty()) rec.ownerName = comm;
        }

        // The first test that matches below settles the layer, so their order is the priority: a
        // dock that also asks to be above gets Dock, not Floating.
        int layer = WindowLevel::Normal;
        bool popup = false;
        for (uint32_t ty : types) popup = popup || contains(popupTypes, ty);
        // Only what bypasses the window manager plays the part of a captured
        // display (screen savers, lock screens, games that grab the
        // monitor); an EWMH full-screen window (a browser, a video, a
        // terminal) is an ordinary window that the window manager merely
        // stacks high, grabbable and pickable like any other.
        if (t.overrideRedirect) layer = WindowLevel::ScreenSaver;
        else if (contains(types, tDesktop)) layer = WindowLevel::Desktop;
        else if (popup) layer = WindowLevel::PopUpMenu;
        else if (contains(types, tDock)) layer = WindowLevel::Dock;
        else if (contains(states, sAbove)) layer = WindowLevel::Floating;
        else if (contains(states, sBelow)) layer = WindowLevel::Below;
        rec.layer = layer;
        rec.desktopElement = layer == WindowLevel::Desktop;
        // A window can be mapped and still be marked hidden by the window manager. The earlier
        // filter saw only the map state, so onScreenOnly is applied again after this.
        if (contains(states, sHidden)) rec.onScreen = false;

        if (options.onScreenOnly && !rec.onScreen) continue;
        if (options.excludeDesktopElements && rec.desktopElement) continue;
        out.push_back(std::move(rec));
    }
    // The X tree runs bottom to top; the list runs front to back.
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace tw::windows
