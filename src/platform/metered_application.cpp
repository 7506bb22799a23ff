#include "platform/metered_application.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QScopeGuard>

#include <sys/socket.h>

#include <xcb/xcb.h>

namespace tw {

namespace {

// The X events Qt's X plugin handles itself, outside any event of Qt's, by
// name (the others pass into Qt's events, which the meter names).
const char* xEventName(uint8_t type) {
    switch (type) {
    case XCB_KEY_PRESS: return "X KeyPress";
    case XCB_KEY_RELEASE: return "X KeyRelease";
    case XCB_BUTTON_PRESS: return "X ButtonPress";
    case XCB_BUTTON_RELEASE: return "X ButtonRelease";
    case XCB_MOTION_NOTIFY: return "X MotionNotify";
    case XCB_EXPOSE: return "X Expose";
    case XCB_CONFIGURE_NOTIFY: return "X ConfigureNotify";
    case XCB_PROPERTY_NOTIFY: return "X PropertyNotify";
    case XCB_SELECTION_CLEAR: return "X SelectionClear";
    case XCB_SELECTION_REQUEST: return "X SelectionRequest";
    case XCB_SELECTION_NOTIFY: return "X SelectionNotify";
    case XCB_CLIENT_MESSAGE: return "X ClientMessage";
    case XCB_GE_GENERIC: return "X GenericEvent";
    case 0: return "X error";
    default: return "X event";
    }
}

class XEventsToMeter final : public QAbstractNativeEventFilter {
public:
    explicit XEventsToMeter(HoldMeter& meter) : meter_(meter) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type == "xcb_generic_event_t")
            meter_.outside(xEventName(static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f));
        return false;
    }

private:
    HoldMeter& meter_;
};

} // namespace

MeteredApplication::MeteredApplication(int& argc, char** argv, HoldMeter::Logging logging)
    : QApplication(argc, argv), meter_(std::make_unique<HoldMeter>(logging)) {
    xEvents_ = std::make_unique<XEventsToMeter>(*meter_);
    installNativeEventFilter(xEvents_.get());
    // The X server at the other end of a local connection: its waits for a
    // core are the machine's load, not the GUI thread's holds.
    if (auto* x11 = nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* c = x11->connection()) {
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(xcb_get_file_descriptor(c), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0)
                meter_->serverIs(peer.pid);
        }
    }
}

MeteredApplication::~MeteredApplication() { removeNativeEventFilter(xEvents_.get()); }

bool MeteredApplication::notify(QObject* receiver, QEvent* event) {
    meter_->enter(receiver, event);
    const auto left = qScopeGuard([this] { meter_->leave(); });
    return QApplication::notify(receiver, event);
}

const HoldMeter* MeteredApplication::meterOfApp() {
    const auto* app = qobject_cast<const MeteredApplication*>(QCoreApplication::instance());
    return app ? &app->meter() : nullptr;
}

} // namespace tw
