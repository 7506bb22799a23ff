#pragma once
// What each letter and punctuation key types on the keyboard layout in
// use, so shortcuts are named and defaulted the way the user's keyboard is
// labelled. One process-wide table, kept by the hot-key centre.
#include "platform/keys.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace tw {

class KeyLayout {
public:
    using Names = std::map<uint32_t, QString>;

    // Key code -> the upper-case character that key types; empty until the
    // first refresh; never holds the digit keys.
    static const Names& names();

    // Rebuilds the table from the keyboard of the application's X connection;
    // true when it changed. No keyboard leaves it as it is.
    static bool refresh();
    // The same from a given layout (none: nothing changes).
    static bool refresh(const std::optional<keys::KeyboardSource>& source);
    // The table a layout gives, through a translation of key code to text.
    static Names table(const std::function<std::optional<QString>(uint32_t)>& translate);
    // What one key types without modifiers on a given layout.
    static std::optional<QString> character(uint32_t keyCode, const keys::KeyboardSource& on);
    // The lowest key code whose name is exactly the given text.
    static std::optional<uint32_t> keyCode(const QString& typing);

    // Empties the table (a fresh process's state).
    static void reset();
};

} // namespace tw
