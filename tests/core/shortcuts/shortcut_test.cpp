/*
 * Checks how a key code and a modifier mask, held together as one Shortcut, are read, written,
 * shown and recorded. Tables of cases run through three readers (stored text, a Pikora
 * property-list value and a keyed JSON record), which return an empty optional for input they
 * refuse, and the text and record writers are checked beside them. Further tables compare the
 * displayed text, the menu key and the Qt key sequence, whose key names depend on state shared
 * through KeyLayout. The recorder test decides which key presses may become a shortcut and which
 * mask bits survive.
 */
#include "core/key_layout.h"
#include "core/shortcut.h"
#include "system/plist.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <gtest/gtest.h>

using tw::KeyLayout;
using tw::PlistValue;
using tw::Shortcut;

namespace {
// Command is shown as Ctrl and control as Super, so kCmd pairs with Qt::ControlModifier and kCtl
// with Qt::MetaModifier.
constexpr uint32_t kCmd = Shortcut::command, kShift = Shortcut::shift, kOpt = Shortcut::option,
                   kCtl = Shortcut::control;

class ShortcutTest : public ::testing::Test {
protected:
    // One test loads a French layout into KeyLayout. Without a reset on both sides its names could
    // leak into tests that expect the US ones, depending on the order they run in.
    void SetUp() override { KeyLayout::reset(); }
    void TearDown() override { KeyLayout::reset(); }
};
} // namespace

TEST_F(ShortcutTest, StoredTextReadsOnlyTwoDecimalNumbers) {
    struct Case {
        const char* text;
        std::optional<Shortcut> want;
    };
    // Empty pieces between colons are skipped, so ":19:768" and "19::768" still give two numbers,
    // while one number or three are refused. Leading zeros do not mean octal: "007:0768" is 7 and
    // 768. 4294967296 is one more than 32 bits can hold and is refused, not wrapped to 0.
    const Case cases[] = {
        {"19:768", Shortcut(19, 768)},
        {":19:768", Shortcut(19, 768)},
        {"19::768", Shortcut(19, 768)},
        {"0:0", Shortcut(0, 0)},
        {"007:0768", Shortcut(7, 768)},
        {"4294967295:4294967295", Shortcut(4294967295u, 4294967295u)},
        {"4294967296:0", std::nullopt},
        {"19:768:1", std::nullopt},
        {"19", std::nullopt},
        {"x:768", std::nullopt},
        {"19:-1", std::nullopt},
        {"19:+1", std::nullopt},
        {" 19:768", std::nullopt},
        {"19:768 ", std::nullopt},
        {"19:7e2", std::nullopt},
        {"١٩:768", std::nullopt},  // digits of another script
        {"", std::nullopt},
        {"off", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shortcut::fromStorageString(QString::fromUtf8(c.text)), c.want) << c.text;
    EXPECT_EQ(Shortcut(19, 768).storageString(), QStringLiteral("19:768"));
    EXPECT_EQ(Shortcut(0, 4294967295u).storageString(), QStringLiteral("0:4294967295"));
}

TEST_F(ShortcutTest, DisplayAndMenuKeysOnTheUsNames) {
    struct Case {
        Shortcut s;
        const char* display;
        // Letters are lower case here although the display has capitals. It is empty for a key
        // with no menu form, and the sequence is then empty too: key 105 displays as F13 but
        // yields neither.
        const char* equivalent;
        const char* sequence;  // QKeySequence portable text
    };
    // Modifier names come in the fixed order Super, Ctrl, Alt, Shift. A key code without a name
    // falls back to its number, as in "Key 123".
    const Case cases[] = {
        {{19, kCmd | kShift}, "Ctrl+Shift+2", "2", "Ctrl+Shift+2"},
        {{37, kCmd | kShift}, "Ctrl+Shift+L", "l", "Ctrl+Shift+L"},
        {{15, kCmd | kOpt}, "Ctrl+Alt+R", "r", "Ctrl+Alt+R"},
        {{123, kCmd}, "Ctrl+Key 123", "", ""},
        {{105, 0}, "F13", "", ""},
        {{96, kCtl | kOpt}, "Super+Alt+F5", "F5", "Meta+Alt+F5"},
        {{49, 0}, "Space", "Space", "Space"},
        {{36, kShift}, "Shift+Return", "Return", "Shift+Return"},
        {{0, kCtl | kOpt | kShift | kCmd}, "Super+Ctrl+Alt+Shift+A", "a", "Meta+Ctrl+Alt+Shift+A"},
        {{24, kCmd | 0x4000}, "Ctrl+=", "=", "Ctrl+="},  // other mask bits: carried, not shown
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.s.display(), QString::fromUtf8(c.display)) << c.display;
        EXPECT_EQ(c.s.keyEquivalent(), QString::fromUtf8(c.equivalent)) << c.display;
        EXPECT_EQ(c.s.keySequence().toString(QKeySequence::PortableText), QString::fromUtf8(c.sequence))
            << c.display;
    }
    EXPECT_EQ(Shortcut(19, kCmd | kShift).menuModifiers(), Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Shortcut(19, kCtl | 0x4000).menuModifiers(), Qt::MetaModifier);
}

