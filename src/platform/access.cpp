/*
 * Whether the screen may be read is decided here: a forced answer wins, otherwise a working shared
 * X connection counts as a grant. The remembered grant is looked at before that check, so once it
 * is set a forced refusal does not show through screenCaptureGrantedOnce until
 * forgetScreenCaptureGrant runs.
 */
#include "platform/access.h"

#include "platform/x11.h"

#include <atomic>

namespace tw::access {

namespace {
// -1 leaves the answer to the X connection, 0 refuses, 1 grants.
std::atomic<int> gOverride{-1};
std::atomic<bool> gGrantSeen{false};
} // namespace

bool screenCaptureGranted() {
    const int o = gOverride.load();
    if (o >= 0) return o == 1;
    x11::Connection* x = x11::Connection::shared();
    return x && x->ok();
}

bool screenCaptureGrantedOnce() { return screenCaptureGrantedOnce(&screenCaptureGranted); }

bool screenCaptureGrantedOnce(const std::function<bool()>& ask) {
    if (gGrantSeen.load()) return true;
    // An empty `ask` counts as a refusal. Refusals are not remembered, so the next call asks
    // again.
    if (!ask || !ask()) return false;
    gGrantSeen = true;
    return true;
}

void forgetScreenCaptureGrant() { gGrantSeen = false; }

void requestScreenCapture() {}

void setScreenCaptureOverride(std::optional<bool> granted) { gOverride = granted ? (*granted ? 1 : 0) : -1; }

std::optional<QString> sessionRefusal() {
    static const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"),
                                                                                   Qt::CaseInsensitive) == 0 ||
                                !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!wayland) return std::nullopt;
    return QStringLiteral("Log in to an X11 session to use Tarnwick");
}

} // namespace tw::access
