// The clock of bench/card-time.py: presses Copy Screen's hot key
// (Ctrl+Shift+1) through XTEST and times, from the key going down, what a
// user meets: the grab's card mapped on the root (the first window of the
// program mapped after the press), the clipboard taken (its CLIPBOARD owner
// set: the program is the only client that takes it) and, when a folder
// is named, the saved file there (its first visible name). One line a press: "card_ms clip_ms save_ms",
// -1 for what did not come within 30 s.
//   card_time_probe <program pid> <presses> <gap ms> [save folder]
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

// The window's _NET_WM_PID, or 0.
uint32_t pidOf(xcb_connection_t* c, xcb_window_t w, xcb_atom_t netWmPid) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, netWmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    uint32_t pid = 0;
    if (r && xcb_get_property_value_length(r) >= 4) std::memcpy(&pid, xcb_get_property_value(r), 4);
    free(r);
    return pid;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: card_time_probe <pid> <presses> <gap ms> [save folder]\n");
        return 2;
    }
    const uint32_t pid = uint32_t(std::strtoul(argv[1], nullptr, 10));
    const int presses = std::atoi(argv[2]);
    const int gapMs = std::atoi(argv[3]);
    const char* folder = argc > 4 ? argv[4] : nullptr;

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!fixes || !fixes->present) return 1;
    free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
    const xcb_atom_t netWmPid = atom(c, "_NET_WM_PID");
    const xcb_window_t watcher = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, watcher, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_xfixes_select_selection_input(c, watcher, clipboard, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c);
    const auto code = [syms](xcb_keysym_t sym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, sym);
        const xcb_keycode_t k = codes ? codes[0] : 0;
        free(codes);
        return k;
    };
    const xcb_keycode_t ctrl = code(0xffe3), shift = code(0xffe1), one = code(0x31);
    const auto fake = [c](uint8_t type, xcb_keycode_t k) {
        xcb_test_fake_input(c, type, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    };
    xcb_flush(c);

    const int inotify = folder ? inotify_init1(IN_NONBLOCK) : -1;
    if (inotify >= 0) inotify_add_watch(inotify, folder, IN_CREATE | IN_MOVED_TO);
    const int selectionNotify = fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;

    for (int press = 0; press < presses; ++press) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) free(e);
        if (inotify >= 0) {
            char drop[4096];
            while (read(inotify, drop, sizeof drop) > 0) {
            }
        }
        fake(XCB_KEY_PRESS, ctrl);
        fake(XCB_KEY_PRESS, shift);
        xcb_flush(c);
        usleep(5000);
        const Clock::time_point t0 = Clock::now();
        fake(XCB_KEY_PRESS, one);
        xcb_flush(c);
        usleep(8000);
        fake(XCB_KEY_RELEASE, one);
        fake(XCB_KEY_RELEASE, shift);
        fake(XCB_KEY_RELEASE, ctrl);
        xcb_flush(c);
        double card = -1, clip = -1, save = folder ? -1 : 0;
        while ((card < 0 || clip < 0 || save < 0) && msSince(t0) < 30000) {
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {inotify, POLLIN, 0}};
            ::poll(fds, inotify >= 0 ? 2 : 1, 2);
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                const double at = msSince(t0);
                const int type = e->response_type & 0x7f;
                if (type == XCB_MAP_NOTIFY && card < 0) {
                    const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                    if (pidOf(c, m->window, netWmPid) == pid) card = at;
                } else if (type == selectionNotify && clip < 0) {
                    // The program is the only one in the session that takes it (its
                    // owner window carries no pid).
                    const auto* s = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(e);
                    if (s->owner != XCB_WINDOW_NONE) clip = at;
                }
                free(e);
            }
            if (inotify >= 0 && (fds[1].revents & POLLIN)) {
                alignas(inotify_event) char buf[4096];
                const ssize_t n = read(inotify, buf, sizeof buf);
                for (ssize_t at = 0; at < n;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                    if (save < 0 && ev->len > 0 && ev->name[0] != '.') save = msSince(t0);
                    at += ssize_t(sizeof(inotify_event) + ev->len);
                }
            }
        }
        std::printf("%.1f %.1f %.1f\n", card, clip, save);
        std::fflush(stdout);
        usleep(useconds_t(gapMs) * 1000);
    }
    xcb_key_symbols_free(syms);
    xcb_disconnect(c);
    return 0;
}
