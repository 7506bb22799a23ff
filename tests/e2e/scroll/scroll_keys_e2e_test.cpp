// Return and Escape pressed together with the mouse-up that ends Scroll
// Capture's area choice belong to Scroll Capture, not to the page under the
// area, which has the keyboard as a terminal the user typed in would: the
// page never gets the press; Return finishes at once with the area as it
// stood, Escape discards (no row, the clipboard as it was, no bar, no
// message) and the program is free for the next grab. Each key comes in the
// same xdotool command as the mouse-up (it reaches the X server while the
// overlay still holds the keyboard) and 40 ms after it (the overlay has let
// go; the bar is not up yet). Either Return key is Return, and a modifier
// held with it changes nothing (the session gives none a meaning), with
// the mouse-up and while the bar shows. Run with and without a compositing
// manager.
#include "scroll_e2e.h"

using namespace tw::test::scroll_e2e;

TEST_F(ScrollE2E, KeysPressedWithTheMouseUpAreTheSessions) {
    struct Case {
        const char* name;
        const char* key;
        const char* after;  // seconds between the mouse-up and the press; none: at once
        bool finishes;
    };
    const Case cases[] = {
        {"Return with the mouse-up", "Return", nullptr, true},
        {"Return 40 ms after the mouse-up", "Return", "0.04", true},
        {"Escape with the mouse-up", "Escape", nullptr, false},
        {"Escape 40 ms after the mouse-up", "Escape", "0.04", false},
        {"keypad Enter with the mouse-up", "KP_Enter", nullptr, true},
        {"Shift+Return 40 ms after the mouse-up", "shift+Return", "0.04", true},
        {"Ctrl+Escape with the mouse-up", "ctrl+Escape", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.offset = 0;
        window.furthest = 0;
        window.update();
        tw::test::markClipboard();
        ASSERT_TRUE(waitFor([] { return clipboardText() == "marker"; }));
        const QByteArray rowBefore = lastRow(QStringLiteral("id"));
        focusThePage();

        const int discards = discarded();
        QStringList withMouseUp;
        if (c.after) withMouseUp << QStringLiteral("sleep") << QLatin1String(c.after);
        withMouseUp << QStringLiteral("key") << QLatin1String(c.key);
        const int finished = finishedByDone();
        dragOverThePage(withMouseUp);

        if (c.finishes) {
            const QImage img = delivered(20000);
            ASSERT_FALSE(img.isNull()) << "Return with the mouse-up did not finish the capture\n"
                                       << logText().toStdString();
            // Finished by the key, not by the page left alone settling.
            EXPECT_GT(finishedByDone(), finished) << "it settled rather than finished";
            // One frame: the area as it stood, its scroll bar strip too.
            EXPECT_EQ(differingRows(img, window.page.window(tw::test::WindowState{})), 0);
            // The row comes after the clipboard: wait for a new one (the last
            // case's row is a stitch too).
            EXPECT_TRUE(waitFor([&] { return lastRow(QStringLiteral("id")) != rowBefore; }));
            EXPECT_EQ(lastRow(QStringLiteral("kind")), "stitch");
            EXPECT_TRUE(waitFor([&] { return !bar().has_value(); }));
        } else {
            // Discarded, with the area choice or as the bar came.
            ASSERT_TRUE(waitFor([&] { return discarded() > discards; })) << logText().toStdString();
            EXPECT_FALSE(bar().has_value()) << "the session went on\n" << logText().toStdString();
            EXPECT_EQ(clipboardText(), "marker");
            EXPECT_EQ(lastRow(QStringLiteral("id")), rowBefore);
            // No "Scroll capture failed" message box (titled with the program's name).
            EXPECT_TRUE(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QStringLiteral("^Tarnwick$")})
                            .trimmed()
                            .isEmpty())
                << "a message came up";
        }
        EXPECT_EQ(keysBeforeAMarker(), QStringList()) << "keys the page got";
    }

    // The program is free again: the next Scroll Capture's overlay comes up
    // (an Escape lost on the way would have kept the last session open).
    const int before = logText().count(QStringLiteral("overlay presented in"));
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+6")});
    EXPECT_TRUE(waitFor([&] { return logText().count(QStringLiteral("overlay presented in")) > before; }));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
}

