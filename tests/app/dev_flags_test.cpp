/*
 * Checks how a command line becomes one developer tool with its values. The helper puts a program
 * path in front of the given arguments and passes them to DevFlags::match, which gives no value
 * when no row of the flag table fits. Rows are tried in table order, so the table and not the
 * command line decides between several flags. A match carries positional values, named options
 * found anywhere on the line, and whether the tool needs an application object.
 */
#include "app/dev_flags.h"

#include <gtest/gtest.h>

using namespace tw;

namespace {
std::optional<DevFlagMatch> m(std::initializer_list<const char*> rest) {
    QStringList args{QStringLiteral("/usr/bin/tarnwick")};
    for (const char* a : rest) args << QString::fromUtf8(a);
    return DevFlags::match(args);
}
} // namespace

// The order is part of the behaviour, since an earlier row wins. A new flag changes the count, and
// one put in before the seventeenth row also moves index 16.
TEST(DevFlags, TableHasThirtyOneFlagsInOrder) {
    const QStringList all = DevFlags::allFlags();
    ASSERT_EQ(all.size(), 31);
    EXPECT_EQ(all.first(), QStringLiteral("--selftest"));
    EXPECT_EQ(all[16], QStringLiteral("--freeze-bench"));
    EXPECT_EQ(all.last(), QStringLiteral("--prefs-import-plan"));
}

TEST(DevFlags, MatchingAndPrecedence) {
    // Each row holds the result, the expected tool and the reason. In the eighth,
    // "--render-previews" stands last and so lacks its own value, while "--menubar-check" takes
    // "a" and that flag as its two values.
    struct Case { std::optional<DevFlagMatch> got; std::optional<DevTool> want; const char* why; } cases[] = {
        {m({}), std::nullopt, "no flag starts the app"},
        {m({"--render-previews"}), std::nullopt, "a missing required value skips the row"},
        {m({"--menubar-check", "x"}), std::nullopt, "one of two values"},
        {m({"--render-previews", "/out", "--selftest"}), DevTool::Selftest, "row 1 is tested first"},
        {m({"--SELFTEST"}), std::nullopt, "matching is case-sensitive"},
        {m({"--selftest=1"}), std::nullopt, "the whole argument must match"},
        {m({"--render-previews", "--freeze-bench"}), DevTool::RenderPreviews, "a value may look like a flag"},
        {m({"--menubar-check", "a", "--render-previews"}), DevTool::MenubarCheck, "rows 2 and 6 both can read values"},
        {m({"--prefs-import-plan"}), DevTool::PrefsImportPlan, "last row"},
    };
    for (const auto& c : cases) {
        // Stops the test on a mismatch, so the tool is read below only from a match that exists.
        ASSERT_EQ(c.got.has_value(), c.want.has_value()) << c.why;
        if (c.want) {
            EXPECT_EQ(c.got->tool, *c.want) << c.why;
        }
    }
    // Position 0 is the program, never a flag.
    EXPECT_FALSE(DevFlags::match({QStringLiteral("--selftest")}).has_value());
}

TEST(DevFlags, ValuesByPositionAndName) {
    auto a = m({"--settings-check", "x", "/trace", "--look"});
    ASSERT_TRUE(a);
    // Three arguments follow the flag, but this tool takes two by position; "--look" does not
    // become a third.
    EXPECT_EQ(a->values, QStringList({QStringLiteral("x"), QStringLiteral("/trace")}));
    EXPECT_FALSE(a->look.has_value()) << "--look as the last argument has no value";
    auto b = m({"--look", "dark", "--banner-check", "x", "/trace"});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->look, QStringLiteral("dark")) << "named values are found anywhere";

    // The third value is optional: the same tool matches with two or three, and the size of the
    // list tells which.
    auto two = m({"--editor-check", "/img.png", "/trace"});
    auto three = m({"--editor-check", "/img.png", "/trace", "/copy.png"});
    EXPECT_EQ(two->values.size(), 2);
    EXPECT_EQ(three->values.value(2), QStringLiteral("/copy.png"));

    auto k0 = m({"--keystroke-probe"});
    // With no folder given this tool gets a default one, so the field is filled even though
    // nothing was typed.
    EXPECT_FALSE(k0->folder.isEmpty());
    EXPECT_TRUE(k0->options.isEmpty());
    auto k1 = m({"--keystroke-probe", "/dir", "a", "b", "a"});
    EXPECT_EQ(k1->folder, QStringLiteral("/dir"));
    // The first argument after the flag is the folder and the rest are options, kept as a set: a,
    // b, a leaves two.
    EXPECT_EQ(k1->options, QSet<QString>({QStringLiteral("a"), QStringLiteral("b")}));

    auto sf = m({"--activate-for-render", "--render-store-frames", "/o", "--camera-picture"});
    EXPECT_TRUE(sf->activate);
    // A named option without its value stays unset and does not spoil the match.
    EXPECT_FALSE(sf->cameraPicture.has_value());
    auto pb = m({"--present-bench", "--out", "/x.json", "--real"});
    EXPECT_TRUE(pb->real);
    EXPECT_EQ(pb->out, QStringLiteral("/x.json"));
    EXPECT_EQ(pb->mode, DevMode::Task);

    auto dc = m({"--desktop-clutter-probe"});
    // Unlike the keystroke probe, this tool has no default folder: an empty one means none was
    // given.
    EXPECT_TRUE(dc->folder.isEmpty());
    // "--record" names no folder, before the folder or after it.
    EXPECT_EQ(m({"--desktop-clutter-probe", "/d", "--record"})->folder, QStringLiteral("/d"));
    EXPECT_EQ(m({"--desktop-clutter-probe", "--record", "/d"})->folder, QStringLiteral("/d"));
    EXPECT_TRUE(m({"--desktop-clutter-probe", "--record"})->folder.isEmpty());
}

TEST(DevFlags, WhichToolsMakeTheApplicationObject) {
    // These four run without an application object, so the caller has to look at this field before
    // it creates one.
    EXPECT_FALSE(m({"--selftest"})->needsApplication);
    EXPECT_FALSE(m({"--write-text-picture", "/p"})->needsApplication);
    EXPECT_FALSE(m({"--write-edge-picture", "/p"})->needsApplication);
    EXPECT_FALSE(m({"--prefs-import-plan"})->needsApplication);
    EXPECT_TRUE(m({"--freeze-bench"})->needsApplication);
}
