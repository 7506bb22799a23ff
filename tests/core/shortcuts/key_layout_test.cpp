#include "core/key_layout.h"
#include "core/shortcut.h"

#include <gtest/gtest.h>

using tw::KeyLayout;
using tw::Shortcut;
using tw::keys::KeyboardSource;

namespace {

KeyLayout::Names namesOf(const char* layout, const char* variant = "") {
    auto src = KeyboardSource::fromNames(QString::fromLatin1(layout), QString::fromLatin1(variant));
    EXPECT_TRUE(src) << layout;
    if (!src)
        return {};
    return KeyLayout::table([&](uint32_t k) { return src->character(k); });
}

class KeyLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { KeyLayout::reset(); }
    void TearDown() override { KeyLayout::reset(); }
};

} // namespace

// The US keymap types exactly the US table: this checks the key-code table
// against xkeyboard-config key by key.
TEST_F(KeyLayoutTest, UsLayoutMatchesTheUsTableWithoutDigits) {
    auto us = KeyboardSource::fromNames(QStringLiteral("us"));
    ASSERT_TRUE(us);
    for (const auto& [k, c] : Shortcut::keyCharacters())
        EXPECT_EQ(us->character(k).value_or(QString()).toUpper(), c) << k;
    const auto names = namesOf("us");
    EXPECT_EQ(names.size(), 37u);  // 26 letters and 11 punctuation keys
    for (const auto& [k, c] : Shortcut::keyCharacters()) {
        if (c.at(0).isDigit())
            EXPECT_FALSE(names.count(k)) << k;
        else
            EXPECT_EQ(names.at(k), c) << k;
    }
}

TEST_F(KeyLayoutTest, NamesOfOtherLayouts) {
    struct Case {
        const char* layout;
        const char* variant;
        std::vector<std::pair<uint32_t, const char*>> present;
        std::vector<uint32_t> absent;
    };
    const Case cases[] = {
        // AZERTY: A and Q change places, M sits right of L; "ù" is Latin-1.
        {"fr", "", {{12, "A"}, {0, "Q"}, {41, "M"}, {13, "Z"}, {6, "W"}, {39, "Ù"}, {46, ","}}, {33}},
        // German: Y and Z swap; ß keeps its lower case; the key left of 1 is a dead key.
        {"de", "", {{16, "Z"}, {6, "Y"}, {27, "ß"}, {41, "Ö"}, {39, "Ä"}, {33, "Ü"}}, {24, 50}},
        // Russian: Cyrillic letters are out of range; keys typing ASCII stay.
        {"ru", "", {{44, "."}}, {0, 12, 15, 43}},
        // Dvorak: letters move.
        {"us", "dvorak", {{31, "R"}, {15, "P"}, {2, "E"}, {12, "'"}, {6, ";"}, {39, "-"}}, {}},
    };
    for (const auto& c : cases) {
        const auto names = namesOf(c.layout, c.variant);
        for (const auto& [k, want] : c.present) {
            ASSERT_TRUE(names.count(k)) << c.layout << " " << k;
            EXPECT_EQ(names.at(k), QString::fromUtf8(want)) << c.layout << " " << k;
        }
        for (uint32_t k : c.absent)
            EXPECT_FALSE(names.count(k)) << c.layout << " " << k;
        for (const auto& [k, name] : names)
            EXPECT_FALSE(name.at(0).isDigit()) << c.layout << " " << k;
    }
}

TEST_F(KeyLayoutTest, TableRulesForOddTranslations) {
    const auto names = KeyLayout::table([](uint32_t k) -> std::optional<QString> {
        switch (k) {
        case 0: return QStringLiteral("ab");           // two characters
        case 1: return QString();                      // dead key
        case 2: return QString(QChar(0x0250));         // beyond Latin Extended-B
        case 3: return QString(QChar(0x024f));         // last one that counts
        case 4: return QStringLiteral(" ");            // blank
        case 5: return QString(QChar(0x7f));           // delete
        case 6: return QStringLiteral("ß");
        case 18: return QStringLiteral("x");           // a digit key never gets a name
        case 7: return QStringLiteral("!");
        default: return std::nullopt;
        }
    });
    const KeyLayout::Names want{{3, QString(QChar(0x024e))}, {6, QStringLiteral("ß")}, {7, QStringLiteral("!")}};
    EXPECT_EQ(names, want);
}

TEST_F(KeyLayoutTest, RefreshReportsChangesAndKeyCodeFindsTheLowest) {
    auto azerty = KeyboardSource::fromNames(QStringLiteral("fr"));
    EXPECT_FALSE(KeyLayout::refresh(std::nullopt));
    EXPECT_TRUE(KeyLayout::refresh(azerty));
    EXPECT_FALSE(KeyLayout::refresh(azerty));  // same table again
    EXPECT_EQ(KeyLayout::keyCode(QStringLiteral("A")), 12u);
    EXPECT_EQ(KeyLayout::keyCode(QStringLiteral("Q")), 0u);
    EXPECT_FALSE(KeyLayout::keyCode(QStringLiteral("a")));  // exact text only
    EXPECT_FALSE(KeyLayout::keyCode(QStringLiteral("2")));
    EXPECT_TRUE(KeyLayout::refresh(KeyboardSource::fromNames(QStringLiteral("us"))));
    EXPECT_EQ(KeyLayout::keyCode(QStringLiteral("A")), 0u);
    EXPECT_EQ(KeyLayout::character(15, *azerty), QStringLiteral("r"));
}
