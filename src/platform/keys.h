#pragma once
// Keys by their place on the keyboard. Shortcuts are stored with the key
// codes of the Apple keyboard layout tables (so stored settings and imports
// keep their meaning); a fixed table maps each such code to the Linux input
// (evdev) code of the same physical key, and X keycodes are evdev codes + 8.
// What a key types comes from an XKB keymap through xkbcommon.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

struct xkb_keymap;
struct xcb_connection_t;

namespace tw::keys {

inline constexpr uint32_t kXKeycodeOffset = 8;

std::optional<uint32_t> evdevForCarbon(uint32_t carbonKeyCode);
std::optional<uint32_t> carbonForEvdev(uint32_t evdevCode);
std::optional<uint32_t> xKeycodeForCarbon(uint32_t carbonKeyCode);
std::optional<uint32_t> carbonForXKeycode(uint32_t xKeycode);

// One keyboard layout: a compiled keymap and one of its layouts (XKB groups).
class KeyboardSource {
public:
    // Compiles a keymap from rule names; needs the XKB data files, no X server.
    static std::optional<KeyboardSource> fromNames(const QString& layout, const QString& variant = {},
                                                   const QString& options = {},
                                                   const QString& model = QStringLiteral("pc105"),
                                                   const QString& rules = QStringLiteral("evdev"));
    // The keyboard of an X connection, at the layout in effect when that one
    // can type the Latin letters, else at the first layout that can; none
    // when the server has no XKB or no layout types Latin letters.
    static std::optional<KeyboardSource> currentX11(xcb_connection_t* connection);
    // The same for the application's own X connection; none off X11.
    static std::optional<KeyboardSource> current();

    KeyboardSource withLayout(uint32_t index) const;
    uint32_t layoutIndex() const { return layout_; }
    uint32_t layoutCount() const;
    QString layoutName() const;

    // What the key types on this layout without modifiers; none for keys the
    // table does not know, keys without a symbol and dead keys.
    std::optional<QString> character(uint32_t carbonKeyCode) const;
    // True when the keys of the main block type all 26 Latin letters.
    bool typesLatinLetters() const;

private:
    std::shared_ptr<xkb_keymap> keymap_;
    uint32_t layout_ = 0;
};

} // namespace tw::keys
