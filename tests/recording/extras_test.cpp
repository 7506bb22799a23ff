// The take's extras as plain values and with fake backends: what a key
// press shows and how presses merge, where the keystroke label and the
// camera bubble sit, the measure of the bubble's shape in a frame, the
// helper-list parser and the Do Not Disturb plan with every order of begin
// and end.
#include "fake_quiet.h"
#include "platform/input.h"
#include "recording/camera_bubble_layout.h"
#include "recording/do_not_disturb.h"
#include "recording/keystroke_text.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace tw;
using test::FakeQuiet;
using test::findOf;

namespace {

// Apple key codes of the keys the tables press.
constexpr uint32_t kC = 8, kH = 4, k4 = 21, kReturn = 36, kTab = 48, kSpace = 49, kLeft = 123, kF5 = 96;

// The flag marks typed text as against a named key or shortcut. It decides how a feed merges:
// typed entries append to the running label, while an equal key entry raises a repeat count
// instead.
KeystrokeText::Entry typing(const QString& t) { return {t, true}; }
KeystrokeText::Entry key(const QString& t) { return {t, false}; }

} // namespace

// Each row is one call of KeystrokeText::entry, which keeps nothing between presses. An empty
// result means that the press shows nothing; that is different from an entry with empty text.
TEST(KeystrokeTextTest, EachPressShowsItsShortcutNameOrTyping) {
    struct Case {
        const char* what;
        // Without a code the press can only be judged by its characters, so the rows at the end of
        // the table leave it out to reach that path.
        std::optional<uint32_t> code;
        uint8_t mods;
        // Two readings of one press: base is the character of the key without its modifiers, typed
        // is what the press produced. Ctrl+C has base "c" but typed U+0003, so the label "Ctrl+C"
        // has to come from base; Shift+H has base "h" and typed "H", and typing shows the latter.
        QString base, typed;
        KeystrokeMode mode;
        std::optional<KeystrokeText::Entry> want;
    };
    const QString c = QStringLiteral("c"), none;
    // A named key goes before its character: Space types " " and Return types "\r", yet both are
    // expected as key entries. With Shift alone, Tab still gives a shortcut but a letter does not,
    // since the shift is already in the letter typed.
    const Case cases[] = {
        {"off shows nothing", kC, KeyCtrl, c, c, KeystrokeMode::off, std::nullopt},
        {"a shortcut", kC, KeyCtrl, c, QStringLiteral("\x03"), KeystrokeMode::shortcuts, key(QStringLiteral("Ctrl+C"))},
        {"modifiers in the program's order", k4, KeyCtrl | KeyShift | KeySuper, QStringLiteral("4"), none,
         KeystrokeMode::shortcuts, key(QStringLiteral("Super+Ctrl+Shift+4"))},
        {"a plain letter is typing, not a shortcut", kH, 0, QStringLiteral("h"), QStringLiteral("h"),
         KeystrokeMode::shortcuts, std::nullopt},
        {"a shifted letter neither", kH, KeyShift, QStringLiteral("h"), QStringLiteral("H"), KeystrokeMode::shortcuts,
         std::nullopt},
        {"typing shows in all", kH, KeyShift, QStringLiteral("h"), QStringLiteral("H"), KeystrokeMode::all,
         typing(QStringLiteral("H"))},
        {"Return by its sign", kReturn, 0, none, QStringLiteral("\r"), KeystrokeMode::shortcuts, key(QStringLiteral("\u21A9"))},
        {"Shift-Tab", kTab, KeyShift, none, QStringLiteral("\t"), KeystrokeMode::shortcuts,
         key(QStringLiteral("Shift+\u21E5"))},
        {"Alt-Left", kLeft, KeyAlt, none, none, KeystrokeMode::shortcuts, key(QStringLiteral("Alt+\u2190"))},
        {"Space is named, also in all", kSpace, 0, QStringLiteral(" "), QStringLiteral(" "), KeystrokeMode::all,
         key(QStringLiteral("Space"))},
        {"F5 and Ctrl-F5", kF5, 0, none, none, KeystrokeMode::shortcuts, key(QStringLiteral("F5"))},
        {"Ctrl-F5", kF5, KeyCtrl, none, none, KeystrokeMode::shortcuts, key(QStringLiteral("Ctrl+F5"))},
        {"a modifier alone shows nothing", std::nullopt, KeyCtrl, none, none, KeystrokeMode::all, std::nullopt},
        {"a key without a name or character", std::nullopt, 0, none, none, KeystrokeMode::all, std::nullopt},
        {"typed control characters are not shown", std::nullopt, 0, none, QStringLiteral("\x7f"), KeystrokeMode::all,
         std::nullopt},
        {"a format character neither", std::nullopt, 0, none, QStringLiteral("a\u200Bb"), KeystrokeMode::all,
         std::nullopt},
    };
    // The expectation is not fatal, so the rows after a failing one still run, and the row's text
    // in the message tells which one it was.
    for (const Case& k : cases)
        EXPECT_EQ(KeystrokeText::entry(k.code, k.mods, k.base, k.typed, k.mode), k.want) << k.what;
}

