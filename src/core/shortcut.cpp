/*
 * Converts a key combination between its stored numbers, the texts people read and the key types
 * of Qt. Stored text, JSON records, imported preferences and live key presses all end in the same
 * pair of key code and mask; the readers return nothing on malformed input instead of a partial
 * pair. For showing a key, the current layout's character is tried first, then the US table, then
 * the named function keys. The record rule in fromKeyPress() applies to live presses, not to
 * stored or imported values.
 */
#include "core/shortcut.h"

#include "core/key_layout.h"
#include "platform/keys.h"
#include "system/plist.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QKeyEvent>
#include <QKeySequence>
#include <QStringList>
#include <cmath>
#include <map>

namespace tw {
// Built once on first use. Codes without a row, such as 10, have no character here, and 36 and 49
// are found in functionKeys() instead.
const std::map<uint32_t, QString>& Shortcut::keyCharacters() {
    static const std::map<uint32_t, QString> table = [] {
        const std::pair<uint32_t, const char*> rows[] = {
            {0, "A"},  {1, "S"},  {2, "D"},  {3, "F"},  {4, "H"},  {5, "G"},  {6, "Z"},  {7, "X"},
            {8, "C"},  {9, "V"},  {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"},
            {17, "T"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"}, {24, "="},
            {25, "9"}, {26, "7"}, {27, "-"}, {28, "8"}, {29, "0"}, {30, "]"}, {31, "O"}, {32, "U"},
            {33, "["}, {34, "I"}, {35, "P"}, {37, "L"}, {38, "J"}, {39, "'"}, {40, "K"}, {41, ";"},
            {42, "\\"}, {43, ","}, {44, "/"}, {45, "N"}, {46, "M"}, {47, "."}, {50, "`"},
        };
        std::map<uint32_t, QString> m;
        for (const auto& [k, c] : rows)
            m.emplace(k, QString::fromLatin1(c));
        return m;
    }();
    return table;
}

namespace {

// A key known by name instead of by a character. F13 to F19 can be recorded and shown but carry 0,
// so they give an empty menu key.
struct FunctionKey {
    const char* name;
    int qtKey;       // 0: no menu key
};

// Being in this table also lets a key be recorded without modifiers, so adding a row widens what
// fromKeyPress() accepts.
const std::map<uint32_t, FunctionKey>& functionKeys() {
    static const std::map<uint32_t, FunctionKey> table{
        {122, {"F1", Qt::Key_F1}},   {120, {"F2", Qt::Key_F2}},   {99, {"F3", Qt::Key_F3}},
        {118, {"F4", Qt::Key_F4}},   {96, {"F5", Qt::Key_F5}},    {97, {"F6", Qt::Key_F6}},
        {98, {"F7", Qt::Key_F7}},    {100, {"F8", Qt::Key_F8}},   {101, {"F9", Qt::Key_F9}},
        {109, {"F10", Qt::Key_F10}}, {103, {"F11", Qt::Key_F11}}, {111, {"F12", Qt::Key_F12}},
        {105, {"F13", 0}},           {107, {"F14", 0}},           {113, {"F15", 0}},
        {106, {"F16", 0}},           {64, {"F17", 0}},            {79, {"F18", 0}},
        {80, {"F19", 0}},            {49, {"Space", Qt::Key_Space}}, {36, {"Return", Qt::Key_Return}},
    };
    return table;
}

std::optional<uint32_t> readUInt32(const QString& piece) {
    // The largest 32-bit value has ten digits, so longer text is refused and the sum below can't
    // overflow 64 bits. Leading zeros count too: 19 padded to eleven digits doesn't read.
    if (piece.isEmpty() || piece.size() > 10)
        return std::nullopt;
    uint64_t v = 0;
    for (QChar c : piece) {
        // Just ASCII digits pass; signs, spaces and the digits of other scripts fail.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        v = v * 10 + (c.unicode() - '0');
    }
    if (v > 0xffffffffull)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

// A JSON number that is a whole number within 0 .. 2^32-1; anything else
// would have to be wrapped or rounded to fit and does not read.
std::optional<uint32_t> jsonUInt32(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // Written as a negated range so that NaN, which fails both comparisons, is refused too;
    // casting a value outside the range would be undefined.
    if (!(d >= 0 && d <= 4294967295.0) || std::floor(d) != d)
        return std::nullopt;
    return static_cast<uint32_t>(d);
}

// The name of a key from the layout, else the US table.
std::optional<QString> characterOf(uint32_t keyCode) {
    if (auto n = KeyLayout::names().find(keyCode); n != KeyLayout::names().end())
        return n->second;
    if (auto c = Shortcut::keyCharacters().find(keyCode); c != Shortcut::keyCharacters().end())
        return c->second;
    return std::nullopt;
}

} // namespace

QString Shortcut::storageString() const {
    return QString::number(keyCode) + QLatin1Char(':') + QString::number(modifiers);
}

std::optional<Shortcut> Shortcut::fromStorageString(const QString& text) {
    // Dropping empty pieces means "19::768" and ":19:768:" read like "19:768", while "19" alone
    // gives one piece and fails.
    const QStringList pieces = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    auto key = readUInt32(pieces[0]);
    auto mods = readUInt32(pieces[1]);
    if (!key || !mods)
        return std::nullopt;
    return Shortcut(*key, *mods);
}

std::optional<Shortcut> Shortcut::fromKeyPress(uint32_t keyCode, uint32_t mods) {
    // Bits outside the four known modifiers are cleared, so equal presses compare equal. Shift
    // alone doesn't qualify an ordinary key: code 19 with 0x200 is refused, with 0x300 it is
    // taken.
    const uint32_t mask = mods & (command | shift | option | control);
    if (functionKeys().count(keyCode) || (mask & (command | option | control)) != 0)
        return Shortcut(keyCode, mask);
    return std::nullopt;
}

std::optional<Shortcut> Shortcut::fromEvent(const QKeyEvent& event) {
    auto key = keys::carbonForXKeycode(event.nativeScanCode());
    if (!key)
        return std::nullopt;
    // The record rule still applies, so a plain letter gives nothing even though its code is
    // known.
    return fromKeyPress(*key, maskFromQt(event.modifiers()));
}

// Both numbers must be present and whole. Unlike a recorded press, the mask is kept with all its
// bits and an unmodified letter is accepted.
std::optional<Shortcut> Shortcut::fromPikoraJSON(const PlistValue& value) {
    auto text = value.toString();
    if (!text)
        return std::nullopt;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    auto key = jsonUInt32(o.value(QStringLiteral("carbonKeyCode")));
    if (!key)
        return std::nullopt;
    auto mods = jsonUInt32(o.value(QStringLiteral("carbonModifiers")));
    if (!mods)
        return std::nullopt;
    return Shortcut(*key, *mods);
}

QJsonObject Shortcut::toJson() const {
    // Converted to double because QJsonValue has no unsigned 32-bit constructor; a double holds
    // every 32-bit value exactly, so fromJson() gets the same numbers back.
    return QJsonObject{{QStringLiteral("keyCode"), double(keyCode)}, {QStringLiteral("modifiers"), double(modifiers)}};
}

std::optional<Shortcut> Shortcut::fromJson(const QJsonObject& record) {
    const auto key = jsonUInt32(record.value(QStringLiteral("keyCode")));
    if (!key)
        return std::nullopt;
    const auto mods = jsonUInt32(record.value(QStringLiteral("modifiers")));
    if (!mods)
        return std::nullopt;
    return Shortcut(*key, *mods);
}

// Qt flags without a counterpart, such as the keypad flag, are dropped. Ctrl+Shift gives 0x100 +
// 0x200 = 768. menuModifiers() is the reverse and must change together with this.
uint32_t Shortcut::maskFromQt(Qt::KeyboardModifiers mods) {
    uint32_t m = 0;
    if (mods & Qt::ControlModifier)
        m |= command;
    if (mods & Qt::ShiftModifier)
        m |= shift;
    if (mods & Qt::AltModifier)
        m |= option;
    if (mods & Qt::MetaModifier)
        m |= control;
    return m;
}

QString Shortcut::keyName() const {
    // The layout is asked before the function key names, so an entry there for a named key's code
    // would win.
    if (auto c = characterOf(keyCode))
        return *c;
    if (auto f = functionKeys().find(keyCode); f != functionKeys().end())
        return QString::fromLatin1(f->second.name);
    return QStringLiteral("Key ") + QString::number(keyCode);
}

QString Shortcut::display() const {
    // Qt's order, so the text matches what menus show for the same keys.
    QStringList parts;
    if (modifiers & control)
        parts << QStringLiteral("Super");
    if (modifiers & command)
        parts << QStringLiteral("Ctrl");
    if (modifiers & option)
        parts << QStringLiteral("Alt");
    if (modifiers & shift)
        parts << QStringLiteral("Shift");
    parts << keyName();
    return parts.join(QLatin1Char('+'));
}

QString Shortcut::keyEquivalent() const {
    if (auto c = characterOf(keyCode))
        return c->toLower();
    // The name is one Qt can parse as a key; F13 and up are left out by their 0.
    if (auto f = functionKeys().find(keyCode); f != functionKeys().end() && f->second.qtKey != 0)
        return QString::fromLatin1(f->second.name);
    return {};
}

Qt::KeyboardModifiers Shortcut::menuModifiers() const {
    Qt::KeyboardModifiers m;
    if (modifiers & control)
        m |= Qt::MetaModifier;
    if (modifiers & option)
        m |= Qt::AltModifier;
    if (modifiers & shift)
        m |= Qt::ShiftModifier;
    if (modifiers & command)
        m |= Qt::ControlModifier;
    return m;
}

QKeySequence Shortcut::keySequence() const {
    int qtKey = 0;
    if (auto c = characterOf(keyCode)) {
        // Qt's codes for letters are those of the upper-case characters. Upper-casing can lengthen
        // the text, as "ß" becomes "SS"; the original character is used then.
        const QString upper = c->toUpper();
        const QString& s = upper.size() == 1 ? upper : *c;
        qtKey = static_cast<int>(s.toUcs4().value(0));
    } else if (auto f = functionKeys().find(keyCode); f != functionKeys().end()) {
        qtKey = f->second.qtKey;
    }
    // Reached with 0 for an unknown code, for F13 to F19 and for an empty character text;
    // modifiers without a key would make no usable sequence.
    if (qtKey == 0)
        return {};
    return QKeySequence(QKeyCombination(menuModifiers(), static_cast<Qt::Key>(qtKey)));
}

} // namespace tw
