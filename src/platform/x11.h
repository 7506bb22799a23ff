#pragma once
// A private xcb connection to the X server named by DISPLAY, shared by the
// modules that talk to X from any thread (xcb serialises requests itself),
// with an atom cache and small property readers. The GUI thread's own Qt
// connection is never used from here, so background reads never race Qt.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <mutex>
#include <string>
#include <optional>
#include <unordered_map>
#include <vector>

#include <xcb/xcb.h>

namespace tw::x11 {

class Connection {
public:
    // The process-wide connection; nullptr when no X display can be opened
    // (offscreen tests, a Wayland session without XWayland).
    static Connection* shared();
    // A fresh connection of its own (tests and benchmarks that want their own).
    static Connection* open(const char* display = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* c() const { return c_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    bool ok() const;

    // Interned atoms, cached for the life of the connection.
    xcb_atom_t atom(const char* name);
    QString atomName(xcb_atom_t a);

    bool hasShm() const { return shm_; }
    bool shmPixmaps() const { return shmPixmaps_; }
    bool hasComposite() const { return composite_; }
    bool hasRandr() const { return randr_; }

    // True when a compositing manager owns _NET_WM_CM_S<screen>.
    bool compositingManagerRunning();
    // The window owning that selection, which names the manager that runs;
    // XCB_WINDOW_NONE when none does.
    xcb_window_t compositingManager();
    // True when an EWMH window manager announces itself on the root.
    bool ewmhWindowManager();

private:
    Connection(xcb_connection_t* c, int screenNumber);
    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    int screenNumber_ = 0;
    bool shm_ = false, shmPixmaps_ = false, composite_ = false, randr_ = false;
    std::mutex mu_;
    std::unordered_map<std::string, xcb_atom_t> atoms_;
};

// Whether the application's own X connection (Qt's, the GUI thread's) has
// broken: the X server ended or dropped us. False off X11.
bool applicationConnectionBroken();

// XInput 2's raw events on a connection of a reading thread's own. The
// extension's major opcode (what its events carry) when the server speaks
// version 2.`minMinor` or later (raw events came with 2.0; from 2.1 they
// come whatever grabs other clients hold), else nothing.
std::optional<uint8_t> rawInputOpcode(xcb_connection_t* c, uint16_t minMinor);
// Asks for the raw events of `mask` (XCB_INPUT_XI_EVENT_MASK_RAW_*) of all
// the master devices, on `root`; a mask of 0 asks for none any more.
void selectRawInput(xcb_connection_t* c, xcb_window_t root, uint32_t mask);

// Property readers; nothing when the property is absent or of another shape.
std::optional<std::vector<uint32_t>> cardinals(Connection& x, xcb_window_t w, xcb_atom_t prop,
                                               xcb_atom_t type = XCB_ATOM_ANY, uint32_t maxItems = 1u << 16);
std::optional<QByteArray> bytes(Connection& x, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type = XCB_ATOM_ANY);

// A property read in flight, so many windows can be asked in one round trip.
struct PendingProperty {
    xcb_get_property_cookie_t cookie{};
    static PendingProperty ask(Connection& x, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t longs);
    // The reply's 32-bit items (format 32), or nothing.
    std::optional<std::vector<uint32_t>> cardinals(Connection& x);
    // The reply's bytes (format 8), or nothing.
    std::optional<QByteArray> bytes(Connection& x);
};

} // namespace tw::x11