TEST(KeystrokeFeedTest, PressesMergeWithinTheGapAndStartOverAfterIt) {
    struct Step {
        KeystrokeText::Entry entry;
        double at;
        // The whole label after this step, not only what the step added.
        QString shows;
    };
    const QString cc = QStringLiteral("Ctrl+C");
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"the same shortcut counts up, then starts over after 1.2 s",
         {{key(cc), 0, cc},
          {key(cc), 0.5, cc + QStringLiteral(" \u00D72")},
          {key(cc), 1.6, cc + QStringLiteral(" \u00D73")},
          {key(cc), 2.9, cc}}},
        {"typing runs on",
         {{typing(QStringLiteral("h")), 0, QStringLiteral("h")},
          {typing(QStringLiteral("e")), 0.1, QStringLiteral("he")},
          {typing(QStringLiteral("l")), 0.2, QStringLiteral("hel")}}},
        {"a shortcut between typing starts a new run, and so does typing after it",
         {{typing(QStringLiteral("a")), 0, QStringLiteral("a")},
          {key(QStringLiteral("Space")), 0.1, QStringLiteral("Space")},
          {typing(QStringLiteral("b")), 0.2, QStringLiteral("b")}}},
        {"a different shortcut starts over",
         {{key(cc), 0, cc}, {key(QStringLiteral("Ctrl+V")), 0.1, QStringLiteral("Ctrl+V")}, {key(cc), 0.2, cc}}},
        {"the gap is from the last press, so a steady stream keeps merging",
         {{typing(QStringLiteral("x")), 0, QStringLiteral("x")},
          {typing(QStringLiteral("y")), 1.1, QStringLiteral("xy")},
          {typing(QStringLiteral("z")), 2.2, QStringLiteral("xyz")},
          {typing(QStringLiteral("w")), 3.5, QStringLiteral("w")}}},
    };
    for (const auto& c : cases) {
        // A new feed for each case: the times begin at 0 again, and a label left by the case
        // before could otherwise merge with the first press.
        KeystrokeFeed feed;
        for (const Step& s : c.steps) {
            feed.push(s.entry, s.at);
            EXPECT_EQ(feed.text, s.shows) << c.what << " at " << s.at;
        }
    }
}

