#pragma once
#include "support/test_env.h"
// Helper windows for tests under a private X server: made over their own
// xcb connection with a known geometry, class, owner pid, opacity, EWMH
// type and state, and painted with solid colour patches by the server.
#include <QByteArray>
#include <QList>
#include <QRect>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

namespace tw::test {

struct HelperWindowSpec {
    QRect geometry{100, 100, 300, 200};  // X pixels, position honoured by the window manager
    uint32_t color = 0xff0000;           // 0xRRGGBB background
    std::vector<std::pair<QRect, uint32_t>> patches;  // child windows of other colours, client-relative
    QByteArray wmClass = QByteArray("tw-helper\0TwHelper\0", 19);
    QByteArray title = "helper";
    std::optional<uint32_t> pid;  // _NET_WM_PID; nothing leaves it unset
    std::optional<double> opacity;
    QList<QByteArray> types;   // e.g. "_NET_WM_WINDOW_TYPE_DOCK"
    QList<QByteArray> states;  // e.g. "_NET_WM_STATE_ABOVE"
    bool overrideRedirect = false;
    bool undecorated = false;  // _MOTIF_WM_HINTS without decorations
};

class HelperWindows {
public:
    HelperWindows();
    ~HelperWindows();
    bool ok() const { return c_ != nullptr; }
    // Makes and maps a window; gives the client window id.
    xcb_window_t make(const HelperWindowSpec& spec);
    void destroy(xcb_window_t w);
    void setOpacity(xcb_window_t w, double opacity);
    // Fills a rectangle of a window with a core X request (the server
    // writes the pixel value as given: the fourth byte stays 0).
    void fillRect(xcb_window_t w, const QRect& r, uint32_t color);
    // A root pixmap of one colour named by _XROOTPMAP_ID (0 removes it).
    void setRootPixmap(std::optional<uint32_t> color);
    void flush();
    xcb_connection_t* connection() const { return c_; }

private:
    xcb_atom_t atom(const char* name);
    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    std::vector<xcb_window_t> made_;
    xcb_pixmap_t rootPixmap_ = 0;
};


} // namespace tw::test
