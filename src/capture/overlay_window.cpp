/*
 * Creates a native full-screen window, fits it to a screen rectangle, hosts one view stretched
 * over it, and offers that view's keys to the controller before Qt's default handling. The free
 * functions talk to the X server directly over two connections: grabs and pointer requests go
 * through Qt's own, while active-window lookups, existence checks and activation requests go
 * through the shared one. grabInput and releaseInput are tied together by one flag, so a release
 * without a successful grab before it does nothing. Without a usable connection the functions
 * return an empty or false result instead of failing.
 */
#include "capture/overlay_window.h"

#include "capture/overlay_controller.h"
#include "platform/hotkeys.h"
#include "platform/panels.h"
#include "platform/screens.h"
#include "platform/x11.h"
#include "system/log.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>
#include <qguiapplication_platform.h>
#include <cstdlib>
#include <xcb/xcb.h>

namespace tw {

namespace {

// Grabs belong to the connection that makes them, so using Qt's delivers the grabbed events to
// Qt's event loop. Null without an application object or when Qt does not run on X11.
xcb_connection_t* qtConnection() {
    if (auto* app = qGuiApp)
        if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>()) return x11->connection();
    return nullptr;
}

// True from a successful grabInput until releaseInput, also when the keyboard itself is held by
// the hot keys' thread.
bool gHoldsInput = false;

} // namespace

OverlayWindow::OverlayWindow(QScreen* screen, const QRect& frameList, bool seeThrough)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint),
      seeThrough_(seeThrough) {
    // The pool holds these windows in unique_ptr, so Qt must not delete one on close as well.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_QuitOnClose, false);
    // Set before create() below, because the native window's alpha channel is settled when it is
    // created.
    if (seeThrough_) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    } else {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    setAutoFillBackground(false);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setWindowTitle(QStringLiteral("Tarnwick selection"));
    // Forces the native window into being now; before this windowHandle() is null and the
    // setScreen below would be skipped.
    create();
    // Our floating panels, unmanaged as this window is, stay under it.
    OwnPanels::addShield(this);
    if (QWindow* w = windowHandle(); w && screen) w->setScreen(screen);
    setGeometry(frameList);
    // One more attempt, whose result is not checked here; the pool compares the geometry again
    // before it reuses a kept window.
    if (geometry() != frameList) {
        twLog.error("overlay window landed at %{public}s for screen %{public}s; moving it",
                    QStringLiteral("{{%1, %2}, {%3, %4}}").arg(x()).arg(y()).arg(width()).arg(height()),
                    QStringLiteral("{{%1, %2}, {%3, %4}}")
                        .arg(frameList.x())
                        .arg(frameList.y())
                        .arg(frameList.width())
                        .arg(frameList.height()));
        setGeometry(frameList);
    }
}

OverlayWindow::~OverlayWindow() = default;

// Passing the view already shown changes nothing. The old view is deleted through the event loop,
// so a call made from one of its own handlers does not destroy it while it still runs.
void OverlayWindow::setContentView(QWidget* view) {
    if (content_ == view) return;
    if (content_) {
        content_->hide();
        content_->deleteLater();
        content_->setParent(nullptr);
    }
    content_ = view;
    if (view) {
        view->setParent(this);
        view->setGeometry(rect());
        // setParent hides a widget, so the view has to be shown again even if it was visible
        // before.
        view->show();
    }
}

double OverlayWindow::backingScale() const {
    if (const QWindow* w = windowHandle()) return w->devicePixelRatio();
    return devicePixelRatioF();
}

void OverlayWindow::orderFront() {
    show();
    raise();
}

void OverlayWindow::orderOut() { hide(); }

void OverlayWindow::keyPressEvent(QKeyEvent* e) {
    if (controller && controller->handleKey(OverlayKey::of(*e))) return;
    QWidget::keyPressEvent(e);
}

void OverlayWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (content_) content_->setGeometry(rect());
}

