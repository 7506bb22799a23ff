#pragma once
// What the canvas's widget hands the controller of a key event, and the
// pointer shapes the controller asks the widget to show. Plain values; the
// widget fills them from the toolkit's events.
#include "editor/canvas/canvas_types.h"

#include <QString>
#include <cstdint>

namespace tw {

// One key press or release.
struct KeyEvent {
    // The toolkit's key code (Qt::Key): layout-independent for the fixed keys
    // (Return, Tab, Space, Delete, Escape, arrows); for letters the letter
    // the layout gives, a Latin one while Ctrl is held.
    int key = 0;
    // What the key types with Shift and the layout applied but without Ctrl,
    // Alt or Super; empty for keys that type nothing.
    QString text;
    // Shift, Ctrl (command), Alt (option) and Super (control); Caps Lock and
    // the keypad are not modifiers here.
    Modifiers modifiers;
    // The physical key (the X keycode), 0 when unknown: a release is matched
    // to its press by it even when the layout changed in between.
    uint32_t scanCode = 0;
    // A repeat made by the keyboard while the key is held.
    bool autoRepeat = false;
};

// The pointer shapes of the canvas; the widget maps them onto the desktop's
// standard cursors.
enum class CanvasCursor { arrow, openHand, pointingHand, crosshair, iBeam, resizeUpDown, resizeLeftRight };

} // namespace tw
