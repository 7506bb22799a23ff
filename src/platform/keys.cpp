/*
 * Translates key codes in both directions through one fixed table and reads from an XKB keymap
 * what a key types. The code lookups are plain functions; a KeyboardSource pairs a shared keymap
 * with a layout index, made from rule names or from an X connection. Its character method goes
 * from Apple code to evdev code to X keycode to the symbol on that layout, and typesLatinLetters
 * runs the main block through character, which is how the X11 path picks its layout. Failures and
 * unknown keys come back as an empty optional.
 */
#include "platform/keys.h"

#include <QGuiApplication>
#include <qguiapplication_platform.h>

#include <utility>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace tw::keys {
namespace {

// Apple virtual key code -> Linux input code of the key in the same place.
// Modifier and lock keys are left out: they never make a shortcut of their own.
constexpr std::pair<uint32_t, uint32_t> kTable[] = {
    {0, 30},   {1, 31},   {2, 32},   {3, 33},   {4, 35},   {5, 34},   {6, 44},   {7, 45},
    {8, 46},   {9, 47},   {10, 86},  {11, 48},  {12, 16},  {13, 17},  {14, 18},  {15, 19},
    {16, 21},  {17, 20},  {18, 2},   {19, 3},   {20, 4},   {21, 5},   {22, 7},   {23, 6},
    {24, 13},  {25, 10},  {26, 8},   {27, 12},  {28, 9},   {29, 11},  {30, 27},  {31, 24},
    {32, 22},  {33, 26},  {34, 23},  {35, 25},  {36, 28},  {37, 38},  {38, 36},  {39, 40},
    {40, 37},  {41, 39},  {42, 43},  {43, 51},  {44, 53},  {45, 49},  {46, 50},  {47, 52},
    {48, 15},  {49, 57},  {50, 41},  {51, 14},  {53, 1},
    {64, 187},  // F17
    {65, 83},  {67, 55},  {69, 78},            // keypad . * +
    {72, 115}, {73, 114}, {74, 113},           // volume up, down, mute
    {75, 98},  {76, 96},  {78, 74},            // keypad / enter -
    {79, 188}, {80, 189},                      // F18 F19
    {81, 117}, {82, 82},  {83, 79},  {84, 80},  {85, 81},  {86, 75},  {87, 76},  {88, 77},
    {89, 71},  {90, 190}, {91, 72},  {92, 73},  // keypad = 0-7, F20, keypad 8 9
    {93, 124}, {94, 89},  {95, 95},            // yen, ro, keypad comma (Japanese keyboards)
    {96, 63},  {97, 64},  {98, 65},  {99, 61},  {100, 66}, {101, 67},  // F5 F6 F7 F3 F8 F9
    {102, 123}, {104, 122},                    // alphanumeric and kana keys
    {103, 87}, {105, 183}, {106, 186}, {107, 184}, {109, 68}, {110, 127}, {111, 88}, {113, 185},
    {114, 110}, {115, 102}, {116, 104}, {117, 111}, {118, 62}, {119, 107}, {120, 60},
    {121, 109}, {122, 59}, {123, 105}, {124, 106}, {125, 108}, {126, 103},
};

struct ContextDeleter {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct StateDeleter {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

std::unique_ptr<xkb_context, ContextDeleter> newContext() {
    return std::unique_ptr<xkb_context, ContextDeleter>(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
}

// Takes over the one reference the caller got from xkbcommon. Copies of a KeyboardSource then
// share the keymap, and the last one to go drops that reference.
std::shared_ptr<xkb_keymap> share(xkb_keymap* k) {
    if (!k)
        return {};
    return std::shared_ptr<xkb_keymap>(k, [](xkb_keymap* m) { xkb_keymap_unref(m); });
}

} // namespace

// A linear search of the table; a code with no entry, such as 52, gives none.
std::optional<uint32_t> evdevForCarbon(uint32_t carbonKeyCode) {
    for (const auto& [carbon, evdev] : kTable)
        if (carbon == carbonKeyCode)
            return evdev;
    return std::nullopt;
}

// Scans the same table from the other side, so an evdev code must not stand in it twice, or the
// later entry would not be found.
std::optional<uint32_t> carbonForEvdev(uint32_t evdevCode) {
    for (const auto& [carbon, evdev] : kTable)
        if (evdev == evdevCode)
            return carbon;
    return std::nullopt;
}

std::optional<uint32_t> xKeycodeForCarbon(uint32_t carbonKeyCode) {
    auto e = evdevForCarbon(carbonKeyCode);
    if (!e)
        return std::nullopt;
    // Code 0 has evdev code 30 and so X keycode 38.
    return *e + kXKeycodeOffset;
}

std::optional<uint32_t> carbonForXKeycode(uint32_t xKeycode) {
    // A keycode below the offset would wrap around in the unsigned subtraction.
    if (xKeycode < kXKeycodeOffset)
        return std::nullopt;
    return carbonForEvdev(xKeycode - kXKeycodeOffset);
}

std::optional<KeyboardSource> KeyboardSource::fromNames(const QString& layout, const QString& variant,
                                                        const QString& options, const QString& model,
                                                        const QString& rules) {
    auto ctx = newContext();
    if (!ctx)
        return std::nullopt;
    // The names struct only borrows pointers, so these byte arrays have to live until the keymap
    // is compiled.
    const QByteArray r = rules.toUtf8(), m = model.toUtf8(), l = layout.toUtf8(), v = variant.toUtf8(),
                     o = options.toUtf8();
    xkb_rule_names names{r.constData(), m.constData(), l.constData(), v.constData(),
                         options.isEmpty() ? nullptr : o.constData()};
    // The keymap keeps its own reference to the context, so ctx may go when this function returns.
    auto keymap = share(xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::nullopt;
    KeyboardSource s;
    s.keymap_ = std::move(keymap);
    return s;
}

std::optional<KeyboardSource> KeyboardSource::currentX11(xcb_connection_t* connection) {
    if (!connection)
        return std::nullopt;
    // The XKB extension has to be set up on the connection before the device, keymap and state
    // calls below can use it.
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return std::nullopt;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0)
        return std::nullopt;
    auto ctx = newContext();
    if (!ctx)
        return std::nullopt;
    auto keymap = share(xkb_x11_keymap_new_from_device(ctx.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::nullopt;
    // The state serves just to learn the layout in effect. If it can not be made, effective stays
    // 0 and the first layout is tried first.
    std::unique_ptr<xkb_state, StateDeleter> state(xkb_x11_state_new_from_device(keymap.get(), connection, device));
    uint32_t effective = 0;
    if (state)
        effective = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    KeyboardSource s;
    s.keymap_ = std::move(keymap);
    // layout_ is set before the question because typesLatinLetters reads it. With a Cyrillic
    // layout in effect at index 1 and a US one at 0, this check fails and the loop below settles
    // on 0.
    if (effective < s.layoutCount()) {
        s.layout_ = effective;
        if (s.typesLatinLetters())
            return s;
    }
    for (uint32_t i = 0; i < s.layoutCount(); ++i) {
        s.layout_ = i;
        if (s.typesLatinLetters())
            return s;
    }
    return std::nullopt;
}

std::optional<KeyboardSource> KeyboardSource::current() {
    auto* app = qGuiApp;
    if (!app)
        return std::nullopt;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return std::nullopt;
    return currentX11(x11->connection());
}

// The index is not checked here; character answers none for one past the last layout. The copy
// shares the keymap.
KeyboardSource KeyboardSource::withLayout(uint32_t index) const {
    KeyboardSource s = *this;
    s.layout_ = index;
    return s;
}

uint32_t KeyboardSource::layoutCount() const {
    return keymap_ ? xkb_keymap_num_layouts(keymap_.get()) : 0;
}

QString KeyboardSource::layoutName() const {
    if (!keymap_)
        return {};
    const char* n = xkb_keymap_layout_get_name(keymap_.get(), layout_);
    return n ? QString::fromUtf8(n) : QString();
}

std::optional<QString> KeyboardSource::character(uint32_t carbonKeyCode) const {
    // xkbcommon would bring a layout index that is out of range back into range and answer for a
    // different layout, so it is refused first.
    if (!keymap_ || layout_ >= layoutCount())
        return std::nullopt;
    auto x = xKeycodeForCarbon(carbonKeyCode);
    if (!x)
        return std::nullopt;
    const xkb_keysym_t* syms = nullptr;
    // Level 0 is the key without modifiers. The symbols stay owned by the keymap; when a key gives
    // several, the first one counts.
    const int n = xkb_keymap_key_get_syms_by_level(keymap_.get(), *x, layout_, 0, &syms);
    if (n < 1 || !syms)
        return std::nullopt;
    const uint32_t cp = xkb_keysym_to_utf32(syms[0]);
    if (cp == 0)
        return std::nullopt;  // dead keys and keys that type nothing
    const char32_t c = cp;
    return QString::fromUcs4(&c, 1);
}

bool KeyboardSource::typesLatinLetters() const {
    // One bit per letter, from a at bit 0 to z at bit 25; a letter found on two keys sets the same
    // bit again.
    uint32_t seen = 0;
    for (const auto& [carbon, evdev] : kTable) {
        // Stopping here relies on the table being sorted by its first column.
        if (carbon > 50)
            break;  // the main block ends at the grave key
        auto ch = character(carbon);
        if (ch && ch->size() == 1) {
            const char16_t u = ch->at(0).toLower().unicode();
            if (u >= 'a' && u <= 'z')
                seen |= 1u << (u - 'a');
        }
    }
    // All 26 bits set make 0x3FFFFFF; a single missing letter fails the layout.
    return seen == (1u << 26) - 1;
}

} // namespace tw::keys