// The presses come 0.05 s apart, well within the merge gap, so only the length limit can shorten
// the run. Of the 30 characters the first six, "abcdef", go and the label begins at "g".
TEST(KeystrokeFeedTest, QuickTypingKeepsItsLast24Characters) {
    KeystrokeFeed feed;
    const QString typed = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123");  // 30
    for (int i = 0; i < typed.size(); ++i) feed.push(typing(typed.mid(i, 1)), i * 0.05);
    EXPECT_EQ(feed.text, typed.right(24));
    // Characters, not UTF-16 units: an emoji counts once and is never cut in two.
    KeystrokeFeed wide;
    // This character takes two UTF-16 units in a QString, so the 24 kept are 48 units long. A
    // limit counted in units would leave only 12 of them, and an odd cut would leave half of one.
    const QString smile = QStringLiteral("\U0001F600");
    for (int i = 0; i < 30; ++i) wide.push(typing(smile), i * 0.05);
    EXPECT_EQ(wide.text, smile.repeated(24));
}

TEST(KeystrokeLookTest, FontMarginAndPlaceFollowTheArea) {
    EXPECT_EQ(KeystrokeLook::fontSize(200, KeystrokeSize::medium), 16);
    EXPECT_EQ(KeystrokeLook::fontSize(200, KeystrokeSize::large), 22);
    EXPECT_EQ(KeystrokeLook::fontSize(1000, KeystrokeSize::medium), 34);
    EXPECT_EQ(KeystrokeLook::fontSize(1000, KeystrokeSize::small), 26);
    EXPECT_DOUBLE_EQ(KeystrokeLook::margin(200), 12);
    EXPECT_DOUBLE_EQ(KeystrokeLook::margin(1000), 28);

    // Coordinates are y-up, so the visible frame runs from 60 at its bottom to 60 + 990 = 1050 at
    // its top.
    const Rect visible(0, 60, 1920, 990);  // a dock below, a bar above
    const Size label(200, 40);
    struct Case {
        const char* what;
        Rect area;
        KeystrokePlace place;
        Rect want;
    };
    // The label is centred: 100 + (800 - 200) / 2 = 400. At the top it hangs from the lower of the
    // two tops: 1050 - 28 - 40 = 982. For the short area that rule would give 1050 - 8 - 40 =
    // 1002, below the area's bottom at 1040, so its own top counts: 1096 - 8 - 40 = 1048. The
    // label that is too wide keeps 8 at each side, 150 - 16 = 134, although its margin from the
    // bottom is 18.
    const Case cases[] = {
        {"bottom rises above the visible frame's bottom", Rect(100, 0, 800, 600), KeystrokePlace::bottom,
         Rect(400, 60 + 28, 200, 40)},
        {"bottom of an area inside the visible frame", Rect(100, 200, 800, 300), KeystrokePlace::bottom,
         Rect(400, 200 + 18, 200, 40)},
        {"top stays below the visible frame's top", Rect(100, 500, 800, 580), KeystrokePlace::top,
         Rect(400, 1050 - 28 - 40, 200, 40)},
        {"top of a short area under the bar sits below the area's own top", Rect(100, 1040, 800, 40 + 16),
         KeystrokePlace::top, Rect(400, 1096 - 8 - 40, 200, 40)},
        {"a label wider than the area is cut to it", Rect(100, 200, 150, 300), KeystrokePlace::bottom,
         Rect(108, 218, 134, 40)},
    };
    for (const Case& c : cases) {
        const Rect got =
            KeystrokeLook::labelFrame(c.area, visible, c.place, label, KeystrokeLook::margin(c.area.height()));
        EXPECT_EQ(got, c.want) << c.what;
        // Staying inside the area outranks staying inside the visible frame: a label outside the
        // recorded area would not be in the picture.
        EXPECT_TRUE(c.area.contains(got)) << c.what;
    }
}

