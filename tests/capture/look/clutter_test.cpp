// Desktop clutter: which desktop windows are icons, the strip patch rule and
// the row copy.
#include "capture/desktop_clutter.h"

#include <gtest/gtest.h>

using namespace tw;

namespace {
// The defaults describe a desktop window, so a test names only what differs. One id serves as both
// window number and client, which lets results be told apart by number.
WindowRecord desk(uint32_t id, const char* owner, int layer = WindowLevel::Desktop, bool desktop = true) {
    WindowRecord w;
    w.number = id;
    w.client = id;
    w.layer = layer;
    w.desktopElement = desktop;
    w.ownerName = QString::fromLatin1(owner);
    return w;
}

// Only the height differs between the two frames: a bar of 28 leaves 1052 visible of 1080, and the
// missing 28 come back as the height of the patch. A bar of 0 makes the frames equal.
CaptureTarget targetWithBar(double barHeight) {
    CaptureTarget t;
    t.screenFrame = Rect(0, 0, 1920, 1080);
    t.visibleFrame = Rect(0, 0, 1920, 1080 - barHeight);
    return t;
}
} // namespace

TEST(DesktopClutterTest, OnlyFileManagerDesktopWindowsAreIcons) {
    // Each rejected record fails for its own reason: 2 has a file manager's name but is no desktop
    // window, while 3 is a desktop window whose owner is no file manager.
    const WindowList listing = {desk(1, "Pcmanfm"), desk(2, "nautilus", WindowLevel::Normal, false),
                                desk(3, "xwinwrap"), desk(4, "Nemo-desktop")};
    EXPECT_TRUE(DesktopClutter::windows(listing, false).empty()) << "hiding off";
    const WindowList icons = DesktopClutter::windows(listing, true);
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0].number, 1u);
    EXPECT_EQ(icons[1].number, 4u) << "a browser window at the normal level never counts";
}

TEST(DesktopClutterTest, StripPatchRule) {
    const WindowRecord icons = desk(1, "Pcmanfm");
    // Excluded like the icons but not one of them, so it must be kept out of the patch, while the
    // icons' own record must not appear in keepOut.
    WindowRecord card = desk(9, "tarnwick", WindowLevel::Floating, false);
    const WindowList excluded = {card, icons};
    // Patches only where the platform has a strip, the icons' owner is in front and a bar shows.
    auto p = DesktopClutter::menuBarPatch(excluded, targetWithBar(28), QStringLiteral("Pcmanfm"), true);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->rect, Rect(0, 0, 1920, 28));
    ASSERT_EQ(p->keepOut.size(), 1u);
    EXPECT_EQ(p->keepOut[0].number, 9u);
    // From here each call changes one argument of the accepted case, so each refusal has a single
    // cause.
    EXPECT_FALSE(DesktopClutter::menuBarPatch(excluded, targetWithBar(28), QStringLiteral("Firefox"), true));
    EXPECT_FALSE(DesktopClutter::menuBarPatch(excluded, targetWithBar(28), std::nullopt, true));
    EXPECT_FALSE(DesktopClutter::menuBarPatch(excluded, targetWithBar(0), QStringLiteral("Pcmanfm"), true));
    EXPECT_FALSE(DesktopClutter::menuBarPatch(excluded, targetWithBar(28), QStringLiteral("Pcmanfm"), false));
}

TEST(DesktopClutterTest, PatchCopiesTopRowsOrRefuses) {
    QImage frame(8, 6, QImage::Format_RGB32);
    frame.fill(Qt::black);
    QImage strip(8, 2, QImage::Format_RGB32);
    strip.fill(Qt::white);
    // The strip is two rows high: rows 0 and 1 turn white and row 2 stays black.
    ASSERT_TRUE(DesktopClutter::patch(frame, strip));
    EXPECT_EQ(frame.pixelColor(7, 1), QColor(Qt::white));
    EXPECT_EQ(frame.pixelColor(0, 2), QColor(Qt::black));

    QImage untouched(8, 6, QImage::Format_RGB32);
    untouched.fill(Qt::black);
    // One row more than the frame's 6, and one column more than its 8. The third strip has a
    // fitting size but another pixel format.
    QImage tall(8, 7, QImage::Format_RGB32), wide(9, 2, QImage::Format_RGB32);
    const QImage otherFormat = strip.convertToFormat(QImage::Format_ARGB32);
    for (const QImage* s : std::initializer_list<const QImage*>{&tall, &wide, &otherFormat}) {
        QImage copy = untouched.copy();
        EXPECT_FALSE(DesktopClutter::patch(copy, *s));
        EXPECT_EQ(copy, untouched);
    }
    // Rows padded differently: only the pixels are copied, never past a row.
    std::vector<uchar> buf(6 * 40, 0x11);
    QImage padded(buf.data(), 8, 6, 40, QImage::Format_RGB32);
    ASSERT_TRUE(DesktopClutter::patch(padded, strip));
    EXPECT_EQ(buf[32], 0x11) << "the padding after row 0 is untouched";
    EXPECT_EQ(padded.pixelColor(7, 0), QColor(Qt::white));
}
