#pragma once
// The editor window's own shortcuts, in one table: the keys a window-wide
// key filter takes before any view sees them (close, copy, save, upload,
// print, the open commands...). Every other key goes to the canvas. Keys are
// stored as the Apple key codes and masks shortcuts keep everywhere
// (Command is Ctrl, Option Alt, Control Super); menus, tooltips and the
// shortcut sheet show them in Linux spelling ("Ctrl+Shift+S").
#include "core/shortcut.h"
#include "editor/model/editor_memory.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace tw {

// The setting names of the editor live in this namespace too (editor_memory.h).
namespace EditorKeys {

enum class Action { escape, close, copy, save, saveAs, upload, copyText, print, openImage, openClipboard, openSettings };

struct Binding {
    Action action;
    Shortcut key;      // key code and exact modifier mask
    const char* what;  // what the key does, as the shortcut sheet says it
};

// The shortcuts, one row per action, in the order of Action.
const std::array<Binding, 11>& table();
// The action of a key code and modifier mask; only Shift, Ctrl, Alt and
// Super count, and they must match exactly. None for any other key.
std::optional<Action> action(uint16_t keyCode, uint32_t flags);
// The key of an action as menus and tooltips show it: "Ctrl+Shift+S", "Esc".
QString keyText(Action action);

} // namespace EditorKeys

// Commands of the editor window that its text commands carry out: reading
// the text (Ctrl+O, the More menu), copying the region (Ctrl+C over a region)
// and covering sensitive text (the More menu). The window asks for them
// through its textCommandAsked signal, which it answers itself.
enum class EditorTextCommand { copyText, copySelection, redactSensitive };

} // namespace tw
