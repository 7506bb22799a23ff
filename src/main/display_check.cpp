/*
 * Tests whether Qt's xcb platform could start by opening a short-lived connection to the X server
 * and closing it again.
 */
#include "main/display_check.h"

#include <xcb/xcb.h>

namespace tw {

std::optional<QString> displayProblem() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // An unset platform is tested as xcb, because the callers set xcb in that case.
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")))
        return std::nullopt;  // offscreen and the like need no display
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("DISPLAY is not set");
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    // xcb_connect reports failure through the returned connection, not by null, so a failed one is
    // disconnected too.
    const bool failed = xcb_connection_has_error(c) != 0;
    xcb_disconnect(c);
    if (failed)
        return QStringLiteral("cannot open the X display \"%1\"").arg(QString::fromLocal8Bit(display));
    return std::nullopt;
}

} // namespace tw
