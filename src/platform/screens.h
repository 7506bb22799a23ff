#pragma once
// The system's screen list as the capture code reads it: one entry per
// monitor, the main (primary) screen first, each with a stable 32-bit
// display identifier (its RandR output id), its frame and visible frame in
// the global space (points, origin at the lower-left of the main screen,
// y up), its bounds in the window-list space (points, origin at the top-left
// of the main screen, y down) and its scale.
//
// The screen list itself is read on the GUI thread. The mapping between X
// pixels and window-list points is kept in a locked copy so that window-list
// reads and grabs can use it from any thread.
#include "system/geometry.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class QScreen;

namespace tw {

struct SystemScreen {
    QScreen* screen = nullptr;
    std::optional<uint32_t> displayID;  // nothing when no monitor matches
    Rect frame;           // global space
    Rect visibleFrame;    // global space, less panels and docks (_NET_WORKAREA)
    Rect bounds;          // window-list space
    double scale = 1;     // pixels per point
    QRect nativeGeometry; // X pixels on the root window
    QString name;
};

namespace screens {

// GUI thread. The screens in the system's order, the main one first.
std::vector<SystemScreen> list();
// GUI thread. The entry of one screen object.
std::optional<SystemScreen> info(QScreen* screen);
// GUI thread. The height of the main screen's frame in points (0 without screens).
double mainHeight();

// Conversions between the window-list and the global space (both points).
inline Rect listToGlobal(const Rect& r, double mainHeight) {
    return Rect(r.minX(), mainHeight - r.maxY(), r.width(), r.height());
}
inline Rect globalToList(const Rect& r, double mainHeight) { return listToGlobal(r, mainHeight); }
inline Point globalToList(const Point& p, double mainHeight) { return {p.x, mainHeight - p.y}; }

// One monitor of the pixel map: where its pixels lie on the root window and
// where its points lie in the window-list space.
struct PixelArea {
    QRect native;          // X pixels
    Point logicalOrigin;   // window-list points of native.topLeft()
    double scale = 1;
    uint32_t displayID = 0;
};

// Any thread. The pixel map as last seen on the GUI thread (refreshed on
// every screen change); without screens a single area of scale 1.
std::vector<PixelArea> pixelMap();
// X pixel rectangle -> window-list points, using the monitor that holds the
// rectangle's centre (else the main one).
Rect nativeToList(const QRect& native);
Rect nativeToList(const QRect& native, const std::vector<PixelArea>& map);
// Window-list points -> X pixels on the given display (or the one holding the centre).
QRect listToNative(const Rect& list, std::optional<uint32_t> displayID = std::nullopt);
// Display-local points of one display -> X pixels on the root window.
std::optional<PixelArea> area(uint32_t displayID);

// Screen changes: added, removed, moved, resized or work area changed.
class Watcher : public QObject {
    Q_OBJECT
public:
    static Watcher* instance();  // GUI thread, made on first use
Q_SIGNALS:
    void changed();
private:
    Watcher();
    void hook(QScreen* s);
};

// Re-reads the pixel map now (GUI thread); the watcher does it on every change.
void refreshPixelMap();

} // namespace screens
} // namespace tw
