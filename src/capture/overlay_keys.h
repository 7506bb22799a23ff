#pragma once
// The keys of a selection session: Escape ends it; Space turns window
// picking on and off over frozen pictures; "c" copies the colour under the
// pointer (Shift: the contrast line), "f" steps the loupe's colour format,
// "r" turns the pixel ruler on and off (the letters only without Ctrl, Alt
// or Super, which make them some other program's or a hot key's); the
// arrows move the pointer by a point (Shift: ten), kept on its display
// unless a drag is under way.
#include "system/geometry.h"

#include <QString>
#include <cstdint>
#include <vector>

class QKeyEvent;

namespace tw {

struct TakenKey;

class OverlayView;

// One key press as the overlay reads it: the keyboard's key code (the
// stored shortcut codes: 53 Escape, 49 Space, 123-126 arrows), the
// characters it types ignoring modifiers, lower-cased, Shift, and whether it
// is an auto-repeat of a held key (a held arrow keeps moving the pointer;
// every other key acts once however long it is held), and whether Ctrl,
// Alt or Super is held.
struct OverlayKey {
    uint32_t code = 0;
    QString chars;
    bool shift = false;
    bool repeat = false;
    bool chord = false;
    static OverlayKey of(const QKeyEvent& e);
    // A press typed before the overlay held the keyboard itself (repeat left false).
    static OverlayKey of(const TakenKey& k);
};

// What the keys act on: the session's views, the pointer and the session.
class OverlayKeyTarget {
public:
    virtual std::vector<OverlayView*> views() const = 0;
    virtual Point pointerLocation() const = 0;
    // Moves the pointer (global points); false when it could not.
    virtual bool warpPointer(const Point& global) = 0;
    virtual void cancelSession() = 0;
    virtual void toggleWindowPicking() = 0;
    virtual void toggleRuler() = 0;

protected:
    ~OverlayKeyTarget() = default;
};

namespace OverlayKeyTable {
// Runs the key's command; false when the key is not the overlay's, so it
// goes on to the standard handling.
bool handle(const OverlayKey& key, OverlayKeyTarget& target);
} // namespace OverlayKeyTable

} // namespace tw
