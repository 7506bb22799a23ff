#pragma once
// What the keystroke display of a take shows, as plain values: the text of
// one key press (modifiers and a key name, or typed characters), the
// running text that merges presses that follow each other closely, and the
// label's size and place inside the recorded area. Modifiers are named the
// Linux way ("Ctrl+C"), in the order the program names shortcuts
// everywhere. Rectangles are in the y-up global space.
#include "recording/take_choices.h"
#include "system/geometry.h"

#include <QString>
#include <cstdint>
#include <optional>

class QFont;

namespace tw {

namespace KeystrokeText {

// The modifiers of a press (platform/input's KeyModifier bits).
// "Super+Ctrl+Alt+Shift+" for the ones present, in that order.
QString symbols(uint8_t modifiers);

// The display name of a key by its Apple key code: the named keys (Return,
// Tab, Space, the arrows, F1 to F12 ...); none for the others.
std::optional<QString> named(uint32_t keyCode);

// One press as shown: the text, and whether it is plain typing.
struct Entry {
    QString text;
    bool typing = false;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// The entry of a press: the key's Apple code (none for keys without one),
// the modifiers held, what the key types without modifiers (`base`) and
// with them (`typed`). Shortcuts are keys pressed with Ctrl, Alt or Super,
// and the named keys; "all" shows plain typing as well. Nothing for mode
// off, for keys with no name and nothing to type, and for texts holding
// control characters.
std::optional<Entry> entry(std::optional<uint32_t> keyCode, uint8_t modifiers, const QString& base,
                           const QString& typed, KeystrokeMode mode);

} // namespace KeystrokeText

// The running text of the display. A press within 1.2 s of the one before
// merges with it: the same shortcut again counts up ("Ctrl+C ×2"), typing
// after typing runs on (its last 24 characters); anything else starts over.
struct KeystrokeFeed {
    static constexpr double kMergeSeconds = 1.2;
    static constexpr int kTypingKept = 24;

    QString text;
    std::optional<KeystrokeText::Entry> last;
    double lastAt = -1e300;  // seconds of the monotonic clock
    int repeats = 1;

    void push(const KeystrokeText::Entry& entry, double at);
    friend bool operator==(const KeystrokeFeed&, const KeystrokeFeed&) = default;
};

// The label's look and place.
namespace KeystrokeLook {
inline constexpr double kShowSeconds = 1.6;
inline constexpr int kFadeMs = 200;

// The font's pixel size: 4.5% of the area's height (16 to 34) times the
// size's factor (0.75, 1.0, 1.4), rounded.
int fontSize(double areaHeight, KeystrokeSize size);
// The semibold font of that size.
QFont font(double areaHeight, KeystrokeSize size);
// The distance from the area's edge: 6% of its height, 8 to 28.
double margin(double areaHeight);
// The label's size for a text in a font, before it is fitted to the area.
Size labelSize(const QString& text, const QFont& font);
// Its corner radius: a third of its height, at most 12.
double cornerRadius(double height);
// The label's frame: `size` kept within the area less 16 points, centred,
// at the bottom (above the screen's lower edge of the visible frame) or the
// top (below its upper edge), `margin` in from the area's edge.
Rect labelFrame(const Rect& area, const Rect& visibleFrame, KeystrokePlace place, Size size, double margin);
} // namespace KeystrokeLook

} // namespace tw
