#pragma once
// The standard editing keys (Ctrl+Z, Ctrl+Shift+Z, Ctrl+X, Ctrl+C, Ctrl+V,
// Ctrl+A) for every text field of the application, on every keyboard
// layout: one application-wide key filter turns them into the field's own
// editing actions, and keeps copy and cut away from password fields. A
// paste reads the clipboard in the background (platform/text_paste.h),
// which also takes every field's other pastes from the install on.
#include <QString>
#include <cstdint>
#include <optional>

namespace tw {

class EditKeys {
public:
    enum class Action { undo, redo, cut, copy, paste, selectAll };

    // Installs the filter once; later calls do nothing.
    static void install();
    static bool isInstalled();

    // The decision for one key press: the characters of the key without
    // modifiers (may be none), its key code, the held modifiers as a stored
    // shortcut mask, and whether the field is a password field.
    static std::optional<Action> action(const std::optional<QString>& characters, uint32_t keyCode,
                                        uint32_t modifiers, bool secure);
    // The slot of Qt's text widgets that performs the action.
    static const char* slotName(Action action);
};

} // namespace tw
