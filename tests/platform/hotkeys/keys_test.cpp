/*
 * Checks the key code tables in both directions and the characters that keyboard layouts give for
 * the same carbon codes. Lookups return an optional-like result, empty for a code without a
 * mapping, which matters because 0 is itself a valid carbon code.
 */
#include "platform/keys.h"

#include <gtest/gtest.h>

using namespace tw::keys;

TEST(KeyTable, KnownKeysMapBothWays) {
    struct Row {
        uint32_t carbon, evdev;
    };
    // A few anchors: digits, a letter, Escape, Space, Return, F1, F13, arrows.
    const Row rows[] = {{19, 3}, {18, 2}, {15, 19}, {53, 1}, {49, 57}, {36, 28},
                        {122, 59}, {105, 183}, {123, 105}, {126, 103}, {10, 86}};
    for (const auto& r : rows) {
        EXPECT_EQ(evdevForCarbon(r.carbon), r.evdev) << r.carbon;
        EXPECT_EQ(carbonForEvdev(r.evdev), r.carbon) << r.evdev;
        // X keycodes are evdev codes plus 8: carbon 53 is evdev 1, hence X keycode 9.
        EXPECT_EQ(xKeycodeForCarbon(r.carbon), r.evdev + 8) << r.carbon;
        EXPECT_EQ(carbonForXKeycode(r.evdev + 8), r.carbon) << r.evdev;
    }
}

// Both directions are walked because a single one can miss a stray entry. If two carbon codes
// shared an evdev code, the way back could match only one of them.
TEST(KeyTable, IsOneToOne) {
    for (uint32_t c = 0; c < 256; ++c) {
        if (auto e = evdevForCarbon(c)) {
            EXPECT_EQ(carbonForEvdev(*e), c) << c;
        }
    }
    for (uint32_t e = 0; e < 256; ++e) {
        if (auto c = carbonForEvdev(e)) {
            EXPECT_EQ(evdevForCarbon(*c), e) << e;
        }
    }
}

TEST(KeyTable, UnknownCodesGiveNothing) {
    EXPECT_FALSE(evdevForCarbon(52));   // no such key
    EXPECT_FALSE(evdevForCarbon(55));   // a modifier key
    EXPECT_FALSE(carbonForEvdev(0));
    EXPECT_FALSE(carbonForEvdev(29));   // left Ctrl
    EXPECT_FALSE(carbonForXKeycode(0));
    // Keycodes below 8 have no evdev code; an unsigned 7 - 8 would wrap to a huge number.
    EXPECT_FALSE(carbonForXKeycode(7));
}

TEST(KeyboardSource, CompilesFromNamesWithoutAServer) {
    auto us = KeyboardSource::fromNames(QStringLiteral("us"));
    ASSERT_TRUE(us);
    EXPECT_EQ(us->layoutCount(), 1u);
    EXPECT_TRUE(us->typesLatinLetters());
    EXPECT_EQ(us->character(0), QStringLiteral("a"));
    EXPECT_EQ(us->character(53), QString(QChar(0x1b)));
    EXPECT_FALSE(us->character(52));

    auto ru = KeyboardSource::fromNames(QStringLiteral("ru"));
    ASSERT_TRUE(ru);
    EXPECT_FALSE(ru->typesLatinLetters());
    auto dvorak = KeyboardSource::fromNames(QStringLiteral("us"), QStringLiteral("dvorak"));
    ASSERT_TRUE(dvorak);
    EXPECT_TRUE(dvorak->typesLatinLetters());  // all 26 letters, some on other keys
    EXPECT_EQ(dvorak->character(31), QStringLiteral("r"));

    auto two = KeyboardSource::fromNames(QStringLiteral("ru,us"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->layoutCount(), 2u);
    // Layout indexes start at 0 in the order of the names, so 1 picks us.
    EXPECT_EQ(two->withLayout(1).character(0), QStringLiteral("a"));
}