TEST(CameraBubbleLayoutTest, TheDiameterFollowsTheSizeAndTheRoom) {
    struct Case {
        Rect area;
        CameraBubbleSize size;
        // Empty when the area has no room for a bubble, so a caller has to handle having no
        // diameter at all.
        std::optional<double> want;
    };
    // The limit for room is sharp: a height of 112 less 20 on both sides leaves 72, which every
    // size then gets, and 111 leaves 71, which gives no bubble. In larger areas the size matters:
    // 238 is 34 % of 700, but the same share of 1200 would be 408 and 320 is expected.
    const Case cases[] = {
        {Rect(0, 0, 500, 300), CameraBubbleSize::medium, 96},
        {Rect(0, 0, 100, 100), CameraBubbleSize::medium, std::nullopt},
        {Rect(0, 0, 2000, 1200), CameraBubbleSize::large, 320},
        {Rect(0, 0, 1000, 700), CameraBubbleSize::large, 238},
        {Rect(0, 0, 400, 300), CameraBubbleSize::large, 128},
        {Rect(0, 0, 300, 111), CameraBubbleSize::small, std::nullopt},
        {Rect(0, 0, 300, 111), CameraBubbleSize::large, std::nullopt},
        {Rect(0, 0, 300, 112), CameraBubbleSize::small, 72},
        {Rect(0, 0, 300, 112), CameraBubbleSize::medium, 72},
        {Rect(0, 0, 300, 112), CameraBubbleSize::large, 72},
        {Rect(0, 0, 1920, 1080), CameraBubbleSize::small, 150},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CameraBubbleLayout::diameter(c.area, c.size), c.want)
            << c.area.width() << "x" << c.area.height() << " " << rawValue(c.size).toStdString();
}

// Points are the bubble's bottom-left corner, y-up. In the tall area y is 70 + 20 = 90. In the
// area 150 high a bubble of 96 placed there would reach 186, past the top, so y falls back to 0 +
// 20.
TEST(CameraBubbleLayoutTest, TheBubbleSitsAboveTheDockAndNeverLeavesTheArea) {
    const Rect visible(0, 70, 1920, 980);
    // An area reaching below the dock: 20 points above the visible frame's bottom.
    EXPECT_EQ(CameraBubbleLayout::place(Rect(100, 0, 800, 600), visible, 96), Point(120, 90));
    // Too short for that: 20 points above the area's own bottom.
    EXPECT_EQ(CameraBubbleLayout::place(Rect(100, 0, 800, 150), visible, 96), Point(120, 20));
    // The corner can go as far as the area's far edges less the diameter: 100 + 800 - 96 = 804
    // across and 100 + 600 - 96 = 604 up. The two axes are clamped apart from each other, so a
    // drag past the top keeps its x.
    const Rect area(100, 100, 800, 600);
    const struct {
        Point wanted, want;
    } drags[] = {
        {Point(5000, 5000), Point(804, 604)},   // past the top-right corner
        {Point(-50, -50), Point(100, 100)},     // past the bottom-left
        {Point(300.4, 250.6), Point(300, 251)}, // inside, rounded
        {Point(300, 9999), Point(300, 604)},    // past the top only
    };
    for (const auto& d : drags) EXPECT_EQ(CameraBubbleLayout::clamp(area, 96, d.wanted), d.want);
    // A circle is a rounded square whose radius is half its side, so one drawing path can serve
    // both shapes. The rounded square's radius is about a fifth of the side, in whole points: 19
    // for 96.
    EXPECT_DOUBLE_EQ(CameraBubbleLayout::cornerRadius(CameraBubbleShape::circle, 96), 48);
    EXPECT_DOUBLE_EQ(CameraBubbleLayout::cornerRadius(CameraBubbleShape::roundedSquare, 96), 19);
}

