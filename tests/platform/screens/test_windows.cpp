/*
 * Creates, restyles and removes real X windows over one xcb connection that the whole process
 * shares, so that tests have windows with known properties to look at. A HelperWindows object
 * remembers the ids of its windows and of its root pixmap and removes them in its destructor,
 * while the connection stays open for the next object. Requests are queued by xcb, so the public
 * methods end with a flush, or with a round trip where the server must be done before the caller
 * goes on. They expect ok() to be true.
 */
#include "platform/screens/test_windows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb_icccm.h>

namespace tw::test {

namespace {
// One connection for the whole test program. A connection closed and opened
// again can get the same resource ids back, and a window manager still
// finishing with the old window would then move or unmap the new one.
xcb_connection_t* sharedConnection(int* screenNumber) {
    static int n = 0;
    static xcb_connection_t* c = [] {
        xcb_connection_t* conn = xcb_connect(nullptr, &n);
        // xcb_connect reports failure through an object in an error state, which still has to be
        // freed. Null is kept from then on, so a failed connection is not tried again.
        if (conn && xcb_connection_has_error(conn)) {
            xcb_disconnect(conn);
            conn = nullptr;
        }
        return conn;
    }();
    *screenNumber = n;
    return c;
}
} // namespace

HelperWindows::HelperWindows() {
    int n = 0;
    c_ = sharedConnection(&n);
    if (!c_) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    // The server lists its screens in order, so n steps reach the default one: for a display of
    // :0.1, n is 1 and one step is made.
    for (int i = 0; i < n; ++i) xcb_screen_next(&it);
    screen_ = it.data;
}

HelperWindows::~HelperWindows() {
    if (!c_) return;
    // The connection outlives this object, so the server would keep the pixmap and the windows for
    // the tests that follow unless they are removed here.
    setRootPixmap(std::nullopt);
    for (xcb_window_t w : made_) xcb_destroy_window(c_, w);
    xcb_flush(c_);
}

xcb_atom_t HelperWindows::atom(const char* name) {
    // The 0 lets the server create an atom it does not know yet. Each call waits for a reply.
    auto r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? xcb_atom_t(r->atom) : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

xcb_window_t HelperWindows::make(const HelperWindowSpec& s) {
    const xcb_window_t w = xcb_generate_id(c_);
    const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT;
    // The values must stand in the order of their mask bits, lowest first: the background pixel,
    // then override-redirect.
    const uint32_t values[] = {s.color, s.overrideRedirect ? 1u : 0u};
    // Checked, so the window exists on the server before anyone looks for it.
    auto ck = xcb_create_window_checked(c_, XCB_COPY_FROM_PARENT, w, screen_->root, s.geometry.x(), s.geometry.y(),
                                        s.geometry.width(), s.geometry.height(), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                        screen_->root_visual, mask, values);
    if (xcb_generic_error_t* e = xcb_request_check(c_, ck)) {
        std::fprintf(stderr, "helper window: create failed (X error %d)\n", e->error_code);
        std::free(e);
    }
    xcb_size_hints_t hints{};
    // The 1 marks position and size as chosen by the user, which window managers respect more than
    // a program's own wish.
    xcb_icccm_size_hints_set_position(&hints, 1, s.geometry.x(), s.geometry.y());
    xcb_icccm_size_hints_set_size(&hints, 1, s.geometry.width(), s.geometry.height());
    xcb_icccm_set_wm_normal_hints(c_, w, &hints);
    // The length is passed along because the class holds two strings, each ended by a zero byte.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, s.wmClass.size(),
                        s.wmClass.constData());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, s.title.size(),
                        s.title.constData());
    if (s.pid) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &*s.pid);
    if (!s.types.isEmpty()) {
        std::vector<xcb_atom_t> t;
        for (const QByteArray& n : s.types) t.push_back(atom(n.constData()));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, t.size(),
                            t.data());
    }
    if (!s.states.isEmpty()) {
        std::vector<xcb_atom_t> t;
        for (const QByteArray& n : s.states) t.push_back(atom(n.constData()));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, t.size(), t.data());
    }
    if (s.undecorated) {
        // The first field holds flags: 2 says that the third field, the decorations, counts, and
        // its 0 asks for none.
        const uint32_t motif[5] = {2 /* decorations */, 0, 0, 0, 0};
        const xcb_atom_t a = atom("_MOTIF_WM_HINTS");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, a, a, 32, 5, motif);
    }
    if (s.opacity) setOpacity(w, *s.opacity);
    for (const auto& [r, color] : s.patches) {
        // Patches are mapped while their parent is still unmapped, so they appear together with
        // it. They are not put in made_, since destroying the parent destroys them too.
        const xcb_window_t p = xcb_generate_id(c_);
        const uint32_t v[] = {color};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, p, w, r.x(), r.y(), r.width(), r.height(), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL, v);
        xcb_map_window(c_, p);
    }
    // Mapped last, so that the window manager finds the hints and properties in place when it
    // first handles the window.
    xcb_map_window(c_, w);
    xcb_flush(c_);
    made_.push_back(w);
    return w;
}

void HelperWindows::setOpacity(xcb_window_t w, double opacity) {
    // Scales 0 to 1 onto the full 32-bit range and cuts the fraction: 0.5 becomes 2147483647.
    // Values outside 0 to 1 do not fit.
    const uint32_t v = static_cast<uint32_t>(opacity * 4294967295.0);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 32, 1, &v);
    xcb_flush(c_);
}

void HelperWindows::destroy(xcb_window_t w) {
    xcb_destroy_window(c_, w);
    xcb_flush(c_);
    // Forgotten here, or the destructor would destroy the same id a second time.
    std::erase(made_, w);
}

// A round trip, not only a flush: the program under test reads the server on
// a connection of its own, and must find every request here already done.
void HelperWindows::flush() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

void HelperWindows::fillRect(xcb_window_t w, const QRect& r, uint32_t color) {
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, w, XCB_GC_FOREGROUND, &color);
    const xcb_rectangle_t rect{int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())};
    xcb_poly_fill_rectangle(c_, w, gc, 1, &rect);
    xcb_free_gc(c_, gc);
    // Waits for a reply, so the pixels are painted when this returns.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

void HelperWindows::setRootPixmap(std::optional<uint32_t> color) {
    const xcb_atom_t prop = atom("_XROOTPMAP_ID");
    // The old pixmap goes first in either case, and the property before the pixmap, so that nobody
    // is led to a freed id. Without a colour the work ends there; a colour of 0 still makes a
    // pixmap.
    if (rootPixmap_) {
        xcb_delete_property(c_, screen_->root, prop);
        xcb_free_pixmap(c_, rootPixmap_);
        rootPixmap_ = 0;
    }
    if (color) {
        rootPixmap_ = xcb_generate_id(c_);
        xcb_create_pixmap(c_, screen_->root_depth, rootPixmap_, screen_->root, screen_->width_in_pixels,
                          screen_->height_in_pixels);
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, rootPixmap_, XCB_GC_FOREGROUND, &*color);
        const xcb_rectangle_t all{0, 0, screen_->width_in_pixels, screen_->height_in_pixels};
        xcb_poly_fill_rectangle(c_, rootPixmap_, gc, 1, &all);
        xcb_free_gc(c_, gc);
        // Published only after the fill, so a reader that finds the id finds a painted pixmap.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, screen_->root, prop, XCB_ATOM_PIXMAP, 32, 1, &rootPixmap_);
    }
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}


} // namespace tw::test