namespace OverlayX {

// Empty when the property is missing, has no entries or names window 0. The pid stays empty if the
// window publishes none.
std::optional<ActiveWindow> activeWindow() {
    x11::Connection* x = x11::Connection::shared();
    if (!x) return std::nullopt;
    const auto ids = x11::cardinals(*x, x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!ids || ids->empty() || (*ids)[0] == 0) return std::nullopt;
    ActiveWindow a;
    a.window = (*ids)[0];
    if (auto pid = x11::cardinals(*x, a.window, x->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL); pid && !pid->empty())
        a.pid = static_cast<int32_t>((*pid)[0]);
    return a;
}

bool windowExists(uint32_t window) {
    x11::Connection* x = x11::Connection::shared();
    if (!x || window == 0) return false;
    // A window that is gone makes the server answer with an error, which arrives here as a null
    // reply; free accepts null.
    auto* r = xcb_get_window_attributes_reply(x->c(), xcb_get_window_attributes(x->c(), window), nullptr);
    const bool ok = r != nullptr;
    free(r);
    return ok;
}

void requestActivation(uint32_t window) {
    x11::Connection* x = x11::Connection::shared();
    if (!x || window == 0) return;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = x->atom("_NET_ACTIVE_WINDOW");
    ev.data.data32[0] = 2;  // a pager's request: the window manager honours it
    ev.data.data32[1] = XCB_CURRENT_TIME;
    ev.data.data32[2] = 0;
    // The message goes to the root window, where the window manager listens through these two
    // masks; ev.window names the target.
    xcb_send_event(x->c(), 0, x->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(x->c());
}

// Either both devices end up held for the session or the call returns false with the pointer given
// back, so a caller can simply retry.
bool grabInput(QWidget* window) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window) return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // The pointer first: while it cannot be had, a keyboard that a hot key
    // took for this session stays taken where it is.
    // Owner events: each of our windows keeps getting the pointer events
    // over it, as without the grab; nothing else gets any.
    const uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                          XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                          XCB_EVENT_MASK_LEAVE_WINDOW;
    auto* p = xcb_grab_pointer_reply(c,
                                     xcb_grab_pointer(c, 1, id, mask, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                      XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                     nullptr);
    const bool pointer = p && p->status == XCB_GRAB_STATUS_SUCCESS;
    free(p);
    if (!pointer) return false;
    if (TakenKeyboard::taken()) {
        // The hot keys' thread holds the keyboard for this session (a hot
        // key took it, or the session asked): it stays taken there, its keys
        // told to the session, never handed on (a hand-over between two
        // connections would let keys slip to the window below).
        gHoldsInput = true;
        return true;
    }
    // Owner events are off here, unlike for the pointer: keys are reported to this window even if
    // another of our windows has the focus.
    auto* k = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, id, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool keyboard = k && k->status == XCB_GRAB_STATUS_SUCCESS;
    free(k);
    if (!keyboard) {
        // Undoes the pointer grab, which would otherwise keep clicks from other programs although
        // the call failed.
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        xcb_flush(c);
        return false;
    }
    gHoldsInput = true;
    return true;
}

void releaseInput() {
    if (!gHoldsInput) return;
    gHoldsInput = false;
    if (xcb_connection_t* c = qtConnection()) {
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        // Harmless when the hot keys' thread took the keyboard on another connection: an ungrab
        // affects just the grabs of the client that sends it.
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
}

bool holdsInput() { return gHoldsInput; }

std::optional<bool> primaryButtonDown() {
    xcb_connection_t* c = qtConnection();
    x11::Connection* x = x11::Connection::shared();
    if (!c || !x) return std::nullopt;
    auto* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, x->root()), nullptr);
    if (!r) return std::nullopt;
    // The mask combines buttons and modifiers, so one bit is tested: 0x110 (button 1 with Mod2)
    // gives 0x100, hence true, while 0x010 gives 0, hence false.
    const bool down = (r->mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0;
    free(r);
    return down;
}

bool warpPointer(const Point& listPoint) {
    xcb_connection_t* c = qtConnection();
    x11::Connection* x = x11::Connection::shared();
    if (!c || !x) return false;
    // The server counts in native pixels, so the point is converted as a rectangle of zero size
    // and its origin is used.
    const QRect native = screens::listToNative(Rect(listPoint.x, listPoint.y, 0, 0));
    // With no source window the move is unconditional, and with the root as destination the
    // coordinates are absolute.
    xcb_warp_pointer(c, XCB_NONE, x->root(), 0, 0, 0, 0, int16_t(native.x()), int16_t(native.y()));
    xcb_flush(c);
    return true;
}

} // namespace OverlayX

} // namespace tw