TEST(CameraBubbleLayoutTest, TheMagentaMeasureTellsACircleFromASquare) {
    // A frame of a 400 x 300 area at two pixels per point, black, with a
    // magenta shape of diameter 100 at (50, 40) in y-up points.
    const Rect area(0, 0, 400, 300), rect(50, 40, 100, 100);
    // The corner radius is in points and doubled for the pixels: 50 on a side of 100 draws a
    // circle, 0 a square. The shape's top edge is at y-up 140, which is pixel row 600 - 280 = 320.
    const auto frameWith = [&](double corner) {
        QImage img(800, 600, QImage::Format_RGB32);
        // A new QImage has undefined contents, so without this fill stray pixels could count as
        // magenta.
        img.fill(Qt::black);
        QPainter p(&img);
        // Smoothed edges hold pixels between magenta and black, which is why the shares below are
        // compared with limits near 0 and 1 and not with the exact values.
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // y-up points to y-down pixels.
        path.addRoundedRect(QRectF(2 * rect.minX(), 600 - 2 * rect.maxY(), 200, 200), 2 * corner, 2 * corner);
        p.fillPath(path, QColor(255, 0, 255));
        return img;
    };
    // The pair is the magenta share inside the expected shape and the share outside it; the last
    // argument is the corner radius to measure with, not the one drawn.
    const auto [in, out] = CameraBubbleLayout::magentaShare(frameWith(50), rect, area, 50);
    EXPECT_GT(in, 0.99);
    EXPECT_LT(out, 0.01);
    // A square measured as a circle spills into the circle's corners.
    const auto [sqIn, sqOut] = CameraBubbleLayout::magentaShare(frameWith(0), rect, area, 50);
    EXPECT_GT(sqIn, 0.99);
    // The square's corners beyond the circle cover about 2146 square points, under 2 % of the rest
    // of the frame. A share above one half therefore needs the outside to be measured close around
    // the shape, not over the whole frame.
    EXPECT_GT(sqOut, 0.5);
    // A picture that cannot be read.
    EXPECT_EQ(CameraBubbleLayout::magentaShare(QImage(), rect, area, 50), std::make_pair(0.0, 1.0));
}

