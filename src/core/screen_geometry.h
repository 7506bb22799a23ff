#pragma once
// Which screens exist and may be used, which displays another program has
// taken over with a full-screen window, and where a global rectangle lands:
// its display, its display-local rectangle and its pixel size.
#include "platform/screens.h"
#include "platform/windows.h"
#include "system/geometry.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class QScreen;

namespace tw {

using DisplayIDSet = std::set<uint32_t>;

// Where one grab came from.
struct CaptureTarget {
    uint32_t displayID = 0;
    Rect globalRect;   // clipped to the display, global space
    Rect localRect;    // the same in the display's local space (top-left origin, y down)
    int pixelWidth = 1;
    int pixelHeight = 1;
    double scale = 1;
    Rect screenFrame;
    Rect visibleFrame;
    friend bool operator==(const CaptureTarget&, const CaptureTarget&) = default;
};

namespace ScreenGeometry {

struct ScreenInfo {
    uint32_t displayID = 0;
    Rect frame;         // global space
    Rect visibleFrame;  // global space
    double scale = 1;
    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

struct WindowSample {
    int32_t pid = 0;
    int layer = 0;
    double alpha = 1.0;
    Rect bounds;  // window-list space
};

struct DisplayBounds {
    uint32_t id = 0;
    Rect bounds;  // window-list space
};

// GUI thread. One entry per screen that has a display number, system order.
std::vector<DisplayBounds> displaySnapshot();
// Any thread. The displays another program covers with a full-screen window.
DisplayIDSet readTakenOverDisplayIDs(const std::vector<DisplayBounds>& displays);
// The rule itself, over a window list already read (front to back).
DisplayIDSet takenOverIDs(const std::vector<DisplayBounds>& displays, const WindowList& windows, int32_t ownPid,
                          int screenSaverLevel = WindowLevel::ScreenSaver);

// GUI thread. Screens not taken over; with no set given, the taken-over
// cache's current set.
QList<QScreen*> usableScreens(const std::optional<DisplayIDSet>& taken = std::nullopt);
std::vector<ScreenInfo> currentScreens(const std::optional<DisplayIDSet>& taken = std::nullopt);

// Pure. The capture target of a global rectangle, or nothing when no screen
// holds at least one point by one point of it.
std::optional<CaptureTarget> target(const Rect& rect, const std::vector<ScreenInfo>& screens);

// "%.0f,%.0f %.0fx%.0f" of minX, minY, width, height.
QString rectString(const Rect& r);
// "display<id> <w>x<h>" of the target's screen frame, fractions cut off.
QString label(const CaptureTarget& t);

// GUI thread.
std::optional<uint32_t> displayID(QScreen* screen);
std::optional<Rect> screenUnderPointer();
// GUI thread. The first screen, in the system's order, whose frame holds the
// pointer; nothing when none does.
std::optional<SystemScreen> screenHoldingPointer();

// The taken-over set used when usableScreens() is given none; the
// taken-over cache installs itself here when it starts.
void setTakenOverProvider(std::function<DisplayIDSet()> provider);

} // namespace ScreenGeometry
} // namespace tw
