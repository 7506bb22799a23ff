#pragma once
// One global key combination as it is stored: a key code of the Apple
// keyboard tables and a modifier mask of the same system. Stored settings
// and imports keep these numbers; on Linux Command is Ctrl, Option is Alt,
// Control is Super and Shift is Shift.
#include <Qt>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

class QJsonObject;
class QKeyEvent;
class QKeySequence;

namespace tw {

class PlistValue;

struct Shortcut {
    static constexpr uint32_t command = 0x100;  // Ctrl
    static constexpr uint32_t shift = 0x200;    // Shift
    static constexpr uint32_t option = 0x800;   // Alt
    static constexpr uint32_t control = 0x1000; // Super

    uint32_t keyCode = 0;
    uint32_t modifiers = 0;

    Shortcut() = default;
    Shortcut(uint32_t key, uint32_t mods) : keyCode(key), modifiers(mods) {}

    friend bool operator==(const Shortcut&, const Shortcut&) = default;
    friend auto operator<=>(const Shortcut&, const Shortcut&) = default;

    // "<keyCode>:<modifiers>" in decimal; Ctrl+Shift+2 is "19:768".
    QString storageString() const;
    // The reverse: two runs of decimal digits, each at most 4294967295,
    // parted by ":" (empty pieces are dropped). Nothing else reads.
    static std::optional<Shortcut> fromStorageString(const QString& text);
    // A combination the recorder accepts: F1-F19, Space or Return with any
    // modifiers, any other key only with Ctrl, Alt or Super held.
    static std::optional<Shortcut> fromKeyPress(uint32_t keyCode, uint32_t modifiers);
    // The same from a Qt key press on the X11 platform (native scan code =
    // X keycode); none for keys that have no code in the table.
    static std::optional<Shortcut> fromEvent(const QKeyEvent& event);
    // One hot-key value of Pikora's preferences: a text holding a JSON object
    // with the numbers "carbonKeyCode" and "carbonModifiers".
    static std::optional<Shortcut> fromPikoraJSON(const PlistValue& value);
    // The keyed record form: {"keyCode": n, "modifiers": n}. Both members must
    // be whole numbers within 0 .. 4294967295; other members are ignored.
    QJsonObject toJson() const;
    static std::optional<Shortcut> fromJson(const QJsonObject& record);

    // Human text in Linux spelling: "Ctrl+Shift+2", "Super+Alt+F5", "Ctrl+Key 123";
    // modifiers always in the order Super, Ctrl, Alt, Shift.
    QString display() const;
    // The key's name alone: the current layout's character, the US character,
    // the function key name, else "Key <code>".
    QString keyName() const;
    // The key as a menu shows it: the character in lower case, or a Qt key
    // name for F1-F12, Space and Return; empty when the key has none.
    QString keyEquivalent() const;
    // Qt modifiers of a menu item's key: Ctrl, Alt, Meta (Super), Shift.
    Qt::KeyboardModifiers menuModifiers() const;
    // The combination for a menu item; empty when keyEquivalent() is empty.
    QKeySequence keySequence() const;

    // What each of the 47 main-block keys types on the US layout (letters in upper case).
    static const std::map<uint32_t, QString>& keyCharacters();

    // The carried Carbon mask from Qt modifiers, and back.
    static uint32_t maskFromQt(Qt::KeyboardModifiers mods);
};

} // namespace tw