TEST(DoNotDisturbTest, TheHelperListIsReadByItsLastParenthesis) {
    using K = DoNotDisturb::Presence::Kind;
    // The lists below spell the name out, so this test also pins it: with another name the rows
    // expecting a ready helper would fail.
    const QString name = DoNotDisturb::shortcutName();
    // Splitting at the last " (" makes the first line of the "(old) (Q)" row a helper with a
    // longer name, so only R matches. A split at the first would match both lines and report a
    // duplicate.
    const struct {
        const char* what;
        QString list;
        DoNotDisturb::Presence want;
    } cases[] = {
        {"one line", QStringLiteral("Other (X)\nTarnwick Do Not Disturb (ABC-1)\n"), {K::ready, QStringLiteral("ABC-1")}},
        {"trimmed, any line break", QStringLiteral("a (1)\u2028 \tTarnwick Do Not Disturb (Z)\t\r\nb (2)"),
         {K::ready, QStringLiteral("Z")}},
        {"twice", QStringLiteral("Tarnwick Do Not Disturb (A)\rTarnwick Do Not Disturb (B)"), {K::duplicated, {}}},
        {"another letter case", QStringLiteral("tarnwick do not disturb (A)"), {K::missing, {}}},
        {"none", QString(), {K::missing, {}}},
        {"a name holding ' (' splits at the last",
         QStringLiteral("Tarnwick Do Not Disturb (old) (Q)\nTarnwick Do Not Disturb (R)"), {K::ready, QStringLiteral("R")}},
        {"no closing parenthesis", QStringLiteral("Tarnwick Do Not Disturb (A"), {K::missing, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(DoNotDisturb::presence(c.list, name), c.want) << c.what;

    // Each plan must survive being written as text and read back. The spelling is pinned below
    // because the recording receipts hold it, and reading it is case-sensitive.
    for (DoNotDisturb::Plan p : {DoNotDisturb::Plan::off, DoNotDisturb::Plan::turnOn, DoNotDisturb::Plan::alreadyOn,
                                 DoNotDisturb::Plan::missing, DoNotDisturb::Plan::unavailable})
        EXPECT_EQ(DoNotDisturb::planFromRawValue(DoNotDisturb::rawValue(p)), p);
    EXPECT_EQ(DoNotDisturb::rawValue(DoNotDisturb::Plan::turnOn), QStringLiteral("turnOn"));
    EXPECT_FALSE(DoNotDisturb::planFromRawValue(QStringLiteral("TurnOn")));
}

TEST(DoNotDisturbTest, ThePlanFollowsTheWishTheBuildAndTheBackend) {
    using DoNotDisturb::Plan;
    using K = quiet::Presence::Kind;
    struct Case {
        const char* what;
        // These are settled in this order, and an early no ends the search: with no wish, or a
        // build that may not hold, the finder is not called at all, which the count of finds
        // shows.
        bool wanted, available, hasBackend;
        K presence;
        // Empty when the backend cannot tell whether notifications are held now.
        std::optional<bool> on;
        Plan want;
        int finds;      // times the backend was looked for
        QStringList calls;  // holds and releases over begin and end
    };
    const QStringList none, onOff{QStringLiteral("on"), QStringLiteral("off")};
    const Case cases[] = {
        {"not wanted: nothing is looked for", false, true, true, K::ready, false, Plan::off, 0, none},
        {"this build may not hold", true, false, true, K::ready, false, Plan::unavailable, 0, none},
        {"no backend on this desktop", true, true, false, K::ready, false, Plan::unavailable, 1, none},
        {"the backend cannot hold now", true, true, true, K::missing, false, Plan::missing, 1, none},
        {"found twice", true, true, true, K::duplicated, false, Plan::missing, 1, none},
        {"held already: left as it is", true, true, true, K::ready, true, Plan::alreadyOn, 1, none},
        {"off: held for the take", true, true, true, K::ready, false, Plan::turnOn, 1, onOff},
        {"unknown counts as off", true, true, true, K::ready, std::nullopt, Plan::turnOn, 1, onOff},
    };
    for (const Case& c : cases) {
        auto fake = std::make_shared<FakeQuiet>();
        fake->present.kind = c.presence;
        fake->on = c.on;
        auto finds = std::make_shared<int>(0);
        // Without a backend the finder answers an empty pointer, while the fake stays alive here
        // so that its empty list of calls can still be checked.
        DoNotDisturb::Hold hold(findOf(c.hasBackend ? fake : nullptr, finds));
        EXPECT_EQ(QCoro::waitFor(hold.begin(c.wanted, c.available)), c.want) << c.what;
        EXPECT_EQ(hold.plan(), c.want) << c.what;
        QCoro::waitFor(hold.end());
        QCoro::waitFor(hold.end());  // a second end does nothing
        EXPECT_EQ(*finds, c.finds) << c.what;
        // The exact list catches two mistakes at once: a second release would add another "off",
        // and letting go of a hold the user already had would put an "off" in the row that expects
        // none.
        EXPECT_EQ(fake->calls, c.calls) << c.what;
    }
}

TEST(DoNotDisturbTest, AnEndBeforeTheStartLeavesNothingHeldAndAFailedHoldIsStillLetGo) {
    auto fake = std::make_shared<FakeQuiet>();
    {
        DoNotDisturb::Hold hold(findOf(fake));
        QCoro::waitFor(hold.end());
        // The plan tells what was decided, not what is held: it is still turnOn after an early
        // end, although the backend was never asked to hold.
        EXPECT_EQ(QCoro::waitFor(hold.begin(true, true)), DoNotDisturb::Plan::turnOn);
        EXPECT_TRUE(fake->calls.isEmpty());
        EXPECT_EQ(fake->on, std::optional<bool>(false));
    }
    // From here the fake notes the request to hold but answers false and stays off. The first hold
    // asked nothing of it, so the list checked at the end belongs to the failing one alone.
    fake->holds = false;
    DoNotDisturb::Hold failing(findOf(fake));
    EXPECT_EQ(QCoro::waitFor(failing.begin(true, true)), DoNotDisturb::Plan::turnOn);
    // The release must follow even though the hold reported failure, so the outcome of set(true)
    // must not decide whether end lets go.
    QCoro::waitFor(failing.end());
    EXPECT_EQ(fake->calls, (QStringList{QStringLiteral("on"), QStringLiteral("off")}));
}