// Scroll Capture's keys pressed while its bar shows, with the page under
// the area focused.
class ScrollBarKeysE2E : public ScrollE2E {
protected:
    // Starts a capture over the page, scrolls it and presses `key`: a
    // Return finishes the capture with the page as it stands, an Escape
    // discards it; the page gets neither.
    void pressWhileTheBarShows(const char* key, bool finishes) {
        SCOPED_TRACE(key);
        window.offset = 0;
        window.furthest = 0;
        window.update();
        tw::test::markClipboard();
        ASSERT_TRUE(waitFor([] { return clipboardText() == "marker"; }));
        const QByteArray rowBefore = lastRow(QStringLiteral("id"));
        const int moved = int(logText().count(QStringLiteral("scroll capture: the page moved")));
        startOverThePage();
        scroll(3);
        // A Return before the program saw the page move would finish with
        // the area as it first stood.
        ASSERT_TRUE(waitFor([&] { return logText().count(QStringLiteral("scroll capture: the page moved")) > moved; }))
            << logText().toStdString();
        focusThePage();
        window.keys.clear();
        const int finished = finishedByDone();
        xdotool({QStringLiteral("key"), QLatin1String(key)});
        if (finishes) {
            const QImage img = delivered(20000);
            ASSERT_FALSE(img.isNull()) << "the key did not finish the capture\n" << logText().toStdString();
            EXPECT_GT(finishedByDone(), finished) << "the page settled: the key did not finish the capture";
            EXPECT_EQ(differingRows(img), 0);
            EXPECT_TRUE(waitFor([&] { return lastRow(QStringLiteral("id")) != rowBefore; }));
        } else {
            ASSERT_TRUE(waitFor([&] { return !bar().has_value(); })) << "the key did not discard the capture";
            spin(500);
            EXPECT_EQ(clipboardText(), "marker");
            EXPECT_EQ(lastRow(QStringLiteral("id")), rowBefore);
        }
        EXPECT_TRUE(waitFor([&] { return !bar().has_value(); }));
        spin(200);
        // The modifier keys themselves are the page's; the keys they came with are not.
        for (const char* name : {"Return", "Enter", "Esc"})
            EXPECT_FALSE(window.keys.contains(QLatin1String(name)))
                << "the page got " << window.keys.join(QLatin1Char(' ')).toStdString();
    }
};

// While the bar shows, keypad Enter and Return with a modifier finish the
// capture with the page as it stands, and Escape with a modifier discards
// it; the page under the area gets none of them.
TEST_F(ScrollBarKeysE2E, EveryReturnAndEscapeWhileTheBarShowsIsTheSessions) {
    struct Case {
        const char* key;
        bool finishes;
    };
    const Case cases[] = {
        {"KP_Enter", true}, {"shift+Return", true}, {"ctrl+alt+KP_Enter", true},
        {"shift+Escape", false}, {"ctrl+Escape", false},
    };
    for (const Case& c : cases) pressWhileTheBarShows(c.key, c.finishes);
}

// The modifiers that name no shortcut change nothing either: AltGr (Mod5)
// and a key on Mod3 held with Return, keypad Enter or Escape.
TEST_F(ScrollBarKeysE2E, ReturnAndEscapeWithAltGrOrMod3WhileTheBarShowsAreTheSessions) {
    // A key for Mod3, which the standard map leaves empty.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("keycode 248 = Hyper_R"),
                                                             QStringLiteral("-e"), QStringLiteral("add mod3 = Hyper_R")}),
              0);
    struct Case {
        const char* key;
        bool finishes;
    };
    const Case cases[] = {
        {"ISO_Level3_Shift+Return", true}, {"ISO_Level3_Shift+KP_Enter", true}, {"ISO_Level3_Shift+Escape", false},
        {"Hyper_R+Return", true},          {"Hyper_R+KP_Enter", true},          {"Hyper_R+Escape", false},
    };
    for (const Case& c : cases) pressWhileTheBarShows(c.key, c.finishes);
    QProcess::execute(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("remove mod3 = Hyper_R"),
                                                  QStringLiteral("-e"), QStringLiteral("keycode 248 =")});
}