TEST_F(ShortcutTest, LayoutNamesComeFirstButDigitsStay) {
    auto azerty = tw::keys::KeyboardSource::fromNames(QStringLiteral("fr"));
    ASSERT_TRUE(azerty);
    // A failed load ends the test here, since the names expected below hold for the French layout
    // alone.
    ASSERT_TRUE(KeyLayout::refresh(azerty));
    EXPECT_EQ(Shortcut(12, kCmd).display(), QStringLiteral("Ctrl+A"));  // the US "Q" key
    EXPECT_EQ(Shortcut(0, kCmd).keyEquivalent(), QStringLiteral("q"));
    EXPECT_EQ(Shortcut(19, kCmd | kShift).display(), QStringLiteral("Ctrl+Shift+2"));  // types "é" on fr
}

TEST_F(ShortcutTest, RecorderAcceptsOnlyRealCombinations) {
    struct Case {
        uint32_t key, mods;
        bool ok;
    };
    // Keys 49 (Space), 36 (Return) and 122 pass with no modifier, and 80 with Shift alone. Key 0
    // is a letter, so it needs command, option or control; Shift by itself is not enough.
    const Case cases[] = {
        {49, 0, true},          {36, 0, true},          {122, 0, true},         {80, kShift, true},
        {0, kShift, false},     {0, 0, false},          {0, kCtl, true},        {0, kOpt, true},
        {0, kCmd | kShift, true}, {123, kCmd, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shortcut::fromKeyPress(c.key, c.mods).has_value(), c.ok) << c.key << " " << c.mods;
    // Stray mask bits (Caps Lock, Fn) are dropped from the recorded value.
    EXPECT_EQ(Shortcut::fromKeyPress(0, kCmd | 0x10000 | 0x400), Shortcut(0, kCmd));
    // The reverse of menuModifiers: Control gives command, Meta gives control, and the keypad bit
    // has no counterpart and is dropped.
    EXPECT_EQ(Shortcut::maskFromQt(Qt::ControlModifier | Qt::MetaModifier | Qt::KeypadModifier), kCmd | kCtl);
}

TEST_F(ShortcutTest, PikoraValuesReadStrictly) {
    struct Case {
        PlistValue v;
        std::optional<Shortcut> want;
    };
    // The value must be a string holding a JSON object with two whole numbers from 0 to
    // 4294967295. Key order does not matter. The last case carries good JSON in a byte array and
    // is refused for its type.
    const Case cases[] = {
        {PlistValue("{\"carbonKeyCode\":19,\"carbonModifiers\":768}"), Shortcut(19, 768)},
        {PlistValue("{\"carbonModifiers\":768,\"carbonKeyCode\":4294967295}"), Shortcut(4294967295u, 768)},
        {PlistValue("{\"carbonKeyCode\":19}"), std::nullopt},
        {PlistValue("{\"carbonKeyCode\":\"19\",\"carbonModifiers\":768}"), std::nullopt},
        {PlistValue("{\"carbonKeyCode\":-1,\"carbonModifiers\":768}"), std::nullopt},
        {PlistValue("{\"carbonKeyCode\":19.5,\"carbonModifiers\":768}"), std::nullopt},
        {PlistValue("{\"carbonKeyCode\":4294967296,\"carbonModifiers\":768}"), std::nullopt},
        {PlistValue("[19,768]"), std::nullopt},
        {PlistValue("not json"), std::nullopt},
        {PlistValue(static_cast<int64_t>(19)), std::nullopt},
        {PlistValue(QByteArray("{\"carbonKeyCode\":19,\"carbonModifiers\":768}")), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shortcut::fromPikoraJSON(c.v), c.want);
}

TEST_F(ShortcutTest, KeyedRecordRoundTripsAndReadsStrictly) {
    for (const Shortcut& s : {Shortcut(19, 768), Shortcut(0, 0), Shortcut(4294967295u, 4294967295u)}) {
        // Goes through bytes, as a saved record would, so number formatting and parsing are tested
        // too. 4294967295 must come back exact.
        const QByteArray bytes = QJsonDocument(s.toJson()).toJson(QJsonDocument::Compact);
        EXPECT_EQ(Shortcut::fromJson(QJsonDocument::fromJson(bytes).object()), s) << bytes.constData();
    }
    // QJsonObject keeps its keys sorted, so the compact text is predictable and can be compared
    // byte for byte.
    EXPECT_EQ(QJsonDocument(Shortcut(19, 768).toJson()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"keyCode":19,"modifiers":768})"));

    struct Case {
        const char* json;
        std::optional<Shortcut> want;
    };
    // The number rules match the Pikora ones under other key names. An extra field is ignored,
    // while null counts as no number.
    const Case cases[] = {
        {R"({"modifiers":2304,"keyCode":23})", Shortcut(23, 2304)},
        {R"({"keyCode":19,"modifiers":768,"extra":true})", Shortcut(19, 768)},
        {R"({"keyCode":19})", std::nullopt},
        {R"({"modifiers":768})", std::nullopt},
        {R"({"keyCode":"19","modifiers":768})", std::nullopt},
        {R"({"keyCode":19,"modifiers":-1})", std::nullopt},
        {R"({"keyCode":19.5,"modifiers":768})", std::nullopt},
        {R"({"keyCode":4294967296,"modifiers":768})", std::nullopt},
        {R"({"keyCode":null,"modifiers":768})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shortcut::fromJson(QJsonDocument::fromJson(c.json).object()), c.want) << c.json;
}
